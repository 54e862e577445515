// What a drawn view needs of the system beyond the view tree: its layer, the
// display pass that redraws views marked for display, display links and
// timers on the run loop, tracking areas, cursors and CGImage.
//
// The display pass is a BeforeWaiting observer at order 2000000 on the main
// run loop: every view of a visible window that needs display is cleared and,
// when it wants layer updates, sent updateLayer. A display link is a repeating
// run-loop timer at the screen's rate while unpaused, so it ticks on the
// stand-in clock (Manual in tests) and costs nothing while paused.
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "standin/appkit/appkit.h"
#include "standin/appkit/display.h"
#include "standin/appkit/events.h"
#include "standin/appkit/views.h"
#include "standin/appkit/windows.h"
#include "standin/cf/functions.h"
#include "standin/cf/runloop.h"
#include "standin/foundation/foundation.h"
#include "standin/metal/metal.h"
#include "standin/world.h"

namespace standin {
namespace {

// Backs a view's AppKit, Core Animation and Core Graphics calls with run-loop timers and with
// switches and records held in process-wide state. declareDisplay binds the functions to their
// selectors. Giving a view its first layer installs the display pass, which then walks the view
// trees of visible windows; display links and timers go on the same main run loop. Typed keys pass
// through a small input method that calls back into the view. Nothing here takes a lock, so it
// relies on running on one thread, and resetDisplay puts the switches back between tests.
struct displayState {
  int screenRate = 60;
  std::map<id, double> backingScale;  // windows that differ from the screen's 2
  std::map<id, bool> liveResize;
  std::string cursor = "arrowCursor";
  bool iso = false;
  int inputMethod = 0;   // 0 direct, 1 dead keys, 2 composing
  std::string composing;  // the composing input method's marked text
  std::map<std::string, std::string> conversions;  // what Space turns a composition into
};
// Built on first use and never freed, so code running at process exit can still reach it.
displayState& state() {
  static auto* s = new displayState;
  return *s;
}

// ---- NSTrackingArea
struct TrackingAreaObj : Object {
  RectD rect;
  uint64_t options = 0;
  id owner = nullptr;  // not retained, as AppKit does not
  static Class klass;
};
Class TrackingAreaObj::klass = nullptr;

// The userInfo argument is dropped; an area keeps just its rectangle, options and owner.
id initTrackingArea(id self, SEL, RectD r, uint64_t options, id owner, id) {
  auto* t = static_cast<TrackingAreaObj*>(self);
  t->rect = r;
  t->options = options;
  t->owner = owner;
  return self;
}

// ---- the display pass
void displayTree(id view) {
  ViewObj* v = viewOf(view);
  // A hidden view cuts off its whole subtree, whose needsDisplay marks stay set until a pass finds
  // it shown again.
  if (!v || v->hidden) return;
  // Held across the callouts: updateLayer may drop the last other reference, and v is read again
  // afterwards.
  retainObj(view);
  if (v->needsDisplay) {
    // Cleared before updateLayer runs, so a view that marks itself again while updating is picked
    // up by the next pass instead of losing the mark.
    v->needsDisplay = false;
    if (v->layer && send<bool>(view, "wantsUpdateLayer")) callOut<void>(view, "updateLayer", "v@:");
    if (v->layer) send<void>(v->layer, "displayIfNeeded");
  }
  // A copy, because a subview's updateLayer may add or remove siblings and so invalidate iterators
  // into the view's own list.
  std::vector<id> subs = v->subviews;
  for (id sub : subs) displayTree(sub);
  releaseObj(view);
}

void displayPass(id, uint64_t, void*) {
  // Walks its own list, since an updateLayer callout may open or close windows.
  std::vector<id> windows = allWindows();
  for (id w : windows) {
    WindowObj* wo = windowOf(w);
    // Views of a window that is not on show keep their marks, and the first pass after it becomes
    // visible draws them.
    if (wo && wo->visible && !wo->closed && wo->frameView) displayTree(wo->frameView);
  }
}

// May be called for every view that gets a layer; the static flag keeps a single observer on the
// run loop, as a second one would walk all windows twice.
void installDisplayPass() {
  static bool done = false;
  if (done) return;
  done = true;
  // The 1 makes the observer repeat; otherwise the pass would run a single time.
  void* o = CFRunLoopObserverCreate(nullptr, kBeforeWaiting, 1, 2000000, &displayPass, nullptr);
  CFRunLoopAddObserver(mainRunLoop(), o, kCFRunLoopCommonModes);
  // The run loop holds its own reference once the observer is added, so the one from Create is
  // given up.
  CFRelease(o);
}

// ---- NSView's layer and its friends
void setWantsLayer(id self, SEL, signed char on) {
  ViewObj* v = viewOf(self);
  // Turning layers off is ignored, and a repeated request keeps the layer the view already has.
  if (!on || v->layer) return;
  installDisplayPass();
  // The reference from alloc is kept by v->layer, so no further retain is needed.
  v->layer = send(send(reinterpret_cast<id>(classNamed("CALayer")), "alloc"), "init");
}
bool wantsLayer(id self, SEL) { return viewOf(self)->layer != nullptr; }
id layer(id self, SEL) { return viewOf(self)->layer; }
// Accepted and ignored: displayTree goes by needsDisplay alone.
void setRedrawPolicy(id, SEL, int64_t) {}
// NSView's own answer to wantsUpdateLayer. displayTree therefore sends updateLayer just to views
// whose class overrides this with true.
bool no(id, SEL) { return false; }
// Gives NSView an implementation of these hooks, so a subclass that overrides one can still call
// super.
void nothing(id, SEL) {}
bool inLiveResize(id self, SEL) {
  // A view outside a window looks up null, which has no entry unless setLiveResize was given a
  // null window.
  id w = viewOf(self)->window;
  auto it = state().liveResize.find(w);
  return it != state().liveResize.end() && it->second;
}
void addTrackingArea(id self, SEL, id area) {
  if (!stateOf<TrackingAreaObj>(area)) return;
  // This retain is paired with the release in removeTrackingArea. There is no duplicate check: an
  // area added twice is listed twice and holds two references.
  viewOf(self)->trackingAreas.push_back(retainObj(area));
}
void removeTrackingArea(id self, SEL, id area) {
  auto& list = viewOf(self)->trackingAreas;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == area) {
      // Takes out the first match with its one reference, then returns because the erase has
      // invalidated the iterator. An area that is not in the list is not released.
      list.erase(it);
      releaseObj(area);
      return;
    }
  }
}
// Goes through window coordinates, and a null view asks for those. Two opposite corners are mapped
// and the rectangle rebuilt from their minimum and distance, because the views' axes may run in
// opposite directions. If window y 10 and 30 map to 90 and 70, the result has y 70 and height 20,
// where using the first corner as the origin would give y 90.
RectD convertRectToView(id self, SEL, RectD r, id other) {
  RectD inWindow = rectToWindow(self, r);
  if (!other) return inWindow;
  PointD a = fromWindow(other, inWindow.origin);
  PointD c = fromWindow(other, {inWindow.maxX(), inWindow.maxY()});
  return rectOf(std::min(a.x, c.x), std::min(a.y, c.y), std::fabs(c.x - a.x), std::fabs(c.y - a.y));
}
// The reverse path: r is lifted from the other view to the window, or taken as window coordinates
// when the view is null, then brought into self with the same corner handling.
RectD convertRectFromView(id self, SEL, RectD r, id other) {
  RectD inWindow = other ? rectToWindow(other, r) : r;
  PointD a = fromWindow(self, inWindow.origin);
  PointD c = fromWindow(self, {inWindow.maxX(), inWindow.maxY()});
  return rectOf(std::min(a.x, c.x), std::min(a.y, c.y), std::fabs(c.x - a.x), std::fabs(c.y - a.y));
}

