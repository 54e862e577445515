#include "pkg/agentcore/websocket_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "pkg/agentcore/agent_test_util.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/printing.h"
#include "pkg/agentcore/recent_jobs.h"
#include "pkg/agentcore/timings.h"
#include "testsupport/fake_cloud.h"
#include "testsupport/tcp_tunnel.h"

namespace agentcore {
namespace {

using agenttest::Recorder;
using agenttest::RunningAgent;
using testsupport::FakeCloud;
using testsupport::FakeFrame;
using testsupport::FrameKind;

const base::Duration kSessionWait = 10 * base::Second;

// Quick backoffs, a quiet network monitor and no keep-alive traffic unless a
// test asks for it.
Timings sessionTimings() {
  Timings t;
  t.backoffInitial = 2 * base::Millisecond;
  t.delayLogRounding = base::Millisecond;
  t.networkProbeInterval = base::Hour;
  t.wsDialTimeout = 2 * base::Second;
  t.wsPingInterval = base::Hour;
  t.wsAppPingInterval = base::Hour;
  return t;
}

Config agentConfig(const FakeCloud& cloud) {
  return {.Server = cloud.URL(), .APIKey = "api-key", .Hostname = "host-1", .ComputerUID = "uid-1",
          .ReconnectDelay = base::Second,
          .PrintFunc = [](const std::string&, const std::string&, const std::string&, JobOptions*) {
            return base::Error();
          }};
}

TEST(ReadDeadline, FollowsTheWindowOrTheTokensRefreshTime) {
  base::Time before = base::Now();
  base::Time noExpiry = agentReadDeadline(base::Time(), 75 * base::Second);
  EXPECT_GE(noExpiry.Sub(before), 75 * base::Second);
  EXPECT_LT(noExpiry.Sub(before), 76 * base::Second);

  base::Time expiry = before.Add(6 * base::Minute);
  EXPECT_TRUE(agentReadDeadline(expiry, 75 * base::Second).Equal(expiry.Add(-5 * base::Minute)));

  EXPECT_FALSE(shouldRefreshAgentToken(base::Time(), before));
  EXPECT_FALSE(shouldRefreshAgentToken(expiry, before));
  EXPECT_TRUE(shouldRefreshAgentToken(expiry, expiry.Add(-5 * base::Minute)));
  EXPECT_TRUE(shouldRefreshAgentToken(before.Add(base::Minute), before));
}

TEST(WebSocketSession, APreferredRouteThatFailsFallsBackToTheAdvertisedOne) {
  ScopedTimings shrink(sessionTimings());
  struct Case {
    int refusal;
    std::string log;
  } cases[] = {
      {404, "warn ws preferred route failed http_status=404; trying advertised endpoint"},
      {-1, "warn ws preferred route failed http_status=0; trying advertised endpoint"},  // hung up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    FakeCloud server, edge;
    server.SetHandshakeStatus(c.refusal);
    server.SetRegistration({.WSURL = edge.WSURL() + "?ticket=t1"});
    Recorder rec;
    RunningAgent agent(agentConfig(server), rec.hooks());
    ASSERT_TRUE(rec.waitLog("info ws route connected fallback=true"));
    EXPECT_EQ(rec.logsWith("warn ws preferred"), std::vector<std::string>{c.log});
    ASSERT_TRUE(edge.WaitForConnection(kSessionWait));
    auto dialed = edge.Requests("/v1/agents/connect");
    ASSERT_EQ(dialed.size(), 1u);
    EXPECT_EQ(dialed[0].RawQuery, "ticket=t1");
    EXPECT_FALSE(dialed[0].Header.Has("Authorization"));
    EXPECT_EQ(server.Requests("/v1/agents/connect")[0].RawQuery, "ticket=t1");
  }
}

TEST(WebSocketSession, ARefusedHandshakeOnTheLastRouteRegistersAgainAtOnce) {
  ScopedTimings shrink(sessionTimings());
  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    FakeCloud cloud;
    cloud.SetHandshakeStatus(status);
    Recorder rec;
    RunningAgent agent(agentConfig(cloud), rec.hooks());
    ASSERT_TRUE(cloud.WaitForRequests("/v1/agents/register", 3, kSessionWait));
    auto logs = rec.logs();
    agent.cancel();
    ASSERT_TRUE(agent.result().has_value());
    EXPECT_TRUE(rec.waitLog("warn ws auth failed; refreshing agent token", 2));
    EXPECT_TRUE(rec.waitLog("info agent token refresh required; re-registering", 2));
    for (const auto& l : logs) EXPECT_FALSE(base::HasPrefix(l, "warn ws connect failed")) << l;
  }
}

TEST(WebSocketSession, AnUnusableAdvertisedAddressIsRetriedWithTheBackoff) {
  ScopedTimings shrink(sessionTimings());
  FakeCloud cloud;
  cloud.SetRegistration({.WSURL = "ftp://127.0.0.1/v1/agents/connect"});
  Recorder rec;
  RunningAgent agent(agentConfig(cloud), rec.hooks());
  ASSERT_TRUE(rec.waitLog("warn ws connect failed; retrying in ", 2));
  auto lines = rec.logsWith("warn ws connect failed");
  EXPECT_TRUE(base::HasSuffix(lines[0], ": invalid websocket endpoint")) << lines[0];
  EXPECT_EQ(cloud.Requests("/v1/agents/register").size(), 1u);
}

TEST(WebSocketSession, MessagesDoNotKeepTheConnectionAliveButPingsDo) {
  Timings t = sessionTimings();
  t.wsReadWindow = 400 * base::Millisecond;
  ScopedTimings shrink(t);
  FakeCloud cloud;
  Recorder rec;
  RunningAgent agent(agentConfig(cloud), rec.hooks());
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait));
  // A chatty peer that never pings and is never pinged: dropped when the window ends.
  struct chatter {
    base::Signal stop, stopped;
    ~chatter() {
      stop.Notify();
      agenttest::awaitTaskEnd(stopped, "the chatty peer");
    }
  } peer;
  base::Go([&cloud, stop = peer.stop, stopped = peer.stopped] {
    while (!stop.WaitFor(50 * base::Millisecond)) (void)cloud.Send(R"({"type":"service.notice"})");
    stopped.Notify();
  });
  ASSERT_TRUE(rec.waitLog("warn ws disconnected: ")) << base::Join(rec.logs(), "\n");
  EXPECT_TRUE(base::HasSuffix(rec.logsWith("warn ws disconnected: ")[0], "i/o timeout"));
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait, 2)) << "the agent dials again at once";
  peer.stop.Notify();
  EXPECT_TRUE(rec.waitStatus([](const Status& s) { return !s.Connected; }));
}

