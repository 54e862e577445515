// The job ledger where the machine works against it: a disk that fills while
// jobs print, a second agent on the same ledger, a wall clock days off, a
// lock file the agent cannot open, a ledger folder removed or moved while it runs.
// Each row is the whole agent against the fake cloud service, or the ledger
// in a process of its own, and checks that no job prints twice and no job is
// told two outcomes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "base/format.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/agent_test_util.h"
#include "pkg/agentcore/job_worker.h"
#include "pkg/agentcore/ledger_test_util.h"
#include "pkg/agentcore/recent_jobs.h"
#include "pkg/agentcore/timings.h"
#include "testsupport/fake_cloud.h"

namespace agentcore {
namespace {

using testsupport::FakeCloud;
using testsupport::FakeFrame;

constexpr base::Duration kFaultWait = 30 * base::Second;

// The "job.status" reports of a job, each as "<connection> <status>".
std::vector<std::string> reportsOf(const FakeCloud& cloud, const std::string& jobID) {
  std::vector<std::string> out;
  for (const FakeFrame& f : cloud.Frames()) {
    if (f.Kind != testsupport::FrameKind::Text || !base::Contains(f.Text, R"("job_id":")" + jobID + "\"")) continue;
    const size_t at = f.Text.find(R"("status":")") + 10;
    out.push_back(base::Sprintf("%d %s", f.Connection, f.Text.substr(at, f.Text.find('"', at) - at)));
  }
  return out;
}

std::function<bool(const FakeFrame&)> reportOn(int connection, const std::string& jobID, const std::string& status) {
  const std::string payload = R"({"job_id":")" + jobID + R"(",)";
  return [=](const FakeFrame& f) {
    return f.Connection == connection && base::Contains(f.Text, payload) &&
           base::Contains(f.Text, R"("status":")" + status + "\"");
  };
}

base::Error dispatch(FakeCloud& cloud, const std::string& jobID) {
  return cloud.Dispatch(R"({"job_id":")" + jobID + R"(","printer_name":"Office","download_url":")" + cloud.URL() +
                        "/v1/agents/jobs/" + jobID + R"(/content"})");
}

// A printer that keeps the content of each job it prints (each job's
// content is its id), and may do something more while it prints one.
struct printer {
  std::mutex mu;
  std::vector<std::string> printed;
  std::function<void(const std::string& content)> whilePrinting;

  PrintFunc func() {
    return [this](const std::string& content, const std::string&, const std::string&, JobOptions*) {
      {
        std::lock_guard lock(mu);
        printed.push_back(content);
      }
      if (whilePrinting) whilePrinting(content);
      return base::Error();
    };
  }
  std::vector<std::string> jobs() {
    std::lock_guard lock(mu);
    return printed;
  }
};

Config agentConfig(const FakeCloud& cloud, const std::string& ledger, printer& p) {
  return {.Server = cloud.URL(),
          .APIKey = "api-key",
          .Hostname = "ledger-host",
          .ComputerUID = "comp_ledger",
          .PrinterName = "Office",
          .PrinterRefreshInterval = -base::Second,
          .PrintFunc = p.func(),
          .JobLedgerFile = ledger};
}

// Writes the ledger file at path as a start writes it, with finished jobs
// before jobID that bring it near the end of its first block: jobID's
// printing record fits in what is left of the block, its final record,
// holding the id twice, cannot.
void fillFirstBlockBefore(const std::string& file, const std::string& jobID) {
  const size_t block = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::string printingRecord;
  putLedgerRecord(printingRecord, 'P', jobID);
  for (size_t earlier = 0;; ++earlier) {
    (void)base::fs::Remove(file);
    {
      jobLedger ledger;
      ledger.keepIn(file, {});
      const uint64_t connection = ledger.connectionOpened();
      for (uint64_t i = 0; i < earlier; ++i) {
        const std::string earlierID = base::Sprintf("earlier-%d", static_cast<int>(i));
        ASSERT_EQ(ledger.admit(earlierID), jobLedger::admission::accepted);
        ledger.finish(earlierID, jobStatusMessage(earlierID, "completed"), jobOutcome::completed);
        ledger.wrote(earlierID, {.connection = connection, .pingsBefore = i});
        ledger.echoed(connection, i + 1);
      }
    }
    {
      jobLedger asAStartWritesIt;
      asAStartWritesIt.keepIn(file, {});
    }
    const size_t size = static_cast<size_t>(base::fs::Stat(file)->size);
    if (size + printingRecord.size() + 2 * jobID.size() > block) {
      ASSERT_LE(size + printingRecord.size(), block);
      return;
    }
  }
}

