// Flyout panels: creation, placement beside their anchor, showing and hiding,
// and their dismissal when the user turns elsewhere: a press in another
// application, a press on the flyout's anchor, or the loss of key status.
#include <algorithm>

#include "qelo/internal/darwin/menu.h"
#include "qelo/internal/darwin/window.h"
#include "qelo/internal/platform/surface.h"

namespace darwin {
namespace {

constexpr uint64_t kNonactivatingPanel = 0x80;
constexpr uint64_t kBackingBuffered = 2;
constexpr uint64_t kFlyoutBehavior = 0x148;  // transient, ignores cycle, full-screen auxiliary
constexpr int64_t kPopUpMenuLevel = 101;
constexpr int64_t kWindowAbove = 1;
constexpr uint64_t kOutsideMask = 0x200000A;
// An NSEvent mask has the bit 1 << type for each event type. This one holds the releases and drags
// tested below (2, 4, 26 and 6, 7, 27) and the presses 1, 3 and 25; kOutsideMask holds the presses
// alone.
constexpr uint64_t kAnchorMask = 0xE0000DE;

objc::ID outsideClickMonitor;
objc::ID anchorPressMonitor;
// The event type of the release that must still be swallowed after a press on an anchor, or 0 when
// none is awaited.
int64_t swallowedRelease = 0;

bool isRelease(int64_t t) { return t == 2 || t == 4 || t == 26; }
bool isDrag(int64_t t) { return t == 6 || t == 7 || t == 27; }

// Both monitors choose their targets with this. Popovers, passive flyouts, and closed or hidden
// panels are left alone.
bool openFocusablePanel(const window& w) {
  return w.isPanelFlyout() && w.flyout.Focusable && !w.closed && sendBool(w.win, "isVisible");
}

// The handler has the last word: if ShouldClose says no, the flyout stays open.
void askToClose(const std::shared_ptr<window>& w) {
  if (w->h->ShouldClose()) w->Close();
}

// Centred in the primary work area: a status item that is not on screen.
platform::Rect centredFallback(const std::vector<platform::Display>& displays, platform::Size size) {
  platform::Rect area;
  auto primary = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.Primary; });
  if (primary != displays.end()) {
    area = primary->WorkArea;
  } else if (!displays.empty()) {
    area = displays.front().WorkArea;
  }
  // The size is clamped before centring, so the result stays inside the area. In a work area 1440
  // wide, a width of 400 starts at 520, and a width of 2000 becomes 1440 starting at the left
  // edge.
  int w = std::min(size.Width, area.Width), h = std::min(size.Height, area.Height);
  return {area.X + (area.Width - w) / 2, area.Y + (area.Height - h) / 2, w, h};
}

std::shared_ptr<window> flyoutAnchoredAt(objc::ID event) {
  auto parent = windowByNSWindow(sendID(event, "window"));
  if (!parent || parent->closed) return nullptr;
  NSRect f = msgGetRect(parent->win, sel("frame"));
  NSRect c = msgRectGetRect(parent->win, sel("contentRectForFrameRect:"), f);
  NSPoint l = msgGetPoint(event, sel("locationInWindow"));
  double x = l.X - (c.Origin.X - f.Origin.X);
  // Window coordinates count up from the frame's bottom left, while anchors count down from the
  // content's top left. In a frameless window 300 high, l.Y = 280 gives y = 20.
  double y = (c.Origin.Y - f.Origin.Y + c.Size.Height) - l.Y;
  for (const auto& [_, w] : parent->b->byNSWindow) {
    if (w->parent != parent || !openFocusablePanel(*w)) continue;
    const platform::Rect& a = w->flyout.Anchor;
    // Left and top edges are inside, right and bottom edges outside: an anchor at X 10 with width
    // 50 takes x from 10 up to, but not including, 60.
    if (a.X <= x && x < a.X + a.Width && a.Y <= y && y < a.Y + a.Height) return w;
  }
  return nullptr;
}

void watchAnchorPresses() {
  objc::ID block = newBlock(std::function<objc::ID(objc::ID)>([](objc::ID event) -> objc::ID {
    int64_t t = sendInt(event, "type");
    if (isRelease(t)) {
      // Only the release matching the swallowed press is withheld; another button's release passes
      // through.
      if (swallowedRelease != t) return event;
      swallowedRelease = 0;
      return {};
    }
    if (isDrag(t)) return swallowedRelease != 0 ? objc::ID{} : event;
    // A new press drops any release still awaited, so one that never arrived can't swallow a later
    // one.
    swallowedRelease = 0;
    auto w = flyoutAnchoredAt(event);
    if (!w) return event;
    // A release type is its press type plus one, as in 1 and 2. It is noted before the handler is
    // asked, so the rest of the gesture is consumed even if the flyout stays open.
    swallowedRelease = t + 1;
    askToClose(w);
    return {};
  }));
  objc::ID monitor = sendID(class_("NSEvent"), "addLocalMonitorForEventsMatchingMask:handler:", kAnchorMask, block);
  releaseBlock(block);
  if (monitor) anchorPressMonitor = retain(monitor);
}

