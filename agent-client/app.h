// The application service: the one object between the agent's interface and
// the agent run. It holds the settings and sign-in state (from the
// environment, "config.json" and defaults), starts, stops and restarts the
// agent loop one run at a time, keeps the status and the last 200 log entries,
// and hands the events "status", "log", "self-update" and "ui.showSetup" to one
// event sink.
//
//   auto app = agentclient::NewApp();
//   app->setEventSink([&](const std::string& name, const std::any& payload) { ... });
//   app->Startup(appCtx);            // starts the agent when credentials are configured
//   app->SetServer("https://api.example/");
//   agentclient::StatusUpdate s = app->GetStatus();
//
// Every method may be called from any thread; the service's lock is never
// held while it calls out (agent, sink, files, diagnostics log).
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-client/updates.h"
#include "base/chan.h"
#include "base/context.h"
#include "base/errors.h"
#include "base/http_client.h"
#include "base/json.h"
#include "pkg/agentcore/agent.h"

namespace agentclient {

#ifndef ORVANTA_APP_VERSION
#define ORVANTA_APP_VERSION "0.1.58"
#endif
// The application's version, fixed when the program is built.
inline constexpr std::string_view appVersion = ORVANTA_APP_VERSION;

inline constexpr std::string_view kDefaultLocalPrintAddr = "127.0.0.1:17891";
inline constexpr std::string_view kPrintEngineStatusOK = "ok";
// The print engine status that preview mode shows; it checks no engine.
inline constexpr std::string_view kPreviewPrintEngineStatus = "ready";
inline constexpr std::string_view kPrintEngineMessageDefault = "system print engine";
inline constexpr std::string_view kAuthModeAPIKey = "api_key";
inline constexpr std::string_view kAuthModePassword = "password";
inline constexpr std::string_view kNotConfiguredMessage =
    "API key or account login required before starting agent";

// Event names handed to the sink.
inline constexpr std::string_view kEventStatus = "status";
inline constexpr std::string_view kEventLog = "log";
inline constexpr std::string_view kEventSelfUpdate = "self-update";
inline constexpr std::string_view kEventShowSetup = "ui.showSetup";

// One printer row for the interface.
struct PrinterInfo {
  std::string ID;
  int64_t Code = 0;
  std::string PrinterUID;
  std::string Name;
  std::string Status;
  std::string Make;
  std::string Model;
  std::string Firmware;

  friend bool operator==(const PrinterInfo&, const PrinterInfo&) = default;
};
BASE_JSON_FIELDS(PrinterInfo, (ID, "id"), (Code, "code"), (PrinterUID, "printer_uid"),
                 (Name, "name"), (Status, "status"), (Make, "make", base::json::OmitEmpty),
                 (Model, "model", base::json::OmitEmpty),
                 (Firmware, "firmware", base::json::OmitEmpty))

// The status shown by the interface.
struct StatusUpdate {
  bool Configured = false;
  bool Connected = false;
  std::string ComputerID;
  std::string Hostname;
  int Printers = 0;
  int JobsTotal = 0;
  bool LocalPrintEnabled = false;
  std::string LocalPrintAddr;
  bool LaunchAtLoginEnabled = false;
  bool VirtualFilePrinterEnabled = false;
  std::string VirtualFilePrinterDir;
  std::string PrintEngineStatus;
  std::string PrintEngineMessage;
  std::vector<std::string> PrinterNames;
  std::vector<PrinterInfo> PrinterInfos;
  std::vector<agentcore::RecentJob> RecentJobs;
};
BASE_JSON_FIELDS(StatusUpdate, (Configured, "configured"), (Connected, "connected"),
                 (ComputerID, "computer_id"), (Hostname, "hostname"), (Printers, "printers"),
                 (JobsTotal, "jobs_total"), (LocalPrintEnabled, "local_print_enabled"),
                 (LocalPrintAddr, "local_print_addr"),
                 (LaunchAtLoginEnabled, "launch_at_login_enabled"),
                 (VirtualFilePrinterEnabled, "virtual_file_printer_enabled"),
                 (VirtualFilePrinterDir, "virtual_file_printer_dir"),
                 (PrintEngineStatus, "print_engine_status"),
                 (PrintEngineMessage, "print_engine_message"), (PrinterNames, "printer_names"),
                 (PrinterInfos, "printers_list"), (RecentJobs, "recent_jobs"))

// One log line for the interface; Time is the local time of day, "15:04:05".
struct LogEntry {
  std::string Time;
  std::string Level;
  std::string Message;

  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};
BASE_JSON_FIELDS(LogEntry, (Time, "time"), (Level, "level"), (Message, "message"))

// The settings shown by the interface: never the API key or the password,
// only whether they are held.
struct AgentConfig {
  std::string Server;
  std::string Hostname;
  std::string AuthMode;
  std::string Email;
  bool HasAPIKey = false;
  bool HasPassword = false;
  bool LocalPrintEnabled = false;
  std::string LocalPrintAddr;
  bool LaunchAtLoginEnabled = false;
  bool VirtualFilePrinterEnabled = false;
  std::string VirtualFilePrinterDir;
  std::string PrintEngineStatus;
  std::string PrintEngineMessage;
  std::string Version;
  std::string LogFile;
};
BASE_JSON_FIELDS(AgentConfig, (Server, "server"), (Hostname, "hostname"), (AuthMode, "auth_mode"),
                 (Email, "email"), (HasAPIKey, "has_api_key"), (HasPassword, "has_password"),
                 (LocalPrintEnabled, "local_print_enabled"), (LocalPrintAddr, "local_print_addr"),
                 (LaunchAtLoginEnabled, "launch_at_login_enabled"),
                 (VirtualFilePrinterEnabled, "virtual_file_printer_enabled"),
                 (VirtualFilePrinterDir, "virtual_file_printer_dir"),
                 (PrintEngineStatus, "print_engine_status"),
                 (PrintEngineMessage, "print_engine_message"), (Version, "version"),
                 (LogFile, "log_file"))

// The content of "config.json", keys in the file's order. There is no password
// key: the password never reaches the disk.
struct persistedConfig {
  std::string Server;
  std::string APIKey;
  std::string AuthMode;
  std::string Email;
  std::string Hostname;
  std::string ComputerUID;
  bool LocalPrintEnabled = false;
  std::string LocalPrintAddr;
  bool VirtualFilePrinterEnabled = false;
  std::string VirtualFilePrinterDir;

