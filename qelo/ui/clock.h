// The clock the engine schedules on: the system time with base timers, or a
// test clock whose timers fire when the test advances it.
#pragma once

#include <functional>
#include <memory>

#include "base/time.h"

namespace ui {

class clockTimer {
 public:
  virtual ~clockTimer() = default;
  // Arms the timer again d from now; true when it was pending.
  virtual bool Reset(base::Duration d) = 0;
  // True when this call kept a pending fire from happening.
  virtual bool Stop() = 0;
};

class clock {
 public:
  virtual ~clock() = default;
  virtual base::Time Now() = 0;
  // A timer that calls fn once, d from now, on a thread of the clock's own.
  virtual std::unique_ptr<clockTimer> AfterFunc(base::Duration d, std::function<void()> fn) = 0;
};

clock& systemClock();

}  // namespace ui