// The disk of the ledger fills while a job prints: its handed-to-the-printer
// record is on disk, its final one cannot be; the next job finds the disk
// full before it prints. The agent stops, starts again once there is room,
// and the service dispatches both again. Each prints once, and neither is
// told two outcomes: the job printed but not on disk as finished was told
// to no one, and is told failed after the start; the other, refused as not
// printed, prints.
TEST(LedgerFaults, AFullDiskPrintsNoJobItCannotRecordAndTellsNoOutcomeTwice) {
  std::string whyNot;
  auto disk = agenttest::smallDisk::start(512 << 10, &whyNot);
  if (!disk) GTEST_SKIP() << whyNot;
  Timings t;
  t.networkProbeInterval = base::Hour;
  t.ledgerWriteRetry = base::Duration();  // each change tries the file again
  ScopedTimings shrink(t);
  const std::string filling = "job-" + std::string(jobLedger::kLongestJobID - 4, 'f');
  const std::string next = "job-2";
  const std::string file = disk->path("job-ledger");
  fillFirstBlockBefore(file, filling);
  FakeCloud cloud;
  for (const std::string& jobID : {filling, next}) cloud.SetJobContent(jobID, jobID, "raw");
  printer office;
  office.whilePrinting = [&](const std::string& content) {
    if (content == filling) {
      ASSERT_TRUE(disk->fill());
    }
  };
  const Config cfg = agentConfig(cloud, file, office);
  {
    agenttest::Recorder rec;
    agenttest::RunningAgent first(cfg, rec.hooks());
    ASSERT_TRUE(cloud.WaitForConnection(kFaultWait)) << base::Join(rec.logs(), "\n");
    ASSERT_FALSE(dispatch(cloud, filling));
    ASSERT_TRUE(rec.waitLog("warn job status held until the job ledger is written job_id=" + filling, 1, kFaultWait))
        << base::Join(rec.logs(), "\n");
    ASSERT_FALSE(dispatch(cloud, next));
    ASSERT_TRUE(cloud.WaitForFrame(reportOn(1, next, "failed"), kFaultWait)) << base::Join(rec.logs(), "\n");
    const std::vector<FakeFrame> frames = cloud.Frames();
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const FakeFrame& f) {
      return base::Contains(f.Text, "job ledger cannot be written, so the job was not handed to its printer: ");
    })) << "the failure does not say that the job was not printed";
  }
  disk->makeRoom();
  {
    agenttest::Recorder rec;
    agenttest::RunningAgent again(cfg, rec.hooks());
    ASSERT_TRUE(cloud.WaitForConnection(kFaultWait, 2)) << base::Join(rec.logs(), "\n");
    ASSERT_TRUE(cloud.WaitForFrame(reportOn(2, filling, "failed"), kFaultWait)) << base::Join(rec.logs(), "\n");
    for (const std::string& jobID : {filling, next}) ASSERT_FALSE(dispatch(cloud, jobID));
    EXPECT_TRUE(cloud.WaitForFrames(reportOn(2, filling, "failed"), 2, kFaultWait));
    EXPECT_TRUE(cloud.WaitForFrame(reportOn(2, next, "completed"), kFaultWait));
  }
  EXPECT_EQ(office.jobs(), (std::vector<std::string>{filling, next}));
  EXPECT_EQ(reportsOf(cloud, filling), (std::vector<std::string>{"1 printing", "2 failed", "2 failed"}));
  EXPECT_EQ(reportsOf(cloud, next), (std::vector<std::string>{"1 printing", "1 failed", "2 printing", "2 completed"}));
}

