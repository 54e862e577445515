// What the backend reports about a window, the window's listeners, and the
// close flow down to the teardown that releases everything a window holds.
#include <algorithm>
#include <cmath>
#include <limits>

#include "qelo/app_internal.h"
#include "qelo/app_services.h"
#include "qelo/loop.h"
#include "qelo/service.h"
#include "qelo/window.h"
#include "qelo/window_internal.h"

namespace qelo {
namespace {

// Teardowns that are destroying child windows right now; main thread only.
int closingChildren = 0;

// v moved by the truncated offset, held at the ends of the integers (a page
// may report a drop anywhere).
int offsetBy(int v, double offset) {
  // The sum is made in double, where it cannot overflow as int would. Truncation goes toward zero:
  // 10 moved by 2.9 gives 12, and by -2.9 gives 8.
  double sum = double(v) + std::trunc(offset);
  // A NaN would pass through clamp unchanged, and converting it to int is undefined, so the value
  // stays unmoved.
  if (std::isnan(sum)) return v;
  return static_cast<int>(std::clamp<double>(sum, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

// ---- the backend's window callbacks

bool windowHandler::ShouldClose() {
  // Asks the listeners when the backend wants to close the window. A refusal leaves the window as
  // it was; otherwise the backend goes on closing and the teardown waits for Closed.
  CloseEvent ev;
  ev.Window = w;
  fire1(w->onClose, ev);
  if (ev.DefaultPrevented()) return false;
  w->closeState();
  return true;
}

// May come inside destroy() or after it; teardown runs only once, so a late report does nothing.
void windowHandler::Closed() { w->teardown(); }

void windowHandler::Focused() {
  {
    std::lock_guard lock(registry().mu);
    registry().focused = w;
  }
  // Fired after the lock is released, since a listener may close a window and teardown takes the
  // same lock.
  fire(w->onFocus);
}

void windowHandler::Blurred() {
  {
    std::lock_guard lock(registry().mu);
    // Cleared only if this window still holds the focus: when another window's Focused comes
    // before this Blurred, the newer entry must stay.
    if (registry().focused == w) registry().focused = nullptr;
  }
  fire(w->onBlur);
}

void windowHandler::MenuItemClicked(int id) {
  // A click that arrives after the teardown is dropped.
  if (w->native) menuItemClicked(id, w);
}

void windowHandler::Resized() {
  w->stateChanged();
  w->placeFlyouts();
  fire(w->onResize);
}

void windowHandler::Moved() {
  w->stateChanged();
  w->placeFlyouts();
  fire(w->onMove);
}

void windowHandler::Minimized() {
  w->stateChanged();
  fire(w->onMinimize);
}

void windowHandler::Restored() {
  w->stateChanged();
  fire(w->onRestore);
}

void windowHandler::Maximized() {
  w->stateChanged();
  fire(w->onMaximize);
}

void windowHandler::Unmaximized() {
  w->stateChanged();
  fire(w->onUnmaximize);
}

void windowHandler::EnteredFullScreen() {
  w->stateChanged();
  fire(w->onEnterFullScreen);
}

void windowHandler::LeftFullScreen() {
  w->stateChanged();
  fire(w->onLeaveFullScreen);
}

void windowHandler::TitleBarChanged() {
  w->sendTitleBar();
  // The local copy keeps the connection alive during the call, even if the callback detaches the
  // content.
  if (auto c = w->conn; c && c->TitleBarChanged) c->TitleBarChanged();
}


// ---- listeners

Remover Window::OnClose(std::function<void(CloseEvent&)> fn) { return onClose.add(std::move(fn)); }
Remover Window::OnClosed(std::function<void()> fn) { return onClosed.add(std::move(fn)); }
Remover Window::OnFocus(std::function<void()> fn) { return onFocus.add(std::move(fn)); }
Remover Window::OnBlur(std::function<void()> fn) { return onBlur.add(std::move(fn)); }
Remover Window::OnShow(std::function<void()> fn) { return onShow.add(std::move(fn)); }
Remover Window::OnHide(std::function<void()> fn) { return onHide.add(std::move(fn)); }
Remover Window::OnReadyToShow(std::function<void()> fn) { return onReadyToShow.add(std::move(fn)); }
Remover Window::OnResize(std::function<void()> fn) { return onResize.add(std::move(fn)); }
Remover Window::OnFileDrop(std::function<void(const FileDropEvent&)> fn) { return onFileDrop.add(std::move(fn)); }
Remover Window::OnMove(std::function<void()> fn) { return onMove.add(std::move(fn)); }
Remover Window::OnMaximize(std::function<void()> fn) { return onMaximize.add(std::move(fn)); }
Remover Window::OnUnmaximize(std::function<void()> fn) { return onUnmaximize.add(std::move(fn)); }
Remover Window::OnMinimize(std::function<void()> fn) { return onMinimize.add(std::move(fn)); }
Remover Window::OnRestore(std::function<void()> fn) { return onRestore.add(std::move(fn)); }
Remover Window::OnEnterFullScreen(std::function<void()> fn) { return onEnterFullScreen.add(std::move(fn)); }
Remover Window::OnLeaveFullScreen(std::function<void()> fn) { return onLeaveFullScreen.add(std::move(fn)); }

// ---- closing

void Window::Close() {
  // The result of close() is dropped here, so a caller of Close is not told of a refusal.
  onMain([this] { close(); });
}

void Window::Destroy() {
  onMain([this] { destroy(); });
}

bool Window::close() {
  // True means the window is gone, so one that is already closed counts as a success and its
  // listeners are not asked again.
  if (!native) return true;
  CloseEvent ev;
  ev.Window = shared_from_this();
  fire1(onClose, ev);
  if (ev.DefaultPrevented()) return false;
  // Does nothing if a listener has already destroyed the window.
  destroy();
  return true;
}

void Window::destroy() {
  if (!native) return;
  closeState();
  // The backend may report Closed inside Close, which tears the window down
  // and lets go of native; the local reference keeps the object for the call.
  std::shared_ptr<platform::Window> n = native;
  n->Close();
  // If Closed came inside Close, native is already null and this returns at once. If the report
  // comes later, the teardown happens here, so the window is destroyed when destroy() returns.
  teardown();
}

void Window::teardown() {
  // Native doubles as the mark of an open window, which keeps the steps below from running twice.
  if (!native) return;
  cancelDataDrag();
  destroyWebViews();
  detachContent();
  // From here on, Close or Destroy called by a child, the page's cancel or a listener returns at
  // once.
  native = nullptr;
  destroyed = true;
  {
    // Nothing held can reach a page any more.
    std::lock_guard lock(outMu);
    held.clear();
    heldBytes = 0;
  }
  // Holds the window through the rest of the teardown, since the registry's reference is dropped
  // just below.
  auto self = shared_from_this();
  std::vector<std::shared_ptr<Window>> children;
  {
    std::lock_guard lock(registry().mu);
    auto& list = registry().list;
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    if (registry().focused == self) registry().focused = nullptr;
    // Children are only collected under the lock. Destroying them here would take the same lock
    // again and change the list during the loop.
    for (const auto& w : list) {
      if (w->parent == self) children.push_back(w);
    }
  }
  // The children's teardowns must not each find the application without windows.
  closingChildren++;
  for (const auto& child : children) child->destroy();
  closingChildren--;
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu);
    // Copied under the lock and called outside it, so that the cancel function does not run with
    // mu held.
    cancel = pageCancel;
  }
  if (cancel) cancel();
  releaseWaits(errWindowDestroyed);
  fire(onClosed);
  // A counter and not a flag, because teardowns nest: with a grandchild it reaches 2 and drops
  // back to 1, so the child still skips this check. Only the outermost teardown, back at 0, may
  // report the last window, and it does so after its closed listeners.
  if (closingChildren == 0 && Windows().empty()) appInternal::lastWindowClosed();
}

void Window::detachContent() {
  if (!conn) return;
  // The member is emptied before Detach is called, so the callback already finds the window
  // without a connection, while the local reference keeps the connection alive.
  std::shared_ptr<surface::Conn> c = std::move(conn);
  conn = nullptr;
  if (c->Detach) c->Detach();
}

void Window::filesDropped(const std::vector<std::string>& paths, int x, int y) {
  if (paths.empty()) return;
  // A child web view reports in its own coordinates; the host's listeners
  // think in the host content's.
  if (std::optional<platform::RectF> frame = webViewFrame(native)) {
    // A drop at (5, 7) in a web view whose frame starts at (100.6, 40) becomes (105, 47).
    x = offsetBy(x, frame->X);
    y = offsetBy(y, frame->Y);
  }
  FileDropEvent ev{paths, x, y};
  fire1(top()->onFileDrop, ev);
  // The event carries file paths, so only a trusted page is sent it; the application's listeners
  // have been told either way.
  if (!trusted) return;
  base::Result<std::string> event = EncodeEvent("qelo:file-drop", ev);
  if (event.ok()) enqueue(message{std::move(*event), {}, {}}, true);
}

// ---- what the application and menus need of the windows

bool closeAllWindows() {
  for (const auto& w : Windows()) {
    // Stops at the first refusal, with earlier windows already closed: if b of a, b, c refuses, a
    // is gone and c is never asked. A child that went with its parent counts as closed.
    if (!windowAccess::close(*w)) return false;
  }
  return true;
}

std::shared_ptr<Window> focusedWindow() { return FocusedWindow(); }

std::shared_ptr<platform::Window> nativeWindow(const std::shared_ptr<Window>& window) {
  return window ? windowAccess::native(*window) : nullptr;
}

std::vector<std::pair<std::shared_ptr<platform::Window>, std::shared_ptr<Menu>>> windowMenus() {
  std::vector<std::pair<std::shared_ptr<platform::Window>, std::shared_ptr<Menu>>> out;
  for (const auto& w : Windows()) {
    auto native = windowAccess::native(*w);
    auto menu = windowAccess::menu(*w);
    // Windows without a menu, or already torn down, are left out.
    if (native && menu) out.emplace_back(native, menu);
  }
  return out;
}

roleTarget windowRoleTarget(const std::shared_ptr<Window>& window) {
  roleTarget t;
  // Without a window the target stays at its defaults.
  if (!window) return t;
  t.native = windowAccess::native(*window);
  t.content = windowAccess::hasContent(*window);
  auto conn = windowAccess::conn(*window);
  t.connected = conn != nullptr;
  if (conn) t.toggleDevTools = conn->ToggleDevTools;
  // Goes through the refusable close, so listeners are asked. The captured pointer keeps the
  // window object alive as long as the target, and a call after the teardown does nothing.
  t.close = [window] { windowAccess::close(*window); };
  t.surfaceEvent = [window](const platform::SurfaceEvent& ev) { return windowAccess::surfaceEvent(*window, ev); };
  return t;
}

}  // namespace qelo
