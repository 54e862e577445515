/*
 * Drives sign-in, sign-out and the settings operations of an App whose cloud service is a fake and
 * whose agent is a scripted runner. Each test sets its variables before makeApp builds the App,
 * performs an operation, and then compares what the runner was given, what was saved, what the
 * status shows and which events were sent. Agent runs go on beside the test, so the tests wait for
 * a run, a log line or the end of the loop before they look.
 */
#include <gtest/gtest.h>

#include "agent-client/app.h"
#include "agent-client/app_test_util.h"
#include "agent-client/launch_at_login.h"
#include "base/format.h"
#include "base/strings.h"
#include "pkg/agentcore/cloud_api.h"
#include "testsupport/fake_cloud.h"

namespace agentclient {
namespace {

using apptest::ScriptedRunner;

class AppSignIn : public apptest::AppTest {
 protected:
  // The path source is shared by the whole process; one left set would reach later tests.
  void TearDown() override {
    setExecutablePathSource(nullptr);
    AppTest::TearDown();
  }

  // Parses the file directly instead of using the program's own loader, so the loader's clean-up
  // cannot hide a badly saved value. A missing or malformed file fails the test at this point.
  persistedConfig savedConfig() {
    persistedConfig saved;
    EXPECT_FALSE(base::json::Unmarshal(readFile(configPath()), saved)) << readFile(configPath());
    return saved;
  }

