// The main-thread queue's signalling, read from the fake backend's counts.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/task.h"
#include "qelo/harness_test.h"
#include "qelo/loop.h"

namespace qelo {
namespace {

// The 4 * 500 posts may mix between threads, but the posts of one thread must run in the order it
// made them.
TEST(MainQueue, PostsFromManyThreadsKeepOrderAndSignalOncePerBurst) {
  // Empties the queue first, as work left from another test would change the signal count.
  settle();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::mutex mu;
  std::vector<std::vector<int>> seen(kThreads);
  int signalsBefore = fake()->Signals();

  base::WaitGroup wg;
  for (int t = 0; t < kThreads; t++) {
    wg.Go([&, t] {
      for (int i = 0; i < kPerThread; i++) {
        ASSERT_TRUE(postMain([&, t, i] {
          std::lock_guard lock(mu);
          seen[t].push_back(i);
        }));
      }
    });
  }
  ASSERT_TRUE(wg.WaitFor(30 * base::Second));
  // Nothing drained meanwhile: the burst turned the queue non-empty once.
  EXPECT_EQ(fake()->Signals() - signalsBefore, 1);

  ASSERT_TRUE(stepUntil([&] {
    std::lock_guard lock(mu);
    size_t n = 0;
    for (auto& s : seen) n += s.size();
    return n == kThreads * kPerThread;
  }));
  for (int t = 0; t < kThreads; t++) {
    for (int i = 0; i < kPerThread; i++) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
  settle();
}

// Three signals in total: the first post makes the queue non-empty, then items 1 and 2 each leave
// others waiting. Item 3 leaves none and adds no signal.
TEST(MainQueue, DrainSignalsBeforeEachItemThatLeavesOthersWaiting) {
  settle();
  std::string log;
  int before = fake()->Signals();
  base::WaitGroup wg;
  wg.Go([&] {
    postMain([&] { log += "1"; });
    postMain([&] { log += "2"; });
    postMain([&] { log += "3"; });
  });
  ASSERT_TRUE(wg.WaitFor(10 * base::Second));
  EXPECT_EQ(fake()->Signals() - before, 1);
  mainQueue().drain();
  EXPECT_EQ(log, "123");
  EXPECT_EQ(fake()->Signals() - before, 3);  // one before the first item, one before the second
  settle();
}

// The exception leaves through Step on the main thread, while the task blocked in onMain must
// still wake up.
TEST(OnMain, WorkThatThrowsStillReleasesTheWaiter) {
  settle();
  base::WaitGroup wg;
  wg.Go([] { onMain([] { throw std::runtime_error("work failed"); }); });
  bool thrown = false;
  // A step may pass before the other task has posted its work, so several are allowed.
  for (int i = 0; i < 40 && !thrown; i++) {
    try {
      backend()->Step();
    } catch (const std::runtime_error& e) {
      thrown = true;
      EXPECT_STREQ(e.what(), "work failed");
    }
  }
  EXPECT_TRUE(thrown);
  // Times out if the throw skipped the release.
  EXPECT_TRUE(wg.WaitFor(10 * base::Second));
  settle();
}

}  // namespace
}  // namespace qelo