TEST(WebSocketSession, ServerPingsMoveTheReadDeadlineAndAreAnsweredOnce) {
  Timings t = sessionTimings();
  t.wsReadWindow = 800 * base::Millisecond;
  ScopedTimings shrink(t);
  FakeCloud cloud;
  cloud.SetPingEvery(50 * base::Millisecond);
  Recorder rec;
  RunningAgent agent(agentConfig(cloud), rec.hooks());
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait));
  ASSERT_FALSE(cloud.SendPing("hello-42"));
  ASSERT_TRUE(cloud.WaitForFrame([](const FakeFrame& f) { return f.Kind == FrameKind::Pong && f.Text == "hello-42"; }, kSessionWait));
  ASSERT_FALSE(cloud.SendPing("second"));
  ASSERT_TRUE(cloud.WaitForFrame([](const FakeFrame& f) { return f.Kind == FrameKind::Pong && f.Text == "second"; }, kSessionWait));
  int answers = 0;
  for (const auto& f : cloud.Frames()) answers += f.Kind == FrameKind::Pong && f.Text == "hello-42";
  EXPECT_EQ(answers, 1);
  // Well past two read windows the pinged connection is still the first one.
  EXPECT_FALSE(cloud.WaitForDisconnect(2 * base::Second));
  EXPECT_EQ(cloud.Connections(), 1);
  EXPECT_TRUE(rec.logsWith("warn ws disconnected").empty());
}