// Two agents of one user, each with its own instance lock, on one ledger:
// the second takes no job, known or new, while the first holds the ledger,
// and answers from it once the first has let it go.
TEST(LedgerFaults, ASecondAgentOnTheLedgerTakesNoJobUntilTheFirstLetsItGo) {
  Timings t;
  t.networkProbeInterval = base::Hour;
  t.ledgerLockWait = base::Duration();
  t.ledgerTakeRetry = 20 * base::Millisecond;
  ScopedTimings shrink(t);
  agenttest::TempFolder dir("ledger-two-*");
  ASSERT_FALSE(dir.path().empty());
  const std::string ledger = dir.join("job-ledger");
  FakeCloud firstCloud, secondCloud;
  for (FakeCloud* cloud : {&firstCloud, &secondCloud}) {
    for (const char* jobID : {"job-1", "job-2"}) cloud->SetJobContent(jobID, jobID, "raw");
  }
  printer office;
  agenttest::Recorder firstLog, secondLog;
  auto first = std::make_unique<agenttest::RunningAgent>(agentConfig(firstCloud, ledger, office), firstLog.hooks());
  ASSERT_TRUE(firstCloud.WaitForConnection(kFaultWait)) << base::Join(firstLog.logs(), "\n");
  agenttest::RunningAgent second(agentConfig(secondCloud, ledger, office), secondLog.hooks());
  ASSERT_TRUE(secondCloud.WaitForConnection(kFaultWait)) << base::Join(secondLog.logs(), "\n");
  const std::string inUse = "job ledger in use by another agent; taking no job until it is free path=" + ledger;
  EXPECT_EQ(secondLog.logsWith("warn job ledger in use by another agent; taking no job until it is free path="),
            std::vector<std::string>{"warn " + inUse});
  EXPECT_TRUE(secondLog.waitStatus([&](const Status& s) {
    return s.PrintEngineStatus == "unavailable" && s.PrintEngineMessage == inUse;
  }));

  ASSERT_FALSE(dispatch(firstCloud, "job-1"));
  ASSERT_TRUE(firstCloud.WaitForFrame(reportOn(1, "job-1", "completed"), kFaultWait));
  for (const char* jobID : {"job-1", "job-2"}) {
    ASSERT_FALSE(dispatch(secondCloud, jobID));
    EXPECT_TRUE(secondLog.waitLog(base::Sprintf("info dispatch ignored job_id=%s: job ledger not at hand", jobID), 1,
                                  kFaultWait));
  }
  EXPECT_EQ(office.jobs(), std::vector<std::string>{"job-1"});
  EXPECT_TRUE(reportsOf(secondCloud, "job-1").empty());
  EXPECT_TRUE(reportsOf(secondCloud, "job-2").empty());

  // Taken on its own once the first has let it go, before any dispatch.
  first.reset();
  ASSERT_TRUE(secondLog.waitLog("info job ledger free again; taking jobs path=" + ledger, 1, kFaultWait))
      << base::Join(secondLog.logs(), "\n");
  EXPECT_TRUE(secondLog.waitStatus([](const Status& s) { return s.PrintEngineStatus == "ok"; }));
  ASSERT_FALSE(dispatch(secondCloud, "job-1"));
  ASSERT_TRUE(secondCloud.WaitForFrame(reportOn(1, "job-1", "completed"), kFaultWait))
      << base::Join(secondLog.logs(), "\n");
  EXPECT_EQ(secondLog.logsWith("info job ledger free again; taking jobs path=").size(), 1u);
  ASSERT_FALSE(dispatch(secondCloud, "job-2"));
  ASSERT_TRUE(secondCloud.WaitForFrame(reportOn(1, "job-2", "completed"), kFaultWait))
      << base::Join(secondLog.logs(), "\n");
  EXPECT_EQ(office.jobs(), (std::vector<std::string>{"job-1", "job-2"})) << "printed again";
  // The first agent's report may not have been known to arrive when it
  // stopped: the second then sends it too, before it answers the repeat.
  std::vector<std::string> reports = reportsOf(secondCloud, "job-1");
  EXPECT_FALSE(reports.empty());
  EXPECT_EQ(std::count(reports.begin(), reports.end(), "1 completed"), std::ssize(reports)) << base::Join(reports, ", ");
}

