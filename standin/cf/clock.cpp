/*
 * Keeps one process-wide time that runs either from the machine's steady clock or, in Manual mode,
 * from a stored number. Both readings live in a single state under one mutex, and SetMode carries
 * the value across a switch so that time does not run backwards. The run loop moves Manual time
 * with clockJumpTo, while Advance adds to it and then wakes the main loop.
 */
#include "standin/cf/clock.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "standin/cf/runloop.h"
#include "standin/control/clock.h"

namespace standin {
namespace {

// Seconds between the Unix epoch and the reference date, 2001-01-01 UTC.
constexpr double kReferenceDate = 978307200.0;

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct state {
  std::mutex mu;
  bool manual = false;
  double manualNow = 0;
  // Realtime reading = steady clock + offset.
  double offset =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - kReferenceDate -
      steadySeconds();
};

state& st() {
  static auto* s = new state;
  return *s;
}

}  // namespace

double clockSeconds() {
  state& s = st();
  std::lock_guard lock(s.mu);
  return s.manual ? s.manualNow : steadySeconds() + s.offset;
}

bool clockManual() {
  std::lock_guard lock(st().mu);
  return st().manual;
}

void clockJumpTo(double t) {
  std::lock_guard lock(st().mu);
  if (st().manual && t > st().manualNow) st().manualNow = t;
}

namespace clock {

void SetMode(Mode mode) {
  state& s = st();
  std::lock_guard lock(s.mu);
  bool manual = mode == Mode::Manual;
  if (manual == s.manual) return;
  double steady = steadySeconds();
  if (manual) {
    s.manualNow = steady + s.offset;
  } else if (steady + s.offset < s.manualNow) {
    // Returning to real time may jump forward but not back: with steady 40, offset 400 and
    // manualNow 500, the offset becomes 460 and the clock resumes at 500.
    s.offset = s.manualNow - steady;
  }
  s.manual = manual;
}

Mode CurrentMode() { return clockManual() ? Mode::Manual : Mode::Realtime; }

double Now() { return clockSeconds(); }

void Advance(double seconds) {
  {
    std::lock_guard lock(st().mu);
    if (!st().manual || seconds <= 0) return;
    st().manualNow += seconds;
  }
  // Woken after the new time is stored and the lock dropped, so the loop checks its timers against
  // the advanced clock.
  mainRunLoop()->wake();
}

}  // namespace clock
}  // namespace standin
