// The local print endpoint over real loopback HTTP: the origin rule, every
// route and method, the request checks in their order, content from base64 or
// a loopback download, the print call, the cloud record, the server's start
// and stop, and its place in an agent run.
#include "pkg/agentcore/local_print.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "pkg/agentcore/agent_test_util.h"
#include "pkg/agentcore/discovery.h"
#include "pkg/agentcore/local_print_test_util.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/timings.h"
#include "testsupport/fake_cloud.h"

namespace agentcore {
namespace {

using base::json::Value;
using localprinttest::freeLoopbackPort;
using localprinttest::kBound;
using localprinttest::RunningEndpoint;
using localprinttest::ServedHandler;

// Tests the local print endpoint from single rules up to a whole agent run. The fixture serves the
// handler on loopback with a recorder in place of the print operation and a second server for
// downloads; a test sends a request with call() and compares the answer with the recorded print
// calls. Other tests follow the job record to a fake cloud, call the origin and address rules
// directly, start and stop the server, and let an agent register repeatedly on one port. Where a
// test needs a smaller limit or timeout, it puts ScopedTimings in force before the endpoint is
// served.
constexpr std::string_view kAllowedPage = "http://localhost:5173";
// The headers a permitted cross-origin answer carries. Cases without CORS check that each of them
// is absent, Vary included.
const char* const kCORSHeaders[] = {"Access-Control-Allow-Origin", "Vary", "Access-Control-Allow-Methods",
                                    "Access-Control-Allow-Headers"};

// Status 0 means that no HTTP answer came; the body then holds the error text.
struct Reply {
  int status = 0;
  std::string body;
  base::http::Header header;
};

// An empty origin sends no Origin header at all, as a caller that is not a web page would.
// Redirects are not followed, so a redirect would show as its own status, for instance on the
// paths with a trailing slash.
Reply call(const std::string& base, const std::string& method, const std::string& path,
           const std::string& body = "", std::string_view origin = "") {
  static const base::http::Client client({.Timeout = kBound, .FollowRedirects = false});
  auto req = base::http::NewRequest(method, base + path, body);
  if (!req.ok()) return {.body = req.error().Text()};
  if (!origin.empty()) req->Header.Set("Origin", std::string(origin));
  if (!body.empty()) req->Header.Set("Content-Type", "application/json");
  auto resp = client.Do(base::Background(), *req);
  if (!resp.ok()) return {.body = resp.error().Text()};
  return {.status = resp->StatusCode, .body = resp->Body, .header = resp->Header};
}

// The answer with its job id made comparable: "local_*".
std::string withoutJobID(const std::string& body) {
  size_t at = body.find("\"id\":\"local_");
  if (at == std::string::npos) return body;
  // 12 is the length of the searched text, so start is the first character of the id's variable
  // part: "id":"local_abc" becomes "id":"local_*". A body without such an id was returned
  // unchanged above.
  size_t start = at + 12;
  size_t end = body.find('"', start);
  return body.substr(0, start) + "*" + body.substr(end);
}

// The "id" of an answer or a record.
std::string jobIDOf(const std::string& body, std::string_view key = "id") {
  Value v;
  // Text that is not JSON gives "", the same as a missing key, so callers see a failed comparison
  // and not a crash.
  if (base::json::Unmarshal(body, v)) return "";
  const Value* id = v.Find(key);
  return id ? id->AsString() : "";
}

// One call of the print operation.
struct PrintCall {
  std::string content;
  std::string contentType;
  std::string printer;
  // A null options pointer is recorded as the text "null", which sets it apart from empty options.
  std::string options;  // JSON
};

// Print calls as made; "Offline_Zebra" fails with a reason code, "Jammed" without one.
class PrintRecorder {
 public:
  // The returned function points back at this recorder, which must therefore outlive each handler
  // using it. In the fixture it does: the recorder is a member, while the endpoints are locals of
  // the test body.
  PrintFunc func() {
    return [this](const std::string& content, const std::string& contentType, const std::string& printer,
                  JobOptions* options) -> base::Error {
      {
        // Handlers run outside the test's thread, hence the lock. The call is stored before the
        // outcome is chosen, so failed prints count as calls too.
        std::lock_guard lock(mu_);
        calls_.push_back({content, contentType, printer, options ? *base::json::Marshal(*options) : "null"});
      }
      // An engine error carries its own code into the 502 answer and the record; the plain error
      // for "Jammed" is answered with the general PRINT_ERROR.
      if (printer == "Offline_Zebra") {
        return newPrintEngineError("PRINTER_OFFLINE", base::NewError("printer \"Offline_Zebra\" is offline"));
      }
      if (printer == "Jammed") return base::NewError("lp failed: exit status 1");
      return {};
    };
  }
  // Returns a copy taken under the lock, so a test can go through it while requests are still
  // coming in.
  std::vector<PrintCall> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<PrintCall> calls_;
};

// Answers for content_url downloads.
void serveContent(base::http::ResponseWriter& w, base::http::Request& r) {
  const std::string& path = r.URL.Path;
  if (path == "/doc.pdf") {
    (void)w.Write("%PDF-1.4 local");
  } else if (path == "/empty") {
    w.WriteHeader(200);
  } else if (base::HasPrefix(path, "/bytes/")) {
    // The size follows the 7 characters of "/bytes/": "/bytes/1025" answers 1025 times 'x'. A size
    // that does not parse gives an empty body.
    auto n = base::ParseInt(path.substr(7), 10, 64);
    (void)w.Write(std::string(n.ok() ? static_cast<size_t>(*n) : 0, 'x'));
  } else if (path == "/stall") {
    // A server that sends the header and a few bytes, then nothing.
    w.Header().Set("Content-Length", "100");
    w.WriteHeader(200);
    (void)w.Write("%PDF");
    // Holds the answer open after 4 of the 100 announced bytes. It ends when the downloader goes
    // away, or after kBound, so the handler cannot hang for good.
    base::Select({base::Recv(r.Ctx.Done()), base::After(kBound)});
  } else {
    // Paths not listed above end here; the "/missing" case relies on it for its 404.
    base::http::NotFound(w, r);
  }
}

std::shared_ptr<agenttest::Recorder> newRecorder() { return std::make_shared<agenttest::Recorder>(); }

// Hooks that keep the recorder alive for record tasks that outlive a test.
Hooks sharedHooks(const std::shared_ptr<agenttest::Recorder>& rec) {
  // The lambda holds its own shared pointer, so a log line written after the test body has
  // returned still has a recorder to go to.
  return {.OnLog = [rec](const std::string& level, const std::string& message) {
    rec->hooks().OnLog(level, message);
  }};
}

// The names select the outcome in PrintRecorder: "Office" prints and the other two fail. The order
// matters as well, because a request that matches two entries gets the first one.
const std::vector<PrinterInfo> kPrinters = {
    {.ID = "p1", .Code = 11, .Name = "Office"},
    {.ID = "p2", .Code = 12, .Name = "Offline_Zebra"},
    {.ID = "p3", .Code = 13, .Name = "Jammed"},
};

// The endpoint's handler served on loopback with recorded printing and a
// content server beside it.
class LocalPrintEndpoint : public ::testing::Test {
 protected:
  LocalPrintEndpoint() : content_(serveContent) {}

