// The service of preview mode: what the window shows when nobody is signed in
// and nothing may change, for screenshots and demonstrations.
#include "agent-client/app.h"
#include "pkg/agentcore/cloud_api.h"
#include "base/time.h"

namespace agentclient {

namespace {

// Used for both the status and the settings, so the two agree on the host name; the tests compare
// against the literal text.
constexpr std::string_view kPreviewHostname = "Studio workstation";

StatusUpdate previewStatus() {
  return {
      .Configured = true,
      .Connected = true,
      .ComputerID = "Preview device",
      .Hostname = std::string(kPreviewHostname),
      .Printers = 2,
      .JobsTotal = 24,
      .PrinterInfos =
          {
              {.ID = "preview-zebra",
               .Code = 1024,
               .Name = "Zebra ZD621R",
               .Status = "online",
               .Model = "ZD621R · 300 dpi"},
              {.ID = "preview-office", .Code = 1025, .Name = "Office printer", .Status = "offline"},
          },
      .RecentJobs = {{.JobID = "Preview · Label 024",
                      .PrinterName = "Zebra ZD621R",
                      .Status = "completed",
                      .Copies = 1}},
  };
}

}  // namespace

std::shared_ptr<App> newPreviewApp() {
  auto app = std::make_shared<App>(
      agentSettings{.server = std::string(agentcore::kChinaAccelerationServer), .hostname = std::string(kPreviewHostname)},
      previewStatus());
  // Set before the pointer leaves this function: CheckForUpdates and StartSelfUpdate read the flag
  // without taking mu_, so it must not change once other threads can hold the app.
  app->preview_ = true;
  // Pushed straight into logs_, so the sample line is there before an event sink can be installed
  // and raises no event.
  app->logs_.push_back({.Time = base::Now().Format("15:04:05"),
                        .Level = "info",
                        .Message = "Preview only — not connected to a real account or printer."});
  return app;
}

// Fields left out keep their defaults: HasAPIKey stays false although AuthMode names the API key,
// because the preview has no key.
AgentConfig App::previewConfig() {
  std::lock_guard lock(mu_);
  return {.Server = settings_.server,
          .Hostname = settings_.hostname,
          .AuthMode = std::string(kAuthModeAPIKey),
          .PrintEngineStatus = std::string(kPreviewPrintEngineStatus),
          .Version = std::string(appVersion)};
}

}  // namespace agentclient
