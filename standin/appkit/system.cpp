// The system's side of the main thread: actions that arrive from outside the
// application (Apple events, activation, appearance changes) queue here and
// run, in order, from a run-loop source in the common modes.
#include <deque>
#include <mutex>

#include "standin/appkit/appkit.h"
#include "standin/cf/runloop.h"

namespace standin {
namespace {

struct actionQueue {
  std::mutex mu;
  std::deque<std::function<void()>> pending;
  RunLoopSource* source = nullptr;
};

actionQueue& actions() {
  static auto* q = new actionQueue;
  return *q;
}

// Runs what was queued when it started; actions queued meanwhile run at the
// next turn, which queueing them signals.
void performActions(void*) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(actions().mu);
    batch.swap(actions().pending);
  }
  for (auto& fn : batch) fn();
}

}  // namespace

void systemAction(std::function<void()> fn) {
  actionQueue& q = actions();
  {
    std::lock_guard lock(q.mu);
    q.pending.push_back(std::move(fn));
  }
  q.source->signalled.store(true, std::memory_order_release);
  mainRunLoop()->wake();
}

bool systemActionsPending() {
  std::lock_guard lock(actions().mu);
  return !actions().pending.empty();
}

void declareSystemActions() {
  auto* s = static_cast<RunLoopSource*>(makeImmortal(allocInstance(RunLoopSource::klass)));
  s->perform = performActions;
  actions().source = s;
  mainRunLoop()->add(s, kCommonModes);
}

}  // namespace standin