TEST(WebSocketSession, KeepAliveSendsPingFramesAndAgentPings) {
  Timings t = sessionTimings();
  t.wsPingInterval = 30 * base::Millisecond;
  t.wsAppPingInterval = 50 * base::Millisecond;
  ScopedTimings shrink(t);
  FakeCloud cloud;
  Recorder rec;
  RunningAgent agent(agentConfig(cloud), rec.hooks());
  ASSERT_TRUE(cloud.WaitForFrame([](const FakeFrame& f) { return f.Kind == FrameKind::Ping; }, kSessionWait));
  ASSERT_TRUE(cloud.WaitForFrame([](const FakeFrame& f) { return f.Kind == FrameKind::Text; }, kSessionWait));
  for (const auto& f : cloud.Frames()) {
    if (f.Kind == FrameKind::Ping) {
      EXPECT_EQ(f.Text, "ov");
    }
    if (f.Kind == FrameKind::Text) {
      EXPECT_EQ(f.Text, "{\"type\":\"agent.ping\"}\n");
    }
  }
}

TEST(WebSocketSession, BadMessagesLoseTheConnectionAndOthersAreIgnored) {
  ScopedTimings shrink(sessionTimings());
  struct Case {
    const char* name;
    std::string message;
    bool drops;
  } cases[] = {
      {"other type", R"({"type":"job.cancel","payload":{"job_id":"x"}})", false},
      {"missing type", R"({"payload":{"job_id":"x"}})", false},
      {"type in another case", R"({"type":"JOB.DISPATCH","payload":{}})", false},
      {"not json", "hello", true},
      {"two values", R"({"type":"x"} {"type":"y"})", true},
      {"payload not an object", R"({"type":"job.dispatch","payload":"x"})", true},
      {"known key of the wrong type", R"({"type":"job.dispatch","payload":{"job_id":5}})", true},
      {"options not an object, other type", R"({"type":"note","payload":{"options":[1]}})", true},
  };
  FakeCloud cloud;
  Recorder rec;
  RunningAgent agent(agentConfig(cloud), rec.hooks());
  int connection = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cloud.WaitForConnection(kSessionWait, connection));
    ASSERT_FALSE(cloud.Send(c.message));
    if (c.drops) {
      ++connection;
      ASSERT_TRUE(cloud.WaitForConnection(kSessionWait, connection));
    }
  }
  // The ignored messages came first, so a drop they caused would show here.
  ASSERT_TRUE(rec.waitLog("warn ws disconnected: ", 5));
  EXPECT_EQ(rec.logsWith("warn ws disconnected: ").size(), 5u);
  EXPECT_EQ(cloud.Connections(), 6);
  EXPECT_TRUE(rec.logsWith("info dispatch received").empty());
  EXPECT_EQ(rec.logsWith("warn ws connect failed").size(), 0u);
}

TEST(WebSocketSession, ATokenReachingItsRefreshTimeWhileConnectedRegistersAgain) {
  Timings t = sessionTimings();
  t.tokenRefreshMargin = 2 * base::Second;
  ScopedTimings shrink(t);
  FakeCloud cloud;
  // The refresh falls due 3 s after the test starts: long enough for a loaded
  // machine to sign in, report and connect first, which the test relies on.
  cloud.SetRegistration({.ExpiresAt = base::Now().Add(5 * base::Second).UTC().Format(base::RFC3339Nano)});
  Recorder rec;
  RunningAgent agent(agentConfig(cloud), rec.hooks());
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait));
  ASSERT_TRUE(rec.waitLog("info agent token nearing expiry; refreshing"));
  ASSERT_TRUE(cloud.WaitForRequests("/v1/agents/register", 2, kSessionWait));
  EXPECT_TRUE(rec.logsWith("warn ws disconnected").empty());
}

