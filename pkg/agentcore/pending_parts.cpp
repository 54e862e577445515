// Small stand-ins for the discovery, reporting, job and printing pieces until
// their full versions arrive; each one steps aside when its own file exists.
// Each does the least the session needs.
#include <atomic>

#include "base/encoding.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/strings.h"
#include "pkg/agentcore/cloud_api.h"
#include "pkg/agentcore/discovery.h"
#include "pkg/agentcore/job_queue.h"
#include "pkg/agentcore/job_worker.h"
#include "pkg/agentcore/local_print.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/printer_reports.h"
#include "pkg/agentcore/printing.h"
#include "pkg/agentcore/recent_jobs.h"

namespace agentcore {

namespace {

struct reportReq {
  std::vector<PrinterInfo> Printers;
};
BASE_JSON_FIELDS(reportReq, (Printers, "printers"))

struct reportResp {
  std::optional<std::vector<PrinterInfo>> Printers;
};
BASE_JSON_FIELDS(reportResp, (Printers, "printers"))

struct contentResp {
  std::string Content;
  std::string ContentType;
};
BASE_JSON_FIELDS(contentResp, (Content, "content"), (ContentType, "content_type"))


}  // namespace

#if !__has_include("pkg/agentcore/discovery.cpp")
std::vector<PrinterInfo> discoverPrinterInfos(const PrinterDiscoveryConfig& cfg) {
  std::vector<PrinterInfo> out;
  std::string name = base::TrimSpace(cfg.OverridePrinter);
  if (!name.empty()) out.push_back({.Name = name, .Status = "online"});
  if (cfg.VirtualFilePrinterEnabled) {
    out.push_back({.Name = "Orvanta Save to File", .Status = "online"});
  }
  return out;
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

std::string normalizeAgentPrinterStatus(std::string_view status) {
  return base::ToLower(base::TrimSpace(status)) == "offline" ? "offline" : "online";
}

#endif

#if !__has_include("pkg/agentcore/printer_reports.cpp")
base::Result<std::vector<PrinterInfo>> reportPrinters(const base::Context& ctx,
                                                      const std::string& server,
                                                      const std::string& token,
                                                      const std::string& computerUID,
                                                      const std::vector<PrinterInfo>& printers) {
  reportReq body;
  for (const auto& p : printers) {
    std::string name = base::TrimSpace(p.Name);
    if (name.empty()) continue;
    body.Printers.push_back({.PrinterUID = stableID("prnuid", computerUID + "|" + name),
                             .Name = name,
                             .Status = normalizeAgentPrinterStatus(p.Status),
                             .Capabilities = p.Capabilities});
  }
  auto text = base::json::Marshal(body);
  if (!text.ok()) return text.error();
  auto req = base::http::NewRequest("POST", apiURL(server, "/v1/agents/printers/report"), *text);
  if (!req.ok()) return req.error();
  req->Header.Set("Authorization", "Bearer " + token);
  req->Header.Set("Content-Type", "application/json");
  auto resp = cloudAPIClient().Do(ctx, *req);
  if (!resp.ok()) return resp.error();
  if (resp->StatusCode >= 300) return newStatusErr(resp->StatusCode);
  reportResp decoded;
  if (base::json::DecodeFirst(resp->Body, decoded) || !decoded.Printers) return body.Printers;
  return *decoded.Printers;
}

void watchPrinterReports(const base::Context& ctx, const std::string&, const std::string&,
                         const std::string&, const PrinterDiscoveryConfig&, std::vector<PrinterInfo>,
                         base::Duration, const Hooks&,
                         std::function<void(const std::vector<PrinterInfo>&)>) {
  ctx.Done().Wait();
}

#endif

#if !__has_include("pkg/agentcore/print_engine.cpp")
void setPrintDiagnosticLogger(printLogFunc) {}

#endif

#if !__has_include("pkg/agentcore/printing.cpp")
PrintFunc printJobWithVirtualFilePrinterDir(const std::string&) {
  return [](const std::string&, const std::string&, const std::string&, JobOptions*) {
    return base::NewError("printing is not available");
  };
}

#endif

#if !__has_include("pkg/agentcore/job_queue.cpp")
std::string printerKey(std::string_view printerName) {
  return base::ToLower(base::TrimSpace(printerName));
}

printerJobRunner::printerJobRunner(std::function<void(const dispatchedJob&)> run)
    : run_(std::move(run)) {}

bool printerJobRunner::enqueue(dispatchedJob job) {
  std::string key = printerKey(job.printerName);
  std::lock_guard lock(mu_);
  if (closed_) return false;
  queues_[key].push_back(std::move(job));
  if (!active_[key]) {
    active_[key] = true;
    wg_.Add(1);
    base::Go([this, key] {
      drain(key);
      wg_.Done();
    });
  }
  return true;
}

void printerJobRunner::drain(const std::string& key) {
  for (;;) {
    dispatchedJob job;
    {
      std::lock_guard lock(mu_);
      auto& q = queues_[key];
      if (q.empty()) {
        active_[key] = false;
        return;
      }
      job = std::move(q.front());
      q.erase(q.begin());
    }
    run_(job);
  }
}

printerJobRunner::~printerJobRunner() { closeAndWait(); }

void printerJobRunner::closeAndWait() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  wg_.Wait();
}

#endif

#if !__has_include("pkg/agentcore/recent_jobs.cpp")
void recentJobs::add(RecentJob job) {
  if (job.FinishedAt.IsZero()) job.FinishedAt = base::Now().UTC();
  std::lock_guard lock(mu_);
  items_.insert(items_.begin(), std::move(job));
  if (items_.size() > capacity_) items_.resize(capacity_);
}

std::vector<RecentJob> recentJobs::snapshot() const {
  std::lock_guard lock(mu_);
  return items_;
}

#endif

#if !__has_include("pkg/agentcore/job_worker.cpp")
jobResultRecorder newJobResultRecorder(std::shared_ptr<recentJobs> recent,
                                       std::shared_ptr<lockedStatus> status, Hooks hooks) {
  return [recent, status, hooks](const dispatchedJob& job, RecentJob result) {
    result.JobID = job.jobID;
    result.PrinterName = job.printerName;
    result.Copies = 1;
    if (recent) recent->add(result);
    Status copy;
    {
      std::lock_guard lock(status->mu);
      if (result.Status == "completed") status->status.JobsTotal++;
      status->status.RecentJobs = recent ? recent->snapshot() : std::vector<RecentJob>{};
      copy = status->status;
    }
    if (hooks.OnStatus) hooks.OnStatus(copy);
  };
}

std::function<void(const dispatchedJob&)> newJobWorker(Hooks hooks, writeJSONFunc writeJSON,
                                                       std::string token,
                                                       jobResultRecorder record, PrintFunc print) {
  return [=](const dispatchedJob& job) {
    auto report = [&](std::string state, std::string reason, std::string message) {
      base::json::Value::Object payload{{"job_id", job.jobID}, {"status", state}};
      if (!reason.empty()) payload["reason_code"] = reason;
      if (!message.empty()) payload["message"] = message;
      writeJSON(base::json::Value::Object{{"type", "job.status"}, {"payload", payload}});
    };
    auto fail = [&](std::string reason, const base::Error& err) {
      record(job, {.Status = "failed", .ReasonCode = reason, .Message = err.Text()});
      report("failed", reason, err.Text());
    };
    logf(hooks, "info", "printing job_id=%s printer=%s", job.jobID, job.printerName);
    report("printing", "", "");
    base::http::Client client;
    auto req = base::http::NewRequest("GET", job.downloadURL);
    if (!req.ok()) return fail("DOWNLOAD_FAILED", req.error());
    req->Header.Set("Authorization", "Bearer " + token);
    auto resp = client.Do(base::Background(), *req);
    if (!resp.ok()) return fail("DOWNLOAD_FAILED", resp.error());
    if (resp->StatusCode >= 300) return fail("DOWNLOAD_FAILED", errStatusResponse(*resp));
    contentResp content;
    if (base::Error err = base::json::DecodeFirst(resp->Body, content)) {
      return fail("DOWNLOAD_FAILED", err);
    }
    auto bytes = base::Base64Decode(content.Content);
    if (!bytes.ok()) return fail("DOWNLOAD_FAILED", bytes.error());
    std::string type = content.ContentType.empty() ? "raw" : content.ContentType;
    JobOptions options = job.options.value_or(JobOptions{});
    if (base::Error err = print(*bytes, type, job.printerName, job.options ? &options : nullptr)) {
      return fail("PRINT_ERROR", err);
    }
    record(job, {.Status = "completed"});
    report("completed", "", "");
    logf(hooks, "info", "job completed job_id=%s", job.jobID);
  };
}

std::string rewriteDownloadURL(const std::string& downloadURL, const std::string&) {
  return downloadURL;
}

#endif

#if !__has_include("pkg/agentcore/local_print.cpp")
base::Error StartLocalPrintServer(const base::Context& ctx, LocalPrintConfig) {
  ctx.Done().Wait();
  return {};
}

#endif

}  // namespace agentcore
