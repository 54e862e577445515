/*
 * Runs a thread's event loop by calling due timers, signalled sources and observers, then sleeping
 * in poll until there is more to do. run repeats the turn and decides when to leave; each pass
 * works on a retained snapshot from itemsIn, so callouts run without the lock and may add, remove
 * or invalidate items. The mutex guards the item lists and the mode stack, while atomic flags
 * carry signals, stops and invalidation between threads. A change from another thread has to be
 * stored first and then announced through the eventfd, which wait watches beside the foreign
 * loop's descriptors.
 */
#include "standin/cf/runloop.h"

#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "standin/cf/clock.h"

namespace standin {

Class RunLoopSource::klass = nullptr;
Class RunLoopObserver::klass = nullptr;
Class RunLoopTimer::klass = nullptr;
Class RunLoopObj::klass = nullptr;

RunLoopSource::~RunLoopSource() {
  if (release) release(info);
}
RunLoopObserver::~RunLoopObserver() {
  if (release) release(info);
}
RunLoopTimer::~RunLoopTimer() {
  if (release) release(info);
}

namespace {

// Real time a Manual-clock wait without a deadline may block before the
// process is deemed stuck.
constexpr int kWatchdogMillis = 30000;
// How long a coming wait must be for the loop to give free heap pages back first.
constexpr double kIdleTrimSeconds = 1.0;

const std::vector<std::string>& commonModes() {
  static const auto* m = new std::vector<std::string>{kDefaultMode, kModalPanelMode, kEventTrackingMode};
  return *m;
}

bool itemValid(id item) {
  if (auto* s = stateOf<RunLoopSource>(item)) return s->valid.load();
  if (auto* o = stateOf<RunLoopObserver>(item)) return o->valid.load();
  if (auto* t = stateOf<RunLoopTimer>(item)) return t->valid.load();
  return false;
}

template <class T>
int64_t orderOf(id item) {
  return static_cast<T*>(item)->order;
}

// Gives back the references that itemsIn took, on every way out of the scope, so items stay alive
// while their callouts run even if a callout removes them.
struct released {
  std::vector<id>& items;
  ~released() {
    for (id o : items) releaseObj(o);
  }
};

}  // namespace

RunLoopObj::RunLoopObj() {
  // Non-blocking because drainWakeups reads until the read fails; a blocking descriptor would hang
  // there once the counter is empty.
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    std::perror("standin: eventfd");
    std::abort();
  }
}

RunLoopObj::~RunLoopObj() {
  for (auto* list : {&sources_, &observers_, &timers_}) {
    for (auto& e : *list) releaseObj(e.item);
  }
  ::close(wakeFd_);
}

void RunLoopObj::add(id item, const std::string& mode) {
  if (!item) return;
  std::vector<entry>* list = stateOf<RunLoopSource>(item)     ? &sources_
                             : stateOf<RunLoopObserver>(item) ? &observers_
                             : stateOf<RunLoopTimer>(item)    ? &timers_
                                                              : nullptr;
  if (!list) {
    violation("run loop: adding an object that is no source, observer or timer");
    return;
  }
  // The common name itself is not stored: it becomes one entry for each of the three modes, so
  // later lookups only compare exact names.
  std::vector<std::string> modes = mode == kCommonModes ? commonModes() : std::vector<std::string>{mode};
  {
    std::lock_guard lock(mu_);
    for (const std::string& m : modes) {
      bool present = std::any_of(list->begin(), list->end(), [&](const entry& e) { return e.item == item && e.mode == m; });
      if (!present) list->push_back({retainObj(item), m});
    }
  }
  // A loop already asleep computed its timeout without this item, so it has to wake and look
  // again.
  wake();
}

void RunLoopObj::remove(id item, const std::string& mode) {
  std::vector<id> dropped;
  {
    std::lock_guard lock(mu_);
    for (auto* list : {&sources_, &observers_, &timers_}) {
      std::erase_if(*list, [&](const entry& e) {
        bool match = e.item == item && (mode == kCommonModes
                                            ? std::find(commonModes().begin(), commonModes().end(), e.mode) !=
                                                  commonModes().end()
                                            : e.mode == mode);
        if (match) dropped.push_back(e.item);
        return match;
      });
    }
  }
  // Released after the lock is dropped, since a last release may run the item's destructor and
  // with it a client callback, which could call back into this loop; mu_ is not recursive.
  for (id o : dropped) releaseObj(o);
}

