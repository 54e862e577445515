// NSDraggingItem, NSDraggingSession, the dragging info of incoming drags,
// NSView's dragging methods, NSImage's named images and NSEvent's key-event
// constructor. Main thread.
#include "standin/appkit/dragging.h"

#include <algorithm>
#include <map>
#include <utility>

#include "standin/appkit/appkit.h"
#include "standin/appkit/images.h"
#include "standin/appkit/pasteboard.h"
#include "standin/appkit/views.h"
#include "standin/appkit/windows.h"
#include "standin/foundation/foundation.h"

namespace standin {

// Carries a drag from start to end and holds the data that incoming drags and key events deliver.
// beginDraggingSession builds a session that owns its source, view, items and pasteboard, and
// lists it in runningDrags. It stays there until endDrag removes it, tells the source and drops
// the list's reference. Dragged types are kept in maps by view address, which forgetDraggedTypes
// has to clear when a view goes away.
Class DraggingItemObj::klass = nullptr;
Class DraggingSessionObj::klass = nullptr;
Class DraggingInfoObj::klass = nullptr;

DraggingItemObj::~DraggingItemObj() {
  releaseObj(writer);
  releaseObj(contents);
}

DraggingSessionObj::~DraggingSessionObj() {
  releaseObj(source);
  releaseObj(view);
  for (id i : items) releaseObj(i);
  if (pasteboard) {
    // Cleared explicitly, since someone else may still hold the pasteboard, and then the release
    // alone would leave the session's items on it.
    clearPasteboard(static_cast<PasteboardObj*>(pasteboard));
    releaseObj(pasteboard);
  }
}

DraggingInfoObj::~DraggingInfoObj() { releaseObj(pasteboard); }

namespace {

constexpr uint16_t kEscapeKeyCode = 53;

// While set, beginDraggingSession returns nil and neither creates nor lists a session.
bool refuseDrags = false;

std::map<id, std::vector<std::string>>& registered() {
  static auto* m = new std::map<id, std::vector<std::string>>;
  return *m;
}

// Counts calls to registerForDraggedTypes: apart from the types themselves, so that unregistering
// does not wipe the count.
std::map<id, int64_t>& registrations() {
  static auto* m = new std::map<id, int64_t>;
  return *m;
}

// Holds one immortal image per name, and lets imageName turn a pointer back into its name.
std::map<std::string, id>& namedImages() {
  static auto* m = new std::map<std::string, id>;
  return *m;
}

DraggingItemObj* draggingItem(id self) { return static_cast<DraggingItemObj*>(self); }
DraggingSessionObj* session(id self) { return static_cast<DraggingSessionObj*>(self); }
DraggingInfoObj* info(id self) { return static_cast<DraggingInfoObj*>(self); }

// ---- NSDraggingItem
id initWithPasteboardWriter(id self, SEL, id writer) {
  draggingItem(self)->writer = retainObj(writer);
  return self;
}
void setDraggingFrame(id self, SEL, RectD frame, id contents) {
  DraggingItemObj* it = draggingItem(self);
  it->frame = frame;
  // Retained before the old contents are released, so passing the same object again does not free
  // it.
  if (contents) retainObj(contents);
  releaseObj(it->contents);
  it->contents = contents;
}
RectD draggingFrame(id self, SEL) { return draggingItem(self)->frame; }
id itemWriter(id self, SEL) { return draggingItem(self)->writer; }

// ---- NSDraggingSession
void setAnimatesBack(id self, SEL, signed char on) { session(self)->animatesBack = on != 0; }
bool animatesBack(id self, SEL) { return session(self)->animatesBack; }
id sessionPasteboard(id self, SEL) { return session(self)->pasteboard; }

// ---- NSDraggingInfo
id infoPasteboard(id self, SEL) { return info(self)->pasteboard; }
uint64_t infoSourceMask(id self, SEL) { return info(self)->sourceMask; }
PointD infoLocation(id self, SEL) { return info(self)->location; }
int64_t infoSequence(id self, SEL) { return info(self)->sequence; }
// Nil, as AppKit reports for a drag that comes from another application.
id infoSource(id, SEL) { return nullptr; }

// ---- NSView
void registerForDraggedTypes(id self, SEL, id types) {
  std::vector<std::string> list;
  if (ArrayObj* a = stateOf<ArrayObj>(types)) {
    for (id t : a->items) list.push_back(stringOf(t));
  }
  // Replaces the earlier types instead of adding to them. An argument that is not an array
  // registers an empty list, and still counts as a registration.
  registered()[self] = std::move(list);
  ++registrations()[self];
}
void unregisterDraggedTypes(id self, SEL) { registered().erase(self); }
id registeredDraggedTypes(id self, SEL) {
  // A view that never registered gets an empty array, not nil.
  std::vector<id> out;
  for (const std::string& t : draggedTypes(self)) out.push_back(string(t));
  return autoreleaseObj(newArray(out));
}

// The session holds the items' pasteboard items on a pasteboard of its own,
// so a receiver's read reaches their providers.
id beginDraggingSession(id self, SEL, id items, id event, id source) {
  ArrayObj* list = stateOf<ArrayObj>(items);
  // A refused or incomplete request returns nil before anything is allocated or listed.
  if (refuseDrags || !list || !event || !source) return nullptr;
  id s = allocInstance(DraggingSessionObj::klass);
  DraggingSessionObj* d = session(s);
  d->source = retainObj(source);
  d->view = retainObj(self);
  d->pasteboard = newPasteboard();
  auto* pb = static_cast<PasteboardObj*>(d->pasteboard);
  for (id i : list->items) {
    DraggingItemObj* it = stateOf<DraggingItemObj>(i);
    // Entries that are not dragging items are skipped and do not fail the whole drag.
    if (!it) continue;
    d->items.push_back(retainObj(i));
    // A writer of another class stays in the session's items but puts nothing on the pasteboard.
    if (auto* pbItem = stateOf<PasteboardItemObj>(it->writer)) {
      pbItem->owner = d->pasteboard;
      // The pasteboard list takes a reference of its own, besides the one the dragging item holds
      // on its writer.
      pb->items.push_back(retainObj(it->writer));
    }
  }
  // This extra reference belongs to runningDrags and is released by endDrag. The one from
  // allocInstance goes to the autorelease pool, so a caller need not keep the session for the drag
  // to go on.
  runningDrags().push_back(retainObj(s));
  return autoreleaseObj(s);
}

// ---- NSImage
id imageNamed(id, SEL, id name) {
  std::string n = stringOf(name);
  // The one name known here; any other gives nil, as for a missing image.
  if (n != "NSMultipleDocuments") return nullptr;
  id& image = namedImages()[n];
  if (!image) {
    image = makeImmortal(allocInstance(ImageObj::klass));
    auto* img = static_cast<ImageObj*>(image);
    // Blank pixels, 32 by 32 at 4 bytes each, which makes 4096 zero bytes.
    img->pixels = Pixels{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0), "png"};
    img->size = SizeD{32, 32};
  }
  return image;
}

// ---- NSEvent
id keyEvent(id cls, SEL, uint64_t type, PointD location, uint64_t flags, double timestamp, int64_t windowNumber, id,
            id characters, id, signed char repeat, uint16_t keyCode) {
  // Allocated from the receiving class, so a subclass of NSEvent gets an instance of itself. The
  // context and charactersIgnoringModifiers arguments are dropped.
  id e = allocInstance(reinterpret_cast<Class>(cls));
  auto* s = static_cast<EventObj*>(e);
  s->type = type;
  s->location = location;
  s->modifierFlags = flags;
  s->timestamp = timestamp;
  s->windowNumber = windowNumber;
  s->characters = stringOf(characters);
  s->repeat = repeat != 0;
  s->keyCode = keyCode;
  return autoreleaseObj(e);
}

}  // namespace

