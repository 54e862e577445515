#include "pkg/agentcore/websocket_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "pkg/agentcore/agent_test_util.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/printing.h"
#include "pkg/agentcore/job_worker.h"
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

// Jobs whose prints the test holds: the fake serves each job's id as its
// content, and the print function counts the prints of each job and holds
// every print until release(). Going, it releases them, so that a failed row
// leaves no print behind.
class heldJobs {
 public:
  explicit heldJobs(FakeCloud& cloud) : cloud_(cloud) {}
  ~heldJobs() { release(); }

  PrintFunc print() {
    return [this](const std::string& content, const std::string&, const std::string&, JobOptions*) {
      std::unique_lock lock(mu_);
      printed_[content]++;
      changed_.notify_all();
      changed_.wait_for(lock, agenttest::kTaskEndBound.chrono(), [&] { return released_; });
      return base::Error();
    };
  }
  // The dispatch of a job on a printer; its content is served from now on.
  std::string dispatch(const std::string& jobID, const std::string& printer = "Office") {
    cloud_.SetJobContent(jobID, jobID, "raw");
    return R"({"job_id":")" + jobID + R"(","printer_name":")" + printer + R"(","download_url":")" +
           cloud_.URL() + "/v1/agents/jobs/" + jobID + R"(/content"})";
  }
  // Dispatches the job, then waits until its print has started and its
  // "printing" report has reached the service: a row that then freezes or
  // drops the path knows what went through before.
  ::testing::AssertionResult dispatchAndHold(const std::string& jobID) {
    if (base::Error err = cloud_.Dispatch(dispatch(jobID))) {
      return ::testing::AssertionFailure() << "dispatch: " << err.Text();
    }
    if (!waitPrinted(jobID, 1)) return ::testing::AssertionFailure() << jobID << " never printed";
    const int connection = cloud_.Connections();
    const std::string printing = R"({"job_id":")" + jobID + R"(","status":"printing"})";
    if (!cloud_.WaitForFrame([&](const FakeFrame& f) {
          return f.Connection == connection && base::Contains(f.Text, printing);
        }, kSessionWait)) {
      return ::testing::AssertionFailure() << "the service never heard that " << jobID << " prints";
    }
    return ::testing::AssertionSuccess();
  }
  // Lets every held print, and every later one, finish.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  bool waitPrinted(const std::string& jobID, int times) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kSessionWait.chrono(), [&] { return printed_[jobID] >= times; });
  }
  // How often each job was printed.
  std::map<std::string, int> printed() const {
    std::lock_guard lock(mu_);
    return printed_;
  }

 private:
  FakeCloud& cloud_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, int> printed_;
  bool released_ = false;
};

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

// A status report of a job (any job when jobID is empty) on a connection.
std::function<bool(const FakeFrame&)> statusOn(int connection, const std::string& status,
                                               const std::string& jobID = "") {
  std::string payload = jobID.empty() ? R"("status":")" + status + R"(")"
                                      : R"({"job_id":")" + jobID + R"(","status":")" + status + R"("})";
  return [connection, payload](const FakeFrame& f) {
    return f.Connection == connection && f.Kind == FrameKind::Text && base::Contains(f.Text, payload);
  };
}

// The session loop alone, with the test's ledger, until the object goes.
class runningSession {
 public:
  runningSession(FakeCloud& cloud, Hooks hooks, PrintFunc print, std::shared_ptr<jobLedger> ledger)
      : task_("the session loop", [&cloud, hooks, print, ledger](const base::Context& ctx) {
          (void)connectLoop(ctx, cloud.URL(), "agent-token", cloud.WSURL(), base::Second, base::Time(),
                            hooks, Status{}, print, std::make_shared<recentJobs>(), ledger);
        }) {}

 private:
  agenttest::ScopedTask task_;
};

