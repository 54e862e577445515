// An agent that ends at any moment and starts again with the same job ledger
// file: the agent in a process of its own, quit or killed while one job
// prints and the final report of another is owed, then the agent again in
// this process; the fake cloud service, a private cupsd and two raw printers.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <map>
#include <optional>

#include "base/encoding.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/task.h"
#include "base/strings.h"
#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/agent_test_util.h"
#include "pkg/agentcore/cups_tool_wrappers.h"
#include "pkg/agentcore/job_worker.h"
#include "pkg/agentcore/printing.h"
#include "pkg/agentcore/recent_jobs.h"
#include "pkg/agentcore/timings.h"
#include "pkg/agentcore/withdrawing.h"
#include "testsupport/cups_printers.h"
#include "testsupport/fake_cloud.h"
#include "testsupport/print_sink.h"
#include "testsupport/private_cupsd.h"

namespace agentcore {
namespace {

using testsupport::FakeFrame;

constexpr base::Duration kLedgerWait = 60 * base::Second;

// True once the file holds the text; looked at every few milliseconds.
bool waitForText(const std::string& file, const std::string& text) {
  const auto until = base::MonoNow() + kLedgerWait.chrono();
  while (!base::Contains(base::fs::ReadFile(file).value_or(""), text)) {
    if (base::MonoNow() > until) return false;
    base::Sleep(base::Background(), 10 * base::Millisecond);
  }
  return true;
}

// A job's content that the fake hands out only once the test lets it.
class heldContent {
 public:
  explicit heldContent(const std::string& content)
      : body_(R"({"content":")" + base::Base64Encode(content) + R"(","content_type":"raw"})") {}
  ~heldContent() { release(); }

  testsupport::FakeCloudResponse serve() {
    std::unique_lock lock(mu_);
    released_.wait_for(lock, kLedgerWait.chrono(), [&] { return free_; });
    return {.Body = body_};
  }
  void release() {
    std::lock_guard lock(mu_);
    free_ = true;
    released_.notify_all();
  }

 private:
  std::string body_;
  std::mutex mu_;
  std::condition_variable released_;
  bool free_ = false;
};

// The timings of these rows: CUPS looked at often, the network never probed.
Timings ledgerTimings() {
  Timings t;
  t.cupsPollInterval = 50 * base::Millisecond;
  t.networkProbeInterval = base::Hour;
  return t;
}

std::function<bool(const FakeFrame&)> finalReport(int connection, const std::string& jobID,
                                                  const std::string& status) {
  const std::string payload = R"({"job_id":")" + jobID + R"(",)";
  return [=](const FakeFrame& f) {
    return f.Connection == connection && base::Contains(f.Text, payload) &&
           base::Contains(f.Text, R"("status":")" + status + R"(")");
  };
}

// Dispatches the job, whose content the cloud hands out under its id, to the printer.
base::Error dispatchTo(testsupport::FakeCloud& cloud, const std::string& jobID, const std::string& printer) {
  return cloud.Dispatch(R"({"job_id":")" + jobID + R"(","printer_name":")" + printer + R"(","download_url":")" +
                        cloud.URL() + "/v1/agents/jobs/" + jobID + R"(/content"})");
}

