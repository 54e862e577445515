// The local print endpoint: a plain HTTP server on a loopback address through
// which a web page prints straight through the agent. A page posts the target
// printer and the document to "/v1/print-jobs", the agent prints it at once
// under the printer's lock, answers with the outcome and records the job with
// the cloud service in the background; "/health" tells a page the agent is
// there. Only pages on this computer, on the service's domain or on the
// configured server's host may call it from a browser.
//
//   agentcore::LocalPrintConfig cfg{.Addr = "127.0.0.1:17891", .Server = server,
//                                   .APIKey = token, .Printers = reported,
//                                   .PrintFunc = printJobWithVirtualFilePrinterDir(dir),
//                                   .Hooks = hooks};
//   base::Error err = agentcore::StartLocalPrintServer(ctx, cfg);  // until ctx ends
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/http.h"
#include "base/http_client.h"
#include "base/json.h"
#include "pkg/agentcore/agent.h"

namespace agentcore {

// The settings of one local print server.
struct LocalPrintConfig {
  std::string Addr;    // listening address; blank: "127.0.0.1:17891"
  std::string Server;  // cloud API base address: origin rule and cloud record
  std::string APIKey;  // credential of the cloud record
  std::vector<PrinterInfo> Printers;
  // When set, asked for the printers on every request instead of Printers.
  std::function<std::vector<PrinterInfo>()> PrinterProvider;
  // Prints one job; empty: printJob, the file printer writing into the
  // current folder whatever folder the page names.
  agentcore::PrintFunc PrintFunc;
  // Client of content downloads and the cloud record; null: the defaults. It
  // must outlive the server and its record tasks.
  const base::http::Client* Client = nullptr;
  agentcore::Hooks Hooks;
};

// Serves until ctx ends (then no error); otherwise the error that stopped it:
// an invalid address, or a failure to listen or serve.
base::Error StartLocalPrintServer(const base::Context& ctx, LocalPrintConfig cfg);

// The handler of "/health" and "/v1/print-jobs"; other paths get 404.
base::http::Handler NewLocalPrintHandler(const LocalPrintConfig& cfg);

// ---- The endpoint's steps, for the package and its tests.

inline constexpr std::string_view kDefaultLocalPrintAddr = "127.0.0.1:17891";
// Pages under this domain may call the endpoint.
inline constexpr std::string_view kServiceDomain = "orvanta.io";

// The body of a print request.
struct localPrintRequest {
  std::string PrinterID;
  int64_t PrinterCode = 0;
  std::string ContentType;
  std::string Content;
  std::string ContentURL;
  int64_t Copies = 0;
  std::optional<JobOptions> Options;
};
BASE_JSON_FIELDS(localPrintRequest, (PrinterID, "printer_id"), (PrinterCode, "printer_code"),
                 (ContentType, "content_type"), (Content, "content"), (ContentURL, "content_url"),
                 (Copies, "copies"), (Options, "options"))

// The body that records a local job with the cloud service.
struct localRecordRequest {
  std::string PrinterID;
  int64_t PrinterCode = 0;
  std::string ContentType;
  int64_t Copies = 0;
  std::optional<JobOptions> Options;
  std::string LocalJobID;
  std::string Status;
  std::string ReasonCode;
  std::string Message;
};
BASE_JSON_FIELDS(localRecordRequest, (PrinterID, "printer_id"), (PrinterCode, "printer_code"),
                 (ContentType, "content_type"), (Copies, "copies"), (Options, "options"),
                 (LocalJobID, "local_job_id"), (Status, "status"),
                 (ReasonCode, "reason_code", base::json::OmitEmpty),
                 (Message, "message", base::json::OmitEmpty))

// Nothing when addr is "host:port" with a loopback IP literal as host.
base::Error validateLocalPrintAddr(std::string_view addr);

// Applies the origin rule; false when it has already answered (403).
bool allowLocalPrintOrigin(base::http::ResponseWriter& w, const base::http::Request& r,
                           const std::string& server);
// Whether a page of this origin may call the endpoint.
bool isAllowedLocalPrintOrigin(std::string_view origin, const std::string& server);

// Serves one print request.
void handleLocalPrintJob(base::http::ResponseWriter& w, base::http::Request& r,
                         const LocalPrintConfig& cfg);

// The document's bytes, decoded from "content" or downloaded from "content_url".
base::Result<std::string> localPrintContent(const base::Context& ctx, const localPrintRequest& req,
                                            const LocalPrintConfig& cfg);
// Nothing when url is an absolute http or https URL.
base::Error validateHTTPURL(std::string_view url);

// The first printer matching the request's identifier or code.
std::optional<PrinterInfo> resolveLocalPrinter(const localPrintRequest& req,
                                               const LocalPrintConfig& cfg);

// Records a local job with the cloud service; failures are only logged.
void recordLocalPrintJob(const LocalPrintConfig& cfg, const localPrintRequest& req,
                         const std::string& localJobID, const std::string& status,
                         const std::string& reasonCode, const std::string& message);

// "Content-Type: application/json", the status, then value as compact JSON
// with sorted keys and a final line feed.
void writeLocalPrintJSON(base::http::ResponseWriter& w, int status, const base::json::Value& value);

// "local_" and the time in nanoseconds since the epoch in base 36.
std::string newLocalJobID();

}  // namespace agentcore
