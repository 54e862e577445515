// The WebSocket session of one registration: dials the service, keeps the
// connection alive with ping frames and "agent.ping" messages, lets the read
// deadline move only with ping and pong traffic and the token's refresh time,
// queues every "job.dispatch" under its printer and redials with a backoff.
// A connection that ended before it proved useful (Timings::wsUsefulConnection)
// is followed by the backoff's delay too; one that lived longer is redialed at
// once. Through the run's ledger (may be null) a job is queued at most once
// unless its last run failed before anything of it could print, and each new
// connection first sends the final reports that the earlier ones could not, or
// that may not have arrived on them (see jobLedger), and sends, as the ledger
// announces them, those that wait for no job of it (jobs withdrawn from CUPS,
// reports held until the file held them). While the ledger's file
// is not at hand (another agent keeps it, it cannot be read) no dispatch is
// taken: it is logged and gets no report, and each one tries the file again.
// A job is handed to its printer only once the ledger has it on disk. Each final report is
// followed at once by a ping frame of its own number ("ov-1", "ov-2", ... on
// each connection) whose echo proves that the report arrived; the keep-alive's
// ping frames carry "ov". It returns only when ctx ends (no error) or a fresh
// token is needed (errAgentTokenRefresh). A connection's keep-alive and closing tasks
// have ended before the next dial and before it returns.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/errors.h"
#include "base/time.h"
#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/recent_jobs.h"
#include "pkg/agentcore/websocket_conn.h"

namespace agentcore {

base::Error connectLoop(const base::Context& ctx, const std::string& server,
                        const std::string& token, const std::string& wsURL,
                        base::Duration maxDelay, base::Time expiresAt, const Hooks& hooks,
                        const Status& initial, const PrintFunc& print,
                        std::shared_ptr<recentJobs> recent,
                        std::shared_ptr<jobLedger> ledger = nullptr);

// Dials the routes of agentWebSocketRoutes in order, each within the dial
// time-out; on failure the error and the HTTP status of the last refusal.
agentDial dialAgentWebSocket(const base::Context& ctx, const std::string& server,
                             const std::string& wsURL, const Hooks& hooks);

// now + window, or the token's refresh time when that comes first.
base::Time agentReadDeadline(base::Time expiresAt, base::Duration window);
// True when the token has a refresh time and now is at or after it.
bool shouldRefreshAgentToken(base::Time expiresAt, base::Time now);

}  // namespace agentcore