// True once the ledger holds no report it is not sure has arrived; it is
// looked at every few milliseconds.
bool waitAllArrived(const jobLedger& ledger, base::Duration bound) {
  const auto until = base::MonoNow() + bound.chrono();
  while (ledger.held().unsettled != 0) {
    if (base::MonoNow() > until) return false;
    base::Sleep(base::Background(), 5 * base::Millisecond);
  }
  return true;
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
  // A window that the service's pings, 40 times as often, keep moving however
  // long a busy machine holds its pinger back between two of them.
  t.wsReadWindow = 2 * base::Second;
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
  EXPECT_FALSE(cloud.WaitForDisconnect(5 * base::Second));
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
  heldJobs jobs(cloud);
  Config cfg = agentConfig(cloud);
  cfg.PrintFunc = jobs.print();
  Recorder rec;
  RunningAgent agent(cfg, rec.hooks());
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait));
  ASSERT_TRUE(jobs.dispatchAndHold("j1"));
  cloud.Drop();
  ASSERT_TRUE(rec.waitLog("warn ws disconnected: "));
  EXPECT_FALSE(cloud.WaitForConnection(300 * base::Millisecond, 2)) << "redialed while a job was printing";
  jobs.release();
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
  ASSERT_TRUE(rec.waitLog("info agent connected", 5, kSessionWait)) << base::Join(rec.logs(), "\n");
  agent.cancel();
  ASSERT_TRUE(agent.result().has_value());
  // The agent may log a connection before the service has counted its
  // upgrade: the service counts once its answer has gone out.
  const int routes = static_cast<int>(rec.logsWith("info ws route connected").size());
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait, routes));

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

// True once n "job.status" reports of the job have reached the service.
bool waitStatuses(const FakeCloud& cloud, const std::string& jobID, size_t n) {
  const std::string of = R"({"job_id":")" + jobID + R"(",)";
  return cloud.WaitForFrames([&](const FakeFrame& f) {
    return f.Kind == FrameKind::Text && base::Contains(f.Text, "\"job.status\"") && base::Contains(f.Text, of);
  }, n, kSessionWait);
}

