// The pieces of an agent run that its tasks share: the reconnect backoff with
// its jitter, the wait before a retry, the token-refresh error and the status
// operations over the run's status lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/random.h"
#include "base/time.h"
#include "pkg/agentcore/agent.h"

namespace agentcore {

// The connection loop asks the run for a new registration with this error.
inline const base::Error& errAgentTokenRefresh = base::NewSentinel("agent token refresh required");

// 2 s doubled after each failure up to max; reset() starts again from 2 s.
// Each delay is spread over 80 % to 120 % of the nominal one.
struct reconnectBackoff {
  base::Duration max;
  base::Duration current;

  base::Duration next();
  void reset() { current = base::Duration(); }
};

// d * (0.8 + 0.4 r) for r uniform in [0, 1), truncated to nanoseconds; d <= 0 unchanged.
base::Duration jitterDuration(base::Duration d);
// Makes jitterDuration draw from source (null: the process-wide generator).
void setJitterSource(std::shared_ptr<base::Rand> source);

// Waits d; true when it passed or the network monitor asked for a reconnect,
// false when ctx ended.
bool waitForReconnect(const base::Context& ctx, base::Duration d);

// The print engine's status and message while jobs reach their printers,
// and the status while the job ledger keeps them from them (its message then
// says why).
inline constexpr std::string_view kPrintEngineReady = "ok";
inline constexpr std::string_view kPrintEngineMessage = "system print engine";
inline constexpr std::string_view kPrintEngineUnavailable = "unavailable";

// The printers' names: trimmed, blanks left out, each once regardless of case.
std::vector<std::string> printerNames(const std::vector<PrinterInfo>& printers);

// The run's status and its three operations; each calls OnStatus after
// releasing the lock.
class runStatus {
 public:
  explicit runStatus(std::function<void(const Status&)> onStatus) : onStatus_(std::move(onStatus)) {}

  // Replaces the whole status.
  void setStatus(const Status& s);
  // Replaces the status, keeping the current printers when the computer is the
  // same and the current recent jobs when s has none.
  void publishStatus(Status s);
  // Sets the printer count, names and records.
  void setPrinters(const std::vector<PrinterInfo>& printers);
  // The print engine's status and message that every status carries from
  // now on, whatever the one given above says; published at once when a
  // status has been.
  void setPrintEngine(const std::string& status, const std::string& message);
  Status current() const;

 private:
  void emit(const Status& s) const;
  void carryPrintEngine(Status& s) const;

  std::function<void(const Status&)> onStatus_;
  mutable std::mutex mu_;
  Status status_;
  bool published_ = false;
  std::string engineStatus_{kPrintEngineReady};
  std::string engineMessage_{kPrintEngineMessage};
};

}  // namespace agentcore