// ---- NSWindow and NSScreen
double windowScale(id self, SEL) {
  auto it = state().backingScale.find(self);
  return it == state().backingScale.end() ? 2.0 : it->second;
}
int64_t maximumFramesPerSecond(id, SEL) { return state().screenRate; }

// ---- CADisplayLink
struct DisplayLinkObj : Object {
  id target = nullptr;  // retained, as CADisplayLink retains it
  SEL action = nullptr;
  bool paused = false;
  // Kept while the link is paused, since each start creates a new timer that has to be added to
  // these modes again.
  std::vector<std::string> modes;
  void* timer = nullptr;  // while running
  // The timer carries a bare pointer to this link, so it has to be stopped before the memory goes.
  ~DisplayLinkObj() {
    stop();
    releaseObj(target);
  }
  // Can be called in any state. Leaving timer null is what lets startLink create another.
  void stop() {
    if (!timer) return;
    // Invalidation takes the timer off the run loop. The release below gives up just this link's
    // reference, and the loop's own would keep it ticking.
    CFRunLoopTimerInvalidate(timer);
    CFRelease(timer);
    timer = nullptr;
  }
  static Class klass;
};
Class DisplayLinkObj::klass = nullptr;

void linkTick(id, void* info) {
  auto* l = static_cast<DisplayLinkObj*>(info);
  if (l->paused || !l->target) return;
  // The action may invalidate the link or drop its last outside reference; this keeps it alive
  // until the send returns.
  retainObj(l);
  sendSel<void>(l->target, l->action, static_cast<id>(l));
  releaseObj(l);
}

