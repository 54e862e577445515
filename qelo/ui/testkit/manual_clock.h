// ManualClock: a ui::clock for tests. Time moves only when the test calls
// Advance, which fires every timer that fell due, in due order, on the
// calling thread.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "qelo/ui/clock.h"

namespace ui::testkit {

class ManualClock : public clock {
 public:
  ManualClock() : now_(base::Now()) {}

  base::Time Now() override {
    std::lock_guard l(mu_);
    return now_;
  }

  std::unique_ptr<clockTimer> AfterFunc(base::Duration d, std::function<void()> fn) override {
    auto t = std::make_shared<entry>();
    t->fn = std::move(fn);
    std::lock_guard l(mu_);
    t->due = now_.Add(d);
    t->armed = true;
    entries_.push_back(t);
    return std::make_unique<handle>(this, t);
  }

  void Advance(base::Duration d) {
    base::Time until;
    {
      std::lock_guard l(mu_);
      until = now_.Add(d);
    }
    for (;;) {
      std::shared_ptr<entry> due;
      {
        std::lock_guard l(mu_);
        for (auto& e : entries_) {
          if (e->armed && !e->due.After(until) && (!due || e->due.Before(due->due))) due = e;
        }
        if (!due) {
          now_ = until;
          return;
        }
        if (due->due.After(now_)) now_ = due->due;
        due->armed = false;
      }
      due->fn();
    }
  }

  // When the earliest armed timer falls due, relative to now; false when none.
  bool NextDue(base::Duration* d) {
    std::lock_guard l(mu_);
    bool any = false;
    for (auto& e : entries_) {
      if (!e->armed) continue;
      base::Duration left = e->due.Sub(now_);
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
  class handle : public clockTimer {
   public:
    handle(ManualClock* c, std::shared_ptr<entry> e) : c_(c), e_(std::move(e)) {}
    bool Reset(base::Duration d) override {
      std::lock_guard l(c_->mu_);
      bool was = e_->armed;
      e_->due = c_->now_.Add(d);
      e_->armed = true;
      return was;
    }
    bool Stop() override {
      std::lock_guard l(c_->mu_);
      bool was = e_->armed;
      e_->armed = false;
      return was;
    }

   private:
    ManualClock* c_;
    std::shared_ptr<entry> e_;
  };

  std::mutex mu_;
  base::Time now_;
  std::vector<std::shared_ptr<entry>> entries_;
};

}  // namespace ui::testkit
