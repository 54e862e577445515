// Agent loop supervision: one run at a time, the status the interface shows,
// the log ring and the event sink.
#include <cstdlib>

#include "agent-client/app.h"
#include "agent-client/diagnostics.h"
#include "agent-client/launch_at_login.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/time.h"
#include "pkg/agentcore/cloud_api.h"

namespace agentclient {

namespace {

constexpr size_t kMaxLogEntries = 200;
// Secrets shorter than this are left in log texts: hiding every "a" of a
// one-letter password would garble the log and protect nothing.
constexpr size_t kMinRedactedSecret = 4;
constexpr std::string_view kRedacted = "[redacted]";

}  // namespace

App::App(agentSettings settings, StatusUpdate status)
    : status_(std::move(status)), settings_(std::move(settings)) {}

void App::setEventSink(EventSink sink) {
  std::lock_guard lock(mu_);
  onEvent_ = std::move(sink);
}

void App::setAgentRunner(AgentRunner runner) {
  std::lock_guard lock(mu_);
  runner_ = std::move(runner);
}

persistedConfig App::configSnapshot() {
  std::lock_guard lock(mu_);
  return settings_.persisted();
}

void App::Startup(const base::Context& ctx) {
  if (preview_) return;
  bool configured;
  {
    std::lock_guard lock(mu_);
    ctx_ = ctx;
    configured = configuredLocked();
  }
  if (configured) {
    startAgentLoop();
    return;
  }
  log("warn", std::string(kNotConfiguredMessage));
  emitStatus();
}

void App::RestartAgent() {
  if (preview_) return;
  if (authConfigured()) {
    startAgentLoop();
    return;
  }
  cancelAgentLoop();
  log("warn", std::string(kNotConfiguredMessage));
  emitStatus();
}

void App::startAgentLoop() {
  if (preview_) return;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Chan<bool> done(0);
  base::CancelFunc previousCancel;
  std::optional<base::Chan<bool>> previousDone;
  agentSettings snapshot;
  runNumber run;
  {
    std::lock_guard lock(mu_);
    run = ++run_;
    previousCancel = std::move(cancelFn_);
    previousDone = loopDone_;
    cancelFn_ = cancel;
    loopDone_ = done;
    snapshot = settings_;
  }
  if (previousCancel) previousCancel();
  base::Go([self = shared_from_this(), run, snapshot = std::move(snapshot),
            previousDone = std::move(previousDone), ctx = ctx, done] {
    try {
      self->runAgentLoop(run, snapshot, previousDone, ctx);
    } catch (...) {
      PanicReport report = currentPanicReport();
      self->log("panic", base::Sprintf("agent loop panic: %v\n%s", report.value, report.stack));
      done.Close();
      throw;
    }
    done.Close();
  });
}

void App::cancelAgentLoop() {
  base::CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    cancel = std::move(cancelFn_);
    cancelFn_ = nullptr;
  }
  if (cancel) cancel();
}

bool App::waitAgentLoopDone(base::Duration timeout) {
  std::optional<base::Chan<bool>> done;
  {
    std::lock_guard lock(mu_);
    done = loopDone_;
  }
  if (!done) return true;
  return base::Select({base::Recv(*done), base::After(timeout)}) == 0;
}

void App::runAgentLoop(runNumber run, const agentSettings& snapshot,
                       const std::optional<base::Chan<bool>>& previousDone, const base::Context& ctx) {
  if (previousDone) {
    int first = base::Select({base::Recv(*previousDone), base::Recv(ctx.Done())});
    if (first == 1 || ctx.Err()) {
      // Cancelled before it began: end without a word, but only once the
      // previous run has ended. A newer run waits for this one's end, so it
      // can never overlap a run that is still winding down.
      previousDone->Recv();
      return;
    }
  }
  runAgent(run, snapshot, ctx);
}