  friend bool operator==(const persistedConfig&, const persistedConfig&) = default;
};
BASE_JSON_FIELDS(persistedConfig, (Server, "server"), (APIKey, "api_key"), (AuthMode, "auth_mode"),
                 (Email, "email"), (Hostname, "hostname"), (ComputerUID, "computer_uid"),
                 (LocalPrintEnabled, "local_print_enabled"), (LocalPrintAddr, "local_print_addr"),
                 (VirtualFilePrinterEnabled, "virtual_file_printer_enabled"),
                 (VirtualFilePrinterDir, "virtual_file_printer_dir"))

// The service's settings and sign-in state; also what one agent run starts with.
struct agentSettings {
  std::string server;
  std::string apiKey;  // the API key, or the login token remembered after a password sign-in
  std::string authMode;
  std::string email;
  std::string password;  // memory only
  std::string hostname;
  std::string computerUID;
  bool localPrintEnabled = false;
  std::string localPrintAddr;
  bool virtualFilePrinterEnabled = false;
  std::string virtualFilePrinterDir;

  persistedConfig persisted() const;
};

// Receives every event on the emitting thread; must be safe on any thread.
// Payloads: StatusUpdate for "status", LogEntry for "log", none for
// "ui.showSetup", the update event for "self-update".
using EventSink = std::function<void(const std::string& name, const std::any& payload)>;

// What the service calls to run the agent; agentcore::Run unless a test scripts it.
using AgentRunner =
    std::function<base::Error(const base::Context& ctx, agentcore::Config cfg, agentcore::Hooks hooks)>;

// Configuration rules.
struct switchValue {
  bool value = false;
  bool recognised = false;
};
// "1", "true", "yes", "on" and "0", "false", "no", "off", trimmed, in any case.
switchValue getenvBoolValue(const char* name);
std::string normalizeAgentServer(std::string_view server);
std::string normalizeAuthMode(std::string_view mode, std::string_view apiKey, std::string_view email);
bool hasAgentAuth(std::string_view apiKey, std::string_view email, std::string_view password);
std::string enabledLocalPrintAddr(bool enabled, std::string_view addr);
std::string defaultVirtualFilePrinterDir();
std::string normalizeVirtualFilePrinterDir(std::string_view dir);

// "config.json" beside "agent.log".
base::Result<std::string> configFilePath();
// The file in which the agent keeps what it knows of the jobs of a server,
// beside "config.json": "job-ledger_" and 24 hexadecimal digits of the
// server's SHA-256, so that no report of one service's jobs ever goes to
// another; a blank server is the default one.
base::Result<std::string> jobLedgerPath(std::string_view server);
// The file in which the agent keeps the withdrawals of CUPS jobs that CUPS
// has not answered yet, beside "config.json": "cups-withdrawals", one for
// every server, as they concern the computer's own CUPS.
base::Result<std::string> cupsWithdrawalsPath();
// Any failure gives the error and nothing of the file.
base::Result<persistedConfig> loadPersistedConfig();
// Two-space indented JSON in key order, mode 0600, in a folder of mode 0700.
// The file is replaced whole: a crash or a failed write leaves the old one.
base::Error savePersistedConfig(const persistedConfig& cfg);

// The agent token of a run: the API key, or the token of an e-mail and
// password sign-in (a held password always signs in again).
base::Result<std::string> resolveClientToken(const base::Context& ctx, const std::string& server,
                                             const std::string& mode, const std::string& apiKey,
                                             const std::string& email, const std::string& password,
                                             const base::http::Client* client);

class clientUpdater;

// What the agent's window calls of the service: App, or a test's stand-in.
// Every operation may be called from any thread. The setting operations keep
// their change in effect even when "config.json" cannot be written; they
// return that save error so the window can show it.
class appService {
 public:
  virtual ~appService() = default;