TEST(WebSocketSession, AJobIsPrintedOnceAndItsLostReportIsSentAgainAfterAReconnect) {
  ScopedTimings shrink(sessionTimings());
  FakeCloud cloud;
  heldJobs jobs(cloud);
  Config cfg = agentConfig(cloud);
  cfg.PrintFunc = jobs.print();
  Recorder rec;
  RunningAgent agent(cfg, rec.hooks());
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait));
  ASSERT_TRUE(jobs.dispatchAndHold("j1"));
  ASSERT_FALSE(cloud.Dispatch(jobs.dispatch("j1")));
  ASSERT_TRUE(rec.waitLog("info dispatch ignored job_id=j1: already queued"));

  // The connection goes while the job prints: its final report cannot go
  // out on it, and is sent first thing on the next one.
  cloud.Drop();
  ASSERT_TRUE(rec.waitLog("warn ws disconnected"));
  jobs.release();
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait, 2));
  ASSERT_TRUE(cloud.WaitForFrame(statusOn(2, "completed", "j1"), kSessionWait)) << base::Join(rec.logs(), "\n");
  EXPECT_TRUE(rec.waitLog("info job status sent again job_id=j1"));

  // The service, not having heard, dispatches the job again: the agent
  // answers with the outcome instead of printing it a second time.
  ASSERT_FALSE(cloud.Dispatch(jobs.dispatch("j1")));
  ASSERT_TRUE(rec.waitLog("info dispatch ignored job_id=j1: already finished"));
  ASSERT_TRUE(waitStatuses(cloud, "j1", 3));
  EXPECT_EQ(jobStatuses(cloud, "j1"), (std::vector<std::pair<int, std::string>>{
                                          {1, "printing"}, {2, "completed"}, {2, "completed"}}));
  EXPECT_EQ(jobs.printed(), (std::map<std::string, int>{{"j1", 1}}));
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
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait));
  ASSERT_FALSE(cloud.Dispatch(dispatch));
  ASSERT_TRUE(waitStatuses(cloud, "j1", 2)) << base::Join(rec.logs(), "\n");

  // Nothing was printed: the service's second dispatch is a second try.
  ASSERT_FALSE(cloud.Dispatch(dispatch));
  ASSERT_TRUE(waitStatuses(cloud, "j1", 4)) << base::Join(rec.logs(), "\n");
  // A third one, after the job completed, is answered with that outcome.
  ASSERT_FALSE(cloud.Dispatch(dispatch));
  ASSERT_TRUE(rec.waitLog("info dispatch ignored job_id=j1: already finished"));
  ASSERT_TRUE(waitStatuses(cloud, "j1", 5));
  EXPECT_EQ(jobStatuses(cloud, "j1"), (std::vector<std::pair<int, std::string>>{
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
  // The answer, not the ping the agent writes after each final report.
  const std::vector<FakeFrame> frames = cloud.Frames();
  const auto answer = *std::find_if(frames.rbegin(), frames.rend(), failed);
  EXPECT_TRUE(base::Contains(answer.Text, R"("message":"CUPS job Office-1 confirmation timed out; )"
                                          R"(part of the job may have printed")"))
      << answer.Text;
  EXPECT_EQ(prints.load(), 1);
  EXPECT_EQ(cloud.Requests("/v1/agents/jobs/j1/content").size(), 1u);
}

// Long after its full record has given way to later ones, a job that failed
// once part of it may have printed is answered with a failure, never printed.
TEST(WebSocketSession, AFailureThatMayHavePrintedIsAnsweredLongAfterItsFullRecordIsGone) {
  ScopedTimings shrink(sessionTimings());
  FakeCloud cloud;
  heldJobs jobs(cloud);
  jobs.release();
  std::atomic<int> paperPrints{0};
  PrintFunc print = [&, inner = jobs.print()](const std::string& content, const std::string& type,
                                               const std::string& printer, JobOptions* options) {
    if (content != "paper") return inner(content, type, printer, options);
    paperPrints++;
    return newPrintEngineError("PAPER_OUT", base::WrapErrors("out of paper; part of the job may have printed",
                                                             {errJobMayHavePrinted}));
  };
  auto ledger = std::make_shared<jobLedger>();
  Recorder rec;
  runningSession session(cloud, rec.hooks(), print, ledger);
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait));
  ASSERT_FALSE(cloud.Dispatch(jobs.dispatch("paper")));
  ASSERT_TRUE(cloud.WaitForFrame(statusOn(1, "failed"), kSessionWait)) << base::Join(rec.logs(), "\n");
  ASSERT_TRUE(waitAllArrived(*ledger, kSessionWait));
  for (size_t i = 0; i < jobLedger::kSettledReports; ++i) {
    ASSERT_FALSE(cloud.Dispatch(jobs.dispatch(base::Sprintf("k%d", static_cast<int>(i)))));
  }
  ASSERT_TRUE(cloud.WaitForFrames(statusOn(1, "completed"), jobLedger::kSettledReports, kSessionWait));
  ASSERT_TRUE(waitAllArrived(*ledger, kSessionWait));
  ASSERT_EQ(ledger->held().reports, jobLedger::kSettledReports) << "the failure's full record is still held";

  ASSERT_FALSE(cloud.Dispatch(jobs.dispatch("paper")));
  ASSERT_TRUE(rec.waitLog("info dispatch ignored job_id=paper: already finished"));
  ASSERT_TRUE(waitStatuses(cloud, "paper", 3)) << base::Join(rec.logs(), "\n");
  const std::vector<FakeFrame> frames = cloud.Frames();
  const auto answer = *std::find_if(frames.rbegin(), frames.rend(), statusOn(1, "failed"));
  EXPECT_EQ(answer.Text, base::json::MarshalLine(jobStatusMessage("paper", "failed", "PAPER_OUT",
                                                                   "part of the job may have printed"))
                             .value_or(""));
  EXPECT_EQ(paperPrints.load(), 1);
}

