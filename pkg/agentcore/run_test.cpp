/*
 * Checks the reconnect helpers and the run's status on their own first, then starts whole runs
 * against a fake cloud service. The run tests shorten the waits, start the agent, wait for a log
 * line or a connection, cancel, and read the result before they judge the logs, statuses and
 * requests. Expected delays come from a second generator with the same seed as the one the code
 * draws from. That source is shared by the whole process, so a test that seeds it gives it back at
 * its end.
 */
#include "pkg/agentcore/run.h"

#include <gtest/gtest.h>

#include <list>

#include "base/format.h"
#include "pkg/agentcore/agent_test_util.h"
#include "pkg/agentcore/cloud_api.h"
#include "pkg/agentcore/local_print_test_util.h"
#include "pkg/agentcore/network.h"
#include "pkg/agentcore/timings.h"
#include "testsupport/fake_cloud.h"

namespace agentcore {
namespace {

using agenttest::Recorder;
using agenttest::RunningAgent;

// Shrinks every wait of a run so that tests go quickly; the monitor stays quiet.
Timings fastTimings() {
  Timings t;
  // Consecutive failures then wait a nominal 2, 4 and 8 ms.
  t.backoffInitial = 2 * base::Millisecond;
  // Waits of a few milliseconds need a rounding this fine to show in the log; the backoff test
  // rounds its expected text the same way.
  t.delayLogRounding = base::Millisecond;
  t.networkProbeInterval = base::Hour;
  t.wsDialTimeout = 2 * base::Second;
  return t;
}

// Watches the hooks of one run for calls that are still running, or begin,
// once Run has returned. The first call that starts with the held prefix is
// held until the run has been cancelled and then a moment longer, unless Run
// returns meanwhile: a task that Run leaves behind is then caught inside its
// hook call when Run returns, however the machine schedules the tasks.
class lateHookWatch {
 public:
  // The prefix is compared with the level, a space and the message, so it has to begin with the
  // level, as in "warn ws ping failed".
  explicit lateHookWatch(std::string held) : toHold_(std::move(held)) {}

  // Both hooks hold a share of the watch, so a task that outlives Run can still call into a live
  // object and be recorded.
  static Hooks hooks(const std::shared_ptr<lateHookWatch>& w) {
    return {.OnLog = [w](const std::string& level, const std::string& message) {
              w->call(level + " " + message);
            },
            .OnStatus = [w](const Status& s) {
              w->call(base::Sprintf("status connected=%t printers=%d", s.Connected, s.Printers));
            }};
  }