// Called both when a mode is added and when the link is unpaused, so those two can come in either
// order. It does nothing until the link is unpaused, has a mode and has no timer yet.
void startLink(DisplayLinkObj* l) {
  if (l->paused || l->timer || l->modes.empty()) return;
  // A rate of zero or less falls back to 60, which also keeps the division defined: 60 gives about
  // 0.0167 seconds, 120 about 0.0083. The rate is read just here, so a running link follows
  // setScreenRate after a pause and resume, not at once.
  double interval = 1.0 / (state().screenRate > 0 ? state().screenRate : 60);
  // No retain callbacks, so a running timer does not keep its link alive. With them the
  // destructor, which stops the timer, could not run while the link was ticking.
  CFPlainContext ctx{0, l, nullptr, nullptr, nullptr};
  l->timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + interval, interval, 0, 0, &linkTick, &ctx);
  for (const std::string& m : l->modes) CFRunLoopAddTimer(mainRunLoop(), l->timer, string(m));
}

// The new link is idle: it has no timer until addToRunLoop:forMode: names a mode. It keeps its
// target alive until it is invalidated or destroyed.
id displayLinkWithTarget(id, SEL, id target, SEL action) {
  auto* l = static_cast<DisplayLinkObj*>(allocInstance(DisplayLinkObj::klass));
  l->target = retainObj(target);
  l->action = action;
  return autoreleaseObj(l);
}
// Pausing destroys the timer and resuming makes a new one, so the first tick comes a full interval
// after the resume, not at the old phase.
void linkSetPaused(id self, SEL, signed char on) {
  auto* l = static_cast<DisplayLinkObj*>(self);
  l->paused = on != 0;
  if (l->paused) {
    l->stop();
  } else {
    startLink(l);
  }
}
bool linkPaused(id self, SEL) { return static_cast<DisplayLinkObj*>(self)->paused; }
// The run-loop argument is ignored, since startLink uses the main run loop whatever is passed.
void linkAddToRunLoop(id self, SEL, id, id mode) {
  auto* l = static_cast<DisplayLinkObj*>(self);
  l->modes.push_back(stringOf(mode));
  startLink(l);
}
void linkInvalidate(id self, SEL) {
  auto* l = static_cast<DisplayLinkObj*>(self);
  l->stop();
  // Without modes startLink returns early, so unpausing an invalidated link does not start it
  // again.
  l->modes.clear();
  // The field is emptied before the release, because the target's deallocation may call back into
  // this link, and the destructor must not release the target a second time.
  releaseObj(std::exchange(l->target, nullptr));
}

// ---- NSTimer and NSRunLoop
struct TimerObj : Object {
  id target = nullptr;  // retained until the timer is done
  SEL action = nullptr;
  // Held from creation until addTimer hands the timer to the run loop, and null from then on.
  void* timer = nullptr;
  ~TimerObj() {
    releaseObj(target);
    if (timer) CFRelease(timer);
  }
  static Class klass;
};
Class TimerObj::klass = nullptr;

void timerFire(id, void* info) {
  auto* t = static_cast<TimerObj*>(info);
  // A null target means the timer has already fired.
  if (!t->target) return;
  // Keeps the timer object valid until the last line, whatever the action or the target's release
  // lets go of.
  retainObj(t);
  sendSel<void>(t->target, t->action, static_cast<id>(t));
  // The target is let go as soon as the action returns, even if someone still holds the NSTimer.
  releaseObj(std::exchange(t->target, nullptr));
  releaseObj(t);
}
// Retain and release in the shape a CF context asks for. Through them the run-loop timer owns its
// NSTimer, unlike a display link's timer, so a caller need not keep the NSTimer until it fires.
const void* retainInfo(const void* p) { return retainObj(static_cast<id>(const_cast<void*>(p))); }
void releaseInfo(const void* p) { releaseObj(static_cast<id>(const_cast<void*>(p))); }

