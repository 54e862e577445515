// The whole road of one job: the fake cloud service dispatches it over the
// WebSocket, the agent downloads it, prints it through a private cupsd onto a
// socket queue, follows it in CUPS and reports it.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/agent_test_util.h"
#include "pkg/agentcore/timings.h"
#include "testsupport/cups_printers.h"
#include "testsupport/fake_cloud.h"

namespace agentcore {
namespace {

// Drives one job from setup to shutdown and then compares what the printer, the cloud and the
// agent each recorded. The printer queue and cloud exist before the agent starts, since its config
// takes the cloud's URL. The "completed" frame is the point the test synchronises on: the
// printer's jobs, the status frames and the downloads are read only after it.
constexpr base::Duration kRoadBound = 30 * base::Second;

TEST(CupsMainRoad, DispatchedJobIsPrintedConfirmedAndReported) {
  Timings t;
  // Polls CUPS often so completion is noticed quickly, while an hour between network probes
  // exceeds the test's bounded waits. Being declared before the agent, the override is destroyed
  // after it.
  t.cupsPollInterval = 50 * base::Millisecond;
  t.networkProbeInterval = base::Hour;
  ScopedTimings shrink(t);

  auto cups = testsupport::CupsPrinters::Start({"Office_Raw"});
  ASSERT_TRUE(cups.ok()) << cups.error().Text();
  testsupport::PrintSink& printer = (*cups)->Printer();

  testsupport::FakeCloud cloud;
  const std::string label = "^XA^FO40,40^A0N,40,40^FDmain road^FS^XZ";
  cloud.SetJobContent("job-1", label, "raw");

  agenttest::Recorder rec;
  agenttest::RunningAgent agent(
      {.Server = cloud.URL(), .APIKey = "api-key", .PrinterRefreshInterval = -base::Second},
      rec.hooks());
  ASSERT_TRUE(cloud.WaitForConnection(kRoadBound)) << base::Join(rec.logs(), "\n");
  auto reports = cloud.Requests("/v1/agents/printers/report");
  // Fatal, because the next line indexes reports[0]. The list is read without a wait of its own,
  // so the printer report has to arrive before the connection counts as up.
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(base::Contains(reports[0].Body, R"("name":"Office_Raw")")) << reports[0].Body;

  // The service names an address of its own; the agent fetches from the configured server.
  ASSERT_FALSE(cloud.Dispatch(R"({"job_id":"job-1","printer_id":"p1","printer_name":"Office_Raw",)"
                              R"("download_url":"http://jobs.internal/v1/agents/jobs/job-1/content",)"
                              R"("options":{"copies":2}})"));
  // The inner lambda copies status because it outlives the parameter.
  auto isStatus = [](const std::string& status) {
    return [status](const testsupport::FakeFrame& f) {
      return f.Kind == testsupport::FrameKind::Text &&
             base::Contains(f.Text, R"("status":")" + status + R"(")");
    };
  };
  ASSERT_TRUE(cloud.WaitForFrame(isStatus("completed"), kRoadBound))
      << base::Join(rec.logs(), "\n") << "\n" << (*cups)->Cupsd().ErrorLog();

  ASSERT_EQ(printer.Jobs().size(), 1u);
  // Two copies arrive as one job: ^PQ2 is inserted before the closing ^XZ, and the label is not
  // sent twice.
  EXPECT_EQ(printer.Jobs()[0], "^XA^FO40,40^A0N,40,40^FDmain road^FS^PQ2^XZ");

  std::vector<std::string> reported;
  for (const auto& f : cloud.Frames()) {
    if (f.Kind == testsupport::FrameKind::Text && base::Contains(f.Text, "job.status")) {
      reported.push_back(f.Text);
    }
  }
  // Comparing the whole list pins order and count, so a repeated "printing" frame fails too.
  EXPECT_EQ(reported,
            (std::vector<std::string>{
                "{\"payload\":{\"job_id\":\"job-1\",\"status\":\"printing\"},\"type\":\"job.status\"}\n",
                "{\"payload\":{\"job_id\":\"job-1\",\"status\":\"completed\"},\"type\":\"job.status\"}\n"}));
  auto downloads = cloud.Requests("/v1/agents/jobs/job-1/content");
  ASSERT_EQ(downloads.size(), 1u);
  // The download carries the agent token, not the API key given in the config.
  EXPECT_EQ(downloads[0].Header.Get("Authorization"), "Bearer agent-token");

  EXPECT_TRUE(rec.waitStatus([](const Status& s) {
    if (s.JobsTotal != 1 || !s.RecentJobs || s.RecentJobs->size() != 1) return false;
    const RecentJob& job = s.RecentJobs->front();
    return job.JobID == "job-1" && job.Status == "completed" && job.PrinterName == "Office_Raw" &&
           job.Copies == 2;
  }));
  // The last log line of a job follows its last report.
  EXPECT_TRUE(rec.waitLog("info job completed job_id=job-1"));
  EXPECT_EQ(rec.logsWith("info printing job_id=job-1").size(), 1u);

  agent.cancel();
  auto result = agent.result(kRoadBound);
  ASSERT_TRUE(result.has_value()) << "Run did not return after its context ended";
  // Tests the error held in the optional: an empty one means Run ended without failure after
  // cancellation.
  EXPECT_FALSE(*result) << result->Text();
}

}  // namespace
}  // namespace agentcore
