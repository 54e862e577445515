/*
 * Checks the per-printer queues and the printer lock by controlling when each job ends. A worker
 * calls the test's print function, which announces the job and then blocks; the test reads the
 * announcement, releases the job and looks at what starts next. Things that must happen are
 * awaited up to a generous bound, and things that must not happen are watched for 100 ms. A
 * started job has to be released before closeAndWait, which otherwise blocks on it.
 */
#include "pkg/agentcore/job_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "base/chan.h"
#include "base/task.h"
#include "pkg/agentcore/agent_test_util.h"

namespace agentcore {
namespace {

// Reached only when something fails, so its length does not slow a passing run.
constexpr base::Duration kQueueBound = 10 * base::Second;

// A print function the test drives: each job announces that it started and
// then waits until the test releases it.
class controlledJobs {
 public:
  // Runs on the worker tasks, several at a time for different printers, so the shared members are
  // touched under mu_.
  void run(const dispatchedJob& job) {
    base::Signal release;
    {
      // The signal is stored before the start is announced; otherwise the test could call
      // release() for an id that the map does not hold yet.
      std::lock_guard lock(mu_);
      releases_[job.jobID] = release;
      started_.push_back(job.jobID);
    }
    // Sent without holding mu_, which release() and finished() need.
    startedSignal_.Send(job.jobID);
    ASSERT_TRUE(release.WaitFor(kQueueBound)) << job.jobID << " was never released";
    // Recorded before the function returns, thus before the worker can take the printer's next
    // job.
    std::lock_guard lock(mu_);
    finished_.push_back(job.jobID);
  }