// The service sends jobs whose ids are too long for the ledger to keep,
// enough that, kept, they would take the file past what a start reads: each
// fails with a reason that says so and prints nothing, the job after them
// prints, and the next start reads the ledger and answers a repeat of that
// job without printing it.
TEST(LedgerFaults, JobsWhoseIdsTheLedgerCannotKeepPrintNothingAndTheNextStartReadsIt) {
  Timings t;
  t.networkProbeInterval = base::Hour;
  ScopedTimings shrink(t);
  agenttest::TempFolder dir("ledger-long-ids-*");
  ASSERT_FALSE(dir.path().empty());
  FakeCloud cloud;
  cloud.SetJobContent("long", "long", "raw");
  cloud.SetJobContent("job-1", "job-1", "raw");
  printer office;
  const Config cfg = agentConfig(cloud, dir.join("job-ledger"), office);
  constexpr int kLongJobs = 300;
  auto longID = [](int i) { return base::Sprintf("%03d-", i) + std::string(16000, 'x'); };
  const std::string reason = base::Sprintf(
      R"("message":"job ledger cannot keep a job id longer than %d bytes, so the job was not handed to its printer",)"
      R"("reason_code":"PRINT_ERROR","status":"failed")",
      jobLedger::kLongestJobID);
  {
    agenttest::Recorder rec;
    agenttest::RunningAgent first(cfg, rec.hooks());
    ASSERT_TRUE(cloud.WaitForConnection(kFaultWait)) << base::Join(rec.logs(), "\n");
    for (int i = 0; i < kLongJobs; ++i) {
      ASSERT_FALSE(cloud.Dispatch(R"({"job_id":")" + longID(i) + R"(","printer_name":"Office","download_url":")" +
                                  cloud.URL() + R"(/v1/agents/jobs/long/content"})"));
    }
    ASSERT_FALSE(dispatch(cloud, "job-1"));
    ASSERT_TRUE(cloud.WaitForFrame(reportOn(1, "job-1", "completed"), kFaultWait)) << base::Join(rec.logs(), "\n");
    EXPECT_TRUE(cloud.WaitForFrames([&](const FakeFrame& f) { return base::Contains(f.Text, reason); }, kLongJobs,
                                    kFaultWait));
  }
  EXPECT_EQ(office.jobs(), std::vector<std::string>{"job-1"});
  agenttest::Recorder rec;
  agenttest::RunningAgent again(cfg, rec.hooks());
  ASSERT_TRUE(cloud.WaitForConnection(kFaultWait, 2)) << base::Join(rec.logs(), "\n");
  ASSERT_FALSE(dispatch(cloud, "job-1"));
  EXPECT_TRUE(cloud.WaitForFrame(reportOn(2, "job-1", "completed"), kFaultWait)) << base::Join(rec.logs(), "\n");
  EXPECT_TRUE(rec.logsWith("warn job ledger").empty()) << base::Join(rec.logs(), "\n");
  EXPECT_EQ(office.jobs(), std::vector<std::string>{"job-1"});
}