// A final report written into a path that then goes silent, without a reset,
// is taken for lost however the connection was kept alive until then: only
// the echo of a ping written after the report proves it arrived.
TEST(WebSocketSession, AFinalReportSwallowedByAFrozenPathIsSentAgainAfterTheReconnect) {
  struct Case {
    const char* name;
    base::Duration agentPings;    // answered by the service
    base::Duration servicePongs;  // heartbeats no ping asked for
    int unaskedBeforeTheFreeze;   // more of them, known to have reached the agent
  } cases[] = {
      {"the agent's pings answered", 50 * base::Millisecond, base::Duration(), 0},
      {"the service's pongs unasked", base::Hour, 100 * base::Millisecond, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Timings t = sessionTimings();
    // The traffic keeps the connection up until the path freezes; then it
    // ends by its read deadline.
    t.wsPingInterval = c.agentPings;
    t.wsReadWindow = base::Second;
    ScopedTimings shrink(t);
    FakeCloud cloud;
    cloud.SetPongEvery(c.servicePongs);
    testsupport::TcpTunnel tunnel(std::stoi(base::ParseUrl(cloud.URL())->Port()));
    ASSERT_FALSE(tunnel.Start());
    // Only the WebSocket goes through the tunnel: an advertised path that does
    // not end in /v1/agents/connect is dialed as advertised.
    cloud.SetRegistration(
        {.WSURL = base::Sprintf("ws://127.0.0.1:%d/v1/agents/connect/edge", tunnel.Port())});
    heldJobs jobs(cloud);
    Config cfg = agentConfig(cloud);
    cfg.PrintFunc = jobs.print();
    Recorder rec;
    RunningAgent agent(cfg, rec.hooks());
    ASSERT_TRUE(cloud.WaitForConnection(kSessionWait));
    ASSERT_TRUE(jobs.dispatchAndHold("j1"));
    for (int i = 0; i < c.unaskedBeforeTheFreeze; ++i) ASSERT_FALSE(cloud.SendPong(""));
    // The agent reads a connection's frames in order: once it has answered
    // this ping, it has read everything the service sent before.
    ASSERT_FALSE(cloud.SendPing("before the freeze"));
    ASSERT_TRUE(cloud.WaitForFrame([](const FakeFrame& f) {
      return f.Kind == FrameKind::Pong && f.Text == "before the freeze";
    }, kSessionWait));

    // The report goes into the silent path without an error.
    tunnel.Freeze();
    jobs.release();
    ASSERT_TRUE(rec.waitLog("info job completed job_id=j1"));
    ASSERT_TRUE(rec.waitLog("warn ws disconnected: ")) << base::Join(rec.logs(), "\n");
    ASSERT_TRUE(cloud.WaitForConnection(kSessionWait, 2));
    ASSERT_TRUE(cloud.WaitForFrame(statusOn(2, "completed", "j1"), kSessionWait)) << base::Join(rec.logs(), "\n");
    EXPECT_TRUE(rec.waitLog("info job status sent again job_id=j1"));
    EXPECT_EQ(jobStatuses(cloud, "j1"), (std::vector<std::pair<int, std::string>>{{1, "printing"}, {2, "completed"}}));
    EXPECT_EQ(jobs.printed(), (std::map<std::string, int>{{"j1", 1}}));
    EXPECT_EQ(tunnel.Connections(), 2u);
  }
}

// A final report is followed at once by a ping of its own; once the service
// has echoed it, the report is not sent again, however the connection ends.
TEST(WebSocketSession, AReportWhosePingWasEchoedIsNotSentAgainAfterACleanClose) {
  ScopedTimings shrink(sessionTimings());  // no keep-alive ping in the hour
  FakeCloud cloud;
  heldJobs jobs(cloud);
  jobs.release();
  auto ledger = std::make_shared<jobLedger>();
  Recorder rec;
  runningSession session(cloud, rec.hooks(), jobs.print(), ledger);
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait));
  ASSERT_FALSE(cloud.Dispatch(jobs.dispatch("j1")));
  ASSERT_TRUE(cloud.WaitForFrame(statusOn(1, "completed", "j1"), kSessionWait));
  EXPECT_TRUE(cloud.WaitForFrame([](const FakeFrame& f) {
    return f.Connection == 1 && f.Kind == FrameKind::Ping && f.Text == "ov-1";
  }, kSessionWait)) << "no ping right behind the report";
  EXPECT_TRUE(waitAllArrived(*ledger, kSessionWait)) << "the echo was not taken as the proof";

  ASSERT_FALSE(cloud.CloseNormally());
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait, 2));
  ASSERT_TRUE(rec.waitLog("info agent connected", 2));
  // Anything sent again would come first on the new connection, before the
  // answer to this dispatch of another job.
  ASSERT_FALSE(cloud.Dispatch(jobs.dispatch("j2")));
  ASSERT_TRUE(cloud.WaitForFrame(statusOn(2, "completed", "j2"), kSessionWait));
  EXPECT_EQ(jobStatuses(cloud, "j1"), (std::vector<std::pair<int, std::string>>{{1, "printing"}, {1, "completed"}}));
  EXPECT_TRUE(rec.logsWith("info job status sent again").empty());
}

