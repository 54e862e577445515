// A whole agent session against the fake cloud service.
#include <gtest/gtest.h>

#include <atomic>

#include "base/json.h"
#include "base/strings.h"
#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/agent_test_util.h"
#include "pkg/agentcore/auth.h"
#include "pkg/agentcore/timings.h"
#include "testsupport/connect_proxy.h"
#include "testsupport/fake_cloud.h"
#include "testsupport/scoped_env.h"

namespace agentcore {
namespace {

using agenttest::Recorder;
using agenttest::RunningAgent;
using testsupport::FakeFrame;
using testsupport::FrameKind;

// What one call of the print hook received. The options are copied out of the pointer, and stay
// without a value when it was null.
struct SessionPrintCall {
  std::string content, contentType, printer;
  std::optional<JobOptions> options;
};

// Follows one job from sign-in to shutdown. The token from the login serves as the API key for
// registering, and the token from the registration signs the printer report and the job download,
// so each header below shows which of the two was used.
TEST(AgentSession, SignsInRegistersReportsConnectsPrintsAndStops) {
  Timings t;
  // No network probe falls due within the test, which leaves the other timings at their defaults.
  t.networkProbeInterval = base::Hour;
  ScopedTimings shrink(t);
  const base::Duration wait = 10 * base::Second;

  testsupport::FakeCloud cloud;
  cloud.SetLoginToken("user-token");
  cloud.SetRegistration({.ComputerID = "comp_42", .Token = "agent-token"});
  cloud.SetJobContent("j1", "^XA^FDhello^FS^XZ", "raw");

  auto token = ResolveAuthToken(base::Background(), {.Server = cloud.URL(), .Email = "ops@example.com",
                                                     .Password = "secret"});
  ASSERT_TRUE(token.ok()) << token.error().Text();

  // The print hook runs while the agent works in the background, so the list it fills needs a
  // lock. Both are declared before the agent because the hook refers to them.
  std::mutex mu;
  std::vector<SessionPrintCall> printed;
  Config cfg{.Server = cloud.URL(), .APIKey = *token, .Hostname = "studio", .ComputerUID = "uid-1",
             .PrinterName = "Office", .Version = "1.0.0",
             .PrintFunc = [&](const std::string& content, const std::string& type,
                              const std::string& printer, JobOptions* options) {
               std::lock_guard lock(mu);
               printed.push_back({content, type, printer,
                                  options ? std::optional<JobOptions>(*options) : std::nullopt});
               return base::Error();
             }};
  Recorder rec;
  RunningAgent agent(cfg, rec.hooks());

  // The agent connects only after it has registered and reported, so both requests are there to be
  // counted once this returns.
  ASSERT_TRUE(cloud.WaitForConnection(wait));
  auto reg = cloud.Requests("/v1/agents/register");
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].Header.Get("Authorization"), "Bearer user-token");
  auto report = cloud.Requests("/v1/agents/printers/report");
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].Header.Get("Authorization"), "Bearer agent-token");
  EXPECT_NE(report[0].Body.find("\"Office\""), std::string::npos) << report[0].Body;

  ASSERT_FALSE(cloud.Dispatch(R"({"job_id":"j1","printer_id":"p1","printer_name":"Office","download_url":")" +
                              cloud.URL() + R"(/v1/agents/jobs/j1/content","options":{"copies":2}})"));
  // Looks for the word with its quotes, as it stands in the JSON of a status frame.
  auto completed = [](const FakeFrame& f) {
    return f.Kind == FrameKind::Text && f.Text.find("\"completed\"") != std::string::npos;
  };
  ASSERT_TRUE(cloud.WaitForFrame(completed, wait)) << base::Join(rec.logs(), "\n");

  std::vector<std::string> reports;
  for (const auto& f : cloud.Frames()) {
    if (f.Kind == FrameKind::Text && f.Text.find("job.status") != std::string::npos) reports.push_back(f.Text);
  }
  // Compares the whole text, so the order of the keys, the newline at the end and "printing"
  // before "completed" are all fixed here.
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "{\"payload\":{\"job_id\":\"j1\",\"status\":\"printing\"},\"type\":\"job.status\"}\n",
                         "{\"payload\":{\"job_id\":\"j1\",\"status\":\"completed\"},\"type\":\"job.status\"}\n"}));
  {
    // Held for this block only, so the agent's hook is not kept waiting by the rest of the test.
    std::lock_guard lock(mu);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].content, "^XA^FDhello^FS^XZ");
    EXPECT_EQ(printed[0].contentType, "raw");
    EXPECT_EQ(printed[0].printer, "Office");
    ASSERT_TRUE(printed[0].options.has_value());
    // The count travels as a JSON number from the dispatch to the print hook.
    EXPECT_EQ(printed[0].options->at("copies"), base::json::Value(2));
  }
  auto content = cloud.Requests("/v1/agents/jobs/j1/content");
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(content[0].Header.Get("Authorization"), "Bearer agent-token");

  // The completed frame does not prove that the status has been published too, so this waits for
  // it before the last status is read.
  ASSERT_TRUE(rec.waitStatus([](const Status& s) { return s.Connected && s.JobsTotal == 1; }));
  Status last = rec.statuses().back();
  EXPECT_EQ(last.ComputerID, "comp_42");
  EXPECT_EQ(last.Hostname, "studio");
  ASSERT_TRUE(last.RecentJobs && !last.RecentJobs->empty());
  const RecentJob& job = last.RecentJobs->front();
  EXPECT_EQ(job.JobID, "j1");
  EXPECT_EQ(job.Status, "completed");
  EXPECT_EQ(job.Copies, 2);
  bool reportedInfo = false;
  // A name alone could come from the local printer list; the ID shows that the record is the
  // service's.
  for (const auto& p : last.PrinterInfos.value_or(std::vector<PrinterInfo>{})) reportedInfo |= p.Name == "Office" && !p.ID.empty();
  EXPECT_TRUE(reportedInfo) << "the status carries the service's printer records";
  for (const char* line : {"info registered computer=comp_42", "info reported printers",
                           "info ws route connected fallback=false", "info agent connected",
                           "info dispatch received job_id=j1 printer=Office"}) {
    // Exactly one of each line means that nothing was retried, reconnected or dispatched twice on
    // the way.
    EXPECT_EQ(rec.logsWith(line).size(), 1u) << line;
  }

  agent.cancel();
  auto err = agent.result();
  ASSERT_TRUE(err.has_value()) << "Run did not stop";
  EXPECT_FALSE(*err) << err->Text();
  // The server sees the connection end only after the agent has been stopped, so this comes last.
  EXPECT_TRUE(cloud.WaitForDisconnect(wait));
}

