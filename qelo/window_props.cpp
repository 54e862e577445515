// A window's properties and controls: each is one main-thread step against the
// native window, which does nothing once the window has closed.
#include <algorithm>

#include "qelo/app_services.h"
#include "qelo/loop.h"
#include "qelo/window.h"
#include "qelo/window_internal.h"

namespace qelo {
namespace {

Rectangle rectangle(platform::Rect r) { return {r.X, r.Y, r.Width, r.Height}; }
platform::Rect rect(Rectangle r) { return {r.X, r.Y, r.Width, r.Height}; }

}  // namespace

// Asks the native window on the main thread and waits for the answer. The null check is inside the
// step because the window may close before the step runs. A closed window gives T{}: false, 0, an
// empty string or an all-zero rectangle, so callers can't tell "closed" from a real answer of that
// value.
template <class T, class F>
T Window::get(F fn) {
  return onMainValue([&]() -> T { return native ? T(fn(*native)) : T{}; });
}

void Window::Show() {
  onMain([this] { showNow(true); });
}

void Window::ShowInactive() {
  onMain([this] { showNow(false); });
}

void Window::Hide() {
  onMain([this] {
    // A window that is already hidden gets neither the native call nor the event, so onHide fires
    // only for a real change from visible to hidden.
    if (!native || !native->IsVisible()) return;
    native->Hide();
    fire(onHide);
  });
}

void Window::Focus() { do_([](platform::Window& n) { n.Focus(); }); }
void Window::Blur() { do_([](platform::Window& n) { n.Blur(); }); }
void Window::Minimize() { do_([](platform::Window& n) { n.Minimize(); }); }
void Window::Maximize() { do_([](platform::Window& n) { n.Maximize(); }); }
void Window::Unmaximize() { do_([](platform::Window& n) { n.Unmaximize(); }); }
void Window::Restore() { do_([](platform::Window& n) { n.Restore(); }); }
void Window::Center() { do_([](platform::Window& n) { n.Center(); }); }

// The state is read and changed in one main-thread step. Calling IsMaximized and then Maximize
// from a worker would be two steps, and other main-thread work could change the state between
// them.
void Window::ToggleMaximize() {
  do_([](platform::Window& n) {
    if (n.IsMaximized()) {
      n.Unmaximize();
    } else {
      n.Maximize();
    }
  });
}

void Window::ToggleFullScreen() {
  do_([](platform::Window& n) { n.SetFullScreen(!n.IsFullScreen()); });
}

void Window::SetFullScreen(bool on) { do_([on](platform::Window& n) { n.SetFullScreen(on); }); }
// The state getters ask the native window each time and keep no copy, so they also reflect changes
// the user made.
bool Window::IsVisible() { return get<bool>([](platform::Window& n) { return n.IsVisible(); }); }
bool Window::IsFocused() { return get<bool>([](platform::Window& n) { return n.IsFocused(); }); }
bool Window::IsMinimized() { return get<bool>([](platform::Window& n) { return n.IsMinimized(); }); }
bool Window::IsMaximized() { return get<bool>([](platform::Window& n) { return n.IsMaximized(); }); }
bool Window::IsFullScreen() { return get<bool>([](platform::Window& n) { return n.IsFullScreen(); }); }

void Window::SetResizable(bool on) { do_([on](platform::Window& n) { n.SetResizable(on); }); }
void Window::SetMovable(bool on) { do_([on](platform::Window& n) { n.SetMovable(on); }); }
void Window::SetMinimizable(bool on) { do_([on](platform::Window& n) { n.SetMinimizable(on); }); }
void Window::SetMaximizable(bool on) { do_([on](platform::Window& n) { n.SetMaximizable(on); }); }
void Window::SetClosable(bool on) { do_([on](platform::Window& n) { n.SetClosable(on); }); }
void Window::SetAlwaysOnTop(bool on) { do_([on](platform::Window& n) { n.SetAlwaysOnTop(on); }); }
void Window::SetHasShadow(bool on) { do_([on](platform::Window& n) { n.SetHasShadow(on); }); }
void Window::SetIgnoreMouseEvents(bool on) { do_([on](platform::Window& n) { n.SetIgnoreMouseEvents(on); }); }
void Window::SetContentProtection(bool on) { do_([on](platform::Window& n) { n.SetContentProtection(on); }); }
void Window::FlashFrame(bool on) { do_([on](platform::Window& n) { n.FlashFrame(on); }); }
void Window::SetSkipTaskbar(bool on) { do_([on](platform::Window& n) { n.SetSkipTaskbar(on); }); }
void Window::SetVisibleOnAllWorkspaces(bool on) {
  do_([on](platform::Window& n) { n.SetVisibleOnAllWorkspaces(on); });
}
void Window::SetAutoHideMenuBar(bool on) { do_([on](platform::Window& n) { n.SetAutoHideMenu(on); }); }
bool Window::IsResizable() { return get<bool>([](platform::Window& n) { return n.IsResizable(); }); }
bool Window::IsMovable() { return get<bool>([](platform::Window& n) { return n.IsMovable(); }); }
bool Window::IsMinimizable() { return get<bool>([](platform::Window& n) { return n.IsMinimizable(); }); }
bool Window::IsMaximizable() { return get<bool>([](platform::Window& n) { return n.IsMaximizable(); }); }
bool Window::IsClosable() { return get<bool>([](platform::Window& n) { return n.IsClosable(); }); }
bool Window::IsAlwaysOnTop() { return get<bool>([](platform::Window& n) { return n.IsAlwaysOnTop(); }); }
bool Window::HasShadow() { return get<bool>([](platform::Window& n) { return n.HasShadow(); }); }

// The title is captured by reference, which relies on do_ returning only after the step has run.
void Window::SetTitle(const std::string& title) { do_([&](platform::Window& n) { n.SetTitle(title); }); }
std::string Window::Title() { return get<std::string>([](platform::Window& n) { return n.Title(); }); }
void Window::SetBounds(Rectangle r) { do_([r](platform::Window& n) { n.SetBounds(rect(r)); }); }
Rectangle Window::Bounds() { return get<Rectangle>([](platform::Window& n) { return rectangle(n.Bounds()); }); }
void Window::SetContentBounds(Rectangle r) { do_([r](platform::Window& n) { n.SetContentBounds(rect(r)); }); }
Rectangle Window::ContentBounds() {
  return get<Rectangle>([](platform::Window& n) { return rectangle(n.ContentBounds()); });
}

// A size that setFlyoutSize takes goes no further, and it is asked before the check for a closed
// window. Otherwise the position is kept: bounds of 40, 50, 300, 200 with SetSize(500, 400) become
// 40, 50, 500, 400. The numbers are passed on unchecked, zero included.
void Window::SetSize(int width, int height) {
  onMain([&] {
    if (setFlyoutSize(width, height) || !native) return;
    platform::Rect b = native->Bounds();
    native->SetBounds({b.X, b.Y, width, height});
  });
}

// Works like SetSize but reads and writes the content area, so the origin that stays put is the
// content's, not the frame's.
void Window::SetContentSize(int width, int height) {
  onMain([&] {
    if (setFlyoutSize(width, height) || !native) return;
    platform::Rect b = native->ContentBounds();
    native->SetContentBounds({b.X, b.Y, width, height});
  });
}

// Reading the size and writing the new bounds share one step, so a resize can't slip in between
// and be undone. A window at 10, 20 of 300 × 200 moved to 40, 50 ends with bounds 40, 50, 300,
// 200.
void Window::SetPosition(int x, int y) {
  do_([x, y](platform::Window& n) {
    platform::Rect b = n.Bounds();
    n.SetBounds({x, y, b.Width, b.Height});
  });
}

// Both numbers come from a single Bounds read, so they belong to the same moment even when called
// from a worker.
std::pair<int, int> Window::Size() {
  Rectangle b = Bounds();
  return {b.Width, b.Height};
}

std::pair<int, int> Window::ContentSize() {
  Rectangle b = ContentBounds();
  return {b.Width, b.Height};
}

// A closed window gives 0, 0, the same answer as an open one at the origin.
std::pair<int, int> Window::Position() {
  Rectangle b = Bounds();
  return {b.X, b.Y};
}

void Window::SetMinimumSize(int width, int height) {
  do_([=](platform::Window& n) { n.SetMinimumSize({width, height}); });
}

// Each side is passed on as given, without comparing it to the minimum size; 0 × 400 reaches the
// backend unchanged.
void Window::SetMaximumSize(int width, int height) {
  do_([=](platform::Window& n) { n.SetMaximumSize({width, height}); });
}

void Window::SetOpacity(double opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  do_([opacity](platform::Window& n) { n.SetOpacity(opacity); });
}

double Window::Opacity() { return get<double>([](platform::Window& n) { return n.Opacity(); }); }

void Window::SetVibrancy(const qelo::Vibrancy& material) {
  do_([&](platform::Window& n) { n.SetVibrancy(material); });
  // The content may draw differently over the material.
  Invalidate();
}

// An empty state becomes "normal" only when there is progress to show: a value of 3 with no state
// is sent as "normal" and 1, while 0 with no state keeps the state empty. A state given by the
// caller is never replaced, so "indeterminate" with -1 is sent with the value 0.
void Window::SetProgressBar(ProgressBar progress) {
  progress.Value = std::clamp(progress.Value, 0.0, 1.0);
  if (progress.State.empty() && progress.Value > 0) progress.State = "normal";
  do_([&](platform::Window& n) { n.SetProgressBar(progress.State, progress.Value); });
}

// On a closed window the step does not run and err keeps its initial value, so the caller sees no
// error although no icon was set.
base::Error Window::SetIcon(const std::vector<uint8_t>& image) {
  base::Error err;
  do_([&](platform::Window& n) { err = n.SetIcon(image); });
  return err;
}

void Window::SetMenu(std::shared_ptr<qelo::Menu> m) {
  onMain([&] {
    // Stored before the check for a native window, so the record holds the menu even when there is
    // nothing to show it on.
    menu = m;
    if (!native) return;
    // The backend gets a raw pointer to a snapshot, not the menu itself; the local keeps that
    // snapshot alive during the call.
    auto snap = menuSnapshot(m);
    native->SetMenu(snap.get());
  });
}

// A plain number that does not keep the native window open; 0 once it has closed.
uintptr_t Window::NativeHandle() { return get<uintptr_t>([](platform::Window& n) { return n.Handle(); }); }

}  // namespace qelo