// Oldest first, with one reference held for each session in it.
std::vector<id>& runningDrags() {
  static auto* list = new std::vector<id>;
  return *list;
}

void endDrag(id s, PointD at, uint64_t operation) {
  auto& list = runningDrags();
  auto it = std::find(list.begin(), list.end(), s);
  // An unknown or already ended session is ignored, so the source hears of the end once.
  if (it == list.end()) return;
  // Taken off the list before the source is called, because the source may begin another drag or
  // end this one again. The list's reference is still held and keeps s valid until the release at
  // the end.
  list.erase(it);
  withPool([&] {
    callOut<void>(session(s)->source, "draggingSession:endedAtPoint:operation:", "v@:@{NSPoint=dd}Q", s, at,
                  operation);
  });
  releaseObj(s);
}

// Returns true when the key was used up by a drag. It has to be a key-down event, type 10, for
// Escape while a drag is running. Just the newest drag ends, with operation 0, which tells its
// source that nothing was dropped.
bool escapeEndsDrag(id event) {
  auto* ev = static_cast<EventObj*>(event);
  if (runningDrags().empty() || ev->type != 10 || ev->keyCode != kEscapeKeyCode) return false;
  endDrag(runningDrags().back(), PointD{}, 0);
  return true;
}

void setRefuseDrags(bool refuse) { refuseDrags = refuse; }

