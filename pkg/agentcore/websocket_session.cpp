#include "pkg/agentcore/websocket_session.h"

#include <atomic>
#include <charconv>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/chan.h"
#include "base/json.h"
#include "base/task.h"
#include "base/timer.h"
#include "pkg/agentcore/cloud_api.h"
#include "pkg/agentcore/job_queue.h"
#include "pkg/agentcore/job_worker.h"
#include "pkg/agentcore/network.h"
#include "pkg/agentcore/run.h"
#include "pkg/agentcore/timings.h"
#include "pkg/agentcore/websocket_route.h"

namespace agentcore {

namespace {

struct dispatchPayload {
  std::string JobID;
  std::string PrinterID;
  std::string PrinterName;
  std::string DownloadURL;
  std::optional<JobOptions> Options;
};
BASE_JSON_FIELDS(dispatchPayload, (JobID, "job_id"), (PrinterID, "printer_id"),
                 (PrinterName, "printer_name"), (DownloadURL, "download_url"), (Options, "options"))

struct dispatchMessage {
  std::string Type;
  dispatchPayload Payload;
};
BASE_JSON_FIELDS(dispatchMessage, (Type, "type"), (Payload, "payload"))

// The keep-alive ping's payload, and the start of the payload of the pings
// that ask the service to prove that a report arrived, followed by the ping's
// number on its connection.
constexpr std::string_view kKeepAlivePayload = "ov";
constexpr std::string_view kNumberedPayload = "ov-";

// One connection and what hangs off it: the write lock, the done signal given
// once when its reading ends, and its two tasks.
struct connection {
  std::shared_ptr<agentConn> conn;
  std::mutex writeMu;
  base::Chan<bool> done{0};
  std::once_flag doneOnce;
  base::WaitGroup tasks;
  Timings t;
  // The connection in the run's ledger, and the pings written on it that ask
  // the service to echo a number (counted under writeMu).
  uint64_t ledgerID = 0;
  std::atomic<uint64_t> numberedPings{0};
  // Held while owed reports are sent (sendOwedReports).
  std::mutex owedMu;

