#include "base/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/chan.h"
#include "base/testing_waits.h"

namespace base {
namespace {

using testwait::kBound;
using testwait::kBrief;

TEST(TaskTest, GoRunsMoveOnlyWork) {
  Chan<int> result(1);
  Go([p = std::make_unique<int>(42), result] { result.Send(*p); });
  std::optional<int> v;
  ASSERT_EQ(Select({Recv(result, &v), After(kBound)}), 0);
  EXPECT_EQ(v, 42);
}

// Finished tasks' threads take later work; that must never bound how many
// tasks run at once. Each round's tasks wait until all of them have started,
// which only ends if none waits for another to finish.
TEST(TaskTest, TasksThatWaitForEachOtherAllRunInEveryRound) {
  constexpr int kTasks = 48;
  for (int round = 0; round < 3; round++) {
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<int> met = 0;
    WaitGroup wg;
    for (int i = 0; i < kTasks; i++) {
      wg.Add(1);
      Go([&] {
        std::unique_lock lk(mu);
        arrived++;
        cv.notify_all();
        if (cv.wait_for(lk, std::chrono::seconds(20), [&] { return arrived == kTasks; })) met++;
        lk.unlock();
        wg.Done();
      });
    }
    ASSERT_TRUE(wg.WaitFor(30 * Second)) << "round " << round;
    EXPECT_EQ(met.load(), kTasks) << "round " << round;
  }
}

TEST(WaitGroupTest, WaitReturnsOnceAllWorkIsDone) {
  WaitGroup wg;
  std::atomic<int> done{0};
  for (int i = 0; i < 16; i++) wg.Go([&done] { done++; });
  ASSERT_TRUE(wg.WaitFor(kBound));
  EXPECT_EQ(done.load(), 16);
  wg.Wait();  // already zero: returns at once
}

TEST(WaitGroupTest, WaitForGivesUpWhileWorkIsOutstanding) {
  WaitGroup wg;
  wg.Add(2);
  wg.Done();
  EXPECT_FALSE(wg.WaitFor(kBrief));
  Go([&wg] { wg.Done(); });
  EXPECT_TRUE(wg.WaitFor(kBound));
}

TEST(WaitGroupTest, NegativeCountPanics) {
  WaitGroup wg;
  EXPECT_THROW(wg.Done(), PanicError);
}

TEST(TaskDeathTest, AnythingEscapingATaskEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* name;
    void (*body)();
    const char* pattern;
  };
  const Row rows[] = {
      {"panic", [] { Panic("printer worker broke"); }, "panic: printer worker broke"},
      {"exception", [] { throw std::runtime_error("bad state"); }, "panic: bad state"},
      {"anything else", [] { throw 7; }, "panic: unknown exception"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_DEATH(
        {
          Go(row.body);
          Signal().WaitFor(kBound);
        },
        row.pattern);
  }
}

}  // namespace
}  // namespace base