  void SetUp() override { ASSERT_FALSE(content_.listenError()) << content_.listenError().Text(); }

  // Serves a handler built from config() with the given changes.
  std::unique_ptr<ServedHandler> serve(const std::function<void(LocalPrintConfig&)>& change = {}) {
    // No API key is set, and without one no record is sent, so tests that use these defaults never
    // contact the server named here.
    LocalPrintConfig cfg{.Server = "https://print.example.com", .Printers = kPrinters,
                         .PrintFunc = printer_.func()};
    // Runs after the defaults are in place, so a test can replace any of them, even clear the
    // print function.
    if (change) change(cfg);
    auto served = std::make_unique<ServedHandler>(NewLocalPrintHandler(cfg));
    EXPECT_FALSE(served->listenError()) << served->listenError().Text();
    return served;
  }

  std::string contentURL(const std::string& path) const { return content_.url() + path; }

  PrintRecorder printer_;
  ServedHandler content_;
};

TEST_F(LocalPrintEndpoint, AnswersEveryRouteMethodOriginAndRequestError) {
  // The two limits are far enough apart to be reached separately. Content of 1025 bytes is 1368
  // characters in base64, well within the body limit of 65536, so it gets as far as the content
  // check. The case with 70000 characters of padding fails on the body itself.
  Timings t;
  t.localPrintBodyLimit = 65536;
  t.localPrintContentLimit = 1024;
  ScopedTimings limits(t);
  auto endpoint = serve();

  // The expected answers are compared as exact text, so the order of the keys and the final
  // newline are part of what is checked.
  const std::string ok = R"({"local_print":true,"status":"ok"})" "\n";
  const std::string forbidden = R"({"code":"FORBIDDEN","message":"origin not allowed"})" "\n";
  const std::string notAllowed = R"({"code":"METHOD_NOT_ALLOWED","message":"method not allowed"})" "\n";
  auto invalid = [](const std::string& message) {
    return R"({"code":"INVALID_REQUEST","message":")" + message + "\"}\n";
  };
  const std::string printed =
      R"({"delivery_mode":"local_agent","id":"local_*","printer_code":11,"printer_id":"p1","status":"completed"})"
      "\n";
  const std::string b64 = base::Base64Encode("^XA^XZ");
  // Completes a valid start of a job with the fields under test. With no fields the trailing comma
  // makes the JSON invalid, which does not matter in the one case that does so: its path is
  // answered 404 before the body counts.
  auto job = [&](const std::string& fields) {
    return R"({"printer_id":"p1","content_type":"raw",)" + fields + "}";
  };

  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::string_view origin;
    std::string body;
    int status;
    std::string answer;  // the body with its job id made comparable
    // Whether the four CORS headers are expected. Errors carry them too when the origin is
    // allowed, so that the page can read the reason.
    bool cors;
  };
  // Several bodies break more than one rule, so the message shows which check runs first. The
  // negative code comes without type or content, the "PNG" job has both sources as well as a bad
  // type, and the unknown printer comes with content that is not base64. Reordering the handler's
  // checks changes these answers.
  const Case cases[] = {
      // Origins and routes.
      {"health without an origin", "GET", "/health", "", "", 200, ok, false},
      {"health from an allowed page", "GET", "/health", kAllowedPage, "", 200, ok, true},
      {"refused origin", "GET", "/health", "http://127.0.0.2:8080", "", 403, forbidden, false},
      {"origin null", "POST", "/v1/print-jobs", "null", job(R"("content":")" + b64 + "\""), 403, forbidden, false},
      {"allowed preflight", "OPTIONS", "/v1/print-jobs", kAllowedPage, "", 204, "", true},
      {"refused preflight", "OPTIONS", "/v1/print-jobs", "https://evil.example", "", 403, forbidden, false},
      {"health preflight without an origin", "OPTIONS", "/health", "", "", 204, "", false},
      {"HEAD on health", "HEAD", "/health", "", "", 405, "", false},
      {"PUT on health keeps the page's headers", "PUT", "/health", kAllowedPage, "", 405, notAllowed, true},
      {"GET on print-jobs", "GET", "/v1/print-jobs", "", "", 405, notAllowed, false},
      {"health with a trailing slash", "GET", "/health/", "https://evil.example", "", 404,
       "404 page not found\n", false},
      {"print-jobs with a trailing slash", "POST", "/v1/print-jobs/", "", job(""), 404, "404 page not found\n",
       false},
      // The request checks, in their order.
      {"empty body", "POST", "/v1/print-jobs", "", "", 400, invalid("invalid json"), false},
      {"syntax error", "POST", "/v1/print-jobs", "", R"({"printer_id":)", 400, invalid("invalid json"), false},
      {"printer_code as a string", "POST", "/v1/print-jobs", "", R"({"printer_code":"11"})", 400,
       invalid("invalid json"), false},
      {"negative code before everything else", "POST", "/v1/print-jobs", "",
       R"({"printer_id":"p1","printer_code":-1})", 400, invalid("printer_code must be positive"), false},
      {"no printer named", "POST", "/v1/print-jobs", "", R"({"printer_id":"  ","content_type":"raw"})", 400,
       invalid("printer_id or printer_code required"), false},
      {"content and url before the type", "POST", "/v1/print-jobs", "",
       R"({"printer_id":"p1","content_type":"PNG","content":"aGk=","content_url":"http://x/"})", 400,
       invalid("exactly one of content or content_url required"), false},
      {"neither content nor url", "POST", "/v1/print-jobs", "", job(R"("content":"","content_url":"  ")"), 400,
       invalid("exactly one of content or content_url required"), false},
      {"type in capitals", "POST", "/v1/print-jobs", "",
       R"({"printer_id":"p1","content_type":"PDF","content":"aGk="})", 400,
       invalid("content_type must be pdf or raw"), false},
      {"type with a leading blank", "POST", "/v1/print-jobs", "",
       R"({"printer_id":"p1","content_type":" pdf","content":"aGk="})", 400,
       invalid("content_type must be pdf or raw"), false},
      {"type absent", "POST", "/v1/print-jobs", "", R"({"printer_id":"p1","content":"aGk="})", 400,
       invalid("content_type must be pdf or raw"), false},
      {"printer resolved before the content", "POST", "/v1/print-jobs", "",
       R"({"printer_id":"nope","printer_code":99,"content_type":"raw","content":"not base64!"})", 404,
       R"({"code":"NOT_FOUND","message":"printer not found"})" "\n", false},
      {"content not base64", "POST", "/v1/print-jobs", "", job(R"("content":"not base64!")"), 400,
       invalid("content must be base64"), false},
      {"url with the ftp scheme", "POST", "/v1/print-jobs", "", job(R"("content_url":"ftp://127.0.0.1/a.pdf")"),
       400, invalid("content_url must use http or https"), false},
      {"relative url", "POST", "/v1/print-jobs", "", job(R"("content_url":"/doc.pdf")"), 400,
       invalid("content_url must be an absolute http or https url"), false},
      {"download answering 404", "POST", "/v1/print-jobs", "",
       job(R"("content_url":")" + contentURL("/missing") + "\""), 400,
       invalid("content_url returned status 404"), false},
      {"empty download", "POST", "/v1/print-jobs", "", job(R"("content_url":")" + contentURL("/empty") + "\""),
       400, invalid("empty job content"), false},
      {"print failure with a reason code", "POST", "/v1/print-jobs", kAllowedPage,
       R"({"printer_id":"p2","content_type":"raw","content":")" + b64 + "\"}", 502,
       R"({"code":"PRINTER_OFFLINE","message":"printer \"Offline_Zebra\" is offline"})" "\n", true},
      {"print failure without one", "POST", "/v1/print-jobs", "",
       R"({"printer_code":13,"content_type":"raw","content":")" + b64 + "\"}", 502,
       R"({"code":"PRINT_ERROR","message":"lp failed: exit status 1"})" "\n", false},
      {"printed", "POST", "/v1/print-jobs", kAllowedPage, job(R"("content":")" + b64 + "\""), 201, printed, true},
      // Bounds of what a caller can make the agent hold.
      {"body over the limit", "POST", "/v1/print-jobs", "",
       job(R"("content":")" + b64 + R"(","pad":")" + std::string(70000, 'x') + "\""), 413,
       invalid("request body exceeds 65536 bytes"), false},
      {"decoded content over the limit", "POST", "/v1/print-jobs", "",
       job(R"("content":")" + base::Base64Encode(std::string(1025, 'x')) + "\""), 400,
       invalid("content exceeds 1024 bytes"), false},
      {"download over the limit", "POST", "/v1/print-jobs", "",
       job(R"("content_url":")" + contentURL("/bytes/1025") + "\""), 400,
       invalid("content_url response exceeds 1024 bytes"), false},
      {"download at the limit", "POST", "/v1/print-jobs", "",
       job(R"("content_url":")" + contentURL("/bytes/1024") + "\""), 201, printed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = call(endpoint->url(), c.method, c.path, c.body, c.origin);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(withoutJobID(r.body), c.answer);
    // Unknown routes answer 404 in plain text, so that status is left out. This also passes over
    // the JSON answer for an unknown printer, which shares it.
    if (!c.answer.empty() && c.status != 404) {
      EXPECT_EQ(r.header.Get("Content-Type"), "application/json");
    }
    if (c.cors) {
      // Comparing the whole list demands exactly one value, the caller's own origin and not a
      // wildcard.
      EXPECT_EQ(r.header.Values("Access-Control-Allow-Origin"), std::vector<std::string>{std::string(c.origin)});
      EXPECT_EQ(r.header.Get("Vary"), "Origin");
      EXPECT_EQ(r.header.Get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
      EXPECT_EQ(r.header.Get("Access-Control-Allow-Headers"), "Content-Type");
    } else {
      // A refused or absent origin must get none of them: a single one left over would fail here.
      for (const char* h : kCORSHeaders) EXPECT_FALSE(r.header.Has(h)) << h;
    }
    // Neither header may appear in any case, allowed origin or not.
    EXPECT_FALSE(r.header.Has("Access-Control-Allow-Credentials"));
    EXPECT_FALSE(r.header.Has("Access-Control-Max-Age"));
  }
  // Only the failures and the two printed jobs reached the printers.
  auto calls = printer_.calls();
  // The recorder keeps the order of the table: the two failing printers, the plain printed job,
  // and the download at the limit. A fifth call would mean that a refused request had still been
  // printed.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].printer, "Offline_Zebra");
  EXPECT_EQ(calls[1].printer, "Jammed");
  EXPECT_EQ(calls[3].content, std::string(1024, 'x'));
}

