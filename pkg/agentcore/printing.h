// Printing through CUPS and the file printer.
#pragma once

#include <string>

#include "pkg/agentcore/agent.h"

namespace agentcore {

// The default print function, writing file-printer jobs into dir.
PrintFunc printJobWithVirtualFilePrinterDir(const std::string& dir);

}  // namespace agentcore