// Thousands of jobs finish while the connection is down: every report is
// owed until it has arrived, however many there are, and every job is
// remembered, so that the same dispatches again are answered, not printed.
TEST(WebSocketSession, ThousandsOfJobsFinishedWhileDisconnectedArePrintedOnceAndAllReported) {
  ScopedTimings shrink(sessionTimings());
  constexpr int kJobs = 5000;
  const base::Duration bound = 60 * base::Second;
  FakeCloud cloud;
  heldJobs jobs(cloud);
  auto ledger = std::make_shared<jobLedger>();
  Recorder rec;
  runningSession session(cloud, rec.hooks(), jobs.print(), ledger);
  ASSERT_TRUE(cloud.WaitForConnection(kSessionWait));
  std::vector<std::string> dispatches;
  for (int i = 0; i < kJobs; ++i) {
    dispatches.push_back(jobs.dispatch(base::Sprintf("j%d", i), base::Sprintf("Printer %d", i % 8)));
  }
  for (const std::string& d : dispatches) ASSERT_FALSE(cloud.Dispatch(d));
  ASSERT_TRUE(rec.waitLog(base::Sprintf("info dispatch received job_id=j%d ", kJobs - 1), 1, bound));

  // Every print is held until the connection is gone.
  cloud.Drop();
  ASSERT_TRUE(rec.waitLog("warn ws disconnected"));
  jobs.release();
  ASSERT_TRUE(cloud.WaitForConnection(bound, 2));
  ASSERT_TRUE(cloud.WaitForFrames(statusOn(2, "completed"), kJobs, bound)) << "not every report was sent again";
  for (const std::string& d : dispatches) ASSERT_FALSE(cloud.Dispatch(d));
  ASSERT_TRUE(cloud.WaitForFrames(statusOn(2, "completed"), 2 * kJobs, bound)) << "not every dispatch was answered";
  ASSERT_TRUE(waitAllArrived(*ledger, bound));

  std::map<std::string, int> printed = jobs.printed();
  EXPECT_EQ(printed.size(), size_t{kJobs});
  for (const auto& [job, times] : printed) ASSERT_EQ(times, 1) << job;
  std::map<std::string, int> completed;
  for (const FakeFrame& f : cloud.Frames()) {
    if (!statusOn(2, "completed")(f)) continue;
    size_t at = f.Text.find(R"("job_id":")") + 10;
    completed[f.Text.substr(at, f.Text.find('"', at) - at)]++;
  }
  EXPECT_EQ(completed.size(), size_t{kJobs});
  for (const auto& [job, times] : completed) ASSERT_EQ(times, 2) << job << ": sent again, then answered";
  jobLedger::holdings held = ledger->held();
  EXPECT_EQ(held.identities, size_t{kJobs});
  EXPECT_LE(held.reports, jobLedger::kSettledReports) << "the reports that arrived are not all held whole";
  EXPECT_EQ(held.unsettled, 0u);
}

// Admits, finishes and delivers jobs on one connection of a ledger.
struct deliveries {
  jobLedger& ledger;
  uint64_t connection = ledger.connectionOpened();
  uint64_t pings = 0;

  void deliver(const std::string& jobID, jobOutcome outcome = jobOutcome::completed) {
    ASSERT_EQ(ledger.admit(jobID), jobLedger::admission::accepted) << jobID;
    ledger.finish(jobID, "report of " + jobID, outcome);
    ledger.wrote(jobID, {.connection = connection, .pingsBefore = pings});
    ledger.echoed(connection, ++pings);
  }
};