TEST_F(LocalPrintEndpoint, ABodyOfUnknownLengthIsCutAtTheLimit) {
  Timings t;
  // The body below has more than 10000 characters, so the limit is passed while it is being read.
  t.localPrintBodyLimit = 4096;
  ScopedTimings limits(t);
  auto endpoint = serve();
  // Chunked: the endpoint cannot refuse it from its length and must stop reading.
  auto req = base::http::NewRequest("POST", endpoint->url() + "/v1/print-jobs",
                                    R"({"printer_id":"p1","pad":")" + std::string(10000, 'x') + "\"}");
  ASSERT_TRUE(req.ok());
  // Chunked transfer announces no length, which leaves counting while reading as the only way to
  // notice the excess.
  req->Header.Set("Transfer-Encoding", "chunked");
  base::http::Client client({.Timeout = kBound});
  auto resp = client.Do(base::Background(), *req);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  // The job also lacks a type and content, yet the answer is 413 and not 400: the size is judged
  // before the fields.
  EXPECT_EQ(resp->StatusCode, 413);
  EXPECT_EQ(resp->Body, R"({"code":"INVALID_REQUEST","message":"request body exceeds 4096 bytes"})" "\n");
  EXPECT_TRUE(printer_.calls().empty());
}

TEST_F(LocalPrintEndpoint, PrintsWithTheResolvedPrinterContentAndOptions) {
  auto endpoint = serve();
  struct Case {
    std::string name;
    std::string body;
    // What the print operation must receive after the handler has resolved the printer, decoded or
    // downloaded the content and merged the copies into the options.
    PrintCall want;
    std::string printerID;  // of the answer
    int64_t printerCode;
  };
  // Blanks around the id and the content are dropped, and line breaks inside base64 are ignored.
  // Copies of 0 or -3 become 1. Top-level copies of 2 replace the 5 in the options while "tray"
  // stays. With id "p3" and code 11 the printer is "Office": it matches by code and stands before
  // "p3" in the list.
  const Case cases[] = {
      {"copies 0 prints one", R"({"printer_id":" p1 ","content_type":"raw","content":" aGVsbG8= ","copies":0})",
       {"hello", "raw", "Office", R"({"copies":1})"}, "p1", 11},
      {"top-level copies win over the options'",
       R"({"printer_id":"p1","content_type":"pdf","content":"aGVs\r\nbG8=","copies":2,)"
       R"("options":{"copies":5,"tray":"2"}})",
       {"hello", "pdf", "Office", R"({"copies":2,"tray":"2"})"}, "p1", 11},
      {"by code alone", R"({"printer_code":12,"content_type":"raw","content":"aGk=","copies":-3})",
       {"hi", "raw", "Offline_Zebra", R"({"copies":1})"}, "p2", 12},
      {"either match, first in the list", R"({"printer_id":"p3","printer_code":11,"content_type":"raw","content":"aGk="})",
       {"hi", "raw", "Office", R"({"copies":1})"}, "p1", 11},
      {"downloaded", R"({"printer_id":"p1","content_type":"pdf","content_url":" )" + contentURL("/doc.pdf") + R"( "})",
       {"%PDF-1.4 local", "pdf", "Office", R"({"copies":1})"}, "p1", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one recorder, so each is judged by the one call it adds.
    size_t before = printer_.calls().size();
    Reply r = call(endpoint->url(), "POST", "/v1/print-jobs", c.body);
    auto calls = printer_.calls();
    ASSERT_EQ(calls.size(), before + 1) << r.status << " " << r.body;
    const PrintCall& got = calls.back();
    EXPECT_EQ(got.content, c.want.content);
    EXPECT_EQ(got.contentType, c.want.contentType);
    EXPECT_EQ(got.printer, c.want.printer);
    EXPECT_EQ(got.options, c.want.options);
    // This printer fails by design and its 502 answer has no printer fields to compare.
    if (c.want.printer == "Offline_Zebra") continue;
    EXPECT_EQ(r.status, 201);
    Value answer;
    ASSERT_FALSE(base::json::Unmarshal(r.body, answer)) << r.body;
    EXPECT_EQ(answer.Find("printer_id")->AsString(), c.printerID);
    EXPECT_EQ(answer.Find("printer_code")->AsInt(), c.printerCode);
  }
}

TEST_F(LocalPrintEndpoint, WithoutAPrintFunctionThePageCannotChooseTheFilePrinterFolder) {
  auto dir = base::fs::MkdirTemp("", "local-file-printer-*");
  ASSERT_TRUE(dir.ok());
  // The current folder belongs to the whole process, so it is remembered here and put back below.
  auto wd = base::fs::Getwd();
  ASSERT_TRUE(wd.ok());
  ASSERT_EQ(::chdir(dir->c_str()), 0);
  // Lies inside the folder that is listed later: if the page's option were obeyed, the listing
  // would show this name instead of a job file.
  const std::string chosen = base::fs::Join(*dir, "chosen-by-page");
  auto endpoint = serve([](LocalPrintConfig& cfg) {
    // Without a print function the handler uses its default one, and the printer name below
    // selects the file printer there.
    cfg.PrintFunc = nullptr;
    cfg.Printers = {{.ID = "fp", .Code = 9, .Name = "Orvanta Save to File"}};
  });
  Reply r = call(endpoint->url(), "POST", "/v1/print-jobs",
                 R"({"printer_id":"fp","content_type":"pdf","content":"aGVsbG8=",)"
                 R"("options":{"virtual_file_printer_dir":")" + chosen + R"("}})");
  // Listed before the cleanup, but judged only after the old folder is back, so that a failed
  // check cannot leave later tests in a removed directory.
  auto written = base::fs::ReadDir(*dir);
  ASSERT_EQ(::chdir(wd->c_str()), 0);
  (void)base::fs::RemoveAll(*dir);

  EXPECT_EQ(r.status, 201) << r.body;
  ASSERT_TRUE(written.ok());
  ASSERT_EQ(written->size(), 1u) << "the job goes into the current folder, and nowhere else";
  EXPECT_TRUE(base::HasPrefix((*written)[0], "orvanta-job-")) << (*written)[0];
}

TEST_F(LocalPrintEndpoint, JobIDsAreLocalBase36Nanoseconds) {
  // Two clock readings enclose the creation of the id. Its digits, read as base 36, must give a
  // time between them, ends included.
  int64_t before = base::Now().UnixNano();
  std::string id = newLocalJobID();
  int64_t after = base::Now().UnixNano();
  ASSERT_TRUE(base::HasPrefix(id, "local_")) << id;
  // Skips the 6 characters of "local_".
  std::string digits = id.substr(6);
  for (char c : digits) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << id;
  auto ns = base::ParseInt(digits, 36, 64);
  ASSERT_TRUE(ns.ok()) << id;
  EXPECT_GE(*ns, before);
  EXPECT_LE(*ns, after);
}

TEST_F(LocalPrintEndpoint, APrinterProviderIsAskedOnEveryRequest) {
  // The list and its lock are shared pointers because the provider is called from the server's
  // handlers while the test changes the list.
  auto provided = std::make_shared<std::vector<PrinterInfo>>();
  auto mu = std::make_shared<std::mutex>();
  auto endpoint = serve([&](LocalPrintConfig& cfg) {
    cfg.PrinterProvider = [provided, mu] {
      std::lock_guard lock(*mu);
      return *provided;
    };
  });
  const std::string body = R"({"printer_id":"p9","content_type":"raw","content":"aGk="})";
  // The same body is sent twice to the same handler. Only the provided list changes in between, so
  // 404 followed by 201 shows that it is not read once and kept.
  EXPECT_EQ(call(endpoint->url(), "POST", "/v1/print-jobs", body).status, 404);
  {
    std::lock_guard lock(*mu);
    provided->push_back({.ID = "p9", .Code = 9, .Name = "Later"});
  }
  EXPECT_EQ(call(endpoint->url(), "POST", "/v1/print-jobs", body).status, 201);
  ASSERT_EQ(printer_.calls().size(), 1u);
  EXPECT_EQ(printer_.calls()[0].printer, "Later");
}

TEST_F(LocalPrintEndpoint, ADownloadThatStallsEndsAtItsTimeLimit) {
  Timings t;
  // The content server would hold the download for up to kBound; this much shorter limit is what
  // has to end it.
  t.localPrintDownloadTimeout = 300 * base::Millisecond;
  ScopedTimings limits(t);
  auto endpoint = serve();
  Reply r = call(endpoint->url(), "POST", "/v1/print-jobs",
                 R"({"printer_id":"p1","content_type":"pdf","content_url":")" + contentURL("/stall") + "\"}");
  // A failed download counts as a bad request, 400, and not as a print failure, 502: the print
  // operation was never called.
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(base::Contains(r.body, "context deadline exceeded")) << r.body;
  EXPECT_TRUE(printer_.calls().empty());
}