  virtual void setEventSink(EventSink sink) = 0;
  virtual StatusUpdate GetStatus() = 0;
  virtual std::vector<LogEntry> GetLogs() = 0;
  virtual AgentConfig GetConfig() = 0;
  // The configured server address and host name as the service holds them.
  virtual std::string server() = 0;
  virtual std::string hostname() = 0;

  virtual base::Error ConfigureAuth(const std::string& server, const std::string& mode,
                                    const std::string& apiKey, const std::string& email,
                                    const std::string& password, const std::string& hostname) = 0;
  virtual void RestartAgent() = 0;
  virtual base::Error SetServer(const std::string& server) = 0;
  virtual base::Error SetLocalPrintEnabled(bool enabled) = 0;
  virtual base::Error SetVirtualFilePrinterEnabled(bool enabled) = 0;
  virtual base::Error SetLaunchAtLoginEnabled(bool enabled) = 0;
  virtual base::Error clearAuthState(const std::string& reason) = 0;

  // Blocks while it checks; call it off the main thread.
  virtual base::Result<UpdateCheckResult> CheckForUpdates() = 0;
  // Returns at once; progress arrives as "self-update" events.
  virtual base::Error StartSelfUpdate() = 0;
};

class App : public appService, public std::enable_shared_from_this<App> {
 public:
  // Owned through a shared_ptr: agent runs keep the service alive.
  App(agentSettings settings, StatusUpdate status);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Sign-in and settings. Each saves "config.json", then restarts the agent
  // when configured or stops it. A failed save is logged and returned as
  // "failed to save local config: ..."; the change stays in effect.
  base::Error ConfigureAuth(const std::string& server, const std::string& mode,
                            const std::string& apiKey, const std::string& email,
                            const std::string& password, const std::string& hostname) override;
  base::Error SetServer(const std::string& server) override;
  base::Error SetLocalPrintEnabled(bool enabled) override;
  base::Error SetVirtualFilePrinterEnabled(bool enabled) override;
  // Lives in the launch-agent file alone; saves and restarts nothing.
  base::Error SetLaunchAtLoginEnabled(bool enabled) override;
  std::string server() override;
  std::string hostname() override;

  // Runs are numbered as they start, the first with 1. A run acts on the
  // sign-in state only while it is the current one: the newest, and neither
  // cancelled nor retired by a settings change since. A late answer to a
  // replaced run's credentials must not touch its successor's.
  using runNumber = uint64_t;

  bool authConfigured();
  // With a run, only while that run is current.
  void rememberResolvedToken(const std::string& token, std::optional<runNumber> run = std::nullopt);
  void handleAuthenticationFailure(const base::Error& err, std::optional<runNumber> run = std::nullopt);
  // Forgets the credentials in memory and on disk, cancels the run, and sends
  // the interface back to its setup page. A failed save is logged and
  // returned as "failed to clear local login: ..."; memory is cleared anyway.
  base::Error clearAuthState(const std::string& reason) override;