TEST(JobLedger, AdmitsAJobOnceAndRemembersItsIdentityLongAfterItsReport) {
  using admission = jobLedger::admission;
  constexpr size_t kIdentities = 600;
  jobLedger ledger(kIdentities);
  EXPECT_EQ(ledger.admit("j1"), admission::accepted);
  EXPECT_EQ(ledger.admit("j1"), admission::queued);
  EXPECT_EQ(ledger.admit(""), admission::accepted);
  EXPECT_EQ(ledger.admit(""), admission::accepted) << "a job without an identifier is never held back";
  ledger.drop("j1");
  EXPECT_EQ(ledger.admit("j1"), admission::accepted) << "a dropped job was never queued";
  ledger.finish("j1", "report-1", jobOutcome::completed);
  EXPECT_EQ(ledger.admit("j1"), admission::finished);

  // Far more reports arrive than are held whole: the one still owed is kept.
  deliveries d{ledger};
  for (size_t i = 0; i + 1 < kIdentities; ++i) d.deliver(base::Sprintf("k%d", i));
  jobLedger::holdings held = ledger.held();
  EXPECT_EQ(held.identities, kIdentities);
  EXPECT_EQ(held.reports, jobLedger::kSettledReports + 1);
  EXPECT_EQ(held.unsettled, 1u);
  EXPECT_EQ(ledger.unsent(), (std::vector<std::pair<std::string, base::json::Value>>{
                                 {"j1", base::json::Value("report-1")}}));
  // Known by its identity alone, a completed job is answered with its report made again.
  EXPECT_EQ(ledger.admit("k0"), admission::finished);
  EXPECT_EQ(ledger.finalReport("k0"), jobStatusMessage("k0", "completed"));
  EXPECT_EQ(ledger.finalReport(base::Sprintf("k%d", kIdentities - 2)),
            base::json::Value(base::Sprintf("report of k%d", kIdentities - 2)));
  EXPECT_EQ(ledger.finalReport("unknown"), std::nullopt);

  // At the bound the oldest identities give way; a job still owed its report
  // stays known through it.
  d.deliver("l0");
  d.deliver("l1");
  EXPECT_EQ(ledger.held().identities, kIdentities);
  EXPECT_EQ(ledger.admit("j1"), admission::finished);
  EXPECT_EQ(ledger.admit("k0"), admission::accepted) << "the oldest identity is forgotten";
  EXPECT_EQ(ledger.admit("k1"), admission::finished);

  // However many are owed, none gives way.
  for (size_t i = 0; i < jobLedger::kSettledReports; ++i) {
    std::string id = base::Sprintf("owed%d", i);
    ASSERT_EQ(ledger.admit(id), admission::accepted);
    ledger.finish(id, id, jobOutcome::completed);
  }
  EXPECT_EQ(ledger.unsent().size(), jobLedger::kSettledReports + 1);
  EXPECT_EQ(ledger.unsent().front().first, "j1") << "oldest first";
}

TEST(JobLedger, TheNewestIdentitiesAreKnownAfterManyHaveGivenWay) {
  constexpr int kIdentities = 1000, kJobs = 5 * kIdentities;
  jobLedger ledger(kIdentities);
  deliveries d{ledger};
  for (int i = 0; i < kJobs; ++i) d.deliver(base::Sprintf("job-%d", i));
  EXPECT_EQ(ledger.held().identities, size_t{kIdentities});
  for (int i = 0; i < kJobs; ++i) {
    auto expected = i < kJobs - kIdentities ? jobLedger::admission::accepted : jobLedger::admission::finished;
    ASSERT_EQ(ledger.admit(base::Sprintf("job-%d", i)), expected) << i;
  }
}

TEST(JobLedger, AnIdentityIsForgottenOnceOlderThanItsAge) {
  auto now = base::MonoNow();
  jobLedger ledger(jobLedger::kIdentities, base::Hour, [&] { return now; });
  deliveries d{ledger};
  d.deliver("old");
  now += std::chrono::minutes(59);
  // Enough later jobs that the old one is known by its identity alone.
  for (size_t i = 0; i < jobLedger::kSettledReports; ++i) d.deliver(base::Sprintf("k%d", i));
  EXPECT_EQ(ledger.admit("old"), jobLedger::admission::finished);
  now += std::chrono::minutes(2);
  EXPECT_EQ(ledger.admit("old"), jobLedger::admission::accepted);
  EXPECT_EQ(ledger.admit("k0"), jobLedger::admission::finished);
  EXPECT_EQ(ledger.held().identities, jobLedger::kSettledReports);
}

