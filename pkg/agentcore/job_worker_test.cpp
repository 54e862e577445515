/*
 * Drives the job worker against a fake cloud service and checks what it sends, prints, logs and
 * records. The JobWorkerTest fixture wires a real recorder and a real list of recent jobs to
 * capturing callbacks, and a stub print function returns whatever printError_ holds. A test sets
 * up the fake's answers, calls the worker directly and reads the captured lists once it returns,
 * so no waiting is needed. Plain tests below the fixture cover the recent jobs list, the two
 * address functions and the default limits.
 */
#include "pkg/agentcore/job_worker.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/encoding.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/printing.h"
#include "pkg/agentcore/timings.h"
#include "testsupport/fake_cloud.h"

namespace agentcore {
namespace {

using base::json::Value;

// Flattens each entry to text such as "j1 completed", leaving out the finish time, so two lists
// compare and print easily.
std::vector<std::string> ids(const std::vector<RecentJob>& jobs) {
  std::vector<std::string> out;
  for (const auto& j : jobs) out.push_back(j.JobID + " " + j.Status);
  return out;
}

// What the stub print function was given. The options are held by value, since the pointer it
// receives refers to a local of the worker.
struct printCall {
  std::string content, contentType, printerName;
  std::optional<JobOptions> options;
};

// One connection's worker and recorder against the fake service, with the
// messages it writes, the prints it asks for and the statuses it publishes.
class JobWorkerTest : public ::testing::Test {
 protected:
  // Builds a worker with its own recorder, while recent_, status_ and the captured lists are
  // shared by all workers of a test. An empty server means the fake's address. A null sendFinal
  // leaves the final report to the capturing write function, so both reports land in messages_.
  std::function<void(const dispatchedJob&)> worker(std::string server = "",
                                                   finalReportFunc sendFinal = nullptr) {
    Hooks hooks{.OnLog = [this](const std::string& level, const std::string& message) {
                  std::lock_guard lock(mu_);
                  logs_.push_back(level + " " + message);
                },
                .OnStatus = [this](const Status& s) {
                  std::lock_guard lock(mu_);
                  statuses_.push_back(s);
                }};
    auto write = [this](const Value& message) {
      std::lock_guard lock(mu_);
      messages_.push_back(message);
      return base::Error();
    };
    PrintFunc print = [this](const std::string& content, const std::string& type,
                             const std::string& printer, JobOptions* options) {
      std::lock_guard lock(mu_);
      prints_.push_back({content, type, printer,
                         options ? std::optional<JobOptions>(*options) : std::nullopt});
      // Read at the time of the call, so a test can change the result between jobs, even for a
      // worker that is already built.
      return printError_;
    };
    auto record = newJobResultRecorder(recent_, status_, hooks);
    return newJobWorker(hooks, write, server.empty() ? cloud_.URL() : server, "agent-token",
                        record, print, jobLedgerNotes{.sendFinal = std::move(sendFinal)});
  }
  // The address lies on the fake service, so with the default server the worker sends its token
  // along.
  dispatchedJob job(const std::string& id, std::optional<JobOptions> options = std::nullopt) {
    return {.jobID = id,
            .printerName = "Office",
            .downloadURL = cloud_.URL() + "/v1/agents/jobs/" + id + "/content",
            .options = std::move(options)};
  }
  // Renders each captured message as "id status", followed by the reason code and the message when
  // present, for example "j2 failed PRINTER_OFFLINE ...". Messages need a payload with job_id and
  // status, as the lookups are dereferenced unchecked.
  std::vector<std::string> statesSent() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const Value& m : messages_) {
      const Value& p = *m.Find("payload");
      std::string line = p.Find("job_id")->AsString() + " " + p.Find("status")->AsString();
      if (p.Find("reason_code")) line += " " + p.Find("reason_code")->AsString();
      if (p.Find("message")) line += " " + p.Find("message")->AsString();
      out.push_back(line);
    }
    return out;
  }

  testsupport::FakeCloud cloud_;
  std::shared_ptr<recentJobs> recent_ = std::make_shared<recentJobs>();
  std::shared_ptr<lockedStatus> status_ = std::make_shared<lockedStatus>();
  // Empty by default, which makes the stub report a successful print.
  base::Error printError_;
  std::mutex mu_;
  std::vector<Value> messages_;
  std::vector<printCall> prints_;
  std::vector<std::string> logs_;
  std::vector<Status> statuses_;
};

