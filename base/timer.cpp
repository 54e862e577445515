#include "base/timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/errors.h"
#include "base/task.h"

namespace base {
namespace detail {

// The timer service's lock guards the changing fields, which also makes a fire
// and a Stop of the same timer happen one after the other, never interleaved.
struct TimerState {
  bool pending = false;
  std::chrono::steady_clock::time_point when;
  uint64_t seq = 0;
  std::shared_ptr<std::function<void()>> fn;  // AfterFunc: runs on a new task
  // Set when the timer is made, then never changed.
  std::shared_ptr<ChanCore> fire;  // NewTimer: a fire goes here
  bool inlineFn = false;           // fn runs on the timer thread
};

namespace {

using Clock = std::chrono::steady_clock;

// One thread that keeps every pending timer in order of its time.
class TimerService {
 public:
  static TimerService& get() {
    // Never destroyed: detached tasks may use timers while the process exits.
    static TimerService* service = new TimerService();
    return *service;
  }

  // Both with mu held.
  bool stopLocked(TimerState& t) {
    bool stopped = false;
    if (t.pending) {
      queue_.erase({t.when, t.seq});
      t.pending = false;
      stopped = true;
    }
    if (t.fire) {
      // A fire that nobody received yet is stale now.
      Op op{t.fire.get(), OpKind::kRecv, nullptr};
      if (selectOps(&op, 1, true, nullptr) == 0) stopped = true;
    }
    return stopped;
  }
  void armLocked(const std::shared_ptr<TimerState>& t, Clock::time_point when) {
    t->pending = true;
    t->when = when;
    t->seq = ++seq_;
    queue_.emplace(std::make_pair(when, t->seq), t);
    cv_.notify_one();
  }

  std::mutex mu;

 private:
  TimerService() { std::thread([this] { run(); }).detach(); }

  void run() {
    std::unique_lock lk(mu);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto first = queue_.begin();
      // A copy: the entry may be gone by the time the wait returns.
      Clock::time_point when = first->first.first;
      if (when > Clock::now()) {
        cv_.wait_until(lk, when);
        continue;
      }
      std::shared_ptr<TimerState> t = std::move(first->second);
      queue_.erase(first);
      t->pending = false;
      std::shared_ptr<std::function<void()>> fn;
      if (t->fire) {
        // Capacity 1 and drained by every Reset: a fire is never lost to a full buffer.
        Op op{t->fire.get(), OpKind::kSend, nullptr};
        selectOps(&op, 1, true, nullptr);
      } else if (t->inlineFn) {
        fn = std::move(t->fn);
      } else {
        fn = t->fn;
      }
      // Run and release outside the lock: fn, or the last reference to t,
      // may own things whose destructors use timers.
      lk.unlock();
      if (fn && t->inlineFn) {
        (*fn)();
      } else if (fn) {
        Go([fn] { (*fn)(); });
      }
      fn.reset();
      t.reset();
      lk.lock();
    }
  }

  std::condition_variable cv_;
  std::map<std::pair<Clock::time_point, uint64_t>, std::shared_ptr<TimerState>> queue_;
  uint64_t seq_ = 0;
};

}  // namespace

std::shared_ptr<TimerState> startInlineTimer(Clock::time_point when, std::function<void()> fn) {
  auto t = std::make_shared<TimerState>();
  t->fn = std::make_shared<std::function<void()>>(std::move(fn));
  t->inlineFn = true;
  TimerService& s = TimerService::get();
  std::lock_guard lk(s.mu);
  s.armLocked(t, when);
  return t;
}

void stopInlineTimer(const std::shared_ptr<TimerState>& t) {
  TimerService& s = TimerService::get();
  std::shared_ptr<std::function<void()>> fn;
  {
    std::lock_guard lk(s.mu);
    s.stopLocked(*t);
    fn = std::move(t->fn);
  }
  // fn may hold the last reference to whatever owns t; let it go unlocked.
}

}  // namespace detail

bool Timer::Stop() const {
  if (!state_) return false;
  detail::TimerService& s = detail::TimerService::get();
  std::lock_guard lk(s.mu);
  return s.stopLocked(*state_);
}

bool Timer::Reset(Duration d) const {
  if (!state_) Panic("base::Timer: Reset of a timer not made by NewTimer or AfterFunc");
  detail::TimerService& s = detail::TimerService::get();
  auto when = detail::deadlineAfter(d);
  std::lock_guard lk(s.mu);
  bool stopped = s.stopLocked(*state_);
  s.armLocked(state_, when);
  return stopped;
}

Timer NewTimer(Duration d) {
  auto t = std::make_shared<detail::TimerState>();
  t->fire = detail::newEventCore(1);
  Timer timer(t);
  timer.Reset(d);
  return timer;
}

Timer AfterFunc(Duration d, std::function<void()> fn) {
  auto t = std::make_shared<detail::TimerState>();
  t->fn = std::make_shared<std::function<void()>>(std::move(fn));
  Timer timer(t);
  timer.Reset(d);
  return timer;
}

Case Recv(const Timer& t) {
  // fire is set when the timer is made and never changes.
  std::shared_ptr<detail::ChanCore> fire = t.state_ ? t.state_->fire : nullptr;
  return detail::CaseMaker::chan(std::move(fire), detail::OpKind::kRecv, nullptr);
}

}  // namespace base
