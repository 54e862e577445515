// The service running the real agent: the fake cloud service, a private cupsd
// with a socket queue, and the "status" events an interface would show.
#include <gtest/gtest.h>

#include <optional>

#include "agent-client/app.h"
#include "agent-client/app_test_util.h"
#include "base/fs.h"
#include "base/strings.h"
#include "pkg/agentcore/timings.h"
#include "testsupport/cups_printers.h"
#include "testsupport/fake_cloud.h"

namespace agentclient {
namespace {

// Every wait in these tests takes this limit, so an agent that gets stuck fails the test instead
// of hanging it.
constexpr base::Duration kBound = 30 * base::Second;

// No runner is set on the service, so its runs go through the real agentcore::Run, against one
// private queue named "Office_Raw".
class CupsAppAgent : public apptest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    agentcore::Timings t;
    // The short poll lets printer and job changes show up quickly; the hour between network probes
    // is far longer than any wait here.
    t.cupsPollInterval = 50 * base::Millisecond;
    t.networkProbeInterval = base::Hour;
    shrink_.emplace(t);
    auto cups = testsupport::CupsPrinters::Start({"Office_Raw"});
    ASSERT_TRUE(cups.ok()) << cups.error().Text();
    cups_ = std::move(*cups);
  }
  void TearDown() override {
    // The service is missing when SetUp failed or a test stopped before NewApp. Cancelling does
    // not wait, so the wait must follow, before the base class takes down the home folder the run
    // may still write to.
    if (app_) {
      app_->cancelAgentLoop();
      EXPECT_TRUE(app_->waitAgentLoopDone(kBound)) << "the agent did not end";
    }
    TempHomeTest::TearDown();
  }

  std::optional<agentcore::ScopedTimings> shrink_;
  std::unique_ptr<testsupport::CupsPrinters> cups_;
  // Outlives every run, which TearDown ends.
  apptest::EventRecorder events_;
  // Declared after events_, whose sink it holds, so this reference is released before the recorder
  // is destroyed.
  std::shared_ptr<App> app_;
};

TEST_F(CupsAppAgent, StatusEventsFollowTheAgentFromRegistrationToAPrintedJob) {
  testsupport::PrintSink& printer = cups_->Printer();
  testsupport::FakeCloud cloud;
  // The cloud assigns "comp_cloud" while the environment says "comp_local", so the checks below
  // can tell which identifier is shown.
  cloud.SetRegistration({.ComputerID = "comp_cloud", .Token = "agent-token"});
  cloud.SetJobContent("job-1", "^XA^FDthrough the service^FS^XZ", "raw");
  // NewApp reads the environment while it builds the service, so these must be set before it is
  // called.
  env_.Set("ORVANTA_SERVER", cloud.URL());
  env_.Set("ORVANTA_API_KEY", "key-1234");
  env_.Set("ORVANTA_HOSTNAME", "test-mac");
  env_.Set("ORVANTA_COMPUTER_UID", "comp_local");

  apptest::EventRecorder events;
  app_ = NewApp();
  app_->setEventSink(events.sink());
  app_->Startup(base::Background());

  // Events without a status payload, such as log lines, give a null status and never match.
  auto shown = [](const apptest::Event& e, const std::function<bool(const StatusUpdate&)>& match) {
    return e.status() != nullptr && match(*e.status());
  };
  // One single status must meet all the conditions: registered, connected and the queue online.
  // Parts spread over several events do not count.
  ASSERT_TRUE(events.waitFor(
      [&](const apptest::Event& e) {
        return shown(e, [](const StatusUpdate& s) {
          return s.Connected && s.ComputerID == "comp_cloud" && s.PrinterInfos.size() == 1 &&
                 s.PrinterInfos[0].Name == "Office_Raw" && s.PrinterInfos[0].Status == "online";
        });
      },
      kBound))
      << base::Join(events.briefs(), "\n");
  ASSERT_TRUE(cloud.WaitForConnection(kBound));

  // The download address leads back to the fake cloud, which holds the content of "job-1" set
  // above.
  ASSERT_FALSE(cloud.Dispatch(R"({"job_id":"job-1","printer_id":"p1","printer_name":"Office_Raw",)"
                              R"("download_url":")" + cloud.URL() + R"(/v1/agents/jobs/job-1/content"})"));
  ASSERT_TRUE(events.waitFor(
      [&](const apptest::Event& e) {
        return shown(e, [](const StatusUpdate& s) {
          return s.JobsTotal == 1 && s.RecentJobs.size() == 1 && s.RecentJobs[0].JobID == "job-1" &&
                 s.RecentJobs[0].Status == "completed";
        });
      },
      kBound))
      << base::Join(events.briefs(), "\n") << "\n" << cups_->Cupsd().ErrorLog();
  // The status and the printer are separate witnesses, so the bytes get their own wait; it also
  // guards the index below.
  ASSERT_TRUE(printer.WaitForJobs(1, kBound));
  EXPECT_EQ(printer.Jobs()[0], "^XA^FDthrough the service^FS^XZ");

  // Every status the interface saw describes this configured service.
  std::vector<apptest::Event> all = events.events();
  size_t statuses = 0;
  // Set once "comp_cloud" has been seen. It is updated after the check, so earlier statuses may
  // show another identifier, but the sequence "", "comp_cloud", "" fails on the third.
  bool assigned = false;
  for (const apptest::Event& e : all) {
    const StatusUpdate* s = e.status();
    if (!s) continue;
    ++statuses;
    EXPECT_TRUE(s->Configured);
    EXPECT_EQ(s->Hostname, "test-mac");
    EXPECT_EQ(s->PrintEngineStatus, "ok");
    if (assigned) {
      EXPECT_EQ(s->ComputerID, "comp_cloud") << "the service's identifier stays shown";
    }
    assigned = assigned || s->ComputerID == "comp_cloud";
  }
  EXPECT_GE(statuses, 3u);

  app_->cancelAgentLoop();
  // The last line looked for below is logged as the run ends, so the log is read only after this
  // wait.
  ASSERT_TRUE(app_->waitAgentLoopDone(kBound));
  std::string log = readFile(logPath());
  for (const std::string& want :
       {" [INFO] agent loop starting server=" + cloud.URL() + " hostname=test-mac local_print=false "
        "virtual_file_printer=false\n",
        std::string(" [INFO] registered computer=comp_cloud\n"), std::string(" [INFO] printing job_id=job-1"),
        std::string(" [INFO] agent loop stopped without error\n")}) {
    EXPECT_TRUE(base::Contains(log, want)) << want << "\nnot in agent.log:\n" << log;
  }
  EXPECT_FALSE(base::Contains(log, "key-1234"));
}

