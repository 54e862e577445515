// The drawing surface: its making and teardown, frame pacing, software
// presentation, the queries and the cursors.
#include "qelo/internal/darwin/surface.h"

#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "qelo/internal/darwin/cf.h"

namespace darwin {
namespace {

constexpr uint64_t kOcclusionVisible = 2;
constexpr uint64_t kTrackingOptions = 0x247;  // entered/exited, moved, cursor update, active app, visible rect
constexpr uint64_t kWidthHeightSizable = 0x12;
constexpr int64_t kRedrawDuringViewResize = 2;
constexpr uint32_t kBitmapBGRAPremultiplied = 0x2002;  // 32-bit little-endian, premultiplied alpha first

// A 1 × 1 fully transparent PNG: the picture of the hidden cursor.
constexpr uint8_t kClearPixelPNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0x7a, 0x5e,
    0xab, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Entry points looked up at run time by loadSurface. They are null until then, so createSurface
// calls it before anything else here can use them.
struct surfaceFunctions {
  objc::ID (*cgImageCreate)(size_t, size_t, size_t, size_t, size_t, objc::ID, uint32_t, objc::ID, const double*, bool,
                            int32_t) = nullptr;
  void (*cgImageRelease)(objc::ID) = nullptr;
  objc::ID (*cgDataProviderCreateWithCFData)(objc::ID) = nullptr;
  void (*cgDataProviderRelease)(objc::ID) = nullptr;
  objc::ID (*cfDataCreate)(objc::ID, const uint8_t*, long) = nullptr;
  objc::ID (*cfRunLoopObserverCreate)(objc::ID, uint64_t, bool, long, void (*)(objc::ID, uint64_t, void*),
                                      void*) = nullptr;
  void (*cfRunLoopAddObserver)(objc::ID, objc::ID, objc::ID) = nullptr;
  double (*hostTime)() = nullptr;
  // Comes from a Create function and is never released: one colour space serves each presented
  // image for the life of the process.
  objc::ID srgb;
};
surfaceFunctions sf;
// Numbers the passes of the main run loop. updateLayer compares it with a surface's framePass to
// see whether that surface has already had a frame in this pass.
uint64_t runLoopPass = 1;

void countPass(objc::ID, uint64_t, void*) { runLoopPass++; }

void loadSurface() {
  static std::once_flag once;
  std::call_once(once, [] {
    bindFunction(sf.cgImageCreate, libs.coreGraphics, "CGImageCreate");
    bindFunction(sf.cgImageRelease, libs.coreGraphics, "CGImageRelease");
    bindFunction(sf.cgDataProviderCreateWithCFData, libs.coreGraphics, "CGDataProviderCreateWithCFData");
    bindFunction(sf.cgDataProviderRelease, libs.coreGraphics, "CGDataProviderRelease");
    bindFunction(sf.cfDataCreate, libs.coreFoundation, "CFDataCreate");
    bindFunction(sf.cfRunLoopObserverCreate, libs.coreFoundation, "CFRunLoopObserverCreate");
    bindFunction(sf.cfRunLoopAddObserver, libs.coreFoundation, "CFRunLoopAddObserver");
    bindFunction(sf.hostTime, mustDlopen("/System/Library/Frameworks/QuartzCore.framework/QuartzCore"),
           "CACurrentMediaTime");
    objc::ID (*colorSpaceWithName)(objc::ID) = nullptr;
    bindFunction(colorSpaceWithName, libs.coreGraphics, "CGColorSpaceCreateWithName");
    // The symbol is the address of a variable that holds the name string, hence the dereference.
    sf.srgb = colorSpaceWithName(*static_cast<objc::ID*>(bindSymbol(libs.coreGraphics, "kCGColorSpaceSRGB")));
    // Before waiting and on exit: one pass of the main loop ends.
    objc::ID observer = sf.cfRunLoopObserverCreate({}, 0xa0, true, 2000001, &countPass, nullptr);
    // The common modes include event tracking, so passes are also counted while a window is being
    // resized.
    if (observer) sf.cfRunLoopAddObserver(cf.runLoopGetMain(), observer, cf.commonModes);
  });
}

// Seconds on a clock that runs forward regardless of changes to the time of day, fit for intervals
// and not for dates.
double now() { return sf.hostTime(); }

objc::ID msgInitTrackingArea(objc::ID o, NSRect r, uint64_t options, objc::ID owner, objc::ID info) {
  using fn = objc::ID (*)(objc::ID, objc::SEL, NSRect, uint64_t, objc::ID, objc::ID);
  // objc_msgSend has to be called through a pointer of the method's exact signature; otherwise the
  // rectangle, passed by value, would not arrive where the method looks for it.
  return reinterpret_cast<fn>(rt.msgSend)(o, sel("initWithRect:options:owner:userInfo:"), r, options, owner, info);
}

// The timer is not scheduled by this call; it fires only once the caller has added it to a run
// loop.
objc::ID msgTimer(objc::ID cls, double seconds, objc::ID target, objc::SEL action, objc::ID info, bool repeats) {
  using fn = objc::ID (*)(objc::ID, objc::SEL, double, objc::ID, objc::SEL, objc::ID, signed char);
  return reinterpret_cast<fn>(rt.msgSend)(cls, sel("timerWithTimeInterval:target:selector:userInfo:repeats:"),
                                          seconds, target, action, info, repeats ? 1 : 0);
}

objc::ID classID(std::string_view name) { return objc::ID{class_(name).v}; }

}  // namespace

uint64_t surfaceRunLoopPass() { return runLoopPass; }

// The way from a view back to its surface for the Objective-C methods below. Null once the window
// is closed or gone, so late callbacks do nothing. The shared pointer keeps the surface alive if
// the content closes the window during the call.
std::shared_ptr<surface> surfaceOf(objc::ID view) {
  if (!theBackend) return nullptr;
  auto it = theBackend->bySurface.find(view);
  if (it == theBackend->bySurface.end() || !it->second->w || it->second->w->closed) return nullptr;
  return it->second;
}

// ---- making and teardown

void window::createSurface(NSRect rect) {
  loadSurface();
  auto s = std::make_shared<darwin::surface>();
  // A plain pointer to the owner; destroySurface sets it to null when the window lets go.
  s->w = this;
  s->view = msgRectGetID(sendID(class_("QeloSurfaceView"), "alloc"), sel("initWithFrame:"), NSRect{{0, 0}, rect.Size});
  send(s->view, "setWantsLayer:", true);
  send(s->view, "setLayerContentsRedrawPolicy:", kRedrawDuringViewResize);
  send(s->view, "setAutoresizingMask:", kWidthHeightSizable);
  send(sendID(s->view, "layer"), "setContentsGravity:", nsString("resize"));
  // The empty rectangle is enough: with the visible-rect option AppKit ignores it and follows the
  // visible part of the view.
  s->tracking = msgInitTrackingArea(sendID(classID("NSTrackingArea"), "alloc"), NSRect{}, kTrackingOptions, s->view, {});
  send(s->view, "addTrackingArea:", s->tracking);
  // Where the view offers no display link, link stays nil and RequestFrame paces with one-shot
  // timers instead.
  if (respondsTo(s->view, "displayLinkWithTarget:selector:")) {
    objc::ID link = sendID(s->view, "displayLinkWithTarget:selector:", s->view, sel("qeloTick:"));
    if (link) {
      // The link comes back autoreleased, so it is retained here and released in destroy().
      s->link = retain(link);
      // Paused before it joins the run loop: no tick arrives until RequestFrame asks for one.
      send(link, "setPaused:", true);
      send(link, "addToRunLoop:forMode:", sendID(classID("NSRunLoop"), "mainRunLoop"), cf.commonModes);
    }
  }
  send(s->view, "registerForDraggedTypes:", nsArray({nsString("public.file-url")}));
  surface = s;
  b->bySurface[s->view] = s;
}

objc::ID window::surfaceView() { return surface ? surface->view : objc::ID{}; }

// The surface may outlive its window (a content's event in progress holds it):
// once destroyed it no longer points at the window, and what the content still
// asks of it gets neutral answers.
void window::destroySurface() {
  if (!surface) return;
  surface->destroy();
  surface->w = nullptr;
}

std::shared_ptr<platform::Surface> window::Surface() { return surface; }

void surface::destroy() {
  CancelDataDrag();
  // Invalidating takes the link off the run loop and makes it let go of its target, the view. Each
  // handle here is set to nil after its release, so a second call does not release it again.
  if (link) {
    darwin::send(link, "invalidate");
    release(link);
    link = {};
  }
  destroyAccess();
  if (view) darwin::send(view, "removeTrackingArea:", tracking);
  if (tracking) release(tracking);
  tracking = {};
  // From here on surfaceOf no longer finds this view, even if AppKit still holds it and calls its
  // methods.
  if (theBackend) theBackend->bySurface.erase(view);
  if (view) release(view);
  view = {};
}

// ---- events

bool surface::send(const platform::SurfaceEvent& ev) {
  // False when there is no window to ask; otherwise the handler's own answer.
  if (!w || w->closed || !w->h) return false;
  return w->h->SurfaceEvent(ev);
}

bool surface::send(platform::SurfaceEventKind kind) {
  platform::SurfaceEvent ev{};
  ev.Kind = kind;
  return send(ev);
}

void surface::sendFrame() {
  // All three are set before the event goes out. A resize during the frame then stays marked, and
  // a RequestFrame made by the content counts its interval from the start of this frame.
  resized = false;
  framePass = runLoopPass;
  lastFrame = now();
  send(platform::EventFrame);
}

// ---- pacing

double surface::RefreshRate() {
  // Zero means unknown, here and when the screen can't tell; refresh() turns it into 60.
  if (!w) return 0;
  objc::ID screen = sendID(w->win, "screen");
  if (!screen || !respondsTo(screen, "maximumFramesPerSecond")) return 0;
  return static_cast<double>(sendInt(screen, "maximumFramesPerSecond"));
}

int64_t surface::refresh() {
  auto r = static_cast<int64_t>(RefreshRate());
  // Nanoseconds per frame, with a floor of 30 a second: 120 gives 8333333, 24 is raised to 30 and
  // gives 33333333, and an unknown rate counts as 60 and gives 16666666.
  int64_t fps = r >= 30 ? r : (r > 0 ? 30 : 60);
  return 1000000000 / fps;
}

void surface::RequestFrame() {
  if (!w || w->closed) return;
  double interval = static_cast<double>(refresh()) / 1e9;
  if (link) {
    // Requests made while the link runs collapse into one flag, so several in one interval cost a
    // single frame at the next tick.
    if (linkRunning) {
      due = true;
      return;
    }
    bool visible = (static_cast<uint64_t>(darwin::send(w->win, "occlusionState")) & kOcclusionVisible) != 0;
    // After a rest of more than two intervals, about 33 ms at 60 Hz, or before the first frame, a
    // visible surface draws at once instead of waiting for the link to start. A hidden window goes
    // through the link.
    if ((lastFrame == 0 || now() - lastFrame > 2 * interval) && visible) {
      darwin::send(view, "setNeedsDisplay:", true);
      return;
    }
    linkRunning = true;
    due = true;
    darwin::send(link, "setPaused:", false);
    return;
  }
  if (timing) return;
  // What is left of the current interval: at 60 Hz, 5 ms after the last frame, about 11.7 ms. Zero
  // or less means the frame is due now.
  double remaining = lastFrame == 0 ? 0 : interval - (now() - lastFrame);
  if (remaining <= 0) {
    darwin::send(view, "setNeedsDisplay:", true);
    return;
  }
  // Held until qeloTimer fires, so that one timer at most is pending for this surface.
  timing = true;
  withPool([&] {
    objc::ID timer = msgTimer(classID("NSTimer"), remaining, view, sel("qeloTimer:"), {}, false);
    darwin::send(sendID(classID("NSRunLoop"), "mainRunLoop"), "addTimer:forMode:", timer, cf.commonModes);
  });
}

bool surface::presentsWithTransaction() {
  objc::ID sublayers = sendID(sendID(view, "layer"), "sublayers");
  objc::ID metal = objc::ID{rt.getClass("CAMetalLayer").v};
  int64_t n = sublayers ? sendInt(sublayers, "count") : 0;
  for (int64_t i = 0; i < n; i++) {
    objc::ID l = sendID(sublayers, "objectAtIndex:", i);
    // The first Metal layer found decides; with none among the sublayers the answer is false.
    if (metal && sendBool(l, "isKindOfClass:", metal)) return sendBool(l, "presentsWithTransaction");
  }
  return false;
}

// ---- presentation

void surface::PresentPixels(std::span<const uint8_t> pixels, int width, int height, int stride) {
  // Every size is checked before a byte is read: a short or negative stride, or
  // a product past the buffer, would read beyond the caller's pixels.
  if (width <= 0 || height <= 0 || stride <= 0) return;
  // Widened before the multiplication, which in int would overflow for large widths. A row 100
  // pixels wide needs a stride of at least 400; a longer one is padding.
  if (static_cast<uint64_t>(stride) < 4 * static_cast<uint64_t>(width)) return;
  uint64_t need = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);  // both below 2^31: no overflow
  if (need > pixels.size() || need > static_cast<uint64_t>(std::numeric_limits<long>::max())) return;
  // Copies the bytes, so the caller may reuse its buffer as soon as this returns.
  objc::ID data = sf.cfDataCreate({}, pixels.data(), static_cast<long>(need));
  if (!data) return;
  objc::ID provider = sf.cgDataProviderCreateWithCFData(data);
  objc::ID image = sf.cgImageCreate(static_cast<size_t>(width), static_cast<size_t>(height), 8, 32,
                                    static_cast<size_t>(stride), sf.srgb, kBitmapBGRAPremultiplied, provider, nullptr,
                                    false, 0);
  if (image) {
    objc::ID layer = sendID(view, "layer");
    // Tells the layer how many pixels make a point, so the image is not scaled a second time on a
    // Retina screen.
    msgSetFloat(layer, sel("setContentsScale:"), scale());
    darwin::send(layer, "setContents:", image);
    // The layer keeps its own reference to the image, the image to the provider and the provider
    // to the data, so the local ones can go.
    sf.cgImageRelease(image);
  }
  if (provider) sf.cgDataProviderRelease(provider);
  cf.release(data);
}