TEST(JobLedger, ADispatchAgainRunsAJobThatFailedBeforeItCouldPrintAndAnswersTheOthers) {
  using admission = jobLedger::admission;
  
  struct Case {
    const char* name;
    jobOutcome outcome;
    base::json::Value report;
    admission again;
    // Known by its identity alone: answered with this.
    std::optional<base::json::Value> madeAgain;
  } cases[] = {
      {"completed", jobOutcome::completed, jobStatusMessage("completed", "completed"), admission::finished,
       jobStatusMessage("completed", "completed")},
      {"failed, may rerun", jobOutcome::failedMayRerun,
       jobStatusMessage("failed, may rerun", "failed", "PRINTER_OFFLINE", "printer \"Office\" is offline"),
       admission::accepted, std::nullopt},
      {"failed, may have printed", jobOutcome::failedFinal,
       jobStatusMessage("failed, may have printed", "failed", "PAPER_OUT",
                        "the printer ran out of paper; part of the job may have printed"),
       admission::finished,
       jobStatusMessage("failed, may have printed", "failed", "PAPER_OUT", "part of the job may have printed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jobLedger ledger;
    ASSERT_EQ(ledger.admit(c.name), admission::accepted);
    ledger.finish(c.name, c.report, c.outcome);
    EXPECT_EQ(ledger.admit(c.name), c.again);
    if (c.again == admission::accepted) {
      // It runs again: it is queued, and its old failure is no longer owed.
      EXPECT_EQ(ledger.admit(c.name), admission::queued);
      EXPECT_TRUE(ledger.unsent().empty());
      ledger.finish(c.name, "completed at last", jobOutcome::completed);
      EXPECT_EQ(ledger.admit(c.name), admission::finished);
      EXPECT_EQ(ledger.finalReport(c.name), base::json::Value("completed at last"));
      continue;
    }
    EXPECT_EQ(ledger.finalReport(c.name), c.report);
    deliveries d{ledger};
    for (size_t i = 0; i < jobLedger::kSettledReports; ++i) d.deliver(base::Sprintf("k%d", i));
    ledger.wrote(c.name, {.connection = d.connection, .pingsBefore = d.pings});
    ledger.echoed(d.connection, ++d.pings);
    for (size_t i = 0; i < jobLedger::kSettledReports; ++i) d.deliver(base::Sprintf("l%d", i));
    EXPECT_EQ(ledger.admit(c.name), admission::finished);
    EXPECT_EQ(ledger.finalReport(c.name), c.madeAgain);
  }
}

// The owed reports after a report was written on a connection with numbered
// pings before it, and the service echoed some pings before it ended.
TEST(JobLedger, AReportIsOwedToTheNextConnectionOnceUnlessAPingAfterItWasEchoed) {
  struct Case {
    const char* name;
    uint64_t pingsBefore;
    std::vector<uint64_t> echoed;  // on the report's connection
    bool owed;
  } cases[] = {
      {"nothing echoed", 0, {}, true},
      {"the pings before it echoed", 3, {1, 2, 3}, true},
      {"the ping behind it echoed", 3, {1, 4}, false},
      {"only a later ping echoed", 0, {7}, false},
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
    ledger.echoed(first + 1, 9);
    ledger.connectionEnded(first + 1);
    EXPECT_TRUE(ledger.unsent().empty()) << "another connection's echo and end";
    for (uint64_t ping : c.echoed) ledger.echoed(first, ping);
    EXPECT_EQ(ledger.held().unsettled, c.owed ? 1u : 0u);
    ledger.connectionEnded(first);
    EXPECT_EQ(ledger.unsent().size(), c.owed ? 1u : 0u);
    if (!c.owed) continue;

    // Sent again, and once more lost without an echo: not sent a third time.
    uint64_t second = ledger.connectionOpened();
    EXPECT_NE(second, first);
    ledger.wrote("j1", {.connection = second});
    ledger.connectionEnded(second);
    EXPECT_TRUE(ledger.unsent().empty());

    // The service asks again: the answer is owed like a first report.
    uint64_t third = ledger.connectionOpened();
    ledger.answered("j1", {.connection = third});
    ledger.connectionEnded(third);
    EXPECT_EQ(ledger.unsent().size(), 1u);
  }
}

}  // namespace
}  // namespace agentcore
