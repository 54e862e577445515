// The readiness check before a CUPS print.
#include "base/format.h"
#include "base/strings.h"
#include "pkg/agentcore/discovery.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/printing.h"

namespace agentcore {

base::Error ensurePrinterReady(const std::string& printerName) {
  return checkPrinterReady(printerName);
}

base::Error checkPrinterReady(const std::string& printerName) {
  std::optional<std::string> status = listedPrinterStatus(printerName);
  // An unlisted printer has no status, which compares unequal to "offline", so it passes here just
  // like any status other than "offline"; the error is raised only for a printer that is listed as
  // offline.
  if (status != "offline") return {};
  return newPrintEngineError("PRINTER_OFFLINE",
                             base::Errorf("printer %q is offline", base::TrimSpace(printerName)));
}

}  // namespace agentcore