id timerWithTimeInterval(id, SEL, double seconds, id target, SEL action, id, signed char repeats) {
  // A repeating timer is recorded as unemulated but still created. It fires once, because the
  // interval passed below is 0 whatever repeats says.
  if (repeats) recordUnemulated("+[NSTimer timerWithTimeInterval:target:selector:userInfo:repeats:] repeating");
  auto* t = static_cast<TimerObj*>(allocInstance(TimerObj::klass));
  t->target = retainObj(target);
  t->action = action;
  CFPlainContext ctx{0, t, &retainInfo, &releaseInfo, nullptr};
  // The run-loop timer holds the NSTimer, and the NSTimer the run-loop timer: the
  // cycle ends when the one-shot timer fires and the loop lets it go.
  t->timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + seconds, 0, 0, 0, &timerFire, &ctx);
  return autoreleaseObj(t);
}
id mainNSRunLoop(id, SEL) {
  // One immortal object, so each call returns the same pointer.
  static id loop = makeImmortal(allocInstance(classNamed("NSRunLoop")));
  return loop;
}
void addTimer(id, SEL, id timer, id mode) {
  auto* t = stateOf<TimerObj>(timer);
  // A timer that was already handed over has a null field, so adding it again does nothing.
  if (!t || !t->timer) return;
  // Ownership moves to the run loop: the field is emptied first and the reference released after
  // the add, which leaves the loop to keep the timer alive. Releasing before the add could free
  // it.
  void* rl = std::exchange(t->timer, nullptr);
  CFRunLoopAddTimer(mainRunLoop(), rl, mode);
  CFRelease(rl);
}

// ---- NSCursor
struct CursorObj : Object {
  std::string name;
  static Class klass;
};
Class CursorObj::klass = nullptr;

// The same name gives the same cursor object for the life of the process, so pointer comparison
// works for the system cursors.
id namedCursor(const std::string& name) {
  static auto* cursors = new std::map<std::string, id>;
  // operator[] inserts a null entry for a new name, and the reference lets the code below fill it
  // in place.
  id& c = (*cursors)[name];
  if (!c) {
    c = makeImmortal(allocInstance(CursorObj::klass));
    static_cast<CursorObj*>(c)->name = name;
  }
  return c;
}
// The name is a template argument, so each cursor selector gets a plain function of its own with
// the name compiled in.
template <const char* Name>
id systemCursor(id, SEL) {
  return namedCursor(Name);
}
// Each pair of arguments is its own cached cursor: position 4 with directions 3 is named
// "frameResize:4:3".
id frameResizeCursor(id, SEL, int64_t position, uint64_t directions) {
  return namedCursor("frameResize:" + std::to_string(position) + ":" + std::to_string(directions));
}
id initCursorWithImage(id self, SEL, id image, PointD) {
  if (!image) {
    // A failing init has to consume the reference that alloc gave, or the half-made cursor would
    // leak.
    releaseObj(self);
    return nullptr;
  }
  // All image cursors share this name, and the hot spot is dropped, so currentCursorName cannot
  // tell two of them apart.
  static_cast<CursorObj*>(self)->name = "image";
  return self;
}
// Copies the name instead of keeping the cursor, which may then be freed while it is still the
// current one.
void setCursor(id self, SEL) { state().cursor = static_cast<CursorObj*>(self)->name; }

// A string literal cannot be a template argument, but a named constant array can.
// STANDIN_CURSOR(arrowCursor) becomes an array called arrowCursor holding "arrowCursor", which
// systemCursor<arrowCursor> then takes.
#define STANDIN_CURSOR(n) constexpr char n[] = #n;
STANDIN_CURSOR(arrowCursor)
STANDIN_CURSOR(pointingHandCursor)
STANDIN_CURSOR(IBeamCursor)
STANDIN_CURSOR(openHandCursor)
STANDIN_CURSOR(closedHandCursor)
STANDIN_CURSOR(resizeLeftRightCursor)
STANDIN_CURSOR(resizeUpDownCursor)
STANDIN_CURSOR(resizeUpCursor)
STANDIN_CURSOR(resizeDownCursor)
STANDIN_CURSOR(resizeLeftCursor)
STANDIN_CURSOR(resizeRightCursor)
STANDIN_CURSOR(operationNotAllowedCursor)
STANDIN_CURSOR(crosshairCursor)
STANDIN_CURSOR(IBeamCursorForVerticalLayout)
STANDIN_CURSOR(dragCopyCursor)
STANDIN_CURSOR(dragLinkCursor)
STANDIN_CURSOR(contextualMenuCursor)
STANDIN_CURSOR(columnResizeCursor)
STANDIN_CURSOR(rowResizeCursor)
STANDIN_CURSOR(_windowResizeNorthWestSouthEastCursor)
STANDIN_CURSOR(_windowResizeNorthEastSouthWestCursor)
#undef STANDIN_CURSOR

