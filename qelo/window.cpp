// Window creation, the options' translation for the backend, and the registry
// of open windows.
#include "qelo/window.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/format.h"
#include "base/log.h"
#include "qelo/app_internal.h"
#include "qelo/backend.h"
#include "qelo/color.h"
#include "qelo/loop.h"
#include "qelo/protocol.h"
#include "qelo/startup.h"
#include "qelo/window_internal.h"
#include "qelo/window_state.h"

namespace qelo {

const base::Error errWindowDestroyed = base::NewError("qelo: window has been destroyed");

windowRegistry& registry() {
  static auto* r = new windowRegistry;  // never destroyed: windows may be touched while the process exits
  return *r;
}

Window::~Window() = default;

// Each byte gives one of 32 characters, 5 bits, so 26 bytes make 130 bits. As 256 is a multiple of
// 32, the remainder favours no character; a byte of 37 gives 5, hence 'F'.
std::string randomText() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  base::Result<std::string> bytes = base::RandomBytes(26);
  if (!bytes.ok()) base::Panic(base::Sprintf("qelo: no random bytes: %v", bytes.error()));
  std::string out;
  for (unsigned char b : *bytes) out += alphabet[b % 32];
  return out;
}

std::shared_ptr<Window> NewWindow(WindowOptions options) {
  auto bg = backgroundOption(options.BackgroundColor);
  if (!bg.ok()) base::Panic(bg.error().Text());
  return createWindow("NewWindow", options, *bg, nullptr);
}

// The main thread cannot wait for readiness, since its own loop has to bring it about, so an early
// call there stops the program; other threads wait. The references captured for onMain stay valid
// because the caller waits until the work is done.
std::shared_ptr<Window> createWindow(const std::string& caller, const WindowOptions& options,
                                     std::shared_ptr<background> bg, const flyoutOptions* flyout) {
  if (isMainThread()) {
    if (!App.IsReady()) {
      base::Panic("qelo: " + caller + " called before the application is ready; create windows in App.WhenReady");
    }
  } else {
    appInternal::waitReady();
  }
  std::shared_ptr<Window> w;
  onMain([&] { w = newWindow(options, bg, 0, flyout); });
  // The main loop had stopped and the work never ran.
  if (!w) return windowAccess::closedRecord();
  return w;
}

// Main thread only. The order matters: the record is filled before the backend gets a handler for
// it, the window is listed only once the native one exists, and listeners of its creation run
// before it is shown or loads its URL, so they can still add their own.
std::shared_ptr<Window> newWindow(const WindowOptions& o, std::shared_ptr<background> bg, uintptr_t handle,
                                  const flyoutOptions* flyout) {
  auto w = std::make_shared<Window>(Window::token{});
  {
    std::lock_guard lock(registry().mu);
    w->id = ++registry().lastID;
  }
  w->secret = randomText();
  w->parent = o.Parent;
  w->trustedOrigins = o.Page.TrustedOrigins;
  w->stateKey = o.StateKey;
  w->background = std::move(bg);
  w->content = o.Content;
  w->hiddenTitleBar = !o.Frameless && (o.TitleBarStyle == "hidden" || o.TitleBarStyle == "hiddenInset");

  platform::WindowOptions p = w->platformOptions(o);
  // Read now, because a transparent window drops its background record just below.
  p.BackgroundColor = w->backgroundColor();
  p.Surface = o.Content != nullptr;
  // The colour reached the backend once; a transparent window does not follow the theme with it.
  if (o.Transparent) w->background = nullptr;
  p.Native = handle;
  // Width and Height already have their defaults here. The tray is resolved before the flyout is
  // copied into p, and Center is cleared because a flyout with no X and Y would otherwise count as
  // one to centre.
  if (flyout) {
    w->flyout = flyout->flyout;
    if (flyout->tray) {
      w->flyout->Tray = nativeTray(*flyout->tray);
      if (!w->flyout->Tray) base::Panic("qelo: NewFlyout: the tray was destroyed");
    }
    w->flyoutSize = {p.Width, p.Height};
    p.Flyout = *w->flyout;
    p.Focusable = w->flyout->Focusable;
    p.Center = false;
  }
  w->devTools = p.DevTools;
  if (!w->content) {
    w->pg = std::make_shared<Page>(w.get());
    p.UserScripts.push_back({w->bridgeScript()});
    if (!o.Page.PreloadScript.empty()) p.UserScripts.push_back({o.Page.PreloadScript});
  }
  w->resetPage();
  // A saved place is applied to p, so this has to come after the options and before the backend
  // reads them.
  if (!w->stateKey.empty()) restoreWindowState(w->stateKey, p);

  auto native = backend()->NewWindow(&p, std::make_shared<windowHandler>(w));
  if (!native.ok()) base::Panic(base::Sprintf("qelo: cannot create window: %v", native.error()));
  w->native = *native;
  if (!w->stateKey.empty()) w->initState(p);
  if (w->content) w->attachContent();
  {
    std::lock_guard lock(registry().mu);
    registry().list.push_back(w);
  }
  // The registry's lock is released by now, so a listener may call Windows(), which takes it.
  fire1(appInternal::onWindowCreated(), w);
  if (!o.Hidden) w->showNow(true);
  if (w->pg && !o.URL.empty()) {
    if (base::Error err = w->pg->LoadURL(o.URL)) base::Logf("qelo: %v", err);
  }
  return w;
}

