/*
 * Looks up newer versions of the agent and installs them. A check answers its caller directly,
 * either from the client updater or, where that cannot be used, from checkLegacyUpdates. An
 * installation runs on a background task instead: StartSelfUpdate returns once the task is
 * started, and progress and failures arrive as kEventSelfUpdate events, with a relaunch at the end
 * on success. initSelfUpdater has to run first, because both operations copy the updater it stores
 * under mu_.
 */
#include "agent-client/selfupdate.h"

#include "agent-client/app.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/startup.h"
#include "qelo/updater.h"

namespace agentclient {

namespace {

constexpr base::Duration kCheckTimeout = 20 * base::Second;
// Covers the whole task, the renewed check as well as the download and installation.
constexpr base::Duration kSelfUpdateTimeout = 15 * base::Minute;

constexpr std::string_view kMSIXMessage = "this MSIX installation updates through Windows App Installer";
constexpr std::string_view kUnavailableMessage =
    "self-update is unavailable; use the manual download for this installation";
constexpr std::string_view kBusyMessage = "an update is already in progress";
// A preview has no updater, and looks nothing up either.
constexpr std::string_view kPreviewCheckMessage = "update checks are off in preview mode";

// Releases a context when the scope ends.
struct cancelOnExit {
  base::CancelFunc cancel;
  ~cancelOnExit() {
    if (cancel) cancel();
  }
};

}  // namespace

// Three outcomes: an error, an empty optional when there is nothing to install, or an update whose
// install function carries its own copy of what was found, so it stays usable after this call
// returns.
base::Result<std::optional<clientUpdate>> qeloClientUpdater::Check(const base::Context& ctx) {
  auto found = qelo::Updater.Check(ctx);
  if (!found.ok()) return found.error();
  if (!*found) return std::optional<clientUpdate>();
  qelo::Update update = **found;
  return std::optional<clientUpdate>(clientUpdate{
      .Version = update.Version,
      .Notes = update.Notes,
      .Date = update.Date,
      .install = [update](const base::Context& ctx, const updateProgressFunc& progress) {
        return update.Install(ctx, progress);
      },
  });
}

bool qeloClientUpdater::Enabled() { return qelo::Updater.Enabled(); }

bool isMSIXInstall() {
  auto exe = qelo::startupExecutable();
  if (!exe.ok()) return false;
  // Lower-casing first makes C:\Program Files\WindowsApps\Agent\a.exe match; the backslashes on
  // both sides demand a whole directory name.
  return base::Contains(base::ToLower(*exe), "\\windowsapps\\");
}

void App::initSelfUpdater(std::shared_ptr<clientUpdater> updater, std::function<void()> relaunch) {
  // A build without a real version never updates itself; its checks use the
  // release manifest.
  if (!parseVersionParts(appVersion)) return;
  std::lock_guard lock(mu_);
  updater_ = std::move(updater);
  relaunch_ = std::move(relaunch);
}

base::Result<UpdateCheckResult> App::CheckForUpdates() {
  if (preview_) return base::NewError(std::string(kPreviewCheckMessage));
  std::shared_ptr<clientUpdater> updater;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock and used outside it, so a check lasting up to 20 seconds does not hold
    // mu_.
    updater = updater_;
  }
  if (!updater || isMSIXInstall() || !updater->Enabled()) return checkLegacyUpdates();

  auto [ctx, cancel] = base::WithTimeout(base::Background(), kCheckTimeout);
  cancelOnExit release{cancel};
  auto found = updater->Check(ctx);
  if (!found.ok()) return found.error();

  UpdateCheckResult result{.CanSelfUpdate = true,
                           .CurrentVersion = std::string(appVersion),
                           .LatestVersion = std::string(appVersion)};
  if (*found) {
    const clientUpdate& update = **found;
    result.LatestVersion = update.Version;
    result.UpdateAvailable = true;
    result.Notes = update.Notes;
    result.PublishedAt = update.Date.Format(base::RFC3339);
  }
  return result;
}

base::Error App::StartSelfUpdate() {
  if (preview_) return base::NewError(std::string(kUnavailableMessage));
  std::shared_ptr<clientUpdater> updater;
  std::function<void()> relaunch;
  {
    std::lock_guard lock(mu_);
    updater = updater_;
    relaunch = relaunch_;
  }
  if (isMSIXInstall()) return base::NewError(std::string(kMSIXMessage));
  if (!updater || !updater->Enabled() || !relaunch) return base::NewError(std::string(kUnavailableMessage));
  bool idle = false;
  // Only one caller can turn false into true, so of two simultaneous starts the second gets
  // kBusyMessage. The checks above return before this point and so never leave the flag set.
  if (!selfUpdateBusy_.compare_exchange_strong(idle, true)) return base::NewError(std::string(kBusyMessage));

  base::Go([self = shared_from_this(), updater = std::move(updater), relaunch = std::move(relaunch)] {
    // Declared before the context guard and therefore destroyed after it: the next update can
    // start only once this one's context is cancelled, on every return path. The captured self
    // keeps the flag's owner alive until then.
    struct releaseBusy {
      std::atomic<bool>& busy;
      ~releaseBusy() { busy.store(false); }
    } releaseLast{self->selfUpdateBusy_};
    auto [ctx, cancel] = base::WithTimeout(base::Background(), kSelfUpdateTimeout);
    cancelOnExit releaseFirst{cancel};

    auto emitPhase = [&](updateEvent event) { self->emit(std::string(kEventSelfUpdate), std::move(event)); };
    auto fail = [&](const base::Error& err) {
      self->log("error", "self-update: " + err.Text());
      emitPhase({.Phase = "error", .Message = err.Text()});
    };

    emitPhase({.Phase = "checking"});
    auto found = updater->Check(ctx);
    if (!found.ok()) {
      fail(found.error());
      return;
    }
    if (!*found) {
      emitPhase({.Phase = "current"});
      return;
    }
    const clientUpdate& update = **found;
    self->log("info", "self-update: downloading signed version " + update.Version);
    emitPhase({.Phase = "downloading"});
    base::Error err = update.install(ctx, [&](int64_t written, int64_t total) {
      emitPhase({.Phase = "downloading", .Written = written, .Total = total});
    });
    if (err) {
      fail(err);
      return;
    }
    emitPhase({.Phase = "ready"});
    // Runs while the busy flag is still set, so no second update can start until it returns.
    relaunch();
  });
  return {};
}

}  // namespace agentclient
