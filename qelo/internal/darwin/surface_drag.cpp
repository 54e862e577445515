// Data drag and drop on the drawing surface. Outgoing, the content's items go
// on pasteboard items as promises that QeloDragProvider keeps when a receiver
// asks; QeloDragSource hears the end and reports it once through Done.
// Incoming, each dragging callback becomes surface events of kinds 21 to 23,
// and the content's answer goes back to AppKit.
//
// Main thread only: AppKit calls the classes' methods there, and the content
// calls the surface's operations there, so the tables need no lock.
#include <png.h>

#include <algorithm>
#include <unordered_map>

#include "qelo/internal/darwin/clipboard.h"
#include "qelo/internal/darwin/services.h"
#include "qelo/internal/darwin/surface.h"

namespace darwin {

// One outgoing drag, from StartDataDrag until AppKit reports its end.
struct macDataSource {
  // Emptied by finish once Done has been moved out, which drops the preview, the items and
  // whatever the callbacks captured.
  platform::DragRequest r;
  // Weak, so a running drag does not keep a destroyed surface alive; finish still reports through
  // Done when the surface is gone.
  std::weak_ptr<surface> s;
  objc::ID obj;      // its QeloDragSource, owned
  objc::ID session;  // retained once the drag has started
  std::vector<objc::ID> providers;  // its QeloDragProvider objects, owned
  base::Error err;   // the latest failed read, or the failure to start
};

namespace {

// The lazy data of one dragged item.
struct macDataProvider {
  // Weak, so a table entry does not prolong the drag; provideData answers nothing once the source
  // has gone.
  std::weak_ptr<macDataSource> src;
  transfer::Item item;
};

constexpr uint64_t kAppKitCopy = 1;
constexpr uint64_t kAppKitMove = 16;
constexpr uint64_t kKeyDown = 10;
constexpr uint16_t kEscapeKeyCode = 53;
constexpr double kDefaultImageSize = 32;

const base::Error errNoGesture = base::NewError("qelo: native drag needs a pointer gesture");
const base::Error errStartFailed = base::NewError("qelo: AppKit failed to start drag");
const base::Error errDropTooLarge = base::NewError("qelo: dropped representation exceeds 64 MiB");

// Holds the strong reference that keeps a drag alive even if its surface goes first. The map is
// never deleted, so a callback arriving during process exit still finds it intact.
std::unordered_map<objc::ID, std::shared_ptr<macDataSource>>& dragSources() {
  static auto* m = new std::unordered_map<objc::ID, std::shared_ptr<macDataSource>>;
  return *m;
}
std::unordered_map<objc::ID, macDataProvider>& dragProviders() {
  static auto* m = new std::unordered_map<objc::ID, macDataProvider>;
  return *m;
}

// ---- the typed sends of drags
void msgRectID(objc::ID o, objc::SEL s, NSRect r, objc::ID a) {
  // objc_msgSend has to be called through a pointer of the method's exact type, or the rectangle
  // and the object would be passed in the wrong registers.
  reinterpret_cast<void (*)(objc::ID, objc::SEL, NSRect, objc::ID)>(rt.msgSend)(o, s, r, a);
}
objc::ID msgKeyEvent(objc::ID o, objc::SEL s, uint64_t type, NSPoint location, uint64_t flags, double timestamp,
                     int64_t windowNumber, objc::ID context, objc::ID characters, objc::ID unmodified, bool repeat,
                     uint16_t keyCode) {
  using fn = objc::ID (*)(objc::ID, objc::SEL, uint64_t, NSPoint, uint64_t, double, int64_t, objc::ID, objc::ID,
                          objc::ID, signed char, uint16_t);
  return reinterpret_cast<fn>(rt.msgSend)(o, s, type, location, flags, timestamp, windowNumber, context, characters,
                                          unmodified, repeat ? 1 : 0, keyCode);
}

objc::ID classID(std::string_view name) { return objc::ID{class_(name).v}; }

// Operations bit by bit; AppKit's other bits (link, generic, private, delete) have no counterpart.
uint64_t toAppKit(transfer::Operation op) {
  // Copy and move together give 1 + 16 = 17.
  return (op & transfer::OperationCopy ? kAppKitCopy : 0) | (op & transfer::OperationMove ? kAppKitMove : 0);
}
transfer::Operation fromAppKit(uint64_t mask) {
  // A mask of 3, copy plus link, comes back as copy alone; a mask of 2, link alone, comes back as
  // 0.
  return static_cast<transfer::Operation>((mask & kAppKitCopy ? transfer::OperationCopy : 0) |
                                          (mask & kAppKitMove ? transfer::OperationMove : 0));
}

const std::string& sessionType() {
  static const std::string type = macType(std::string(transfer::FormatDragSession));
  return type;
}

// The preview as a PNG of red, green, blue, alpha; nothing when it is empty
// or its bytes fall short of its size, so a wrong size never reads past them.
std::optional<std::vector<uint8_t>> previewPNG(const platform::DragRequest& r) {
  if (r.Preview.empty() || r.Width <= 0 || r.Height <= 0) return std::nullopt;
  // Both below 2^31: the product fits in 64 bits.
  uint64_t need = 4 * static_cast<uint64_t>(r.Width) * static_cast<uint64_t>(r.Height);
  // A 100 by 50 preview needs 20000 bytes. Fewer are refused here, and surplus bytes at the end
  // are left out of the copy below.
  if (need > r.Preview.size()) return std::nullopt;
  std::vector<uint8_t> rgba(r.Preview.begin(), r.Preview.begin() + static_cast<ptrdiff_t>(need));
  // Swaps the first and third byte of a pixel, so blue 10, green 20, red 30, alpha 255 becomes 30,
  // 20, 10, 255.
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(r.Width);
  image.height = static_cast<png_uint_32>(r.Height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer, libpng just reports the size it needs; the second call writes into a buffer of
  // that size and sets the real length, to which the vector is then cut.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return std::nullopt;
  std::vector<uint8_t> png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr)) return std::nullopt;
  png.resize(size);
  return png;
}

// Ends the drag: its objects leave the tables and Done hears the outcome, once.
void finish(const std::shared_ptr<macDataSource>& d, uint64_t operation) {
  // The caller must hold its own shared_ptr to the drag, since this line and the next may drop the
  // other two. With the entry gone, a second end report for the same object finds nothing in
  // sessionEnded.
  dragSources().erase(d->obj);
  // The surface may already point at a newer drag, which must stay in place.
  if (auto s = d->s.lock(); s && s->dataDrag == d) s->dataDrag.reset();
  for (objc::ID p : d->providers) {
    // The entry goes before the object is released, so the table holds no key to a freed object
    // that a new one could reuse.
    dragProviders().erase(p);
    release(p);
  }
  d->providers.clear();
  if (d->session) release(d->session);
  d->session = {};
  // Autoreleased, not released, because AppKit may be inside a method of this very object when
  // sessionEnded calls here.
  if (d->obj) autorelease(d->obj);
  d->obj = {};
  // A failed read or start overrides whatever operation AppKit reports.
  transfer::Operation op = d->err ? 0 : fromAppKit(operation);
  // Moved out and the request cleared before the call, so Done runs with the drag fully taken down
  // and may start another one.
  std::function<void(transfer::Result)> done = std::move(d->r.Done);
  d->r = {};
  // The second value is true when nothing was done and nothing failed. Operation 16 without an
  // error gives move and false, 0 gives 0 and true, and an error gives 0 and false.
  if (done) done(transfer::Result{op, op == 0 && !d->err, d->err});
}

// One pasteboard item per data item, promising its formats and the session.
std::vector<objc::ID> pasteboardItems(const std::shared_ptr<macDataSource>& d) {
  std::vector<objc::ID> out;
  for (const transfer::Item& item : d->r.Data.Items()) {
    objc::ID pbItem = autorelease(alloc("NSPasteboardItem"));
    objc::ID provider = alloc("QeloDragProvider");
    // Registered before the promise is made, so a request for data finds its item. The provider is
    // not autoreleased: the drag owns it until finish.
    dragProviders()[provider] = macDataProvider{d, item};
    d->providers.push_back(provider);
    std::vector<objc::ID> types;
    for (const transfer::Format& f : item.Formats()) {
      types.push_back(nsString(macType(f)));
      // Serves receivers that ask for a single URL; provideData cuts the list to its first entry
      // for this type.
      if (f == transfer::FormatURIList) types.push_back(nsString("public.url"));
    }
    types.push_back(nsString(sessionType()));
    send(pbItem, "setDataProvider:forTypes:", provider, nsArray(types));
    out.push_back(pbItem);
  }
  return out;
}

// Builds the source, image and pasteboard items, then hands them to AppKit. The caller must have
// checked the window, the view and the last mouse-down, which are used here unchecked. The source
// enters the table first, because AppKit may ask for its operation mask while the session begins.
void startDrag(const std::shared_ptr<surface>& s, platform::DragRequest request) {
  auto d = std::make_shared<macDataSource>();
  d->r = std::move(request);
  d->s = s;
  d->obj = alloc("QeloDragSource");
  dragSources()[d->obj] = d;
  s->dataDrag = d;

  objc::ID image;
  NSSize size{kDefaultImageSize, kDefaultImageSize};
  if (std::optional<std::vector<uint8_t>> png = previewPNG(d->r)) {
    image = sendID(sendID(classID("NSImage"), "alloc"), "initWithData:", nsData(*png));
    // If the preview is missing or cannot be decoded, both the image and the size keep their
    // defaults, and the system icon below is drawn at 32 by 32.
    if (image) {
      autorelease(image);
      size = NSSize{static_cast<double>(d->r.Width), static_cast<double>(d->r.Height)};
    }
  }
  if (!image) image = sendID(classID("NSImage"), "imageNamed:", nsString("NSMultipleDocuments"));

  NSPoint at{d->r.X, d->r.Y};
  // A negative coordinate stands for no position given; the drag then starts where the mouse went
  // down, converted from window to view coordinates by the nil view.
  if (at.X < 0 || at.Y < 0) {
    at = msgPointIDGetPoint(s->view, sel("convertPoint:fromView:"),
                            msgGetPoint(s->w->lastMouseDown, sel("locationInWindow")), {});
  }
  std::vector<objc::ID> items = pasteboardItems(d);
  std::vector<objc::ID> dragging;
  for (size_t i = 0; i < items.size(); i++) {
    objc::ID di = autorelease(sendID(sendID(classID("NSDraggingItem"), "alloc"), "initWithPasteboardWriter:", items[i]));
    // Fans the items out by 3 points. With X 100 and HotX 10, the third item (i = 2) starts at 100
    // - 10 + 6 = 96.
    double step = 3.0 * static_cast<double>(i);
    NSRect frame{{at.X - d->r.HotX + step, at.Y - d->r.HotY + step}, size};
    msgRectID(di, sel("setDraggingFrame:contents:"), frame, image);
    dragging.push_back(di);
  }
  objc::ID session =
      sendID(s->view, "beginDraggingSessionWithItems:event:source:", nsArray(dragging), s->w->lastMouseDown, d->obj);
  // Without a session AppKit will not report an end, so the drag is finished here and Done hears
  // the failure.
  if (!session) {
    d->err = errStartFailed;
    finish(d, 0);
    return;
  }
  // Balanced by the release in finish.
  d->session = retain(session);
  send(session, "setAnimatesToStartingPositionsOnCancelOrFail:", boolArg(true));
}

// The dropped data in the formats the content wants, item by item; an error
// when a representation is larger than the backend reads for anyone.
base::Result<transfer::Data> droppedData(objc::ID board, const std::vector<transfer::Format>& wanted) {
  std::vector<transfer::Format> formats;
  for (const transfer::Format& f : wanted) {
    // The explicit length 3 matters: the set begins with a NUL, at which a plain C string would
    // end and match nothing.
    bool usable = !f.empty() && f.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos;
    if (usable && std::find(formats.begin(), formats.end(), f) == formats.end()) formats.push_back(f);
  }
  std::vector<transfer::Item> items;
  for (objc::ID pbItem : arrayItems(sendID(board, "pasteboardItems"))) {
    std::vector<transfer::Representation> reps;
    for (const transfer::Format& f : formats) {
      std::string type = macType(f);
      objc::ID data = sendID(pbItem, "dataForType:", nsString(type));
      // A URI list may be present just as a single URL or a file URL. The type variable records
      // when the file URL was the source, since those bytes need converting below.
      if (!data && f == transfer::FormatURIList) {
        data = sendID(pbItem, "dataForType:", nsString("public.url"));
        if (!data) {
          type = "public.file-url";
          data = sendID(pbItem, "dataForType:", nsString(type));
        }
      }
      if (!data) continue;
      // Checked before the bytes are copied. One oversized representation fails the whole drop,
      // not just its own item.
      if (static_cast<uint64_t>(send(data, "length")) > kMaxData) return errDropTooLarge;
      std::vector<uint8_t> bytes = fromNSData(data).value_or(std::vector<uint8_t>{});
      if (type == "public.file-url") bytes = filePathURLBytes(bytes);
      reps.push_back(transfer::Bytes(f, std::move(bytes)));
    }
    // Items with none of the wanted formats are left out, so the result can hold fewer items than
    // the pasteboard, or none.
    if (!reps.empty()) items.push_back(transfer::NewItem(std::move(reps)));
  }
  return transfer::NewData(std::move(items));
}

// ---- QeloDragSource
uint64_t sourceOperationMask(objc::ID self, objc::SEL, objc::ID, int64_t) {
  // The dragging context is ignored, so the same operations are offered inside and outside the
  // application. A drag that has ended allows none.
  auto it = dragSources().find(self);
  return it == dragSources().end() ? 0 : toAppKit(it->second->r.Operations);
}

void sessionEnded(objc::ID self, objc::SEL, objc::ID, NSPoint, uint64_t operation) {
  auto it = dragSources().find(self);
  if (it == dragSources().end()) return;
  // Keeps the drag alive through finish, which erases the table entry that the iterator points to.
  std::shared_ptr<macDataSource> d = it->second;
  finish(d, operation);
}

// ---- QeloDragProvider
void provideData(objc::ID self, objc::SEL, objc::ID, objc::ID pbItem, objc::ID typeObj) {
  auto it = dragProviders().find(self);
  if (it == dragProviders().end()) return;
  std::shared_ptr<macDataSource> d = it->second.src.lock();
  if (!d) return;
  // A copy: the read runs the content's producer, which may end the drag.
  transfer::Item item = it->second.item;
  std::string type = fromNSString(typeObj);
  std::vector<uint8_t> bytes;
  // The session is answered from the request itself, as no item lists it among its own formats.
  if (type == sessionType()) {
    bytes.assign(d->r.Session.begin(), d->r.Session.end());
  } else {
    transfer::Format format = macFormat(type);
    base::Result<std::vector<uint8_t>> read = item.Read(format);
    if (!read) {
      // The promise stays unfilled, and the error remains even if later reads succeed, so finish
      // then reports operation 0 with this error.
      d->err = read.error();
      return;
    }
    bytes = std::move(*read);
    // A pasteboard item holds one URL under these types, so a longer list is cut to its first.
    if (format == transfer::FormatFileList || type == "public.url") bytes = firstURL(bytes);
  }
  send(pbItem, "setData:forType:", pasteboardData(bytes), typeObj);
}

// ---- the view's drop-target methods
uint64_t draggingEntered(objc::ID self, objc::SEL, objc::ID info) {
  // Also serves draggingUpdated, so the content is asked again as the drag moves and may change
  // its answer.
  auto s = surfaceOf(self);
  return s ? s->nativeDataOperation(info) : 0;
}
void draggingExited(objc::ID self, objc::SEL, objc::ID info) {
  if (auto s = surfaceOf(self)) s->nativeDataEvent(info, platform::EventDataDragLeave);
}
// Agrees without asking; a refusal comes from performDragOperation, after the content has been
// consulted.
bool prepareForDragOperation(objc::ID, objc::SEL, objc::ID) { return true; }
bool performDragOperation(objc::ID self, objc::SEL, objc::ID info) {
  auto s = surfaceOf(self);
  return s && s->nativeDataEvent(info, platform::EventDataDrop);
}

}  // namespace

