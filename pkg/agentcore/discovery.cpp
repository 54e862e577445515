#include "pkg/agentcore/discovery.h"

#include <algorithm>
#include <atomic>
#include <optional>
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

// The status of one listed queue: its state line, overruled by an offline
// alert, overruled by a probe of a socket:// device.
struct queueState {
  std::string status;
  std::string deviceURI;
  bool probed = false;  // the device URI gave the verdict
};

queueState queueStatus(const std::string& name, const std::string& line,
                       const std::map<std::string, std::string>& alerts, std::string deviceURI) {
  queueState q{.status = printerStatusFromLPStatLine(line), .deviceURI = std::move(deviceURI)};
  if (auto alert = alerts.find(name); alert != alerts.end()) q.status = alert->second;
  std::string probed = printerStatusFromDeviceURI(q.deviceURI);
  q.probed = !probed.empty();
  if (q.probed) q.status = probed;
  return q;
}

// Queue name to "offline" for the queues with an offline alert in a
// "lpstat -l -p" listing.
std::map<std::string, std::string> offlineAlerts(const std::string& listing) {
  std::map<std::string, std::string> statuses;
  std::string current;
  for (const std::string& raw : base::Split(listing, "\n")) {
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

// The device URI of a "device for <queue>: <uri>" line of a listing, or "".
std::string deviceURIFromListing(const std::string& listing, std::string_view queue) {
  std::string prefix = "device for " + std::string(queue) + ":";
  for (const std::string& raw : base::Split(listing, "\n")) {
    std::string line = base::TrimSpace(raw);
    if (base::HasPrefix(line, prefix)) return base::TrimSpace(std::string_view(line).substr(prefix.size()));
  }
  return "";
}

// The queues of a listing, in its order.
std::vector<listedQueue> listedQueues(const std::string& listing) {
  std::vector<listedQueue> queues;
  for (const std::string& raw : base::Split(listing, "\n")) {
    std::string line = base::TrimSpace(raw);
    std::vector<std::string> words = printerLineWords(line);
    if (words.empty()) continue;
    queues.push_back({words.front(), std::move(line)});
  }
  return queues;
}

// One queue while it is described.
struct describedQueue {
  PrinterInfo printer;
  queueState state;
  bool label = false;
  std::optional<std::string> labelHost;  // the host table's entry at the queue's turn
};

// What CUPS says of one queue: status, formats, capabilities, make and model.
describedQueue describeFromCUPS(const listedQueue& queue, const std::map<std::string, std::string>& alerts) {
  describedQueue d{.state = queueStatus(queue.name, queue.line, alerts, printerDeviceURI(queue.name))};
  d.printer = PrinterInfo{.Name = queue.name, .Status = d.state.status,
                          .DocumentFormats = cupsDocumentFormats(queue.name)};
  d.printer.Capabilities = inferPrinterCapabilities(d.printer);
  std::string cupsMakeModel = cupsPrinterMakeModel(queue.name);
  makeModel mm = cupsMakeModel.empty() ? derivePrinterMakeModel(queue.name, "") : splitMakeModel(cupsMakeModel);
  d.printer.Make = mm.make;
  d.printer.Model = mm.model;
  d.label = isZPLPrinterSignal(d.printer.Name, d.printer.DriverName);
  return d;
}

// A label printer's host goes into the host table; the table's entry right
// after is the host this queue is probed and asked at. Done in listing order,
// so queues whose names differ only in letter case settle the table as one
// after the other would.
void rememberLabelHost(describedQueue& d) {
  if (!d.label) return;
  rememberZebraPrinterHost(d.printer.Name, zebraHostFromDeviceURI(d.state.deviceURI));
  d.labelHost = zebraPrinterHost(d.printer.Name);
}

void probeLabelPrinter(describedQueue& d) {
  if (!d.label) return;
  // A probe of the queue's own device already settled the status.
  if (!d.state.probed) applyZebraReachabilityAt(d.printer, d.labelHost);
  applyZebraIdentityAt(d.printer, d.labelHost);
}

// Runs step on every element, kQueueWorkers at a time.
template <class T, class Step>
void forEachAtOnce(std::vector<T>& items, Step step) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next++) < items.size();) step(items[i]);
  };
  base::WaitGroup workers;
  for (size_t w = 1; w < std::min(kQueueWorkers, items.size()); ++w) workers.Go(work);
  work();
  workers.Wait();
}

// The records of the queues, in listing order. Each queue's CUPS tools and
// its label printer's exchanges run kQueueWorkers at a time; the host table is
// written between the two, in listing order.
std::vector<PrinterInfo> describeQueues(const std::vector<listedQueue>& queues,
                                        const std::map<std::string, std::string>& alerts) {
  std::vector<describedQueue> described(queues.size());
  std::vector<size_t> order(queues.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  forEachAtOnce(order, [&](size_t i) { described[i] = describeFromCUPS(queues[i], alerts); });
  for (describedQueue& d : described) rememberLabelHost(d);
  forEachAtOnce(described, probeLabelPrinter);
  std::vector<PrinterInfo> printers;
  printers.reserve(described.size());
  for (describedQueue& d : described) printers.push_back(std::move(d.printer));
  return printers;
}

}  // namespace

base::Result<std::string> runCUPSTool(const std::string& path, const std::vector<std::string>& args) {
  return runCUPSTool(path, args, timings().cupsCommandTimeout);
}

base::Result<std::string> runCUPSTool(const std::string& path, const std::vector<std::string>& args,
                                      base::Duration bound, std::vector<std::string> env) {
  base::CommandOutput out = base::RunCommand(
      base::Background(), {.Path = path, .Args = args, .Env = std::move(env), .Timeout = bound});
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
  std::vector<PrinterInfo> printers;
  for (PrinterInfo& printer : describeQueues(listedQueues(*listing), alerts)) {
    printers = appendUniquePrinterInfo(std::move(printers), std::move(printer));
  }
  return printers;
}

std::optional<std::string> listedPrinterStatus(std::string_view printerName) {
  std::string name = base::TrimSpace(printerName);
  if (name.empty()) return std::nullopt;
  // One run says all the status depends on: the long listing holds the state
  // lines of the short one and the alerts, and -v adds every device.
  auto listing = runCUPSTool("lpstat", {"-l", "-p", "-v"});
  if (!listing.ok()) return std::nullopt;
  for (const listedQueue& queue : listedQueues(*listing)) {
    if (!base::EqualFold(queue.name, name)) continue;
    describedQueue d{.printer = {.Name = queue.name},
                     .state = queueStatus(queue.name, queue.line, offlineAlerts(*listing),
                                          deviceURIFromListing(*listing, queue.name)),
                     .label = isZPLPrinterSignal(queue.name, "")};
    d.printer.Status = d.state.status;
    rememberLabelHost(d);
    if (d.label && !d.state.probed) applyZebraReachabilityAt(d.printer, d.labelHost);
    return normalizeAgentPrinterStatus(d.printer.Status);
  }
  return std::nullopt;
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
  return offlineAlerts(*listing);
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
  // A name that begins with "-" is joined to its "-v", where lpstat cannot
  // read it as options.
  std::string arg = std::string(queue);
  auto listing = base::HasPrefix(arg, "-") ? runCUPSTool("lpstat", {"-v" + arg})
                                           : runCUPSTool("lpstat", {"-v", arg});
  if (!listing.ok()) return "";
  return deviceURIFromListing(*listing, queue);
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