TEST(AgentSession, BehindAProxyEveryCallGoesThroughIt) {
  Timings t;
  t.networkProbeInterval = base::Hour;
  ScopedTimings shrink(t);
  const base::Duration wait = 10 * base::Second;

  // The service is named by a host that nothing resolves: only the proxy,
  // which tunnels every host to loopback, reaches it.
  testsupport::FakeCloud cloud;
  testsupport::ConnectProxy proxy;
  ASSERT_FALSE(proxy.Start());
  const std::string port = cloud.URL().substr(cloud.URL().rfind(':') + 1);
  const std::string server = "http://cloud.test:" + port;
  // The WebSocket address names the same unresolvable host, so the connection cannot get round the
  // proxy either.
  cloud.SetRegistration({.ComputerID = "comp_42", .Token = "agent-token",
                         .WSURL = "ws://cloud.test:" + port + "/v1/agents/connect"});
  cloud.SetJobContent("j1", "^XA^XZ", "raw");
  testsupport::ScopedEnv env;
  // Settings of the machine running the test could pick another proxy or exempt the host. They are
  // cleared before the first call, the login, is made.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) env.Unset(name);
  env.Set("HTTP_PROXY", proxy.URL());

  auto token = ResolveAuthToken(base::Background(), {.Server = server, .Email = "ops@example.com",
                                                     .Password = "secret"});
  ASSERT_TRUE(token.ok()) << token.error().Text();
  // Counted in the agent's task and read in the test's, hence atomic.
  std::atomic<int> prints{0};
  // The negative refresh interval goes with the check below that the printers are reported exactly
  // once.
  Config cfg{.Server = server, .APIKey = *token, .Hostname = "studio", .ComputerUID = "uid-1",
             .PrinterName = "Office", .PrinterRefreshInterval = -base::Second,
             .PrintFunc = [&](const std::string&, const std::string&, const std::string&, JobOptions*) {
               prints++;
               return base::Error();
             }};
  Recorder rec;
  RunningAgent agent(cfg, rec.hooks());
  ASSERT_TRUE(cloud.WaitForConnection(wait)) << base::Join(rec.logs(), "\n");
  ASSERT_FALSE(cloud.Dispatch(R"({"job_id":"j1","printer_name":"Office","download_url":")" + server +
                              R"(/v1/agents/jobs/j1/content"})"));
  ASSERT_TRUE(cloud.WaitForFrame([](const FakeFrame& f) {
    return f.Kind == FrameKind::Text && base::Contains(f.Text, R"("status":"completed")");
  }, wait)) << base::Join(rec.logs(), "\n");
  // The hook has already returned when "completed" is sent, so the count can be read without
  // another wait.
  EXPECT_EQ(prints.load(), 1);

  for (const char* path : {"/v1/auth/login", "/v1/agents/register", "/v1/agents/printers/report",
                           "/v1/agents/jobs/j1/content"}) {
    EXPECT_EQ(cloud.Requests(path).size(), 1u) << path;
  }
  std::vector<std::string> tunnels = proxy.Requests();
  // A lower bound, because the HTTP calls may share a tunnel or open several, while the WebSocket
  // needs one to itself.
  EXPECT_GE(tunnels.size(), 2u) << "the HTTP calls and the WebSocket each went through a tunnel";
  // Each tunnel is asked for by host name, which shows that the agent left resolving it to the
  // proxy.
  for (const std::string& r : tunnels) EXPECT_EQ(r, "CONNECT cloud.test:" + port);
}

}  // namespace
}  // namespace agentcore