// ---- queries

platform::SurfaceNative surface::Native() {
  platform::SurfaceNative n;
  n.View = view.v;
  n.Layer = darwin::send(view, "layer");
  return n;
}

std::tuple<double, double, double> surface::Size() {
  NSRect b = msgGetRect(view, sel("bounds"));
  // Width and height are in points, the third value is pixels per point: 320 × 200 at 2 is 640 ×
  // 400 pixels.
  return {b.Size.Width, b.Size.Height, scale()};
}

double surface::scale() {
  double s = w ? msgGetFloat(w->win, sel("backingScaleFactor")) : 0;
  // No window, or a factor of zero, counts as 1, so callers can multiply or divide by the result.
  return s > 0 ? s : 1.0;
}

bool surface::Occluded() {
  // Without a window nothing can be seen, so a destroyed surface counts as covered.
  if (!w) return true;
  return (static_cast<uint64_t>(darwin::send(w->win, "occlusionState")) & kOcclusionVisible) == 0;
}

bool surface::WideGamut() {
  if (!w) return false;
  objc::ID screen = sendID(w->win, "screen");
  if (!screen || !respondsTo(screen, "canRepresentDisplayGamut:")) return false;
  return sendBool(screen, "canRepresentDisplayGamut:", 2);
}

bool surface::ShowsMaterial() { return w && (w->effect || w->popover); }