TEST(CupsJobLedger, AnAgentStartedAgainPrintsNoJobTwiceAndFirstSendsTheReportsItOwes) {
  const struct {
    const char* name;
    int signal;
  } cases[] = {{"quit with SIGTERM", SIGTERM}, {"killed with SIGKILL", SIGKILL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTimings shrink(ledgerTimings());
    auto cupsd = testsupport::PrivateCupsd::Start();
    ASSERT_TRUE(cupsd.ok()) << cupsd.error().Text();
    testsupport::PrintSink office;
    // Takes every byte and never says the job is done: the job stays printing.
    testsupport::PrintSink stuck({.holdOpen = true});
    ASSERT_FALSE(office.Start());
    ASSERT_FALSE(stuck.Start());
    ASSERT_FALSE((*cupsd)->AddRawQueue("Office_Raw", office.DeviceURI()));
    ASSERT_FALSE((*cupsd)->AddRawQueue("Stuck_Raw", stuck.DeviceURI()));
    agenttest::TempFolder dir("ledger-cups-*");
    ASSERT_FALSE(dir.path().empty());
    const std::string ledger = dir.join("job-ledger");
    const std::string agentLog = dir.join("agent.log");

    testsupport::FakeCloud cloud;
    const std::string label = "^XA^FDjob %s^FS^XZ";
    cloud.SetJobContent("job-1", base::Sprintf(label, "1"), "raw");
    heldContent second(base::Sprintf(label, "2"));
    cloud.SetHandler("/v1/agents/jobs/job-2/content", [&](const auto&) { return second.serve(); });
    cloud.SetJobContent("job-3", base::Sprintf(label, "3"), "raw");

    // The first agent: job-1 printed and reported, job-3 printing, job-2
    // printed while the connection is gone and no new one is let in.
    auto first = base::Process::Start({.Path = AGENTCORE_LEDGER_HELPER, .Args = {cloud.URL(), ledger}},
                                      base::Process::Output::File, agentLog);
    ASSERT_TRUE(first.ok()) << first.error().Text();
    ASSERT_TRUE(cloud.WaitForConnection(kLedgerWait)) << base::fs::ReadFile(agentLog).value_or("");
    ASSERT_FALSE(dispatchTo(cloud, "job-1", "Office_Raw"));
    ASSERT_TRUE(cloud.WaitForFrame(finalReport(1, "job-1", "completed"), kLedgerWait))
        << base::fs::ReadFile(agentLog).value_or("");
    ASSERT_FALSE(dispatchTo(cloud, "job-3", "Stuck_Raw"));
    ASSERT_TRUE(stuck.WaitForBytes(base::Sprintf(label, "3").size(), kLedgerWait));
    ASSERT_FALSE(dispatchTo(cloud, "job-2", "Office_Raw"));
    ASSERT_TRUE(cloud.WaitForRequests("/v1/agents/jobs/job-2/content", 1, kLedgerWait));
    cloud.SetHandshakeStatus(503);
    cloud.Drop();
    ASSERT_TRUE(waitForText(agentLog, "warn ws disconnected"));
    second.release();
    ASSERT_TRUE(waitForText(agentLog, "info job completed job_id=job-2\n"))
        << base::fs::ReadFile(agentLog).value_or("");
    ASSERT_FALSE(first->Signal(c.signal));
    base::Error ended = first->WaitFor(kLedgerWait);
    ASSERT_TRUE(first->Exited()) << ended.Text();
    ASSERT_TRUE(office.WaitForJobs(2, kLedgerWait));

    // The agent again, with the same file.
    cloud.SetHandshakeStatus(0);
    const int connection = cloud.Connections() + 1;
    agenttest::Recorder rec;
    agenttest::RunningAgent again({.Server = cloud.URL(),
                                   .APIKey = "api-key",
                                   .PrinterRefreshInterval = -base::Second,
                                   .JobLedgerFile = ledger},
                                  rec.hooks());
    ASSERT_TRUE(cloud.WaitForConnection(kLedgerWait, connection)) << base::Join(rec.logs(), "\n");
    // The owed reports come first, the job that was printing as a failure
    // that may have printed.
    ASSERT_TRUE(cloud.WaitForFrame(finalReport(connection, "job-2", "completed"), kLedgerWait))
        << base::Join(rec.logs(), "\n");
    ASSERT_TRUE(cloud.WaitForFrame(finalReport(connection, "job-3", "failed"), kLedgerWait))
        << base::Join(rec.logs(), "\n");
    EXPECT_TRUE(rec.waitLog("info job status sent again job_id=job-2"));
    EXPECT_TRUE(rec.waitLog("info job status sent again job_id=job-3"));
    const std::vector<FakeFrame> frames = cloud.Frames();
    const auto failure = std::find_if(frames.begin(), frames.end(), finalReport(connection, "job-3", "failed"));
    EXPECT_TRUE(base::Contains(failure->Text,
                               R"("message":"the agent stopped while printing the job; part of the job may )"
                               R"(have printed","reason_code":"PRINT_ERROR")"))
        << failure->Text;

    // The service dispatches all three again: each is answered with its
    // outcome, and nothing prints.
    for (const auto& [jobID, printer] :
         {std::pair{"job-1", "Office_Raw"}, {"job-2", "Office_Raw"}, {"job-3", "Stuck_Raw"}}) {
      ASSERT_FALSE(dispatchTo(cloud, jobID, printer));
      EXPECT_TRUE(rec.waitLog(base::Sprintf("info dispatch ignored job_id=%s: already finished", jobID)));
    }
    EXPECT_TRUE(cloud.WaitForFrame(finalReport(connection, "job-1", "completed"), kLedgerWait));
    EXPECT_TRUE(cloud.WaitForFrames(finalReport(connection, "job-2", "completed"), 2, kLedgerWait));
    EXPECT_TRUE(cloud.WaitForFrames(finalReport(connection, "job-3", "failed"), 2, kLedgerWait));
    EXPECT_TRUE(rec.logsWith("info printing job_id=").empty()) << base::Join(rec.logs(), "\n");
    EXPECT_EQ(office.Jobs(), (std::vector<std::string>{base::Sprintf(label, "1"), base::Sprintf(label, "2")}));
    EXPECT_EQ(stuck.BytesReceived(), base::Sprintf(label, "3").size());
  }
}

// The agent is killed while CUPS holds a job it submitted: CUPS has not
// started it (its queue is stopped), or its printer is taking it. The next
// start withdraws the job, as a job that failed in its run is withdrawn, and
// reports what the withdrawal found; the job never prints in full later,
// and prints again only when nothing of it reached the printer.
TEST(CupsJobLedger, AJobCUPSHoldsWhenTheAgentIsKilledIsWithdrawnAtTheNextStart) {
  const std::string label = "^XA^FDheld by CUPS^FS^XZ";
  struct Case {
    const char* name;
    bool queueStopped;  // else the printer takes the job and never lets go
    std::string report;
    std::string message;  // of the failure
  } cases[] = {
      {"not started", true, "failed", "the agent stopped while printing the job"},
      {"printing", false, "failed", "the agent stopped while printing the job; part of the job may have printed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTimings shrink(ledgerTimings());
    auto cupsd = testsupport::PrivateCupsd::Start();
    ASSERT_TRUE(cupsd.ok()) << cupsd.error().Text();
    testsupport::PrintSink office({.holdOpen = !c.queueStopped});
    ASSERT_FALSE(office.Start());
    ASSERT_FALSE((*cupsd)->AddRawQueue("Office_Raw", office.DeviceURI()));
    if (c.queueStopped) {
      ASSERT_FALSE((*cupsd)->DisableQueue("Office_Raw"));
    }
    auto open = [&] { return (*cupsd)->Run("lpstat", {"-W", "not-completed", "-o", "Office_Raw"}).value_or("?"); };
    agenttest::TempFolder dir("ledger-cups-*");
    ASSERT_FALSE(dir.path().empty());
    const std::string ledger = dir.join("job-ledger");
    const std::string agentLog = dir.join("agent.log");
    testsupport::FakeCloud cloud;
    cloud.SetJobContent("job-1", label, "raw");
    const std::string dispatch = R"({"job_id":"job-1","printer_name":"Office_Raw","download_url":")" + cloud.URL() +
                                 R"(/v1/agents/jobs/job-1/content"})";

    auto first = base::Process::Start({.Path = AGENTCORE_LEDGER_HELPER, .Args = {cloud.URL(), ledger}},
                                      base::Process::Output::File, agentLog);
    ASSERT_TRUE(first.ok()) << first.error().Text();
    ASSERT_TRUE(cloud.WaitForConnection(kLedgerWait)) << base::fs::ReadFile(agentLog).value_or("");
    ASSERT_FALSE(cloud.Dispatch(dispatch));
    // In CUPS, and in the ledger under the name CUPS gave it.
    ASSERT_TRUE(waitForText(ledger, "Office_Raw-1")) << base::fs::ReadFile(agentLog).value_or("");
    if (!c.queueStopped) {
      ASSERT_TRUE(office.WaitForBytes(label.size(), kLedgerWait));
    }
    ASSERT_FALSE(first->Kill());
    (void)first->WaitFor(kLedgerWait);
    ASSERT_TRUE(base::HasPrefix(open(), "Office_Raw-1 ")) << open();

    agenttest::Recorder rec;
    agenttest::RunningAgent again(
        {.Server = cloud.URL(), .APIKey = "api-key", .PrinterRefreshInterval = -base::Second, .JobLedgerFile = ledger},
        rec.hooks());
    ASSERT_TRUE(cloud.WaitForFrame(finalReport(2, "job-1", c.report), kLedgerWait)) << base::Join(rec.logs(), "\n");
    EXPECT_EQ(open(), "") << "the job could still print in full";
    const std::vector<FakeFrame> frames = cloud.Frames();
    const auto told = std::find_if(frames.begin(), frames.end(), finalReport(2, "job-1", c.report));
    EXPECT_TRUE(base::Contains(told->Text, R"("message":")" + c.message + "\"")) << told->Text;
    EXPECT_TRUE(rec.waitLog("warn print interrupted job_id=job-1: " + c.message));

    // Dispatched again: printed once more only when none of it had printed.
    if (c.queueStopped) {
      ASSERT_FALSE((*cupsd)->EnableQueue("Office_Raw"));
    }
    ASSERT_FALSE(cloud.Dispatch(dispatch));
    if (c.queueStopped) {
      EXPECT_TRUE(cloud.WaitForFrame(finalReport(2, "job-1", "completed"), kLedgerWait))
          << base::Join(rec.logs(), "\n");
      EXPECT_EQ(office.Jobs(), std::vector<std::string>{label});
    } else {
      EXPECT_TRUE(cloud.WaitForFrames(finalReport(2, "job-1", "failed"), 2, kLedgerWait));
      EXPECT_EQ(office.BytesReceived(), label.size());
    }
  }
}

