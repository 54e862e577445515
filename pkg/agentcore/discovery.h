// Printer discovery: the CUPS queues, the configured printer and the file
// printer, each name once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/agentcore/agent.h"

namespace agentcore {

struct PrinterDiscoveryConfig {
  std::string OverridePrinter;
  bool VirtualFilePrinterEnabled = false;
};

// CUPS queues, then the configured printer, then the file printer.
std::vector<PrinterInfo> discoverPrinterInfos(const PrinterDiscoveryConfig& cfg);

// The list with the trimmed text appended unless it is empty or already
// present regardless of letter case.
std::vector<std::string> appendUnique(std::vector<std::string> list, std::string_view s);

// "offline" or "online".
std::string normalizeAgentPrinterStatus(std::string_view status);

}  // namespace agentcore
