// NSWindow and NSPanel: making a window with its frame view and title bar,
// the frame and content geometry, the plain properties, ordering, key and main
// status, the first responder, the key-view loop and the routing of events
// inside a window. The state changes (miniaturise, zoom, full screen, close,
// sheets, children, occlusion) are in window_states.cpp.
#include <algorithm>
#include <utility>

#include "standin/appkit/views.h"
#include "standin/appkit/windows.h"
#include "standin/foundation/foundation.h"
#include "standin/foundation/notifications.h"
#include "standin/objc/objects.h"

namespace standin {

// Keeps each window's state in a WindowObj and answers NSWindow's messages on it. A window owns a
// frame view as the root of its view tree, with the content view at the back and the title bar
// above it. Frame, ordering and key changes go through a few shared helpers, which store the new
// state, update the tree and then post notifications; the delegate hears of them as an ordinary
// observer. Events enter at routeWindowEvent, which finds the view by hit testing or by first
// responder. The window list and the key and main windows are shared and unretained, so the
// destructor takes a window out of them.
Class WindowObj::klass = nullptr;

namespace {

// Pairs a notification with the delegate method that receives it.
struct delegateNote {
  const char* notification;
  const char* selector;
};

// setDelegate walks this table both to subscribe and to unsubscribe, so an entry added here covers
// both.
constexpr delegateNote kDelegateNotes[] = {
    {"NSWindowDidBecomeKeyNotification", "windowDidBecomeKey:"},
    {"NSWindowDidResignKeyNotification", "windowDidResignKey:"},
    {"NSWindowDidBecomeMainNotification", "windowDidBecomeMain:"},
    {"NSWindowDidResignMainNotification", "windowDidResignMain:"},
    {"NSWindowDidResizeNotification", "windowDidResize:"},
    {"NSWindowDidMoveNotification", "windowDidMove:"},
    {"NSWindowDidMiniaturizeNotification", "windowDidMiniaturize:"},
    {"NSWindowDidDeminiaturizeNotification", "windowDidDeminiaturize:"},
    {"NSWindowWillEnterFullScreenNotification", "windowWillEnterFullScreen:"},
    {"NSWindowDidEnterFullScreenNotification", "windowDidEnterFullScreen:"},
    {"NSWindowWillExitFullScreenNotification", "windowWillExitFullScreen:"},
    {"NSWindowDidExitFullScreenNotification", "windowDidExitFullScreen:"},
    {"NSWindowDidChangeOcclusionStateNotification", "windowDidChangeOcclusionState:"},
    {"NSWindowWillCloseNotification", "windowWillClose:"},
};

// Touched on the main thread only, as AppKit's window list is.
std::vector<id> live;
// Neither of these two is retained. They are null when no window has the status, and for the
// moment between one window giving it up and the next taking it.
id keyWin = nullptr;
id mainWin = nullptr;
// Numbers only count up, so that of a destroyed window is not handed out again.
int64_t nextNumber = 1;
// A higher stamp means nearer the front. Ordering front takes the next positive stamp, while
// orderBack goes below zero.
int64_t nextStamp = 1;

WindowObj* w(id self) { return static_cast<WindowObj*>(self); }

// ---- making a window
id makeTitleBar(WindowObj* s, id frameView) {
  double width = s->frame.size.width;
  double height = s->frame.size.height;
  id container = newView(classNamed("NSTitlebarContainerView"), rectOf(0, height - kTitleBarHeight, width, kTitleBarHeight));
  // The width follows the window and the space beneath absorbs height changes, so the bar stays at
  // the top edge of the unflipped frame view.
  viewOf(container)->autoresizingMask = kWidthSizable | kMinYMargin;
  id bar = newView(classNamed("NSTitlebarView"), rectOf(0, 0, width, kTitleBarHeight));
  viewOf(bar)->autoresizingMask = kWidthSizable | kHeightSizable;
  const char* actions[] = {"performClose:", "performMiniaturize:", "performZoom:"};
  const uint64_t needs[] = {kStyleClosable, kStyleMiniaturizable, kStyleResizable};
  // Half the height left over around a button, used as the bottom margin and as the left margin
  // too; button i then starts at inset + i * kWindowButtonSpacing.
  double inset = (kTitleBarHeight - kWindowButtonSize) / 2;
  for (int i = 0; i < 3; i++) {
    id button = newView(ButtonObj::klass, rectOf(inset + i * kWindowButtonSpacing, inset, kWindowButtonSize,
                                                  kWindowButtonSize));
    auto* bs = static_cast<ButtonObj*>(button);
    bs->autoresizingMask = kMaxXMargin | kMinYMargin;
    // The button points back at its window without a reference; retaining here would make a cycle,
    // as the window owns the tree the button sits in.
    bs->target = s;
    bs->action = sel(actions[i]);
    bs->enabled = (s->styleMask & needs[i]) != 0;
    addSubview(bar, button);
    // The bar now holds the reference, so the pointer kept in buttons is borrowed and lives as
    // long as the bar. The container returned at the end is borrowed from the frame view in the
    // same way.
    releaseObj(button);
    s->buttons[i] = button;
  }
  addSubview(container, bar);
  releaseObj(bar);
  addSubview(frameView, container);
  releaseObj(container);
  return container;
}

// Fits the content view to the current frame and style. contentRectFor works in screen
// coordinates, so the window's origin is subtracted to get a place inside the frame view. The
// messages let an overriding content view follow.
void layoutContentView(WindowObj* s) {
  if (!s->contentView) return;
  RectD content = contentRectFor(s->frame, s->styleMask);
  RectD local = rectOf(content.origin.x - s->frame.origin.x, content.origin.y - s->frame.origin.y,
                       content.size.width, content.size.height);
  callOut<void>(s->contentView, "setFrameOrigin:", "v@:{NSPoint=dd}", local.origin);
  callOut<void>(s->contentView, "setFrameSize:", "v@:{NSSize=dd}", local.size);
}

// Set through refuseWindows; while it is on, initialising a window fails.
bool windowsRefused = false;

// The style and frame have to be stored before the title bar and content view are made, since both
// are sized from them. The rectangle passed in is the content's, and the frame is derived from it.
id initWindow(id self, SEL, RectD content, uint64_t style, uint64_t, signed char) {
  if (windowsRefused) {
    // A failing initialiser uses up the object it was called on, so self is released and the
    // caller gets nil.
    releaseObj(self);
    return nullptr;
  }
  WindowObj* s = w(self);
  s->styleMask = style;
  s->frame = frameRectFor(content, style);
  s->number = nextNumber++;
  s->frameView = newView(classNamed("NSThemeFrame"), rectOf(0, 0, s->frame.size.width, s->frame.size.height));
  setViewWindow(s->frameView, self);
  if (style & kStyleTitled) s->container = makeTitleBar(s, s->frameView);
  id view = newView(ViewObj::klass, rectOf(0, 0, 0, 0));
  // Sent as a message so that a subclass's override sees the first content view too. Its empty
  // frame does not matter, because setContentView lays it out; the tree keeps it alive after the
  // release below.
  send<void>(self, "setContentView:", view);
  releaseObj(view);
  live.push_back(self);
  return self;
}

// ---- geometry
RectD frame(id self, SEL) { return w(self)->frame; }
void setFrameDisplay(id self, SEL, RectD f, signed char) { setWindowFrame(self, f); }
void setFrameOrigin(id self, SEL, PointD p) { setWindowFrame(self, RectD{p, w(self)->frame.size}); }
RectD contentRect(id self, SEL, RectD f) { return contentRectFor(f, w(self)->styleMask); }
RectD frameRect(id self, SEL, RectD c) { return frameRectFor(c, w(self)->styleMask); }
RectD classContentRect(id, SEL, RectD f, uint64_t style) { return contentRectFor(f, style); }
RectD classFrameRect(id, SEL, RectD c, uint64_t style) { return frameRectFor(c, style); }
// Unlike contentRectFor, this takes off the title bar even when the content view reaches under it,
// so it gives the part the bar does not cover. In full screen there is no bar to take off.
RectD contentLayoutRect(id self, SEL) {
  WindowObj* s = w(self);
  double bar = (s->styleMask & kStyleTitled) && !(s->styleMask & kStyleFullScreen) ? kTitleBarHeight : 0;
  return rectOf(0, 0, s->frame.size.width, std::max(s->frame.size.height - bar, 0.0));
}
uint64_t styleMask(id self, SEL) { return w(self)->styleMask; }
// The frame stays as it is; the content view is laid out again because the style decides how much
// of the frame it gets.
void setStyleMask(id self, SEL, uint64_t style) {
  WindowObj* s = w(self);
  uint64_t changed = s->styleMask ^ style;
  s->styleMask = style;
  const uint64_t needs[] = {kStyleClosable, kStyleMiniaturizable, kStyleResizable};
  for (int i = 0; i < 3; i++) {
    // Only buttons whose own bit changed are touched, so one that was disabled by hand stays
    // disabled when an unrelated bit such as full screen is switched.
    if (s->buttons[i] && (changed & needs[i])) static_cast<ButtonObj*>(s->buttons[i])->enabled = (style & needs[i]) != 0;
  }
  layoutContentView(s);
}
// In a visible area of 1440 by 800 at (0, 50), a 400 by 300 window goes to x (1440 - 400) / 2 =
// 520 and y 50 + 250 = 300.
void center(id self, SEL) {
  RectD area = screenVisibleFrame();
  SizeD size = w(self)->frame.size;
  setWindowFrame(self, rectOf(area.origin.x + (area.size.width - size.width) / 2,
                              area.origin.y + (area.size.height - size.height) / 2, size.width, size.height));
}
// Window and screen both count y upwards, so only the origin is shifted by the window's own and
// the size is kept.
RectD toScreen(id self, SEL, RectD r) {
  return rectOf(r.origin.x + w(self)->frame.origin.x, r.origin.y + w(self)->frame.origin.y, r.size.width, r.size.height);
}
RectD fromScreen(id self, SEL, RectD r) {
  return rectOf(r.origin.x - w(self)->frame.origin.x, r.origin.y - w(self)->frame.origin.y, r.size.width, r.size.height);
}

// ---- content and responders
id contentView(id self, SEL) { return w(self)->contentView; }
void setContentView(id self, SEL, id view) {
  WindowObj* s = w(self);
  if (view == s->contentView) return;
  if (s->contentView) removeFromSuperview(s->contentView);
  s->contentView = view;
  if (!view) return;
  removeFromSuperview(view);
  viewOf(view)->autoresizingMask = kWidthSizable | kHeightSizable;
  // Added below the others so that the title bar stays in front: hit testing asks the frontmost
  // subview first, and its buttons must win where the content reaches under them.
  addSubview(s->frameView, view, true);
  layoutContentView(s);
}
// A null field stands for the window itself, so callers get a responder in either case.
id firstResponder(id self, SEL) { return w(self)->firstResponder ? w(self)->firstResponder : self; }
// The old responder may refuse to resign, and then nothing changes. If the new one refuses after
// that, the window itself is left as first responder and the answer is false.
bool makeFirstResponder(id self, SEL, id responder) {
  WindowObj* s = w(self);
  if (responder == self) responder = nullptr;
  if (responder == s->firstResponder) return true;
  if (s->firstResponder && !callOut<bool>(s->firstResponder, "resignFirstResponder", "c@:")) return false;
  // Cleared before the new responder is asked, so that code run by becomeFirstResponder does not
  // find the resigned one still in place.
  s->firstResponder = nullptr;
  if (!responder) return true;
  if (!callOut<bool>(responder, "becomeFirstResponder", "c@:")) return false;
  s->firstResponder = responder;
  return true;
}

// The key-view loop: the next view along nextKeyView (or previousKeyView)
// that accepts first responder.
void selectKeyView(id self, id from, bool forward) {
  id at = from;
  // The walk ends on coming back to its start, but links can also run into a loop that leaves the
  // start out, such as A to B to C to B. The limit ends that case.
  for (size_t guard = 0; guard < 1000; guard++) {
    ViewObj* s = viewOf(at);
    // A start that is not a view has no links, so the walk ends at once.
    at = s ? (forward ? s->nextKeyView : s->previousKeyView) : nullptr;
    if (!at || at == from) return;
    if (callOut<bool>(at, "acceptsFirstResponder", "c@:")) {
      send<bool>(self, "makeFirstResponder:", at);
      return;
    }
  }
}
void selectFollowing(id self, SEL, id view) { selectKeyView(self, view, true); }
void selectPreceding(id self, SEL, id view) { selectKeyView(self, view, false); }

// ---- plain properties
void setTitle(id self, SEL, id title) { w(self)->title = stringOf(title); }
id title(id self, SEL) { return string(w(self)->title); }
// The delegate is stored without a reference. Its old subscriptions are limited to this window as
// the object, so a delegate shared between windows keeps hearing from the others.
void setDelegate(id self, SEL, id delegate) {
  WindowObj* s = w(self);
  id center = defaultCenter();
  if (s->delegate) {
    for (const auto& d : kDelegateNotes) {
      send<void>(center, "removeObserver:name:object:", s->delegate, string(d.notification), self);
    }
  }
  s->delegate = delegate;
  if (!delegate) return;
  for (const auto& d : kDelegateNotes) {
    SEL sl = sel(d.selector);
    // What the delegate implements is asked once, here. A method it gains later is not subscribed
    // until the delegate is set again.
    if (responds(delegate, sl)) send<void>(center, "addObserver:selector:name:object:", delegate, sl, string(d.notification), self);
  }
}
id delegate(id self, SEL) { return w(self)->delegate; }
void setReleasedWhenClosed(id self, SEL, signed char on) { w(self)->releasedWhenClosed = on != 0; }
bool isReleasedWhenClosed(id self, SEL) { return w(self)->releasedWhenClosed; }
void setTabbingMode(id self, SEL, int64_t mode) { w(self)->tabbingMode = mode; }
int64_t tabbingMode(id self, SEL) { return w(self)->tabbingMode; }
void setTitlebarTransparent(id self, SEL, signed char on) { w(self)->titlebarTransparent = on != 0; }
bool titlebarTransparent(id self, SEL) { return w(self)->titlebarTransparent; }
void setTitleVisibility(id self, SEL, int64_t v) { w(self)->titleVisibility = v; }
int64_t titleVisibility(id self, SEL) { return w(self)->titleVisibility; }
// Kinds 0, 1 and 2 are close, miniaturise and zoom, in the order makeTitleBar creates them. The
// bound keeps other kinds from reading past the array, and a window without a title bar gives nil.
id standardWindowButton(id self, SEL, uint64_t kind) { return kind < 3 ? w(self)->buttons[kind] : nullptr; }
void setToolbar(id self, SEL, id toolbar) {
  // Retained before the old one is released, so setting the same toolbar again cannot free it;
  // setBackgroundColor keeps the same order.
  retainObj(toolbar);
  releaseObj(std::exchange(w(self)->toolbar, toolbar));
}
id toolbar(id self, SEL) { return w(self)->toolbar; }
void setMinSize(id self, SEL, SizeD size) { w(self)->minSize = size; }
SizeD minSize(id self, SEL) { return w(self)->minSize; }
void setMaxSize(id self, SEL, SizeD size) { w(self)->maxSize = size; }
SizeD maxSize(id self, SEL) { return w(self)->maxSize; }
void setMovable(id self, SEL, signed char on) { w(self)->movable = on != 0; }
bool isMovable(id self, SEL) { return w(self)->movable; }
void setCollectionBehavior(id self, SEL, uint64_t b) { w(self)->collectionBehavior = b; }
uint64_t collectionBehavior(id self, SEL) { return w(self)->collectionBehavior; }
void setLevel(id self, SEL, int64_t level) { w(self)->level = level; }
int64_t level(id self, SEL) { return w(self)->level; }
void setHasShadow(id self, SEL, signed char on) { w(self)->hasShadow = on != 0; }
bool hasShadow(id self, SEL) { return w(self)->hasShadow; }
void setAlphaValue(id self, SEL, double a) { w(self)->alpha = a; }
double alphaValue(id self, SEL) { return w(self)->alpha; }
void setOpaque(id self, SEL, signed char on) { w(self)->opaque = on != 0; }
bool isOpaque(id self, SEL) { return w(self)->opaque; }
void setBackgroundColor(id self, SEL, id color) {
  retainObj(color);
  releaseObj(std::exchange(w(self)->background, color));
}
id backgroundColor(id self, SEL) { return w(self)->background; }
void setSharingType(id self, SEL, int64_t t) { w(self)->sharingType = t; }
int64_t sharingType(id self, SEL) { return w(self)->sharingType; }
void setIgnoresMouseEvents(id self, SEL, signed char on) { w(self)->ignoresMouseEvents = on != 0; }
bool ignoresMouseEvents(id self, SEL) { return w(self)->ignoresMouseEvents; }
void setHidesOnDeactivate(id self, SEL, signed char on) { w(self)->hidesOnDeactivate = on != 0; }
bool hidesOnDeactivate(id self, SEL) { return w(self)->hidesOnDeactivate; }
int64_t windowNumber(id self, SEL) { return w(self)->number; }
// The window does not move; the request is only counted.
void performWindowDrag(id self, SEL, id) { ++w(self)->windowDrags; }
void setAppearance(id self, SEL, id appearance) {
  retainObj(appearance);
  // The new appearance is in place before effectiveAppearance is asked for, so observers get the
  // new value. The old one is released only after it has been passed on.
  id old = std::exchange(w(self)->appearance, appearance);
  didChangeValue(self, "effectiveAppearance", send(self, "effectiveAppearance"), old);
  releaseObj(old);
}
id appearance(id self, SEL) { return w(self)->appearance; }
// A window without an appearance of its own takes the application's.
id effectiveAppearance(id self, SEL) {
  if (w(self)->appearance) return w(self)->appearance;
  return send(send(reinterpret_cast<id>(classNamed("NSApplication")), "sharedApplication"), "effectiveAppearance");
}
id screen(id, SEL) { return send(reinterpret_cast<id>(classNamed("NSScreen")), "mainScreen"); }

// ---- ordering and key status
void orderFront(id self, SEL, id) { orderWindowFront(self); }
void orderFrontRegardless(id self, SEL) { orderWindowFront(self); }
// Goes one below the lowest stamp in use: with stamps 3, 5 and -1 it becomes -2. Starting the
// search at 0 keeps the result negative, below the stamps that ordering front gives.
void orderBack(id self, SEL, id) {
  int64_t back = 0;
  for (id o : live) back = std::min(back, w(o)->orderStamp);
  w(self)->orderStamp = back - 1;
  if (!w(self)->visible) {
    w(self)->visible = true;
    updateOcclusion(self);
  }
}
void orderOut(id self, SEL, id) { orderWindowOut(self); }
// The stored flag stays set while a window is miniaturised, so both have to be looked at.
bool isVisible(id self, SEL) { return w(self)->visible && !w(self)->miniaturized; }
bool isKeyWindow(id self, SEL) { return keyWin == self; }
bool isMainWindow(id self, SEL) { return mainWin == self; }
void makeKeyWindowMsg(id self, SEL) { makeKeyWindow(self); }
// Whether the window may is asked by message, which is how NSPanel refuses. The old main window is
// told before the new one takes over, so observers see the resign notification first.
void makeMainWindow(id self, SEL) {
  if (mainWin == self || !callOut<bool>(self, "canBecomeMainWindow", "c@:")) return;
  if (id old = std::exchange(mainWin, nullptr)) postWindowNote(old, "NSWindowDidResignMainNotification");
  mainWin = self;
  postWindowNote(self, "NSWindowDidBecomeMainNotification");
}
void makeKeyAndOrderFront(id self, SEL, id) {
  // Ordering comes first because canBecomeMain requires a visible window; asked before, a hidden
  // window would be turned down.
  orderWindowFront(self);
  makeKeyWindow(self);
  makeMainWindow(self, nullptr);
}
// A window with neither a title bar nor a resizable edge cannot become key unless its class
// overrides this, as _NSPopoverWindow does.
bool canBecomeKey(id self, SEL) { return (w(self)->styleMask & (kStyleTitled | kStyleResizable)) != 0; }
bool canBecomeMain(id self, SEL) { return w(self)->visible && canBecomeKey(self, nullptr); }
bool no(id, SEL) { return false; }
bool yes(id, SEL) { return true; }

// ---- events inside the window
void sendToView(id view, const char* selector, id event) {
  // Also used with the window itself when it is first responder. With no view under the pointer
  // the event is dropped.
  if (view) callOut<void>(view, selector, "v@:@", event);
}

void windowSendEvent(id self, SEL, id event) { routeWindowEvent(self, event); }

// Keys that reach the window itself: Tab walks the key-view loop, Escape cancels.
void windowKeyDown(id self, SEL, id event) {
  // A key gets here once the views have passed it up the chain, or directly when the window is
  // first responder. Tab goes forwards, or backwards when modifier bit 0x20000 is set; keys other
  // than these two end here.
  auto* ev = static_cast<EventObj*>(event);
  id from = firstResponder(self, nullptr);
  if (ev->characters == "\t") {
    const char* s = (ev->modifierFlags & 0x20000) ? "selectKeyViewPrecedingView:" : "selectKeyViewFollowingView:";
    callOut<void>(self, s, "v@:@", from);
  } else if (ev->characters == "\x1b") {
    callOut<void>(self, "cancelOperation:", "v@:@", event);
  }
}
// Gives Escape a method to land on, so a window that does not override cancelOperation: simply
// ignores it.
void ignoreCancel(id, SEL, id) {}

void allowTabbing(id, SEL, signed char) {}

}  // namespace

// The type picks the handler, and the location is taken in window coordinates, as the hit test
// from the root expects. Types not listed are ignored.
void routeWindowEvent(id self, id event) {
  auto* ev = static_cast<EventObj*>(event);
  WindowObj* s = w(self);
  switch (ev->type) {
    case 1: case 3: case 25: {  // presses
      // Key status moves before the press is delivered, so the view's handler already finds its
      // window key if the window accepts that.
      if (keyWin != self) makeKeyWindow(self);
      // Remembered so that the drags and the release that follow reach the same view, even when
      // the pointer has left it.
      s->mouseTarget = hitTestWindow(s->frameView, ev->location);
      sendToView(s->mouseTarget, ev->type == 1 ? "mouseDown:" : ev->type == 3 ? "rightMouseDown:" : "otherMouseDown:", event);
      break;
    }
    case 6: case 7: case 27: {  // drags
      // Without a remembered view, for instance because it was destroyed since the press, the view
      // now under the pointer gets the event.
      id target = s->mouseTarget ? s->mouseTarget : hitTestWindow(s->frameView, ev->location);
      sendToView(target, ev->type == 6 ? "mouseDragged:" : ev->type == 7 ? "rightMouseDragged:" : "otherMouseDragged:", event);
      break;
    }
    case 2: case 4: case 26: {  // releases
      // Cleared before the release is delivered, so later events do not go to this view, whatever
      // its handler does.
      id target = std::exchange(s->mouseTarget, nullptr);
      if (!target) target = hitTestWindow(s->frameView, ev->location);
      sendToView(target, ev->type == 2 ? "mouseUp:" : ev->type == 4 ? "rightMouseUp:" : "otherMouseUp:", event);
      break;
    }
    case 10:
      sendToView(firstResponder(self, nullptr), "keyDown:", event);
      break;
    case 11:
      sendToView(firstResponder(self, nullptr), "keyUp:", event);
      break;
    default:
      break;
  }
}

// Unretained pointers to this window sit in the shared state and in other windows, and each has to
// be cleared here or it would dangle.
WindowObj::~WindowObj() {
  live.erase(std::remove(live.begin(), live.end(), static_cast<id>(this)), live.end());
  if (keyWin == this) keyWin = nullptr;
  if (mainWin == this) mainWin = nullptr;
  for (id o : live) {
    WindowObj* other = w(o);
    if (other->parent == this) other->parent = nullptr;
    if (other->sheetParent == this) other->sheetParent = nullptr;
    if (other->attachedSheet == this) other->attachedSheet = nullptr;
    std::erase(other->children, static_cast<id>(this));
  }
  // Views can outlive the window if others retain them, so they lose their window pointer first.
  // The content view, title bar and buttons belong to the frame view's tree and are not released
  // separately.
  if (frameView) setViewWindow(frameView, nullptr);
  releaseObj(frameView);
  releaseObj(background);
  releaseObj(toolbar);
  releaseObj(appearance);
  releaseObj(sheetHandler);
}

// Gives null for something that is not a window, which the sheet and child functions rely on to
// turn away wrong arguments.
WindowObj* windowOf(id o) { return stateOf<WindowObj>(o); }

void refuseWindows(bool refuse) { windowsRefused = refuse; }

// In order of creation, not stacking. This is the live list itself, so a caller that may create or
// destroy windows while walking it needs a copy.
const std::vector<id>& allWindows() { return live; }
id currentKeyWindow() { return keyWin; }
id currentMainWindow() { return mainWin; }

id windowWithNumber(int64_t number) {
  for (id o : live) {
    if (w(o)->number == number) return o;
  }
  return nullptr;
}

// The origin stays put because the title bar is at the top and y counts upwards; only the height
// shrinks. A frame lower than the bar gives height 0 and not a negative one. With full-size
// content or in full screen the content gets the whole frame.
RectD contentRectFor(RectD f, uint64_t style) {
  if ((style & kStyleTitled) && !(style & (kStyleFullSizeContentView | kStyleFullScreen))) {
    f.size.height = std::max(f.size.height - kTitleBarHeight, 0.0);
  }
  return f;
}

// The inverse, under the same style test: content 400 by 300 in a titled window gives a frame of
// 300 + kTitleBarHeight. The two conditions must match, or windows would change size on a round
// trip.
RectD frameRectFor(RectD c, uint64_t style) {
  if ((style & kStyleTitled) && !(style & (kStyleFullSizeContentView | kStyleFullScreen))) {
    c.size.height += kTitleBarHeight;
  }
  return c;
}

void postWindowNote(id window, const char* name) { postNotification(defaultCenter(), name, window); }

// The one path for frame changes. The new frame is stored and the tree resized before the
// notifications go out, so observers see a finished layout; resize comes before move, and an
// unchanged frame posts neither.
void setWindowFrame(id window, RectD f) {
  WindowObj* s = w(window);
  RectD old = std::exchange(s->frame, f);
  bool resized = !(old.size == f.size);
  bool moved = old.origin.x != f.origin.x || old.origin.y != f.origin.y;
  // Only the size is passed on. The root keeps its origin at (0, 0), which point conversion
  // depends on, and the content view and title bar follow through their autoresizing masks.
  if (resized) callOut<void>(s->frameView, "setFrameSize:", "v@:{NSSize=dd}", f.size);
  if (resized) postWindowNote(window, "NSWindowDidResizeNotification");
  if (moved) postWindowNote(window, "NSWindowDidMoveNotification");
}

void orderWindowFront(id window) {
  WindowObj* s = w(window);
  // A fresh stamp is taken even when the window is already showing, which is what raises it above
  // the others.
  s->orderStamp = nextStamp++;
  if (s->visible) return;
  s->visible = true;
  updateOcclusion(window);
}

void resignKey(id window) {
  if (keyWin != window) return;
  // Cleared before posting, so an observer asking for the key window finds none.
  keyWin = nullptr;
  postWindowNote(window, "NSWindowDidResignKeyNotification");
}

void resignKeyAndMain(id window) {
  resignKey(window);
  if (mainWin == window) {
    mainWin = nullptr;
    postWindowNote(window, "NSWindowDidResignMainNotification");
  }
}

// Key and main status are given up even if the window was already hidden; the occlusion update is
// left out then.
void orderWindowOut(id window) {
  WindowObj* s = w(window);
  resignKeyAndMain(window);
  if (!s->visible) return;
  s->visible = false;
  updateOcclusion(window);
}

// Does nothing if the window is already key or refuses by message. In a change from A to B, A's
// resign notification is posted with no key window set, then B takes over and its notification
// follows.
void makeKeyWindow(id window) {
  if (keyWin == window || !callOut<bool>(window, "canBecomeKeyWindow", "c@:")) return;
  if (id old = std::exchange(keyWin, nullptr)) postWindowNote(old, "NSWindowDidResignKeyNotification");
  keyWin = window;
  postWindowNote(window, "NSWindowDidBecomeKeyNotification");
}

// Called from a view's destructor. Clearing firstResponder makes the window itself first responder
// again, and clearing mouseTarget sends a drag in progress to whatever is under the pointer.
void forgetResponder(id responder) {
  for (id o : live) {
    if (w(o)->firstResponder == responder) w(o)->firstResponder = nullptr;
    if (w(o)->mouseTarget == responder) w(o)->mouseTarget = nullptr;
  }
}

// Calls the initialiser directly, so an overriding one does not run. The result is nil while
// windows are refused, so callers have to expect that.
id newWindow(Class cls, RectD content, uint64_t style) {
  return initWindow(allocInstance(cls), nullptr, content, style, 2, 0);
}

void declareWindows() {
  // These plain view classes are looked up by name when a window is built, so they must be
  // declared before the first one is made.
  declare("NSThemeFrame", "NSView", Framework::AppKit);
  declare("NSTitlebarContainerView", "NSView", Framework::AppKit);
  declare("NSTitlebarView", "NSView", Framework::AppKit);
  ClassBuilder window =
      declare<WindowObj>("NSWindow", "NSResponder", Framework::AppKit)
          .classMethod<&allowTabbing>("setAllowsAutomaticWindowTabbing:")
          .classMethod<&classContentRect>("contentRectForFrameRect:styleMask:")
          .classMethod<&classFrameRect>("frameRectForContentRect:styleMask:")
          .method<&initWindow>("initWithContentRect:styleMask:backing:defer:")
          .method<&frame>("frame")
          .method<&setFrameDisplay>("setFrame:display:")
          .method<&setFrameOrigin>("setFrameOrigin:")
          .method<&contentRect>("contentRectForFrameRect:")
          .method<&frameRect>("frameRectForContentRect:")
          .method<&contentLayoutRect>("contentLayoutRect")
          .method<&styleMask>("styleMask")
          .method<&setStyleMask>("setStyleMask:")
          .method<&center>("center")
          .method<&toScreen>("convertRectToScreen:")
          .method<&fromScreen>("convertRectFromScreen:")
          .method<&contentView>("contentView")
          .method<&setContentView>("setContentView:")
          .method<&firstResponder>("firstResponder")
          .method<&makeFirstResponder>("makeFirstResponder:")
          .method<&selectFollowing>("selectKeyViewFollowingView:")
          .method<&selectPreceding>("selectKeyViewPrecedingView:")
          .method<&setTitle>("setTitle:")
          .method<&title>("title")
          .method<&setDelegate>("setDelegate:")
          .method<&delegate>("delegate")
          .method<&setReleasedWhenClosed>("setReleasedWhenClosed:")
          .method<&isReleasedWhenClosed>("isReleasedWhenClosed")
          .method<&setTabbingMode>("setTabbingMode:")
          .method<&tabbingMode>("tabbingMode")
          .method<&setTitlebarTransparent>("setTitlebarAppearsTransparent:")
          .method<&titlebarTransparent>("titlebarAppearsTransparent")
          .method<&setTitleVisibility>("setTitleVisibility:")
          .method<&titleVisibility>("titleVisibility")
          .method<&standardWindowButton>("standardWindowButton:")
          .method<&setToolbar>("setToolbar:")
          .method<&toolbar>("toolbar")
          .method<&setMinSize>("setMinSize:")
          .method<&minSize>("minSize")
          .method<&setMaxSize>("setMaxSize:")
          .method<&maxSize>("maxSize")
          .method<&setMovable>("setMovable:")
          .method<&isMovable>("isMovable")
          .method<&setCollectionBehavior>("setCollectionBehavior:")
          .method<&collectionBehavior>("collectionBehavior")
          .method<&setLevel>("setLevel:")
          .method<&level>("level")
          .method<&setHasShadow>("setHasShadow:")
          .method<&hasShadow>("hasShadow")
          .method<&setAlphaValue>("setAlphaValue:")
          .method<&alphaValue>("alphaValue")
          .method<&setOpaque>("setOpaque:")
          .method<&isOpaque>("isOpaque")
          .method<&setBackgroundColor>("setBackgroundColor:")
          .method<&backgroundColor>("backgroundColor")
          .method<&setSharingType>("setSharingType:")
          .method<&sharingType>("sharingType")
          .method<&setIgnoresMouseEvents>("setIgnoresMouseEvents:")
          .method<&ignoresMouseEvents>("ignoresMouseEvents")
          .method<&setHidesOnDeactivate>("setHidesOnDeactivate:")
          .method<&hidesOnDeactivate>("hidesOnDeactivate")
          .method<&windowNumber>("windowNumber")
          .method<&performWindowDrag>("performWindowDragWithEvent:")
          .method<&setAppearance>("setAppearance:")
          .method<&appearance>("appearance")
          .method<&effectiveAppearance>("effectiveAppearance")
          .method<&screen>("screen")
          .method<&orderFront>("orderFront:")
          .method<&orderFrontRegardless>("orderFrontRegardless")
          .method<&orderBack>("orderBack:")
          .method<&orderOut>("orderOut:")
          .method<&isVisible>("isVisible")
          .method<&isKeyWindow>("isKeyWindow")
          .method<&isMainWindow>("isMainWindow")
          .method<&makeKeyWindowMsg>("makeKeyWindow")
          .method<&makeMainWindow>("makeMainWindow")
          .method<&makeKeyAndOrderFront>("makeKeyAndOrderFront:")
          .method<&canBecomeKey>("canBecomeKeyWindow")
          .method<&canBecomeMain>("canBecomeMainWindow")
          .method<&windowSendEvent>("sendEvent:")
          .method<&windowKeyDown>("keyDown:")
          .method<&ignoreCancel>("cancelOperation:");
  // Completes NSWindow before its subclasses are declared below.
  declareWindowStates(window);
  declare("NSPanel", "NSWindow", Framework::AppKit).method<&no>("canBecomeMainWindow");
  declare("NSStatusBarWindow", "NSWindow", Framework::AppKit).method<&no>("canBecomeKeyWindow");
  // Allows key status whatever the style, while the refusal to become main still comes from
  // NSPanel.
  declare("_NSPopoverWindow", "NSPanel", Framework::AppKit).method<&yes>("canBecomeKeyWindow");
}

}  // namespace standin
