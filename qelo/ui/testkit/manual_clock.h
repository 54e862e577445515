// Test clocks for the toolkit.
//
// ManualClock: time moves only when the test calls Advance, which fires every
// timer that fell due, in due order, on the calling thread.
//
// timerTable: the timers of a test clock, whatever tells its time: arming
// and stopping, and taking the earliest that fell due.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "qelo/ui/clock.h"

namespace ui::testkit {

class timerTable {
 public:
  // now tells the owning clock's time; it is asked with the table locked.
  explicit timerTable(std::function<base::Time()> now) : now_(std::move(now)) {}

  std::unique_ptr<clockTimer> add(base::Duration d, std::function<void()> fn) {
    auto t = std::make_shared<entry>();
    t->fn = std::move(fn);
    std::lock_guard l(mu_);
    t->due = now_().Add(d);
    t->armed = true;
    entries_.push_back(t);
    return std::make_unique<handle>(this, t);
  }

  // Disarms the earliest armed timer due at or before until and gives its
  // callback and due time; false when none is due.
  bool takeDue(base::Time until, std::function<void()>* fn, base::Time* due) {
    std::lock_guard l(mu_);
    std::erase_if(entries_, [](const std::shared_ptr<entry>& e) { return !e->armed && e.use_count() == 1; });
    std::shared_ptr<entry> first;
    for (auto& e : entries_) {
      if (e->armed && !e->due.After(until) && (!first || e->due.Before(first->due))) first = e;
    }
    if (!first) return false;
    first->armed = false;
    *fn = first->fn;
    *due = first->due;
    return true;
  }

  // When the earliest armed timer falls due, relative to now; false when none.
  bool nextDue(base::Time now, base::Duration* d) {
    std::lock_guard l(mu_);
    bool any = false;
    for (auto& e : entries_) {
      if (!e->armed) continue;
      base::Duration left = e->due.Sub(now);
      if (!any || left < *d) *d = left;
      any = true;
    }
    return any;
  }

 private:
  struct entry {
    base::Time due;
    bool armed = false;
    std::function<void()> fn;
  };
  class handle final : public clockTimer {
   public:
    handle(timerTable* t, std::shared_ptr<entry> e) : t_(t), e_(std::move(e)) {}
    bool Reset(base::Duration d) override {
      std::lock_guard l(t_->mu_);
      bool was = e_->armed;
      e_->due = t_->now_().Add(d);
      e_->armed = true;
      return was;
    }
    bool Stop() override {
      std::lock_guard l(t_->mu_);
      bool was = e_->armed;
      e_->armed = false;
      return was;
    }

   private:
    timerTable* t_;
    std::shared_ptr<entry> e_;
  };

  std::function<base::Time()> now_;
  std::mutex mu_;
  std::vector<std::shared_ptr<entry>> entries_;
};

class ManualClock : public clock {
 public:
  ManualClock() : now_(base::Now()) {}

  base::Time Now() override {
    std::lock_guard l(mu_);
    return now_;
  }

  std::unique_ptr<clockTimer> AfterFunc(base::Duration d, std::function<void()> fn) override {
    return timers_.add(d, std::move(fn));
  }

  void Advance(base::Duration d) {
    base::Time until = Now().Add(d);
    std::function<void()> fn;
    base::Time due;
    while (timers_.takeDue(until, &fn, &due)) {
      {
        std::lock_guard l(mu_);
        if (due.After(now_)) now_ = due;
      }
      fn();
    }
    std::lock_guard l(mu_);
    now_ = until;
  }

  // When the earliest armed timer falls due, relative to now; false when none.
  bool NextDue(base::Duration* d) { return timers_.nextDue(Now(), d); }

 private:
  std::mutex mu_;
  base::Time now_;
  timerTable timers_{[this] { return Now(); }};
};

}  // namespace ui::testkit
