#include "qelo/loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/task.h"
#include "qelo/harness_test.h"

namespace qelo {
namespace {

// Steps the fake loop until done() holds; false after a bounded number of turns.
template <class F>
bool stepUntil(F done, int maxSteps = 40) {
  for (int i = 0; i < maxSteps; i++) {
    if (done()) return true;
    fake()->Step();
  }
  return done();
}

// Empties the queue and any pending dispatch left by an earlier test.
void settle() {
  mainQueue().drain();
  for (int i = 0; i < 100 && !fake()->Idle(); i++) fake()->Step();
}

TEST(MainQueue, PostsFromManyThreadsKeepOrderAndSignalOncePerBurst) {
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

TEST(MainQueue, WorkPostedByAnItemRunsInTheSameDrainAfterEarlierItems) {
  settle();
  std::string log;
  postMain([&] {
    log += "a";
    postMain([&] { log += "c"; });
  });
  postMain([&] { log += "b"; });
  mainQueue().drain();
  EXPECT_EQ(log, "abc");
  settle();
}

TEST(OnMain, OnTheMainThreadRunsAtOnceAheadOfQueuedWork) {
  settle();
  std::string log;
  postMain([&] { log += "queued "; });
  onMain([&] { log += "now "; });
  EXPECT_EQ(log, "now ");
  mainQueue().drain();
  EXPECT_EQ(log, "now queued ");
  EXPECT_EQ(onMainValue([] { return std::string("value"); }), "value");
  settle();
}

TEST(OnMain, FromAWorkerWaitsForTheMainThread) {
  settle();
  std::atomic<bool> done{false};
  std::atomic<bool> ranOnMain{false};
  int value = 0;
  base::Go([&] {
    onMain([&] { ranOnMain = fake()->IsMainThread(); });
    value = onMainValue([] { return 42; });
    done = true;
  });
  ASSERT_TRUE(stepUntil([&] { return done.load(); }));
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(value, 42);
  settle();
}

TEST(OnMain, WorkThatThrowsStillReleasesTheWaiter) {
  settle();
  base::WaitGroup wg;
  wg.Go([] { onMain([] { throw std::runtime_error("work failed"); }); });
  bool thrown = false;
  for (int i = 0; i < 40 && !thrown; i++) {
    try {
      fake()->Step();
    } catch (const std::runtime_error& e) {
      thrown = true;
      EXPECT_STREQ(e.what(), "work failed");
    }
  }
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(wg.WaitFor(10 * base::Second));
  settle();
}

TEST(Await, OnTheMainThreadStepsUntilAWorkerDelivers) {
  settle();
  base::Chan<std::string> slot(1);
  int stepsBefore = fake()->Steps();
  base::Go([slot, stepsBefore] {
    // Deliver only once the main thread is waiting inside a step.
    base::Signal never;
    for (int i = 0; i < 1000 && fake()->Steps() == stepsBefore; i++) never.WaitFor(base::Millisecond);
    deliver(slot, std::string("answer"));
  });
  EXPECT_EQ(await(slot), "answer");
  EXPECT_GT(fake()->Steps(), stepsBefore);
  settle();
}

TEST(Await, ResultAlreadyThereNeedsNoStep) {
  base::Chan<int> slot(2);
  deliver(slot, 1);
  deliver(slot, 2);  // a second record never blocks the deliverer
  int steps = fake()->Steps();
  EXPECT_EQ(await(slot), 1);
  EXPECT_EQ(fake()->Steps(), steps);
  settle();
}

TEST(Await, OffTheMainThreadBlocksForTheMainThreadsDelivery) {
  settle();
  base::Chan<int> slot(1);
  base::Chan<int> got(1);
  base::Go([slot, got] { got.Send(await(slot)); });
  postMain([slot] { deliver(slot, 7); });
  std::optional<int> v;
  ASSERT_TRUE(stepUntil([&] {
    v = got.TryRecv();
    return v.has_value();
  }));
  EXPECT_EQ(*v, 7);
  settle();
}

// Closing the queue is for good, so these run in a process of their own.
TEST(MainQueueDeathTest, AfterShutdownWorkIsRefusedAndNeverRuns) {
  EXPECT_EXIT(
      {
        std::string log;
        postMain([&] {
          log += "a";
          postMain([&] { log += "b"; });  // posted while shutting down: still runs
        });
        mainQueue().shutdown();
        bool posted = postMain([&] { log += "late"; });
        bool ran = false;
        int value = -1;
        base::WaitGroup wg;
        wg.Go([&] {
          onMain([&] { ran = true; });
          value = onMainValue([&] { ran = true; return 5; });
        });
        bool released = wg.WaitFor(10 * base::Second);
        fprintf(stderr, "log=%s posted=%d ran=%d value=%d released=%d\n", log.c_str(), posted, ran, value,
                released);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "log=ab posted=0 ran=0 value=0 released=1");
}

}  // namespace
}  // namespace qelo