  void giveDone() {
    std::call_once(doneOnce, [this] { done.Close(); });
  }
  // Gives the done signal and closes the connection, which fails a pending
  // write of keepAlive, then waits for both tasks: a connection left behind
  // must not log into the next one or past the run.
  void end() {
    giveDone();
    conn->close();
    tasks.Wait();
  }
  // Writes one message; pingsBefore, when given, receives the number of
  // numbered pings written before it.
  base::Error writeJSON(const base::json::Value& v, uint64_t* pingsBefore = nullptr) {
    auto text = base::json::MarshalLine(v);
    if (!text.ok()) return text.error();
    std::lock_guard lock(writeMu);
    base::Error err = conn->writeText(*text, base::Now().Add(t.wsWriteTimeout));
    if (pingsBefore) *pingsBefore = numberedPings.load();
    return err;
  }
  // Writes a final report; where it went in the ledger's terms, or nullopt
  // when the write failed.
  std::optional<jobLedger::placement> writeReport(const base::json::Value& v) {
    uint64_t pingsBefore = 0;
    if (writeJSON(v, &pingsBefore)) return std::nullopt;
    return jobLedger::placement{.connection = ledgerID, .pingsBefore = pingsBefore};
  }
  base::Error writePing() {
    std::lock_guard lock(writeMu);
    return conn->writePing(kKeepAlivePayload, base::Now().Add(t.wsWriteTimeout));
  }
  // Writes a ping of its own number at once, so that its echo proves within a
  // round trip that the reports written before it arrived. One that cannot be
  // written closes the connection: its reports are owed again when it ends.
  void askForEcho() {
    std::lock_guard lock(writeMu);
    uint64_t n = ++numberedPings;
    std::string payload = std::string(kNumberedPayload) + std::to_string(n);
    if (conn->writePing(payload, base::Now().Add(t.wsWriteTimeout))) conn->close();
  }
  // The number of a ping of this connection whose payload a pong echoes;
  // nullopt for anything else, a heartbeat the service sends unasked among
  // them.
  std::optional<uint64_t> echoedPing(std::string_view payload) const {
    if (!payload.starts_with(kNumberedPayload)) return std::nullopt;
    payload.remove_prefix(kNumberedPayload.size());
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(payload.data(), payload.data() + payload.size(), n);
    if (ec != std::errc() || end != payload.data() + payload.size()) return std::nullopt;
    if (n == 0 || n > numberedPings.load()) return std::nullopt;
    return n;
  }
};

void keepAlive(const base::Context& ctx, std::shared_ptr<connection> c, Hooks hooks) {
  base::Timer ping = base::NewTimer(c->t.wsPingInterval);
  base::Timer appPing = base::NewTimer(c->t.wsAppPingInterval);
  const base::json::Value agentPing = base::json::Value::Object{{"type", "agent.ping"}};
  for (;;) {
    base::Signal retry = networkRetrySignal(ctx);
    int chosen = base::Select({base::Recv(ctx.Done()), base::Recv(c->done), base::Recv(ping),
                               base::Recv(appPing), base::Recv(retry)});
    if (chosen <= 1) break;
    if (chosen == 2) {
      ping.Reset(c->t.wsPingInterval);
      if (base::Error err = c->writePing()) {
        logf(hooks, "warn", "ws ping failed: %v", err);
        c->conn->close();
        break;
      }
    } else if (chosen == 3) {
      appPing.Reset(c->t.wsAppPingInterval);
      if (c->writeJSON(agentPing)) {
        c->conn->close();
        break;
      }
    } else if (c->writePing()) {
      c->conn->close();
      break;
    }
  }
  ping.Stop();
  appPing.Stop();
}

void closeOnCancel(const base::Context& ctx, std::shared_ptr<connection> c) {
  if (base::Select({base::Recv(c->done), base::Recv(ctx.Done())}) == 1) c->conn->close();
}

// Sends the final reports that are owed and may go out, oldest first, until
// one fails: the connection has gone, and they wait for the next one. They
// are those that earlier connections could not send or that may not have
// arrived on them (each told in a line when tell is set), those that waited
// for the ledger's file, and the reports of jobs that have just finished.
// One ping behind them asks for the proof of them all. The connection sends
// them one sender at a time, so that no report goes out twice at once.
void sendOwedReports(jobLedger& ledger, connection& c, const Hooks& hooks, bool tell) {
  std::lock_guard sending(c.owedMu);
  ledger.catchUp();
  bool sent = false;
  for (const auto& [jobID, report] : ledger.unsent()) {
    auto written = c.writeReport(report);
    if (!written) break;
    ledger.wrote(jobID, *written);
    sent = true;
    if (tell) logf(hooks, "info", "job status sent again job_id=%s", jobID);
  }
  if (sent) c.askForEcho();
}

// Sends, while the connection lives, the final reports that the ledger says
// may go out apart from the connection's own jobs: those of jobs withdrawn
// from CUPS at a start or a takeover, those held until the ledger's file
// held them, those a file taken up owes.
void sendWhenReady(const base::Context& ctx, std::shared_ptr<connection> c, std::shared_ptr<jobLedger> ledger,
                   Hooks hooks) {
  base::Signal ready = ledger->reportsReady();
  while (base::Select({base::Recv(ctx.Done()), base::Recv(c->done), base::Recv(ready)}) == 2) {
    sendOwedReports(*ledger, *c, hooks, true);
  }
}

// True when the dispatched job is to be carried out: it is new, or its last
// run failed before anything of it could print, so another run cannot print
// it twice. A job the run has queued, or is printing, is left to that run of
// it; for one that has completed, or failed once part of it may have printed,
// its final report goes out again instead of a second print: the service
// dispatches a job again when that report never reached it. While the
// ledger's file is not at hand (another agent keeps it) the job is not
// taken at all and gets no report, like a job a closed runner refuses.
bool admitDispatch(jobLedger& ledger, const std::string& jobID, connection& c, const Hooks& hooks) {
  auto admitted = ledger.admit(jobID);
  if (admitted == jobLedger::admission::unavailable && ledger.take()) {
    // What the file owes goes out first.
    sendOwedReports(ledger, c, hooks, true);
    admitted = ledger.admit(jobID);
  }
  switch (admitted) {
    case jobLedger::admission::accepted:
      return true;
    case jobLedger::admission::queued:
      logf(hooks, "info", "dispatch ignored job_id=%s: already queued", jobID);
      return false;
    case jobLedger::admission::finished:
      logf(hooks, "info", "dispatch ignored job_id=%s: already finished", jobID);
      ledger.catchUp();
      if (auto report = ledger.finalReport(jobID)) {
        if (auto written = c.writeReport(*report)) {
          ledger.answered(jobID, *written);
          c.askForEcho();
        }
      }
      return false;
    case jobLedger::admission::unavailable:
      logf(hooks, "info", "dispatch ignored job_id=%s: job ledger not at hand", jobID);
      return false;
  }
  return false;
}

}  // namespace

base::Time agentReadDeadline(base::Time expiresAt, base::Duration window) {
  base::Time deadline = base::Now().Add(window);
  if (expiresAt.IsZero()) return deadline;
  base::Time refresh = expiresAt.Add(-timings().tokenRefreshMargin);
  return refresh.Before(deadline) ? refresh : deadline;
}

bool shouldRefreshAgentToken(base::Time expiresAt, base::Time now) {
  if (expiresAt.IsZero()) return false;
  return !now.Before(expiresAt.Add(-timings().tokenRefreshMargin));
}

agentDial dialAgentWebSocket(const base::Context& ctx, const std::string& server,
                             const std::string& wsURL, const Hooks& hooks) {
  auto routes = agentWebSocketRoutes(server, wsURL);
  if (!routes.ok()) return {.err = routes.error()};
  const base::Duration limit = timings().wsDialTimeout;
  for (size_t i = 0; i < routes->size(); ++i) {
    if (base::Error err = ctx.Err()) return {.err = err};
    auto [dialCtx, release] = base::WithTimeout(ctx, limit);
    agentDial d = dialWebSocket(dialCtx, (*routes)[i]);
    release();
    if (!d.err) {
      logf(hooks, "info", "ws route connected fallback=%t", i > 0);
      return d;
    }
    if (i + 1 == routes->size()) return d;
    logf(hooks, "warn", "ws preferred route failed http_status=%d; trying advertised endpoint",
         d.httpStatus);
  }
  return {.err = base::NewError("invalid websocket endpoint")};
}

base::Error connectLoop(const base::Context& ctx, const std::string& server,
                        const std::string& token, const std::string& wsURL,
                        base::Duration maxDelay, base::Time expiresAt, const Hooks& hooks,
                        const Status& initial, const PrintFunc& print,
                        std::shared_ptr<recentJobs> recent, std::shared_ptr<jobLedger> ledger) {
  const Timings t = timings();
  reconnectBackoff backoff{.max = maxDelay > base::Duration() ? maxDelay : t.reconnectDelayMax};
  auto loopStatus = std::make_shared<lockedStatus>();
  loopStatus->status = initial;
  auto publish = [&](bool connected) {
    Status copy;
    {
      std::lock_guard lock(loopStatus->mu);
      loopStatus->status.Connected = connected;
      copy = loopStatus->status;
    }
    if (hooks.OnStatus) hooks.OnStatus(copy);
  };

  // Waits out a backoff delay; false when ctx ended. The network monitor's
  // reconnect signal cuts the wait short and starts the backoff again.
  auto waitOut = [&](base::Duration delay) {
    base::Timer timer = base::NewTimer(delay);
    int chosen = base::Select({base::Recv(ctx.Done()), base::Recv(timer),
                               base::Recv(networkRetrySignal(ctx))});
    timer.Stop();
    if (chosen == 2) backoff.reset();
    return chosen != 0;
  };

  for (;;) {
    if (ctx.Err()) return {};
    if (shouldRefreshAgentToken(expiresAt, base::Now())) return errAgentTokenRefresh;

    agentDial dial = dialAgentWebSocket(ctx, server, wsURL, hooks);
    if (dial.err) {
      if (dial.httpStatus == 401 || dial.httpStatus == 403) {
        logf(hooks, "warn", "ws auth failed; refreshing agent token");
        publish(false);
        return errAgentTokenRefresh;
      }
      base::Duration delay = backoff.next();
      logf(hooks, "warn", "ws connect failed; retrying in %s: %v", delay.Round(t.delayLogRounding),
           dial.err);
      publish(false);
      if (!waitOut(delay)) return {};
      continue;
    }

    // The backoff starts again only once the connection has proved useful
    // (below): one that is dropped at once must not earn an immediate redial.
    const auto connectedAt = base::MonoNow();
    logf(hooks, "info", "agent connected");
    publish(true);

    auto c = std::make_shared<connection>();
    c->conn = dial.conn;
    c->t = t;
    agentConn* raw = c->conn.get();
    raw->setReadDeadline(agentReadDeadline(expiresAt, t.wsReadWindow));
    // Only the pong that echoes a ping written after a report proves that
    // the report arrived. c outlives every read of raw.
    connection* owner = c.get();
    raw->setPongHandler([raw, owner, ledger, expiresAt, window = t.wsReadWindow](std::string_view payload) {
      if (auto ping = owner->echoedPing(payload); ping && ledger) ledger->echoed(owner->ledgerID, *ping);
      return raw->setReadDeadline(agentReadDeadline(expiresAt, window));
    });
    raw->setPingHandler([raw, expiresAt, window = t.wsReadWindow,
                         writeTimeout = t.wsWriteTimeout](std::string_view payload) {
      if (base::Error err = raw->setReadDeadline(agentReadDeadline(expiresAt, window))) return err;
      return raw->writePong(payload, base::Now().Add(writeTimeout));
    });
    // The explicit ends below order the join before what follows; this one
    // covers a way out by exception.
    struct endOnLeave {
      std::shared_ptr<connection> c;
      ~endOnLeave() { c->end(); }
    } joinOnLeave{c};
    c->tasks.Go([ctx, c] { closeOnCancel(ctx, c); });
    c->tasks.Go([ctx, c, hooks] { keepAlive(ctx, c, hooks); });

    writeJSONFunc writeJSON = [c](const base::json::Value& v) { return c->writeJSON(v); };
    jobLedgerNotes notes;
    if (ledger) {
      c->ledgerID = ledger->connectionOpened();
      c->tasks.Go([ctx, c, ledger, hooks] { sendWhenReady(ctx, c, ledger, hooks); });
      notes.printing = [ledger](const std::string& jobID) { return ledger->printing(jobID); };
      notes.withdrawals = ledger->withdrawalOwner("");
      notes.submitted = [ledger](const std::string& jobID, const cupsSubmission& job) {
        return ledger->submitted(jobID, job);
      };
      notes.sendFinal = [c, ledger, hooks](const std::string& jobID, base::json::Value report, jobOutcome outcome) {
        const bool goesOut = ledger->finish(jobID, report, outcome);
        if (!goesOut) logf(hooks, "warn", "job status held until the job ledger is written job_id=%s", jobID);
        if (ledger->heldReportsMayGoOut()) {
          sendOwedReports(*ledger, *c, hooks, false);
          return;
        }
        if (!goesOut) return;
        std::lock_guard sending(c->owedMu);
        if (auto written = c->writeReport(report)) {
          ledger->wrote(jobID, *written);
          c->askForEcho();
        }
      };
    }
    jobResultRecorder recorder = newJobResultRecorder(recent, loopStatus, hooks);
    printerJobRunner runner(newJobWorker(hooks, writeJSON, server, token, recorder, print, std::move(notes)));
    // Once the connection's jobs have all reported: what it carried without
    // an echo behind it is owed to the next connection.
    auto settle = [&] {
      runner.closeAndWait();
      if (ledger) ledger->connectionEnded(c->ledgerID);
    };
    if (ledger && ledger->take()) sendOwedReports(*ledger, *c, hooks, true);

    base::Error readErr;
    for (;;) {
      if (ctx.Err()) {
        c->end();
        settle();
        return {};
      }
      auto msg = c->conn->readMessage();
      if (!msg.ok()) {
        readErr = msg.error();
        break;
      }
      dispatchMessage m;
      if (base::Error err = base::json::Unmarshal(*msg, m)) {
        readErr = err;
        break;
      }
      if (m.Type != "job.dispatch") continue;
      const std::string& jobID = m.Payload.JobID;
      logf(hooks, "info", "dispatch received job_id=%s printer=%s", jobID, m.Payload.PrinterName);
      if (ledger && !admitDispatch(*ledger, jobID, *c, hooks)) continue;
      bool queued = runner.enqueue(dispatchedJob{.jobID = jobID,
                                                 .printerName = m.Payload.PrinterName,
                                                 .downloadURL = rewriteDownloadURL(m.Payload.DownloadURL, server),
                                                 .options = m.Payload.Options});
      if (!queued && ledger) ledger->drop(jobID);
    }

    c->end();
    if (shouldRefreshAgentToken(expiresAt, base::Now())) {
      settle();
      logf(hooks, "info", "agent token nearing expiry; refreshing");
      publish(false);
      return errAgentTokenRefresh;
    }
    logf(hooks, "warn", "ws disconnected: %v", readErr);
    settle();
    publish(false);
    if (base::MonoNow() - connectedAt >= t.wsUsefulConnection.chrono()) {
      backoff.reset();
      continue;
    }
    if (!waitOut(backoff.next())) return {};
  }
}

}  // namespace agentcore