// ---- the surface's operations

void surface::SetDropFormats(const std::vector<transfer::Format>& formats) {
  withPool([&] {
    std::vector<objc::ID> types;
    bool urls = false;
    for (const transfer::Format& f : formats) {
      types.push_back(nsString(macType(f)));
      urls = urls || f == transfer::FormatURIList;
    }
    // Lets a drag that carries just a plain URL reach the view; droppedData then reads it as the
    // URI list.
    if (urls) types.push_back(nsString("public.url"));
    // Qualified because the member function send hides the free one inside this class.
    darwin::send(view, "registerForDraggedTypes:", nsArray(types));
  });
}

void surface::StartDataDrag(platform::DragRequest request) {
  // AppKit needs the mouse-down event to begin a session. Without it Done is called at once,
  // before this method returns.
  if (!w || w->closed || !w->lastMouseDown || !view) {
    if (request.Done) request.Done(transfer::Result{0, false, errNoGesture});
    return;
  }
  withPool([&] { startDrag(shared_from_this(), std::move(request)); });
}

void surface::CancelDataDrag() {
  // Ends the drag indirectly: an Escape key press goes to the front of the event queue, where
  // AppKit's drag tracking takes it as a cancel. The drag stays current until sessionEnded runs
  // finish, so Done is not called from here.
  if (!dataDrag) return;
  withPool([&] {
    // A surface whose window has gone posts the key to no window.
    int64_t windowNumber = w ? sendInt(w->win, "windowNumber") : 0;
    objc::ID escape = nsString("\x1b");
    objc::ID event = msgKeyEvent(classID("NSEvent"),
                                 sel("keyEventWithType:location:modifierFlags:timestamp:windowNumber:context:"
                                     "characters:charactersIgnoringModifiers:isARepeat:keyCode:"),
                                 kKeyDown, NSPoint{0, 0}, 0, 0, windowNumber, {}, escape, escape,
                                 false, kEscapeKeyCode);
    darwin::send(sendID(classID("NSApplication"), "sharedApplication"), "postEvent:atStart:", event, boolArg(true));
  });
}

