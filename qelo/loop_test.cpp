// The main-thread queue and waiting on the main thread, on whichever backend
// the test binary runs (see harness_test.h).
#include "qelo/loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/task.h"
#include "qelo/harness_test.h"

namespace qelo {
namespace {

// drain looks at the queue again after each item, so work posted from inside the first item lands
// behind the second and still runs in the same call: the log reads abc, not acb.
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
  // The caller is already on the main thread, so onMain bypasses the queue and overtakes the item
  // posted before it, which stays put until drain.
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
    onMain([&] { ranOnMain = backend()->IsMainThread(); });
    value = onMainValue([] { return 42; });
    // Set last, after both synchronous calls have returned, so a main thread that sees it true can
    // read the plain int value without a race.
    done = true;
  });
  // The main thread has to keep stepping here: the worker's calls wait for items that only this
  // thread can drain.
  ASSERT_TRUE(stepUntil([&] { return done.load(); }));
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(value, 42);
  settle();
}

TEST(Await, OnTheMainThreadStepsUntilAWorkerDelivers) {
  settle();
  base::Chan<std::string> slot(1);
  int stepsBefore = driver().Waits();
  base::Go([slot, stepsBefore] {
    // Deliver only once the main thread is waiting inside a step.
    base::Signal never;
    // Nothing notifies this signal, so each WaitFor is a sleep of one millisecond; the cap of 1000
    // rounds lets the delivery go ahead even if no wait is ever seen.
    for (int i = 0; i < 1000 && driver().Waits() == stepsBefore; i++) never.WaitFor(base::Millisecond);
    deliver(slot, std::string("answer"));
  });
  EXPECT_EQ(await(slot), "answer");
  EXPECT_GT(driver().Waits(), stepsBefore);
  settle();
}

TEST(Await, ResultAlreadyThereNeedsNoStep) {
  base::Chan<int> slot(2);
  deliver(slot, 1);
  deliver(slot, 2);  // a second record never blocks the deliverer
  int steps = driver().Waits();
  EXPECT_EQ(await(slot), 1);
  // await tries the slot before it steps, so the count of waits stays the same.
  EXPECT_EQ(driver().Waits(), steps);
  settle();
}

TEST(Await, OffTheMainThreadBlocksForTheMainThreadsDelivery) {
  settle();
  base::Chan<int> slot(1);
  base::Chan<int> got(1);
  // Off the main thread await takes its blocking branch and never steps the loop; the main
  // thread's steps below run the delivery.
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
          // The closed queue refuses both calls: onMain returns without waiting, and onMainValue
          // hands back a zero int, so value goes from -1 to 0.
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