bool surface::hasMarkedText() {
  // A text client, when there is one, is the authority on marked text; the surface's own string
  // counts only without one.
  if (input.Client) return input.Client->MarkedRange().has_value();
  return !marked.empty();
}

// ---- cursors

namespace {

const char* cursorMethod(platform::Cursor c) {
  static const std::map<platform::Cursor, const char*> table = {
      {0, "arrowCursor"},           {1, "pointingHandCursor"},
      {2, "IBeamCursor"},           {3, "openHandCursor"},
      {4, "resizeLeftRightCursor"}, {5, "resizeUpDownCursor"},
      {8, "operationNotAllowedCursor"}, {9, "crosshairCursor"},
      {10, "openHandCursor"},       {11, "closedHandCursor"},
      {12, "resizeUpCursor"},       {13, "resizeRightCursor"},
      {14, "resizeDownCursor"},     {15, "resizeLeftCursor"},
      {16, "columnResizeCursor"},   {17, "rowResizeCursor"},
      {18, "IBeamCursorForVerticalLayout"}, {19, "dragCopyCursor"},
      {20, "dragLinkCursor"},       {21, "contextualMenuCursor"},
  };
  auto it = table.find(c);
  // A value without an entry becomes the arrow. nsCursor deals with the diagonal resizes and the
  // hidden cursor before it asks here.
  return it == table.end() ? "arrowCursor" : it->second;
}

// For systems whose NSCursor lacks the named method: column and row resize have an older
// equivalent, the rest fall back to the arrow.
const char* fallbackMethod(platform::Cursor c) {
  if (c == 16) return "resizeLeftRightCursor";
  if (c == 17) return "resizeUpDownCursor";
  return "arrowCursor";
}

objc::ID noCursor() {
  static objc::ID hidden;
  // Made once and kept for the life of the process. The cursor comes from alloc, so it outlives
  // the pool; should making it fail, the next call tries again.
  if (hidden) return hidden;
  withPool([] {
    std::vector<uint8_t> png(std::begin(kClearPixelPNG), std::end(kClearPixelPNG));
    objc::ID image = sendID(sendID(classID("NSImage"), "alloc"), "initWithData:", nsData(png));
    objc::ID cursor = msgIDPointGetID(sendID(classID("NSCursor"), "alloc"), sel("initWithImage:hotSpot:"), image,
                                      NSPoint{0, 0});
    if (image) release(image);
    hidden = cursor;
  });
  return hidden;
}

}  // namespace