void App::runAgent(runNumber run, const agentSettings& s, const base::Context& ctx) {
  // The run's own credentials may no longer be the service's by the time it
  // logs; they are hidden all the same.
  std::vector<std::string> secrets{s.apiKey, s.password};
  auto logRun = [&](const std::string& level, const std::string& message) {
    log(level, redactSecrets(message, secrets));
  };
  logRun("info", base::Sprintf("agent loop starting server=%s hostname=%s local_print=%t virtual_file_printer=%t",
                               s.server, s.hostname, s.localPrintEnabled, s.virtualFilePrinterEnabled));

  // The agent's cloud client: within the cloud API's time bound, through the
  // environment's proxy like every other call of the agent.
  auto token = resolveClientToken(ctx, s.server, s.authMode, s.apiKey, s.email, s.password, nullptr);
  if (!token.ok()) {
    logRun("error", base::Sprintf("Authentication failed: %v", token.error()));
    if (agentcore::isAgentAuthFailure(token.error())) handleAuthenticationFailure(token.error(), run);
    emitStatus();
    return;
  }
  secrets.push_back(*token);
  if (base::TrimSpace(s.apiKey).empty() && !base::TrimSpace(*token).empty()) rememberResolvedToken(*token, run);

  const char* printer = std::getenv("ORVANTA_PRINTER");
  agentcore::Config cfg{
      .Server = s.server,
      .APIKey = *token,
      .Hostname = s.hostname,
      .ComputerUID = s.computerUID,
      .PrinterName = printer ? printer : "",
      .LocalPrintAddr = enabledLocalPrintAddr(s.localPrintEnabled, s.localPrintAddr),
      .VirtualFilePrinter = s.virtualFilePrinterEnabled,
      .VirtualFilePrinterDir = s.virtualFilePrinterDir,
      .Version = std::string(appVersion),
      // Without a home folder the agent remembers its jobs for this run only.
      .JobLedgerFile = jobLedgerPath(s.server).value_or(""),
      .CUPSWithdrawalsFile = cupsWithdrawalsPath().value_or(""),
  };
  // The agent's tasks may call the hooks after Run returns; they keep the
  // service alive.
  auto self = shared_from_this();
  agentcore::Hooks hooks{
      .OnLog =
          [self, secrets](const std::string& level, const std::string& message) {
            self->log(level, self->redactSecrets(message, secrets));
          },
      .OnStatus =
          [self, run](const agentcore::Status& status) {
            if (auto shown = self->applyRunStatus(run, status)) self->emit(std::string(kEventStatus), *shown);
          },
  };

  AgentRunner runner;
  {
    std::lock_guard lock(mu_);
    runner = runner_;
  }
  base::Error err = runner ? runner(ctx, std::move(cfg), std::move(hooks))
                           : agentcore::Run(ctx, std::move(cfg), std::move(hooks));
  if (err) {
    logRun("error", base::Sprintf("Agent stopped: %v", err));
    if (agentcore::isAgentAuthFailure(err)) handleAuthenticationFailure(err, run);
    return;
  }
  logRun("info", "agent loop stopped without error");
}

std::string App::displayComputerIDForAgentStatusLocked(const agentcore::Status& status) {
  std::string id = base::TrimSpace(status.ComputerID);
  if (id.empty()) return "";
  if (status.Connected) return id;
  if (id == base::TrimSpace(settings_.computerUID)) {
    // While reconnecting the agent reports the local identifier; keep the
    // one the service assigned.
    if (!base::TrimSpace(status_.ComputerID).empty()) return status_.ComputerID;
    return id;
  }
  return id;
}

StatusUpdate App::applyAgentStatus(const agentcore::Status& status) {
  std::lock_guard lock(mu_);
  return applyAgentStatusLocked(status);
}

std::optional<StatusUpdate> App::applyRunStatus(runNumber run, const agentcore::Status& status) {
  // The test and the change under one hold of the lock, as for the sign-in:
  // a run replaced in between must not paint over its successor's status.
  std::lock_guard lock(mu_);
  if (!currentRunLocked(run)) return std::nullopt;
  return applyAgentStatusLocked(status);
}