// Drops invalid entries of every mode, then returns the valid ones in this mode, each with a
// reference the caller must release.
std::vector<id> RunLoopObj::itemsIn(std::vector<entry>& list, const std::string& mode) {
  std::vector<id> out;
  std::vector<id> pruned;
  {
    std::lock_guard lock(mu_);
    std::erase_if(list, [&](const entry& e) {
      if (itemValid(e.item)) return false;
      pruned.push_back(e.item);
      return true;
    });
    for (const entry& e : list) {
      if (e.mode == mode) out.push_back(retainObj(e.item));
    }
  }
  for (id o : pruned) releaseObj(o);
  return out;
}

void RunLoopObj::fireTimers(const std::string& mode) {
  std::vector<id> items = itemsIn(timers_, mode);
  released keep{items};
  std::stable_sort(items.begin(), items.end(), [](id a, id b) {
    auto* x = static_cast<RunLoopTimer*>(a);
    auto* y = static_cast<RunLoopTimer*>(b);
    double fx = x->fireDate.load(), fy = y->fireDate.load();
    return fx != fy ? fx < fy : x->order < y->order;
  });
  double now = clockSeconds();
  for (id item : items) {
    auto* t = static_cast<RunLoopTimer*>(item);
    double due = t->fireDate.load();
    if (!t->valid.load() || due > now) continue;
    if (t->interval > 0) {
      // Moves on in whole intervals from the old date and skips missed ones: due 10, interval 3
      // and now 17 give 3 periods and a next date of 19. Stored before the callout, so a date set
      // inside it stands.
      double periods = std::floor((now - due) / t->interval) + 1;
      t->fireDate.store(due + periods * t->interval);
    } else {
      t->valid.store(false);
    }
    withPool([&] { t->callout(item, t->info); });
  }
}

bool RunLoopObj::performSources(const std::string& mode) {
  std::vector<id> items = itemsIn(sources_, mode);
  released keep{items};
  std::stable_sort(items.begin(), items.end(),
                   [](id a, id b) { return orderOf<RunLoopSource>(a) < orderOf<RunLoopSource>(b); });
  bool handled = false;
  for (id item : items) {
    auto* s = static_cast<RunLoopSource*>(item);
    // The exchange clears the flag before perform runs, so a signal that arrives during perform is
    // kept for the next turn.
    if (!s->valid.load() || !s->signalled.exchange(false, std::memory_order_acq_rel)) continue;
    handled = true;
    withPool([&] { s->perform(s->info); });
  }
  return handled;
}

void RunLoopObj::notifyObservers(const std::string& mode, uint64_t activity) {
  std::vector<id> items = itemsIn(observers_, mode);
  released keep{items};
  std::vector<id> due;
  for (id o : items) {
    if (static_cast<RunLoopObserver*>(o)->activities & activity) due.push_back(o);
  }
  std::stable_sort(due.begin(), due.end(),
                   [](id a, id b) { return orderOf<RunLoopObserver>(a) < orderOf<RunLoopObserver>(b); });
  for (id item : due) {
    auto* o = static_cast<RunLoopObserver*>(item);
    if (!o->valid.load()) continue;
    // Cleared before the callout so that a run nested inside it cannot call a one-shot observer
    // again.
    if (!o->repeats) o->valid.store(false);
    withPool([&] { o->callout(item, activity, o->info); });
  }
}

bool RunLoopObj::anySignalled(const std::string& mode) {
  std::lock_guard lock(mu_);
  return std::any_of(sources_.begin(), sources_.end(), [&](const entry& e) {
    auto* s = static_cast<RunLoopSource*>(e.item);
    return e.mode == mode && s->valid.load() && s->signalled.load(std::memory_order_acquire);
  });
}

