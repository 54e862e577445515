// Every wait, limit and period of the agent in one record, so tests can run the
// agent's clocks faster. The defaults are the agent's real values.
//
//   agentcore::Timings t;                      // the defaults
//   t.wsReadWindow = 200 * base::Millisecond;
//   agentcore::ScopedTimings shrink(t);        // process-wide until it goes out of scope
//   ... agentcore::timings().wsReadWindow ...
//
// Each component reads the record when it starts its work; set it before
// starting a run and leave it alone while one is going.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/time.h"

namespace agentcore {

struct Timings {
  // Agent run and its reconnect backoffs.
  base::Duration backoffInitial = 2 * base::Second;     // first delay of a backoff
  base::Duration reconnectDelayMax = 180 * base::Second;  // Config.ReconnectDelay when unset
  base::Duration printerRefresh = 60 * base::Second;    // Config.PrinterRefreshInterval when unset
  base::Duration delayLogRounding = base::Second;       // delays in log lines are rounded to this

  // Cloud API client.
  base::Duration cloudAPITimeout = 30 * base::Second;  // whole request, body included

  // WebSocket session.
  base::Duration wsDialTimeout = 10 * base::Second;
  base::Duration wsReadWindow = 75 * base::Second;      // moved only by ping and pong frames
  base::Duration wsWriteTimeout = 10 * base::Second;
  base::Duration wsPingInterval = 25 * base::Second;    // ping frames
  base::Duration wsAppPingInterval = 30 * base::Second; // "agent.ping" messages
  base::Duration tokenRefreshMargin = 5 * base::Minute; // re-register this long before expiry
  // A connection that ends sooner did not prove useful: the next dial waits
  // out the backoff instead of coming at once, so that a service or proxy
  // that accepts and drops every connection is not dialed without a pause.
  base::Duration wsUsefulConnection = 30 * base::Second;

  // Network monitor.
  base::Duration networkProbeInterval = 15 * base::Second;
  base::Duration networkProbeTimeout = 5 * base::Second;    // the whole probe
  base::Duration networkConnectTimeout = 3 * base::Second;  // TCP and TLS set-up of the health request

  // Jobs and printing.
  base::Duration jobDownloadTimeout = 120 * base::Second;  // one content request, body included
  int64_t jobBodyLimit = 100663296;     // bytes of the content response's body
  int64_t jobContentLimit = 52428800;   // bytes of the decoded content
  base::Duration cupsConfirmTimeout = 120 * base::Second;  // following one CUPS job
  base::Duration cupsPollInterval = base::Second;          // between two looks at a CUPS job
  base::Duration cupsCommandTimeout = 30 * base::Second;   // one lpstat or lpoptions, capped by what
                                                           // remains of the confirmation
  // lp or lpr: this much, plus cupsSubmitPerMiB for each whole MiB of the
  // file, so a large job is not cut off while CUPS still takes it in.
  base::Duration cupsSubmitTimeout = 30 * base::Second;
  base::Duration cupsSubmitPerMiB = 2 * base::Second;
  // Each CUPS tool run while a job that CUPS took and that is reported failed
  // is withdrawn: the queue's listing, the cancel, the look that follows.
  base::Duration cupsCancelTimeout = 5 * base::Second;
  // A withdrawal that has not settled is tried again this often, apart from
  // the job's printing, until it settles or cupsWithdrawRetryFor has passed.
  base::Duration cupsWithdrawRetryInterval = 5 * base::Second;
  base::Duration cupsWithdrawRetryFor = 24 * base::Hour;

  // How long a run waits for the job ledger's file while another holds it:
  // a run that just ended may leave it for a moment with a program it was
  // starting, which lets go of it once that program runs.
  base::Duration ledgerLockWait = 5 * base::Second;
  base::Duration ledgerLockPoll = 20 * base::Millisecond;
  // After a write of the job ledger's file failed, the next try comes no
  // sooner than this: a full disk must not cost a whole ledger's bytes with
  // every job. Until then no job is handed to its printer. A file that cannot
  // be read or locked is tried again as often.
  base::Duration ledgerWriteRetry = 30 * base::Second;
  // While another agent holds the job ledger's file, the run tries it again
  // this often on its own, so that the jobs dispatched once that agent has
  // ended are taken at once; as often it looks whether the file it keeps is
  // still in its place.
  base::Duration ledgerTakeRetry = 3 * base::Second;

  // Printer discovery and reports.
  base::Duration deviceProbeTimeout = 300 * base::Millisecond;  // TCP connect to a socket:// queue
  base::Duration printerReportRetry = 15 * base::Second;  // re-report cap after a failure or while offline

  // Label printers.
  base::Duration zebraProbeTimeout = 600 * base::Millisecond;     // one reachability connection attempt
  base::Duration zebraConnectTimeout = 1500 * base::Millisecond;  // host status, identity and settings
  base::Duration zebraExchangeDeadline = 2 * base::Second;        // reading and writing of one exchange

  // Local print endpoint.
  base::Duration localPrintHeaderTimeout = 5 * base::Second;     // request headers must arrive within this
  base::Duration localPrintShutdownTimeout = 2 * base::Second;   // running requests after the context ends
  base::Duration localPrintIdleTimeout = 30 * base::Second;      // a kept-alive connection waiting for a request
  base::Duration localPrintBodyStallTimeout = 10 * base::Second; // a request body that stops arriving
  base::Duration localPrintWriteStallTimeout = 10 * base::Second; // an answer the client stops reading
  base::Duration localPrintDownloadTimeout = 120 * base::Second; // one content_url download, body included
  base::Duration localRecordTimeout = 10 * base::Second;         // one cloud record call
  int64_t localPrintBodyLimit = 73400320;     // bytes of a request body (70 MiB)
  int64_t localPrintContentLimit = 52428800;  // bytes of a document, decoded or downloaded
  int localPrintMaxConns = 4096;              // open connections; past it one gives way, or the new one is refused
};

// The record in force (a copy).
Timings timings();
// Replaces the record in force.
void setTimings(const Timings& t);

// Puts a record in force for its lifetime and restores the previous one.
class ScopedTimings {
 public:
  explicit ScopedTimings(const Timings& t) : previous_(timings()) { setTimings(t); }
  ~ScopedTimings() { setTimings(previous_); }
  ScopedTimings(const ScopedTimings&) = delete;
  ScopedTimings& operator=(const ScopedTimings&) = delete;

 private:
  Timings previous_;
};

}  // namespace agentcore