// ---- incoming drags

std::pair<double, double> surface::dragPoint(objc::ID info) {
  // The dragging location is in window coordinates, which the nil view tells the conversion to
  // start from.
  NSPoint p = msgPointIDGetPoint(view, sel("convertPoint:fromView:"), msgGetPoint(info, sel("draggingLocation")), {});
  return {p.X, p.Y};
}

// Turns one callback into events. A leave sends one event and an over sends one, but a drop sends
// an over first, to get the content's current formats and operation, and then the drop with the
// data read for them.
bool surface::nativeDataEvent(objc::ID info, platform::SurfaceEventKind kind) {
  // Cleared first, so a refused or failed event does not leave the previous choice behind.
  dragOperation = 0;
  bool result = false;
  withPool([&] {
    objc::ID board = sendID(info, "draggingPasteboard");
    platform::DataDragEvent drag;
    drag.Offer.Operations = fromAppKit(static_cast<uint64_t>(darwin::send(info, "draggingSourceOperationMask")));
    drag.Session = fromNSString(sendID(board, "stringForType:", nsString(sessionType())));
    // Formats are merged over all items without repeats: three dragged files offer the file format
    // once.
    auto offer = [&](const transfer::Format& f) {
      auto& list = drag.Offer.Formats;
      if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
    };
    for (objc::ID pbItem : arrayItems(sendID(board, "pasteboardItems"))) {
      for (objc::ID t : arrayItems(sendID(pbItem, "types"))) {
        transfer::Format f = macFormat(fromNSString(t));
        // The session travels in its own field above and is not offered as a data format.
        if (f == transfer::FormatDragSession) continue;
        offer(f);
        if (f == transfer::FormatFileList) {
          drag.HasFiles = true;
          // droppedData can fill a URI list from a file URL, so files are offered in both forms.
          offer(std::string(transfer::FormatURIList));
        }
      }
    }
    platform::Modifiers mods = eventMods(sendID(sendID(classID("NSApplication"), "sharedApplication"), "currentEvent"));
    // Option wins when both keys are held. This is a hint for the content, whose own choice is
    // read back after the event.
    drag.Offer.Suggested = (mods & platform::ModOption)    ? transfer::OperationCopy
                           : (mods & platform::ModCommand) ? transfer::OperationMove
                                                           : 0;
    platform::SurfaceEvent ev{};
    // Points to a local, so the handler may use it during the call but must not keep it. The
    // handler writes its answer into the same record.
    ev.Drag = &drag;
    if (kind == platform::EventDataDragLeave) {
      ev.Kind = kind;
      result = send(ev);
      return;
    }
    auto [x, y] = dragPoint(info);
    ev.Kind = platform::EventDataDragOver;
    ev.X = x;
    ev.Y = y;
    // A refusal ends a drop here, before any data is read.
    if (!send(ev)) return;
    // Must follow the send, which is where the content sets it; nativeDataOperation passes it on
    // to AppKit.
    dragOperation = drag.Operation;
    if (kind == platform::EventDataDragOver) {
      result = true;
      return;
    }
    base::Result<transfer::Data> data = droppedData(board, drag.Formats);
    if (!data) {
      // Refused like a read of the clipboard; the content hears the drag
      // leave, so that nothing waits for a drop that will not come.
      platform::SurfaceEvent leave{};
      leave.Kind = platform::EventDataDragLeave;
      leave.Drag = &drag;
      send(leave);
      return;
    }
    drag.Data = std::move(*data);
    // The event keeps its position and its pointer to the record, which now carries the data as
    // well.
    ev.Kind = platform::EventDataDrop;
    result = send(ev);
  });
  return result;
}

uint64_t surface::nativeDataOperation(objc::ID info) {
  // A content that accepts and picks move answers 16; a refusal answers 0, which tells AppKit that
  // no drop is possible here.
  return nativeDataEvent(info, platform::EventDataDragOver) ? toAppKit(dragOperation) : 0;
}

// ---- method tables

std::vector<MethodDef> surfaceDragMethods() {
  return {
      method<&draggingEntered>("draggingEntered:"),
      method<&draggingEntered>("draggingUpdated:"),
      method<&draggingExited>("draggingExited:"),
      method<&prepareForDragOperation>("prepareForDragOperation:"),
      method<&performDragOperation>("performDragOperation:"),
  };
}

std::vector<MethodDef> dragSourceMethods() {
  return {
      method<&sourceOperationMask>("draggingSession:sourceOperationMaskForDraggingContext:"),
      method<&sessionEnded>("draggingSession:endedAtPoint:operation:"),
  };
}

std::vector<MethodDef> dragProviderMethods() {
  return {method<&provideData>("pasteboard:item:provideDataForType:")};
}

}  // namespace darwin