// The final report of a job is held while the disk is full; once there is
// room again it goes out on its own, without another job, repeat or
// connection to carry it.
TEST(LedgerFaults, AReportHeldForAFullDiskGoesOutOnItsOwnOnceTheFileHoldsIt) {
  std::string whyNot;
  auto disk = agenttest::smallDisk::start(512 << 10, &whyNot);
  if (!disk) GTEST_SKIP() << whyNot;
  Timings t;
  t.networkProbeInterval = base::Hour;
  t.ledgerWriteRetry = 20 * base::Millisecond;
  ScopedTimings shrink(t);
  const std::string filling = "job-" + std::string(jobLedger::kLongestJobID - 4, 'f');
  const std::string file = disk->path("job-ledger");
  fillFirstBlockBefore(file, filling);
  FakeCloud cloud;
  cloud.SetJobContent(filling, filling, "raw");
  printer office;
  office.whilePrinting = [&](const std::string&) { ASSERT_TRUE(disk->fill()); };
  agenttest::Recorder rec;
  agenttest::RunningAgent agent(agentConfig(cloud, file, office), rec.hooks());
  ASSERT_TRUE(cloud.WaitForConnection(kFaultWait)) << base::Join(rec.logs(), "\n");
  ASSERT_FALSE(dispatch(cloud, filling));
  ASSERT_TRUE(rec.waitLog("warn job status held until the job ledger is written job_id=" + filling, 1, kFaultWait))
      << base::Join(rec.logs(), "\n");
  // The "printing" report was written before the job printed; the service
  // may read it after the agent logged the hold.
  ASSERT_TRUE(cloud.WaitForFrame(reportOn(1, filling, "printing"), kFaultWait));
  EXPECT_EQ(reportsOf(cloud, filling), std::vector<std::string>{"1 printing"});

  disk->makeRoom();
  EXPECT_TRUE(cloud.WaitForFrame(reportOn(1, filling, "completed"), kFaultWait)) << base::Join(rec.logs(), "\n");
  EXPECT_EQ(reportsOf(cloud, filling), (std::vector<std::string>{"1 printing", "1 completed"}));
  EXPECT_EQ(office.jobs(), std::vector<std::string>{filling});
}