objc::ID nsCursor(platform::Cursor c) {
  objc::ID cls = classID("NSCursor");
  if (c == platform::CursorResizeNWSE || c == platform::CursorResizeNESW) {
    bool nwse = c == platform::CursorResizeNWSE;
    // Diagonal resizes try the public method first and then the underscored one. Each is tested
    // before it is sent, since an unknown selector would raise an exception, and a nil result
    // moves on to the next choice.
    if (respondsTo(cls, "frameResizeCursorFromPosition:inDirections:")) {
      if (objc::ID cur = sendID(cls, "frameResizeCursorFromPosition:inDirections:", nwse ? 3 : 9, 3)) return cur;
    }
    const char* priv = nwse ? "_windowResizeNorthWestSouthEastCursor" : "_windowResizeNorthEastSouthWestCursor";
    if (respondsTo(cls, priv)) {
      if (objc::ID cur = sendID(cls, priv)) return cur;
    }
  }
  if (c == platform::CursorNone) return noCursor();
  const char* name = cursorMethod(c);
  if (respondsTo(cls, name)) return sendID(cls, name);
  return sendID(cls, fallbackMethod(c));
}

void surface::SetCursor(platform::Cursor c) {
  // Remembered even while the pointer is elsewhere; mouseEntered applies it when the pointer comes
  // back.
  cursor = c;
  if (inside && w) applyCursor();
}

