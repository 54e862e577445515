// Timers: a single fire after a duration, selectable or running a function.
//
// NewTimer's fire is a Select case (base::Recv(timer)); AfterFunc(d, fn) runs
// fn on a new task instead. Stop and Reset report whether the timer was still
// pending; after either returns, no fire from before the call can be received.
//
//   auto timer = base::NewTimer(interval);
//   for (;;) {
//     switch (base::Select({base::Recv(ctx.Done()), base::Recv(timer), base::Recv(printersSignal)})) {
//       case 0: return;
//       case 1: case 2: report(ctx); timer.Reset(interval); break;
//     }
//   }
//
// To wait a while, use base::Sleep(ctx, d), which ends early with the context.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/chan.h"
#include "base/time.h"

namespace base {

namespace detail {
struct TimerState;
// A one-shot timer whose fn runs on the timer thread itself; fn must be short
// and must not block. Used for context deadlines.
std::shared_ptr<TimerState> startInlineTimer(std::chrono::steady_clock::time_point when,
                                             std::function<void()> fn);
// Stops it (if still pending) and releases its fn.
void stopInlineTimer(const std::shared_ptr<TimerState>& t);
}  // namespace detail

// A handle to a timer; copies share it. A default Timer never fires.
class Timer {
 public:
  Timer() = default;

  // Prevents the fire. True when this call did so (the timer was pending, or
  // had fired without being received); false when it had already been
  // received, its function had started, or it was stopped.
  bool Stop() const;
  // Stop, then arms the timer again to fire d from now; returns what Stop would.
  bool Reset(Duration d) const;

 private:
  friend Timer NewTimer(Duration d);
  friend Timer AfterFunc(Duration d, std::function<void()> fn);
  friend Case Recv(const Timer& t);
  explicit Timer(std::shared_ptr<detail::TimerState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::TimerState> state_;
};

// A timer that fires once, d from now; receive the fire with Recv(timer).
Timer NewTimer(Duration d);
// A timer that runs fn on a new task d from now.
Timer AfterFunc(Duration d, std::function<void()> fn);
// Receives the fire of a NewTimer timer (never ready for an AfterFunc timer).
Case Recv(const Timer& t);

}  // namespace base
