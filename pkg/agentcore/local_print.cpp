/*
 * Lets a web page print through the agent: a POST passes the origin rule, its body is bounded,
 * decoded and checked, the printer is looked up, the document is decoded or downloaded, and the
 * job is printed before the answer goes out. A helper that takes the response writer and returns
 * false has already answered, so its caller must return without writing again. The cloud record is
 * made by a separate task once printing has ended, so its outcome can't change what the page is
 * told. Sizes and time limits come from timings().
 */
#include "pkg/agentcore/local_print.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <utility>

#include "base/encoding.h"
#include "base/format.h"
#include "base/http_server.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/time.h"
#include "base/url.h"
#include "pkg/agentcore/cloud_api.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/printing.h"
#include "pkg/agentcore/timings.h"

namespace agentcore {

namespace {

// Appended to the server address once that has lost its trailing slashes, so it must keep its
// leading one.
constexpr std::string_view kLocalRecordPath = "/v1/print-jobs/local-records";

// A literal IPv4 address in 127.0.0.0/8, or ::1 (also as ::ffff:127.x.y.z).
bool isLoopbackIP(const std::string& host) {
  // inet_pton takes only literals, so a name such as "localhost" fails both parses and is refused
  // without a lookup.
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

void writeLocalPrintError(base::http::ResponseWriter& w, int status, const std::string& code,
                          const std::string& message) {
  writeLocalPrintJSON(w, status, base::json::Value::Object{{"code", code}, {"message", message}});
}

void methodNotAllowed(base::http::ResponseWriter& w) {
  writeLocalPrintError(w, 405, "METHOD_NOT_ALLOWED", "method not allowed");
}

// A missing, zero or negative count means one copy. The print options and the cloud record both
// take the count from here, so they agree.
int64_t effectiveCopies(const localPrintRequest& req) { return req.Copies > 0 ? req.Copies : 1; }

// The request body, bounded so that no caller can make the agent hold more
// than the limit; false when it has already answered.
bool readLocalPrintBody(base::http::ResponseWriter& w, base::http::Request& r, std::string* body) {
  const int64_t limit = timings().localPrintBodyLimit;
  const std::string tooLarge = base::Sprintf("request body exceeds %d bytes", limit);
  // A declared length over the limit is refused before the body is read; ReadAll below bounds what
  // really arrives.
  if (r.ContentLength > limit) {
    writeLocalPrintError(w, 413, "INVALID_REQUEST", tooLarge);
    return false;
  }
  auto read = base::http::ReadAll(*r.Body, limit);
  if (!read.ok()) {
    // Only an oversized body gets 413. Other read failures, such as a broken connection, are
    // answered like a body that doesn't parse.
    if (base::Is(read.error(), base::http::ErrBodyTooLarge)) {
      writeLocalPrintError(w, 413, "INVALID_REQUEST", tooLarge);
    } else {
      writeLocalPrintError(w, 400, "INVALID_REQUEST", "invalid json");
    }
    return false;
  }
  *body = std::move(*read);
  return true;
}

// A status outside 200-299 ends a download before its body is read.
class contentURLStatusErr : public base::ErrorImpl {
 public:
  explicit contentURLStatusErr(int code) : code_(code) {}
  std::string Text() const override { return base::Sprintf("content_url returned status %d", code_); }

 private:
  int code_;
};

base::Result<std::string> downloadLocalPrintContent(const base::Context& ctx, const std::string& url,
                                                    const LocalPrintConfig& cfg) {
  // One copy serves the whole download, so the limit enforced and the limit named in the error are
  // the same.
  const Timings t = timings();
  auto req = base::http::NewRequest("GET", url);
  if (!req.ok()) return req.error();
  const base::http::Client& client = cfg.Client ? *cfg.Client : agentHTTPClient();
  // Bound to the page's request, and to a time limit of its own: a server
  // that trickles bytes must not hold the request forever.
  auto [downloadCtx, cancel] = base::WithTimeout(ctx, t.localPrintDownloadTimeout);
  base::http::BodyOptions body{
      .Limit = t.localPrintContentLimit,
      .OnHeader = [](const base::http::Response& resp) -> base::Error {
        if (resp.StatusCode < 200 || resp.StatusCode > 299) {
          return base::MakeError<contentURLStatusErr>(resp.StatusCode);
        }
        return {};
      }};
  auto resp = client.Do(downloadCtx, *req, body);
  // The body is already held in resp, so the context can be released here, ahead of the several
  // returns below.
  cancel();
  if (!resp.ok()) {
    if (base::Is(resp.error(), base::http::ErrResponseTooLarge)) {
      return base::Errorf("content_url response exceeds %d bytes", t.localPrintContentLimit);
    }
    // The error made in OnHeader is recognised by its type and passed on as its bare text, which
    // handleLocalPrintJob puts into its 400 answer.
    if (auto* status = dynamic_cast<const contentURLStatusErr*>(resp.error().impl())) {
      return base::NewError(status->Text());
    }
    return resp.error();
  }
  // A 204, or a 200 without a body, passes the status check and is stopped here, so an empty
  // document never reaches the print function.
  if (resp->Body.empty()) return base::NewError("empty job content");
  return std::move(resp->Body);
}

void serveHealth(base::http::ResponseWriter& w, base::http::Request& r, const LocalPrintConfig& cfg) {
  if (!allowLocalPrintOrigin(w, r, cfg.Server)) return;
  // A browser's preflight. The origin check has already set the CORS headers, so an empty 204
  // completes the answer.
  if (r.Method == "OPTIONS") {
    w.WriteHeader(204);
    return;
  }
  if (r.Method != "GET") {
    methodNotAllowed(w);
    return;
  }
  writeLocalPrintJSON(w, 200, base::json::Value::Object{{"status", "ok"}, {"local_print", true}});
}

void servePrintJobs(base::http::ResponseWriter& w, base::http::Request& r, const LocalPrintConfig& cfg) {
  // This comes before the method check so that a refused origin gets 403 whatever the method, and
  // so that a 405 to an allowed origin carries the headers that let the page read it.
  if (!allowLocalPrintOrigin(w, r, cfg.Server)) return;
  if (r.Method == "OPTIONS") {
    w.WriteHeader(204);
    return;
  }
  if (r.Method != "POST") {
    methodNotAllowed(w);
    return;
  }
  handleLocalPrintJob(w, r, cfg);
}

}  // namespace

base::Error validateLocalPrintAddr(std::string_view addr) {
  auto hostPort = base::SplitHostPort(addr);
  if (!hostPort.ok()) return base::Errorf("invalid local print address: %w", hostPort.error());
  const auto& [host, port] = *hostPort;
  if (port.empty()) return base::NewError("invalid local print address: missing port");
  // An empty host, as in ":17891", is no IP literal either and is refused, which keeps the server
  // from listening on every interface.
  if (!isLoopbackIP(host)) return base::NewError("local print address must bind to a loopback IP");
  return {};
}

bool isAllowedLocalPrintOrigin(std::string_view origin, const std::string& server) {
  auto parsed = base::ParseUrl(origin);
  if (!parsed.ok()) return false;
  // Only the host decides; scheme and port are ignored, so a page on localhost passes from any
  // port. It is lowered because the comparisons below are with lower-case text.
  std::string host = base::ToLower(parsed->Hostname());
  if (host.empty()) return false;
  if (host == "localhost" || host == "127.0.0.1" || host == "::1") return true;
  // The dot before the domain matters: "app.orvanta.io" passes, "myorvanta.io" doesn't.
  if (host == kServiceDomain || base::HasSuffix(host, "." + std::string(kServiceDomain))) return true;
  auto configured = base::ParseUrl(server);
  if (!configured.ok()) return false;
  std::string serverHost = configured->Hostname();
  // Without a host in the configured address, only the fixed hosts above are allowed.
  return !serverHost.empty() && base::EqualFold(host, serverHost);
}

bool allowLocalPrintOrigin(base::http::ResponseWriter& w, const base::http::Request& r,
                           const std::string& server) {
  std::string origin = base::TrimSpace(r.Header.Get("Origin"));
  // Programs other than browsers usually send no Origin. They pass without CORS headers, so the
  // rule binds only requests that state an origin.
  if (origin.empty()) return true;
  if (!isAllowedLocalPrintOrigin(origin, server)) {
    writeLocalPrintError(w, 403, "FORBIDDEN", "origin not allowed");
    return false;
  }
  base::http::Header& h = w.Header();
  h.Set("Access-Control-Allow-Origin", origin);
  // The answer names the caller's origin, so a cache must not reuse it for a page of another
  // origin.
  h.Set("Vary", "Origin");
  h.Set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  h.Set("Access-Control-Allow-Headers", "Content-Type");
  return true;
}

// Checks run from cheap to costly: the fields, then the printer, then the content, which may need
// a download. A request refused in these steps leaves no cloud record; once the print function has
// run, a record task is started for success and failure alike.
void handleLocalPrintJob(base::http::ResponseWriter& w, base::http::Request& r,
                         const LocalPrintConfig& cfg) {
  localPrintRequest req;
  {
    // The raw body lives only in this block, so its memory is freed before the document is decoded
    // or downloaded.
    std::string body;
    if (!readLocalPrintBody(w, r, &body)) return;
    if (base::json::DecodeFirst(body, req)) {
      writeLocalPrintError(w, 400, "INVALID_REQUEST", "invalid json");
      return;
    }
  }
  // Trimming comes before the checks, so a field of blanks counts as absent. The content type is
  // compared as sent: "PDF" is refused.
  req.PrinterID = base::TrimSpace(req.PrinterID);
  req.Content = base::TrimSpace(req.Content);
  req.ContentURL = base::TrimSpace(req.ContentURL);

  // Zero stands for a code that wasn't given, so only negative codes are refused here.
  if (req.PrinterCode < 0) {
    writeLocalPrintError(w, 400, "INVALID_REQUEST", "printer_code must be positive");
    return;
  }
  if (req.PrinterID.empty() && req.PrinterCode == 0) {
    writeLocalPrintError(w, 400, "INVALID_REQUEST", "printer_id or printer_code required");
    return;
  }
  // The two are equal when both are empty or both are filled, the two cases to refuse.
  if (req.Content.empty() == req.ContentURL.empty()) {
    writeLocalPrintError(w, 400, "INVALID_REQUEST", "exactly one of content or content_url required");
    return;
  }
  if (req.ContentType != "pdf" && req.ContentType != "raw") {
    writeLocalPrintError(w, 400, "INVALID_REQUEST", "content_type must be pdf or raw");
    return;
  }
  std::optional<PrinterInfo> printer = resolveLocalPrinter(req, cfg);
  if (!printer) {
    writeLocalPrintError(w, 404, "NOT_FOUND", "printer not found");
    return;
  }
  auto content = localPrintContent(r.Ctx, req, cfg);
  if (!content.ok()) {
    writeLocalPrintError(w, 400, "INVALID_REQUEST", content.error().Text());
    return;
  }
  // The record needs neither the document nor its text form.
  std::string().swap(req.Content);

  const int64_t copies = effectiveCopies(req);
  // The request's own count replaces any "copies" among the options: a count of 3 with an option
  // of 9 prints 3. Only this copy changes; the record gets the options as the page sent them.
  JobOptions options = req.Options.value_or(JobOptions{});
  options["copies"] = base::json::Value(copies);
  const std::string jobID = newLocalJobID();

  // A page never chooses where the file printer writes: without a print
  // function of the configuration's, the option is taken out as the run's
  // own print function does.
  const PrintFunc print = cfg.PrintFunc ? cfg.PrintFunc : printJobWithVirtualFilePrinterDir("");
  base::Error err = print(*content, req.ContentType, printer->Name, &options);
  // The document may be large, so its memory goes back before the record task and the answer.
  std::string().swap(*content);
  if (err) {
    std::string code = printFailureReasonCode(err);
    std::string message = printFailureMessage(err);
    // Everything is captured by value because the task may still run after this handler has
    // returned and the request is gone.
    base::Go([cfg, req, jobID, code, message] {
      recordLocalPrintJob(cfg, req, jobID, "failed", code, message);
    });
    writeLocalPrintError(w, 502, code, message);
    return;
  }
  base::Go([cfg, req, jobID] { recordLocalPrintJob(cfg, req, jobID, "completed", "", "printed locally"); });
  writeLocalPrintJSON(w, 201,
                      base::json::Value::Object{{"id", jobID},
                                                {"status", "completed"},
                                                {"printer_id", printer->ID},
                                                {"printer_code", printer->Code},
                                                {"delivery_mode", "local_agent"}});
}

base::Result<std::string> localPrintContent(const base::Context& ctx, const localPrintRequest& req,
                                            const LocalPrintConfig& cfg) {
  // The caller has made sure that exactly one source is set; given both, this would use the
  // content and ignore the URL.
  if (!req.Content.empty()) {
    auto bytes = base::Base64Decode(req.Content);
    if (!bytes.ok()) return base::NewError("content must be base64");
    if (bytes->empty()) return base::NewError("empty job content");
    const int64_t limit = timings().localPrintContentLimit;
    // The limit applies to decoded bytes, as it does to a download. Base64 text is a third longer:
    // 3000 bytes arrive as 4000 characters.
    if (static_cast<int64_t>(bytes->size()) > limit) {
      return base::Errorf("content exceeds %d bytes", limit);
    }
    return std::move(*bytes);
  }
  // Checked before any request is made, so other schemes never reach the client.
  if (base::Error err = validateHTTPURL(req.ContentURL)) return err;
  return downloadLocalPrintContent(ctx, req.ContentURL, cfg);
}

base::Error validateHTTPURL(std::string_view url) {
  auto parsed = base::ParseUrl(url);
  // Both parts are needed: "/doc.pdf" has neither, and "//host/doc.pdf" lacks the scheme.
  if (!parsed.ok() || parsed->Scheme.empty() || parsed->Host.empty()) {
    return base::NewError("content_url must be an absolute http or https url");
  }
  std::string scheme = base::ToLower(parsed->Scheme);
  if (scheme != "http" && scheme != "https") return base::NewError("content_url must use http or https");
  return {};
}

std::optional<PrinterInfo> resolveLocalPrinter(const localPrintRequest& req,
                                               const LocalPrintConfig& cfg) {
  std::vector<PrinterInfo> provided;
  if (cfg.PrinterProvider) provided = cfg.PrinterProvider();
  // A provider's empty list means no printers; it doesn't fall back to the configured ones.
  const std::vector<PrinterInfo>& printers = cfg.PrinterProvider ? provided : cfg.Printers;
  for (const PrinterInfo& p : printers) {
    // Either key is enough, and list order decides. For identifier "a" and code 7, an earlier
    // printer with code 7 wins over a later one named "a". The guards keep an absent key from
    // matching a printer whose own is empty or zero.
    if (!req.PrinterID.empty() && req.PrinterID == p.ID) return p;
    if (req.PrinterCode > 0 && req.PrinterCode == p.Code) return p;
  }
  return std::nullopt;
}

void recordLocalPrintJob(const LocalPrintConfig& cfg, const localPrintRequest& req,
                         const std::string& localJobID, const std::string& status,
                         const std::string& reasonCode, const std::string& message) {
  std::string server = base::TrimRight(base::TrimSpace(cfg.Server), "/");
  std::string key = base::TrimSpace(cfg.APIKey);
  // Without a server or a key nothing is recorded; printing itself needs neither.
  if (server.empty() || key.empty()) return;

  localRecordRequest record{.PrinterID = req.PrinterID,
                            .PrinterCode = req.PrinterCode,
                            .ContentType = req.ContentType,
                            .Copies = effectiveCopies(req),
                            .Options = req.Options,
                            .LocalJobID = localJobID,
                            .Status = status,
                            .ReasonCode = reasonCode,
                            .Message = message};
  auto body = base::json::Marshal(record);
  if (!body.ok()) return;
  auto httpReq = base::http::NewRequest("POST", server + std::string(kLocalRecordPath), std::move(*body));
  if (!httpReq.ok()) return;
  httpReq->Header.Set("Authorization", "Bearer " + key);
  httpReq->Header.Set("Content-Type", "application/json");

  const base::http::Client& client = cfg.Client ? *cfg.Client : agentHTTPClient();
  // Not the page's context: the record must go on after the page has its answer or has left, so
  // the time limit alone ends it.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), timings().localRecordTimeout);
  // The answer's body is of no use; it is dropped as it arrives.
  auto resp = client.Do(ctx, *httpReq, {.OnData = [](std::string_view) { return base::Error(); }});
  cancel();
  if (!resp.ok()) {
    logf(cfg.Hooks, "warn", "local print cloud record failed: %v", resp.error());
    return;
  }
  // An answer with an error status still counts as a response, so it is checked apart from the
  // failures above. The record isn't sent again.
  if (resp->StatusCode < 200 || resp->StatusCode > 299) {
    logf(cfg.Hooks, "warn", "local print cloud record returned HTTP %d", resp->StatusCode);
  }
}

void writeLocalPrintJSON(base::http::ResponseWriter& w, int status, const base::json::Value& value) {
  auto text = base::json::MarshalLine(value);
  // Headers must be set before WriteHeader, which sends them with the status. If the value can't
  // be encoded, the status still goes out, without a body.
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  if (text.ok()) (void)w.Write(*text);
}

std::string newLocalJobID() { return "local_" + base::FormatInt(base::Now().UnixNano(), 36); }

base::http::Handler NewLocalPrintHandler(const LocalPrintConfig& cfg) {
  base::http::ServeMux mux;
  // Each route keeps its own copy of the configuration, so the handler may outlive the caller's;
  // the client behind its pointer is still shared.
  mux.Handle("/health", [cfg](base::http::ResponseWriter& w, base::http::Request& r) {
    serveHealth(w, r, cfg);
  });
  mux.Handle("/v1/print-jobs", [cfg](base::http::ResponseWriter& w, base::http::Request& r) {
    servePrintJobs(w, r, cfg);
  });
  return mux;
}

base::Error StartLocalPrintServer(const base::Context& ctx, LocalPrintConfig cfg) {
  const Timings t = timings();
  std::string addr = base::TrimSpace(cfg.Addr);
  // The default is filled in before the check, so it has to pass the loopback rule too.
  if (addr.empty()) addr = std::string(kDefaultLocalPrintAddr);
  if (base::Error err = validateLocalPrintAddr(addr)) return err;

  base::http::Server server(NewLocalPrintHandler(cfg),
                            {.ReadHeaderTimeout = t.localPrintHeaderTimeout,
                             .IdleTimeout = t.localPrintIdleTimeout,
                             .BodyStallTimeout = t.localPrintBodyStallTimeout,
                             .WriteStallTimeout = t.localPrintWriteStallTimeout,
                             .ShutdownTimeout = t.localPrintShutdownTimeout,
                             .MaxConns = t.localPrintMaxConns});
  logf(cfg.Hooks, "info", "local print server listening on http://%s", addr);
  // Stopped before it started: the port is left to the next server.
  if (ctx.Err()) return {};
  if (base::Error err = server.Listen(addr)) return err;
  return server.Serve(ctx);
}

}  // namespace agentcore
