// The main window's life around start-up: showing it from anywhere, even
// before it exists; bringing it forward; and keeping it alive, hidden, when
// the user closes it, until the application quits.
//
//   mainWindowActivator activator;
//   qelo::App.OnSecondInstance([&](auto&, auto&) { activator.Show(); });   // may come first
//   ... once the window exists:
//   activator.Set([w] { qelo::App.Show(); restoreAgentWindow(*w); });
//
//   windowCloseRule closing;
//   qelo::App.OnBeforeQuit([closing](qelo::QuitEvent&) { closing.markQuitting(); });
//   w->OnClose(closing.listener([weak] { if (auto w = weak.lock()) w->Hide(); }));
#pragma once

#include <atomic>
#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qelo {
struct CloseEvent;
}

namespace agentclient {

// What bringing the main window forward needs of a window; qelo::Window has it.
template <class W>
concept agentWindow = requires(W& w) {
  w.Focus();
  { w.IsMinimized() } -> std::convertible_to<bool>;
  w.Restore();
  w.Show();
};

// De-minimises the window when it is minimised, shows it, then gives it the
// keyboard focus.
template <agentWindow W>
void restoreAgentWindow(W& window) {
  if (window.IsMinimized()) window.Restore();
  window.Show();
  window.Focus();
}

// Relays requests to show the main window, from any thread. Requests made
// before the window exists collapse into one show, carried out when the
// show function is set.
class mainWindowActivator {
 public:
  // Stores the show function and runs it once when a show was asked for
  // before.
  void Set(std::function<void()> show);
  // Shows the window now, or once Set has been called.
  void Show();

 private:
  std::mutex mu_;
  std::function<void()> show_;
  bool pending_ = false;
};

// True when some argument, trimmed of white space, equals name regardless of
// letter case. The caller leaves the program path out of args.
bool hasArgument(const std::vector<std::string>& args, std::string_view name);

// Closing the main window only hides it while the application runs on in the
// status bar; once the application is quitting, the close goes ahead, or the
// window would refuse the quit itself. Copies share one state.
class windowCloseRule {
 public:
  // Called by the before-quit listener, before any window is asked to close.
  void markQuitting() const { state_->store(true); }
  bool quitting() const { return state_->load(); }
  // The window's close listener: while not quitting it prevents the close and
  // calls hide.
  std::function<void(qelo::CloseEvent&)> listener(std::function<void()> hide) const;

 private:
  std::shared_ptr<std::atomic<bool>> state_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace agentclient