  // True once the held call is being held.
  bool waitHeld(base::Duration bound) {
    // holding_ is never cleared, so this also succeeds when the hold has already begun, or even
    // ended. It returns false only when the bound passes first.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound.chrono(), [&] { return holding_; });
  }
  void runCancelled() {
    // Starts the held call's last wait, so it belongs after the context has been cancelled.
    std::lock_guard lock(mu_);
    cancelled_ = true;
    cv_.notify_all();
  }
  void runReturned() {
    // Setting the flag and listing the calls in flight happen under one lock. A hook call is
    // therefore either found here as still running or sees returned_ when it enters; none slips
    // between the two.
    std::lock_guard lock(mu_);
    returned_ = true;
    for (const auto& c : inFlight_) late_.push_back("running when Run returned: " + c);
    cv_.notify_all();
  }
  std::vector<std::string> late() const {
    std::lock_guard lock(mu_);
    return late_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void call(const std::string& text) {
    // Both waits below release the lock, so other hooks and runReturned can go on while one call
    // is held.
    std::unique_lock lock(mu_);
    calls_.push_back(text);
    if (returned_) {
      late_.push_back("called after Run returned: " + text);
      return;
    }
    // A list keeps this iterator valid while other tasks add and remove their own calls during the
    // waits.
    auto it = inFlight_.insert(inFlight_.end(), text);
    // Only the first match is held; later calls with the same prefix pass straight through.
    if (!holding_ && base::HasPrefix(text, toHold_)) {
      holding_ = true;
      cv_.notify_all();
      cv_.wait_for(lock, kHoldBound.chrono(), [&] { return cancelled_; });
      // If Run returns now, this call is still in inFlight_ and gets reported as late. If Run
      // waits for the task instead, the window runs out, the call ends and nothing is reported, so
      // a passing row takes about a second.
      cv_.wait_for(lock, kWindow.chrono(), [&] { return returned_; });
    }
    inFlight_.erase(it);
  }

  // Longer than the two waits of 10 s that the test makes before it cancels, so the hold does not
  // end early; it still ends if no cancel ever comes.
  static constexpr base::Duration kHoldBound = 30 * base::Second;
  // Ample for Run to return once cancelled when nothing holds it back.
  static constexpr base::Duration kWindow = base::Second;

  const std::string toHold_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool holding_ = false;
  // The calls that are inside a hook at this moment, each removed by its own task.
  std::list<std::string> inFlight_;
  std::vector<std::string> calls_;
  std::vector<std::string> late_;
  bool cancelled_ = false;
  bool returned_ = false;
};

// A server address on which nothing listens.
std::string closedServer() {
  // The fake server lives just long enough to be given an address; it is destroyed on return,
  // after its URL has been taken.
  testsupport::FakeCloud gone;
  return gone.URL();
}

// current holds the nominal delay and next() returns the spread one, so the first is compared
// exactly and the second by range: for 2 s, from 1.6 s to just under 2.4 s. A maximum below 2 s
// already caps the first delay.
TEST(ReconnectBackoff, DoublesFromTwoSecondsUpToTheMaximum) {
  struct Case {
    base::Duration max;
    std::vector<int64_t> nominalSeconds;
  } cases[] = {
      {180 * base::Second, {2, 4, 8, 16, 32, 64, 128, 180, 180}},
      {10 * base::Second, {2, 4, 8, 10, 10}},
      {base::Second, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    reconnectBackoff b{.max = c.max};
    for (int64_t want : c.nominalSeconds) {
      base::Duration got = b.next();
      EXPECT_EQ(b.current, want * base::Second);
      EXPECT_GE(got, want * base::Second * 8 / 10);
      EXPECT_LT(got, want * base::Second * 12 / 10);
    }
    b.reset();
    b.next();
    // After a reset the start is 2 s again, except in the row whose maximum is 1 s.
    EXPECT_EQ(b.current, std::min(2 * base::Second, c.max));
  }
}

TEST(JitterDuration, SpreadsOverEightyToOneHundredTwentyPercent) {
  EXPECT_EQ(jitterDuration(base::Duration()), base::Duration());
  EXPECT_EQ(jitterDuration(-base::Second), -base::Second);
  // Two generators with the same seed give the same numbers as long as each delay takes exactly
  // one draw.
  setJitterSource(std::make_shared<base::Rand>(11));
  base::Rand same(11);
  for (int i = 0; i < 50; ++i) {
    base::Duration d = (i + 1) * 333 * base::Millisecond;
    double r = same.Float64();
    double ns = static_cast<double>(d.Nanoseconds());
    // Compared to the nanosecond, so the floating-point steps matter: a shorter form such as ns *
    // (0.8 + 0.4 * r) can round differently. For 333 ms, r = 0 gives 266.4 ms and r = 0.5 gives
    // 333 ms.
    EXPECT_EQ(jitterDuration(d).Nanoseconds(), static_cast<int64_t>(ns - 0.2 * ns + 2 * r * 0.2 * ns));
  }
  setJitterSource(nullptr);
}

TEST(WaitForReconnect, EndsOnTheDelayTheReconnectSignalOrTheContext) {
  EXPECT_TRUE(waitForReconnect(base::Background(), base::Millisecond));

  auto monitor = std::make_shared<networkMonitor>();
  base::Context ctx = withNetworkMonitor(base::Background(), monitor);
  // Raised before the wait begins: the signal has to be remembered until someone waits for it.
  monitor->reconnect.Notify();
  EXPECT_TRUE(waitForReconnect(ctx, base::Hour));
  EXPECT_FALSE(monitor->reconnect.TryConsume()) << "the wait consumes the signal";

  // The derived context still carries the monitor, but its signal was used up above, so only the
  // cancellation can end this wait.
  auto [ended, cancel] = base::WithCancel(ctx);
  cancel();
  EXPECT_FALSE(waitForReconnect(ended, base::Hour));
}

TEST(RunStatus, PublishKeepsPrintersOfTheSameComputerAndRecentJobs) {
  using Names = std::vector<std::string>;
  std::vector<Status> seen;
  runStatus st([&](const Status& s) { seen.push_back(s); });
  st.setStatus({.ComputerID = "c1", .Printers = 1, .PrinterNames = Names{"A"},
                .PrinterInfos = std::vector<PrinterInfo>{{.Name = "A"}},
                .RecentJobs = std::vector<RecentJob>{{.JobID = "j1"}}});
  // This status names the same computer and brings neither printers nor jobs, so both are taken
  // over from the current one, while Connected comes from the new one.
  st.publishStatus({.Connected = true, .ComputerID = "c1"});
  EXPECT_EQ(st.current().Printers, 1);
  EXPECT_EQ(st.current().PrinterNames, Names{"A"});
  ASSERT_TRUE(st.current().RecentJobs);
  EXPECT_EQ(st.current().RecentJobs->size(), 1u);
  EXPECT_TRUE(st.current().Connected);

  st.publishStatus({.ComputerID = "c1", .RecentJobs = std::vector<RecentJob>{}});
  ASSERT_TRUE(st.current().RecentJobs);
  EXPECT_EQ(st.current().RecentJobs->size(), 1u) << "an empty list takes the current jobs";

  // Another computer drops the old printers, and a job list that is not empty replaces the current
  // one.
  st.publishStatus({.ComputerID = "c2", .RecentJobs = std::vector<RecentJob>{{.JobID = "j2"}}});
  EXPECT_EQ(st.current().Printers, 0);
  EXPECT_EQ(st.current().RecentJobs->front().JobID, "j2");

  st.setPrinters({{.Name = " Office "}, {.Name = "office"}, {.Name = "  "}, {.Name = "Lab"}});
  // The count covers all four records, the names only two: " Office " is trimmed, "office" repeats
  // it and the blank one is left out.
  EXPECT_EQ(st.current().Printers, 4);
  EXPECT_EQ(st.current().PrinterNames, (Names{"Office", "Lab"}));
  // One call for each operation: setStatus, three times publishStatus, and setPrinters.
  ASSERT_EQ(seen.size(), 5u);
  ASSERT_TRUE(seen.back().PrinterInfos);
  EXPECT_EQ(seen.back().PrinterInfos->size(), 4u);
}

TEST(RunStatus, PrintersThatAreAllGoneAreSentAsEmptyLists) {
  std::vector<Status> seen;
  runStatus st([&](const Status& s) { seen.push_back(s); });
  st.setPrinters({{.Name = "Office"}});
  st.setPrinters({});
  ASSERT_EQ(seen.size(), 2u);
  const Status& last = seen.back();
  EXPECT_EQ(last.Printers, 0);
  // An optional without a value is unequal to an empty vector, so this tells an empty list from
  // one that was left out.
  EXPECT_EQ(last.PrinterNames, std::vector<std::string>{}) << "sent, and empty";
  EXPECT_EQ(last.PrinterInfos, std::vector<PrinterInfo>{}) << "sent, and empty";

  // A connection still holds the printers of its start; the current, empty
  // lists win over them, or the printers would come back on screen.
  st.publishStatus({.Connected = true, .Printers = 1, .PrinterNames = std::vector<std::string>{"Office"},
                    .PrinterInfos = std::vector<PrinterInfo>{{.Name = "Office"}}});
  // Neither status names a computer, so the two empty IDs count as the same one and the current
  // printers are kept.
  EXPECT_EQ(seen.back().Printers, 0);
  EXPECT_EQ(seen.back().PrinterNames, std::vector<std::string>{});
  EXPECT_EQ(seen.back().PrinterInfos, std::vector<PrinterInfo>{});
}

TEST(Run, BlankAPIKeyEndsAtOnceWithoutAStatus) {
  Recorder rec;
  // Blank space alone counts as no key, and the error comes back before any status is published.
  base::Error err = agentcore::Run(base::Background(), {.Server = "http://127.0.0.1:1", .APIKey = " \t "}, rec.hooks());
  EXPECT_EQ(err.Text(), "missing api key");
  EXPECT_TRUE(rec.statuses().empty());
}

TEST(Run, AnEndedContextStillPublishesTheFirstStatus) {
  ScopedTimings shrink(fastTimings());
  testsupport::FakeCloud cloud;
  Recorder rec;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelled before Run begins, so what is seen below happens without any wait for the context.
  cancel();
  base::Error err = agentcore::Run(ctx, {.Server = cloud.URL(), .APIKey = "k", .Hostname = " host-1 ",
                              .ComputerUID = "uid-1", .PrinterName = "Office"},
                        rec.hooks());
  EXPECT_FALSE(err) << err.Text();
  // Without a registration the status takes its ID from ComputerUID, and the host name arrives
  // trimmed.
  ASSERT_EQ(rec.statuses().size(), 1u);
  Status s = rec.statuses()[0];
  EXPECT_EQ(s.ComputerID, "uid-1");
  EXPECT_EQ(s.Hostname, "host-1");
  EXPECT_EQ(s.PrintEngineStatus, "ok");
  EXPECT_EQ(s.PrintEngineMessage, "system print engine");
  // The number of printers can depend on the machine, so it is taken from the status instead of
  // being fixed here.
  EXPECT_EQ(rec.logsWith("info starting agent"),
            std::vector<std::string>{base::Sprintf("info starting agent computer_id=uid-1 hostname=host-1 printers=%d",
                                                   s.Printers)});
  EXPECT_TRUE(cloud.Requests("/v1/agents/register").empty());
}

TEST(Run, RejectedCredentialsEndTheRun) {
  ScopedTimings shrink(fastTimings());
  struct Case {
    const char* name;
    std::string path;
    testsupport::FakeCloudResponse resp;
    std::string want;
  } cases[] = {
      {"register 401", "/v1/agents/register", {.Status = 401}, "register failed: unexpected status: Unauthorized"},
      {"register 403 with message", "/v1/agents/register",
       {.Status = 403, .Body = R"({"message":" key revoked "})"},
       "register failed: unexpected status: Forbidden: key revoked"},
      {"register 403 with blank message", "/v1/agents/register",
       {.Status = 403, .Body = R"({"message":"  "})"}, "register failed: unexpected status: Forbidden"},
      {"report 401", "/v1/agents/printers/report", {.Status = 401, .Body = R"({"message":"expired"})"},
       "report printers failed: unexpected status: Unauthorized"},
  };
  // Nothing cancels these runs; they must end by themselves after a single registration. A message
  // in the register answer is trimmed and appended to the status text, and a blank one adds
  // nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeCloud cloud;
    cloud.SetResponse(c.path, c.resp);
    Recorder rec;
    RunningAgent agent({.Server = cloud.URL(), .APIKey = "k", .Hostname = "h", .ComputerUID = "u"},
                       rec.hooks());
    auto err = agent.result();
    ASSERT_TRUE(err.has_value()) << "Run did not end";
    EXPECT_EQ(err->Text(), c.want);
    EXPECT_TRUE(isAgentAuthFailure(*err));
    EXPECT_EQ(cloud.Requests("/v1/agents/register").size(), 1u);
  }
}

TEST(Run, NetworkErrorsBackOffWithJitterAndLogTheRoundedDelay) {
  ScopedTimings shrink(fastTimings());
  // Seeded before the agent starts, so that its first failure takes the first draw.
  setJitterSource(std::make_shared<base::Rand>(42));
  base::Rand same(42);
  std::vector<std::string> want;
  for (int64_t nominal : {2, 4, 8}) {
    double ns = static_cast<double>((nominal * base::Millisecond).Nanoseconds());
    // For the nominal 2 ms this lies between 1.6 and 2.4 ms and is logged as 2ms; for 8 ms it can
    // be logged as anything from 6ms to 10ms.
    base::Duration d(static_cast<int64_t>(ns - 0.2 * ns + 2 * same.Float64() * 0.2 * ns));
    want.push_back("warn register failed; retrying in " + d.Round(base::Millisecond).String() + ": ");
  }

  Recorder rec;
  RunningAgent agent({.Server = closedServer(), .APIKey = "k", .Hostname = "h", .ComputerUID = "u",
                      .ReconnectDelay = base::Second},
                     rec.hooks());
  ASSERT_TRUE(rec.waitLog("warn register failed", 3));
  agent.cancel();
  auto err = agent.result();
  ASSERT_TRUE(err.has_value());
  EXPECT_FALSE(*err) << err->Text();
  // Only after the run has ended, so no task of it draws while the source is changed.
  setJitterSource(nullptr);

  auto warns = rec.logsWith("warn register failed");
  // A fourth failure may slip in before the cancel, so only the first three are compared.
  ASSERT_GE(warns.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(warns[i].substr(0, want[i].size()), want[i]);
    EXPECT_NE(warns[i].find("connect"), std::string::npos) << warns[i];
  }
  for (const Status& s : rec.statuses()) {
    EXPECT_FALSE(s.Connected);
    EXPECT_EQ(s.ComputerID, "u");
  }
}

TEST(Run, ServerErrorsAndUnreadableAnswersAreRetried) {
  ScopedTimings shrink(fastTimings());
  testsupport::FakeCloud cloud;
  // Three bad registrations come first: a server error, broken JSON and an expiry that is no time.
  // The fourth succeeds, but its report gets a 503, which sends the run back to register a fifth
  // time.
  cloud.PushResponse("/v1/agents/register", {.Status = 500});
  cloud.PushResponse("/v1/agents/register", {.Body = "{broken"});
  cloud.PushResponse("/v1/agents/register", {.Body = R"({"token":"t","expires_at":"soon"})"});
  cloud.PushResponse("/v1/agents/printers/report", {.Status = 503});
  cloud.SetRegistration({.ComputerID = "c-9", .Token = "t", .WSURL = "ftp://nowhere"});
  Recorder rec;
  RunningAgent agent({.Server = cloud.URL(), .APIKey = "k", .Hostname = "h", .ComputerUID = "u"},
                     rec.hooks());
  ASSERT_TRUE(rec.waitLog("info reported printers"));
  agent.cancel();
  ASSERT_TRUE(agent.result().has_value());
  EXPECT_EQ(rec.logsWith("warn register failed").size(), 3u);
  EXPECT_EQ(rec.logsWith("warn report printers failed").size(), 1u);
  EXPECT_EQ(cloud.Requests("/v1/agents/register").size(), 5u);
  // The report's failure status already names the registered computer.
  EXPECT_TRUE(rec.waitStatus([](const Status& s) { return s.ComputerID == "c-9"; }));
}

TEST(Run, ATokenNearItsExpiryRegistersAgainAtOnce) {
  ScopedTimings shrink(fastTimings());
  testsupport::FakeCloud cloud;
  // One minute left already counts as near the expiry, and each registration hands out the same
  // time, so the run keeps registering.
  cloud.SetRegistration({.ComputerID = "c1", .Token = "t1",
                         .ExpiresAt = base::Now().Add(base::Minute).UTC().Format(base::RFC3339)});
  Recorder rec;
  RunningAgent agent({.Server = cloud.URL(), .APIKey = "k", .Hostname = "h", .ComputerUID = "u"},
                     rec.hooks());
  ASSERT_TRUE(rec.waitLog("info agent token refresh required; re-registering", 2));
  // Copied before the cancel, so that lines caused by stopping are not judged below.
  std::vector<std::string> logs = rec.logs();
  agent.cancel();
  ASSERT_TRUE(agent.result().has_value());
  EXPECT_GE(cloud.Requests("/v1/agents/register").size(), 2u);
  for (const auto& l : logs) {
    // A refresh is no failure: it logs no warning, and no line of the WebSocket connection may
    // appear either.
    EXPECT_FALSE(base::HasPrefix(l, "warn")) << l;
    EXPECT_EQ(l.find("ws "), std::string::npos) << l;
  }
}

TEST(Run, CancellingReturnsOnlyAfterTheMonitorHasEnded) {
  Timings t = fastTimings();
  t.networkProbeInterval = 10 * base::Millisecond;
  // After the failed registration the run itself sits in an hour's wait that the cancel ends,
  // which leaves the monitor as the only task holding it back.
  t.backoffInitial = base::Hour;
  ScopedTimings shrink(t);
  testsupport::FakeCloud cloud;
  cloud.SetResponse("/v1/agents/register", {.Status = 500});
  // Declared before the agent, so they outlive the hook that refers to them.
  base::Signal entered, release;
  Recorder rec;
  Hooks hooks = rec.hooks();
  Hooks blocking{.OnLog = [&](const std::string& level, const std::string& message) {
                   hooks.OnLog(level, message);
                   if (base::HasPrefix(message, "network check")) {
                     entered.Notify();
                     release.Wait();
                   }
                 },
                 .OnStatus = hooks.OnStatus};
  RunningAgent agent({.Server = cloud.URL(), .APIKey = "k", .Hostname = "h", .ComputerUID = "u",
                      .ReconnectDelay = base::Hour},
                     blocking);
  ASSERT_TRUE(entered.WaitFor(10 * base::Second)) << "the monitor never logged";
  agent.cancel();
  // An expectation that does not leave the test, because the monitor's hook stays blocked until
  // the release below.
  EXPECT_FALSE(agent.result(200 * base::Millisecond).has_value())
      << "Run returned while the monitor task was still running";
  release.Notify();
  auto err = agent.result();
  ASSERT_TRUE(err.has_value());
  EXPECT_FALSE(*err);
}

TEST(Run, NoHookIsCalledOnceRunHasReturned) {
  Timings t = fastTimings();
  t.wsPingInterval = 20 * base::Millisecond;
  t.wsAppPingInterval = base::Hour;
  // A deadline already past fails every ping at once, so that keepAlive logs
  // from its own task.
  t.wsWriteTimeout = -base::Second;
  ScopedTimings shrink(t);
  // Every row runs the same agent, with re-reports, the local print server and
  // a kept-alive connection; each holds a hook call of another task.
  struct Case {
    const char* task;
    std::string held;
  } cases[] = {
      {"re-report loop", "warn printer refresh report failed"},
      {"local print server", "info local print server listening"},
      {"keep-alive", "warn ws ping failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.task);
    testsupport::FakeCloud cloud;
    // Run's own report succeeds; the re-reports fail and log from their task.
    const std::string report = "/v1/agents/printers/report";
    cloud.SetResponse(report, {.Status = 500});
    // The queued answer is used first and the 500 set above from then on.
    cloud.PushResponse(report, {.Body = R"({"printers":[]})"});
    auto watch = std::make_shared<lateHookWatch>(c.held);
    Config cfg{.Server = cloud.URL(), .APIKey = "k", .Hostname = "h", .ComputerUID = "u",
               .LocalPrintAddr = "127.0.0.1:" + std::to_string(localprinttest::freeLoopbackPort()),
               .ReconnectDelay = base::Second, .PrinterRefreshInterval = 20 * base::Millisecond,
               .PrintFunc = [](const std::string&, const std::string&, const std::string&, JobOptions*) {
                 return base::Error();
               }};

    auto [ctx, cancel] = base::WithCancel(base::Background());
    base::Chan<base::Error> done(1);
    // Everything is captured by value and the channel has room for one error, so the task can
    // still finish if the test gives up waiting and leaves.
    base::Go([ctx, cfg, watch, done] {
      base::Error err = agentcore::Run(ctx, cfg, lateHookWatch::hooks(watch));
      // Called in the same task directly after Run, before the result is handed over, so late() is
      // complete for that moment when the test reads it.
      watch->runReturned();
      done.Send(err);
    });
    // Kept in variables and judged later, so that the run is cancelled even when one of the waits
    // fails.
    bool connected = cloud.WaitForConnection(10 * base::Second);
    bool held = watch->waitHeld(10 * base::Second);
    cancel();
    // Must follow the cancel; the other way round the held call's window would start before Run
    // had been told to stop.
    watch->runCancelled();
    std::optional<base::Error> err;
    ASSERT_EQ(base::Select({base::Recv(done, &err), base::After(30 * base::Second)}), 0)
        << "Run did not return";
    EXPECT_TRUE(connected && held) << base::Join(watch->calls(), "\n");
    EXPECT_FALSE(*err) << err->Text();
    EXPECT_EQ(watch->late(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace agentcore