TEST_F(JobWorkerTest, PrintedJobReportsPrintingThenCompleted) {
  cloud_.SetJobContent("j1", "^XA^FDhi^FS^XZ", "raw");
  worker()(job("j1", JobOptions{{"copies", Value(2)}}));

  EXPECT_EQ(statesSent(), (std::vector<std::string>{"j1 printing", "j1 completed"}));
  ASSERT_EQ(prints_.size(), 1u);
  EXPECT_EQ(prints_[0].content, "^XA^FDhi^FS^XZ");
  EXPECT_EQ(prints_[0].contentType, "raw");
  EXPECT_EQ(prints_[0].printerName, "Office");
  auto downloads = cloud_.Requests("/v1/agents/jobs/j1/content");
  ASSERT_EQ(downloads.size(), 1u);
  // The download address is on the configured server, so the agent token goes with it.
  EXPECT_EQ(downloads[0].Header.Get("Authorization"), "Bearer agent-token");

  auto recent = recent_->snapshot();
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].JobID, "j1");
  EXPECT_EQ(recent[0].Status, "completed");
  EXPECT_EQ(recent[0].Copies, 2);
  EXPECT_FALSE(recent[0].FinishedAt.IsZero());
  // One publication for the whole job: the "printing" report goes out without touching the session
  // status.
  ASSERT_EQ(statuses_.size(), 1u);
  EXPECT_EQ(statuses_[0].JobsTotal, 1);
  EXPECT_EQ(ids(statuses_[0].RecentJobs.value_or(std::vector<RecentJob>{})), ids(recent));
  EXPECT_EQ(logs_, (std::vector<std::string>{"info printing job_id=j1 printer=Office",
                                             "info job completed job_id=j1"}));
}

TEST_F(JobWorkerTest, FailedDownloadIsReportedAndNothingPrints) {
  // The fake has no content set for this job and answers Not Found. The copies come as the text
  // "3" to show that a string is parsed as well as a number.
  worker()(job("missing", JobOptions{{"copies", Value("3")}}));

  EXPECT_EQ(statesSent(),
            (std::vector<std::string>{
                "missing printing",
                "missing failed DOWNLOAD_FAILED unexpected status: Not Found: job not found"}));
  EXPECT_TRUE(prints_.empty());
  auto recent = recent_->snapshot();
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].ReasonCode, "DOWNLOAD_FAILED");
  EXPECT_EQ(recent[0].Copies, 3) << "a failed job still records its copies";
  // Just completed jobs add to the total, so it stays at zero here.
  EXPECT_EQ(status_->status.JobsTotal, 0);
  ASSERT_EQ(logs_.size(), 2u);
  EXPECT_EQ(logs_[1],
            "error download failed job_id=missing err=unexpected status: Not Found: job not found");
}

TEST_F(JobWorkerTest, PrintFailureCarriesItsReasonCodeAndMessage) {
  cloud_.SetJobContent("j2", "%PDF-1.4", "pdf");
  // The code and the text travel separately: the report has them as two fields, while the log line
  // joins them as "PRINTER_OFFLINE: ...".
  printError_ = newPrintEngineError("PRINTER_OFFLINE", base::NewError("printer \"Office\" is offline"));
  worker()(job("j2"));

  EXPECT_EQ(statesSent(), (std::vector<std::string>{
                              "j2 printing",
                              "j2 failed PRINTER_OFFLINE printer \"Office\" is offline"}));
  // The job has no options, and one copy is recorded for it.
  EXPECT_EQ(recent_->snapshot()[0].Copies, 1);
  EXPECT_EQ(logs_[1],
            "error print failed job_id=j2 err=PRINTER_OFFLINE: printer \"Office\" is offline");
}

