// Sign-in state and the settings operations of the service.
#include "agent-client/app.h"
#include "agent-client/launch_at_login.h"
#include "base/format.h"
#include "base/strings.h"
#include "pkg/agentcore/auth.h"

namespace agentclient {

// The caller holds mu_. The mutex is not recursive, so code that already has it must use this
// instead of authConfigured().
bool App::configuredLocked() const {
  return hasAgentAuth(settings_.apiKey, settings_.email, settings_.password);
}

bool App::authConfigured() {
  std::lock_guard lock(mu_);
  return configuredLocked();
}

// The caller holds mu_. The number alone is not enough: after the sign-in is cleared it is
// unchanged, but cancelFn_ is null, and the run may no longer touch the credentials.
bool App::currentRunLocked(runNumber run) const { return run == run_ && cancelFn_ != nullptr; }

// Raising the number at once makes a late token or refusal from the running loop fail
// currentRunLocked, even before a new loop has started.
void App::supersedeRunLocked() { run_++; }

base::Error App::saveConfig() {
  // Held across both snapshot and write, so saves reach the disk in the order of their snapshots
  // and an older one cannot land last. mu_ is held just for the copy, which keeps the write from
  // blocking readers. Callers must not hold mu_.
  std::lock_guard saving(saveMu_);
  persistedConfig snapshot;
  {
    std::lock_guard lock(mu_);
    snapshot = settings_.persisted();
  }
  return savePersistedConfig(snapshot);
}

// Clears what belongs to one connection. Recent jobs and the print engine's state are left alone.
// The caller holds mu_.
void App::resetConnectionLocked() {
  status_.Connected = false;
  status_.ComputerID.clear();
  status_.Printers = 0;
  status_.JobsTotal = 0;
  status_.PrinterNames.clear();
  status_.PrinterInfos.clear();
}

void App::fillSettingsStatusLocked() {
  status_.Hostname = settings_.hostname;
  status_.LocalPrintEnabled = settings_.localPrintEnabled;
  status_.LocalPrintAddr = settings_.localPrintAddr;
  status_.VirtualFilePrinterEnabled = settings_.virtualFilePrinterEnabled;
  status_.VirtualFilePrinterDir = settings_.virtualFilePrinterDir;
}

// Saves the settings and starts or stops the agent loop to match them. A
// failed save leaves the settings in effect; the caller passes the error on
// so that the window does not report it saved.
base::Error App::applySettings(bool configured) {
  base::Error saveErr;
  if (base::Error err = saveConfig()) {
    saveErr = base::Errorf("failed to save local config: %w", err);
    log("warn", saveErr.Text());
  }
  // Runs whether or not the save succeeded, because the new settings are in effect in memory
  // either way.
  if (configured) {
    startAgentLoop();
  } else {
    cancelAgentLoop();
  }
  return saveErr;
}

// The common tail of the setting operations; called with the lock held and
// releases it.
base::Error App::finishSettingChange(std::unique_lock<std::mutex>& lock) {
  supersedeRunLocked();
  // Read while the lock is still held. It must be released before applySettings, since saveConfig
  // takes mu_ again and would otherwise deadlock.
  bool configured = configuredLocked();
  lock.unlock();
  base::Error err = applySettings(configured);
  emitStatus();
  return err;
}

base::Error App::ConfigureAuth(const std::string& server, const std::string& mode, const std::string& apiKey,
                        const std::string& email, const std::string& password,
                        const std::string& hostname) {
  std::unique_lock lock(mu_);
  if (preview_) return unchanged(&App::ConfigureAuth);
  settings_.server = normalizeAgentServer(server);
  settings_.apiKey = base::TrimSpace(apiKey);
  settings_.email = base::ToLower(base::TrimSpace(email));
  // Kept exactly as typed, because blanks may be part of a password.
  settings_.password = password;
  settings_.authMode = normalizeAuthMode(mode, settings_.apiKey, settings_.email);
  if (std::string host = base::TrimSpace(hostname); !host.empty()) settings_.hostname = host;

  status_.Configured = configuredLocked();
  resetConnectionLocked();
  fillSettingsStatusLocked();
  status_.PrintEngineStatus = kPrintEngineStatusOK;
  status_.PrintEngineMessage = kPrintEngineMessageDefault;
  // From here on a late refusal of the old credentials belongs to the past.
  supersedeRunLocked();

  bool configured = configuredLocked();
  lock.unlock();

  // Sent before the save and the restart, so listeners see the reset state first.
  emitStatus();
  base::Error err = applySettings(configured);
  if (!configured) log("warn", std::string(kNotConfiguredMessage));
  return err;
}

base::Error App::SetServer(const std::string& server) {
  std::unique_lock lock(mu_);
  if (preview_) return unchanged(&App::SetServer);
  settings_.server = normalizeAgentServer(server);
  // The ID and the printers were reported under the old server and say nothing about the new one.
  // The other setting operations keep them.
  resetConnectionLocked();
  return finishSettingChange(lock);
}

base::Error App::SetLocalPrintEnabled(bool enabled) {
  std::unique_lock lock(mu_);
  if (preview_) return unchanged(&App::SetLocalPrintEnabled);
  settings_.localPrintEnabled = enabled;
  status_.LocalPrintEnabled = enabled;
  status_.LocalPrintAddr = settings_.localPrintAddr;
  return finishSettingChange(lock);
}

base::Error App::SetVirtualFilePrinterEnabled(bool enabled) {
  std::unique_lock lock(mu_);
  if (preview_) return unchanged(&App::SetVirtualFilePrinterEnabled);
  settings_.virtualFilePrinterEnabled = enabled;
  // Filled when switching off as well as on, so an empty folder is not saved from here.
  if (base::TrimSpace(settings_.virtualFilePrinterDir).empty()) {
    settings_.virtualFilePrinterDir = defaultVirtualFilePrinterDir();
  }
  status_.VirtualFilePrinterEnabled = enabled;
  status_.VirtualFilePrinterDir = settings_.virtualFilePrinterDir;
  return finishSettingChange(lock);
}

std::string App::server() {
  std::lock_guard lock(mu_);
  return settings_.server;
}

std::string App::hostname() {
  std::lock_guard lock(mu_);
  return settings_.hostname;
}

base::Error App::SetLaunchAtLoginEnabled(bool enabled) {
  if (preview_) return {};
  if (base::Error err = setLaunchAtLoginEnabledDarwin(enabled)) return err;
  // The state is read back rather than assumed, and an error on either call returns before the
  // status changes. This switch is not part of the saved configuration and does not restart the
  // agent.
  auto state = launchAtLoginEnabledDarwin();
  if (!state.ok()) return state.error();
  {
    std::lock_guard lock(mu_);
    status_.LaunchAtLoginEnabled = *state;
  }
  log("info", *state ? "launch at login enabled" : "launch at login disabled");
  emitStatus();
  return {};
}

void App::rememberResolvedToken(const std::string& token, std::optional<runNumber> run) {
  {
    std::lock_guard lock(mu_);
    // A replaced run's token must not overwrite its successor's credentials.
    if (run && !currentRunLocked(*run)) return;
    // Reached without a check when no run number is given. The lock ends with this block because
    // saveConfig takes it again.
    settings_.apiKey = base::TrimSpace(token);
    status_.Configured = configuredLocked();
  }
  if (base::Error err = saveConfig()) {
    log("warn", base::Sprintf("failed to save login token: %v", err));
  }
}

void App::handleAuthenticationFailure(const base::Error& err, std::optional<runNumber> run) {
  // The run has failed already; a save error is in the log.
  (void)clearAuthStateFor(run, err ? "authentication failed: " + err.Text() : "authentication failed");
}

base::Error App::clearAuthState(const std::string& reason) {
  return clearAuthStateFor(std::nullopt, reason);
}

base::Error App::clearAuthStateFor(std::optional<runNumber> run, const std::string& reason) {
  // The reason may quote the credentials that are about to be forgotten.
  std::string shown = redactSecrets(reason);
  if (preview_) return unchanged(&App::clearAuthStateFor);
  base::CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    // The check and the clearing under one hold of the lock: a run replaced
    // in between must not erase the credentials its successor started with.
    if (run && !currentRunLocked(*run)) return {};
    // Moved out so that it can be called after the lock is released. The null left in its place
    // also makes currentRunLocked refuse this run from now on.
    cancel = std::move(cancelFn_);
    cancelFn_ = nullptr;
    settings_.apiKey.clear();
    settings_.authMode = kAuthModeAPIKey;
    settings_.email.clear();
    settings_.password.clear();
    status_.Configured = false;
    resetConnectionLocked();
    fillSettingsStatusLocked();
  }
  if (cancel) cancel();
  base::Error saveErr;
  if (base::Error err = saveConfig()) {
    saveErr = base::Errorf("failed to clear local login: %w", err);
    log("warn", saveErr.Text());
  }
  // A blank reason logs nothing, but the status and the request to show the setup still go out.
  if (!base::TrimSpace(shown).empty()) log("warn", shown);
  emitStatus();
  emit(std::string(kEventShowSetup));
  return saveErr;
}

base::Result<std::string> resolveClientToken(const base::Context& ctx, const std::string& server,
                                             const std::string& mode, const std::string& apiKey,
                                             const std::string& email, const std::string& password,
                                             const base::http::Client* client) {
  // A held password beats a remembered token: with mode "password", key "old-token" and password
  // "pw" the key is passed on empty, which leads to a new sign-in. Without a password "old-token"
  // is used as it is.
  bool signIn = normalizeAuthMode(mode, apiKey, email) == kAuthModePassword && !password.empty();
  return agentcore::ResolveAuthToken(ctx, {.Server = server,
                                           .APIKey = signIn ? std::string() : apiKey,
                                           .Email = email,
                                           .Password = password,
                                           .Client = client});
}

}  // namespace agentclient
