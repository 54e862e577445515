// Reporting the printers to the service, and the loop that reports them again.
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

// POST /v1/agents/printers/report; the service's records merged with the local ones.
base::Result<std::vector<PrinterInfo>> reportPrinters(const base::Context& ctx,
                                                      const std::string& server,
                                                      const std::string& token,
                                                      const std::string& computerUID,
                                                      const std::vector<PrinterInfo>& printers);

// Discovers and reports the printers every interval (sooner on the network
// monitor's printers signal) until ctx ends; onReport gets each merged list.
void watchPrinterReports(const base::Context& ctx, const std::string& server,
                         const std::string& token, const std::string& computerUID,
                         const PrinterDiscoveryConfig& discovery, std::vector<PrinterInfo> initial,
                         base::Duration interval, const Hooks& hooks,
                         std::function<void(const std::vector<PrinterInfo>&)> onReport);

}  // namespace agentcore
