// Window creation, content, programmatic closing and teardown, and the
// conversions between the framework's rectangles and AppKit's.
#include "qelo/internal/darwin/window.h"

#include <cmath>

namespace darwin {
namespace {

// AppKit's own values, sent as raw integers, so they must match its enums. The style ones are bits
// to be combined: titled, closable and resizable give 1 | 2 | 8 = 11.
constexpr uint64_t kTitled = 1;
constexpr uint64_t kClosable = 2;
constexpr uint64_t kMiniaturizable = 4;
constexpr uint64_t kResizable = 8;
constexpr uint64_t kFullSizeContentView = 0x8000;
constexpr uint64_t kBackingBuffered = 2;
constexpr int64_t kTabbingDisallowed = 2;
constexpr int64_t kTitleHidden = 1;
constexpr uint64_t kFullScreenPrimary = 0x80;
constexpr uint64_t kFullScreenNone = 0x200;
constexpr int64_t kFloatingLevel = 3;

int64_t roundHalfAway(double v) { return std::llround(v); }

bool hiddenTitleBarStyle(const std::string& style) { return style == "hidden" || style == "hiddenInset"; }

}  // namespace

// Copies the options into the record and builds the native objects inside an autorelease pool.
// Success is judged afterwards by whether create() left a window or a popover.
base::Result<std::shared_ptr<platform::Window>> Backend::NewWindow(const platform::WindowOptions* options,
                                                                   std::shared_ptr<platform::WindowHandler> handler) {
  auto w = std::make_shared<window>();
  w->b = this;
  w->h = std::move(handler);
  w->opts = *options;
  w->trafficLights = options->TrafficLightPosition;
  // The cast gives null for a missing parent or another kind of window, and a parent of a
  // different backend is dropped too.
  if (auto p = asWindow(options->Parent); p && p->b == this) w->parent = p;
  withPool([&] { w->create(); });
  // A window AppKit would not make is no window: nothing of it was registered.
  if (!w->win && !w->popover) return base::NewError("qelo: cannot create window");
  return std::shared_ptr<platform::Window>(w);
}

void window::create() {
  if (opts.Flyout) {
    createFlyout();
    return;
  }
  uint64_t style = kTitled;
  if (opts.Closable) style |= kClosable;
  if (opts.Minimizable) style |= kMiniaturizable;
  if (opts.Resizable) style |= kResizable;
  bool fullSize = opts.Frameless || hiddenTitleBarStyle(opts.TitleBarStyle);
  if (fullSize) style |= kFullSizeContentView;

  NSSize content{double(opts.Width), double(opts.Height)};
  if (!opts.UseContentSize) {
    NSRect frame{{0, 0}, {double(opts.Width), double(opts.Height)}};
    // Without UseContentSize the requested size is that of the outer frame. The title bar's share
    // depends on the style mask, so every style bit must be set before this call.
    content = msgRectUintGetRect(class_("NSWindow"), sel("contentRectForFrameRect:styleMask:"), frame, style).Size;
  }
  NSRect rect{{0, 0}, content};

  objc::ID allocated = sendID(class_("QeloWindow"), "alloc");
  win = msgInitWindow(allocated, sel("initWithContentRect:styleMask:backing:defer:"), rect, style, kBackingBuffered,
                      false);
  if (!win) return;
  // By default an NSWindow releases itself on close. The record keeps its own reference, which
  // cleanup() gives up, so that default would release the window twice.
  send(win, "setReleasedWhenClosed:", boolArg(false));
  delegate = alloc("QeloWindowDelegate");
  send(win, "setDelegate:", delegate);
  send(win, "setTitle:", nsString(opts.Title));
  send(win, "setTabbingMode:", kTabbingDisallowed);
  if (fullSize) {
    send(win, "setTitlebarAppearsTransparent:", boolArg(true));
    send(win, "setTitleVisibility:", kTitleHidden);
  }
  if (opts.Frameless) {
    for (uint64_t kind : {0, 1, 2}) send(sendID(win, "standardWindowButton:", kind), "setHidden:", boolArg(true));
  }
  // An empty toolbar makes the title bar taller, which insets the window buttons. The window
  // retains it, so the local reference can go.
  if (opts.TitleBarStyle == "hiddenInset" && !opts.Frameless) {
    objc::ID toolbar = sendID(sendID(class_("NSToolbar"), "alloc"), "initWithIdentifier:", nsString("qelo.titlebar"));
    send(toolbar, "setShowsBaselineSeparator:", boolArg(false));
    send(win, "setToolbar:", toolbar);
    release(toolbar);
  }
  if (opts.MinSize.Width > 0 || opts.MinSize.Height > 0) SetMinimumSize(opts.MinSize);
  if (opts.MaxSize.Width > 0 || opts.MaxSize.Height > 0) SetMaximumSize(opts.MaxSize);
  send(win, "setMovable:", boolArg(opts.Movable));
  send(win, "setCollectionBehavior:", opts.Fullscreenable ? kFullScreenPrimary : kFullScreenNone);
  if (opts.AlwaysOnTop) send(win, "setLevel:", kFloatingLevel);

  fillWindow(rect);

  if (opts.Center) {
    send(win, "center");
  } else {
    // Only the position changes here: the frame's actual size is read back, as it can differ from
    // opts when those gave the content size.
    platform::Rect frame = rectFromMac(msgGetRect(win, sel("frame")));
    msgSetRectBool(win, sel("setFrame:display:"), rectToMac({opts.X, opts.Y, frame.Width, frame.Height}), false);
  }
  if (trafficLights) {
    layoutTrafficLights();
    // cleanup() removes this observer under the same trafficLights condition; the two must stay in
    // step, since removing an unregistered observer raises an exception.
    send(win, "addObserver:forKeyPath:options:context:", delegate, nsString("effectiveAppearance"), uint64_t{0},
         objc::Ptr{});
  }

  // The maps own the record from here until cleanup() erases it. Registration comes before the
  // full screen and zoom calls, so that delegate callbacks they cause can find the record.
  auto self = shared_from_this();
  b->byDelegate[delegate] = self;
  if (web) b->byWebView[web] = self;
  b->byNSWindow[win] = self;

  if (opts.FullScreen) {
    send(win, "toggleFullScreen:", objc::ID{});
  } else if (opts.Maximized) {
    send(win, "zoom:", objc::ID{});
  }
}

// A transparent window ignores BackgroundColor. The content is created before setContentView:,
// which needs the finished container view.
void window::fillWindow(NSRect rect) {
  send(win, "setHasShadow:", boolArg(opts.HasShadow));
  if (opts.Opacity < 1.0) msgSetFloat(win, sel("setAlphaValue:"), opts.Opacity);
  if (opts.Transparent) {
    send(win, "setOpaque:", boolArg(false));
    send(win, "setBackgroundColor:", sendID(class_("NSColor"), "clearColor"));
  } else if (opts.BackgroundColor) {
    send(win, "setBackgroundColor:", nsColor(*opts.BackgroundColor));
  }
  createContent(rect);
  if (surface) send(win, "makeFirstResponder:", surfaceView());
  send(win, "setContentView:", view);
  if (!opts.Vibrancy.empty()) SetVibrancy(opts.Vibrancy);
}

void window::createContent(NSRect rect) {
  if (opts.Surface) {
    createSurface(rect);
  } else {
    createWebView(rect);
  }
  view = msgRectGetID(sendID(class_("NSView"), "alloc"), sel("initWithFrame:"), NSRect{{0, 0}, rect.Size});
  if (surface) {
    send(view, "addSubview:", surfaceView());
  } else if (web) {
    send(view, "addSubview:", web);
  }
}

// An embedded web view, a popover and a real window each close by their own route. cleanup() is
// not called directly here.
void window::Close() {
  if (host) {
    closeWebView();
    return;
  }
  if (closed) return;
  if (popover) {
    closePopover();
    return;
  }
  if (sheet) {
    // Cleared before endSheet:, so that code run by that call no longer sees an attached sheet.
    sheet = false;
    if (parent) send(parent->win, "endSheet:", win);
  }
  if (opts.Flyout) hideFlyout();
  send(win, "close");
}

// Runs once per record. Embedded web views go first, while this host is still intact, and the loop
// ends only because closeWebView() takes each one out of webViews.
void window::cleanup() {
  if (closed) return;
  while (!webViews.empty()) webViews.back()->closeWebView();
  closed = true;
  // Keeps the record alive until the end: the maps may hold its last owners.
  auto self = shared_from_this();
  if (web) send(web, "removeObserver:forKeyPath:", delegate, nsString("title"));
  if (trafficLights) send(win, "removeObserver:forKeyPath:", delegate, nsString("effectiveAppearance"));
  if (ucc) detachUserContent();
  if (web) {
    send(web, "stopLoading");
    send(web, "setNavigationDelegate:", objc::ID{});
    send(web, "setUIDelegate:", objc::ID{});
  }
  if (popover) {
    cleanupPopover();
  } else {
    send(win, "setDelegate:", objc::ID{});
    if (parent && !parent->closed) send(parent->win, "removeChildWindow:", win);
  }
  // The keys are object pointers, so they must leave the maps before the objects are released; a
  // new object at a reused address could otherwise find this record.
  b->byDelegate.erase(delegate);
  if (web) b->byWebView.erase(web);
  if (win) b->byNSWindow.erase(win);
  release(lastMouseDown);
  lastMouseDown = {};
  release(ucc);
  failPendingPrintJobs();
  keepDownloads();
  if (surface) destroySurface();
  release(effect);
  release(web);
  release(view);
  // Autoreleased because teardown may be running inside a method of the delegate or the window,
  // which must outlive that call.
  autorelease(delegate);
  if (!popover) autorelease(win);
}

// Screen 0 is the one whose corner is the origin of AppKit's coordinates, unlike mainScreen, which
// follows keyboard focus. With no screens the height is 0.
double primaryScreenHeight() {
  objc::ID screens = sendID(class_("NSScreen"), "screens");
  if (send(screens, "count") == 0) return 0;
  return msgGetRect(sendID(screens, "objectAtIndex:", uint64_t{0}), sel("frame")).Size.Height;
}

// AppKit measures Y upwards from the bottom, the framework downwards from the top. On a screen
// 1080 high, a 600-high window at AppKit Y 380 gets 1080 - 380 - 600 = 100.
platform::Rect rectFromMac(NSRect r) {
  double height = primaryScreenHeight();
  return {static_cast<int>(roundHalfAway(r.Origin.X)),
          static_cast<int>(roundHalfAway(height - r.Origin.Y - r.Size.Height)),
          static_cast<int>(roundHalfAway(r.Size.Width)), static_cast<int>(roundHalfAway(r.Size.Height))};
}

// The same subtraction undoes the flip: Y 100 and height 600 on a 1080-high screen give 1080 - 100
// - 600 = 380.
NSRect rectToMac(platform::Rect r) {
  double height = primaryScreenHeight();
  return {{double(r.X), height - r.Y - r.Height}, {double(r.Width), double(r.Height)}};
}

// Scales 0-255 channels to AppKit's 0-1 range, so 51 becomes 0.2.
objc::ID nsColor(platform::Color c) {
  return msgFloat4GetID(class_("NSColor"), sel("colorWithSRGBRed:green:blue:alpha:"), c.R / 255.0, c.G / 255.0,
                        c.B / 255.0, c.A / 255.0);
}

std::shared_ptr<window> asWindow(const std::shared_ptr<platform::Window>& w) {
  return std::dynamic_pointer_cast<window>(w);
}

// The returned pointer shares ownership, so a caller's record survives even if cleanup() erases it
// from the map meanwhile.
std::shared_ptr<window> windowByDelegate(objc::ID d) {
  if (!theBackend) return nullptr;
  auto it = theBackend->byDelegate.find(d);
  return it == theBackend->byDelegate.end() ? nullptr : it->second;
}

std::shared_ptr<window> windowByNSWindow(objc::ID w) {
  if (!theBackend) return nullptr;
  auto it = theBackend->byNSWindow.find(w);
  return it == theBackend->byNSWindow.end() ? nullptr : it->second;
}

// An event's view may lie deep inside a web view, hence the walk upwards. The nearest registered
// one wins, and a null view gives none.
std::shared_ptr<window> webViewOf(objc::ID v) {
  if (!theBackend) return nullptr;
  for (objc::ID at = v; at; at = sendID(at, "superview")) {
    auto it = theBackend->byWebView.find(at);
    if (it != theBackend->byWebView.end()) return it->second;
  }
  return nullptr;
}

}  // namespace darwin