TEST(WebSocketSession, ALostConnectionRedialsOnlyAfterItsJobsHaveFinished) {
  ScopedTimings shrink(sessionTimings());
  FakeCloud cloud;
  cloud.SetJobContent("j1", "data", "raw");
  base::Signal printing, release;
  Config cfg = agentConfig(cloud);
  cfg.PrintFunc = [&](const std::string&, const std::string&, const std::string&, JobOptions*) {
    printing.Notify();
    release.WaitFor(kSessionWait);
    return base::Error();
  };
  Recorder rec;
  RunningAgent agent(cfg, rec.hooks());
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait));
  ASSERT_FALSE(cloud.Dispatch(R"({"job_id":"j1","printer_name":"Office","download_url":")" + cloud.URL() +
                              R"(/v1/agents/jobs/j1/content"})"));
  ASSERT_TRUE(printing.WaitFor(kSessionWait));
  cloud.Drop();
  ASSERT_TRUE(rec.waitLog("warn ws disconnected: "));
  EXPECT_FALSE(cloud.WaitForConnection(300 * base::Millisecond, 2)) << "redialed while a job was printing";
  release.Notify();
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait, 2));
  EXPECT_TRUE(rec.waitStatus([](const Status& s) { return s.JobsTotal == 1; }));
}

// Records when each connection came up, beside the agent's log.
class connectionTimes {
 public:
  explicit connectionTimes(Hooks inner) : inner_(std::move(inner)) {}
  Hooks hooks() {
    return {.OnLog = [this](const std::string& level, const std::string& message) {
              if (message == "agent connected") {
                std::lock_guard lock(mu_);
                times_.push_back(base::MonoNow());
              }
              inner_.OnLog(level, message);
            },
            .OnStatus = inner_.OnStatus};
  }
  // The time between each connection and the next.
  std::vector<base::Duration> gaps() const {
    std::lock_guard lock(mu_);
    std::vector<base::Duration> out;
    for (size_t i = 1; i < times_.size(); ++i) {
      out.push_back(base::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       times_[i] - times_[i - 1]).count()));
    }
    return out;
  }

 private:
  Hooks inner_;
  mutable std::mutex mu_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

TEST(WebSocketSession, ConnectionsDroppedAtOnceAreRedialedAfterTheBackoff) {
  Timings t = sessionTimings();
  t.backoffInitial = 100 * base::Millisecond;
  ScopedTimings shrink(t);
  FakeCloud cloud;
  cloud.SetDropAfterUpgrade(true);
  Config cfg = agentConfig(cloud);
  cfg.ReconnectDelay = 400 * base::Millisecond;
  Recorder rec;
  connectionTimes times(rec.hooks());
  RunningAgent agent(cfg, times.hooks());
  // Five connections the agent has seen through: the service counts an
  // upgrade before the agent logs it.
  ASSERT_TRUE(rec.waitLog("info agent connected", 5, kSessionWait)) << base::Join(rec.logs(), "\n");
  agent.cancel();
  ASSERT_TRUE(agent.result().has_value());

  // Each drop waits out the next delay of the backoff, spread by its jitter
  // over 80 % to 120 %: 100 ms, 200 ms, then the maximum.
  std::vector<base::Duration> gaps = times.gaps();
  ASSERT_GE(gaps.size(), 4u) << base::Join(rec.logs(), "\n");
  const base::Duration nominal[] = {100 * base::Millisecond, 200 * base::Millisecond,
                                    400 * base::Millisecond, 400 * base::Millisecond};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_GE(gaps[i], nominal[i] * 8 / 10) << "connection " << i + 2 << " came too soon";
  }
  // Three lines a connection, however often the service drops it.
  size_t connections = static_cast<size_t>(cloud.Connections());
  EXPECT_LE(rec.logsWith("info ws route connected").size(), connections);
  EXPECT_LE(rec.logsWith("info agent connected").size(), connections);
  EXPECT_LE(rec.logsWith("warn ws disconnected: ").size(), connections);
}