// The lock file beside the ledger cannot be opened (a folder or a symbolic
// link in its place), with the ledger itself readable or not: the status and
// one log line say why no job is taken, the lock is tried again on its own
// and at each dispatch, and once the place is mended jobs flow without a
// restart, the first dispatched taking the lock when the retry is far off. A
// job refused before runs once dispatched again.
TEST(LedgerFaults, ALockTheAgentCannotOpenIsTriedAgainAndJobsFlowOnceItIsMended) {
  struct Case {
    const char* name;
    std::function<base::Error(const std::string& ledger)> spoil;
    std::string why;     // the status's message and the log line, up to the path
    bool jobOneRefused;  // failed at once, else ignored
  } cases[] = {
      {"a folder in place of the lock", [](const std::string& ledger) { return base::fs::Mkdir(ledger + ".lock", 0700); },
       "job ledger cannot be locked; answering from what it holds and printing no job path=", true},
      {"a symbolic link in place of the lock",
       [](const std::string& ledger) { return base::fs::Symlink(ledger + ".elsewhere", ledger + ".lock"); },
       "job ledger cannot be locked; answering from what it holds and printing no job path=", true},
      {"a folder in place of the lock and of the ledger",
       [](const std::string& ledger) {
         base::Error err = base::fs::Mkdir(ledger + ".lock", 0700);
         return err ? err : base::fs::Mkdir(ledger, 0700);
       },
       "job ledger cannot be read; taking no job until it can path=", false},
  };
  const struct {
    const char* name;
    base::Duration retry;  // of the lock
    bool retryFirst;       // the retry takes the mended lock before the next dispatch
  } takers[] = {{"taken again on its own", 20 * base::Millisecond, true},
                {"taken at the next dispatch", base::Hour, false}};
  for (const Case& c : cases) {
    for (const auto& taker : takers) {
      SCOPED_TRACE(std::string(c.name) + ", " + taker.name);
      Timings t;
      t.networkProbeInterval = base::Hour;
      t.ledgerWriteRetry = taker.retry;
      ScopedTimings shrink(t);
      agenttest::TempFolder dir("ledger-lock-*");
      ASSERT_FALSE(dir.path().empty());
      const std::string ledger = dir.join("job-ledger");
      ASSERT_FALSE(c.spoil(ledger));
      FakeCloud cloud;
      for (const char* jobID : {"job-1", "job-2"}) cloud.SetJobContent(jobID, jobID, "raw");
      printer office;
      agenttest::Recorder rec;
      agenttest::RunningAgent agent(agentConfig(cloud, ledger, office), rec.hooks());
      ASSERT_TRUE(cloud.WaitForConnection(kFaultWait)) << base::Join(rec.logs(), "\n");
      EXPECT_TRUE(rec.waitStatus([&](const Status& s) {
        return s.PrintEngineStatus == "unavailable" && base::HasPrefix(s.PrintEngineMessage, c.why + ledger);
      })) << base::Join(rec.logs(), "\n");
      ASSERT_FALSE(dispatch(cloud, "job-1"));
      if (c.jobOneRefused) {
        EXPECT_TRUE(cloud.WaitForFrame(reportOn(1, "job-1", "failed"), kFaultWait));
      } else {
        EXPECT_TRUE(rec.waitLog("info dispatch ignored job_id=job-1: job ledger not at hand", 1, kFaultWait));
      }

      // Mended: nothing in either place, as before the agent's first start.
      for (const std::string& spoilt : {ledger + ".lock", ledger}) ASSERT_FALSE(base::fs::RemoveAll(spoilt));
      auto ok = [](const Status& s) { return s.PrintEngineStatus == "ok"; };
      if (taker.retryFirst) {
        ASSERT_TRUE(rec.waitStatus(ok, kFaultWait)) << base::Join(rec.logs(), "\n");
      }
      for (const char* jobID : {"job-2", "job-1"}) {
        ASSERT_FALSE(dispatch(cloud, jobID));
        EXPECT_TRUE(cloud.WaitForFrame(reportOn(1, jobID, "completed"), kFaultWait)) << base::Join(rec.logs(), "\n");
      }
      EXPECT_TRUE(rec.waitStatus(ok, kFaultWait));
      EXPECT_EQ(office.jobs(), (std::vector<std::string>{"job-2", "job-1"}));
      EXPECT_EQ(rec.logsWith("warn " + c.why).size(), 1u) << base::Join(rec.logs(), "\n");
    }
  }
}

