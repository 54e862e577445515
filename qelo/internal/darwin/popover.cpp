// Flyouts in the popover form: the window's content hosted in an NSPopover
// attached to a status item's button or to a rectangle of the parent window,
// and the two popover methods of the window delegate.
#include <algorithm>

#include "qelo/internal/darwin/menu.h"
#include "qelo/internal/darwin/window.h"

namespace darwin {
namespace {

// The AppKit flags for flexible width (2) and flexible height (16): 2 + 16 = 0x12. With both set
// the content view follows the popover's size.
constexpr uint64_t kWidthAndHeightSizable = 0x12;
constexpr int64_t kApplicationDefined = 0;
constexpr int64_t kTransient = 1;

// Side 3 and any unlisted value take the default, 0, which is the minimum-x edge.
uint64_t edgeFor(platform::Side side) {
  switch (side) {
    case 0: return 1;  // below: the minimum-y edge
    case 1: return 3;  // above: the maximum-y edge
    case 2: return 2;  // right: the maximum-x edge
    default: return 0;
  }
}

// Null for an unknown delegate and for a closed window, so a late callback from AppKit finds
// nothing to act on.
std::shared_ptr<window> livePopover(objc::ID delegate) {
  auto w = windowByDelegate(delegate);
  return w && !w->closed ? w : nullptr;
}

// The map entry goes before win is cleared, since win is its key.
void forgetPopoverWindow(window& w) {
  if (!w.win) return;
  w.b->byNSWindow.erase(w.win);
  w.win = {};
}

bool shouldClose(objc::ID self, objc::SEL, objc::ID) {
  auto w = livePopover(self);
  if (!w) return true;
  // A press on the popover's own status item is left to that item's click.
  if (auto t = std::dynamic_pointer_cast<tray>(w->flyout.Tray); t && t->b == w->b && t->pressed()) return false;
  return w->h->ShouldClose();
}

// popoverClosing separates the two ways here: hidePopover set it, so the close is only a hide and
// the flag is used up; otherwise the popover was dismissed from outside, and the window is cleaned
// up and reported closed.
void didClose(objc::ID self, objc::SEL, objc::ID) {
  auto w = livePopover(self);
  if (!w) return;
  forgetPopoverWindow(*w);
  if (w->popoverClosing) {
    w->popoverClosing = false;
    return;
  }
  w->cleanup();
  w->h->Closed();
}

}  // namespace

std::vector<MethodDef> popoverDelegateMethods() {
  return {method<&shouldClose>("popoverShouldClose:"), method<&didClose>("popoverDidClose:")};
}

void window::createPopover(NSRect rect) {
  delegate = alloc("QeloWindowDelegate");
  createContent(rect);
  send(view, "setAutoresizingMask:", kWidthAndHeightSizable);
  popoverController = alloc("NSViewController");
  send(popoverController, "setView:", view);
  popover = alloc("NSPopover");
  send(popover, "setContentViewController:", popoverController);
  msgSetSize(popover, sel("setContentSize:"), rect.Size);
  send(popover, "setBehavior:", flyout.Focusable ? kTransient : kApplicationDefined);
  send(popover, "setDelegate:", delegate);
  // Needs a shared_ptr that already owns the window, or shared_from_this throws. The byDelegate
  // entry is what lets the delegate methods find it.
  auto self = shared_from_this();
  b->byDelegate[delegate] = self;
  if (web) b->byWebView[web] = self;
  if (win) b->byNSWindow[win] = self;
}

// An anchor without a view means there is nowhere to attach, and showPopover then does nothing. A
// tray of this backend takes precedence over the parent window.
window::anchor window::popoverAnchor() {
  anchor a;
  a.edge = edgeFor(flyout.Side);
  if (auto t = std::dynamic_pointer_cast<tray>(flyout.Tray); t && t->b == b) {
    if (!t->item) return a;
    a.view = t->button;
    a.rect = msgGetRect(t->button, sel("bounds"));
    return a;
  }
  if (!parent || parent->closed) return a;
  objc::ID content = sendID(parent->win, "contentView");
  if (!content) return a;
  const platform::Rect& r = flyout.Anchor;
  double width = std::max(r.Width, 1), height = std::max(r.Height, 1);
  double h = msgGetRect(content, sel("bounds")).Size.Height;
  a.view = content;
  // The anchor's y counts down from the top, the view's up from the bottom. In content 400 high, y
  // 20 and height 30 give 400 - 20 - 30 = 350.
  a.rect = {{double(r.X), h - r.Y - height}, {width, height}};
  return a;
}

void window::showPopover() {
  anchor a = popoverAnchor();
  if (!a.view || sendBool(popover, "isShown")) return;
  // A flag left over from an earlier hide would make didClose swallow the next real dismissal.
  popoverClosing = false;
  if (flyout.Tray) send(b->app, "activateIgnoringOtherApps:", boolArg(true));
  msgSetSize(popover, sel("setContentSize:"), NSSize{double(flyoutSize.Width), double(flyoutSize.Height)});
  msgRectIDUint(popover, sel("showRelativeToRect:ofView:preferredEdge:"), a.rect, a.view, a.edge);
  adoptPopoverWindow();
}

// Runs after showing, when the view sits in the popover's own window. That window can differ from
// the last one, so the old entry is dropped before the new one is added.
void window::adoptPopoverWindow() {
  objc::ID shown = sendID(view, "window");
  if (!shown || shown == win) return;
  forgetPopoverWindow(*this);
  win = shown;
  b->byNSWindow[win] = shared_from_this();
  if (surface) send(win, "makeFirstResponder:", surfaceView());
}

void window::placePopover() {
  if (!sendBool(popover, "isShown")) return;
  msgSetSize(popover, sel("setContentSize:"), NSSize{double(flyoutSize.Width), double(flyoutSize.Height)});
  anchor a = popoverAnchor();
  if (!flyout.Tray) msgSetRect(popover, sel("setPositioningRect:"), a.rect);
}

void window::hidePopover() {
  if (!sendBool(popover, "isShown")) return;
  // Read before closing, because afterwards the popover's window can no longer tell whether it had
  // the keyboard.
  bool wasKey = win && sendBool(win, "isKeyWindow");
  popoverClosing = true;
  send(popover, "close");
  if (wasKey && parent && !parent->closed && sendBool(parent->win, "isVisible")) send(parent->win, "makeKeyWindow");
}

// hidePopover marks the close as its own, so didClose stays silent and Closed is reported here,
// also when the popover was not shown.
void window::closePopover() {
  send(popover, "setAnimates:", boolArg(false));
  hidePopover();
  cleanup();
  h->Closed();
}

void window::cleanupPopover() {
  forgetPopoverWindow(*this);
  // Cleared before the close below, so that closing cannot call back into a window being torn
  // down.
  send(popover, "setDelegate:", objc::ID{});
  if (sendBool(popover, "isShown")) {
    send(popover, "setAnimates:", boolArg(false));
    send(popover, "close");
  }
  send(popover, "setContentViewController:", objc::ID{});
  release(popover);
  release(popoverController);
}

}  // namespace darwin
