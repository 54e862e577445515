// Stand-ins for the label-printer checks that discovery calls, until they
// arrive: no printer is taken for a label printer, and nothing is probed.
#include "pkg/agentcore/zpl.h"

namespace agentcore {

bool isZPLPrinterSignal(std::string_view, std::string_view) { return false; }

std::string zebraHostFromDeviceURI(std::string_view) { return ""; }

void rememberZebraPrinterHost(std::string_view, std::string_view) {}

void applyZebraReachability(PrinterInfo&) {}

void applyZebraIdentity(PrinterInfo&) {}

}  // namespace agentcore
