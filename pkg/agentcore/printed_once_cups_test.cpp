// A job that CUPS took and the agent reports failed, dispatched again by the
// service: it prints at most once, and no CUPS job of the agent's is left
// queued. The whole agent against the fake cloud service, a private cupsd
// behind a tunnel that can hold lp's answer, and a scripted raw printer.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/agent_test_util.h"
#include "pkg/agentcore/timings.h"
#include "testsupport/fake_cloud.h"
#include "testsupport/print_sink.h"
#include "testsupport/private_cupsd.h"
#include "testsupport/scoped_env.h"
#include "testsupport/tcp_tunnel.h"

namespace agentcore {
namespace {

using testsupport::FakeFrame;

constexpr base::Duration kOnceWait = 60 * base::Second;
// How long lp may take, or CUPS to confirm a job, where a row lets that
// bound pass: ample for CUPS to have handed the job to its printer.
constexpr base::Duration kOnceCutOff = 4 * base::Second;
const std::string kOncePartNote = "; part of the job may have printed";

std::string onceLabelBatch(size_t atLeast) {
  std::string batch;
  for (int i = 0; batch.size() < atLeast; ++i) {
    batch += base::Sprintf("^XA^FDlabel %07d^FS^XZ\n", i);
  }
  return batch;
}

std::function<bool(const FakeFrame&)> onceStatusIs(const std::string& status) {
  return [status](const FakeFrame& f) {
    return f.Kind == testsupport::FrameKind::Text && base::Contains(f.Text, "\"job.status\"") &&
           base::Contains(f.Text, "\"status\":\"" + status + "\"");
  };
}

TEST(CupsPrintedOnce, AJobCUPSTookIsNeverPrintedTwiceWhenItsFailureIsDispatchedAgain) {
  using Script = testsupport::PrintSink::Script;
  const std::string label = "^XA^FO20,20^A0N,30,30^FDthe marker label^FS^XZ";
  struct Case {
    const char* name;
    Script printer;
    bool holdLpAnswer;   // the tunnel in front of cupsd passes lp's job on and holds the answer
    bool queueStopped;   // CUPS takes jobs but starts none until the repeat
    base::Duration submitBound, confirmBound;
    std::string content;
    std::string message;   // the failure's message starts with it
    bool mayHavePrinted;   // then the repeat is answered with the failure, else printed
    size_t firstRunBytes;  // what reached the printer on the first run
  };
  // A batch of 2 MB, or more where the sender's kernel could take all of it
  // before the printer resets.
  const std::string batch =
      onceLabelBatch(std::max<size_t>(2'000'000, testsupport::PrintSink::SenderBufferLimit()));
  const Case cases[] = {
      {"lp's answer withheld", {.holdOpen = true}, true, false, kOnceCutOff, kOnceWait, label,
       "CUPS submission timed out after 4s: ", true, label.size()},
      {"the printer takes every byte and keeps the connection open", {.holdOpen = true}, false,
       false, kOnceWait, kOnceCutOff, label, "CUPS job Office_Raw-1 confirmation timed out", true,
       label.size()},
      {"the printer resets after 64 KiB of a batch of 2 MB or more", {.resetAfter = 64 << 10}, false, false,
       kOnceWait, kOnceWait, batch, "CUPS job Office_Raw-1 failed: ", true, 64 << 10},
      {"lp's answer withheld, the job not started", {}, true, true, kOnceCutOff, kOnceWait, label,
       "CUPS submission timed out after 4s: ", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timings t;
    t.cupsPollInterval = 50 * base::Millisecond;
    t.networkProbeInterval = base::Hour;
    t.cupsSubmitTimeout = c.submitBound;
    t.cupsConfirmTimeout = c.confirmBound;
    ScopedTimings shrink(t);

    auto cupsd = testsupport::PrivateCupsd::Start();
    ASSERT_TRUE(cupsd.ok()) << cupsd.error().Text();
    testsupport::PrintSink printer(c.printer);
    ASSERT_FALSE(printer.Start());
    ASSERT_FALSE((*cupsd)->AddRawQueue("Office_Raw", printer.DeviceURI()));
    if (c.queueStopped) {
      ASSERT_FALSE((*cupsd)->DisableQueue("Office_Raw"));
    }
    // The queue's jobs CUPS lists as "not-completed" or "all"; -1 when it cannot.
    auto listed = [&](const std::string& which) {
      auto out = (*cupsd)->Run("lpstat", {"-W", which, "-o", "Office_Raw"});
      if (!out.ok()) return -1;
      return out->empty() ? 0 : static_cast<int>(base::Split(*out, "\n").size());
    };
    // The agent reaches cupsd through the tunnel; the test asks it directly.
    const std::string cupsServer = (*cupsd)->Server();
    testsupport::TcpTunnel proxy(std::stoi(cupsServer.substr(cupsServer.rfind(':') + 1)));
    ASSERT_FALSE(proxy.Start());
    if (c.holdLpAnswer) proxy.HoldAnswersAfter("the marker label");
    testsupport::ScopedEnv env;
    env.Set("CUPS_SERVER", base::Sprintf("127.0.0.1:%d", proxy.Port()));

    testsupport::FakeCloud cloud;
    cloud.SetJobContent("job-1", c.content, "raw");
    agenttest::Recorder rec;
    agenttest::RunningAgent agent(
        {.Server = cloud.URL(), .APIKey = "api-key", .PrinterRefreshInterval = -base::Second},
        rec.hooks());
    const std::string dispatch =
        R"({"job_id":"job-1","printer_name":"Office_Raw","download_url":")" + cloud.URL() +
        R"(/v1/agents/jobs/job-1/content"})";
    ASSERT_TRUE(cloud.WaitForConnection(kOnceWait)) << base::Join(rec.logs(), "\n");
    ASSERT_FALSE(cloud.Dispatch(dispatch));
    ASSERT_TRUE(cloud.WaitForFrame(onceStatusIs("failed"), kOnceWait))
        << base::Join(rec.logs(), "\n") << "\n" << (*cupsd)->ErrorLog();

