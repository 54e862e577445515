/*
 * Runs real timers on the process-wide timer service and checks what Stop, Reset and a receive
 * report in each state: pending, fired but unreceived, received, stopped and default. Waits are
 * bounded by kBound where a fire must come and by kBrief where none may come. Timers armed for an
 * hour stand for ones that stay pending throughout a test.
 */
#include "base/timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/testing_waits.h"

namespace base {
namespace {

using testwait::kBound;
using testwait::kBrief;

// A true result also consumes the fire, so a second call on the same arming waits out its time and
// returns false.
bool fired(const Timer& t, Duration wait) { return Select({Recv(t), After(wait)}) == 0; }

TEST(TimerTest, StopAndResetReportWhetherThePendingFireWasPrevented) {
  enum Op { kStop, kReset };
  struct Row {
    const char* name;
    std::vector<std::pair<Op, bool>> steps;  // each call and what it must return
  };
  const Row rows[] = {
      {"stop a pending timer, then again", {{kStop, true}, {kStop, false}}},
      {"reset a pending timer", {{kReset, true}, {kStop, true}}},
      {"reset a stopped timer", {{kStop, true}, {kReset, false}, {kReset, true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Timer t = NewTimer(Hour);
    for (auto [op, want] : row.steps) {
      EXPECT_EQ(op == kStop ? t.Stop() : t.Reset(Hour), want);
    }
    // The service's queue shares ownership of an armed timer, so without this the hour-long entry
    // would outlive the test.
    t.Stop();
  }
}

// Timers fire in order of their times on one thread, so once a later
// AfterFunc timer has run, an earlier NewTimer has fired without being received.
void waitUntilFiredUnreceived() {
  Signal later;
  AfterFunc(Millisecond, [later] { later.Notify(); });
  ASSERT_TRUE(later.WaitFor(kBound));
}

TEST(TimerTest, StopOrResetAfterAnUnreceivedFireLeavesNoStaleFire) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "Reset" : "Stop");
    Timer t = NewTimer(Duration());
    waitUntilFiredUnreceived();
    // The timer has left the queue by now; true comes from draining the fire buffered in its
    // channel.
    EXPECT_TRUE(reset ? t.Reset(Hour) : t.Stop());
    EXPECT_FALSE(fired(t, kBrief));
    t.Stop();
  }
}

TEST(TimerTest, AReceivedFireCannotBeStoppedAndResetFiresAgain) {
  Timer t = NewTimer(Millisecond);
  ASSERT_TRUE(fired(t, kBound));
  EXPECT_FALSE(t.Stop());
  // False only describes the previous arming; the timer is armed again all the same.
  EXPECT_FALSE(t.Reset(Millisecond));
  EXPECT_TRUE(fired(t, kBound));
  EXPECT_FALSE(fired(t, kBrief));  // one fire per arming
}

TEST(TimerTest, AfterFuncRunsOnANewTaskOncePerArming) {
  std::atomic<int> runs{0};
  Chan<std::thread::id> ranOn(2);
  Timer t = AfterFunc(Duration(), [&runs, ranOn] {
    runs++;
    ranOn.Send(std::this_thread::get_id());
  });
  std::optional<std::thread::id> id;
  ASSERT_EQ(Select({Recv(ranOn, &id), After(kBound)}), 0);
  EXPECT_NE(*id, std::this_thread::get_id());
  EXPECT_FALSE(t.Stop());
  EXPECT_FALSE(t.Reset(Duration()));
  ASSERT_EQ(Select({Recv(ranOn, &id), After(kBound)}), 0);
  // The count is raised before each send, so receiving the second id guarantees that both
  // increments are visible.
  EXPECT_EQ(runs.load(), 2);
  EXPECT_FALSE(fired(t, kBrief));  // an AfterFunc timer has nothing to receive
}

TEST(TimerTest, StoppedAfterFuncNeverRuns) {
  Signal ran;
  Timer t = AfterFunc(5 * Millisecond, [ran] { ran.Notify(); });
  EXPECT_TRUE(t.Stop());
  EXPECT_FALSE(ran.WaitFor(kBrief));
  EXPECT_FALSE(t.Stop());
}

TEST(TimerTest, ADefaultTimerNeverFires) {
  Timer t;
  EXPECT_FALSE(t.Stop());
  EXPECT_FALSE(fired(t, kBrief));
  EXPECT_THROW(t.Reset(Second), PanicError);
}

// Each function runs on its own task, so arrival order is not checked. Twenty receives that leave
// twenty marks rule out both a lost and a repeated run.
TEST(TimerTest, EveryOneOfManyTimersRuns) {
  Chan<int> order(20);
  std::vector<Timer> timers;
  for (int i = 19; i >= 0; i--) {
    timers.push_back(AfterFunc(i * Millisecond, [order, i] { order.Send(i); }));
  }
  std::vector<bool> seen(20, false);
  for (int n = 0; n < 20; n++) {
    std::optional<int> i;
    ASSERT_EQ(Select({Recv(order, &i), After(kBound)}), 0);
    seen[*i] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 20);
}

}  // namespace
}  // namespace base