// ---- CGImage and its data provider
struct DataProviderObj : Object {
  const void* data = nullptr;  // the CFData, retained
  ~DataProviderObj() {
    // CFRelease must not be given null, hence the test.
    if (data) CFRelease(data);
  }
  static Class klass;
};
Class DataProviderObj::klass = nullptr;

struct CGImageObj : Object {
  size_t width = 0, height = 0, bitsPerComponent = 0, bitsPerPixel = 0, bytesPerRow = 0;
  uint32_t bitmapInfo = 0;
  id provider = nullptr;  // retained
  // Dropping the provider may free the pixel data with it, so bytes obtained through cgImageBytes
  // are good just while the image is held.
  ~CGImageObj() { releaseObj(provider); }
  static Class klass;
};
Class CGImageObj::klass = nullptr;

// ---- NSTextInputContext: one per view, counting what the view asks of it
struct InputContextObj : Object {
  int discards = 0;
  int invalidations = 0;
  static Class klass;
};
Class InputContextObj::klass = nullptr;

// Keyed by the view's address without retaining the view. forgetInputContext has to run when a
// view goes away, or a new view at the same address would inherit its context and counts.
std::map<id, id>& contexts() {
  static auto* m = new std::map<id, id>;
  return *m;
}
id inputContext(id self, SEL) {
  id& c = contexts()[self];
  // The reference from allocInstance belongs to the map, and forgetInputContext releases it.
  if (!c) c = allocInstance(InputContextObj::klass);
  return c;
}
// The input method drops the composition it was building, as the system's does.
void discardMarkedText(id self, SEL) {
  static_cast<InputContextObj*>(self)->discards++;
  // The composition is one string shared by all views, so a discard from any context clears it.
  // The view is not called back.
  state().composing.clear();
}
void invalidateCoordinates(id self, SEL) { static_cast<InputContextObj*>(self)->invalidations++; }

// ---- the input method behind interpretKeyEvents:, asking the view's
// NSTextInputClient methods the way a system input method does
struct RangeRec {
  // Passed by value as an NSRange, so the two fields have to match the {_NSRange=QQ} encoding in
  // size and order.
  uint64_t location = 0, length = 0;
};
// NSNotFound's 64-bit value. As the location of a replacement range it tells the view that no
// particular range is meant.
constexpr uint64_t kNotFoundIndex = 0x7FFFFFFFFFFFFFFF;

void markText(id view, const std::string& text) {
  // A caret without a selection: at 0 for empty text, otherwise at 1, which is just after a lone
  // dead accent.
  RangeRec sel{text.empty() ? uint64_t{0} : uint64_t{1}, 0};
  callOut<void>(view, "setMarkedText:selectedRange:replacementRange:", "v@:@{_NSRange=QQ}{_NSRange=QQ}", string(text),
                sel, RangeRec{kNotFoundIndex, 0});
}
void commitText(id view, const std::string& text) {
  callOut<void>(view, "insertText:replacementRange:", "v@:@{_NSRange=QQ}", string(text), RangeRec{kNotFoundIndex, 0});
}

// Handles one key. The order of the tests matters: Return wins in every mode, then come the dead
// accent, the letter after it, conversion by Space and plain composing. A key that none of them
// claims is committed as typed.
void interpretKey(id view, EventObj* e) {
  displayState& s = state();
  // The view is asked instead of trusting s.composing alone, since it may have dropped its marked
  // text on its own.
  bool marked = callOut<bool>(view, "hasMarkedText", "B@:");
  (void)callOut<RangeRec>(view, "selectedRange", "{_NSRange=QQ}@:");
  const std::string& c = e->characters;
  if (e->keyCode == 36 || c == "\r") {  // Return: ends a composition, else a command
    if (marked && !s.composing.empty()) {
      // The exchange empties the composition before the view is called, so a discardMarkedText or
      // a further key from inside insertText finds nothing pending.
      commitText(view, std::exchange(s.composing, ""));
    } else {
      callOut<void>(view, "doCommandBySelector:", "v@::", sel("insertNewline:"));
    }
    return;
  }
  // Tested before the pending accent below, so a second ` marks the accent again and goes on
  // waiting.
  if (s.inputMethod == 1 && c == "`") {  // a dead grave accent waits for its letter
    s.composing = c;
    markText(view, c);
    return;
  }
  if (s.inputMethod == 1 && marked && s.composing == "`") {
    s.composing.clear();
    // With ` pending, e commits è and a commits à. Another letter cannot take the accent, so both
    // characters are committed: x gives "`x".
    commitText(view, c == "e" ? "\u00e8" : c == "a" ? "\u00e0" : "`" + c);
    return;
  }
  // After setConversion("ni", "二"), typing n, i and Space replaces the marked "ni" with "二", which
  // stays marked until Return commits it. A Space with no conversion for the current text falls
  // through and joins the composition.
  if (s.inputMethod == 2 && c == " " && marked && s.conversions.count(s.composing)) {
    s.composing = s.conversions[s.composing];
    markText(view, s.composing);
    return;
  }
  if (s.inputMethod == 2) {
    // The whole composition is marked again on each key, since setMarkedText replaces the earlier
    // marked text: n then i sends "n" and then "ni".
    s.composing += c;
    markText(view, s.composing);
    return;
  }
  commitText(view, c);
}