TEST(WebSocketSession, AConnectionThatProvedUsefulIsRedialedAtOnce) {
  Timings t = sessionTimings();
  t.backoffInitial = base::Hour;  // a redial after the backoff would never come
  t.wsUsefulConnection = 100 * base::Millisecond;
  ScopedTimings shrink(t);
  FakeCloud cloud;
  Config cfg = agentConfig(cloud);
  cfg.ReconnectDelay = base::Hour;
  Recorder rec;
  RunningAgent agent(cfg, rec.hooks());
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait));
  ASSERT_TRUE(rec.waitLog("info agent connected"));
  base::Sleep(base::Background(), 300 * base::Millisecond);
  cloud.Drop();
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait, 2)) << base::Join(rec.logs(), "\n");
  EXPECT_EQ(rec.logsWith("warn ws disconnected: ").size(), 1u);
}

// The "job.status" texts the fake received for a job, each with its connection.
std::vector<std::pair<int, std::string>> jobStatuses(const FakeCloud& cloud, const std::string& jobID) {
  std::vector<std::pair<int, std::string>> out;
  for (const FakeFrame& f : cloud.Frames()) {
    if (f.Kind != FrameKind::Text || !base::Contains(f.Text, "\"job.status\"")) continue;
    if (!base::Contains(f.Text, "\"job_id\":\"" + jobID + "\"")) continue;
    size_t at = f.Text.find("\"status\":\"");
    out.emplace_back(f.Connection, f.Text.substr(at + 10, f.Text.find('"', at + 10) - at - 10));
  }
  return out;
}

TEST(WebSocketSession, AJobIsPrintedOnceAndItsLostReportIsSentAgainAfterAReconnect) {
  ScopedTimings shrink(sessionTimings());
  FakeCloud cloud;
  cloud.SetJobContent("j1", "data", "raw");
  base::Signal printing, release;
  std::atomic<int> prints{0};
  Config cfg = agentConfig(cloud);
  cfg.PrintFunc = [&](const std::string&, const std::string&, const std::string&, JobOptions*) {
    prints++;
    printing.Notify();
    release.WaitFor(kSessionWait);
    return base::Error();
  };
  Recorder rec;
  RunningAgent agent(cfg, rec.hooks());
  const std::string dispatch = R"({"job_id":"j1","printer_name":"Office","download_url":")" + cloud.URL() +
                               R"(/v1/agents/jobs/j1/content"})";
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait));
  ASSERT_FALSE(cloud.Dispatch(dispatch));
  ASSERT_TRUE(printing.WaitFor(kSessionWait));
  ASSERT_FALSE(cloud.Dispatch(dispatch));
  ASSERT_TRUE(rec.waitLog("info dispatch ignored job_id=j1: already queued"));

  // The connection goes while the job prints: its final report cannot go
  // out on it, and is sent first thing on the next one.
  cloud.Drop();
  ASSERT_TRUE(rec.waitLog("warn ws disconnected"));
  release.Notify();
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait, 2));
  auto sentAgain = [&] {
    return cloud.WaitForFrame([](const FakeFrame& f) {
      return f.Connection == 2 && base::Contains(f.Text, R"("status":"completed")");
    }, kSessionWait);
  };
  ASSERT_TRUE(sentAgain()) << base::Join(rec.logs(), "\n");
  EXPECT_TRUE(rec.waitLog("info job status sent again job_id=j1"));

  // The service, not having heard, dispatches the job again: the agent
  // answers with the outcome instead of printing it a second time.
  ASSERT_FALSE(cloud.Dispatch(dispatch));
  ASSERT_TRUE(rec.waitLog("info dispatch ignored job_id=j1: already finished"));
  for (int i = 0; i < 500 && jobStatuses(cloud, "j1").size() < 3; ++i) base::Sleep(base::Background(), 20 * base::Millisecond);
  EXPECT_EQ(jobStatuses(cloud, "j1"), (std::vector<std::pair<int, std::string>>{
                                          {1, "printing"}, {2, "completed"}, {2, "completed"}}));
  EXPECT_EQ(prints.load(), 1);
  EXPECT_EQ(cloud.Requests("/v1/agents/jobs/j1/content").size(), 1u);
}