// Whether a repeat of the job may print it again: only when nothing of it
// can have printed.
TEST_F(JobWorkerTest, TheFinalReportSaysWhetherTheJobMayRunAgain) {
  cloud_.SetJobContent("j", "^XA^XZ", "raw");
  // Used twice below: alone it leaves the job free to run again, and wrapped together with
  // errJobMayHavePrinted it makes the failure final. That isolates the marker as the deciding
  // factor, since the reason code is the same in both.
  const base::Error timedOut = newPrintEngineError(
      "PRINT_ERROR", base::NewError("CUPS job Office-7 confirmation timed out"));
  struct Case {
    const char* name;
    std::string jobID;
    base::Error printError;
    jobOutcome outcome;
    std::string sent;
  };
  const Case cases[] = {
      {"printed", "j", {}, jobOutcome::completed, "j completed"},
      {"download failed", "missing", {}, jobOutcome::failedMayRerun,
       "missing failed DOWNLOAD_FAILED unexpected status: Not Found: job not found"},
      {"refused before CUPS", "j",
       newPrintEngineError(
           "INVALID_CONTENT",
           base::NewError("raw job content is a PDF document, not printer commands")),
       jobOutcome::failedMayRerun,
       "j failed INVALID_CONTENT raw job content is a PDF document, not printer commands"},
      {"CUPS cancelled it before it started", "j", timedOut, jobOutcome::failedMayRerun,
       "j failed PRINT_ERROR CUPS job Office-7 confirmation timed out"},
      {"part of it may have printed", "j",
       newPrintEngineError("PRINT_ERROR",
                           base::WrapErrors("CUPS job Office-7 confirmation timed out; part of "
                                            "the job may have printed",
                                            {timedOut, errJobMayHavePrinted})),
       jobOutcome::failedFinal,
       "j failed PRINT_ERROR CUPS job Office-7 confirmation timed out; part of the job may have "
       "printed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the messages of the case before must go.
    messages_.clear();
    printError_ = c.printError;
    std::vector<jobOutcome> outcomes;
    // Stands in for the ledger's sender. It adds the final message to the same list that the
    // "printing" report is written to, which lets statesSent show both in order.
    worker("", [&](const std::string& jobID, Value message, jobOutcome outcome) {
      EXPECT_EQ(jobID, c.jobID);
      outcomes.push_back(outcome);
      messages_.push_back(std::move(message));
    })(job(c.jobID));
    // Comparing the whole vector also checks that the final report is sent exactly once.
    EXPECT_EQ(outcomes, std::vector<jobOutcome>{c.outcome});
    EXPECT_EQ(statesSent(), (std::vector<std::string>{c.jobID + " printing", c.sent}));
  }
}

// Covers how a successful response is decoded: the default type, the untouched type text, and
// bodies that fail before anything reaches the print function.
TEST_F(JobWorkerTest, ContentResponseRules) {
  struct Case {
    const char* name;
    std::string body;
    std::string failure;  // "" when it prints
    std::string content, contentType;
  };
  const std::string hello = base::Base64Encode("hello");
  // "PDF " keeps its case and trailing space, so no tidying happens during the download. In the
  // wrapped case the JSON escapes become a real line break inside the base64 text, and the decoder
  // passes over it. An absent content field and an empty one give the same error.
  const Case cases[] = {
      {"no content type prints as raw", R"({"content":")" + hello + R"("})", "", "hello", "raw"},
      {"type kept as sent", R"({"content":")" + hello + R"(","content_type":"PDF "})", "", "hello",
       "PDF "},
      {"wrapped base64", R"({"content":"aGVs\r\nbG8="})", "", "hello", "raw"},
      {"empty content", R"({"content":"","content_type":"raw"})", "empty content", "", ""},
      {"no content", R"({"content_type":"raw"})", "empty content", "", ""},
      {"bad base64", R"({"content":"@@@@"})", "illegal base64 data at input byte 0", "", ""},
      {"not JSON", "<html>", "invalid character '<' looking for beginning of value", "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new identifier for each case keeps its response apart from the others. The messages pile
    // up over the loop, which is why the failure check reads the last one.
    std::string id = base::Sprintf("c%d", ++n);
    cloud_.SetResponse("/v1/agents/jobs/" + id + "/content", {.Body = c.body});
    prints_.clear();
    worker()(job(id));
    if (c.failure.empty()) {
      ASSERT_EQ(prints_.size(), 1u);
      EXPECT_EQ(prints_[0].content, c.content);
      EXPECT_EQ(prints_[0].contentType, c.contentType);
    } else {
      EXPECT_TRUE(prints_.empty());
      EXPECT_EQ(statesSent().back(), id + " failed DOWNLOAD_FAILED " + c.failure);
    }
  }
}

TEST_F(JobWorkerTest, SizeLimitsOfTheBodyAndTheContent) {
  Timings t;
  t.jobBodyLimit = 200;
  t.jobContentLimit = 10;
  // Must stay in scope while the jobs run, because fetchJobContent asks for the limits at each
  // download.
  ScopedTimings shrink(t);
  // Spaces after the JSON value lengthen the body without changing what it decodes to. The size
  // must not be below the length of the JSON, or the unsigned subtraction wraps around.
  auto padded = [](std::string json, size_t size) { return json + std::string(size - json.size(), ' '); };
  // Ten bytes take 16 base64 characters, and the 14 characters of JSON around them make a body of
  // 30 bytes, padded below to 200 or 201.
  const std::string ten = R"({"content":")" + base::Base64Encode("0123456789") + R"("})";
  // Eleven bytes also encode to 16 characters, so this body is 30 bytes too and well within the
  // body limit. The check on the decoded size is what rejects it.
  const std::string eleven = R"({"content":")" + base::Base64Encode("0123456789A") + R"("})";
  cloud_.SetResponse("/v1/agents/jobs/at-limit/content", {.Body = padded(ten, 200)});
  cloud_.SetResponse("/v1/agents/jobs/over-limit/content", {.Body = padded(ten, 201)});
  cloud_.SetResponse("/v1/agents/jobs/content-over/content", {.Body = eleven});
  // One worker takes all three jobs, which also shows that a failed job leaves it usable for the
  // next.
  auto run = worker();
  run(job("at-limit"));
  run(job("over-limit"));
  run(job("content-over"));
  EXPECT_EQ(statesSent(), (std::vector<std::string>{
                              "at-limit printing", "at-limit completed", "over-limit printing",
                              "over-limit failed DOWNLOAD_FAILED job content exceeds 200 bytes",
                              "content-over printing",
                              "content-over failed DOWNLOAD_FAILED job content exceeds 10 bytes"}));
}

// The worker is configured for cloud_ while the content sits on a second fake. The job must still
// print, with the download made without an Authorization header.
TEST_F(JobWorkerTest, TokenGoesOnlyToTheConfiguredServer) {
  testsupport::FakeCloud elsewhere;
  elsewhere.SetJobContent("j3", "x", "raw");
  dispatchedJob onOtherHost{.jobID = "j3",
                            .printerName = "Office",
                            .downloadURL = elsewhere.URL() + "/files/j3/content"};
  elsewhere.SetResponse("/files/j3/content",
                        {.Body = R"({"content":")" + base::Base64Encode("x") + R"("})"});
  worker()(onOtherHost);
  auto requests = elsewhere.Requests("/files/j3/content");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].Header.Has("Authorization"));
  EXPECT_EQ(statesSent().back(), "j3 completed");
}