// The ledger's folder or file is taken from its place while the agent runs:
// the next job is on disk again at the ledger's path, in a folder made anew
// where there is none, before it prints, with every job the ledger held; a
// later start knows them all.
TEST(LedgerFaults, ALedgerTakenFromItsPlaceWhileTheAgentRunsIsWrittenAnewBeforeTheNextJobPrints) {
  struct Case {
    const char* name;
    std::function<base::Error(const std::string& folder, const std::string& ledger)> take;
  } cases[] = {
      {"the folder removed", [](const std::string& folder, const std::string&) { return base::fs::RemoveAll(folder); }},
      {"the folder moved away",
       [](const std::string& folder, const std::string&) { return base::fs::Rename(folder, folder + ".moved"); }},
      {"the folder replaced by a link to another folder",
       [](const std::string& folder, const std::string&) {
         base::Error err = base::fs::Rename(folder, folder + ".moved");
         if (!err) err = base::fs::Mkdir(folder + ".other", 0700);
         return err ? err : base::fs::Symlink(folder + ".other", folder);
       }},
      {"the file moved aside",
       [](const std::string&, const std::string& ledger) { return base::fs::Rename(ledger, ledger + ".aside"); }},
  };
  Timings t;
  t.networkProbeInterval = base::Hour;
  t.ledgerTakeRetry = base::Hour;  // the next job, not the periodic look, finds it gone
  ScopedTimings shrink(t);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agenttest::TempFolder dir("ledger-gone-*");
    ASSERT_FALSE(dir.path().empty());
    const std::string folder = dir.join("ledger");
    const std::string ledger = base::fs::Join(folder, "job-ledger");
    FakeCloud cloud;
    for (const char* jobID : {"job-1", "job-2"}) cloud.SetJobContent(jobID, jobID, "raw");
    printer office;
    office.whilePrinting = [&](const std::string& content) {
      if (content == "job-2") {
        EXPECT_TRUE(base::Contains(base::fs::ReadFile(ledger).value_or(""), "job-2"))
            << "printed before it is on disk at the ledger's path";
      }
    };
    {
      agenttest::Recorder rec;
      agenttest::RunningAgent first(agentConfig(cloud, ledger, office), rec.hooks());
      ASSERT_TRUE(cloud.WaitForConnection(kFaultWait)) << base::Join(rec.logs(), "\n");
      ASSERT_FALSE(dispatch(cloud, "job-1"));
      ASSERT_TRUE(cloud.WaitForFrame(reportOn(1, "job-1", "completed"), kFaultWait));
      ASSERT_FALSE(c.take(folder, ledger));
      ASSERT_FALSE(dispatch(cloud, "job-2"));
      ASSERT_TRUE(cloud.WaitForFrame(reportOn(1, "job-2", "completed"), kFaultWait)) << base::Join(rec.logs(), "\n");
      EXPECT_EQ(
          rec.logsWith("warn job ledger gone from its place; written anew from what the agent holds path=" + ledger)
              .size(),
          1u)
          << base::Join(rec.logs(), "\n");
    }
    agenttest::Recorder rec;
    agenttest::RunningAgent again(agentConfig(cloud, ledger, office), rec.hooks());
    ASSERT_TRUE(cloud.WaitForConnection(kFaultWait, 2)) << base::Join(rec.logs(), "\n");
    for (const char* jobID : {"job-1", "job-2"}) {
      ASSERT_FALSE(dispatch(cloud, jobID));
      EXPECT_TRUE(rec.waitLog(base::Sprintf("info dispatch ignored job_id=%s: already finished", jobID), 1, kFaultWait))
          << base::Join(rec.logs(), "\n");
    }
    EXPECT_EQ(office.jobs(), (std::vector<std::string>{"job-1", "job-2"})) << "printed again";
  }
}

// A job known by its identity alone, the ledger started in processes whose
// wall clock is 8 days off: the job stays known whichever way the clock was
// wrong, and once it is set right.
TEST(LedgerFaults, AWallClockDaysOffNeverMakesAJobPrintAgain) {
  constexpr long kEightDays = 8 * 24 * 3600;
  struct Case {
    const char* name;
    long printedAt;          // the clock's error while the job printed, in seconds
    std::vector<long> then;  // at each later start
  } cases[] = {
      {"a start with the clock 8 days ahead, then set right", 0, {kEightDays, 0}},
      {"printed with the clock 8 days behind, then set right", -kEightDays, {0}},
      {"printed with the clock 8 days ahead, a start 8 days behind, then set right", kEightDays, {-kEightDays, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agenttest::TempFolder dir("ledger-clock-*");
    ASSERT_FALSE(dir.path().empty());
    const std::string ledger = dir.join("job-ledger");
    auto helper = [&](long off, std::vector<std::string> args) {
      args.insert(args.begin(), {ledger, std::to_string(off)});
      base::CommandOutput out = base::RunCommand(
          base::Background(), {.Path = AGENTCORE_LEDGER_CLOCK_HELPER, .Args = args, .Timeout = kFaultWait});
      EXPECT_FALSE(out.Err) << out.Err.Text() << "\n" << out.Output;
      return base::TrimSpace(out.Output);
    };
    // Enough later jobs that job-1 is known by its identity alone.
    std::vector<std::string> jobs{"finish", "job-1"};
    for (size_t i = 0; i < jobLedger::kSettledReports; ++i) jobs.push_back(base::Sprintf("k%d", static_cast<int>(i)));
    helper(c.printedAt, jobs);
    for (long off : c.then) EXPECT_EQ(helper(off, {"admit", "job-1"}), "finished") << off << " s off";
  }
}

}  // namespace
}  // namespace agentcore