void interpretKeyEvents(id self, SEL, id events) {
  auto* list = stateOf<ArrayObj>(events);
  if (!list) return;
  // A copy, because handling a key calls into the view, which may change the array.
  std::vector<id> items = list->items;
  for (id e : items) {
    if (auto* ev = stateOf<EventObj>(e)) interpretKey(self, ev);
  }
}

// ---- NSEvent's scroll and key details
EventObj* eventOf(id self) { return static_cast<EventObj*>(self); }
double scrollingDeltaX(id self, SEL) { return eventOf(self)->scrollX; }
double scrollingDeltaY(id self, SEL) { return eventOf(self)->scrollY; }
bool hasPrecise(id self, SEL) { return eventOf(self)->precise; }
bool isARepeat(id self, SEL) { return eventOf(self)->repeat; }
// No Quartz event behind an injected one: the keyboard type comes from LMGetKbdType.
id cgEvent(id, SEL) { return nullptr; }

}  // namespace

bool keyboardISO() { return state().iso; }
void setInputMethod(int kind) {
  state().inputMethod = kind;
  // A composition begun under one kind must not be carried on by another.
  state().composing.clear();
}
void setConversion(const std::string& reading, const std::string& text) { state().conversions[reading] = text; }
void forgetInputContext(id view) {
  auto it = contexts().find(view);
  if (it == contexts().end()) return;
  id c = it->second;
  // Taken out of the map before the release, so nothing that runs during the release can find the
  // dying context.
  contexts().erase(it);
  releaseObj(c);
}
std::pair<int, int> inputContextCounts(id view) {
  // Looks the view up without going through inputContext, so asking for the counts does not create
  // a context. A view without one reports 0 and 0.
  auto it = contexts().find(view);
  if (it == contexts().end()) return {0, 0};
  auto* c = static_cast<InputContextObj*>(it->second);
  return {c->discards, c->invalidations};
}
void setKeyboardISO(bool on) { state().iso = on; }

// ---- test control
void setScreenRate(int fps) { state().screenRate = fps; }
// Just stores the number: no viewDidChangeBackingProperties is sent from here.
void setWindowBackingScale(id window, double scale) { state().backingScale[window] = scale; }
void setLiveResize(id window, bool on) { state().liveResize[window] = on; }
// The reference stays valid, but its text changes with the next cursor set; copy it to compare
// before and after.
const std::string& currentCursorName() { return state().cursor; }
// The maps are keyed by window address, so a stale entry would give its scale or resize state to a
// later window allocated at the same place.
void forgetDisplayWindow(id window) {
  state().backingScale.erase(window);
  state().liveResize.erase(window);
}
// Input contexts with their counts, the cached cursors and the display pass are left alone, and a
// display link that is already running keeps its interval.
void resetDisplay() {
  displayState& s = state();
  s.screenRate = 60;
  s.backingScale.clear();
  s.liveResize.clear();
  s.cursor = "arrowCursor";
  s.iso = false;
  s.inputMethod = 0;
  s.composing.clear();
  s.conversions.clear();
}

bool cgImageBytes(id image, ImageBytes& out) {
  auto* img = stateOf<CGImageObj>(image);
  // On failure out is left untouched, so its contents mean something just when the result is true.
  if (!img) return false;
  auto* p = stateOf<DataProviderObj>(img->provider);
  if (!p || !p->data) return false;
  // Borrowed from the provider's CFData: the caller has to hold the image while it reads.
  out.bytes = CFDataGetBytePtr(p->data);
  out.length = static_cast<size_t>(CFDataGetLength(p->data));
  out.width = static_cast<int>(img->width);
  out.height = static_cast<int>(img->height);
  out.stride = static_cast<int>(img->bytesPerRow);
  out.bitmapInfo = img->bitmapInfo;
  return true;
}