  // The next job to start, or "" when none starts within the bound.
  std::string nextStarted(base::Duration within = kQueueBound) {
    std::optional<std::string> id;
    base::Select({base::Recv(startedSignal_, &id), base::After(within)});
    return id.value_or("");
  }
  void release(const std::string& id) {
    std::lock_guard lock(mu_);
    // at() throws for a job that has not started, so a test calls nextStarted() first.
    releases_.at(id).Notify();
  }
  std::vector<std::string> finished() {
    std::lock_guard lock(mu_);
    return finished_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, base::Signal> releases_;
  std::vector<std::string> started_, finished_;
  // Holds more entries than any test here queues through this class, so announcing a start does
  // not block a worker.
  base::Chan<std::string> startedSignal_{16};
};

TEST(JobRunner, OnePrinterInOrderOtherPrintersInParallel) {
  controlledJobs jobs;
  // Declared after `jobs`, so it is destroyed first and its destructor waits for the workers while
  // `jobs` still exists.
  printerJobRunner runner([&](const dispatchedJob& j) { jobs.run(j); });
  ASSERT_TRUE(runner.enqueue({.jobID = "A1", .printerName = "A"}));
  ASSERT_TRUE(runner.enqueue({.jobID = "A2", .printerName = "A"}));
  ASSERT_TRUE(runner.enqueue({.jobID = "A3", .printerName = "A"}));
  ASSERT_TRUE(runner.enqueue({.jobID = "B1", .printerName = "B"}));

  // A1 and B1 start together; A2 waits for A1.
  std::set<std::string> firstTwo{jobs.nextStarted(), jobs.nextStarted()};
  // Compared as a set, because two workers may announce themselves in either order.
  EXPECT_EQ(firstTwo, (std::set<std::string>{"A1", "B1"}));
  EXPECT_EQ(jobs.nextStarted(100 * base::Millisecond), "");

  jobs.release("B1");
  EXPECT_EQ(jobs.nextStarted(100 * base::Millisecond), "") << "B's end starts nothing of A";
  jobs.release("A1");
  EXPECT_EQ(jobs.nextStarted(), "A2");
  jobs.release("A2");
  EXPECT_EQ(jobs.nextStarted(), "A3");
  jobs.release("A3");
  runner.closeAndWait();
  auto finished = jobs.finished();
  std::vector<std::string> ofA;
  for (const auto& id : finished) {
    // Only the order within printer A is fixed; B1 ends on its own task and may land anywhere
    // among them.
    if (id[0] == 'A') ofA.push_back(id);
  }
  EXPECT_EQ(ofA, (std::vector<std::string>{"A1", "A2", "A3"}));
  EXPECT_EQ(finished.size(), 4u);
}

TEST(JobRunner, NamesDifferingInCaseAndBlanksShareOneQueue) {
  EXPECT_EQ(printerKey("  Office Laser \t"), "office laser");
  controlledJobs jobs;
  printerJobRunner runner([&](const dispatchedJob& j) { jobs.run(j); });
  ASSERT_TRUE(runner.enqueue({.jobID = "1", .printerName = "Office"}));
  ASSERT_TRUE(runner.enqueue({.jobID = "2", .printerName = " OFFICE "}));
  EXPECT_EQ(jobs.nextStarted(), "1");
  // With separate queues, job 2 would start here while job 1 is still held.
  EXPECT_EQ(jobs.nextStarted(100 * base::Millisecond), "") << "the second waits in the same queue";
  jobs.release("1");
  EXPECT_EQ(jobs.nextStarted(), "2");
  jobs.release("2");
  runner.closeAndWait();
}

TEST(JobRunner, CloseAndWaitCarriesOutQueuedJobsThenRefusesMore) {
  std::atomic<int> ran{0};
  base::Signal gate;
  printerJobRunner runner([&](const dispatchedJob&) {
    ASSERT_TRUE(gate.WaitFor(kQueueBound));
    // Each job passes the signal on, so the single Notify below is enough for both.
    gate.Notify();  // let the next one through as well
    ++ran;
  });
  ASSERT_TRUE(runner.enqueue({.jobID = "1", .printerName = "P"}));
  ASSERT_TRUE(runner.enqueue({.jobID = "2", .printerName = "P"}));
  base::Signal closed;
  // closeAndWait blocks, so it runs on its own task while the test watches that it does not return
  // early.
  agenttest::ScopedTask closer("closeAndWait", [&](const base::Context&) {
    runner.closeAndWait();
    closed.Notify();
  });
  EXPECT_FALSE(closed.WaitFor(100 * base::Millisecond)) << "returned with jobs still queued";
  gate.Notify();
  ASSERT_TRUE(closed.WaitFor(kQueueBound));
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(runner.enqueue({.jobID = "3", .printerName = "P"}));
  EXPECT_EQ(ran, 2);
}

// No worker was ever started, so the wait group is at zero and the wait ends immediately. Running
// it on a task turns a hang into a failed expectation.
TEST(JobRunner, CloseWithoutJobsReturnsAtOnce) {
  printerJobRunner runner([](const dispatchedJob&) { FAIL() << "nothing was queued"; });
  base::Signal closed;
  agenttest::ScopedTask closer("closeAndWait", [&](const base::Context&) {
    runner.closeAndWait();
    closed.Notify();
  });
  EXPECT_TRUE(closed.WaitFor(kQueueBound));
}

TEST(JobRunner, JobsQueuedWhileTheWorkerFinishesAreNeverStranded) {
  // Each job is queued right as the previous one ends, when the worker may be
  // deciding that its queue is empty.
  std::atomic<int> ran{0};
  base::Chan<int> done(1);
  printerJobRunner runner([&](const dispatchedJob&) {
    ++ran;
    // Sent from inside the job, so the test wakes and queues the next one while the worker is
    // still on its way back to the emptiness test in drain.
    done.Send(1);
  });
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(runner.enqueue({.jobID = std::to_string(i), .printerName = "P"}));
    std::optional<int> got;
    // A stranded job shows up as the time bound firing, index 1 instead of 0.
    ASSERT_EQ(base::Select({base::Recv(done, &got), base::After(kQueueBound)}), 0) << "job " << i;
  }
  runner.closeAndWait();
  EXPECT_EQ(ran, 500);
}

TEST(PrinterLock, OneKeyOneHolderOtherKeysFree) {
  auto held = lockPrinterForPrint("Office");
  base::Signal sameKeyTaken, otherKeyTaken;
  agenttest::ScopedTask otherKey("the lock of another key", [&](const base::Context&) {
    auto other = lockPrinterForPrint("Label");
    otherKeyTaken.Notify();
  });
  agenttest::ScopedTask sameKey("the lock of the same key", [&](const base::Context&) {
    // "  office " and "Office" both give the key "office", so this blocks until `held` is
    // unlocked.
    auto same = lockPrinterForPrint("  office ");
    sameKeyTaken.Notify();
  });
  EXPECT_TRUE(otherKeyTaken.WaitFor(kQueueBound));
  EXPECT_FALSE(sameKeyTaken.WaitFor(100 * base::Millisecond));
  held.unlock();
  EXPECT_TRUE(sameKeyTaken.WaitFor(kQueueBound));
}

}  // namespace
}  // namespace agentcore