double RunLoopObj::nextTimer(const std::string& mode) {
  std::lock_guard lock(mu_);
  // Starts beyond kNoDeadline, so with no timer in the mode wait sees no deadline unless the
  // caller gave one.
  double next = kNoDeadline * 10;
  for (const entry& e : timers_) {
    auto* t = static_cast<RunLoopTimer*>(e.item);
    if (e.mode == mode && t->valid.load()) next = std::min(next, t->fireDate.load());
  }
  return next;
}

void RunLoopObj::drainWakeups() {
  uint64_t n;
  // One read returns the whole eventfd counter and resets it to zero, so several wakes collapse
  // into one; the next read fails and ends the loop.
  while (::read(wakeFd_, &n, sizeof n) == sizeof n) {
  }
}

void RunLoopObj::serveForeign(int timeoutMillis) {
  if (!foreign_) return;
  std::vector<pollfd> fds;
  foreign_->prepare(fds, 0, timeoutMillis);
  // poll takes a negative timeout as forever, which would stall the turn.
  if (timeoutMillis < 0) timeoutMillis = 0;
  while (::poll(fds.data(), fds.size(), timeoutMillis) < 0 && errno == EINTR) {
  }
  foreign_->dispatch(fds, 0);
}

void RunLoopObj::wait(double until, const std::function<bool()>& ready) {
  // The BeforeWaiting observers have run since the caller's last check and may have produced the
  // event it waits for.
  if (ready && ready()) return;
  // The wake-up descriptor first, then the foreign loop's.
  std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
  int foreignMillis = -1;
  if (foreign_) foreign_->prepare(fds, 1, foreignMillis);
  auto dispatchForeign = [&] {
    if (foreign_) foreign_->dispatch(fds, 1);
  };
  auto pollFor = [&](int millis) {
    int n;
    do {
      n = ::poll(fds.data(), fds.size(), millis);
    } while (n < 0 && errno == EINTR);
    return n;
  };
  if (clockManual()) {
    if (until < kNoDeadline) {
      // Work that arrived is seen by the caller's checks, not the wake-up
      // counter, which also holds stale wake-ups.
      drainWakeups();
      // Time jumps to the deadline instead of sleeping; a date already past leaves it unchanged.
      // The zero-timeout poll below only fills in revents for the foreign loop's dispatch.
      clockJumpTo(until);
      if (foreign_) pollFor(0);
      dispatchForeign();
      return;
    }
    // The foreign loop keeps real time: its deadlines end the wait as well.
    bool foreignFirst = foreignMillis >= 0 && foreignMillis < kWatchdogMillis;
    int n = pollFor(foreignFirst ? foreignMillis : kWatchdogMillis);
    // A timeout is normal when the foreign deadline was used: 500 ms ends the wait quietly, while
    // -1 lets the 30000 ms limit run out and abort the process.
    if (n == 0 && !foreignFirst) {
      std::fprintf(stderr,
                   "standin: the run loop waited %d s on the Manual clock with nothing due and nothing posted\n",
                   kWatchdogMillis / 1000);
      std::abort();
    }
    drainWakeups();
    dispatchForeign();
    return;
  }
  double left = until - clockSeconds();
  // The system's allocator hands the pages of freed memory back while a
  // process idles; the C library's keeps them unless asked. Asked here,
  // before a wait of a second or more that follows work, so a program at
  // rest holds only what it uses.
  if (wokenSinceTrim_ && left >= kIdleTrimSeconds && (foreignMillis < 0 || foreignMillis >= 1000)) {
    ::malloc_trim(0);
    wokenSinceTrim_ = false;
  }
  if (left > 0 || foreign_) {
    timespec ts{};
    timespec* timeout = nullptr;
    if (until < kNoDeadline) {
      // ppoll rejects a negative timeout, so an overdue date becomes zero. With 2.25 s left, the
      // fields below get 2 s and 250000000 ns.
      left = std::max(left, 0.0);
      ts.tv_sec = static_cast<time_t>(left);
      ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
      timeout = &ts;
    }
    // The earlier deadline wins: a foreign 1500 ms beats 2.25 s (2250 ms) and becomes 1 s and
    // 500000000 ns.
    if (foreignMillis >= 0 && (!timeout || foreignMillis < ts.tv_sec * 1000 + ts.tv_nsec / 1000000)) {
      ts.tv_sec = foreignMillis / 1000;
      ts.tv_nsec = static_cast<long>(foreignMillis % 1000) * 1000000;
      timeout = &ts;
    }
    while (::ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno == EINTR) {
    }
  }
  wokenSinceTrim_ = true;
  drainWakeups();
  dispatchForeign();
}

