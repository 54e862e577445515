// The window classes and the window side of QeloWindowDelegate: AppKit's
// window callbacks turned into calls of the record's platform::WindowHandler.
// A callback for a record that is gone or closed does nothing, so what AppKit
// delivers late is harmless.
#include "qelo/internal/darwin/menu.h"
#include "qelo/internal/darwin/window.h"

namespace darwin {
namespace {

// AppKit's occlusionState is a bit set, and this bit is on while at least part of the window can
// be seen.
constexpr uint64_t kVisible = 2;
constexpr uint64_t kPresentationFullScreen = 0x400;
constexpr uint64_t kPresentationAutoHideMenuBar = 0x4;
constexpr uint64_t kPresentationAutoHideToolbar = 0x800;

// The live record of a delegate, or none.
std::shared_ptr<window> live(objc::ID delegate) {
  // Callers hold the returned shared_ptr for the whole callback, so the record outlives a handler
  // that closes the window halfway through.
  auto w = windowByDelegate(delegate);
  return w && !w->closed ? w : nullptr;
}

// The full-screen callbacks use this to decide whether TitleBarChanged follows. A frameless window
// answers false whatever its TitleBarStyle says.
bool reportsTitleBar(const window& w) {
  return !w.opts.Frameless && (w.opts.TitleBarStyle == "hidden" || w.opts.TitleBarStyle == "hiddenInset");
}

// ---- QeloWindow and QeloFlyout

bool yes(objc::ID, objc::SEL) { return true; }
bool no(objc::ID, objc::SEL) { return false; }

// AppKit asks this whenever the panel could take key status. The answer comes from the record's
// current flyout, so a PlaceFlyout that changes Focusable takes effect at once. A panel not yet in
// byNSWindow answers false.
bool flyoutCanBecomeKey(objc::ID self, objc::SEL) {
  auto w = windowByNSWindow(self);
  return w && w->flyout.Focusable;
}

// An embedded web view hands focus back to its surface; every other view
// takes AppKit's own loop.
template <bool Backward>
void keyViewLoop(objc::ID self, objc::SEL cmd, objc::ID view, const char* className) {
  if (auto w = webViewOf(view); w && w->host) {
    w->tabOut(Backward);
    return;
  }
  sendSuper(self, className, cmd, view);
}
// Each class needs its own pair of wrappers, because the super call has to name the class it
// starts from.
void windowNextKeyView(objc::ID self, objc::SEL cmd, objc::ID view) { keyViewLoop<false>(self, cmd, view, "QeloWindow"); }
void windowPreviousKeyView(objc::ID self, objc::SEL cmd, objc::ID view) {
  keyViewLoop<true>(self, cmd, view, "QeloWindow");
}
void flyoutNextKeyView(objc::ID self, objc::SEL cmd, objc::ID view) { keyViewLoop<false>(self, cmd, view, "QeloFlyout"); }
void flyoutPreviousKeyView(objc::ID self, objc::SEL cmd, objc::ID view) {
  keyViewLoop<true>(self, cmd, view, "QeloFlyout");
}

// ---- QeloWindowDelegate

bool shouldClose(objc::ID self, objc::SEL, objc::ID) {
  auto w = live(self);
  // With no live record there is nobody to ask, so the answer is true and AppKit may go on
  // closing.
  return !w || w->h->ShouldClose();
}

void willClose(objc::ID self, objc::SEL, objc::ID) {
  auto w = live(self);
  if (!w) return;
  // The shared_ptr held here keeps the record alive until Closed returns, even if cleanup drops
  // the other references to it.
  w->cleanup();
  w->h->Closed();
}

void didBecomeKey(objc::ID self, objc::SEL, objc::ID) {
  auto w = live(self);
  if (!w) return;
  w->h->Focused();
  w->surfaceKeyChanged(true);
}

void didResignKey(objc::ID self, objc::SEL, objc::ID) {
  auto w = live(self);
  if (!w) return;
  w->h->Blurred();
  w->surfaceKeyChanged(false);
  // A press on the flyout's own status item also takes key status away, but that press is left to
  // the item. In other cases the dismissal is posted: dismissFlyout looks at the application's key
  // window, which may not be settled during this notification. The captured w keeps the record
  // alive until then.
  if (w->isPanelFlyout() && !w->pressedOwnStatusItem()) {
    w->b->post([w] { w->dismissFlyout(); });
  }
}

void didResize(objc::ID self, objc::SEL, objc::ID) {
  auto w = live(self);
  if (!w) return;
  w->layoutTrafficLights();
  bool maximized = w->IsMaximized();
  // Resize notifications arrive in streams, so the zoom state is compared with the last one
  // reported. Widening an unzoomed window gives false against false and only Resized is sent;
  // zooming it gives true against false, so Maximized goes out once, before Resized.
  if (maximized != w->maximized) {
    w->maximized = maximized;
    maximized ? w->h->Maximized() : w->h->Unmaximized();
  }
  w->h->Resized();
}

void didMove(objc::ID self, objc::SEL, objc::ID) {
  if (auto w = live(self)) w->h->Moved();
}

void didChangeOcclusion(objc::ID self, objc::SEL, objc::ID) {
  auto w = live(self);
  if (!w || !w->surface) return;
  // Only a change that leaves the window visible is passed on to the surface; one that leaves it
  // fully covered ends here.
  if ((static_cast<uint64_t>(send(w->win, "occlusionState")) & kVisible) == 0) return;
  platform::SurfaceEvent event{};
  event.Kind = platform::EventOcclusion;
  w->h->SurfaceEvent(event);
}

void didMiniaturize(objc::ID self, objc::SEL, objc::ID) {
  if (auto w = live(self)) w->h->Minimized();
}

void didDeminiaturize(objc::ID self, objc::SEL, objc::ID) {
  if (auto w = live(self)) w->h->Restored();
}

// The toolbar of a hidden-inset title bar hides with the menu bar in full screen.
uint64_t fullScreenOptions(objc::ID, objc::SEL, objc::ID win, uint64_t proposed) {
  // AppKit accepts an auto-hiding toolbar only together with full screen and an auto-hiding menu
  // bar, so both bits must already be proposed. For a window with a toolbar, 0x404 becomes 0xC04;
  // 0x400 alone is returned unchanged.
  bool autoHidesMenuBar = (proposed & kPresentationFullScreen) && (proposed & kPresentationAutoHideMenuBar);
  if (sendID(win, "toolbar") && autoHidesMenuBar) return proposed | kPresentationAutoHideToolbar;
  return proposed;
}

void didEnterFullScreen(objc::ID self, objc::SEL, objc::ID) {
  auto w = live(self);
  if (!w) return;
  w->h->EnteredFullScreen();
  if (reportsTitleBar(*w)) w->h->TitleBarChanged();
}

void didExitFullScreen(objc::ID self, objc::SEL, objc::ID) {
  auto w = live(self);
  if (!w) return;
  // The buttons are laid out again before the handler hears of the exit, so its calls don't run
  // ahead of the windowed layout.
  w->layoutTrafficLights();
  w->h->LeftFullScreen();
  if (reportsTitleBar(*w)) w->h->TitleBarChanged();
}

void observeValue(objc::ID self, objc::SEL, objc::ID keyPath, objc::ID, objc::ID, objc::Ptr) {
  auto w = live(self);
  if (!w) return;
  std::string key = fromNSString(keyPath);
  if (key == "title") {
    // The title is read from the web view itself, not from the change dictionary, so the handler
    // gets the value as it is now.
    w->h->TitleChanged(fromNSString(sendID(w->web, "title")));
  } else if (key == "effectiveAppearance") {
    // Not inside the notification: AppKit is still changing the appearance.
    w->b->post([w] { w->layoutTrafficLights(); });
  }
}

}  // namespace

bool window::pressedOwnStatusItem() {
  // The cast gives null for a flyout without a tray or with another kind of tray, and a tray of
  // another backend doesn't count either.
  auto t = std::dynamic_pointer_cast<tray>(flyout.Tray);
  return t && t->b == b && t->pressed();
}

// AppKit refuses key and main status to a borderless window by default, so a frameless window
// could not take keyboard input without these overrides.
std::vector<MethodDef> windowMethods() {
  return {
      method<&yes>("canBecomeKeyWindow"),
      method<&yes>("canBecomeMainWindow"),
      method<&windowNextKeyView>("selectKeyViewFollowingView:"),
      method<&windowPreviousKeyView>("selectKeyViewPrecedingView:"),
  };
}

// A flyout may become key but not main, so the window it belongs to can stay the main window while
// the user types in the panel.
std::vector<MethodDef> flyoutMethods() {
  return {
      method<&flyoutCanBecomeKey>("canBecomeKeyWindow"),
      method<&no>("canBecomeMainWindow"),
      method<&flyoutNextKeyView>("selectKeyViewFollowingView:"),
      method<&flyoutPreviousKeyView>("selectKeyViewPrecedingView:"),
  };
}

std::vector<MethodDef> windowDelegateMethods() {
  // The popover callbacks go into the same list, so one delegate class can serve both panels and
  // popovers.
  std::vector<MethodDef> methods = popoverDelegateMethods();
  // The elements of an initializer list are const, so each is copied into m, and the copy is then
  // moved into the vector.
  for (MethodDef m : {
           method<&shouldClose>("windowShouldClose:"),
           method<&willClose>("windowWillClose:"),
           method<&didBecomeKey>("windowDidBecomeKey:"),
           method<&didResignKey>("windowDidResignKey:"),
           method<&didResize>("windowDidResize:"),
           method<&didMove>("windowDidMove:"),
           method<&didChangeOcclusion>("windowDidChangeOcclusionState:"),
           method<&didMiniaturize>("windowDidMiniaturize:"),
           method<&didDeminiaturize>("windowDidDeminiaturize:"),
           method<&fullScreenOptions>("window:willUseFullScreenPresentationOptions:"),
           method<&didEnterFullScreen>("windowDidEnterFullScreen:"),
           method<&didExitFullScreen>("windowDidExitFullScreen:"),
           method<&observeValue>("observeValueForKeyPath:ofObject:change:context:"),
       }) {
    methods.push_back(std::move(m));
  }
  return methods;
}

}  // namespace darwin
