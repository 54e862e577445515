/*
 * Holds early requests to show the main window until there is a function to show it, looks for a
 * flag among arguments, and turns a window's close into a hide until quitting is marked.
 */
#include "agent-client/window_lifecycle.h"

#include <utility>

#include "base/strings.h"
#include "qelo/window.h"

namespace agentclient {

void mainWindowActivator::Set(std::function<void()> show) {
  std::function<void()> run;
  {
    std::lock_guard lock(mu_);
    show_ = std::move(show);
    // The exchange clears the flag as it reads it: three early shows give one run here, and a
    // second Set gives none.
    if (std::exchange(pending_, false)) run = show_;
  }
  // Outside the lock: the show waits for the main thread, whose listeners
  // may be calling Show meanwhile.
  if (run) run();
}

void mainWindowActivator::Show() {
  std::function<void()> run;
  {
    std::lock_guard lock(mu_);
    if (show_) {
      run = show_;
    } else {
      pending_ = true;
    }
  }
  if (run) run();
}

bool hasArgument(const std::vector<std::string>& args, std::string_view name) {
  for (const std::string& arg : args) {
    if (base::EqualFold(base::TrimSpace(arg), name)) return true;
  }
  return false;
}

std::function<void(qelo::CloseEvent&)> windowCloseRule::listener(std::function<void()> hide) const {
  return [state = state_, hide = std::move(hide)](qelo::CloseEvent& ev) {
    if (state->load()) return;
    ev.PreventDefault();
    hide();
  };
}

}  // namespace agentclient