int32_t RunLoopObj::run(const std::string& mode, double deadline, const std::function<bool()>& ready,
                        bool afterSource) {
  {
    std::lock_guard lock(mu_);
    modeStack_.push_back(mode);
  }
  notifyObservers(mode, kEntry);
  int32_t result;
  for (;;) {
    notifyObservers(mode, kBeforeTimers);
    fireTimers(mode);
    notifyObservers(mode, kBeforeSources);
    bool handled = performSources(mode);
    serveForeign(0);
    // The first match wins, so a ready event is reported even if a stop or the deadline came in
    // the same turn; the stop flag then stays set for a later check.
    if (ready && ready()) {
      result = kRunEventReady;
      break;
    }
    if (handled && afterSource) {
      result = kRunHandledSource;
      break;
    }
    if (stopRequested_.exchange(false)) {
      result = kRunStopped;
      break;
    }
    if (clockSeconds() >= deadline) {
      result = kRunTimedOut;
      break;
    }
    // Skips the sleep and its observers. The exit tests above still run in each turn, so sources
    // that keep signalling cannot hold the loop past its deadline.
    if (anySignalled(mode)) continue;
    notifyObservers(mode, kBeforeWaiting);
    // Checked again because the BeforeWaiting observers may have signalled a source; the
    // AfterWaiting observers are notified even when the wait is skipped.
    if (!anySignalled(mode)) wait(std::min(deadline, nextTimer(mode)), ready);
    notifyObservers(mode, kAfterWaiting);
  }
  notifyObservers(mode, kExit);
  std::lock_guard lock(mu_);
  modeStack_.pop_back();
  return result;
}

void RunLoopObj::wake() {
  uint64_t one = 1;
  // The result is ignored because a write that fails on a full counter finds the descriptor
  // already readable, so the wait ends anyway.
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void RunLoopObj::stop() {
  // Set before the wake, so the woken loop finds it. One flag serves the whole loop, so with
  // nested runs the innermost takes it.
  stopRequested_.store(true);
  wake();
}

std::string RunLoopObj::currentMode() {
  std::lock_guard lock(mu_);
  return modeStack_.empty() ? std::string() : modeStack_.back();
}

bool RunLoopObj::idle() {
  // Holds mu_ while clockSeconds takes the clock's mutex; clock code must therefore not reach for
  // mu_ under its own lock.
  std::lock_guard lock(mu_);
  double now = clockSeconds();
  for (const entry& e : sources_) {
    auto* s = static_cast<RunLoopSource*>(e.item);
    if (s->valid.load() && s->signalled.load()) return false;
  }
  for (const entry& e : timers_) {
    auto* t = static_cast<RunLoopTimer*>(e.item);
    if (t->valid.load() && t->fireDate.load() <= now) return false;
  }
  return true;
}

RunLoopObj* mainRunLoop() {
  static RunLoopObj* const loop = static_cast<RunLoopObj*>(makeImmortal(allocInstance(RunLoopObj::klass)));
  return loop;
}

RunLoopObj* currentRunLoop() {
  if (onMainThread()) return mainRunLoop();
  // Each thread other than the main one gets its own loop on first use, so a wake must go to the
  // loop that thread is running.
  thread_local RunLoopObj* loop = static_cast<RunLoopObj*>(makeImmortal(allocInstance(RunLoopObj::klass)));
  return loop;
}

void declareRunLoopClasses() {
  declare<RunLoopObj>("__CFRunLoop", "NSObject", Framework::Foundation);
  declare<RunLoopSource>("__CFRunLoopSource", "NSObject", Framework::Foundation);
  declare<RunLoopObserver>("__CFRunLoopObserver", "NSObject", Framework::Foundation);
  declare<RunLoopTimer>("__CFRunLoopTimer", "NSObject", Framework::Foundation);
}

}  // namespace standin