    RecentJob failure;
    ASSERT_TRUE(rec.waitStatus([&](const Status& s) {
      if (!s.RecentJobs || s.RecentJobs->empty()) return false;
      failure = s.RecentJobs->front();
      return true;
    }));
    EXPECT_EQ(failure.ReasonCode, "PRINT_ERROR");
    EXPECT_TRUE(base::HasPrefix(failure.Message, c.message)) << failure.Message;
    EXPECT_EQ(base::HasSuffix(failure.Message, kOncePartNote), c.mayHavePrinted)
        << failure.Message;
    EXPECT_EQ(listed("not-completed"), 0) << "a CUPS job of the agent's is left queued";
    ASSERT_TRUE(printer.WaitForBytes(c.firstRunBytes, kOnceWait));

    // The service dispatches the job again.
    if (c.queueStopped) {
      ASSERT_FALSE((*cupsd)->EnableQueue("Office_Raw"));
    }
    proxy.HoldAnswersAfter("");
    ASSERT_FALSE(cloud.Dispatch(dispatch));
    if (c.mayHavePrinted) {
      // Answered at once with the recorded failure: nothing is queued.
      ASSERT_TRUE(cloud.WaitForFrames(onceStatusIs("failed"), 2, kOnceWait))
          << base::Join(rec.logs(), "\n");
      EXPECT_TRUE(rec.waitLog("info dispatch ignored job_id=job-1: already finished"));
      EXPECT_EQ(listed("all"), 1);
      EXPECT_EQ(printer.BytesReceived(), c.firstRunBytes);
      EXPECT_LE(printer.Jobs().size(), 1u);
    } else {
      // Cancelled before it started: the repeat prints it, once.
      ASSERT_TRUE(cloud.WaitForFrame(onceStatusIs("completed"), kOnceWait))
          << base::Join(rec.logs(), "\n") << "\n" << (*cupsd)->ErrorLog();
      EXPECT_EQ(printer.Jobs(), std::vector<std::string>{c.content});
      EXPECT_EQ(listed("all"), 2);
    }
    EXPECT_EQ(listed("not-completed"), 0);
  }
}

}  // namespace
}  // namespace agentcore
