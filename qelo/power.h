// The power service: suspend, resume and screen-lock events reported by the
// backend once its power watch runs.
//
//   qelo::Power.OnResume([] { agent.Reconnect(); });
#pragma once

#include <functional>
#include <string>

#include "qelo/events.h"

namespace qelo {

class PowerModule {
 public:
  Remover OnSuspend(std::function<void()> fn) { return onSuspend.add(std::move(fn)); }
  Remover OnResume(std::function<void()> fn) { return onResume.add(std::move(fn)); }
  Remover OnLockScreen(std::function<void()> fn) { return onLockScreen.add(std::move(fn)); }
  Remover OnUnlockScreen(std::function<void()> fn) { return onUnlockScreen.add(std::move(fn)); }

  // Fires the list of "suspend", "resume", "lock-screen" or "unlock-screen" on
  // the calling thread; any other kind is ignored.
  void event(const std::string& kind);

 private:
  listeners<void()> onSuspend;
  listeners<void()> onResume;
  listeners<void()> onLockScreen;
  listeners<void()> onUnlockScreen;
};

// The process's power service.
extern PowerModule Power;

}  // namespace qelo