TEST_F(JobWorkerTest, ErrorTextsLeaveTheQueryOut) {
  // The download is meant to fail at the connection, which yields an error that quotes the
  // address. Its query holds the marker text that must appear neither in the report nor in the
  // log.
  dispatchedJob unreachable{.jobID = "j4",
                            .printerName = "Office",
                            .downloadURL = "http://127.0.0.1:1/v1/agents/jobs/j4/content?sig=s3cret"};
  worker()(unreachable);
  std::string last = statesSent().back();
  // The expected start has the path followed directly by the closing quote, which proves that the
  // query was cut and the rest of the address kept.
  EXPECT_TRUE(base::HasPrefix(last, "j4 failed DOWNLOAD_FAILED Get \"http://127.0.0.1:1/v1/agents/jobs/j4/content\": "))
      << last;
  EXPECT_FALSE(base::Contains(last, "s3cret"));
  for (const auto& line : logs_) EXPECT_FALSE(base::Contains(line, "s3cret")) << line;
}

// One job more than the list holds: r1 drops out, r21 comes first and r2 last. The session total
// is a separate count and still reaches 21.
TEST_F(JobWorkerTest, RecentJobsKeepTheNewestTwenty) {
  auto run = worker();
  for (int i = 1; i <= 21; ++i) {
    std::string id = base::Sprintf("r%d", i);
    cloud_.SetJobContent(id, "x", "raw");
    run(job(id));
  }
  auto recent = recent_->snapshot();
  ASSERT_EQ(recent.size(), 20u);
  EXPECT_EQ(recent.front().JobID, "r21");
  EXPECT_EQ(recent.back().JobID, "r2");
  EXPECT_EQ(status_->status.JobsTotal, 21);
  // The list in the session status is a snapshot taken at the last job, so it must match the
  // recorder's own.
  EXPECT_EQ(ids(status_->status.RecentJobs.value_or(std::vector<RecentJob>{})), ids(recent));
}