  // Supervision and events.
  void setEventSink(EventSink sink) override;
  void Startup(const base::Context& ctx);
  void RestartAgent() override;
  // Starts a run that waits for the previous one to end; returns at once.
  void startAgentLoop();
  // Cancels the registered run without waiting for it.
  void cancelAgentLoop();
  // Waits until the most recently started run, and so every earlier one, has
  // ended; false when timeout passed first.
  bool waitAgentLoopDone(base::Duration timeout);
  StatusUpdate applyAgentStatus(const agentcore::Status& status);
  // applyAgentStatus for a status of the given run, only while that run is
  // current: a replaced or signed-out run's late statuses are dropped
  // (nullopt), so that its computer and printers do not come back on screen.
  std::optional<StatusUpdate> applyRunStatus(runNumber run, const agentcore::Status& status);
  void log(const std::string& level, const std::string& message);
  void emitStatus();
  void emit(const std::string& name, std::any payload = {});

  StatusUpdate GetStatus() override;
  std::vector<LogEntry> GetLogs() override;
  AgentConfig GetConfig() override;

  // Replaces agentcore::Run for the runs started afterwards.
  void setAgentRunner(AgentRunner runner);
  // The settings as "config.json" would hold them.
  persistedConfig configSnapshot();

  // Updates: the release manifest check (updates.cpp) and the self-update
  // through the framework's updater (selfupdate.cpp).
  base::Result<UpdateCheckResult> checkLegacyUpdates();
  void initSelfUpdater(std::shared_ptr<clientUpdater> updater, std::function<void()> relaunch);
  // Blocks for up to 20 s; call it off the main thread.
  base::Result<UpdateCheckResult> CheckForUpdates() override;
  // Returns at once; the update runs in the background and reports through
  // "self-update" events.
  base::Error StartSelfUpdate() override;

 private:
  base::Error applySettings(bool configured);
  base::Error finishSettingChange(std::unique_lock<std::mutex>& lock);
  // Writes the settings as they are now. Under saveMu_ the snapshot is taken
  // and written, so saves from any thread reach the file in the order of
  // their snapshots and the last one holds the newest settings.
  base::Error saveConfig();
  base::Error clearAuthStateFor(std::optional<runNumber> run, const std::string& reason);
  bool currentRunLocked(runNumber run) const;
  // The current run, if any, is no longer current: a settings change is about
  // to restart or stop it.
  void supersedeRunLocked();
  void resetConnectionLocked();
  void fillSettingsStatusLocked();
  std::string displayComputerIDForAgentStatusLocked(const agentcore::Status& status);
  StatusUpdate applyAgentStatusLocked(const agentcore::Status& status);
  bool configuredLocked() const;
  void runAgentLoop(runNumber run, const agentSettings& snapshot,
                    const std::optional<base::Chan<bool>>& previousDone, const base::Context& ctx);
  void runAgent(runNumber run, const agentSettings& snapshot, const base::Context& ctx);
  // The message with the held API key and password, and any extra secrets,
  // replaced; no log text may carry them.
  std::string redactSecrets(std::string message, const std::vector<std::string>& extra = {});

  EventSink onEvent_;
  base::Context ctx_;
  base::CancelFunc cancelFn_;
  std::optional<base::Chan<bool>> loopDone_;
  runNumber run_ = 0;  // the number of the newest run, or past it once superseded
  std::mutex mu_;
  // Taken before mu_, never after it.
  std::mutex saveMu_;
  StatusUpdate status_;
  std::vector<LogEntry> logs_;
  agentSettings settings_;
  AgentRunner runner_;
  std::shared_ptr<clientUpdater> updater_;  // under mu_, like relaunch_
  std::function<void()> relaunch_;
  // Held from StartSelfUpdate until its background task ends; only tried.
  std::atomic<bool> selfUpdateBusy_{false};

  // A preview service shows sample data and changes, saves, starts and
  // contacts nothing. Set before the service is shared, never after.
  friend std::shared_ptr<App> newPreviewApp();
  bool preview_ = false;
  // The sample settings a preview shows.
  AgentConfig previewConfig();
  // The empty result of an operation, whatever it returns: a preview
  // service's operations leave through it, having done nothing.
  template <class R, class... A>
  static R unchanged(R (App::*)(A...)) {
    return R();
  }
};

// Builds the service from the environment, "config.json" and the defaults.
std::shared_ptr<App> NewApp();

// A service for preview mode built from constants alone: sample status,
// printers, one job and one log entry; no environment, "config.json" or
// launch agent is read, and nothing is written, started or contacted.
std::shared_ptr<App> newPreviewApp();

}  // namespace agentclient