// A job CUPS holds when the agent is killed is withdrawn while CUPS answers
// nothing (its scheduler stopped with SIGSTOP): at the next start, or when a
// second agent that waited for the ledger takes it up on dispatch. The
// withdrawal holds up neither the connection, nor the answers to the
// service's pings, nor a job for another printer; a repeat of the job is
// left to its withdrawal, whose outcome goes out on its own once CUPS
// answers, and the job never prints.
TEST(CupsJobLedger, AWithdrawalCUPSDoesNotAnswerHoldsUpNeitherTheConnectionNorOtherPrinters) {
  const std::string label = "^XA^FDwithdrawn^FS^XZ";
  const struct {
    const char* name;
    bool takeover;  // else at the next start
  } cases[] = {{"at the next start", false}, {"at a takeover on dispatch", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Timings t = ledgerTimings();
    t.cupsCommandTimeout = 500 * base::Millisecond;  // the printer listings of a start
    t.cupsCancelTimeout = 20 * base::Second;         // longer than every wait below
    t.ledgerLockWait = base::Duration();
    t.ledgerTakeRetry = base::Hour;  // the dispatch, on the reading thread, takes the ledger up
    ScopedTimings shrink(t);
    auto cupsd = testsupport::PrivateCupsd::Start();
    ASSERT_TRUE(cupsd.ok()) << cupsd.error().Text();
    testsupport::PrintSink office;
    ASSERT_FALSE(office.Start());
    ASSERT_FALSE((*cupsd)->AddRawQueue("Office_Raw", office.DeviceURI()));
    ASSERT_FALSE((*cupsd)->DisableQueue("Office_Raw"));
    agenttest::TempFolder dir("ledger-frozen-*");
    ASSERT_FALSE(dir.path().empty());
    const std::string ledger = dir.join("job-ledger");
    const std::string agentLog = dir.join("agent.log");
    testsupport::FakeCloud cloud;
    cloud.SetJobContent("job-1", label, "raw");
    cloud.SetJobContent("job-2", "saved", "raw");
    const Config cfg{.Server = cloud.URL(),
                     .APIKey = "api-key",
                     .VirtualFilePrinter = true,
                     .VirtualFilePrinterDir = dir.join("saved"),
                     .PrinterRefreshInterval = -base::Second,
                     .JobLedgerFile = ledger};

    // The first agent has job-1 in CUPS, waiting on its stopped queue, when
    // it is killed; by then CUPS answers nothing.
    auto first = base::Process::Start({.Path = AGENTCORE_LEDGER_HELPER, .Args = {cloud.URL(), ledger}},
                                      base::Process::Output::File, agentLog);
    ASSERT_TRUE(first.ok()) << first.error().Text();
    ASSERT_TRUE(cloud.WaitForConnection(kLedgerWait)) << base::fs::ReadFile(agentLog).value_or("");
    ASSERT_FALSE(dispatchTo(cloud, "job-1", "Office_Raw"));
    ASSERT_TRUE(waitForText(ledger, "Office_Raw-1")) << base::fs::ReadFile(agentLog).value_or("");
    agenttest::Recorder rec;
    std::optional<agenttest::RunningAgent> again;
    if (c.takeover) {
      again.emplace(cfg, rec.hooks());
      ASSERT_TRUE(rec.waitLog("warn job ledger in use by another agent")) << base::Join(rec.logs(), "\n");
    }
    ASSERT_FALSE((*cupsd)->Freeze());
    ASSERT_FALSE(first->Kill());
    (void)first->WaitFor(kLedgerWait);
    if (!c.takeover) again.emplace(cfg, rec.hooks());

    // The connection, a job for another printer and the answer to a ping
    // come while CUPS answers nothing.
    const int connection = 2;
    const base::Duration prompt = 10 * base::Second;
    bool prompted = cloud.WaitForConnection(prompt, connection);
    if (prompted) prompted = !dispatchTo(cloud, "job-2", "Orvanta Save to File") && !cloud.SendPing("still there");
    if (prompted) {
      prompted = cloud.WaitForFrame([](const FakeFrame& f) {
        return f.Kind == testsupport::FrameKind::Pong && f.Text == "still there";
      }, prompt);
    }
    if (prompted) prompted = cloud.WaitForFrame(finalReport(connection, "job-2", "completed"), prompt);
    if (prompted) {
      ASSERT_FALSE(dispatchTo(cloud, "job-1", "Office_Raw"));
      prompted = rec.waitLog("info dispatch ignored job_id=job-1: already queued", 1, prompt);
    }
    ASSERT_FALSE((*cupsd)->Thaw());
    EXPECT_TRUE(prompted) << "held up by the withdrawal\n" << base::Join(rec.logs(), "\n");

    ASSERT_TRUE(cloud.WaitForFrame(finalReport(connection, "job-1", "failed"), kLedgerWait))
        << base::Join(rec.logs(), "\n");
    EXPECT_TRUE(rec.logsWith("info printing job_id=job-1").empty()) << base::Join(rec.logs(), "\n");
    EXPECT_EQ((*cupsd)->Run("lpstat", {"-W", "not-completed", "-o", "Office_Raw"}).value_or("?"), "")
        << "the job could still print";
  }
}

// A run is killed while CUPS holds a job of it on each of 80 stopped
// queues. The next start withdraws every one of them and reports each: none
// is left to print. While CUPS answers nothing, each is reported as one that
// may still print about as soon as one withdrawal gives up, however many
// wait their turn, and is withdrawn once CUPS answers.
TEST(CupsJobLedger, AStartWithdrawsEveryJobARunLeftInCUPSAndReportsEach) {
  const struct {
    const char* name;
    bool frozen;  // CUPS answers nothing from before the start
    std::string message;
  } cases[] = {
      {"CUPS answers", false, "the agent stopped while printing the job"},
      {"CUPS answers nothing", true,
       "the agent stopped while printing the job; part of the job may have printed; the job may still print, and "
       "its withdrawal is tried again"},
  };
  Timings t = ledgerTimings();
  t.cupsCancelTimeout = 2 * base::Second;
  t.cupsWithdrawRetryInterval = 100 * base::Millisecond;
  ScopedTimings shrink(t);
  auto cupsd = testsupport::PrivateCupsd::Start();
  ASSERT_TRUE(cupsd.ok()) << cupsd.error().Text();
  testsupport::PrintSink office;
  ASSERT_FALSE(office.Start());
  constexpr size_t kJobs = 80;
  std::vector<std::string> queues;
  for (size_t i = 0; i < kJobs; ++i) {
    queues.push_back(base::Sprintf("Office_%02d", static_cast<int>(i)));
    ASSERT_FALSE((*cupsd)->AddRawQueue(queues.back(), office.DeviceURI()));
  }
  ASSERT_TRUE((*cupsd)->Run("cupsdisable", queues).ok());
  auto jobID = [](size_t i) { return base::Sprintf("job-%02d", static_cast<int>(i)); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agenttest::TempFolder dir("ledger-many-*");
    ASSERT_FALSE(dir.path().empty());
    const std::string ledger = dir.join("job-ledger");
    const std::string label = dir.join("orvanta-job-left.txt");
    ASSERT_FALSE(base::fs::WriteFile(label, "^XA^FDleft in CUPS^FS^XZ", 0600));
    {
      // What the run's ledger holds when it is killed: each job handed to
      // its printer and submitted to CUPS.
      jobLedger run;
      run.keepIn(ledger, {});
      for (size_t i = 0; i < kJobs; ++i) {
        ASSERT_EQ(run.admit(jobID(i)), jobLedger::admission::accepted);
        ASSERT_FALSE(run.printing(jobID(i)));
        auto lp = (*cupsd)->Run("lp", {"-d", queues[i], "-o", "raw", label});
        ASSERT_TRUE(lp.ok()) << lp.error().Text();
        ASSERT_FALSE(run.submitted(jobID(i), {.requestID = cupsRequestID(*lp), .queue = queues[i],
                                              .title = base::fs::Base(label)}));
      }
    }
    if (c.frozen) {
      ASSERT_FALSE((*cupsd)->Freeze());
    }

    // The next start: each job's report may go out as its withdrawal ends.
    agenttest::Recorder rec;
    jobLedger next;
    next.keepIn(ledger, rec.hooks());
    base::Signal ready = next.reportsReady();
    std::map<std::string, base::json::Value> reported;
    const auto until = base::MonoNow() + (c.frozen ? 3 * t.cupsCancelTimeout : kLedgerWait).chrono();
    for (auto now = base::MonoNow(); now < until; now = base::MonoNow()) {
      for (const auto& [id, report] : next.unsent()) reported[id] = report;
      if (reported.size() == kJobs) break;
      (void)ready.WaitFor(base::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count()));
    }
    const bool prompt = reported.size() == kJobs;
    if (c.frozen) {
      ASSERT_FALSE((*cupsd)->Thaw());
      EXPECT_TRUE(prompt) << "a withdrawal waited for others to give up";
    }
    ASSERT_EQ(reported.size(), kJobs) << base::Join(rec.logs(), "\n");
    for (size_t i = 0; i < kJobs; ++i) {
      EXPECT_EQ(reported[jobID(i)], jobStatusMessage(jobID(i), "failed", "PRINT_ERROR", c.message));
    }
    const auto drained = base::MonoNow() + kLedgerWait.chrono();
    while (pendingCUPSWithdrawals() > 0 && base::MonoNow() < drained) {
      (void)base::Sleep(base::Background(), 50 * base::Millisecond);
    }
    EXPECT_EQ((*cupsd)->Run("lpstat", {"-W", "not-completed"}).value_or("?"), "") << "left to print";
  }
}

