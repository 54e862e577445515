// Printer discovery: the CUPS queues as lpstat and lpoptions describe them,
// then the configured printer, then the file printer, each name once.
//
//   auto printers = discoverPrinterInfos({.OverridePrinter = cfg.PrinterName,
//                                         .VirtualFilePrinterEnabled = cfg.VirtualFilePrinter});
//
// Discovery never fails: a tool that cannot run or answers with an error only
// contributes nothing. A queue's status comes from, in rising precedence, its
// lpstat state line, an offline alert of "lpstat -l -p", and a TCP probe of a
// socket:// device URI. Every status in a list is "online" or "offline".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "pkg/agentcore/agent.h"

namespace agentcore {

// The virtual printer that writes jobs into a folder.
inline constexpr std::string_view virtualFilePrinterName = "Orvanta Save to File";

struct PrinterDiscoveryConfig {
  std::string OverridePrinter;  // Config.PrinterName, possibly empty
  bool VirtualFilePrinterEnabled = false;
};

// CUPS queues, then the configured printer, then the file printer.
std::vector<PrinterInfo> discoverPrinterInfos(const PrinterDiscoveryConfig& cfg);

// The CUPS queues in the order "lpstat -p" lists them; empty when it fails.
std::vector<PrinterInfo> listSystemPrinterInfos();

// The status ("online" or "offline") that listSystemPrinterInfos would give
// the first queue named like printerName in any letter case, from one
// "lpstat -l -p -v" and that queue's own device and label printer probes; none
// when the name is blank, the queue is not listed or the listing fails. The
// readiness check of every job asks it, so it runs nothing the status does
// not depend on.
std::optional<std::string> listedPrinterStatus(std::string_view printerName);

// The content kinds a printer takes: ["raw"] for a label printer, else "pdf"
// and/or "raw" from its document formats, ["pdf"] when they say neither.
std::vector<std::string> inferPrinterCapabilities(const PrinterInfo& printer);

// The format tokens of "lpoptions -p <queue> -l"; empty for a blank name or a
// failing tool.
std::vector<std::string> cupsDocumentFormats(std::string_view queue);
// The words holding a "/", without surrounding "*", each once, in order.
std::vector<std::string> parseCUPSDocumentFormats(std::string_view listing);

// Queue name to "offline" for each queue with an offline alert in
// "lpstat -l -p"; empty when it fails.
std::map<std::string, std::string> printerStatusesFromCUPSDetails();
// "offline" for an "alerts:" line that mentions offline, else "".
std::string printerStatusFromCUPSAlertLine(std::string_view line);
// "offline" when the line says disabled, paused, stopped, offline or
// rejecting (as a word between blanks), else "online".
std::string printerStatusFromLPStatLine(std::string_view line);

// The queue's device URI from "lpstat -v <queue>", or "".
std::string printerDeviceURI(std::string_view queue);
// For a socket:// URI, "online" when its host (port 9100 unless written)
// accepts a TCP connection within the probe time-out, else "offline"; ""
// for any other URI.
std::string printerStatusFromDeviceURI(std::string_view deviceURI);

// "offline" or "online".
std::string normalizeAgentPrinterStatus(std::string_view status);

// The list with the trimmed text appended unless it is empty or already
// present regardless of letter case.
std::vector<std::string> appendUnique(std::vector<std::string> list, std::string_view s);
// The list with the record (name trimmed, status normalised) appended unless
// its name is empty or already present regardless of letter case.
std::vector<PrinterInfo> appendUniquePrinterInfo(std::vector<PrinterInfo> list, PrinterInfo printer);

// Runs a CUPS tool like runCommand, bounded by the CUPS command time-out or
// by the bound given; a run cut off by its bound has base::DeadlineExceeded
// in its error's chain. env, when not empty, is the tool's whole environment.
base::Result<std::string> runCUPSTool(const std::string& path, const std::vector<std::string>& args);
base::Result<std::string> runCUPSTool(const std::string& path, const std::vector<std::string>& args,
                                      base::Duration bound, std::vector<std::string> env = {});

}  // namespace agentcore
