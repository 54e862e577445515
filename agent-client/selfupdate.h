// Self-update through the framework's signed updater. The service sees the
// updater through clientUpdater, so that the framework stays behind one small
// adapter; checks fall back to the release manifest whenever the updater
// cannot serve this installation.
//
//   app->initSelfUpdater(std::make_shared<agentclient::qeloClientUpdater>(),
//                        [] { qelo::App.Relaunch(); });          // once ready
//   auto result = app->CheckForUpdates();                        // off the main thread
//   if (result.ok() && result->CanSelfUpdate && result->UpdateAvailable)
//     app->StartSelfUpdate();   // "self-update" events: checking, downloading..., ready
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/errors.h"
#include "base/time.h"

namespace agentclient {

// Told the bytes received so far and the expected total.
using updateProgressFunc = std::function<void(int64_t written, int64_t total)>;

// An available update.
struct clientUpdate {
  std::string Version;
  std::string Notes;
  base::Time Date;  // the zero time when the feed gave none
  // Downloads, verifies and installs this update.
  std::function<base::Error(const base::Context& ctx, const updateProgressFunc& progress)> install;
};

// What the service needs of an updater.
class clientUpdater {
 public:
  virtual ~clientUpdater() = default;
  // The available update, or none when the running version is current.
  virtual base::Result<std::optional<clientUpdate>> Check(const base::Context& ctx) = 0;
  // Whether updates can be installed in this build and installation.
  virtual bool Enabled() = 0;
};

// The framework's updater module behind clientUpdater.
class qeloClientUpdater final : public clientUpdater {
 public:
  base::Result<std::optional<clientUpdate>> Check(const base::Context& ctx) override;
  bool Enabled() override;
};

// The payload of a "self-update" event.
struct updateEvent {
  std::string Phase;    // "checking", "downloading", "current", "ready" or "error"
  std::string Message;  // the error's text in phase "error"
  int64_t Written = 0;  // phase "downloading" only
  int64_t Total = 0;    // phase "downloading" only

  friend bool operator==(const updateEvent&, const updateEvent&) = default;
};

// True when the executable lies in a Windows app package folder, whose
// updates belong to Windows App Installer.
bool isMSIXInstall();

}  // namespace agentclient