// Extends NSView, NSWindow, NSEvent and NSScreen, which have to be registered before this runs,
// and declares the remaining classes itself.
void declareDisplay() {
  ClassBuilder(classNamed("NSView"))
      .method<&setWantsLayer>("setWantsLayer:")
      .method<&wantsLayer>("wantsLayer")
      .method<&layer>("layer")
      .method<&setRedrawPolicy>("setLayerContentsRedrawPolicy:")
      .method<&no>("wantsUpdateLayer")
      .method<&nothing>("updateLayer")
      .method<&nothing>("viewDidChangeBackingProperties")
      .method<&inLiveResize>("inLiveResize")
      .method<&addTrackingArea>("addTrackingArea:")
      .method<&removeTrackingArea>("removeTrackingArea:")
      .method<&convertRectToView>("convertRect:toView:")
      .method<&convertRectFromView>("convertRect:fromView:")
      .method<&inputContext>("inputContext")
      .method<&interpretKeyEvents>("interpretKeyEvents:")
      .method<&displayLinkWithTarget>("displayLinkWithTarget:selector:", 14);
  declare<InputContextObj>("NSTextInputContext", "NSObject", Framework::AppKit)
      .method<&discardMarkedText>("discardMarkedText")
      .method<&invalidateCoordinates>("invalidateCharacterCoordinates");
  ClassBuilder(classNamed("NSWindow")).method<&windowScale>("backingScaleFactor");
  ClassBuilder(classNamed("NSEvent"))
      .method<&scrollingDeltaX>("scrollingDeltaX")
      .method<&scrollingDeltaY>("scrollingDeltaY")
      .method<&hasPrecise>("hasPreciseScrollingDeltas")
      .method<&isARepeat>("isARepeat")
      .method<&cgEvent>("CGEvent");
  ClassBuilder(classNamed("NSScreen")).method<&maximumFramesPerSecond>("maximumFramesPerSecond");
  declare<TrackingAreaObj>("NSTrackingArea", "NSObject", Framework::AppKit)
      .method<&initTrackingArea>("initWithRect:options:owner:userInfo:");
  declare<DisplayLinkObj>("CADisplayLink", "NSObject", Framework::QuartzCore)
      .method<&linkSetPaused>("setPaused:")
      .method<&linkPaused>("isPaused")
      .method<&linkAddToRunLoop>("addToRunLoop:forMode:")
      .method<&linkInvalidate>("invalidate");
  declare<TimerObj>("NSTimer", "NSObject", Framework::Foundation)
      .classMethod<&timerWithTimeInterval>("timerWithTimeInterval:target:selector:userInfo:repeats:");
  // The class may already be registered, so it is declared just when missing; the methods are
  // added either way.
  if (!classNamed("NSRunLoop")) declare("NSRunLoop", "NSObject", Framework::Foundation);
  ClassBuilder(classNamed("NSRunLoop"))
      .classMethod<&mainNSRunLoop>("mainRunLoop")
      .method<&addTimer>("addTimer:forMode:");
  declare<CursorObj>("NSCursor", "NSObject", Framework::AppKit)
      .classMethod<&systemCursor<arrowCursor>>("arrowCursor")
      .classMethod<&systemCursor<pointingHandCursor>>("pointingHandCursor")
      .classMethod<&systemCursor<IBeamCursor>>("IBeamCursor")
      .classMethod<&systemCursor<openHandCursor>>("openHandCursor")
      .classMethod<&systemCursor<closedHandCursor>>("closedHandCursor")
      .classMethod<&systemCursor<resizeLeftRightCursor>>("resizeLeftRightCursor")
      .classMethod<&systemCursor<resizeUpDownCursor>>("resizeUpDownCursor")
      .classMethod<&systemCursor<resizeUpCursor>>("resizeUpCursor")
      .classMethod<&systemCursor<resizeDownCursor>>("resizeDownCursor")
      .classMethod<&systemCursor<resizeLeftCursor>>("resizeLeftCursor")
      .classMethod<&systemCursor<resizeRightCursor>>("resizeRightCursor")
      .classMethod<&systemCursor<operationNotAllowedCursor>>("operationNotAllowedCursor")
      .classMethod<&systemCursor<crosshairCursor>>("crosshairCursor")
      .classMethod<&systemCursor<IBeamCursorForVerticalLayout>>("IBeamCursorForVerticalLayout")
      .classMethod<&systemCursor<dragCopyCursor>>("dragCopyCursor")
      .classMethod<&systemCursor<dragLinkCursor>>("dragLinkCursor")
      .classMethod<&systemCursor<contextualMenuCursor>>("contextualMenuCursor")
      // The column and row resize cursors and the frame-resize family come with macOS 15.
      .classMethod<&systemCursor<columnResizeCursor>>("columnResizeCursor", 15)
      .classMethod<&systemCursor<rowResizeCursor>>("rowResizeCursor", 15)
      .classMethod<&frameResizeCursor>("frameResizeCursorFromPosition:inDirections:", 15)
      .classMethod<&systemCursor<_windowResizeNorthWestSouthEastCursor>>("_windowResizeNorthWestSouthEastCursor")
      .classMethod<&systemCursor<_windowResizeNorthEastSouthWestCursor>>("_windowResizeNorthEastSouthWestCursor")
      .method<&initCursorWithImage>("initWithImage:hotSpot:")
      .method<&setCursor>("set");
  // These two have no methods because they are used through the C functions below. They are still
  // declared as classes, so that allocInstance can make them and stateOf can recognise them.
  declare<DataProviderObj>("CGDataProvider", "NSObject", Framework::Backend);
  declare<CGImageObj>("CGImage", "NSObject", Framework::Backend);
}

}  // namespace standin

