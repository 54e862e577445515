// The local print endpoint on a loopback address.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/http_client.h"
#include "pkg/agentcore/agent.h"

namespace agentcore {

struct LocalPrintConfig {
  std::string Addr;
  std::string Server;
  std::string APIKey;
  std::vector<PrinterInfo> Printers;
  std::function<std::vector<PrinterInfo>()> PrinterProvider;
  agentcore::PrintFunc PrintFunc;
  const base::http::Client* Client = nullptr;
  agentcore::Hooks Hooks;
};

// Serves until ctx ends (then no error); otherwise the error that stopped it.
base::Error StartLocalPrintServer(const base::Context& ctx, LocalPrintConfig cfg);

}  // namespace agentcore