// Exercises the list without a worker: a finish time that is given stays as it is, while a missing
// one is filled in on add.
TEST(RecentJobs, NewestFirstStampedInUTCAndSerialised) {
  recentJobs recent;
  EXPECT_TRUE(recent.snapshot().empty());
  base::Time when = *base::ParseRFC3339("2024-05-06T07:08:09.5Z");
  recent.add({.JobID = "old", .PrinterName = "P", .Status = "completed", .FinishedAt = when});
  recent.add({.JobID = "new", .PrinterName = "P", .Status = "failed", .ReasonCode = "PRINT_ERROR",
              .Message = "m", .Copies = 2});
  auto jobs = recent.snapshot();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].JobID, "new");
  EXPECT_TRUE(jobs[0].FinishedAt.Loc().IsUTC());
  // Empty reason code and message and a zero copy count are left out of the JSON.
  EXPECT_EQ(*base::json::Marshal(jobs[1]),
            R"({"job_id":"old","printer_name":"P","status":"completed","finished_at":"2024-05-06T07:08:09.5Z"})");
  // Compared up to the finish time, since that value was stamped during the test and cannot be
  // known beforehand.
  EXPECT_TRUE(base::HasPrefix(
      *base::json::Marshal(jobs[0]),
      R"({"job_id":"new","printer_name":"P","status":"failed","reason_code":"PRINT_ERROR","message":"m","copies":2,"finished_at":")"));
}

TEST(DownloadAddress, MovedOntoTheConfiguredServer) {
  struct Case {
    const char* download;
    const char* server;
    const char* want;
  };
  // The first two addresses move: one gains the server's base path without a double slash and
  // keeps its query, the other loses its surrounding spaces. The rest must come back unchanged,
  // because the path is not a job path, the server lacks a scheme or is empty, or the address does
  // not parse.
  const Case cases[] = {
      {"http://internal:9000/v1/agents/jobs/7/content?sig=a", "https://api.example/api/",
       "https://api.example/api/v1/agents/jobs/7/content?sig=a"},
      {" http://internal/v1/agents/jobs/7/content ", "http://127.0.0.1:8080",
       "http://127.0.0.1:8080/v1/agents/jobs/7/content"},
      {"https://cdn.example/files/7", "https://api.example", "https://cdn.example/files/7"},
      {"http://internal/v1/agents/jobs/7/content", "api.example", "http://internal/v1/agents/jobs/7/content"},
      {"http://internal/v1/agents/jobs/7/content", "", "http://internal/v1/agents/jobs/7/content"},
      {"::not a url", "https://api.example", "::not a url"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rewriteDownloadURL(c.download, c.server), c.want) << c.download << " on " << c.server;
  }
}

TEST(DownloadAddress, TokenOnlyForTheServersSchemeHostAndPort) {
  struct Case {
    const char* download;
    const char* server;
    bool sent;
  };
  // A spelled-out default port and a different letter case in the host still match. Each of the
  // next four differs in one part: scheme, port, host, or a host that merely begins with the
  // server's name. A server without a scheme matches nothing, so no token is sent even to the same
  // host name.
  const Case cases[] = {
      {"https://api.example/api/v1/agents/jobs/7/content", "https://api.example/api", true},
      {"https://API.example:443/x", "https://api.example", true},
      {"http://api.example/x", "https://api.example", false},
      {"https://api.example:8443/x", "https://api.example", false},
      {"https://cdn.example/x", "https://api.example", false},
      {"https://api.example.evil/x", "https://api.example", false},
      {"https://api.example/x", "api.example", false},
      {"not a url", "https://api.example", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(downloadCredential(c.download, c.server, "tok"), c.sent ? "tok" : "")
        << c.download << " for " << c.server;
  }
}

// Pins the defaults, so that changing one is a deliberate act.
TEST(JobTimings, Defaults) {
  Timings t;
  EXPECT_EQ(t.jobDownloadTimeout, 120 * base::Second);
  // This is 96 MiB, and the content limit below is 50 MiB. Content of the full 52428800 bytes
  // takes 69905068 base64 characters, so it fits in the body with room for the JSON around it.
  // Raising the content limit alone could break that.
  EXPECT_EQ(t.jobBodyLimit, 100663296);
  EXPECT_EQ(t.jobContentLimit, 52428800);
  EXPECT_EQ(t.cupsConfirmTimeout, 120 * base::Second);
  EXPECT_EQ(t.cupsPollInterval, base::Second);
  EXPECT_EQ(t.cupsCommandTimeout, 30 * base::Second);
  EXPECT_EQ(t.cupsSubmitTimeout, 30 * base::Second);
  EXPECT_EQ(t.cupsSubmitPerMiB, 2 * base::Second);
  EXPECT_EQ(t.cupsCancelTimeout, 5 * base::Second);
}

}  // namespace
}  // namespace agentcore
