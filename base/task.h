// Tasks and waiting for them.
//
// Go starts a function on a task of its own (a detached thread) and returns at
// once. Nothing may escape a task: a Panic or any other exception that does is
// printed with its stack to standard error and ends the process, as an
// unrecovered panic does. A task that must be waited for reports through a
// channel or a WaitGroup:
//
//   base::WaitGroup wg;
//   for (auto& printer : printers) {
//     wg.Go([&ctx, printer] { refresh(ctx, printer); });
//   }
//   wg.Wait();
//
// Long waits inside tasks go through a context (base::Sleep, Select on
// ctx.Done()) so that they end when the work is cancelled.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/time.h"

namespace base {

namespace detail {
struct TaskBody {
  virtual ~TaskBody() = default;
  virtual void run() = 0;
};
void startTask(std::unique_ptr<TaskBody> body);
}  // namespace detail

// Runs fn on a new task. fn may be move-only.
template <class F>
void Go(F&& fn) {
  struct Body final : detail::TaskBody {
    explicit Body(F&& f) : fn(std::forward<F>(f)) {}
    void run() override { fn(); }
    std::decay_t<F> fn;
  };
  detail::startTask(std::make_unique<Body>(std::forward<F>(fn)));
}

// Counts outstanding work; Wait returns when the count is back at zero.
class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  // Panics when the count would go below zero.
  void Add(int delta);
  void Done() { Add(-1); }
  void Wait();
  // False when d passed while work was still outstanding.
  bool WaitFor(Duration d);

  // Add(1), then runs fn on a new task and calls Done when it returns.
  template <class F>
  void Go(F&& fn) {
    Add(1);
    base::Go([this, f = std::decay_t<F>(std::forward<F>(fn))]() mutable {
      f();
      Done();
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long count_ = 0;
};

}  // namespace base