StatusUpdate App::applyAgentStatusLocked(const agentcore::Status& status) {
  status_.Connected = status.Connected;
  status_.ComputerID = displayComputerIDForAgentStatusLocked(status);
  status_.Hostname = status.Hostname;
  status_.Printers = status.Printers;
  status_.JobsTotal = status.JobsTotal;
  status_.Configured = configuredLocked();
  status_.LocalPrintEnabled = settings_.localPrintEnabled;
  status_.LocalPrintAddr = settings_.localPrintAddr;
  status_.VirtualFilePrinterEnabled = settings_.virtualFilePrinterEnabled;
  status_.VirtualFilePrinterDir = settings_.virtualFilePrinterDir;
  status_.PrintEngineStatus = base::TrimSpace(status.PrintEngineStatus).empty()
                                  ? std::string(kPrintEngineStatusOK)
                                  : status.PrintEngineStatus;
  status_.PrintEngineMessage = base::TrimSpace(status.PrintEngineMessage).empty()
                                   ? std::string(kPrintEngineMessageDefault)
                                   : status.PrintEngineMessage;
  // A list the agent did not send leaves the kept one; an empty one it sent
  // replaces it, so printers that are all gone leave the screen.
  if (status.PrinterNames) status_.PrinterNames = *status.PrinterNames;
  if (status.PrinterInfos) {
    std::vector<PrinterInfo> rows;
    rows.reserve(status.PrinterInfos->size());
    for (const agentcore::PrinterInfo& p : *status.PrinterInfos) {
      rows.push_back({.ID = p.ID,
                      .Code = p.Code,
                      .PrinterUID = p.PrinterUID,
                      .Name = p.Name,
                      .Status = status.Connected ? p.Status : "offline",
                      .Make = p.Make,
                      .Model = p.Model,
                      .Firmware = p.Firmware});
    }
    status_.PrinterInfos = std::move(rows);
  }
  if (status.RecentJobs) status_.RecentJobs = *status.RecentJobs;
  return status_;
}

std::string App::redactSecrets(std::string message, const std::vector<std::string>& extra) {
  std::vector<std::string> secrets = extra;
  {
    std::lock_guard lock(mu_);
    secrets.push_back(settings_.apiKey);
    secrets.push_back(settings_.password);
  }
  for (const std::string& raw : secrets) {
    std::string secret = base::TrimSpace(raw);
    if (secret.size() >= kMinRedactedSecret && base::Contains(message, secret)) {
      message = base::ReplaceAll(message, secret, kRedacted);
    }
  }
  return message;
}

void App::log(const std::string& level, const std::string& message) {
  std::string text = redactSecrets(message);
  if (!preview_) appendDiagnosticLog(level, text);
  LogEntry entry{.Time = base::Now().Format("15:04:05"), .Level = level, .Message = text};
  {
    std::lock_guard lock(mu_);
    logs_.push_back(entry);
    if (logs_.size() > kMaxLogEntries) {
      logs_.erase(logs_.begin(), logs_.begin() + static_cast<ptrdiff_t>(logs_.size() - kMaxLogEntries));
    }
  }
  emit(std::string(kEventLog), std::move(entry));
}

void App::emitStatus() { emit(std::string(kEventStatus), GetStatus()); }

void App::emit(const std::string& name, std::any payload) {
  EventSink sink;
  {
    std::lock_guard lock(mu_);
    sink = onEvent_;
  }
  if (sink) sink(name, payload);
}

StatusUpdate App::GetStatus() {
  std::lock_guard lock(mu_);
  return status_;
}

std::vector<LogEntry> App::GetLogs() {
  std::lock_guard lock(mu_);
  return logs_;
}

AgentConfig App::GetConfig() {
  if (preview_) return previewConfig();
  std::lock_guard lock(mu_);
  auto logPath = diagnosticLogPath();
  return {.Server = settings_.server,
          .Hostname = settings_.hostname,
          .AuthMode = normalizeAuthMode(settings_.authMode, settings_.apiKey, settings_.email),
          .Email = settings_.email,
          .HasAPIKey = !base::TrimSpace(settings_.apiKey).empty(),
          .HasPassword = !settings_.password.empty(),
          .LocalPrintEnabled = settings_.localPrintEnabled,
          .LocalPrintAddr = settings_.localPrintAddr,
          .LaunchAtLoginEnabled = launchAtLoginEnabledDarwin().value_or(false),
          .VirtualFilePrinterEnabled = settings_.virtualFilePrinterEnabled,
          .VirtualFilePrinterDir = settings_.virtualFilePrinterDir,
          .PrintEngineStatus = std::string(kPrintEngineStatusOK),
          .PrintEngineMessage = std::string(kPrintEngineMessageDefault),
          .Version = std::string(appVersion),
          .LogFile = logPath.ok() ? *logPath : ""};
}

}  // namespace agentclient