// ---- the C interface of CoreGraphics' images
extern "C" {

void* CGDataProviderCreateWithCFData(const void* data) {
  if (!data) return nullptr;
  auto* p = static_cast<standin::DataProviderObj*>(standin::allocInstance(standin::DataProviderObj::klass));
  // The provider holds the data itself, so the caller may release its own reference right after
  // this call.
  p->data = CFRetain(data);
  return p;
}

void CGDataProviderRelease(void* provider) {
  if (provider) standin::releaseObj(static_cast<standin::id>(provider));
}

// The colour space, decode array, interpolation flag and rendering intent are ignored. The caller
// owns the result and gives it back with CGImageRelease.
void* CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel, size_t bytesPerRow,
                    const void*, uint32_t bitmapInfo, void* provider, const double*, bool, int32_t) {
  auto* p = standin::stateOf<standin::DataProviderObj>(static_cast<standin::id>(provider));
  // A row must at least hold its pixels: width 10 at 32 bits needs 40 bytes, so 39 is refused.
  // Refusing height 0 here also keeps height - 1 below from wrapping around.
  if (!p || width == 0 || height == 0 || bytesPerRow < width * bitsPerPixel / 8) return nullptr;
  // CoreGraphics refuses an image its provider's bytes cannot fill.
  if (static_cast<size_t>(CFDataGetLength(p->data)) < bytesPerRow * (height - 1) + width * bitsPerPixel / 8) {
    // The last row needs its pixels but not its padding: 10 by 2 at 32 bits with 64 bytes per row
    // needs 64 + 40 = 104 bytes, so 103 are too few.
    return nullptr;
  }
  auto* img = static_cast<standin::CGImageObj*>(standin::allocInstance(standin::CGImageObj::klass));
  img->width = width;
  img->height = height;
  img->bitsPerComponent = bitsPerComponent;
  img->bitsPerPixel = bitsPerPixel;
  img->bytesPerRow = bytesPerRow;
  img->bitmapInfo = bitmapInfo;
  // The image keeps the provider alive, so the caller may release its own reference once the image
  // exists.
  img->provider = standin::retainObj(p);
  return img;
}

void CGImageRelease(void* image) {
  if (image) standin::releaseObj(static_cast<standin::id>(image));
}

// ---- the keyboard: one ANSI or ISO keyboard of type 40 (or 41 for ISO)
int64_t CGEventGetIntegerValueField(void* event, int32_t field) {
  // Field 10 is the keyboard type. Another field, or a null event, reads as 0.
  return event && field == 10 ? (standin::keyboardISO() ? 41 : 40) : 0;
}
uint8_t LMGetKbdType() { return standin::keyboardISO() ? 41 : 40; }
uint32_t KBGetLayoutType(int16_t keyboardType) {
  constexpr uint32_t ansi = 0x414E5349, iso = 0x49534F20;
  // Type 41 alone counts as ISO, matching what LMGetKbdType reports; each other type is answered
  // as ANSI.
  return keyboardType == 41 ? iso : ansi;
}

}  // extern "C"

extern "C" {
// Core Animation's host time in seconds: the stand-in clock, so pacing follows it in tests.
double CACurrentMediaTime() { return CFAbsoluteTimeGetCurrent(); }
}