// True once ready() holds, within kLedgerWait.
bool eventually(const std::function<bool()>& ready) { return agenttest::eventually(ready, kLedgerWait); }

// A ledger kept in path that hands job to its printer and submits it to
// CUPS on queue, as a run does; the run then ends without finishing it.
std::unique_ptr<jobLedger> leaveInCUPS(testsupport::PrivateCupsd& cupsd, const std::string& path,
                                       const std::string& jobID, const std::string& queue) {
  auto run = std::make_unique<jobLedger>();
  run->keepIn(path, {});
  EXPECT_EQ(run->admit(jobID), jobLedger::admission::accepted);
  EXPECT_FALSE(run->printing(jobID));
  const std::string label = base::fs::Join(base::fs::Dir(path), "orvanta-job-" + jobID + ".txt");
  EXPECT_FALSE(base::fs::WriteFile(label, "^XA^FD" + jobID + "^FS^XZ", 0644));
  auto lp = cupsd.Run("lp", {"-d", queue, "-o", "raw", label});
  EXPECT_TRUE(lp.ok()) << lp.error().Text();
  EXPECT_FALSE(run->submitted(jobID, {.requestID = cupsRequestID(lp.value_or("")), .queue = queue,
                                      .title = base::fs::Base(label)}));
  return run;
}

