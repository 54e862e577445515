// Reporting the printers to the service, and the loop that reports them again.
//
//   auto merged = reportPrinters(ctx, server, token, computerUID, discovered);
//   if (!merged.ok()) return base::Errorf("report printers failed: %w", merged.error());
//   base::Go([=] { watchPrinterReports(loopCtx, server, token, computerUID, discovery,
//                                      discovered, interval, hooks, setPrinters); });
//
// Each printer is reported under "prnuid_" and 24 hex digits of the SHA-256 of
// "<computer UID>|<trimmed name>". The service's answer keeps its own
// identifiers and codes; the agent's local status always wins.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/time.h"
#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/discovery.h"

namespace agentcore {

// POST /v1/agents/printers/report; the service's records merged with the
// local ones, or the reported records when the answer holds no usable list.
// A status of 300 or more gives a bare statusErr.
base::Result<std::vector<PrinterInfo>> reportPrinters(const base::Context& ctx,
                                                      const std::string& server,
                                                      const std::string& token,
                                                      const std::string& computerUID,
                                                      const std::vector<PrinterInfo>& printers);

// One entry per service record, in the service's order, matched to a local
// record by printer_uid or else by name regardless of case: the local status
// wins, and empty capabilities, make, model and firmware come from the local
// record; the service's identity fields stay.
std::vector<PrinterInfo> mergeReportedPrintersWithLocalStatus(const std::vector<PrinterInfo>& service,
                                                              const std::vector<PrinterInfo>& reported);

using printerReportCallback = std::function<void(const std::vector<PrinterInfo>&)>;
using printerDiscoveryFunc = std::function<std::vector<PrinterInfo>()>;

// Discovers and reports the printers every interval (sooner while a printer
// is offline or after a failure, at once on the network monitor's printers
// signal) until ctx ends; onReport (may be empty) gets each merged list.
void watchPrinterReports(const base::Context& ctx, const std::string& server,
                         const std::string& token, const std::string& computerUID,
                         const PrinterDiscoveryConfig& discovery, std::vector<PrinterInfo> initial,
                         base::Duration interval, const Hooks& hooks,
                         printerReportCallback onReport);

// watchPrinterReports with the discovery step given.
void watchPrinterReportsWithDiscovery(const base::Context& ctx, const std::string& server,
                                      const std::string& token, const std::string& computerUID,
                                      std::vector<PrinterInfo> initial, base::Duration interval,
                                      const Hooks& hooks, printerReportCallback onReport,
                                      printerDiscoveryFunc discover);

// The wait before the next report: the interval, capped at the retry delay
// (15 s) after a failed report or while any printer is offline.
base::Duration printerReportDelay(const std::vector<PrinterInfo>& printers, base::Duration interval,
                                  bool failed);

}  // namespace agentcore