TEST(WebSocketSession, AFailedJobDispatchedAgainIsCarriedOutAgain) {
  ScopedTimings shrink(sessionTimings());
  FakeCloud cloud;
  cloud.SetJobContent("j1", "data", "raw");
  cloud.PushResponse("/v1/agents/jobs/j1/content", {.Status = 503, .Body = R"({"message":"busy"})"});
  std::atomic<int> prints{0};
  Config cfg = agentConfig(cloud);
  cfg.PrintFunc = [&](const std::string&, const std::string&, const std::string&, JobOptions*) {
    prints++;
    return base::Error();
  };
  Recorder rec;
  RunningAgent agent(cfg, rec.hooks());
  const std::string dispatch = R"({"job_id":"j1","printer_name":"Office","download_url":")" + cloud.URL() +
                               R"(/v1/agents/jobs/j1/content"})";
  auto statuses = [&](size_t n) {
    for (int i = 0; i < 500 && jobStatuses(cloud, "j1").size() < n; ++i) {
      base::Sleep(base::Background(), 20 * base::Millisecond);
    }
    return jobStatuses(cloud, "j1");
  };
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait));
  ASSERT_FALSE(cloud.Dispatch(dispatch));
  ASSERT_EQ(statuses(2).size(), 2u) << base::Join(rec.logs(), "\n");

  // Nothing was printed: the service's second dispatch is a second try.
  ASSERT_FALSE(cloud.Dispatch(dispatch));
  ASSERT_EQ(statuses(4).size(), 4u) << base::Join(rec.logs(), "\n");
  // A third one, after the job completed, is answered with that outcome.
  ASSERT_FALSE(cloud.Dispatch(dispatch));
  ASSERT_TRUE(rec.waitLog("info dispatch ignored job_id=j1: already finished"));
  EXPECT_EQ(statuses(5), (std::vector<std::pair<int, std::string>>{
                             {1, "printing"}, {1, "failed"}, {1, "printing"}, {1, "completed"}, {1, "completed"}}));
  EXPECT_EQ(prints.load(), 1);
  EXPECT_EQ(cloud.Requests("/v1/agents/jobs/j1/content").size(), 2u);
  EXPECT_TRUE(rec.waitStatus([](const Status& s) {
    return s.JobsTotal == 1 && s.RecentJobs && s.RecentJobs->size() == 2;
  }));
}

TEST(WebSocketSession, AFailedJobThatMayHavePrintedIsAnsweredWithItsFailureWhenDispatchedAgain) {
  ScopedTimings shrink(sessionTimings());
  FakeCloud cloud;
  cloud.SetJobContent("j1", "data", "raw");
  std::atomic<int> prints{0};
  Config cfg = agentConfig(cloud);
  cfg.PrintFunc = [&](const std::string&, const std::string&, const std::string&, JobOptions*) {
    prints++;
    return newPrintEngineError(
        "PRINT_ERROR", base::WrapErrors("CUPS job Office-1 confirmation timed out; part of the "
                                        "job may have printed",
                                        {errJobMayHavePrinted}));
  };
  Recorder rec;
  RunningAgent agent(cfg, rec.hooks());
  const std::string dispatch = R"({"job_id":"j1","printer_name":"Office","download_url":")" +
                               cloud.URL() + R"(/v1/agents/jobs/j1/content"})";
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait));
  auto failed = [](const FakeFrame& f) { return base::Contains(f.Text, R"("status":"failed")"); };
  ASSERT_FALSE(cloud.Dispatch(dispatch));
  ASSERT_TRUE(cloud.WaitForFrame(failed, kSessionWait)) << base::Join(rec.logs(), "\n");

  ASSERT_FALSE(cloud.Dispatch(dispatch));
  ASSERT_TRUE(rec.waitLog("info dispatch ignored job_id=j1: already finished"));
  ASSERT_TRUE(cloud.WaitForFrames(failed, 2, kSessionWait)) << base::Join(rec.logs(), "\n");
  EXPECT_EQ(jobStatuses(cloud, "j1"), (std::vector<std::pair<int, std::string>>{
                                          {1, "printing"}, {1, "failed"}, {1, "failed"}}));
  const FakeFrame answer = cloud.Frames().back();
  EXPECT_TRUE(base::Contains(answer.Text, R"("message":"CUPS job Office-1 confirmation timed out; )"
                                          R"(part of the job may have printed")"))
      << answer.Text;
  EXPECT_EQ(prints.load(), 1);
  EXPECT_EQ(cloud.Requests("/v1/agents/jobs/j1/content").size(), 1u);
}

