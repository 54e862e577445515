/*
 * Checks that the preview app shows fixed sample data and leaves its surroundings untouched. Each
 * test builds its own app through newPreviewApp, in the home directory and environment that the
 * TempHomeTest fixture provides. One test compares the sample values, one plants real settings
 * that must not show through, one calls the operations while recorders and a listening peer look
 * for side effects, and the last shows that logging still reaches the ring and the event sink.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "agent-client/app.h"
#include "agent-client/app_test_util.h"
#include "agent-client/launch_at_login.h"
#include "base/format.h"
#include "base/json.h"
#include "base/time.h"
#include "testsupport/tcp_listener.h"

namespace agentclient {
namespace {

using apptest::EventRecorder;
using apptest::ScriptedRunner;

class PreviewApp : public apptest::TempHomeTest {
 protected:
  // Everything under HOME, one path each; the preview must leave it empty.
  std::vector<std::string> homeEntries() const {
    auto entries = base::fs::ReadDir(home_);
    EXPECT_TRUE(entries.ok()) << entries.error().Text();
    // A failed read has already failed the test above, so the empty list returned here cannot pass
    // for an empty home.
    return entries.ok() ? *entries : std::vector<std::string>{};
  }

  // One string per struct lets a single comparison cover the marshalled fields, and a mismatch
  // prints both texts in full.
  template <class T>
  static std::string json(const T& value) {
    auto text = base::json::Marshal(value);
    return text.ok() ? *text : text.error().Text();
  }
};

TEST_F(PreviewApp, ShowsTheSampleAccountPrintersJobAndLogLine) {
  auto app = newPreviewApp();

  StatusUpdate s = app->GetStatus();
  EXPECT_TRUE(s.Configured);
  EXPECT_TRUE(s.Connected);
  EXPECT_EQ(s.ComputerID, "Preview device");
  EXPECT_EQ(s.Hostname, "Studio workstation");
  EXPECT_EQ(s.Printers, 2);
  EXPECT_EQ(s.JobsTotal, 24);
  EXPECT_EQ(s.PrinterInfos, (std::vector<PrinterInfo>{
                                {.ID = "preview-zebra",
                                 .Code = 1024,
                                 .Name = "Zebra ZD621R",
                                 .Status = "online",
                                 .Model = "ZD621R · 300 dpi"},
                                {.ID = "preview-office", .Code = 1025, .Name = "Office printer", .Status = "offline"},
                            }));
  EXPECT_EQ(s.RecentJobs, (std::vector<agentcore::RecentJob>{{.JobID = "Preview · Label 024",
                                                              .PrinterName = "Zebra ZD621R",
                                                              .Status = "completed",
                                                              .Copies = 1}}));
  EXPECT_TRUE(s.RecentJobs[0].FinishedAt.IsZero());
  // Nothing the window does not read is filled in.
  EXPECT_FALSE(s.LocalPrintEnabled);
  EXPECT_FALSE(s.LaunchAtLoginEnabled);
  EXPECT_FALSE(s.VirtualFilePrinterEnabled);
  // Four texts joined: the sum is empty only if each of them is.
  EXPECT_EQ(s.LocalPrintAddr + s.VirtualFilePrinterDir + s.PrintEngineStatus + s.PrintEngineMessage, "");
  EXPECT_TRUE(s.PrinterNames.empty());

  AgentConfig c = app->GetConfig();
  // Fields not named here have their defaults, so this also fails when the preview starts to fill
  // in another marshalled one.
  EXPECT_EQ(json(c), json(AgentConfig{.Server = "https://api-cn.orvanta.io",
                                      .Hostname = "Studio workstation",
                                      .AuthMode = "api_key",
                                      .PrintEngineStatus = "ready",
                                      .Version = std::string(appVersion)}));
  EXPECT_EQ(base::TrimRight(c.Server, "/"), c.Server) << "a saved server never ends in /";

  std::vector<LogEntry> logs = app->GetLogs();
  // Stops the test on a wrong count, since logs[0] below would read past the end of an empty list.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].Level, "info");
  EXPECT_EQ(logs[0].Message, "Preview only — not connected to a real account or printer.");
  // The time differs from run to run, so only its layout is checked.
  EXPECT_TRUE(base::Parse("15:04:05", logs[0].Time).ok()) << logs[0].Time;
}

TEST_F(PreviewApp, ReadsNoEnvironmentSettingsOrLaunchAgent) {
  env_.Set("ORVANTA_SERVER", "https://env.example");
  env_.Set("ORVANTA_HOSTNAME", "env-host");
  env_.Set("ORVANTA_API_KEY", "env-key-1234");
  env_.Set("ORVANTA_LOCAL_PRINT_ENABLED", "true");
  writeConfig(R"({"server":"https://saved.example","hostname":"saved-host","api_key":"saved-key",)"
              R"("virtual_file_printer_enabled":true})");
  // The launch agent must really be installed, or the LaunchAtLoginEnabled check below would hold
  // without proving anything; a returned error converts to true, so false means success.
  ASSERT_FALSE(setLaunchAtLoginEnabledDarwin(true));

  auto app = newPreviewApp();
  StatusUpdate s = app->GetStatus();
  AgentConfig c = app->GetConfig();
  EXPECT_EQ(c.Server, "https://api-cn.orvanta.io");
  EXPECT_EQ(c.Hostname, "Studio workstation");
  EXPECT_EQ(s.Hostname, "Studio workstation");
  EXPECT_FALSE(c.HasAPIKey);
  EXPECT_FALSE(c.LocalPrintEnabled || s.LocalPrintEnabled);
  EXPECT_FALSE(c.VirtualFilePrinterEnabled || s.VirtualFilePrinterEnabled);
  EXPECT_FALSE(c.LaunchAtLoginEnabled || s.LaunchAtLoginEnabled);
  EXPECT_EQ(c.LogFile, "");
}

// Every operation the window, the status-bar menu and start-up may call,
// against a peer that would see any contact and a runner that would see any run.
TEST_F(PreviewApp, OperationsChangeSaveStartAndContactNothing) {
  testsupport::TcpListener peer("peer");
  // Port 0 lets the system choose a free port, which peer.Port() then reports; the handler closes
  // each connection at once, as only the count matters.
  ASSERT_FALSE(peer.Start("127.0.0.1", 0, [](int fd) { ::close(fd); }));
  const std::string server = base::Sprintf("http://127.0.0.1:%d", peer.Port());
  env_.Set("ORVANTA_AGENT_UPDATE_MANIFEST_URL", server + "/release.json");

  auto app = newPreviewApp();
  ScriptedRunner runner;
  app->setAgentRunner(runner.runner());
  EventRecorder events;
  app->setEventSink(events.sink());
  // Taken before the calls, so the comparison after them finds a change in any marshalled field,
  // not just in those a test would name.
  const std::string statusBefore = json(app->GetStatus());
  const std::string configBefore = json(app->GetConfig());
  auto [ctx, cancel] = base::WithCancel(base::Background());

  app->Startup(ctx);
  app->ConfigureAuth(server, "api_key", "typed-key-1234", "", "", "typed-host");
  app->ConfigureAuth(server, "password", "", "me@example.com", "secret-pass", "");
  app->SetServer(server);
  app->SetLocalPrintEnabled(true);
  app->SetVirtualFilePrinterEnabled(true);
  // Reports no error even though nothing is switched on; the settings comparison below shows that.
  EXPECT_FALSE(app->SetLaunchAtLoginEnabled(true));
  app->RestartAgent();
  app->startAgentLoop();
  app->clearAuthState("signed out");

  auto check = app->CheckForUpdates();
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(check.error().Text(), "update checks are off in preview mode");
  EXPECT_EQ(app->StartSelfUpdate().Text(),
            "self-update is unavailable; use the manual download for this installation");

  EXPECT_EQ(json(app->GetStatus()), statusBefore);
  EXPECT_EQ(json(app->GetConfig()), configBefore);
  EXPECT_EQ(app->GetLogs().size(), 1u);
  EXPECT_EQ(events.briefs(), std::vector<std::string>{});
  EXPECT_EQ(homeEntries(), std::vector<std::string>{});
  // A run or a request would begin on a task of its own; give it the time to.
  EXPECT_FALSE(runner.waitForRuns(1, 500 * base::Millisecond));
  // Read after the half-second wait above, so a connection opened late by a background task is
  // counted too.
  EXPECT_EQ(peer.Connections(), 0u);
  cancel();
}

TEST_F(PreviewApp, LogKeepsItsRingAndEmitsButWritesNoFile) {
  auto app = newPreviewApp();
  EventRecorder events;
  app->setEventSink(events.sink());

  app->log("warn", "printer offline");

  EXPECT_EQ(events.briefs(), std::vector<std::string>{"log:warn:printer offline"});
  std::vector<LogEntry> logs = app->GetLogs();
  // The sample line stays at index 0 and the new one follows it.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1].Message, "printer offline");
  EXPECT_EQ(homeEntries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace agentclient
