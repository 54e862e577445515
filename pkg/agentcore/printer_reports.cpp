/*
 * Sends the discovered printers to the service, folds its answer into the local records and
 * repeats this in a loop until the context ends. Each pass runs discovery, then reportPrinters,
 * which builds the request and a matching local list under the same derived identifiers; the merge
 * then pairs the service's records with that list. The loop's state is the last discovery that was
 * reported successfully, which serves to log changes. The wait before each pass comes from
 * printerReportDelay, judged by the newest discovery and by whether its report failed.
 */
#include "pkg/agentcore/printer_reports.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "base/chan.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/timer.h"
#include "pkg/agentcore/cloud_api.h"
#include "pkg/agentcore/network.h"
#include "pkg/agentcore/timings.h"

namespace agentcore {

namespace {

// One printer as sent: every key always present.
struct reportedPrinter {
  std::string PrinterUID;
  std::string Name;
  std::string Status;
  std::vector<std::string> Capabilities;
  std::string Make;
  std::string Model;
  std::string Firmware;
};
BASE_JSON_FIELDS(reportedPrinter, (PrinterUID, "printer_uid"), (Name, "name"), (Status, "status"),
                 (Capabilities, "capabilities"), (Make, "make"), (Model, "model"),
                 (Firmware, "firmware"))

struct reportRequest {
  std::vector<reportedPrinter> Printers;
};
BASE_JSON_FIELDS(reportRequest, (Printers, "printers"))

struct reportResponse {
  // Optional, so that a missing or null list, which falls back to the reported records, differs
  // from an empty one, which gives an empty result.
  std::optional<std::vector<PrinterInfo>> Printers;
};
BASE_JSON_FIELDS(reportResponse, (Printers, "printers"))

std::string nameKey(std::string_view name) { return base::ToLower(base::TrimSpace(name)); }

// Logs the printers that are new or changed status since the last report,
// then those that are gone.
void logPrinterChanges(const Hooks& hooks, const std::vector<PrinterInfo>& previous,
                       const std::vector<PrinterInfo>& current) {
  // Keyed by the name exactly as discovered: a change of letter case alone is logged as one new
  // printer and one removed.
  std::map<std::string, std::string> before;
  for (const auto& p : previous) before[p.Name] = p.Status;
  std::set<std::string> now;
  for (const auto& p : current) {
    now.insert(p.Name);
    auto was = before.find(p.Name);
    if (was != before.end() && was->second == p.Status) continue;
    logf(hooks, "info", "printer status changed printer=%q previous=%s current=%s reason=%s", p.Name,
         was == before.end() ? std::string() : was->second, p.Status, p.StatusReason);
  }
  for (const auto& [name, status] : before) {
    if (!now.contains(name)) logf(hooks, "info", "printer removed printer=%q", name);
  }
}

}  // namespace

base::Result<std::vector<PrinterInfo>> reportPrinters(const base::Context& ctx,
                                                      const std::string& server,
                                                      const std::string& token,
                                                      const std::string& computerUID,
                                                      const std::vector<PrinterInfo>& printers) {
  reportRequest body;
  std::vector<PrinterInfo> reported;
  for (const auto& p : printers) {
    std::string name = base::TrimSpace(p.Name);
    if (name.empty()) continue;
    // The identifier hangs on the trimmed name in its own letter case: "  Office  " and "Office"
    // share one, "Office" and "office" do not, and renaming a printer gives it a new one.
    reportedPrinter sent{.PrinterUID = stableID("prnuid", computerUID + "|" + name),
                         .Name = name,
                         .Status = normalizeAgentPrinterStatus(p.Status),
                         .Capabilities = p.Capabilities.empty() ? inferPrinterCapabilities(p)
                                                                : p.Capabilities,
                         .Make = p.Make,
                         .Model = p.Model,
                         .Firmware = p.Firmware};
    // Only the fields that were sent are kept, so the status reason, driver and port names do not
    // come back from a report. The copy must be made before sent is moved into the body.
    reported.push_back({.PrinterUID = sent.PrinterUID,
                        .Name = sent.Name,
                        .Status = sent.Status,
                        .Capabilities = sent.Capabilities,
                        .Make = sent.Make,
                        .Model = sent.Model,
                        .Firmware = sent.Firmware});
    body.Printers.push_back(std::move(sent));
  }
  auto text = base::json::Marshal(body);
  if (!text.ok()) return text.error();
  auto req = base::http::NewRequest("POST", apiURL(server, "/v1/agents/printers/report"), *text);
  if (!req.ok()) return req.error();
  req->Header.Set("Authorization", "Bearer " + token);
  req->Header.Set("Content-Type", "application/json");
  // The service's message is left out here, so an error body is not read:
  // the bare status is the error.
  auto resp = doCloudRequest(ctx, cloudAPIClient(), *req, 0);
  if (!resp.ok()) return resp.error();
  // Redirects count as failures too, and the check comes before any decoding, so an error body is
  // never taken for a printer list.
  if (resp->StatusCode >= 300) return newStatusErr(resp->StatusCode);
  reportResponse answer;
  // The report has already been accepted here, so an unreadable answer is not an error. One bad
  // record, such as a code of 1.5, fails the whole decode and gives the full reported list, never
  // part of the answer.
  if (base::json::DecodeFirst(resp->Body, answer) || !answer.Printers) return reported;
  return mergeReportedPrintersWithLocalStatus(*answer.Printers, reported);
}

std::vector<PrinterInfo> mergeReportedPrintersWithLocalStatus(const std::vector<PrinterInfo>& service,
                                                              const std::vector<PrinterInfo>& reported) {
  // Both maps point into reported, which stays unchanged for the whole call. Where two entries
  // share a key, the later one replaces the earlier.
  std::map<std::string, const PrinterInfo*> byUID;
  std::map<std::string, const PrinterInfo*> byName;
  for (const auto& local : reported) {
    if (!local.PrinterUID.empty()) byUID[local.PrinterUID] = &local;
    if (std::string key = nameKey(local.Name); !key.empty()) byName[key] = &local;
  }
  std::vector<PrinterInfo> merged;
  merged.reserve(service.size());
  for (PrinterInfo record : service) {
    const PrinterInfo* local = nullptr;
    // The name is tried only when the identifier is unknown, so a printer renamed at the service
    // still finds its local record.
    if (auto it = byUID.find(record.PrinterUID); it != byUID.end()) {
      local = it->second;
    } else if (auto named = byName.find(nameKey(record.Name)); named != byName.end()) {
      local = named->second;
    }
    if (!local) {
      record.Status = normalizeAgentPrinterStatus(record.Status);
      merged.push_back(std::move(record));
      continue;
    }
    record.Status = normalizeAgentPrinterStatus(local->Status);
    if (record.Capabilities.empty()) {
      record.Capabilities =
          local->Capabilities.empty() ? inferPrinterCapabilities(*local) : local->Capabilities;
    }
    if (record.Make.empty()) record.Make = local->Make;
    if (record.Model.empty()) record.Model = local->Model;
    if (record.Firmware.empty()) record.Firmware = local->Firmware;
    merged.push_back(std::move(record));
  }
  return merged;
}

void watchPrinterReports(const base::Context& ctx, const std::string& server,
                         const std::string& token, const std::string& computerUID,
                         const PrinterDiscoveryConfig& discovery, std::vector<PrinterInfo> initial,
                         base::Duration interval, const Hooks& hooks,
                         printerReportCallback onReport) {
  // The lambda holds its own copy of the configuration for as long as the loop runs.
  watchPrinterReportsWithDiscovery(ctx, server, token, computerUID, std::move(initial), interval, hooks,
                                   std::move(onReport),
                                   [discovery] { return discoverPrinterInfos(discovery); });
}

void watchPrinterReportsWithDiscovery(const base::Context& ctx, const std::string& server,
                                      const std::string& token, const std::string& computerUID,
                                      std::vector<PrinterInfo> initial, base::Duration interval,
                                      const Hooks& hooks, printerReportCallback onReport,
                                      printerDiscoveryFunc discover) {
  std::vector<PrinterInfo> previous = std::move(initial);
  // The first report waits too: the caller's initial list sets the delay, and an offline printer
  // in it shortens that.
  base::Timer timer = base::NewTimer(printerReportDelay(previous, interval, false));
  base::Signal printersSignal = networkPrinterSignal(ctx);
  for (;;) {
    // Index 0 is the ended context; the timer and the signal both lead to the same pass. The
    // ctx.Err() check catches a context that ended while another case was picked.
    int woke = base::Select({base::Recv(ctx.Done()), base::Recv(timer), base::Recv(printersSignal)});
    if (woke == 0 || ctx.Err()) break;
    std::vector<PrinterInfo> discovered = discover();
    auto merged = reportPrinters(ctx, server, token, computerUID, discovered);
    if (!merged.ok()) {
      logf(hooks, "warn", "printer refresh report failed: %v", merged.error());
      // previous stays as it was, so the next successful report still logs changes first seen in
      // this pass.
      timer.Reset(printerReportDelay(discovered, interval, true));
      continue;
    }
    logPrinterChanges(hooks, previous, discovered);
    if (onReport) onReport(*merged);
    // The delay has to be worked out before discovered is moved into previous.
    timer.Reset(printerReportDelay(discovered, interval, false));
    previous = std::move(discovered);
  }
  timer.Stop();
}

base::Duration printerReportDelay(const std::vector<PrinterInfo>& printers, base::Duration interval,
                                  bool failed) {
  // The smaller value wins, so a retry never waits longer than the normal interval: 10 s against a
  // retry of 15 s gives 10 s.
  base::Duration retry = std::min(interval, timings().printerReportRetry);
  if (failed) return retry;
  for (const auto& p : printers) {
    if (normalizeAgentPrinterStatus(p.Status) == "offline") return retry;
  }
  return interval;
}

}  // namespace agentcore