std::vector<std::string> draggedTypes(id view) {
  auto it = registered().find(view);
  return it == registered().end() ? std::vector<std::string>{} : it->second;
}

int64_t draggedTypeRegistrations(id view) {
  auto it = registrations().find(view);
  return it == registrations().end() ? 0 : it->second;
}

// Clears the count as well, unlike unregisterDraggedTypes, so a later view at the same address
// starts from zero.
void forgetDraggedTypes(id view) {
  registered().erase(view);
  registrations().erase(view);
}

// Compares pointers, so just the shared object handed out by imageNamed: has a name; a different
// image with equal pixels gives "".
std::string imageName(id image) {
  for (const auto& [name, img] : namedImages()) {
    if (img == image) return name;
  }
  return "";
}

// The caller owns the returned reference; a session releases its pasteboard in its destructor.
id newPasteboard() { return allocInstance(PasteboardObj::klass); }

// NSView, NSImage and NSEvent are extended here, so they have to be registered first.
void declareDragging() {
  declare<DraggingItemObj>("NSDraggingItem", "NSObject", Framework::AppKit)
      .method<&initWithPasteboardWriter>("initWithPasteboardWriter:")
      .method<&setDraggingFrame>("setDraggingFrame:contents:")
      .method<&draggingFrame>("draggingFrame")
      .method<&itemWriter>("item");
  declare<DraggingSessionObj>("NSDraggingSession", "NSObject", Framework::AppKit)
      .method<&setAnimatesBack>("setAnimatesToStartingPositionsOnCancelOrFail:")
      .method<&animatesBack>("animatesToStartingPositionsOnCancelOrFail")
      .method<&sessionPasteboard>("draggingPasteboard");
  declare<DraggingInfoObj>("NSDraggingInfo", "NSObject", Framework::AppKit)
      .method<&infoPasteboard>("draggingPasteboard")
      .method<&infoSourceMask>("draggingSourceOperationMask")
      .method<&infoLocation>("draggingLocation")
      .method<&infoSequence>("draggingSequenceNumber")
      .method<&infoSource>("draggingSource");
  ClassBuilder(classNamed("NSView"))
      .method<&registerForDraggedTypes>("registerForDraggedTypes:")
      .method<&unregisterDraggedTypes>("unregisterDraggedTypes")
      .method<&registeredDraggedTypes>("registeredDraggedTypes")
      .method<&beginDraggingSession>("beginDraggingSessionWithItems:event:source:");
  ClassBuilder(classNamed("NSImage")).classMethod<&imageNamed>("imageNamed:");
  ClassBuilder(classNamed("NSEvent"))
      .classMethod<&keyEvent>(
          "keyEventWithType:location:modifierFlags:timestamp:windowNumber:context:characters:"
          "charactersIgnoringModifiers:isARepeat:keyCode:");
}

}  // namespace standin