platform::WindowOptions Window::platformOptions(const WindowOptions& o) const {
  platform::WindowOptions p;
  p.Title = o.Title.empty() ? App.Name() : o.Title;
  p.X = o.X;
  p.Y = o.Y;
  p.Width = o.Width != 0 ? o.Width : 800;
  p.Height = o.Height != 0 ? o.Height : 600;
  // Zero means not set, so a window asked for at 0, 0 is centred, while 0, 1 is taken as a
  // position.
  p.Center = o.X == 0 && o.Y == 0;
  p.UseContentSize = o.UseContentSize;
  p.MinSize = {o.MinWidth, o.MinHeight};
  p.MaxSize = {o.MaxWidth, o.MaxHeight};
  p.Resizable = !o.DisableResize;
  p.Movable = !o.DisableMove;
  p.Minimizable = !o.DisableMinimize;
  p.Maximizable = !o.DisableMaximize;
  p.Closable = !o.DisableClose;
  p.Focusable = true;
  p.Fullscreenable = !o.DisableFullScreen;
  p.AlwaysOnTop = o.AlwaysOnTop;
  p.FullScreen = o.FullScreen;
  p.Maximized = o.Maximized;
  p.SkipTaskbar = o.SkipTaskbar;
  p.AutoHideMenu = o.AutoHideMenuBar;
  p.HasShadow = !o.DisableShadow;
  p.Frameless = o.Frameless;
  p.Transparent = o.Transparent;
  p.TitleBarStyle = o.TitleBarStyle;
  p.TitleBarHeight = std::max(0, o.TitleBarHeight);
  if (o.TrafficLightPosition) p.TrafficLightPosition = platform::Point{o.TrafficLightPosition->X, o.TrafficLightPosition->Y};
  p.Vibrancy = o.Vibrancy;
  // An unset opacity of 0 becomes 1, as does 1.5; 0.4 is kept.
  p.Opacity = o.Opacity <= 0 || o.Opacity > 1 ? 1.0 : o.Opacity;
  if (o.Parent) p.Parent = o.Parent->native;
  p.Modal = o.Modal;
  p.DevTools = o.Page.DevTools == 0 ? IsDev() : o.Page.DevTools == 1;
  p.UserAgent = o.Page.UserAgent;
  p.Zoom = o.Page.ZoomFactor <= 0 ? 1.0 : o.Page.ZoomFactor;
  p.Schemes = Protocol.schemes();
  return p;
}

std::vector<std::shared_ptr<Window>> Windows() {
  std::lock_guard lock(registry().mu);
  return registry().list;
}

std::shared_ptr<Window> FocusedWindow() {
  std::lock_guard lock(registry().mu);
  return registry().focused;
}

// The native window is tested on the main thread, since it may close while the call waits its
// turn. On a closed window fn does not run, so whatever it would have filled in keeps its initial
// value.
void Window::do_(const std::function<void(platform::Window&)>& fn) {
  onMain([&] {
    if (native) fn(*native);
  });
}

void Window::readyToShow() {
  if (readyShow) return;
  // Set before firing, so a listener that leads back here does not fire the event again.
  readyShow = true;
  fire(onReadyToShow);
}

void Window::showNow(bool active) {
  if (!native) return;
  // Visibility must be read before showing; afterwards the window would count as visible and
  // onShow would not fire.
  bool was = native->IsVisible();
  if (active) {
    native->Show();
  } else {
    native->ShowInactive();
  }
  if (!was) fire(onShow);
}

}  // namespace qelo