  testsupport::FakeCloud cloud_;
};

TEST_F(AppSignIn, PasswordSignInRemembersTheTokenAndSignsInAgainWhileThePasswordIsHeld) {
  // The blanks around the token are there to be removed: the runner and the file must both get
  // "login-token-1".
  cloud_.SetLoginToken(" login-token-1 ");
  ScriptedRunner& runner = makeApp();
  // The interface sent mode "api_key" but only an e-mail and a password.
  app_->ConfigureAuth(cloud_.URL() + "/", "api_key", "", " Me@Example.com ", "pw-1234", " my-mac ");
  ASSERT_TRUE(runner.waitForRuns(1));
  EXPECT_EQ(runner.configs()[0].APIKey, "login-token-1");
  // The final slash given above is gone.
  EXPECT_EQ(runner.configs()[0].Server, cloud_.URL());

  persistedConfig saved = savedConfig();
  // The token takes the place of the API key in the settings, while the mode stays "password"
  // because no key was entered. That is also why HasAPIKey is true below.
  EXPECT_EQ(saved.APIKey, "login-token-1");
  EXPECT_EQ(saved.AuthMode, "password");
  EXPECT_EQ(saved.Email, "me@example.com");
  EXPECT_EQ(saved.Hostname, "my-mac");
  AgentConfig shown = app_->GetConfig();
  EXPECT_EQ(shown.AuthMode, "password");
  EXPECT_TRUE(shown.HasAPIKey);
  EXPECT_TRUE(shown.HasPassword);

  // A second, different token tells a real sign-in from a reuse of the remembered one.
  cloud_.SetLoginToken("login-token-2");
  app_->RestartAgent();
  ASSERT_TRUE(runner.waitForRuns(2));
  EXPECT_EQ(runner.configs()[1].APIKey, "login-token-2") << "the held password signs in again";
  EXPECT_EQ(cloud_.Requests("/v1/auth/login").size(), 2u);

  // A blank host name keeps the one stored.
  app_->ConfigureAuth(cloud_.URL(), "api_key", "key-1234", "", "", "  ");
  ASSERT_TRUE(runner.waitForRuns(3));
  EXPECT_EQ(runner.configs()[2].Hostname, "my-mac");
  EXPECT_EQ(runner.configs()[2].APIKey, "key-1234");
  EXPECT_EQ(cloud_.Requests("/v1/auth/login").size(), 2u) << "an API key needs no sign-in";
}

TEST_F(AppSignIn, NothingUsableStopsTheAgentAndShowsNotConfigured) {
  env_.Set("ORVANTA_API_KEY", "key-1234");
  ScriptedRunner& runner = makeApp();
  app_->startAgentLoop();
  ASSERT_TRUE(runner.waitForRuns(1));
  // Gives the later reset something to clear.
  app_->applyAgentStatus({.Connected = true, .ComputerID = "comp_srv", .Printers = 1,
                          .PrinterNames = std::vector<std::string>{"Office"},
                          .PrinterInfos = std::vector<agentcore::PrinterInfo>{{.Name = "Office"}}});
  events_.clear();

  // A password without an e-mail is no sign-in, so this call leaves the service unconfigured and
  // must end the running agent.
  app_->ConfigureAuth("https://api.example", "password", "", "", "pw", "");
  ASSERT_TRUE(app_->waitAgentLoopDone(10 * base::Second)) << "the run was cancelled";
  // The status comes first; the cancelled run's last entry may fall anywhere after it.
  std::vector<std::string> got = events_.briefs();
  ASSERT_FALSE(got.empty());
  // ConfigureAuth sends the status before it saves or cancels anything, so nothing can come ahead
  // of it once the earlier events are cleared.
  EXPECT_EQ(got.front(), "status");
  EXPECT_NE(std::find(got.begin(), got.end(), "log:warn:API key or account login required before starting agent"),
            got.end());
  StatusUpdate status = app_->GetStatus();
  EXPECT_FALSE(status.Configured);
  EXPECT_FALSE(status.Connected);
  EXPECT_EQ(status.ComputerID, "");
  EXPECT_EQ(status.Printers, 0);
  EXPECT_TRUE(status.PrinterNames.empty());
  EXPECT_TRUE(status.PrinterInfos.empty());
  // Still the run started at the beginning; no second one followed.
  EXPECT_EQ(runner.configs().size(), 1u);
}

TEST_F(AppSignIn, SettingsSaveThenRestartOrStop) {
  struct Case {
    const char* name;
    // Whether the App starts with a key. It decides between the two outcomes: a second run, or
    // none at all.
    bool configured;
    std::function<base::Error(App&)> change;
    std::function<void(const persistedConfig&, const StatusUpdate&)> check;
  };
  const std::string wd = *base::fs::Getwd();
  const Case cases[] = {
      {"server loses its final slashes and the printers shown", true,
       [](App& a) { return a.SetServer(" https://other.example// "); },
       [](const persistedConfig& c, const StatusUpdate& s) {
         EXPECT_EQ(c.Server, "https://other.example");
         EXPECT_TRUE(s.PrinterInfos.empty());
         EXPECT_EQ(s.ComputerID, "");
         EXPECT_TRUE(s.Configured);
       }},
      {"local printing shows the address", true, [](App& a) { return a.SetLocalPrintEnabled(true); },
       [](const persistedConfig& c, const StatusUpdate& s) {
         EXPECT_TRUE(c.LocalPrintEnabled);
         EXPECT_TRUE(s.LocalPrintEnabled);
         EXPECT_EQ(s.LocalPrintAddr, "127.0.0.1:17891");
         // Just a new server drops the printers; the other settings restart the agent but leave
         // them on show.
         EXPECT_EQ(s.PrinterInfos.size(), 1u) << "printers stay";
       }},
      {"file printer off fills an empty folder", false,
       [](App& a) { return a.SetVirtualFilePrinterEnabled(false); },
       [&](const persistedConfig& c, const StatusUpdate& s) {
         // The App was built with an empty folder, and switching the printer off still fills in
         // the working directory, in the file and in the status.
         EXPECT_EQ(c.VirtualFilePrinterDir, wd);
         EXPECT_EQ(s.VirtualFilePrinterDir, wd);
         EXPECT_FALSE(s.VirtualFilePrinterEnabled);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner& runner = makeApp();
    // Built directly: NewApp never leaves the folder empty.
    agentSettings settings{.server = "https://api.example", .apiKey = c.configured ? "key-1234" : "",
                           .authMode = "api_key", .hostname = "h", .localPrintAddr = "127.0.0.1:17891"};
    // Replaces the App that makeApp built but goes on using its runner.
    app_ = std::make_shared<App>(settings, StatusUpdate{.Configured = c.configured});
    app_->setAgentRunner(runner.runner());
    app_->applyAgentStatus(
        {.ComputerID = "comp_srv", .PrinterInfos = std::vector<agentcore::PrinterInfo>{{.Name = "Office"}}});
    app_->setEventSink(events_.sink());
    if (c.configured) {
      app_->startAgentLoop();
      // The first run must have arrived before the change, so that a second can come from nothing
      // but the restart.
      ASSERT_TRUE(runner.waitForRuns(1));
    }
    events_.clear();

    EXPECT_FALSE(c.change(*app_)) << "saved";
    if (c.configured) {
      EXPECT_TRUE(runner.waitForRuns(2)) << "a configured agent restarts";
    } else {
      EXPECT_TRUE(runner.configs().empty());
    }
    std::vector<std::string> got = events_.briefs();
    EXPECT_NE(std::find(got.begin(), got.end(), "status"), got.end());
    c.check(savedConfig(), app_->GetStatus());
    auto mode = base::fs::Stat(configPath());
    ASSERT_TRUE(mode.ok());
    EXPECT_EQ(mode->mode, 0600u);
    // The loop has to end before the next round replaces app_ and its runner.
    app_->cancelAgentLoop();
    ASSERT_TRUE(app_->waitAgentLoopDone(10 * base::Second));
  }
}

TEST_F(AppSignIn, ASettingThatCannotBeSavedStaysInEffectAndReportsTheSaveError) {
  struct Case {
    const char* name;
    std::function<base::Error(App&)> change;
    std::function<void(App&)> check;
    // Sign-out has its own wording; the four other operations share the one from applySettings.
    const char* want;  // the returned error's and the "warn" line's start
  };
  const Case cases[] = {
      {"server", [](App& a) { return a.SetServer("https://other.example/"); },
       [](App& a) { EXPECT_EQ(a.GetConfig().Server, "https://other.example"); }, "failed to save local config: "},
      {"sign-in", [](App& a) { return a.ConfigureAuth("https://new.example", "api_key", "key-5678", "", "", "h2"); },
       [](App& a) { EXPECT_EQ(a.GetConfig().Hostname, "h2"); }, "failed to save local config: "},
      {"local printing", [](App& a) { return a.SetLocalPrintEnabled(true); },
       [](App& a) { EXPECT_TRUE(a.GetStatus().LocalPrintEnabled); }, "failed to save local config: "},
      {"file printer", [](App& a) { return a.SetVirtualFilePrinterEnabled(true); },
       [](App& a) { EXPECT_TRUE(a.GetStatus().VirtualFilePrinterEnabled); }, "failed to save local config: "},
      {"sign-out", [](App& a) { return a.clearAuthState("signed out"); },
       [](App& a) { EXPECT_FALSE(a.GetStatus().Configured); }, "failed to clear local login: "},
  };
  env_.Set("ORVANTA_API_KEY", "key-1234");
  // A folder where the configuration file belongs.
  ASSERT_FALSE(base::fs::MkdirAll(base::fs::Join(configPath(), "x"), 0700));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner& runner = makeApp();
    base::Error err = c.change(*app_);
    // The error has to come back to the caller and also appear in the log with the same beginning,
    // while the check below shows the change in effect regardless.
    ASSERT_TRUE(err);
    EXPECT_TRUE(base::HasPrefix(err.Text(), c.want)) << err.Text();
    EXPECT_TRUE(events_.waitForLog(c.want));
    c.check(*app_);
    // True for every case but the sign-out, since the key from the environment or the new one
    // remains. A failed save must not keep the agent from restarting.
    if (app_->authConfigured()) {
      EXPECT_TRUE(runner.waitForRuns(1)) << "the agent still restarts";
    }
    app_->cancelAgentLoop();
    ASSERT_TRUE(app_->waitAgentLoopDone(10 * base::Second));
    events_.clear();
  }
}

TEST_F(AppSignIn, ClearingTheSignInForgetsItAndShowsSetup) {
  env_.Set("ORVANTA_API_KEY", "key-1234");
  env_.Set("ORVANTA_LOCAL_PRINT_ENABLED", "yes");
  makeApp();
  // Mixes values that a sign-out clears, such as the computer ID, with values it keeps, the print
  // engine's state and the recent job.
  app_->applyAgentStatus({.Connected = true, .ComputerID = "comp_srv", .PrintEngineStatus = "busy",
                          .RecentJobs = std::vector<agentcore::RecentJob>{{.JobID = "j1"}}});
  struct Case {
    const char* name;
    std::function<void(App&)> act;
    std::vector<std::string> want;
  };
  // Both cases act on the same App, so the second clears a sign-in that is already gone and still
  // sends its events. Neither names a run, which skips the check for the current one.
  const Case cases[] = {
      {"blank reason logs nothing", [](App& a) { a.clearAuthState("  "); }, {"status", "ui.showSetup"}},
      {"no error", [](App& a) { a.handleAuthenticationFailure({}); },
       {"log:warn:authentication failed", "status", "ui.showSetup"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    c.act(*app_);
    // The whole list is compared, so the order counts: the reason is logged first, then come the
    // status and the request to show the setup.
    EXPECT_EQ(events_.briefs(), c.want);
  }
  StatusUpdate s = app_->GetStatus();
  EXPECT_FALSE(s.Configured);
  EXPECT_EQ(s.ComputerID, "");
  EXPECT_EQ(s.PrintEngineStatus, "busy") << "kept";
  EXPECT_EQ(s.RecentJobs.size(), 1u) << "kept";
  EXPECT_TRUE(s.LocalPrintEnabled);
  persistedConfig saved = savedConfig();
  EXPECT_EQ(saved.APIKey, "");
  // Signing out also returns the mode to its default, while settings that have nothing to do with
  // the sign-in, like local printing, stay saved.
  EXPECT_EQ(saved.AuthMode, "api_key");
  EXPECT_TRUE(saved.LocalPrintEnabled);
}

TEST_F(AppSignIn, LaunchAtLoginLivesInItsFileAlone) {
  // A fixed path makes the test independent of where its own program lies.
  setExecutablePathSource([] { return std::string("/opt/orvanta-agent"); });
  env_.Set("ORVANTA_API_KEY", "key-1234");
  ScriptedRunner& runner = makeApp();

  ASSERT_FALSE(app_->SetLaunchAtLoginEnabled(true));
  EXPECT_EQ(events_.briefs(), (std::vector<std::string>{"log:info:launch at login enabled", "status"}));
  EXPECT_TRUE(app_->GetStatus().LaunchAtLoginEnabled);
  EXPECT_TRUE(app_->GetConfig().LaunchAtLoginEnabled);
  // The switch has a store of its own; a configuration file appearing here would mean that a
  // general save had been set off.
  EXPECT_FALSE(base::fs::Exists(configPath())) << "nothing else is saved";
  EXPECT_TRUE(runner.configs().empty()) << "and nothing restarts";

  // A failed write reports its error and changes nothing.
  events_.clear();
  setExecutablePathSource([] { return std::string(); });
  base::Error err = app_->SetLaunchAtLoginEnabled(true);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "current executable path is unavailable");
  EXPECT_TRUE(events_.briefs().empty());
  // Still on from the first call, because the status is changed only after the write has
  // succeeded.
  EXPECT_TRUE(app_->GetStatus().LaunchAtLoginEnabled);

  // The path is still unavailable at this point, so switching off must work without it.
  ASSERT_FALSE(app_->SetLaunchAtLoginEnabled(false));
  EXPECT_EQ(events_.briefs(), (std::vector<std::string>{"log:info:launch at login disabled", "status"}));
  EXPECT_FALSE(app_->GetStatus().LaunchAtLoginEnabled);
}

TEST_F(AppSignIn, TokenRules) {
  cloud_.SetLoginToken("fresh-token");
  struct Case {
    const char* name;
    const char* mode;
    const char* apiKey;
    const char* password;
    const char* want;
    // The count runs on across the cases, so their order matters: 0, 0, 1, 2. Adding or moving a
    // case changes the numbers after it.
    size_t logins;  // sign-in requests so far
  };
  const Case cases[] = {
      {"an API key is used as it is", "api_key", " key-1234 ", "", "key-1234", 0},
      {"a remembered token without a password is the key", "password", "old-token", "", "old-token", 0},
      {"a held password signs in again instead of the remembered token", "password", "old-token", "pw",
       "fresh-token", 1},
      {"no key in API-key mode signs in with the e-mail", "api_key", "", "pw", "fresh-token", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The e-mail is the same in each case. It turns "api_key" without a key into the password
    // mode, and with a password held that means a sign-in.
    auto got = resolveClientToken(base::Background(), cloud_.URL(), c.mode, c.apiKey, "me@example.com",
                                  c.password, &base::http::DefaultClient());
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(cloud_.Requests("/v1/auth/login").size(), c.logins);
  }
}

TEST_F(AppSignIn, AReplacedRunsLateRefusalLeavesTheCorrectedSignIn) {
  // Each password gets its own token, so that the runs can be told apart.
  cloud_.SetHandler("/v1/auth/login", [](const testsupport::FakeCloudRequest& r) {
    bool wrong = base::Contains(r.Body, "pw-wrong");
    return testsupport::FakeCloudResponse{.Body = wrong ? R"({"token":"t-wrong"})" : R"({"token":"t-right"})"};
  });
  // The first run is refused, but only once it has been replaced: its 401
  // arrives after the corrected sign-in.
  ScriptedRunner& runner = makeApp([](const base::Context& ctx, const agentcore::Config& cfg,
                                      const agentcore::Hooks&) -> base::Error {
    // Blocks until the run is cancelled, which for the first run happens when the second sign-in
    // replaces it. The refusal is therefore certain to arrive late.
    ctx.Done().Wait();
    if (cfg.APIKey == "t-wrong") return base::Errorf("register failed: %w", agentcore::newStatusErr(401));
    return {};
  });

  app_->ConfigureAuth(cloud_.URL(), "password", "", "me@example.com", "pw-wrong", "");
  ASSERT_TRUE(runner.waitForRuns(1));
  app_->ConfigureAuth(cloud_.URL(), "password", "", "me@example.com", "pw-right", "");
  ASSERT_TRUE(runner.waitForRuns(2)) << "the corrected run starts and is not cancelled";
  // The checks below mean something only once the late refusal has come in, so the test waits for
  // its log line.
  ASSERT_TRUE(events_.waitForLog("Agent stopped: register failed: unexpected status: Unauthorized"));

  EXPECT_EQ(runner.configs()[1].APIKey, "t-right");
  std::vector<std::string> got = events_.briefs();
  // A request to show the setup would mean that the old run's 401 had cleared the new sign-in.
  EXPECT_EQ(std::find(got.begin(), got.end(), "ui.showSetup"), got.end()) << base::Join(got, "\n");
  EXPECT_TRUE(app_->GetStatus().Configured);
  AgentConfig shown = app_->GetConfig();
  EXPECT_EQ(shown.Email, "me@example.com");
  EXPECT_TRUE(shown.HasPassword);
  persistedConfig saved = savedConfig();
  EXPECT_EQ(saved.Email, "me@example.com");
  EXPECT_EQ(saved.APIKey, "t-right");
  EXPECT_EQ(saved.AuthMode, "password");
}

TEST_F(AppSignIn, OnlyTheCurrentRunActsOnTheSignIn) {
  env_.Set("ORVANTA_API_KEY", "key-1234");
  ScriptedRunner& runner = makeApp();
  // Runs are numbered from 1 as they start: run 1 is replaced by run 2.
  app_->startAgentLoop();
  // From now on run 1 is out of date although its number is still known, which is what the calls
  // below rely on.
  app_->startAgentLoop();
  ASSERT_TRUE(runner.waitForRuns(1));
  const base::Error refused = base::Errorf("register failed: %w", agentcore::newStatusErr(403));

  // Both calls name the replaced run and must return before changing anything. They would
  // otherwise save, so the missing file proves that neither got that far.
  app_->rememberResolvedToken("stale-token", 1);
  app_->handleAuthenticationFailure(refused, 1);
  EXPECT_EQ(app_->configSnapshot().APIKey, "key-1234");
  EXPECT_FALSE(base::fs::Exists(configPath())) << "nothing saved";
  EXPECT_TRUE(app_->GetStatus().Configured);

  // The same two calls with the current number do take effect: the token is saved, and the refusal
  // then erases it.
  app_->rememberResolvedToken("fresh-token", 2);
  EXPECT_EQ(savedConfig().APIKey, "fresh-token");
  app_->handleAuthenticationFailure(refused, 2);
  EXPECT_FALSE(app_->GetStatus().Configured) << "the current run's refusal counts";
  EXPECT_EQ(savedConfig().APIKey, "");
}

TEST_F(AppSignIn, SecretsNeverReachLogsEventsOrTheDiagnosticsLog) {
  const std::string password = "Pa55word-xyz";
  const std::string apiKey = "sk_live_0123456789";
  // A service that echoes what it was sent into its error.
  cloud_.SetResponse("/v1/auth/login",
                     {.Status = 401, .Body = R"({"message":"bad login","echo":")" + password + R"("})"});
  ScriptedRunner& runner = makeApp([&](const base::Context&, const agentcore::Config&,
                                       const agentcore::Hooks& hooks) {
    // The key is put both into a log line and into the error the run ends with, as the two reach
    // the log by different ways.
    hooks.OnLog("warn", "register failed; retrying in 2s: server said key " + apiKey + " is odd");
    return base::Errorf("register failed: %w: %s", agentcore::newStatusErr(500), apiKey);
  });

  app_->ConfigureAuth(cloud_.URL(), "password", "", "me@example.com", password, "");
  // The failed sign-in has to be dealt with before the next one starts; a new sign-in would make
  // it outdated and its message might never be produced.
  ASSERT_TRUE(events_.waitFor([](const apptest::Event& e) { return e.name == "ui.showSetup"; }));
  ASSERT_TRUE(app_->waitAgentLoopDone(10 * base::Second));
  app_->ConfigureAuth(cloud_.URL(), "api_key", apiKey, "", "", "");
  // The first run for the runner: the sign-in before it failed, so no agent was started with it.
  ASSERT_TRUE(runner.waitForRuns(1));
  ASSERT_TRUE(events_.waitForLog("Agent stopped: "));
  ASSERT_TRUE(app_->waitAgentLoopDone(10 * base::Second));

  // Collects every output the test can see: the log file, the entries held in memory, the events
  // with their statuses and the shown configuration. One search then covers them all.
  std::string all = readFile(logPath());
  for (const LogEntry& e : app_->GetLogs()) all += "\n" + e.Message;
  for (const apptest::Event& e : events_.events()) {
    if (e.log()) all += "\n" + e.log()->Message;
    if (e.status()) all += "\n" + base::json::Marshal(*e.status()).value_or("");
  }
  all += base::json::Marshal(app_->GetConfig()).value_or("");
  EXPECT_FALSE(base::Contains(all, password)) << all;
  EXPECT_FALSE(base::Contains(all, apiKey)) << all;
  // Without these two checks the test would also pass if nothing had been logged. They show that
  // the messages arrive with the status text, but without the echoed password or key.
  EXPECT_TRUE(base::Contains(all, "Authentication failed: login failed: unexpected status: Unauthorized")) << all;
  EXPECT_TRUE(base::Contains(all, "Agent stopped: register failed: unexpected status: Internal Server Error")) << all;
}

}  // namespace
}  // namespace agentclient