// The report a start owes of the job, once its withdrawal has ended.
std::optional<base::json::Value> owedReport(jobLedger& ledger, const std::string& jobID) {
  base::Signal ready = ledger.reportsReady();
  const auto until = base::MonoNow() + kLedgerWait.chrono();
  while (base::MonoNow() < until) {
    for (const auto& [id, report] : ledger.unsent()) {
      if (id == jobID) return report;
    }
    (void)ready.WaitFor(100 * base::Millisecond);
  }
  return std::nullopt;
}

// A job a run left in CUPS, on a stopped queue, whose withdrawal at the next
// start does not settle: the start reports it as the tools allowed, and once
// the withdrawal settles apart the job's record in the ledger takes what it
// found, whether the ledger that gave the job up still runs or a later one
// keeps the file. The service hears of it when it dispatches the job again:
// a job that never printed runs again, one that printed whole is completed.
TEST(CupsJobLedger, AWithdrawalThatWentOnBringsItsOutcomeToItsJob) {
  const std::string stopped = "the agent stopped while printing the job";
  const std::string mayHavePrinted = stopped + "; part of the job may have printed";
  const std::string goesOn = mayHavePrinted + "; the job may still print, and its withdrawal is tried again";
  enum class fault { frozen, completedListingFails, lpqFails };
  const struct {
    const char* name;
    fault how;
    bool printsMeanwhile;  // the queue goes on while the withdrawal waits
    bool ledgerEndsFirst;  // the ledger that gave it up ends before it settles
    std::string told, settled;  // the failure's message; "" for completed
  } cases[] = {
      {"CUPS answers nothing at the start", fault::frozen, false, false, goesOn, stopped},
      {"the listing that tells how far it got fails once cancelled", fault::completedListingFails, false, false,
       mayHavePrinted, stopped},
      {"lpq fails, and the job prints whole meanwhile", fault::lpqFails, true, false, goesOn, ""},
      {"it settles while no ledger keeps the file", fault::frozen, false, true, goesOn, stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Timings t = ledgerTimings();
    t.cupsCancelTimeout = 1 * base::Second;
    t.cupsWithdrawRetryInterval = 50 * base::Millisecond;
    ScopedTimings shrink(t);
    auto cups = testsupport::CupsPrinters::Start();
    ASSERT_TRUE(cups.ok()) << cups.error().Text();
    testsupport::PrivateCupsd& cupsd = (*cups)->Cupsd();
    testsupport::PrintSink& office = (*cups)->Printer();
    ASSERT_FALSE(cupsd.DisableQueue("Office_Raw"));
    agenttest::TempFolder dir("ledger-went-on-*");
    ASSERT_FALSE(dir.path().empty());
    const std::string ledger = dir.join("job-ledger");
    leaveInCUPS(cupsd, ledger, "job-1", "Office_Raw").reset();
    auto open = [&] { return cupsd.Run("lpstat", {"-W", "not-completed", "-o", "Office_Raw"}).value_or("?"); };
    ASSERT_TRUE(base::HasPrefix(open(), "Office_Raw-1 ")) << open();

    agenttest::cupsToolWrappers wrappers;
    if (c.how == fault::completedListingFails) wrappers.failWhile("lpstat", "*' -l -W completed '*");
    if (c.how == fault::lpqFails) wrappers.failWhile("lpq", "*");
    if (c.how == fault::frozen) {
      ASSERT_FALSE(cupsd.Freeze());
    } else {
      wrappers.startFailing();
    }
    auto next = std::make_unique<jobLedger>();
    next->keepIn(ledger, {});
    const std::optional<base::json::Value> told = owedReport(*next, "job-1");
    ASSERT_TRUE(told);
    EXPECT_EQ(*told, jobStatusMessage("job-1", "failed", "PRINT_ERROR", c.told));
    if (c.printsMeanwhile) {
      ASSERT_FALSE(cupsd.EnableQueue("Office_Raw"));
      ASSERT_TRUE(office.WaitForJobs(1, kLedgerWait)) << cupsd.ErrorLog();
    }
    if (c.ledgerEndsFirst) next.reset();
    if (c.how == fault::frozen) {
      ASSERT_FALSE(cupsd.Thaw());
    } else {
      wrappers.stopFailing();
    }
    EXPECT_TRUE(eventually([&] { return open().empty(); })) << "the job could still print: " << open();
    if (!next) {
      next = std::make_unique<jobLedger>();
      next->keepIn(ledger, {});
    }
    ASSERT_TRUE(eventually([] { return pendingCUPSWithdrawals() == 0; }));

    // What the ledger answers now, and what a start reads of it.
    const base::json::Value settled = c.settled.empty()
                                          ? jobStatusMessage("job-1", "completed")
                                          : jobStatusMessage("job-1", "failed", "PRINT_ERROR", c.settled);
    EXPECT_EQ(next->finalReport("job-1"), settled);
    next.reset();
    jobLedger again;
    again.keepIn(ledger, {});
    EXPECT_EQ(again.admit("job-1"),
              c.settled.empty() ? jobLedger::admission::finished : jobLedger::admission::accepted);
    EXPECT_EQ(office.Jobs().size(), c.printsMeanwhile ? 1u : 0u);
  }
}

// Another agent's ledger on the same file cannot open its lock: it answers
// from the file, and leaves the job the file says is printing to the agent
// that holds the lock. Once that agent has ended and the lock opens, the job
// is withdrawn, as one a run left in CUPS.
TEST(CupsJobLedger, ALedgerWithoutItsLockWithdrawsNoJobItsHolderPrints) {
  Timings t = ledgerTimings();
  t.ledgerWriteRetry = 50 * base::Millisecond;
  ScopedTimings shrink(t);
  auto cups = testsupport::CupsPrinters::Start();
  ASSERT_TRUE(cups.ok()) << cups.error().Text();
  testsupport::PrivateCupsd& cupsd = (*cups)->Cupsd();
  ASSERT_FALSE(cupsd.DisableQueue("Office_Raw"));
  agenttest::TempFolder dir("ledger-holder-*");
  agenttest::TempFolder other("ledger-reader-*");
  ASSERT_FALSE(dir.path().empty() || other.path().empty());
  const std::string ledger = dir.join("job-ledger");
  std::unique_ptr<jobLedger> holder = leaveInCUPS(cupsd, ledger, "job-1", "Office_Raw");
  // The same file, beside a lock that is a folder.
  const std::string reading = other.join("job-ledger");
  ASSERT_EQ(::link(ledger.c_str(), reading.c_str()), 0);
  ASSERT_FALSE(base::fs::Mkdir(reading + ".lock", 0700));
  auto open = [&] { return cupsd.Run("lpstat", {"-W", "not-completed", "-o", "Office_Raw"}).value_or("?"); };

  {
    agenttest::Recorder rec;
    jobLedger reader;
    reader.keepIn(reading, rec.hooks());
    EXPECT_TRUE(rec.waitLog("warn job ledger cannot be locked")) << base::Join(rec.logs(), "\n");
    EXPECT_EQ(reader.admit("job-1"), jobLedger::admission::queued);
    reader.release();  // once any withdrawal it began has ended
  }
  EXPECT_TRUE(base::HasPrefix(open(), "Office_Raw-1 ")) << "withdrawn while its holder prints it: " << open();

  // The holder ends without finishing it; the reader's lock is mended.
  holder.reset();
  jobLedger reader;
  reader.keepIn(reading, {});
  ASSERT_FALSE(base::fs::Remove(reading + ".lock"));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::WaitGroup upkeep;
  upkeep.Go([&reader, ctx = ctx] { reader.keepUp(ctx); });
  const std::optional<base::json::Value> told = owedReport(reader, "job-1");
  cancel();
  upkeep.Wait();
  ASSERT_TRUE(told);
  EXPECT_EQ(*told, jobStatusMessage("job-1", "failed", "PRINT_ERROR", "the agent stopped while printing the job"));
  EXPECT_EQ(open(), "");
}

}  // namespace
}  // namespace agentcore
