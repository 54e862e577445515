// The local print endpoint as a browser meets it: headless Chromium loads a
// page that posts a JSON print job with fetch (so the browser sends a CORS
// preflight first) and writes what it could read into the page, which the
// test reads back from the dumped DOM.
#include <gtest/gtest.h>

#include <mutex>

#include "base/format.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "pkg/agentcore/discovery.h"
#include "pkg/agentcore/local_print.h"
#include "pkg/agentcore/local_print_test_util.h"
#include "pkg/agentcore/printing.h"
#include "testsupport/fake_cloud.h"

namespace agentcore {
namespace {

using localprinttest::kBound;
using localprinttest::ServedHandler;

constexpr base::Duration kBrowserBound = 120 * base::Second;

// The page: one fetch to the endpoint, its outcome written into #outcome.
std::string printPage(const std::string& endpoint) {
  return base::Sprintf(R"(<!doctype html>
<html><body><pre id="outcome">pending</pre><script>
function show(text) { document.getElementById("outcome").textContent = text; }
fetch("%s/v1/print-jobs", {
  method: "POST",
  headers: {"Content-Type": "application/json"},
  body: JSON.stringify({printer_id: "prn_1", content_type: "raw", content: btoa("hello from a page")}),
}).then(r => r.json().then(j => show("status=" + r.status + " id=" + j.id)))
  .catch(e => show("unreadable " + e.name));
</script></body></html>
)",
                       endpoint);
}

// What #outcome holds once Chromium has loaded url and its fetches settled.
base::Result<std::string> browserOutcome(const std::string& url) {
  auto profile = base::fs::MkdirTemp("", "chromium-profile-*");
  if (!profile.ok()) return profile.error();
  std::string output = base::fs::Join(*profile, "output.txt");
  auto chromium = base::Process::Start(
      {.Path = "chromium",
       .Args = {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + base::fs::Join(*profile, "data"),
                // Lets the page's fetch finish before the DOM is written out.
                "--virtual-time-budget=20000", "--dump-dom", url}},
      base::Process::Output::File, output);
  if (!chromium.ok()) {
    (void)base::fs::RemoveAll(*profile);
    return base::Errorf("chromium did not start (scripts/setup installs it): %w", chromium.error());
  }
  base::Error waited = chromium->WaitFor(kBrowserBound);
  (void)chromium->Kill();  // whatever it left running
  if (!chromium->Exited()) (void)chromium->Wait();
  auto dumped = base::fs::ReadFile(output);
  (void)base::fs::RemoveAll(*profile);
  if (!dumped.ok()) return dumped.error();
  const std::string open = "<pre id=\"outcome\">";
  size_t start = dumped->find(open);
  size_t end = start == std::string::npos ? start : dumped->find("</pre>", start);
  if (end == std::string::npos) {
    return base::Errorf("no outcome in chromium's output (%v): %s", waited, *dumped);
  }
  start += open.size();
  return dumped->substr(start, end - start);
}

// The endpoint's handler, remembering the method and origin of each request.
class RecordingEndpoint {
 public:
  explicit RecordingEndpoint(const LocalPrintConfig& cfg)
      : served_([this, h = NewLocalPrintHandler(cfg)](base::http::ResponseWriter& w, base::http::Request& r) {
          {
            std::lock_guard lock(mu_);
            seen_.push_back(r.Method + " " + r.URL.Path + " " + r.Header.Get("Origin"));
          }
          h(w, r);
        }) {}

  const ServedHandler& served() const { return served_; }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
  ServedHandler served_;
};

class BrowserLocalPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = base::fs::MkdirTemp("", "local-print-files-*");
    ASSERT_TRUE(dir.ok());
    dir_ = *dir;
    endpoint_ = std::make_unique<RecordingEndpoint>(
        LocalPrintConfig{.Server = cloud_.URL(),
                         .APIKey = "agent-token",
                         .Printers = {{.ID = "prn_1", .Code = 1, .Name = std::string(virtualFilePrinterName)}},
                         .PrintFunc = printJobWithVirtualFilePrinterDir(dir_)});
    ASSERT_FALSE(endpoint_->served().listenError());
  }
  void TearDown() override { (void)base::fs::RemoveAll(dir_); }

  // A server of the print page on host; its origin is http://<origin host>:<port>.
  std::unique_ptr<ServedHandler> pageServer(const std::string& host) {
    std::string page = printPage(endpoint_->served().url());
    auto served = std::make_unique<ServedHandler>(
        [page](base::http::ResponseWriter& w, base::http::Request&) {
          w.Header().Set("Content-Type", "text/html; charset=utf-8");
          (void)w.Write(page);
        },
        host);
    EXPECT_FALSE(served->listenError()) << served->listenError().Text();
    return served;
  }

  std::vector<std::string> printedFiles() const {
    auto files = base::fs::ReadDir(dir_);
    return files.ok() ? *files : std::vector<std::string>{"unreadable folder"};
  }

  testsupport::FakeCloud cloud_;
  std::string dir_;
  std::unique_ptr<RecordingEndpoint> endpoint_;
};

TEST_F(BrowserLocalPrint, APageOnThisComputerPrintsAfterAPreflight) {
  auto pages = pageServer("127.0.0.1");
  const std::string origin = "http://localhost:" + pages->port();
  auto outcome = browserOutcome(origin + "/print.html");
  ASSERT_TRUE(outcome.ok()) << outcome.error().Text();
  ASSERT_TRUE(base::HasPrefix(*outcome, "status=201 id=local_")) << *outcome;

  EXPECT_EQ(endpoint_->seen(), (std::vector<std::string>{"OPTIONS /v1/print-jobs " + origin,
                                                         "POST /v1/print-jobs " + origin}));
  auto files = printedFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(*base::fs::ReadFile(base::fs::Join(dir_, files[0])), "hello from a page");

  std::string id = outcome->substr(std::string("status=201 id=").size());
  ASSERT_TRUE(cloud_.WaitForRequests("/v1/print-jobs/local-records", 1, kBound));
  EXPECT_TRUE(base::Contains(cloud_.Requests("/v1/print-jobs/local-records")[0].Body,
                             R"("local_job_id":")" + id + "\""));
}

TEST_F(BrowserLocalPrint, APageOfAnotherOriginGetsNoReadableAnswer) {
  // 127.0.0.2 is this computer too, but not an origin the endpoint allows.
  auto pages = pageServer("127.0.0.2");
  const std::string origin = "http://127.0.0.2:" + pages->port();
  auto outcome = browserOutcome(origin + "/print.html");
  ASSERT_TRUE(outcome.ok()) << outcome.error().Text();
  EXPECT_EQ(*outcome, "unreadable TypeError");

  // The preflight was refused, so the job itself was never sent.
  EXPECT_EQ(endpoint_->seen(), std::vector<std::string>{"OPTIONS /v1/print-jobs " + origin});
  EXPECT_TRUE(printedFiles().empty());
  EXPECT_TRUE(cloud_.Requests("/v1/print-jobs/local-records").empty());
}

}  // namespace
}  // namespace agentcore