// The agent started again in the same process, by the restart action or by
// signing in again, knows the job it printed: a repeat is answered with its
// outcome and prints nothing.
TEST_F(CupsAppAgent, AnAgentStartedAgainAnswersARepeatOfAPrintedJobInsteadOfPrintingIt) {
  testsupport::PrintSink& printer = cups_->Printer();
  testsupport::FakeCloud cloud;
  cloud.SetJobContent("job-1", "^XA^FDonce^FS^XZ", "raw");
  env_.Set("ORVANTA_SERVER", cloud.URL());
  env_.Set("ORVANTA_API_KEY", "key-1234");
  env_.Set("ORVANTA_HOSTNAME", "test-mac");
  app_ = NewApp();
  app_->setEventSink(events_.sink());
  app_->Startup(base::Background());
  const std::string dispatch = R"({"job_id":"job-1","printer_name":"Office_Raw","download_url":")" + cloud.URL() +
                               R"(/v1/agents/jobs/job-1/content"})";
  ASSERT_TRUE(cloud.WaitForConnection(kBound));
  ASSERT_FALSE(cloud.Dispatch(dispatch));
  ASSERT_TRUE(printer.WaitForJobs(1, kBound)) << base::Join(events_.briefs(), "\n");
  // The job must be finished before the restarts below; a run cancelled midway could leave a job
  // that is not "already finished".
  ASSERT_TRUE(events_.waitForLog("job completed job_id=job-1", kBound));

  // Both ways keep the same server address, and the ledger's file name depends on that alone, so
  // each new run opens the same ledger.
  const struct {
    const char* name;
    std::function<void()> start;
  } starts[] = {
      {"the restart action", [&] { app_->RestartAgent(); }},
      {"signing in again",
       [&] { EXPECT_FALSE(app_->ConfigureAuth(cloud.URL(), "api_key", "key-1234", "", "", "test-mac")); }},
  };
  // The run above made connection 1. The count is raised before each wait, so the passes wait for
  // connections 2 and 3.
  int connection = 1;
  for (const auto& s : starts) {
    SCOPED_TRACE(s.name);
    // Without this, the waits below could match "agent connected" or "dispatch ignored" from an
    // earlier run.
    events_.clear();
    s.start();
    ASSERT_TRUE(cloud.WaitForConnection(kBound, ++connection)) << base::Join(events_.briefs(), "\n");
    ASSERT_TRUE(events_.waitForLog("agent connected", kBound));
    ASSERT_FALSE(cloud.Dispatch(dispatch));
    EXPECT_TRUE(events_.waitForLog("dispatch ignored job_id=job-1: already finished", kBound))
        << base::Join(events_.briefs(), "\n");
  }
  // The whole list is compared: three dispatches were sent and one print came out.
  EXPECT_EQ(printer.Jobs(), std::vector<std::string>{"^XA^FDonce^FS^XZ"});
  auto ledger = base::fs::Stat(*jobLedgerPath(cloud.URL()));
  ASSERT_TRUE(ledger.ok()) << ledger.error().Text();
  EXPECT_EQ(ledger->mode, 0600u);
}

}  // namespace
}  // namespace agentclient