TEST_F(LocalPrintEndpoint, DownloadsAreLimitedToFiftyMebibytes) {
  // Served without shrunk timings, so the default limit applies: 50 * 1024 * 1024 = 52428800
  // bytes.
  auto endpoint = serve();
  auto post = [&](int64_t size) {
    return call(endpoint->url(), "POST", "/v1/print-jobs",
                R"({"printer_id":"p1","content_type":"pdf","content_url":")" +
                    contentURL("/bytes/" + std::to_string(size)) + "\"}");
  };
  // One byte over the limit is refused, and the limit itself passes below. Together they fix the
  // exact boundary.
  Reply over = post(52428801);
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, R"({"code":"INVALID_REQUEST","message":"content_url response exceeds 52428800 bytes"})" "\n");
  EXPECT_TRUE(printer_.calls().empty());
  Reply exact = post(52428800);
  EXPECT_EQ(exact.status, 201) << exact.body;
  ASSERT_EQ(printer_.calls().size(), 1u);
  EXPECT_EQ(printer_.calls()[0].content.size(), 52428800u);
}

// ---- The cloud record.

class LocalPrintRecord : public LocalPrintEndpoint {
 protected:
  testsupport::FakeCloud cloud_;
};

TEST_F(LocalPrintRecord, EveryLocalJobIsRecordedWithTheCloudService) {
  auto rec = newRecorder();
  struct Case {
    std::string name;
    std::string server;
    std::string path;  // where the record arrives
    std::string body;
    // Compared as text, key order included, once the changing id has been cut out.
    std::string record;  // with "local_job_id" left out
  };
  // The record keeps the request rather than the resolved job: printer_code stays 0 when only the
  // id was given, and the options still say 5 copies beside the top-level 2. The id is trimmed,
  // though, and absent copies are recorded as 1. In the second case blanks and trailing slashes
  // are cut from the server, so ".../api// " leads to "/api/v1/...".
  const Case cases[] = {
      {"completed, options as received", cloud_.URL(), "/v1/print-jobs/local-records",
       R"({"printer_id":" p1 ","content_type":"raw","content":"aGk=","copies":2,"options":{"copies":5,"tray":"2"}})",
       R"({"printer_id":"p1","printer_code":0,"content_type":"raw","copies":2,"options":{"copies":5,"tray":"2"},)"
       R"("status":"completed","message":"printed locally"})"},
      {"failed, with its reason", " " + cloud_.URL() + "/api// ", "/api/v1/print-jobs/local-records",
       R"({"printer_code":12,"content_type":"pdf","content":"aGk="})",
       R"({"printer_id":"","printer_code":12,"content_type":"pdf","copies":1,"options":null,)"
       R"("status":"failed","reason_code":"PRINTER_OFFLINE","message":"printer \"Offline_Zebra\" is offline"})"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto endpoint = serve([&](LocalPrintConfig& cfg) {
      cfg.Server = c.server;
      // The blanks must be gone from the Authorization header checked below.
      cfg.APIKey = " agent-token ";
      cfg.Hooks = sharedHooks(rec);
    });
    Reply r = call(endpoint->url(), "POST", "/v1/print-jobs", c.body);
    ASSERT_TRUE(r.status == 201 || r.status == 502) << r.body;
    // The record may arrive after the answer, so the test waits for it. The two cases use
    // different paths, which keeps their counts apart.
    ASSERT_TRUE(cloud_.WaitForRequests(c.path, 1, kBound));
    auto records = cloud_.Requests(c.path);
    ASSERT_EQ(records.size(), 1u);
    ++n;
    const auto& got = records[0];
    EXPECT_EQ(got.Method, "POST");
    EXPECT_EQ(got.Header.Get("Authorization"), "Bearer agent-token");
    EXPECT_EQ(got.Header.Get("Content-Type"), "application/json");
    // A failed job's answer carries no id, so its record can only be checked for the prefix. For a
    // printed job the two ids must be equal, which lets a page find its job in the cloud service.
    std::string answerID = r.status == 201 ? jobIDOf(r.body) : "";
    std::string recordedID = jobIDOf(got.Body, "local_job_id");
    EXPECT_TRUE(base::HasPrefix(recordedID, "local_")) << got.Body;
    if (r.status == 201) {
      EXPECT_EQ(recordedID, answerID);
    }
    EXPECT_EQ(base::ReplaceAll(got.Body, R"("local_job_id":")" + recordedID + "\",", ""), c.record);
  }
  EXPECT_EQ(n, 2u);
  // A record that arrives leaves no log line; only its failures are logged.
  EXPECT_TRUE(rec->logs().empty()) << base::Join(rec->logs(), "\n");
}

