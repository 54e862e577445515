#include "pkg/agentcore/discovery.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/context.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/url.h"
#include "pkg/agentcore/printer_identity.h"
#include "pkg/agentcore/tcp_probe.h"
#include "pkg/agentcore/timings.h"
#include "pkg/agentcore/zpl.h"

namespace agentcore {

namespace {

constexpr std::string_view printerLinePrefix = "printer ";
// Queues described at once. Each costs three CUPS tool runs and maybe a few
// device probes, time spent mostly waiting for other processes and printers.
constexpr size_t kQueueWorkers = 8;

// A queue of the listing: its name and its trimmed state line.
struct listedQueue {
  std::string name;
  std::string line;
};

// The words after "printer " of a trimmed listing line; empty for other lines.
std::vector<std::string> printerLineWords(const std::string& line) {
  if (!base::HasPrefix(line, printerLinePrefix)) return {};
  return base::Fields(std::string_view(line).substr(printerLinePrefix.size()));
}

// The record of one queue named by a "lpstat -p" line.
PrinterInfo describeQueue(const std::string& name, const std::string& line,
                          const std::map<std::string, std::string>& alerts) {
  std::string status = printerStatusFromLPStatLine(line);
  if (auto alert = alerts.find(name); alert != alerts.end()) status = alert->second;
  std::string deviceURI = printerDeviceURI(name);
  std::string probed = printerStatusFromDeviceURI(deviceURI);
  if (!probed.empty()) status = probed;

  PrinterInfo printer{.Name = name, .Status = status, .DocumentFormats = cupsDocumentFormats(name)};
  printer.Capabilities = inferPrinterCapabilities(printer);

  std::string cupsMakeModel = cupsPrinterMakeModel(name);
  makeModel mm = cupsMakeModel.empty() ? derivePrinterMakeModel(name, "") : splitMakeModel(cupsMakeModel);
  printer.Make = mm.make;
  printer.Model = mm.model;

  if (isZPLPrinterSignal(printer.Name, printer.DriverName)) {
    rememberZebraPrinterHost(name, zebraHostFromDeviceURI(deviceURI));
    // A probe of the queue's own device already settled the status.
    if (probed.empty()) applyZebraReachability(printer);
    applyZebraIdentity(printer);
  }
  return printer;
}

// The records of the queues, in listing order, described kQueueWorkers at a time.
std::vector<PrinterInfo> describeQueues(const std::vector<listedQueue>& queues,
                                        const std::map<std::string, std::string>& alerts) {
  std::vector<PrinterInfo> described(queues.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next++) < queues.size();) {
      described[i] = describeQueue(queues[i].name, queues[i].line, alerts);
    }
  };
  base::WaitGroup workers;
  for (size_t w = 1; w < std::min(kQueueWorkers, queues.size()); ++w) workers.Go(work);
  work();
  workers.Wait();
  return described;
}

}  // namespace

base::Result<std::string> runCUPSTool(const std::string& path, const std::vector<std::string>& args) {
  return runCUPSTool(path, args, timings().cupsCommandTimeout);
}

base::Result<std::string> runCUPSTool(const std::string& path, const std::vector<std::string>& args,
                                      base::Duration bound) {
  base::CommandOutput out =
      base::RunCommand(base::Background(), {.Path = path, .Args = args, .Timeout = bound});
  if (!out.Err) return base::TrimSpace(out.Output);
  return base::Errorf("%s %v failed: %w, output=%s", base::fs::Base(path), args, out.Err,
                      base::TrimSpace(out.Output));
}

std::vector<PrinterInfo> discoverPrinterInfos(const PrinterDiscoveryConfig& cfg) {
  std::vector<PrinterInfo> printers = listSystemPrinterInfos();
  std::string configured = base::TrimSpace(cfg.OverridePrinter);
  if (!configured.empty()) {
    // Its capabilities are inferred when it is reported.
    printers = appendUniquePrinterInfo(std::move(printers), {.Name = configured, .Status = "online"});
  }
  if (cfg.VirtualFilePrinterEnabled) {
    printers = appendUniquePrinterInfo(std::move(printers),
                                       {.Name = std::string(virtualFilePrinterName),
                                        .Status = "online",
                                        .Capabilities = {"pdf", "raw"}});
  }
  return printers;
}

std::vector<PrinterInfo> listSystemPrinterInfos() {
  auto listing = runCUPSTool("lpstat", {"-p"});
  if (!listing.ok()) return {};
  std::map<std::string, std::string> alerts = printerStatusesFromCUPSDetails();
  std::vector<listedQueue> queues;
  for (const std::string& raw : base::Split(*listing, "\n")) {
    std::string line = base::TrimSpace(raw);
    std::vector<std::string> words = printerLineWords(line);
    if (words.empty()) continue;
    queues.push_back({words.front(), std::move(line)});
  }
  std::vector<PrinterInfo> printers;
  for (PrinterInfo& printer : describeQueues(queues, alerts)) {
    printers = appendUniquePrinterInfo(std::move(printers), std::move(printer));
  }
  return printers;
}

