#include "pkg/agentcore/run.h"

#include <optional>
#include <utility>

#include "base/chan.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/timer.h"
#include "pkg/agentcore/cloud_api.h"
#include "pkg/agentcore/discovery.h"
#include "pkg/agentcore/local_print.h"
#include "pkg/agentcore/network.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/printer_reports.h"
#include "pkg/agentcore/printing.h"
#include "pkg/agentcore/recent_jobs.h"
#include "pkg/agentcore/timings.h"
#include "pkg/agentcore/websocket_session.h"
#include "pkg/agentcore/withdrawing.h"

namespace agentcore {

namespace {

std::mutex& jitterMu() {
  static std::mutex mu;
  return mu;
}
// Never destroyed: a run still waiting out a backoff while the process exits
// finds it whole.
std::shared_ptr<base::Rand>& jitterSource() {
  static auto* source = new std::shared_ptr<base::Rand>;
  return *source;
}

}  // namespace

base::Duration reconnectBackoff::next() {
  if (current <= base::Duration()) {
    current = timings().backoffInitial;
  } else {
    current = current * 2;
  }
  if (current > max) current = max;
  return jitterDuration(current);
}

void setJitterSource(std::shared_ptr<base::Rand> source) {
  std::lock_guard lock(jitterMu());
  jitterSource() = std::move(source);
}

base::Duration jitterDuration(base::Duration d) {
  if (d <= base::Duration()) return d;
  double r;
  {
    std::lock_guard lock(jitterMu());
    r = jitterSource() ? jitterSource()->Float64() : base::GlobalRand().Float64();
  }
  double ns = static_cast<double>(d.Nanoseconds());
  double spread = ns - 0.2 * ns + 2 * r * 0.2 * ns;
  return base::Duration(static_cast<int64_t>(spread));
}

bool waitForReconnect(const base::Context& ctx, base::Duration d) {
  base::Timer timer = base::NewTimer(d);
  int chosen = base::Select({base::Recv(ctx.Done()), base::Recv(timer),
                             base::Recv(networkRetrySignal(ctx))});
  timer.Stop();
  return chosen != 0;
}

bool isAgentAuthFailure(const base::Error& err) {
  // Every statusErr of the chain counts, not only the first one found.
  if (!err) return false;
  if (auto* s = dynamic_cast<const statusErr*>(err.impl()); s && (s->Code == 401 || s->Code == 403)) {
    return true;
  }
  for (const base::Error& cause : err.Unwrap()) {
    if (isAgentAuthFailure(cause)) return true;
  }
  return false;
}

namespace {

template <class T>
bool holdsAny(const std::optional<std::vector<T>>& list) {
  return list && !list->empty();
}

}  // namespace

std::vector<std::string> printerNames(const std::vector<PrinterInfo>& printers) {
  std::vector<std::string> names;
  for (const auto& p : printers) names = appendUnique(std::move(names), p.Name);
  return names;
}

void runStatus::emit(const Status& s) const {
  if (onStatus_) onStatus_(s);
}

void runStatus::carryPrintEngine(Status& s) const {
  s.PrintEngineStatus = engineStatus_;
  s.PrintEngineMessage = engineMessage_;
}

void runStatus::setStatus(const Status& given) {
  Status s = given;
  {
    std::lock_guard lock(mu_);
    carryPrintEngine(s);
    status_ = s;
    published_ = true;
  }
  emit(s);
}

void runStatus::publishStatus(Status s) {
  {
    std::lock_guard lock(mu_);
    carryPrintEngine(s);
    published_ = true;
    // The current printers win for the same computer, also once they are all
    // gone: a connection's statuses still hold the printers of its start.
    if (s.ComputerID == status_.ComputerID && status_.PrinterInfos) {
      s.Printers = status_.Printers;
      s.PrinterNames = status_.PrinterNames;
      s.PrinterInfos = status_.PrinterInfos;
    }
    if (!holdsAny(s.RecentJobs) && holdsAny(status_.RecentJobs)) s.RecentJobs = status_.RecentJobs;
    status_ = s;
  }
  emit(s);
}

void runStatus::setPrinters(const std::vector<PrinterInfo>& printers) {
  Status copy;
  {
    std::lock_guard lock(mu_);
    status_.Printers = static_cast<int>(printers.size());
    status_.PrinterNames = printerNames(printers);
    status_.PrinterInfos = printers;
    copy = status_;
  }
  emit(copy);
}

void runStatus::setPrintEngine(const std::string& status, const std::string& message) {
  Status copy;
  {
    std::lock_guard lock(mu_);
    engineStatus_ = status;
    engineMessage_ = message;
    carryPrintEngine(status_);
    if (!published_) return;
    copy = status_;
  }
  emit(copy);
}

Status runStatus::current() const {
  std::lock_guard lock(mu_);
  return status_;
}

namespace {

Status baseStatus(const std::string& computerID, const std::string& hostname,
                  const std::vector<PrinterInfo>& discovered) {
  return Status{.Connected = false,
                .ComputerID = computerID,
                .Hostname = hostname,
                .Printers = static_cast<int>(discovered.size()),
                .JobsTotal = 0,
                .PrintEngineStatus = std::string(kPrintEngineReady),
                .PrintEngineMessage = std::string(kPrintEngineMessage),
                .PrinterNames = printerNames(discovered),
                .PrinterInfos = discovered};
}

// Everything one registration cycle needs beyond the registration itself.
struct runState {
  base::Context ctx;
  std::string server;
  std::string apiKey;
  std::string hostname;
  std::string computerUID;
  Config cfg;
  Hooks hooks;        // the application's hooks
  Hooks loopHooks;    // OnLog and publishStatus
  PrinterDiscoveryConfig discovery;
  std::shared_ptr<runStatus> status;
  std::shared_ptr<recentJobs> recent;
  // Lives as long as the run, across registrations and connections.
  std::shared_ptr<jobLedger> ledger;
  reconnectBackoff backoff;
  // The run's side tasks; Run returns only once each has ended.
  base::WaitGroup* tasks = nullptr;
  // Closed once the previous cycle's local print server has returned, that is
  // once its listener is closed.
  std::optional<base::Chan<bool>> localServerDone;
};

// One registration cycle. Returns true to run another cycle at once, false
// with *result set to end the run.
bool registrationCycle(runState& st, base::Error* result) {
  const Timings t = timings();
  std::vector<PrinterInfo> discovered = discoverPrinterInfos(st.discovery);

  auto reg = registerAgent(st.ctx, st.server, st.apiKey, st.hostname, st.computerUID, st.cfg.Version);
  if (!reg.ok()) {
    if (isAgentAuthFailure(reg.error())) {
      *result = base::Errorf("register failed: %w", reg.error());
      return false;
    }
    base::Duration delay = st.backoff.next();
    logf(st.hooks, "warn", "register failed; retrying in %s: %v", delay.Round(t.delayLogRounding),
         reg.error());
    st.status->setStatus(baseStatus(st.computerUID, st.hostname, discovered));
    if (!waitForReconnect(st.ctx, delay)) return false;
    return true;
  }
  logf(st.hooks, "info", "registered computer=%s", reg->ComputerID);

  auto reported = reportPrinters(st.ctx, st.server, reg->Token, st.computerUID, discovered);
  if (!reported.ok()) {
    if (isAgentAuthFailure(reported.error())) {
      *result = base::Errorf("report printers failed: %w", reported.error());
      return false;
    }
    base::Duration delay = st.backoff.next();
    logf(st.hooks, "warn", "report printers failed; retrying in %s: %v",
         delay.Round(t.delayLogRounding), reported.error());
    st.status->setStatus(baseStatus(reg->ComputerID, st.hostname, discovered));
    if (!waitForReconnect(st.ctx, delay)) return false;
    return true;
  }
  logf(st.hooks, "info", "reported printers");
  st.backoff.reset();
  Status registered = baseStatus(reg->ComputerID, st.hostname, discovered);
  registered.PrinterInfos = *reported;
  st.status->setStatus(registered);

  base::CancelFunc stopReports;
  if (st.cfg.PrinterRefreshInterval > base::Duration()) {
    auto [reportCtx, cancel] = base::WithCancel(st.ctx);
    stopReports = cancel;
    std::shared_ptr<runStatus> status = st.status;
    st.tasks->Go([reportCtx, server = st.server, token = reg->Token, uid = st.computerUID,
                  discovery = st.discovery, discovered, interval = st.cfg.PrinterRefreshInterval,
                  hooks = st.loopHooks, status] {
      watchPrinterReports(reportCtx, server, token, uid, discovery, discovered, interval, hooks,
                          [status](const std::vector<PrinterInfo>& p) { status->setPrinters(p); });
    });
  }
  base::CancelFunc stopLocal;
  if (!base::TrimSpace(st.cfg.LocalPrintAddr).empty()) {
    auto [localCtx, cancel] = base::WithCancel(st.ctx);
    stopLocal = cancel;
    LocalPrintConfig local{.Addr = st.cfg.LocalPrintAddr,
                           .Server = st.server,
                           .APIKey = reg->Token,
                           .Printers = *reported,
                           .PrintFunc = printJobWithVirtualFilePrinterDir(st.cfg.VirtualFilePrinterDir),
                           .Hooks = st.hooks};
    base::Chan<bool> done;
    std::optional<base::Chan<bool>> previous = std::exchange(st.localServerDone, done);
    st.tasks->Go([localCtx, local, hooks = st.hooks, previous, done] {
      // The previous server's context has ended, so it returns within its
      // shutdown bound; listening before that could find the port taken.
      if (previous) previous->Recv();
      base::Error err = StartLocalPrintServer(localCtx, local);
      if (err && !localCtx.Err()) logf(hooks, "error", "local print server stopped: %v", err);
      done.Close();
    });
  }

  Status initial = registered;
  initial.RecentJobs = st.recent->snapshot();
  base::Error loopErr = connectLoop(st.ctx, st.server, reg->Token, reg->WSURL, st.cfg.ReconnectDelay,
                                    reg->ExpiresAt, st.loopHooks, initial, st.cfg.PrintFunc, st.recent,
                                    st.ledger);
  if (stopLocal) stopLocal();
  if (stopReports) stopReports();

  if (base::Is(loopErr, errAgentTokenRefresh)) {
    logf(st.hooks, "info", "agent token refresh required; re-registering");
    return true;
  }
  *result = loopErr;
  return false;
}

}  // namespace

base::Error Run(const base::Context& ctx, Config cfg, Hooks hooks) {
  setPrintDiagnosticLogger(hooks.OnLog);
  auto [runCtx, cancelRun] = base::WithCancel(ctx);
  // Every task of the run ends with the run context; leaving waits for all of
  // them, so that no hook of this run is called once Run has returned. The
  // application starts the next run when this one returns and takes a late
  // status for the new run's.
  struct joinOnLeave {
    base::CancelFunc cancel;
    base::WaitGroup tasks;
    std::shared_ptr<jobLedger> ledger;
    std::optional<uint64_t> withdrawals;
    ~joinOnLeave() {
      cancel();
      tasks.Wait();
      // The next run may keep the file the moment this one has returned.
      if (ledger) ledger->release();
      // The withdrawals go on in memory, without this run's hooks.
      if (withdrawals) releaseCUPSWithdrawals(*withdrawals);
    }
  } leave{cancelRun};

  std::string server = base::TrimSpace(cfg.Server);
  if (server.empty()) server = std::string(kDefaultServer);
  std::string apiKey = base::TrimSpace(cfg.APIKey);
  if (apiKey.empty()) return base::NewError("missing api key");

  auto monitor = std::make_shared<networkMonitor>();
  base::Context monitored = withNetworkMonitor(runCtx, monitor);
  leave.tasks.Go([monitor, monitored, server, hooks] { monitor->run(monitored, server, hooks); });

  const Timings t = timings();
  std::string hostname = base::TrimSpace(cfg.Hostname);
  if (hostname.empty()) hostname = LocalHostname();
  std::string computerUID = base::TrimSpace(cfg.ComputerUID);
  if (computerUID.empty()) computerUID = DeriveComputerID(hostname);
  if (cfg.ReconnectDelay <= base::Duration()) cfg.ReconnectDelay = t.reconnectDelayMax;
  if (cfg.PrinterRefreshInterval == base::Duration()) cfg.PrinterRefreshInterval = t.printerRefresh;
  if (!cfg.PrintFunc) cfg.PrintFunc = printJobWithVirtualFilePrinterDir(cfg.VirtualFilePrinterDir);
  // The withdrawals first: the ledger withdraws the jobs it finds were
  // printing, and those CUPS does not answer are kept with the others.
  leave.withdrawals = keepCUPSWithdrawalsIn(cfg.CUPSWithdrawalsFile, hooks);
  auto status = std::make_shared<runStatus>(hooks.OnStatus);
  leave.ledger = std::make_shared<jobLedger>();
  // While the ledger keeps jobs from their printers, the status says why.
  leave.ledger->watch([status](const std::string& whyNoJob) {
    if (whyNoJob.empty()) {
      status->setPrintEngine(std::string(kPrintEngineReady), std::string(kPrintEngineMessage));
    } else {
      status->setPrintEngine(std::string(kPrintEngineUnavailable), whyNoJob);
    }
  });
  if (!base::TrimSpace(cfg.JobLedgerFile).empty()) {
    leave.ledger->keepIn(cfg.JobLedgerFile, hooks);
    leave.tasks.Go([runCtx, ledger = leave.ledger] { ledger->keepUp(runCtx); });
  }

  runState st{.ctx = monitored,
              .server = server,
              .apiKey = apiKey,
              .hostname = hostname,
              .computerUID = computerUID,
              .cfg = cfg,
              .hooks = hooks,
              .discovery = {.OverridePrinter = cfg.PrinterName,
                            .VirtualFilePrinterEnabled = cfg.VirtualFilePrinter},
              .status = status,
              .recent = std::make_shared<recentJobs>(20),
              .ledger = leave.ledger,
              .backoff = {.max = cfg.ReconnectDelay},
              .tasks = &leave.tasks};
  st.loopHooks = Hooks{.OnLog = hooks.OnLog,
                       .OnStatus = [status](const Status& s) { status->publishStatus(s); }};

  std::vector<PrinterInfo> discovered = discoverPrinterInfos(st.discovery);
  st.status->setStatus(baseStatus(computerUID, hostname, discovered));
  logf(hooks, "info", "starting agent computer_id=%s hostname=%s printers=%d", computerUID, hostname,
       static_cast<int>(discovered.size()));

  base::Error result;
  while (!st.ctx.Err()) {
    if (!registrationCycle(st, &result)) return result;
  }
  return {};
}

}  // namespace agentcore