TEST_F(LocalPrintRecord, FailuresOfTheRecordAreOnlyLogged) {
  const localPrintRequest req{.PrinterID = "p1", .ContentType = "raw", .Copies = 1};
  // A port that was just let go: nothing answers there.
  std::string closedURL = "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
  cloud_.SetResponse("/v1/print-jobs/local-records", {.Status = 500, .Body = R"({"message":"down"})"});

  struct Case {
    std::string name;
    std::string server;
    std::string apiKey;
    std::string log;  // prefix; "" for no line
    // The count runs on through the cases. The last one still shows 1, left by the refused record
    // before it.
    size_t arrived;   // records at the fake afterwards
  };
  // Key and server are trimmed before they are tested: "  " counts as no key, and "  / " leaves
  // nothing of the server. Both end without a request and without a log line.
  const Case cases[] = {
      {"no key: nothing sent", cloud_.URL(), "  ", "", 0},
      {"no server: nothing sent", "  / ", "agent-token", "", 0},
      {"service refuses", cloud_.URL() + "/", "agent-token", "warn local print cloud record returned HTTP 500", 1},
      {"nobody listening", closedURL, "agent-token",
       "warn local print cloud record failed: Post \"" + closedURL + "/v1/print-jobs/local-records\": ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each case keeps its log lines apart from those of the others.
    agenttest::Recorder rec;
    LocalPrintConfig cfg{.Server = c.server, .APIKey = c.apiKey, .Hooks = rec.hooks()};
    // Called directly, so the record attempt is over when the call returns, and the counts and
    // logs can be read without waiting.
    recordLocalPrintJob(cfg, req, "local_1", "completed", "", "printed locally");
    EXPECT_EQ(cloud_.Requests("/v1/print-jobs/local-records").size(), c.arrived);
    auto logs = rec.logs();
    if (c.log.empty()) {
      EXPECT_TRUE(logs.empty()) << base::Join(logs, "\n");
    } else {
      ASSERT_EQ(logs.size(), 1u);
      // Only the start is compared, because the connection error at the end is worded by the
      // system.
      EXPECT_TRUE(base::HasPrefix(logs[0], c.log)) << logs[0];
    }
  }
}

// ---- Origins and addresses.

TEST(LocalPrintOrigin, AllowsThisComputerTheServiceDomainAndTheServersHost) {
  // Capitals, a port and a path, none of which may matter: only the host is compared, so a page at
  // print.example.com:9999 over plain http is allowed.
  const std::string server = "https://Print.Example.COM:8443/api";
  // Hosts must match as a whole or below a dot. A name that merely ends in the service domain, or
  // one that continues after it or after localhost, is refused. The scheme and the port of an
  // allowed host are free, as the extension origin shows.
  struct Case {
    std::string origin;
    bool allowed;
  } cases[] = {
      {"http://localhost:3000", true},
      {"https://127.0.0.1", true},
      {"http://[::1]:8080", true},
      {"chrome-extension://localhost", true},
      {"http://127.0.0.2:3000", false},
      {"null", false},
      {"file://", false},
      {"", false},
      {"https://orvanta.io", true},
      {"https://APP.Orvanta.IO", true},
      {"https://a.b.orvanta.io:444", true},
      {"https://evilorvanta.io", false},
      {"https://orvanta.io.evil.example", false},
      {"http://print.example.com:9999", true},
      {"https://other.example.com", false},
      {"http://localhost.evil.example", false},
      {"://bad", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAllowedLocalPrintOrigin(c.origin, server), c.allowed) << c.origin;
  }
  // An empty or unreadable server adds no host to the rule, and an empty one must not match just
  // any origin.
  EXPECT_FALSE(isAllowedLocalPrintOrigin("https://print.example.com", ""));
  EXPECT_FALSE(isAllowedLocalPrintOrigin("https://print.example.com", "::not a url"));
}

TEST(LocalPrintAddress, OnlyLoopbackIPLiteralsWithAPort) {
  const std::string loopbackOnly = "local print address must bind to a loopback IP";
  struct Case {
    std::string addr;
    std::string err;  // "" when accepted
  } cases[] = {
      {"127.0.0.1:17891", ""},
      {"[::1]:17891", ""},
      {"127.5.6.7:80", ""},
      {"localhost:17891", loopbackOnly},
      {"LOCALHOST:17891", loopbackOnly},
      {"0.0.0.0:17891", loopbackOnly},
      {"192.168.1.10:17891", loopbackOnly},
      {"[::]:17891", loopbackOnly},
      {":17891", loopbackOnly},
      {"127.1:17891", loopbackOnly},
      {"127.0.0.1", "invalid local print address: address 127.0.0.1: missing port in address"},
      {"[::1]:1:2", "invalid local print address: address [::1]:1:2: too many colons in address"},
      {"127.0.0.1:", "invalid local print address: missing port"},
  };
  for (const auto& c : cases) {
    base::Error err = validateLocalPrintAddr(c.addr);
    EXPECT_EQ(err ? err.Text() : "", c.err) << c.addr;
  }
}

TEST(LocalPrintAddress, TimingsDefaults) {
  const Timings t;
  EXPECT_EQ(t.localPrintHeaderTimeout, 5 * base::Second);
  EXPECT_EQ(t.localPrintShutdownTimeout, 2 * base::Second);
  EXPECT_EQ(t.localRecordTimeout, 10 * base::Second);
  EXPECT_EQ(t.localPrintDownloadTimeout, 120 * base::Second);
  // Larger than the content limit because content travels as base64, which grows by a third: 50
  // MiB becomes about 66.7 MiB and still fits into 70 with the other fields.
  EXPECT_EQ(t.localPrintBodyLimit, 70 << 20);
  EXPECT_EQ(t.localPrintContentLimit, 50 << 20);
}

// ---- The server's life.

TEST(LocalPrintServer, ListensLogsServesAndStopsWithItsContext) {
  agenttest::Recorder rec;
  std::string addr = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  // The blanks around the address must not reach the listener or the log line, which is compared
  // exactly below.
  RunningEndpoint endpoint({.Addr = "  " + addr + " ", .Hooks = rec.hooks()});
  ASSERT_TRUE(RunningEndpoint::waitHealthy("http://" + addr)) << base::Join(rec.logs(), "\n");
  EXPECT_EQ(rec.logs(), std::vector<std::string>{"info local print server listening on http://" + addr});
  auto result = endpoint.stop();
  // An empty optional means that the server was still running when the wait ended. A value holding
  // no error is the normal end through the context.
  ASSERT_TRUE(result.has_value()) << "the server did not return after its context ended";
  EXPECT_FALSE(*result) << result->Text();

  // The port is free again at once.
  RunningEndpoint next({.Addr = addr});
  EXPECT_TRUE(RunningEndpoint::waitHealthy("http://" + addr));
}

TEST(LocalPrintServer, RefusedAddressesAndTakenPortsEndIt) {
  // Holds its port for the whole test, which makes the third address fail at the bind.
  ServedHandler taken([](base::http::ResponseWriter& w, base::http::Request&) { w.WriteHeader(200); });
  ASSERT_FALSE(taken.listenError());
  struct Case {
    std::string addr;
    std::string err;
    // The listening line is written before the bind is tried, so the taken port logs it and fails
    // afterwards. Addresses refused by the check log nothing.
    std::vector<std::string> logs;
  } cases[] = {
      {"localhost:17891", "local print address must bind to a loopback IP", {}},
      {"127.0.0.1", "invalid local print address: address 127.0.0.1: missing port in address", {}},
      {taken.addr(), "listen tcp " + taken.addr() + ": bind: address already in use",
       {"info local print server listening on http://" + taken.addr()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    agenttest::Recorder rec;
    RunningEndpoint endpoint({.Addr = c.addr, .Hooks = rec.hooks()});
    // Waits for the server to end by itself; nothing cancels it here.
    auto result = endpoint.result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->Text(), c.err);
    EXPECT_EQ(rec.logs(), c.logs);
  }
}

TEST(LocalPrintServer, ABlankAddressMeansTheDefaultOne) {
  agenttest::Recorder rec;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The context is over before the start, so the call returns instead of serving. The log line
  // still names the address it settled on.
  cancel();
  EXPECT_FALSE(StartLocalPrintServer(ctx, {.Addr = " \t", .Hooks = rec.hooks()}));
  EXPECT_EQ(rec.logs(), std::vector<std::string>{"info local print server listening on http://127.0.0.1:17891"});
}

// ---- Within an agent run.

// The reported id of the file printer in the latest printer report, counting
// the ids the fake service hands out one by one.
std::string latestFilePrinterID(const testsupport::FakeCloud& cloud) {
  // Numbering runs on over all reports: with two printers in each of two reports and the file
  // printer second, its ids are prn_2 and then prn_4, and prn_4 is returned. A report that cannot
  // be read adds nothing to the count.
  int code = 0;
  std::string id;
  for (const auto& report : cloud.Requests("/v1/agents/printers/report")) {
    Value body;
    if (base::json::Unmarshal(report.Body, body)) continue;
    for (const Value& p : body.Find("printers")->AsArray()) {
      ++code;
      if (p.Find("name")->AsString() == virtualFilePrinterName) id = "prn_" + std::to_string(code);
    }
  }
  return id;
}

// A run that registers again at once and neither probes the network nor pings.
Timings quietRunTimings() {
  // The short backoff makes a dozen registrations quick, and the intervals of an hour keep probes
  // and pings out of the test.
  Timings t;
  t.backoffInitial = 2 * base::Millisecond;
  t.networkProbeInterval = base::Hour;
  t.wsPingInterval = base::Hour;
  t.wsAppPingInterval = base::Hour;
  return t;
}

// An agent with the local print endpoint on addr and the file printer writing into dir.
Config runConfig(const testsupport::FakeCloud& cloud, const std::string& addr, const std::string& dir) {
  return {.Server = cloud.URL(), .APIKey = "api-key", .Hostname = "host-1", .ComputerUID = "uid-1",
          .LocalPrintAddr = addr, .VirtualFilePrinter = true, .VirtualFilePrinterDir = dir,
          .ReconnectDelay = base::Second, .PrinterRefreshInterval = -base::Second};
}

TEST(LocalPrintInRun, EveryRegistrationServesWithItsOwnTokenAndPrinters) {
  Timings t = quietRunTimings();
  ScopedTimings shrink(t);
  auto dir = base::fs::MkdirTemp("", "local-print-run-*");
  ASSERT_TRUE(dir.ok());

  testsupport::FakeCloud cloud;
  // Refused handshakes make the run register again and again, each time
  // stopping one endpoint and starting the next on the same port.
  cloud.SetHandshakeStatus(401);
  auto rec = newRecorder();
  std::string addr = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  agenttest::RunningAgent agent(runConfig(cloud, addr, *dir), sharedHooks(rec));
  // A dozen cycles on one port give an endpoint that lets go too late plenty of chances to get in
  // the way of its successor.
  ASSERT_TRUE(cloud.WaitForRequests("/v1/agents/register", 12, kBound)) << base::Join(rec->logs(), "\n");
  cloud.SetRegistration({.Token = "agent-token-2"});
  // A registration that arrives from now on gets the new token; once one has
  // arrived, every cycle before it has been refused.
  size_t registered = cloud.Requests("/v1/agents/register").size();
  // The count is read after the new token was set, so the one further registration awaited here
  // must have received it.
  ASSERT_TRUE(cloud.WaitForRequests("/v1/agents/register", registered + 1, kBound));
  // 0 lifts the refusal, and the next handshake goes through.
  cloud.SetHandshakeStatus(0);
  ASSERT_TRUE(cloud.WaitForConnection(kBound)) << base::Join(rec->logs(), "\n");
  ASSERT_TRUE(RunningEndpoint::waitHealthy("http://" + addr)) << base::Join(rec->logs(), "\n");

  // Each registration may report the printers again under new ids, so only the id from the latest
  // report fits the endpoint now running.
  std::string printerID = latestFilePrinterID(cloud);
  ASSERT_FALSE(printerID.empty());
  Reply r = call("http://" + addr, "POST", "/v1/print-jobs",
                 R"({"printer_id":")" + printerID + R"(","content_type":"raw","content":"aGVsbG8="})",
                 "https://app.orvanta.io");
  ASSERT_EQ(r.status, 201) << r.body;
  auto files = base::fs::ReadDir(*dir);
  ASSERT_TRUE(files.ok());
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(*base::fs::ReadFile(base::fs::Join(*dir, (*files)[0])), "hello");

  ASSERT_TRUE(cloud.WaitForRequests("/v1/print-jobs/local-records", 1, kBound));
  // The new token here shows that the job was handled by an endpoint built from the latest
  // registration and not by one left from an earlier cycle.
  EXPECT_EQ(cloud.Requests("/v1/print-jobs/local-records")[0].Header.Get("Authorization"),
            "Bearer agent-token-2");
  // No endpoint of the churn found its port still held by the one before.
  EXPECT_TRUE(rec->logsWith("error local print server stopped").empty()) << base::Join(rec->logs(), "\n");
  // One line for each of the first dozen registrations at least: the endpoint was started in every
  // cycle, not just in the last.
  EXPECT_GE(rec->logsWith("info local print server listening on http://" + addr).size(), 12u);

  agent.cancel();
  // The run must be over before its output folder is removed.
  ASSERT_TRUE(agent.result(kBound).has_value());
  (void)base::fs::RemoveAll(*dir);
}

TEST(LocalPrintInRun, TheNextRegistrationListensOnlyOnceThePreviousServerHasFinished) {
  Timings t = quietRunTimings();
  t.localPrintShutdownTimeout = kBound;  // the old server waits for its request
  ScopedTimings shrink(t);
  auto dir = base::fs::MkdirTemp("", "local-print-run-*");
  ASSERT_TRUE(dir.ok());

  // A document host that holds the download until the test lets it go.
  base::Chan<bool> release(1);
  // Tells the test that the download has begun. Without this signal the connection could be
  // dropped before the old server has a request to finish.
  base::Chan<bool> downloading(1);
  ServedHandler host([release, downloading](base::http::ResponseWriter& w, base::http::Request& r) {
    downloading.Send(true);
    // Ends on the test's release, when the downloader gives up, or after kBound, so a failed test
    // does not leave the handler waiting for good.
    base::Select({base::Recv(release), base::Recv(r.Ctx.Done()), base::After(kBound)});
    (void)w.Write("late but printed");
  });
  testsupport::FakeCloud cloud;
  auto rec = newRecorder();
  const std::string listening = "info local print server listening on http://";
  std::string addr = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  agenttest::RunningAgent agent(runConfig(cloud, addr, *dir), sharedHooks(rec));
  ASSERT_TRUE(cloud.WaitForConnection(kBound)) << base::Join(rec->logs(), "\n");
  ASSERT_TRUE(RunningEndpoint::waitHealthy("http://" + addr));

  // A page's job is downloading on the first registration's server...
  base::Chan<Reply> answered(1);
  std::string body = R"({"printer_id":")" + latestFilePrinterID(cloud) +
                     R"(","content_type":"raw","content_url":")" + host.url() + "/doc\"}";
  // Sent from a task of its own, because the answer comes only after the release further down.
  base::Go([addr, body, answered] { answered.Send(call("http://" + addr, "POST", "/v1/print-jobs", body)); });
  ASSERT_TRUE(base::Select({base::Recv(downloading), base::After(kBound)}) == 0);

  // ...when the service asks for a new token.
  size_t registered = cloud.Requests("/v1/agents/register").size();
  // Set before the drop, so that the reconnect is refused and the agent has to register again
  // rather than resume with its old token.
  cloud.SetHandshakeStatus(401);
  cloud.Drop();
  ASSERT_TRUE(cloud.WaitForRequests("/v1/agents/register", registered + 1, kBound));
  cloud.SetHandshakeStatus(0);
  // Waits for the second connection. The agent is online again although its new print server is
  // still waiting for the old one.
  ASSERT_TRUE(cloud.WaitForConnection(kBound, 2)) << base::Join(rec->logs(), "\n");

  // The new registration's server waits while the old one finishes the job.
  EXPECT_FALSE(rec->waitLog(listening, 2, 300 * base::Millisecond)) << base::Join(rec->logs(), "\n");
  // Lets the old server finish its job. The page gets its 201 although the registration it was
  // sent to has been replaced, and only then may the second listening line appear.
  release.Send(true);
  std::optional<Reply> reply;
  ASSERT_TRUE(base::Select({base::Recv(answered, &reply), base::After(kBound)}) == 0);
  EXPECT_EQ(reply->status, 201) << reply->body;
  EXPECT_TRUE(rec->waitLog(listening, 2, kBound));
  EXPECT_TRUE(RunningEndpoint::waitHealthy("http://" + addr));
  // A new server that had tried the port too early would have left this error line.
  EXPECT_TRUE(rec->logsWith("error local print server stopped").empty()) << base::Join(rec->logs(), "\n");

  agent.cancel();
  ASSERT_TRUE(agent.result(kBound).has_value());
  (void)base::fs::RemoveAll(*dir);
}

}  // namespace
}  // namespace agentcore