std::vector<std::string> inferPrinterCapabilities(const PrinterInfo& printer) {
  if (isZPLPrinterSignal(printer.Name, printer.DriverName)) return {"raw"};
  bool pdf = false;
  bool raw = false;
  for (const std::string& format : printer.DocumentFormats) {
    std::string f = base::ToLower(base::TrimSpace(format));
    if (f == "application/pdf") pdf = true;
    if (f == "application/octet-stream" || f == "application/vnd.cups-raw") raw = true;
  }
  if (!pdf && !raw) return {"pdf"};
  std::vector<std::string> caps;
  if (pdf) caps.push_back("pdf");
  if (raw) caps.push_back("raw");
  return caps;
}

std::vector<std::string> cupsDocumentFormats(std::string_view queue) {
  std::string name = base::TrimSpace(queue);
  if (name.empty()) return {};
  auto listing = runCUPSTool("lpoptions", {"-p", std::string(queue), "-l"});
  if (!listing.ok()) return {};
  return parseCUPSDocumentFormats(*listing);
}

std::vector<std::string> parseCUPSDocumentFormats(std::string_view listing) {
  std::vector<std::string> formats;
  for (const std::string& word : base::Fields(listing)) {
    std::string token = base::Trim(base::TrimSpace(word), "*");
    if (!base::Contains(token, "/")) continue;
    bool seen = false;
    for (const auto& f : formats) seen = seen || f == token;
    if (!seen) formats.push_back(std::move(token));
  }
  return formats;
}

std::map<std::string, std::string> printerStatusesFromCUPSDetails() {
  auto listing = runCUPSTool("lpstat", {"-l", "-p"});
  if (!listing.ok()) return {};
  std::map<std::string, std::string> statuses;
  std::string current;
  for (const std::string& raw : base::Split(*listing, "\n")) {
    std::string line = base::TrimSpace(raw);
    if (base::HasPrefix(line, printerLinePrefix)) {
      std::vector<std::string> words = printerLineWords(line);
      current = words.empty() ? "" : words.front();
      continue;
    }
    if (!current.empty() && printerStatusFromCUPSAlertLine(line) == "offline") {
      statuses[current] = "offline";
    }
  }
  return statuses;
}

std::string printerStatusFromCUPSAlertLine(std::string_view line) {
  std::string l = base::ToLower(base::TrimSpace(line));
  if (base::HasPrefix(l, "alerts:") && base::Contains(l, "offline")) return "offline";
  return "";
}

std::string printerStatusFromLPStatLine(std::string_view line) {
  std::string l = base::ToLower(base::TrimSpace(line));
  for (std::string_view word : {" disabled ", " paused ", " stopped ", " offline ", " rejecting "}) {
    if (base::Contains(l, word)) return "offline";
  }
  return "online";
}

std::string printerDeviceURI(std::string_view queue) {
  auto listing = runCUPSTool("lpstat", {"-v", std::string(queue)});
  if (!listing.ok()) return "";
  std::string prefix = "device for " + std::string(queue) + ":";
  for (const std::string& raw : base::Split(*listing, "\n")) {
    std::string line = base::TrimSpace(raw);
    if (base::HasPrefix(line, prefix)) return base::TrimSpace(std::string_view(line).substr(prefix.size()));
  }
  return "";
}

std::string printerStatusFromDeviceURI(std::string_view deviceURI) {
  std::string uri = base::TrimSpace(deviceURI);
  if (uri.empty()) return "";
  auto parsed = base::ParseUrl(uri);
  if (!parsed.ok() || !base::EqualFold(parsed->Scheme, "socket") || parsed->Host.empty()) return "";
  std::string addr = parsed->Host;
  if (!base::Contains(addr, ":")) addr += ":9100";
  return tcpReachable(addr, timings().deviceProbeTimeout) ? "online" : "offline";
}

std::string normalizeAgentPrinterStatus(std::string_view status) {
  return base::ToLower(base::TrimSpace(status)) == "offline" ? "offline" : "online";
}

std::vector<std::string> appendUnique(std::vector<std::string> list, std::string_view s) {
  std::string t = base::TrimSpace(s);
  if (t.empty()) return list;
  for (const auto& have : list) {
    if (base::EqualFold(have, t)) return list;
  }
  list.push_back(std::move(t));
  return list;
}

std::vector<PrinterInfo> appendUniquePrinterInfo(std::vector<PrinterInfo> list, PrinterInfo printer) {
  printer.Name = base::TrimSpace(printer.Name);
  printer.Status = normalizeAgentPrinterStatus(printer.Status);
  if (printer.Name.empty()) return list;
  for (const auto& have : list) {
    if (base::EqualFold(have.Name, printer.Name)) return list;
  }
  list.push_back(std::move(printer));
  return list;
}

}  // namespace agentcore
