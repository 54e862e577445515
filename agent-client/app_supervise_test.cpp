/*
 * Drives the agent loop's supervision through scripted runners and a fake cloud, and checks the
 * log lines, the events and the shown status that result. Most tests set environment variables
 * first and build the app after that, then start loops and wait on channels or on the runner, so
 * that the checks come after the work on other tasks. Others call the logging or the status merge
 * directly, without a run. The expectations are mostly exact sequences, so an added, missing or
 * reordered event fails a test just as a wrong text does.
 */
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <atomic>
#include <optional>
#include <vector>

#include "agent-client/app.h"
#include "agent-client/app_test_util.h"
#include "base/chan.h"
#include "base/format.h"
#include "base/strings.h"
#include "pkg/agentcore/cloud_api.h"
#include "testsupport/fake_cloud.h"

namespace agentclient {
namespace {

using apptest::Event;
using apptest::EventRecorder;
using apptest::ScriptedRunner;

class AppSupervision : public apptest::AppTest {};

// Each case takes one loop from its start to its end and compares what it emitted. The password
// cases fail at sign-in, before the runner is called; the API key cases get past it and end with
// the runner's result.
TEST_F(AppSupervision, RunEndsAndTheirEvents) {
  struct Case {
    const char* name;
    bool password;                    // sign in with e-mail and password instead of an API key
    std::optional<int> loginStatus;   // the fake's answer to sign-in
    // Handed back by the scripted runner. It has no effect in the password cases, whose runs
    // return before they reach the runner.
    base::Error runResult;
    std::vector<std::string> want;    // events after "agent loop starting"
    // True when the failure counts as an authentication failure and so wipes the credentials: 401
    // and 403 do, 500 does not.
    bool cleared;
  };
  // Appears twice in its case, because runAgent logs the error first and the authentication
  // failure handling then logs it again as a warning.
  const std::string loginRefused =
      "login failed: unexpected status: Unauthorized: status=401 body={\"message\":\"no such account\"}";
  const std::string loginBroken =
      "login failed: unexpected status: Internal Server Error: status=500 body={\"message\":\"no such account\"}";
  // The number of status events differs by where the refusal happens. After a failed sign-in
  // runAgent emits a status of its own, so the 401 case ends with "status", "ui.showSetup",
  // "status". After a failed run it returns without one, so the 403 case has only the status that
  // comes before "ui.showSetup".
  const Case cases[] = {
      {"sign-in refused with 401",
       true,
       401,
       {},
       {"log:error:Authentication failed: " + loginRefused, "log:warn:authentication failed: " + loginRefused,
        "status", "ui.showSetup", "status"},
       true},
      {"sign-in failing otherwise keeps the credentials",
       true,
       500,
       {},
       {"log:error:Authentication failed: " + loginBroken, "status"},
       false},
      {"registration refused with 403",
       false,
       std::nullopt,
       base::Errorf("register failed: %w", agentcore::newStatusErr(403)),
       {"log:error:Agent stopped: register failed: unexpected status: Forbidden",
        "log:warn:authentication failed: register failed: unexpected status: Forbidden", "status",
        "ui.showSetup"},
       true},
      {"another failure of the run keeps the credentials",
       false,
       std::nullopt,
       base::Errorf("register failed: %w", agentcore::newStatusErr(500)),
       {"log:error:Agent stopped: register failed: unexpected status: Internal Server Error"},
       false},
      {"a run ending without error",
       false,
       std::nullopt,
       {},
       {"log:info:agent loop stopped without error"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeCloud cloud;
    if (c.loginStatus) {
      cloud.SetResponse("/v1/auth/login", {.Status = *c.loginStatus, .Body = R"({"message":"no such account"})"});
    }
    // Lives for one case only. A password left over from an earlier case would make HasPassword
    // true in the API key cases, which expect false.
    apptest::ScopedEnv env;
    env.Set("ORVANTA_SERVER", cloud.URL());
    env.Set("ORVANTA_EMAIL", "me@example.com");
    if (c.password) {
      env.Set("ORVANTA_PASSWORD", "pw-1234");
    } else {
      env.Set("ORVANTA_API_KEY", "key-1234");
    }
    // The recorder outlives the cases. Without this the search below would stop at the start line
    // of the first case and compare that case's events again.
    events_.clear();
    makeApp([&](const base::Context&, const agentcore::Config&, const agentcore::Hooks&) { return c.runResult; });
    app_->startAgentLoop();
    // The loop closes its done channel after its last log and status call, and events are
    // delivered within those calls, so once this returns the recorded list is complete. It also
    // keeps the runner from using c after the iteration has ended.
    ASSERT_TRUE(app_->waitAgentLoopDone(10 * base::Second));

    std::vector<std::string> got = events_.briefs();
    // Only the prefix is matched, since the rest of the line holds the fake cloud's URL. Events
    // before the start line are skipped; those after it must match in full.
    auto start = std::find_if(got.begin(), got.end(), [](const std::string& b) {
      return base::HasPrefix(b, "log:info:agent loop starting server=");
    });
    // Must stop the test here: start + 1 below is undefined when nothing was found.
    ASSERT_NE(start, got.end()) << base::Join(got, "\n");
    EXPECT_EQ(std::vector<std::string>(start + 1, got.end()), c.want);

    EXPECT_EQ(app_->GetStatus().Configured, !c.cleared);
    // False in the API key cases whether or not the credentials were cleared, so only the password
    // cases tell the two outcomes apart.
    EXPECT_EQ(app_->GetConfig().HasPassword, c.password && !c.cleared);
    if (c.cleared) {
      persistedConfig saved;
      // Unmarshal returns an error, so false means that the file was parsed.
      ASSERT_FALSE(base::json::Unmarshal(readFile(configPath()), saved)) << readFile(configPath());
      EXPECT_EQ(saved.APIKey, "");
      EXPECT_EQ(saved.Email, "");
      // The mode falls back to the API key even in the 401 case, which had signed in by password.
      EXPECT_EQ(saved.AuthMode, "api_key");
      EXPECT_EQ(saved.Server, cloud.URL()) << "the rest of the settings stay";
    }
  }
}


// Four starts lead to two agent runs. Run 1 is held in its wind-down. Runs 2 and 3 are each
// cancelled by the next start while they wait, and end silently once the run before them has
// ended. Run 4 waits for run 3, and so through the chain for run 1, before it reaches the runner.
TEST_F(AppSupervision, QuickRestartsNeverOverlapRuns) {
  env_.Set("ORVANTA_API_KEY", "key-1234");
  base::Chan<bool> windDown(0);  // holds the first run after its cancellation
  std::atomic<int> calls{0};
  ScriptedRunner& runner = makeApp([&](const base::Context& ctx, const agentcore::Config&, const agentcore::Hooks&) {
    ctx.Done().Wait();
    // Only the first call blocks here; the later run returns as soon as it is cancelled. The
    // counter is atomic because the runner is called on the runs' own tasks.
    if (calls++ == 0) windDown.Recv();
    return base::Error();
  });

  app_->startAgentLoop();
  // The first run must be inside the runner before the restarts cancel it, so that it is the one
  // that takes count 0 and holds up the others.
  ASSERT_TRUE(runner.waitForRuns(1));
  app_->startAgentLoop();
  app_->startAgentLoop();
  app_->startAgentLoop();
  // The first run is still winding down: no newer run may reach the agent.
  EXPECT_FALSE(runner.waitForRuns(2, 300 * base::Millisecond));
  windDown.Close();
  ASSERT_TRUE(runner.waitForRuns(2));
  // Run 4 ends only on cancellation, so this has to come before the wait. The wait looks at the
  // newest run's channel alone, which is enough: that run cannot end before its predecessors. The
  // runner uses windDown and calls by reference, so no run may outlive this test.
  app_->cancelAgentLoop();
  ASSERT_TRUE(app_->waitAgentLoopDone(10 * base::Second));

  EXPECT_EQ(runner.maxActive(), 1);
  EXPECT_EQ(runner.configs().size(), 2u) << "the two runs cancelled while waiting never started";
  size_t starts = 0;
  for (const std::string& m : logMessages()) starts += base::HasPrefix(m, "agent loop starting ");
  // The start line is logged in runAgent, which a run cancelled while waiting never enters.
  EXPECT_EQ(starts, 2u);
}

// A run works from a copy of the settings taken when it is started, while ORVANTA_PRINTER is read
// from the environment as the run builds its configuration. The test changes both between two runs
// and compares what each one received.
TEST_F(AppSupervision, RunGetsTheSettingsOfItsStart) {
  env_.Set("ORVANTA_SERVER", "https://api.example");
  // The blanks around the key are gone by the time it reaches the runner, whereas those around the
  // printer name below are passed on as they are.
  env_.Set("ORVANTA_API_KEY", " key-1234 ");
  env_.Set("ORVANTA_HOSTNAME", "host-1");
  env_.Set("ORVANTA_COMPUTER_UID", "uid-1");
  env_.Set("ORVANTA_LOCAL_PRINT_ADDR", "127.0.0.1:4000");
  env_.Set("ORVANTA_VIRTUAL_FILE_PRINTER_ENABLED", "on");
  env_.Set("ORVANTA_VIRTUAL_FILE_PRINTER_DIR", "/srv/out");
  env_.Set("ORVANTA_PRINTER", " Office ");
  ScriptedRunner& runner = makeApp();

  app_->startAgentLoop();
  ASSERT_TRUE(runner.waitForRuns(1));
  // Safe to change only now: the first run has reached the runner, so its configuration is already
  // built with " Office ".
  env_.Set("ORVANTA_PRINTER", "Label");
  // This switch is what starts the second run; the test makes no second call to startAgentLoop.
  app_->SetLocalPrintEnabled(true);
  ASSERT_TRUE(runner.waitForRuns(2));

  auto configs = runner.configs();
  const agentcore::Config& first = configs[0];
  EXPECT_EQ(first.Server, "https://api.example");
  EXPECT_EQ(first.APIKey, "key-1234");
  EXPECT_EQ(first.Hostname, "host-1");
  EXPECT_EQ(first.ComputerUID, "uid-1");
  EXPECT_EQ(first.PrinterName, " Office ");
  EXPECT_EQ(first.LocalPrintAddr, "") << "local printing is off";
  EXPECT_TRUE(first.VirtualFilePrinter);
  EXPECT_EQ(first.VirtualFilePrinterDir, "/srv/out");
  EXPECT_EQ(first.Version, appVersion);
  // runAgent leaves these three fields unset, so the agent gets their default values.
  EXPECT_EQ(first.ReconnectDelay, base::Duration());
  EXPECT_EQ(first.PrinterRefreshInterval, base::Duration());
  EXPECT_FALSE(first.PrintFunc);
  EXPECT_EQ(first.JobLedgerFile, *jobLedgerPath("https://api.example"));
  EXPECT_EQ(first.CUPSWithdrawalsFile, *cupsWithdrawalsPath());
  EXPECT_EQ(configs[1].PrinterName, "Label") << "the variable is read for every run";
  EXPECT_EQ(configs[1].LocalPrintAddr, "127.0.0.1:4000");
  EXPECT_EQ(logMessages().front(),
            "agent loop starting server=https://api.example hostname=host-1 local_print=false "
            "virtual_file_printer=true");
}

// Startup and RestartAgent both take the branch for missing credentials: a warning, then a status,
// and no loop. Two calls therefore give two such pairs.
TEST_F(AppSupervision, StartWithoutCredentialsAsksForThem) {
  ScriptedRunner& runner = makeApp();
  app_->Startup(base::Background());
  app_->RestartAgent();
  EXPECT_EQ(events_.briefs(),
            (std::vector<std::string>{"log:warn:API key or account login required before starting agent", "status",
                                      "log:warn:API key or account login required before starting agent", "status"}));
  EXPECT_TRUE(runner.configs().empty());
}

// Makes 201 entries, one more than the ring holds. The ring keeps 200 and drops the oldest, the
// sink sees the 200 made after it was set, and the file has all 201.
TEST_F(AppSupervision, LogKeepsTheLastTwoHundredEntries) {
  app_ = NewApp();
  app_->log("info", "before the sink");
  app_->setEventSink(events_.sink());
  for (int i = 1; i <= 200; ++i) app_->log(i % 2 ? "warn" : "agent-level", base::Sprintf("entry %d", i));

  std::vector<LogEntry> logs = app_->GetLogs();
  ASSERT_EQ(logs.size(), 200u);
  EXPECT_EQ(logs.front().Message, "entry 1") << "the oldest entry went";
  EXPECT_EQ(logs.back().Message, "entry 200");
  EXPECT_EQ(logs.back().Level, "agent-level") << "levels pass unchanged";
  EXPECT_TRUE(RE2::FullMatch(logs.back().Time, R"(\d\d:\d\d:\d\d)")) << logs.back().Time;

  std::vector<Event> got = events_.events();
  ASSERT_EQ(got.size(), 200u) << "the entry made before the sink produced no event";
  // Guards the dereference below: log() gives a null pointer when the event does not carry a log
  // entry.
  ASSERT_NE(got.front().log(), nullptr);
  EXPECT_EQ(*got.front().log(), logs.front());
  EXPECT_EQ(base::Count(readFile(logPath()), "\n"), 201u) << "every entry reaches agent.log";
}

// The steps share one app and build on each other, so their order matters: each merges a status
// into what the step before left. "comp_srv" from the second step, for instance, is what the third
// and fourth must keep while the agent reports only its local identifier.
TEST_F(AppSupervision, AgentStatusBecomesTheShownStatus) {
  using Names = std::vector<std::string>;
  using Printers = std::vector<agentcore::PrinterInfo>;
  using Jobs = std::vector<agentcore::RecentJob>;
  env_.Set("ORVANTA_COMPUTER_UID", "comp_local");
  env_.Set("ORVANTA_API_KEY", "key-1234");
  env_.Set("ORVANTA_LOCAL_PRINT_ENABLED", "on");
  app_ = NewApp();
  // StatusReason has no counterpart in the shown row, which is why the full comparison at the end
  // of the test does not mention it.
  agentcore::PrinterInfo office{.ID = "p1", .Code = 7, .PrinterUID = "prnuid_1", .Name = "Office",
                                .Status = "online", .StatusReason = "local only", .Make = "Zebra",
                                .Model = "ZD421"};
  agentcore::PrinterInfo label{.ID = "p2", .Name = "Label", .Status = "online"};
  agentcore::RecentJob job{.JobID = "j1", .PrinterName = "Office", .Status = "completed"};
  struct Step {
    const char* what;
    agentcore::Status in;
    std::string wantID;
    std::vector<std::string> wantNames;
    std::vector<std::string> wantRowStatus;
    size_t wantJobs;
    std::string wantEngine;
  };
  // Rows are rebuilt only when a printer list is sent. The third step is disconnected but sends
  // none, so its row stays "online"; the fourth sends both printers and they turn "offline",
  // although the agent reported them online. Engine texts are trimmed only to test for blankness:
  // " busy " is shown with its blanks, and "  " becomes "ok".
  const Step steps[] = {
      {"first status with the local identifier shows it",
       {.ComputerID = "comp_local", .Hostname = "h"}, "comp_local", {}, {}, 0, "ok"},
      {"connected: the service's identifier and the printers as reported",
       {.Connected = true, .ComputerID = " comp_srv ", .Hostname = "h", .Printers = 1,
        .PrintEngineStatus = " busy ", .PrinterNames = Names{"Office"}, .PrinterInfos = Printers{office},
        .RecentJobs = Jobs{job}},
       "comp_srv", {"Office"}, {"online"}, 1, " busy "},
      {"reconnecting with the local identifier keeps what was shown",
       {.ComputerID = "comp_local", .Hostname = "h", .PrintEngineStatus = "  "},
       "comp_srv", {"Office"}, {"online"}, 1, "ok"},
      {"records while disconnected are all offline",
       {.ComputerID = "comp_local", .Hostname = "h", .Printers = 2, .PrinterNames = Names{"Office", "Label"},
        .PrinterInfos = Printers{office, label}},
       "comp_srv", {"Office", "Label"}, {"offline", "offline"}, 1, "ok"},
      {"another identifier while disconnected is shown",
       {.ComputerID = "comp_other", .Hostname = "h"}, "comp_other", {"Office", "Label"},
       {"offline", "offline"}, 1, "ok"},
      {"a blank identifier shows nothing", {.ComputerID = "  ", .Hostname = "h"}, "",
       {"Office", "Label"}, {"offline", "offline"}, 1, "ok"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    StatusUpdate got = app_->applyAgentStatus(s.in);
    // The two fallbacks differ on purpose, so that two failed conversions do not compare as equal.
    EXPECT_EQ(base::json::Marshal(got).value_or("a"), base::json::Marshal(app_->GetStatus()).value_or("b"));
    EXPECT_EQ(got.ComputerID, s.wantID);
    EXPECT_EQ(got.PrinterNames, s.wantNames);
    std::vector<std::string> rowStatus;
    for (const PrinterInfo& p : got.PrinterInfos) rowStatus.push_back(p.Status);
    EXPECT_EQ(rowStatus, s.wantRowStatus);
    EXPECT_EQ(got.RecentJobs.size(), s.wantJobs);
    EXPECT_EQ(got.PrintEngineStatus, s.wantEngine);
    EXPECT_TRUE(got.Configured);
    EXPECT_TRUE(got.LocalPrintEnabled);
    EXPECT_EQ(got.LocalPrintAddr, "127.0.0.1:17891");
  }
  PrinterInfo row = app_->GetStatus().PrinterInfos.front();
  EXPECT_EQ(row, (PrinterInfo{.ID = "p1", .Code = 7, .PrinterUID = "prnuid_1", .Name = "Office",
                              .Status = "offline", .Make = "Zebra", .Model = "ZD421"}));
  // GetConfig fills the engine fields with fixed defaults and does not take them from the status.
  AgentConfig cfg = app_->GetConfig();
  EXPECT_EQ(cfg.PrintEngineStatus, "ok");
  EXPECT_EQ(cfg.PrintEngineMessage, "system print engine");
}

// A list in the agent's status has three states: not sent, sent empty, and sent with entries. The
// third step sends empty printer lists but no job list, so the counts go from 2, 2, 1 to 0, 0, 1;
// only the fourth step clears the job.
TEST_F(AppSupervision, ListsNotSentStayAndEmptyListsSentClearTheScreen) {
  using Names = std::vector<std::string>;
  using Printers = std::vector<agentcore::PrinterInfo>;
  using Jobs = std::vector<agentcore::RecentJob>;
  env_.Set("ORVANTA_API_KEY", "key-1234");
  app_ = NewApp();
  struct Step {
    const char* what;
    agentcore::Status in;
    size_t wantNames, wantPrinters, wantJobs;
  };
  const Step steps[] = {
      {"printers and a job", {.Connected = true, .ComputerID = "c", .Printers = 2,
        .PrinterNames = Names{"Office", "Label"}, .PrinterInfos = Printers{{.Name = "Office"}, {.Name = "Label"}},
        .RecentJobs = Jobs{{.JobID = "j1"}}}, 2, 2, 1},
      {"no lists sent: what is shown stays", {.Connected = true, .ComputerID = "c"}, 2, 2, 1},
      {"every printer removed", {.Connected = true, .ComputerID = "c", .PrinterNames = Names{},
        .PrinterInfos = Printers{}}, 0, 0, 1},
      {"an empty job list sent", {.Connected = true, .ComputerID = "c", .RecentJobs = Jobs{}}, 0, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    StatusUpdate got = app_->applyAgentStatus(s.in);
    EXPECT_EQ(got.PrinterNames.size(), s.wantNames);
    EXPECT_EQ(got.PrinterInfos.size(), s.wantPrinters);
    EXPECT_EQ(got.RecentJobs.size(), s.wantJobs);
  }
}

// Calls the hooks of runs that have been replaced or signed out, as late agent tasks might, and
// checks that they change neither the status nor the events.
TEST_F(AppSupervision, OnlyTheCurrentRunsStatusesReachTheScreen) {
  env_.Set("ORVANTA_API_KEY", "key-1234");
  // Each run hands its hooks over as it begins.
  base::Chan<agentcore::Hooks> begun(4);
  std::vector<agentcore::Hooks> runHooks;
  // Waits for the next run to begin and keeps its hooks, so that runHooks is in start order. Gives
  // false after ten seconds, which lets the caller stop instead of hanging.
  auto nextRun = [&] {
    std::optional<agentcore::Hooks> hooks;
    if (base::Select({base::Recv(begun, &hooks), base::After(10 * base::Second)}) != 0) return false;
    runHooks.push_back(*hooks);
    return true;
  };
  auto hooksOf = [&](size_t run) { return runHooks.at(run); };
  // The channel is captured by value, and the copies share one queue. Its room for four lets a run
  // hand over its hooks without waiting for the test.
  makeApp([begun](const base::Context& ctx, const agentcore::Config&, const agentcore::Hooks& hooks) -> base::Error {
    begun.Send(hooks);
    ctx.Done().Wait();
    return {};
  });
  auto connected = [](const std::string& id, const std::string& printer) {
    return agentcore::Status{.Connected = true, .ComputerID = id, .Hostname = "h", .Printers = 1,
                             .PrinterNames = std::vector<std::string>{printer},
                             .PrinterInfos = std::vector<agentcore::PrinterInfo>{{.Name = printer, .Status = "online"}}};
  };
  auto statusEvents = [&] {
    size_t n = 0;
    for (const Event& e : events_.events()) n += e.name == "status";
    return n;
  };

  app_->startAgentLoop();
  ASSERT_TRUE(nextRun());
  hooksOf(0).OnStatus(connected("comp_first", "Office"));
  EXPECT_EQ(app_->GetStatus().ComputerID, "comp_first");

  app_->startAgentLoop();
  ASSERT_TRUE(nextRun());
  // Drops the events of the restart itself, so that the count below covers only the stale call.
  events_.clear();
  hooksOf(0).OnStatus(connected("comp_replaced", "Old"));
  EXPECT_EQ(app_->GetStatus().ComputerID, "comp_first") << "a replaced run's status was applied";
  EXPECT_EQ(statusEvents(), 0u);
  hooksOf(1).OnStatus(connected("comp_second", "Label"));
  EXPECT_EQ(app_->GetStatus().ComputerID, "comp_second");
  EXPECT_EQ(statusEvents(), 1u);

  // Returns an error, so false means success. No newer run has started at this point, yet the
  // second run's status must now be ignored as well.
  ASSERT_FALSE(app_->clearAuthState("signed out"));
  events_.clear();
  hooksOf(1).OnStatus(connected("comp_second", "Label"));
  StatusUpdate shown = app_->GetStatus();
  EXPECT_EQ(shown.ComputerID, "") << "the signed-out run's computer came back";
  EXPECT_TRUE(shown.PrinterInfos.empty());
  EXPECT_TRUE(shown.PrinterNames.empty());
  EXPECT_FALSE(shown.Connected);
  EXPECT_EQ(statusEvents(), 0u);
}

TEST_F(AppSupervision, PanicInARunIsLoggedWithItsStackAndEndsTheProcess) {
  // In this style the child starts the test program afresh and runs this test up to the death
  // check, instead of continuing from a fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  env_.Set("ORVANTA_API_KEY", "key-1234");
  // The child process runs this test again with a HOME of its own; this
  // tells it where the parent looks for agent.log.
  if (!::getenv("AGENTCLIENT_TEST_PARENT_HOME")) env_.Set("AGENTCLIENT_TEST_PARENT_HOME", home_);
  // The block runs only in the child. It removes the child's own home, since the process dies
  // before any cleanup, and points HOME at the parent's so that the log lands where the parent
  // reads it. The loop logs the panic, closes its done channel and only then rethrows, so
  // waitAgentLoopDone may return before the process ends; the sleep keeps the child alive until
  // the rethrow ends it.
  EXPECT_DEATH(
      {
        (void)base::fs::RemoveAll(::getenv("HOME"));
        ::setenv("HOME", ::getenv("AGENTCLIENT_TEST_PARENT_HOME"), 1);
        ScriptedRunner runner([](const base::Context&, const agentcore::Config&, const agentcore::Hooks&) -> base::Error {
          base::Panic("printer table broke");
        });
        auto app = NewApp();
        app->setAgentRunner(runner.runner());
        app->startAgentLoop();
        app->waitAgentLoopDone(10 * base::Second);
        base::Sleep(base::Background(), 10 * base::Second);
      },
      "printer table broke");
  // Runs in the parent after the child has died, and so shows that the entry was written before
  // the process ended. The line break after the message is where the stack begins.
  std::string text = readFile(logPath());
  EXPECT_TRUE(base::Contains(text, " [PANIC] agent loop panic: printer table broke\n")) << text;
}

}  // namespace
}  // namespace agentclient
