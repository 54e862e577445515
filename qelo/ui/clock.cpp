/*
 * Implements the clock interface on the base library: Now forwards to its time, and AfterFunc
 * wraps its timer in an object that passes on Reset and Stop.
 */
#include "qelo/ui/clock.h"

#include "base/timer.h"

namespace ui {

namespace {

class systemTimer : public clockTimer {
 public:
  explicit systemTimer(base::Timer t) : t_(std::move(t)) {}
  bool Reset(base::Duration d) override { return t_.Reset(d); }
  bool Stop() override { return t_.Stop(); }

 private:
  base::Timer t_;
};

class systemClockImpl : public clock {
 public:
  base::Time Now() override { return base::Now(); }
  std::unique_ptr<clockTimer> AfterFunc(base::Duration d, std::function<void()> fn) override {
    return std::make_unique<systemTimer>(base::AfterFunc(d, std::move(fn)));
  }
};

}  // namespace

clock& systemClock() {
  // Built on first use and shared by every caller.
  static systemClockImpl c;
  return c;
}

}  // namespace ui