TEST(WebSocketSession, AFinalReportSwallowedByAFrozenPathIsSentAgainAfterTheReconnect) {
  Timings t = sessionTimings();
  // The agent's pings, answered by the service, keep the connection up until
  // the path freezes; then it ends by its read deadline.
  t.wsPingInterval = 50 * base::Millisecond;
  t.wsReadWindow = base::Second;
  ScopedTimings shrink(t);
  FakeCloud cloud;
  testsupport::TcpTunnel tunnel(std::stoi(base::ParseUrl(cloud.URL())->Port()));
  ASSERT_FALSE(tunnel.Start());
  // Only the WebSocket goes through the tunnel: an advertised path that does
  // not end in /v1/agents/connect is dialed as advertised.
  cloud.SetRegistration(
      {.WSURL = base::Sprintf("ws://127.0.0.1:%d/v1/agents/connect/edge", tunnel.Port())});
  cloud.SetJobContent("j1", "data", "raw");
  base::Signal printing, release;
  std::atomic<int> prints{0};
  Config cfg = agentConfig(cloud);
  cfg.PrintFunc = [&](const std::string&, const std::string&, const std::string&, JobOptions*) {
    prints++;
    printing.Notify();
    release.WaitFor(kSessionWait);
    return base::Error();
  };
  Recorder rec;
  RunningAgent agent(cfg, rec.hooks());
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait));
  ASSERT_FALSE(cloud.Dispatch(R"({"job_id":"j1","printer_name":"Office","download_url":")" + cloud.URL() +
                              R"(/v1/agents/jobs/j1/content"})"));
  ASSERT_TRUE(printing.WaitFor(kSessionWait));

  // The report goes into the silent path without an error.
  tunnel.Freeze();
  release.Notify();
  ASSERT_TRUE(rec.waitLog("info job completed job_id=j1"));
  ASSERT_TRUE(rec.waitLog("warn ws disconnected: ")) << base::Join(rec.logs(), "\n");
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait, 2));
  ASSERT_TRUE(cloud.WaitForFrame([](const FakeFrame& f) {
    return f.Connection == 2 && base::Contains(f.Text, R"("status":"completed")");
  }, kSessionWait)) << base::Join(rec.logs(), "\n");
  EXPECT_TRUE(rec.waitLog("info job status sent again job_id=j1"));
  EXPECT_EQ(jobStatuses(cloud, "j1"), (std::vector<std::pair<int, std::string>>{{1, "printing"}, {2, "completed"}}));
  EXPECT_EQ(prints.load(), 1);
  EXPECT_EQ(tunnel.Connections(), 2u);
}

TEST(JobLedger, AdmitsAJobOnceAndKeepsABoundedMemoryOfFinishedOnes) {
  using admission = jobLedger::admission;
  jobLedger ledger;
  EXPECT_EQ(ledger.admit("j1"), admission::accepted);
  EXPECT_EQ(ledger.admit("j1"), admission::queued);
  EXPECT_EQ(ledger.admit(""), admission::accepted);
  EXPECT_EQ(ledger.admit(""), admission::accepted) << "a job without an identifier is never held back";
  ledger.drop("j1");
  EXPECT_EQ(ledger.admit("j1"), admission::accepted) << "a dropped job was never queued";

  ledger.finish("j1", "report-1", jobOutcome::completed);
  EXPECT_EQ(ledger.admit("j1"), admission::finished);
  for (size_t i = 0; i < jobLedger::kFinishedCapacity; ++i) {
    std::string id = "k" + std::to_string(i);
    ASSERT_EQ(ledger.admit(id), admission::accepted);
    ledger.finish(id, "report", jobOutcome::completed);
    ledger.wrote(id, {.connection = 1});
  }
  EXPECT_EQ(ledger.admit("j1"), admission::accepted) << "the oldest finished job is forgotten";
  EXPECT_EQ(ledger.admit("k1"), admission::finished);
  EXPECT_TRUE(ledger.unsent().empty());

  ledger.finish("j1", "report-2", jobOutcome::completed);
  auto unsent = ledger.unsent();
  ASSERT_EQ(unsent.size(), 1u);
  EXPECT_EQ(unsent[0].first, "j1");
  EXPECT_EQ(unsent[0].second, base::json::Value("report-2"));
  ledger.wrote("j1", {.connection = 2});
  EXPECT_TRUE(ledger.unsent().empty());
  EXPECT_EQ(ledger.finalReport("j1"), base::json::Value("report-2"));
}