// Over an embedded web view the page's own cursor stays: the pointer's place
// is asked of the placements before the content's cursor is set.
void surface::applyCursor() {
  if (!placed.empty()) {
    NSPoint screen = msgGetPoint(classID("NSEvent"), sel("mouseLocation"));
    // From screen to window to view coordinates. The window converts rectangles, so the point
    // travels as one of no size, and a nil view in the next call stands for the window's own
    // coordinates.
    NSRect inWindow = msgRectGetRect(w->win, sel("convertRectFromScreen:"), NSRect{screen, {0, 0}});
    NSPoint at = msgPointIDGetPoint(view, sel("convertPoint:fromView:"), inWindow.Origin, objc::ID{});
    if (webViewAt(at.X, at.Y)) return;
  }
  darwin::send(nsCursor(cursor), "set");
}

// ---- the view's frame methods

namespace {

void updateLayer(objc::ID self, objc::SEL) {
  auto s = surfaceOf(self);
  if (!s) return;
  // A second display in the same pass is put off to a later frame. Two cases draw at once: a live
  // resize, and a new size whose Metal layer does not present with the transaction.
  if (s->framePass == runLoopPass && !sendBool(self, "inLiveResize")) {
    if (!s->resized || s->presentsWithTransaction()) {
      // sendFrame stamped the time before the content drew. After a slow frame of 40 ms,
      // RequestFrame would see more than two intervals gone and ask for display again at once; the
      // fresh stamp makes it wait.
      s->lastFrame = now();
      s->RequestFrame();
      return;
    }
  }
  s->sendFrame();
}

void qeloTick(objc::ID self, objc::SEL, objc::ID link) {
  auto s = surfaceOf(self);
  if (s && s->due) {
    s->due = false;
    // The layer is already due for display, so updateLayer will send the frame; sending here as
    // well would draw twice.
    if (sendBool(sendID(self, "layer"), "needsDisplay")) return;
    s->sendFrame();
    return;
  }
  // A tick with nothing due puts the link to sleep, so it runs one tick past the last request. A
  // view whose surface is gone stops its link here too.
  send(link, "setPaused:", true);
  if (s) s->linkRunning = false;
}

void qeloTimer(objc::ID self, objc::SEL, objc::ID) {
  auto s = surfaceOf(self);
  if (!s) return;
  // Cleared first, so a request made during the coming frame can set a new timer. The frame itself
  // comes through updateLayer.
  s->timing = false;
  send(self, "setNeedsDisplay:", true);
}

void sizeChanged(objc::ID self) {
  auto s = surfaceOf(self);
  if (!s) return;
  // Marked before the display request, because updateLayer reads it to decide whether a second
  // frame in this pass may go ahead.
  s->resized = true;
  s->send(platform::EventResize);
  send(self, "setNeedsDisplay:", true);
}

void setFrameSize(objc::ID self, objc::SEL cmd, NSSize size) {
  // The superclass goes first, so that Size() already gives the new bounds when the content
  // receives its resize event.
  sendSuperSize(self, "QeloSurfaceView", cmd, size);
  sizeChanged(self);
}

// A move to a screen with another scale changes the pixel size though the points stay the same, so
// it takes the same path.
void backingChanged(objc::ID self, objc::SEL) { sizeChanged(self); }

// As the answer to wantsUpdateLayer, this makes AppKit call updateLayer and not drawRect:.
bool yes(objc::ID, objc::SEL) { return true; }
// Lets the click that brings an inactive window forward reach the content as well.
bool yesFor(objc::ID, objc::SEL, objc::ID) { return true; }

void mouseEntered(objc::ID self, objc::SEL, objc::ID) {
  auto s = surfaceOf(self);
  if (!s) return;
  s->inside = true;
  s->applyCursor();
}

void mouseExited(objc::ID self, objc::SEL, objc::ID) {
  auto s = surfaceOf(self);
  if (!s) return;
  // Cleared before the event, so a SetCursor made in reply is remembered and not applied outside
  // the view.
  s->inside = false;
  s->send(platform::EventPointerLeave);
}

void cursorUpdate(objc::ID self, objc::SEL, objc::ID) {
  if (auto s = surfaceOf(self)) s->applyCursor();
}

}  // namespace

std::vector<MethodDef> surfaceViewMethods() {
  // Gathers the view's whole method table: input, frames and pointer, accessibility, and drags.
  std::vector<MethodDef> all = surfaceInputMethods();
  std::vector<MethodDef> frames = {
      method<&updateLayer>("updateLayer"),
      method<&qeloTick>("qeloTick:"),
      method<&qeloTimer>("qeloTimer:"),
      method<&setFrameSize>("setFrameSize:"),
      method<&backingChanged>("viewDidChangeBackingProperties"),
      method<&yes>("wantsUpdateLayer"),
      method<&yes>("acceptsFirstResponder"),
      method<&yesFor>("acceptsFirstMouse:"),
      method<&mouseEntered>("mouseEntered:"),
      method<&mouseExited>("mouseExited:"),
      method<&cursorUpdate>("cursorUpdate:"),
  };
  all.insert(all.end(), frames.begin(), frames.end());
  // The returned vector lives until the loop ends, so its elements can be moved out.
  for (MethodDef& m : accessViewMethods()) all.push_back(std::move(m));
  std::vector<MethodDef> drops = surfaceDragMethods();
  all.insert(all.end(), drops.begin(), drops.end());
  return all;
}

}  // namespace darwin
