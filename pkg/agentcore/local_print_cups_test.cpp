// Local print jobs through a private cupsd: a page's job reaches the printer
// behind a raw socket queue, and waits for the printer lock that queued jobs
// hold.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/http_client.h"
#include "base/strings.h"
#include "pkg/agentcore/job_queue.h"
#include "pkg/agentcore/local_print.h"
#include "pkg/agentcore/local_print_test_util.h"
#include "pkg/agentcore/timings.h"
#include "testsupport/cups_printers.h"
#include "testsupport/fake_cloud.h"

namespace agentcore {
namespace {

using localprinttest::kBound;
using localprinttest::ServedHandler;

// Sends print jobs over loopback HTTP to a handler that has no print function of its own, so they
// go through a private cupsd. The fixture shrinks the CUPS timings, starts cupsd with one raw
// queue, and then serves the handler. A test posts JSON with post() and compares the answer with
// what arrived at the sink behind the queue. Two of the tests also look at the record sent to the
// fake cloud.
struct Answer {
  int status = 0;
  std::string body;
};

// A failed exchange gives status 0 with the error text as body, so an assertion on the status
// prints the cause. The client waits 2 * kBound, longer than the kBound the fixture allows CUPS
// for confirming a job, so a slow confirmation shows up as the endpoint's answer and not as a
// client timeout.
Answer post(const std::string& url, const std::string& body) {
  static const base::http::Client client({.Timeout = 2 * kBound});
  auto resp = client.Post(base::Background(), url + "/v1/print-jobs", "application/json", body);
  if (!resp.ok()) return {0, resp.error().Text()};
  return {resp->StatusCode, resp->Body};
}

class CupsLocalPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    Timings t;
    t.cupsPollInterval = 50 * base::Millisecond;
    t.cupsConfirmTimeout = kBound;
    shrink_.emplace(t);
    auto cups = testsupport::CupsPrinters::Start({"Office_Raw"});
    ASSERT_TRUE(cups.ok()) << cups.error().Text();
    cups_ = std::move(*cups);
    // The default print operation: CUPS under the printer lock.
    endpoint_ = std::make_unique<ServedHandler>(NewLocalPrintHandler(
        {.Server = cloud_.URL(),
         .APIKey = "agent-token",
         .Printers = {{.ID = "prn_1", .Code = 1, .Name = "Office_Raw"}}}));
    ASSERT_FALSE(endpoint_->listenError());
  }

  testsupport::PrivateCupsd& cupsd() { return cups_->Cupsd(); }
  // The printer behind "Office_Raw".
  testsupport::PrintSink& sink() { return cups_->Printer(); }

  // Declared first and so destroyed last: the endpoint, the cloud and cupsd are gone before the
  // shrunk timings are lifted.
  std::optional<ScopedTimings> shrink_;
  std::unique_ptr<testsupport::CupsPrinters> cups_;
  testsupport::FakeCloud cloud_;
  std::unique_ptr<ServedHandler> endpoint_;
};

TEST_F(CupsLocalPrint, JobsFromContentAndFromADownloadReachThePrinter) {
  ServedHandler host([](base::http::ResponseWriter& w, base::http::Request&) {
    (void)w.Write("^XA^FDdownloaded^FS^XZ");
  });
  struct Case {
    std::string name;
    std::string body;
    std::string printed;
  };
  // Copies do not become separate jobs: "copies":2 puts ^PQ2 in front of ^XZ and one job arrives.
  // The second case names the printer by code, gives no copies, and its label arrives unchanged.
  const Case cases[] = {
      {"base64 content with copies",
       R"({"printer_id":"prn_1","content_type":"raw","copies":2,"content":")" +
           base::Base64Encode("^XA^FDlocal^FS^XZ") + "\"}",
       "^XA^FDlocal^FS^PQ2^XZ"},
      {"downloaded content", R"({"printer_code":1,"content_type":"raw","content_url":")" + host.url() + "/label\"}",
       "^XA^FDdownloaded^FS^XZ"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = post(endpoint_->url(), c.body);
    ASSERT_EQ(a.status, 201) << a.body << "\n" << cupsd().ErrorLog();
    EXPECT_TRUE(base::HasPrefix(a.body, R"({"delivery_mode":"local_agent","id":"local_)")) << a.body;
    // The answer came after CUPS confirmed the job: the printer has it by now.
    ASSERT_EQ(sink().Jobs().size(), ++n);
    EXPECT_EQ(sink().Jobs().back(), c.printed);
  }
  ASSERT_TRUE(cloud_.WaitForRequests("/v1/print-jobs/local-records", 2, kBound));
}

TEST_F(CupsLocalPrint, AJobWaitsWhileAQueuedJobHoldsThePrinter) {
  // Room for one answer lets the posting task finish its send even if a failed assertion has ended
  // the test.
  base::Chan<Answer> answered(1);
  std::string body = R"({"printer_id":"prn_1","content_type":"raw","content":")" +
                     base::Base64Encode("^XA^FDafter^FS^XZ") + "\"}";
  {
    // Differs from the queue name "Office_Raw" in case and outer blanks, so the job below waits
    // only if the lock ignores both. The end of this block releases it.
    auto held = lockPrinterForPrint(" office_raw ");
    base::Go([url = endpoint_->url(), body, answered] { answered.Send(post(url, body)); });
    EXPECT_FALSE(sink().WaitForJobs(1, base::Second)) << "printed while another print held the printer";
    std::optional<Answer> early;
    // Select gives the index of the chosen case: 1 is the default, meaning that no answer is there
    // yet.
    EXPECT_EQ(base::Select({base::Recv(answered, &early), base::Default()}), 1);
  }
  std::optional<Answer> a;
  ASSERT_EQ(base::Select({base::Recv(answered, &a), base::After(2 * kBound)}), 0);
  EXPECT_EQ(a->status, 201) << a->body;
  ASSERT_EQ(sink().Jobs().size(), 1u);
  EXPECT_EQ(sink().Jobs()[0], "^XA^FDafter^FS^XZ");
}

TEST_F(CupsLocalPrint, AnOfflineQueueAnswers502AndIsRecordedFailed) {
  ASSERT_TRUE(cupsd().AddRawQueue("Paused_Queue", "ipp://127.0.0.1:1/ipp/print").ok());
  ASSERT_TRUE(cupsd().DisableQueue("Paused_Queue").ok());
  // The fixture's endpoint lists only "Office_Raw", so this queue needs a handler of its own.
  ServedHandler endpoint(NewLocalPrintHandler({.Server = cloud_.URL(),
                                               .APIKey = "agent-token",
                                               .Printers = {{.ID = "prn_2", .Code = 2, .Name = "Paused_Queue"}}}));
  Answer a = post(endpoint.url(), R"({"printer_id":"prn_2","content_type":"raw","content":"XlhBXlha"})");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body, R"({"code":"PRINTER_OFFLINE","message":"printer \"Paused_Queue\" is offline"})" "\n");
  ASSERT_TRUE(cloud_.WaitForRequests("/v1/print-jobs/local-records", 1, kBound));
  std::string record = cloud_.Requests("/v1/print-jobs/local-records")[0].Body;
  EXPECT_TRUE(base::Contains(record, R"("status":"failed","reason_code":"PRINTER_OFFLINE")")) << record;
  EXPECT_TRUE(sink().Jobs().empty());
}

}  // namespace
}  // namespace agentcore