TEST(JobLedger, ADispatchAgainRunsAFailedJobAndAnswersACompletedOne) {
  using admission = jobLedger::admission;
  jobLedger ledger;
  struct Case {
    const char* name;
    jobOutcome outcome;
    admission again;
  } cases[] = {
      {"completed", jobOutcome::completed, admission::finished},
      {"failed", jobOutcome::failedMayRerun, admission::accepted},
      {"failed, part of it may have printed", jobOutcome::failedFinal, admission::finished},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ledger.admit(c.name), admission::accepted);
    ledger.finish(c.name, c.name, c.outcome);
    EXPECT_EQ(ledger.admit(c.name), c.again);
  }
  // The failed job runs again: it is queued, and its old failure is no longer owed.
  EXPECT_EQ(ledger.admit("failed"), admission::queued);
  EXPECT_EQ(ledger.unsent(), (std::vector<std::pair<std::string, base::json::Value>>{
                                 {"completed", base::json::Value("completed")},
                                 {"failed, part of it may have printed",
                                  base::json::Value("failed, part of it may have printed")}}));
  EXPECT_EQ(ledger.finalReport("failed, part of it may have printed"),
            base::json::Value("failed, part of it may have printed"));
  ledger.finish("failed", "completed at last", jobOutcome::completed);
  EXPECT_EQ(ledger.admit("failed"), admission::finished);
  EXPECT_EQ(ledger.finalReport("failed"), base::json::Value("completed at last"));
}

// The owed reports after a report was written on connection 1 with pings
// before it, and the connection ended after the service's pongs.
TEST(JobLedger, AReportNoPongFollowedIsOwedToTheNextConnectionOnce) {
  struct Case {
    const char* name;
    uint64_t pingsBefore;
    uint64_t pongsAtEnd;
    bool owed;
  } cases[] = {
      {"no ping behind it, none answered", 0, 0, true},
      {"pongs of the pings before it only", 3, 3, true},
      {"a ping behind it answered", 3, 4, false},
      {"answered long after", 0, 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jobLedger ledger;
    uint64_t first = ledger.connectionOpened();
    ASSERT_EQ(ledger.admit("j1"), jobLedger::admission::accepted);
    ledger.finish("j1", "done", jobOutcome::completed);
    EXPECT_EQ(ledger.unsent().size(), 1u) << "owed until it is written";
    ledger.wrote("j1", {.connection = first, .pingsBefore = c.pingsBefore});
    EXPECT_TRUE(ledger.unsent().empty()) << "owed again only once its connection has ended";
    ledger.connectionEnded(first + 1, 0);
    EXPECT_TRUE(ledger.unsent().empty()) << "another connection's end";
    ledger.connectionEnded(first, c.pongsAtEnd);
    EXPECT_EQ(ledger.unsent().size(), c.owed ? 1u : 0u);
    if (!c.owed) continue;

    // Sent again, and once more lost without an answer: not sent a third time.
    uint64_t second = ledger.connectionOpened();
    EXPECT_NE(second, first);
    ledger.wrote("j1", {.connection = second});
    ledger.connectionEnded(second, 0);
    EXPECT_TRUE(ledger.unsent().empty());

    // The service asks again: the answer is owed like a first report.
    uint64_t third = ledger.connectionOpened();
    ledger.answered("j1", {.connection = third});
    ledger.connectionEnded(third, 0);
    EXPECT_EQ(ledger.unsent().size(), 1u);
  }
}

}  // namespace
}  // namespace agentcore