void watchOutsideClicks(Backend* b) {
  // The monitors are installed on the first activating show and then stay. A global monitor sees
  // only events sent to other applications and can't swallow them, so presses on anchors need the
  // local one.
  if (outsideClickMonitor) return;
  objc::ID block = newBlock(std::function<void(objc::ID)>([b](objc::ID) {
    // Collected first: closing changes the map.
    std::vector<std::shared_ptr<window>> open;
    for (const auto& [_, w] : b->byNSWindow) {
      if (openFocusablePanel(*w)) open.push_back(w);
    }
    for (const auto& w : open) {
      // Closing one flyout may have closed another in the list, so each is checked again.
      if (!w->closed) askToClose(w);
    }
  }));
  objc::ID monitor = sendID(class_("NSEvent"), "addGlobalMonitorForEventsMatchingMask:handler:", kOutsideMask, block);
  releaseBlock(block);
  if (monitor) outsideClickMonitor = retain(monitor);
  watchAnchorPresses();
}

}  // namespace

void window::createFlyout() {
  flyout = *opts.Flyout;
  flyoutSize = {opts.Width, opts.Height};
  NSRect rect{{0, 0}, {double(opts.Width), double(opts.Height)}};
  if (flyout.Popover) {
    createPopover(rect);
    return;
  }
  win = msgInitWindow(sendID(class_("QeloFlyout"), "alloc"), sel("initWithContentRect:styleMask:backing:defer:"), rect,
                      kNonactivatingPanel, kBackingBuffered, false);
  if (!win) return;
  // AppKit would otherwise release the window itself on close, while the record still refers to
  // it.
  send(win, "setReleasedWhenClosed:", boolArg(false));
  delegate = alloc("QeloWindowDelegate");
  send(win, "setDelegate:", delegate);
  send(win, "setTitle:", nsString(opts.Title));
  // Panels hide by default when the application is deactivated, which would bypass ShouldClose.
  send(win, "setHidesOnDeactivate:", boolArg(false));
  send(win, "setCollectionBehavior:", kFlyoutBehavior);
  if (flyout.Tray) send(win, "setLevel:", kPopUpMenuLevel);
  fillWindow(rect);
  auto self = shared_from_this();
  b->byDelegate[delegate] = self;
  if (web) b->byWebView[web] = self;
  b->byNSWindow[win] = self;
  PlaceFlyout(flyout, flyoutSize);
}

void window::PlaceFlyout(platform::Flyout f, platform::Size size) {
  if (!opts.Flyout || closed) return;
  flyout = f;
  flyoutSize = size;
  if (popover) {
    placePopover();
    return;
  }
  auto displays = screen{}.Displays();
  platform::Rect frame;
  auto t = std::dynamic_pointer_cast<tray>(f.Tray);
  if (t && t->b == b) {
    platform::Rect anchor = t->Bounds();
    if (anchor.Width == 0 || anchor.Height == 0) {
      frame = centredFallback(displays, size);
    } else {
      frame = std::get<0>(f.Place(anchor, size, platform::WorkAreaFor(anchor, displays)));
    }
  } else {
    platform::Rect anchor = f.Anchor;
    // An anchor is relative to the parent's content, so (10, 20) with content at (100, 200)
    // becomes (110, 220) on screen. Without a live parent it is taken as screen coordinates.
    if (parent && !parent->closed) {
      platform::Rect content = parent->ContentBounds();
      anchor.X += content.X;
      anchor.Y += content.Y;
    }
    frame = std::get<0>(f.Place(anchor, size, platform::WorkAreaFor(anchor, displays)));
  }
  msgSetRectBool(win, sel("setFrame:display:"), rectToMac(frame), true);
}

void window::showFlyout(bool activate) {
  if (activate) {
    watchOutsideClicks(b);
    send(win, "makeKeyAndOrderFront:", objc::ID{});
  } else {
    send(win, "orderFront:", objc::ID{});
  }
  // Showing the flyout again must not attach it a second time. As a child window it moves with its
  // parent.
  if (parent && !parent->closed && !sendID(win, "parentWindow")) {
    send(parent->win, "addChildWindow:ordered:", win, kWindowAbove);
  }
}

void window::hideFlyout() {
  // This is read first, because ordering the panel out takes key status away. The parent gets it
  // back only if the flyout held it.
  bool wasKey = sendBool(win, "isKeyWindow");
  if (parent && !parent->closed) {
    send(parent->win, "removeChildWindow:", win);
    if (wasKey && sendBool(parent->win, "isVisible")) send(parent->win, "makeKeyWindow");
  }
  send(win, "orderOut:", objc::ID{});
}

void window::dismissFlyout() {
  // The call was posted, so the flyout may have been closed or hidden in the meantime.
  if (closed || !flyout.Focusable || !sendBool(win, "isVisible")) return;
  // The key window is the flyout or one anchored in it, such as a nested flyout.
  for (auto at = windowByNSWindow(sendID(b->app, "keyWindow")); at; at = at->parent) {
    if (at.get() == this) return;
  }
  askToClose(shared_from_this());
}

}  // namespace darwin
