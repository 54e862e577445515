// The property and state operations of a window: most are one AppKit message
// to the NSWindow; showing, hiding and focusing decide between popovers,
// flyouts, sheets, child windows and embedded web views.
#include "qelo/internal/darwin/window.h"

namespace darwin {
namespace {

constexpr uint64_t kClosable = 2;
constexpr uint64_t kMiniaturizable = 4;
constexpr uint64_t kResizable = 8;
constexpr uint64_t kFullScreen = 0x4000;
constexpr uint64_t kZoomButton = 2;
constexpr int64_t kFloatingLevel = 3;
constexpr uint64_t kCanJoinAllSpaces = 1;
constexpr uint64_t kInformationalRequest = 10;
constexpr int64_t kWindowAbove = 1;
// The largest float value, which AppKit itself uses as the maximum size of an unrestricted window.
constexpr double kUnlimited = 3.4028234663852886e38;

}  // namespace

void window::setStyle(uint64_t bit, bool on) {
  // The mask is read and written back whole, so the other style bits survive: turning off 8 in a
  // mask of 15 leaves 7.
  uint64_t mask = static_cast<uint64_t>(send(win, "styleMask"));
  send(win, "setStyleMask:", on ? mask | bit : mask & ~bit);
}

void window::SetTitle(const std::string& title) {
  withPool([&] { send(win, "setTitle:", nsString(title)); });
  layoutTrafficLights();
}

std::string window::Title() {
  std::string title;
  // The text is copied into a std::string inside the pool, because the NSString may not outlive
  // it.
  withPool([&] { title = fromNSString(sendID(win, "title")); });
  return title;
}

// The rectangle is the whole frame, title bar included; SetContentBounds takes the content area
// instead.
void window::SetBounds(platform::Rect r) { msgSetRectBool(win, sel("setFrame:display:"), rectToMac(r), true); }

platform::Rect window::Bounds() { return rectFromMac(msgGetRect(win, sel("frame"))); }

void window::SetContentBounds(platform::Rect r) {
  // AppKit works out the frame around the content, so the title bar's height isn't assumed here.
  // ContentBounds makes the reverse conversion.
  NSRect frame = msgRectGetRect(win, sel("frameRectForContentRect:"), rectToMac(r));
  msgSetRectBool(win, sel("setFrame:display:"), frame, true);
}

platform::Rect window::ContentBounds() {
  NSRect frame = msgGetRect(win, sel("frame"));
  return rectFromMac(msgRectGetRect(win, sel("contentRectForFrameRect:"), frame));
}

void window::SetMinimumSize(platform::Size s) {
  msgSetSize(win, sel("setMinSize:"), NSSize{double(s.Width), double(s.Height)});
}

void window::SetMaximumSize(platform::Size s) {
  // Each axis is decided on its own: {800, 0} limits the width to 800 and leaves the height free.
  msgSetSize(win, sel("setMaxSize:"),
             NSSize{s.Width <= 0 ? kUnlimited : double(s.Width), s.Height <= 0 ? kUnlimited : double(s.Height)});
}

void window::Center() { send(win, "center"); }

void window::SetResizable(bool on) { setStyle(kResizable, on); }
bool window::IsResizable() { return (static_cast<uint64_t>(send(win, "styleMask")) & kResizable) != 0; }
void window::SetMinimizable(bool on) { setStyle(kMiniaturizable, on); }
bool window::IsMinimizable() { return (static_cast<uint64_t>(send(win, "styleMask")) & kMiniaturizable) != 0; }
void window::SetClosable(bool on) { setStyle(kClosable, on); }
bool window::IsClosable() { return (static_cast<uint64_t>(send(win, "styleMask")) & kClosable) != 0; }

// A window without a zoom button gives nil here. Messages to nil do nothing, so the setter has no
// effect and IsMaximizable answers false.
void window::SetMaximizable(bool on) { send(sendID(win, "standardWindowButton:", kZoomButton), "setEnabled:", boolArg(on)); }
bool window::IsMaximizable() { return sendBool(sendID(win, "standardWindowButton:", kZoomButton), "isEnabled"); }

void window::SetMovable(bool on) { send(win, "setMovable:", boolArg(on)); }
bool window::IsMovable() { return sendBool(win, "isMovable"); }

void window::SetAlwaysOnTop(bool on) { send(win, "setLevel:", on ? kFloatingLevel : int64_t{0}); }
// Any level other than 0 counts, so a flyout of a status item, at level 101, also answers true.
bool window::IsAlwaysOnTop() { return sendInt(win, "level") != 0; }

void window::Minimize() { send(win, "miniaturize:", objc::ID{}); }
bool window::IsMinimized() { return sendBool(win, "isMiniaturized"); }

void window::Maximize() {
  // zoom: is a toggle, so the state is checked first; without that, a second Maximize would shrink
  // the window again.
  if (!IsMaximized()) send(win, "zoom:", objc::ID{});
}

void window::Unmaximize() {
  if (IsMaximized()) send(win, "zoom:", objc::ID{});
}

bool window::IsMaximized() {
  // A full-screen window can also report itself as zoomed, so full screen is ruled out. didResize
  // relies on this answer when it reports changes.
  return sendBool(win, "isZoomed") && !(static_cast<uint64_t>(send(win, "styleMask")) & kFullScreen);
}

void window::Restore() {
  if (sendBool(win, "isMiniaturized")) send(win, "deminiaturize:", objc::ID{});
}

void window::SetFullScreen(bool on) {
  // toggleFullScreen: only flips the state, hence the comparison. The switch is animated, and the
  // handler learns that it is complete from the delegate's full-screen callbacks.
  if (on != IsFullScreen()) send(win, "toggleFullScreen:", objc::ID{});
}

bool window::IsFullScreen() { return (static_cast<uint64_t>(send(win, "styleMask")) & kFullScreen) != 0; }

void window::Blur() { send(win, "orderBack:", objc::ID{}); }
bool window::IsFocused() { return sendBool(win, "isKeyWindow"); }

bool window::IsVisible() { return popover ? sendBool(popover, "isShown") : sendBool(win, "isVisible"); }

void window::SetOpacity(double opacity) { msgSetFloat(win, sel("setAlphaValue:"), opacity); }
double window::Opacity() { return msgGetFloat(win, sel("alphaValue")); }

void window::SetHasShadow(bool on) { send(win, "setHasShadow:", boolArg(on)); }
bool window::HasShadow() { return sendBool(win, "hasShadow"); }

void window::SetIgnoreMouseEvents(bool on) { send(win, "setIgnoresMouseEvents:", boolArg(on)); }

// Sharing type 0 keeps other processes from reading the window's contents; 1 is AppKit's read-only
// default.
void window::SetContentProtection(bool on) { send(win, "setSharingType:", on ? int64_t{0} : int64_t{1}); }

void window::SetVisibleOnAllWorkspaces(bool on) {
  // Other behaviours must survive: a flyout's 0x148 becomes 0x149 and returns to 0x148 when
  // switched off.
  uint64_t behavior = static_cast<uint64_t>(send(win, "collectionBehavior"));
  send(win, "setCollectionBehavior:", on ? behavior | kCanJoinAllSpaces : behavior & ~kCanJoinAllSpaces);
}

void window::StartDrag() {
  // AppKit starts the drag from the original mouse-down event, so without a stored one the call
  // does nothing.
  if (lastMouseDown) send(win, "performWindowDragWithEvent:", lastMouseDown);
}

void window::Show() {
  if (popover) {
    showPopover();
    return;
  }
  // This is tested before the sheet and child cases, because a flyout can have a parent too and
  // showFlyout attaches it itself.
  if (opts.Flyout) {
    showFlyout(flyout.Focusable);
    return;
  }
  // The flag prevents a second beginSheet: for a sheet already up, and tells Hide which way to
  // take the window down.
  if (parent && opts.Modal && !sheet) {
    sheet = true;
    send(parent->win, "beginSheet:completionHandler:", win, objc::ID{});
    return;
  }
  send(win, "makeKeyAndOrderFront:", objc::ID{});
  if (parent && !parent->closed) send(parent->win, "addChildWindow:ordered:", win, kWindowAbove);
  send(b->app, "activateIgnoringOtherApps:", boolArg(true));
}

void window::ShowInactive() {
  if (popover) {
    showPopover();
    return;
  }
  if (opts.Flyout) {
    showFlyout(false);
    return;
  }
  // Brings the window forward even while the application is inactive, without making it key. A
  // modal window doesn't become a sheet on this path.
  send(win, "orderFrontRegardless");
  if (parent && !parent->closed) send(parent->win, "addChildWindow:ordered:", win, kWindowAbove);
}

void window::Hide() {
  if (popover) {
    hidePopover();
    return;
  }
  if (opts.Flyout) {
    hideFlyout();
    return;
  }
  // A sheet has to be ended through its parent. Clearing the flag lets the next Show begin it
  // again.
  if (sheet) {
    sheet = false;
    send(parent->win, "endSheet:", win);
    return;
  }
  send(win, "orderOut:", objc::ID{});
}

void window::Focus() {
  // An embedded web view shares its window with other views, so focus means becoming first
  // responder there, not bringing the window forward.
  if (host) {
    if (!closed) send(win, "makeFirstResponder:", web);
    return;
  }
  // Going through Show keeps the Focusable rule: a passive flyout comes to the front without
  // taking key status.
  if (opts.Flyout) {
    Show();
    return;
  }
  send(win, "makeKeyAndOrderFront:", objc::ID{});
  send(b->app, "activateIgnoringOtherApps:", boolArg(true));
}

void window::SetBackgroundColor(platform::Color c) {
  withPool([&] {
    if (host) {
      clipBackground(c);
    } else {
      send(win, "setBackgroundColor:", nsColor(c));
    }
    // The web view would otherwise paint its own opaque background over the colour set here.
    send(web, "setValue:forKey:", nsBool(false), nsString("drawsBackground"));
    // The setter is missing on older systems, and sending an unknown selector would raise an
    // exception.
    if (respondsTo(web, "setUnderPageBackgroundColor:")) send(web, "setUnderPageBackgroundColor:", nsColor(c));
  });
}

void window::FlashFrame(bool flash) {
  // An earlier request is cancelled first, so at most one is outstanding: calling with true twice
  // leaves the second, and false just cancels. An attention of 0 means there is none.
  if (attention != 0) {
    send(b->app, "cancelUserAttentionRequest:", attention);
    attention = 0;
  }
  if (flash) attention = sendInt(b->app, "requestUserAttention:", kInformationalRequest);
}

// One bar on the Dock tile for the whole application: the last window to set it wins.
void window::SetProgressBar(const std::string& state, double progress) { b->setDockProgress(state, progress); }

}  // namespace darwin
