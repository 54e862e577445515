// Printing through a private cupsd: real lp, lpr, lpstat and cancel, raw
// queues whose socket device is a PrintSink that keeps what was printed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "base/chan.h"
#include "base/context.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/task.h"
#include "pkg/agentcore/agent_test_util.h"
#include "pkg/agentcore/cups_tool_wrappers.h"
#include "pkg/agentcore/cups_withdrawals.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/printing.h"
#include "pkg/agentcore/timings.h"
#include "pkg/agentcore/withdrawing.h"
#include "testsupport/cups_printers.h"
#include "testsupport/print_sink.h"
#include "testsupport/scoped_env.h"

namespace agentcore {
namespace {

using agenttest::eventually;
using base::json::Value;

class CupsPrinting : public ::testing::Test {
 protected:
  void SetUp() override {
    Timings t;
    t.cupsPollInterval = 50 * base::Millisecond;
    t.cupsConfirmTimeout = 30 * base::Second;
    shrink_.emplace(t);
    auto cups = testsupport::CupsPrinters::Start({"Office_Raw"});
    ASSERT_TRUE(cups.ok()) << cups.error().Text();
    cups_ = std::move(*cups);
  }

  testsupport::PrivateCupsd& cupsd() { return cups_->Cupsd(); }
  // The printer behind "Office_Raw".
  testsupport::PrintSink& sink() { return cups_->Printer(); }

  // The jobs CUPS knows on a queue, as "lpstat -W <which> -o <queue>" lists them.
  std::string listed(const std::string& which, const std::string& queue) {
    auto out = cupsd().Run("lpstat", {"-W", which, "-o", queue});
    return out.ok() ? *out : "lpstat failed: " + out.error().Text();
  }

  // Lets "Office_Raw" print again and sends it a job: what its printer has
  // got once it has got a job.
  std::vector<std::string> printedOnceTheQueueGoesOn() {
    EXPECT_FALSE(cupsd().EnableQueue("Office_Raw"));
    const std::string path = base::fs::Join(cupsd().Root(), "next.txt");
    EXPECT_FALSE(base::fs::WriteFile(path, "^XA^FDnext^FS^XZ", 0644));
    EXPECT_TRUE(cupsd().Run("lp", {"-d", "Office_Raw", "-o", "raw", path}).ok());
    EXPECT_TRUE(sink().WaitForJobs(1, 30 * base::Second)) << cupsd().ErrorLog();
    return sink().Jobs();
  }

  // Wrappers of the CUPS tools, first on PATH while the test runs.
  agenttest::cupsToolWrappers& wrappers() {
    if (!wrappers_) wrappers_.emplace();
    return *wrappers_;
  }

  std::optional<ScopedTimings> shrink_;
  std::unique_ptr<testsupport::CupsPrinters> cups_;
  std::optional<agenttest::cupsToolWrappers> wrappers_;
};

TEST_F(CupsPrinting, RawJobReachesThePrinterAndIsConfirmedCompleted) {
  struct Case {
    const char* name;
    std::string content;
    int copies;
    std::string printed;
  };
  const Case cases[] = {
      {"one label takes the copies itself", "^XA^FDhello^FS^XZ", 3, "^XA^FDhello^FS^PQ3^XZ"},
      {"two labels go to CUPS as copies", "^XA^FD1^XZ^XA^FD2^XZ", 2,
       "^XA^FD1^XZ^XA^FD2^XZ^XA^FD1^XZ^XA^FD2^XZ"},
      {"byte order mark dropped", "\xEF\xBB\xBF~HS\r\n", 1, "~HS\r\n"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobOptions options{{"copies", Value(c.copies)}};
    base::Error err = printJob(c.content, "raw", "office_raw", &options);
    ASSERT_FALSE(err) << err.Text() << "\n" << cupsd().ErrorLog();
    // The follow-up waited for CUPS: by now the printer has the whole job.
    ASSERT_EQ(sink().Jobs().size(), ++n);
    EXPECT_EQ(sink().Jobs().back(), c.printed);
  }
  std::string requestID = "Office_Raw-" + std::to_string(n);
  cupsJobReading last = cupsJobState(requestID);
  EXPECT_EQ(last.state, cupsJobStatus::completed) << last.detail;
  EXPECT_EQ(listed("not-completed", "Office_Raw"), "");
  // Jobs finished within one second are listed in any order.
  EXPECT_TRUE(base::Contains("\n" + listed("completed", "Office_Raw"), "\n" + requestID + " "));
}

TEST_F(CupsPrinting, FailureWordsInQueueAndUserNamesDoNotFailAJob) {
  ASSERT_TRUE(cupsd().AddRawQueue("Offline_Label", sink().DeviceURI()).ok());
  ASSERT_FALSE(printJob("^XA^XZ", "raw", "Offline_Label", nullptr));
  ASSERT_EQ(sink().Jobs().size(), 1u);

  std::string path = base::fs::Join(cupsd().Root(), "held.txt");
  ASSERT_TRUE(base::fs::WriteFile(path, "^XA^FDsheldon^FS^XZ", 0644).ok());
  auto out = cupsd().Run("lp", {"-U", "sheldon", "-d", "Office_Raw", "-o", "raw", path});
  ASSERT_TRUE(out.ok()) << out.error().Text();
  std::string requestID = cupsRequestID(*out);
  ASSERT_EQ(requestID, "Office_Raw-2");
  EXPECT_FALSE(waitForCUPSJob(requestID));
  EXPECT_EQ(sink().Jobs().size(), 2u);
}

TEST_F(CupsPrinting, DisabledQueueIsOfflineAndGetsNothing) {
  // An ipp device gives discovery no verdict of its own, so CUPS's state counts.
  ASSERT_TRUE(cupsd().AddRawQueue("Paused_Queue", "ipp://127.0.0.1:1/ipp/print").ok());
  ASSERT_TRUE(cupsd().DisableQueue("Paused_Queue").ok());
  base::Error err = printJob("^XA^XZ", "raw", " paused_queue ", nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(printFailureReasonCode(err), "PRINTER_OFFLINE");
  EXPECT_EQ(printFailureMessage(err), "printer \"paused_queue\" is offline");
  EXPECT_EQ(listed("all", "Paused_Queue"), "");
}

TEST_F(CupsPrinting, DocumentSentAsRawIsRefusedBeforeCUPS) {
  base::Error err = printJob("\n%PDF-1.7\n1 0 obj", "raw", "Office_Raw", nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(printFailureReasonCode(err), "INVALID_CONTENT");
  EXPECT_EQ(printFailureMessage(err), "raw job content is a PDF document, not printer commands");
  EXPECT_EQ(listed("all", "Office_Raw"), "");
  EXPECT_TRUE(sink().Jobs().empty());

  // The same bytes as "pdf" print as they are.
  ASSERT_FALSE(printJob("\n%PDF-1.7\n1 0 obj", "pdf", "Office_Raw", nullptr));
  ASSERT_EQ(sink().Jobs().size(), 1u);
  EXPECT_EQ(sink().Jobs()[0], "\n%PDF-1.7\n1 0 obj");
}

TEST_F(CupsPrinting, JobThatNeverFinishesIsCancelledAndReportedFailed) {
  Timings t = timings();
  t.cupsConfirmTimeout = 1 * base::Second;
  ScopedTimings shorter(t);
  ASSERT_TRUE(cupsd().AddRawQueue("Unreachable", "ipp://127.0.0.1:1/ipp/print").ok());
  base::Error err = printJob("^XA^XZ", "raw", "Unreachable", nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(printFailureReasonCode(err), "PRINT_ERROR");
  EXPECT_TRUE(base::HasPrefix(printFailureMessage(err),
                              "CUPS job Unreachable-1 confirmation timed out: Unreachable-1 "))
      << printFailureMessage(err);
  // Its printer program was at work when it was cancelled.
  EXPECT_TRUE(base::Is(err, errJobMayHavePrinted)) << printFailureMessage(err);
  EXPECT_EQ(listed("not-completed", "Unreachable"), "") << "the job could still print later";
  EXPECT_TRUE(base::HasPrefix(listed("completed", "Unreachable"), "Unreachable-1 "));
}

// While the listing of the jobs CUPS has not completed fails, a job that
// waits on a stopped queue is not taken for completed: the follow-up looks
// again, and confirms the job once a listing that runs says it has printed.
TEST_F(CupsPrinting, AJobIsNotTakenForCompletedWhileItsListingFails) {
  ASSERT_FALSE(cupsd().DisableQueue("Office_Raw"));
  wrappers().failWhile("lpstat", "*' -W not-completed '*");
  wrappers().startFailing();
  const std::string label = "^XA^FDfollowed^FS^XZ";
  base::Chan<base::Error> result(1);
  base::Go([result, label] { result.Send(printJob(label, "raw", "Office_Raw", nullptr)); });

  std::optional<base::Error> early;
  ASSERT_TRUE(eventually([&] { return (early = result.TryRecv()) || wrappers().failedCalls() >= 3; },
                         30 * base::Second));
  ASSERT_FALSE(early) << "reported while CUPS holds the job: " << early->Text();
  wrappers().stopFailing();
  EXPECT_TRUE(base::HasPrefix(listed("not-completed", "Office_Raw"), "Office_Raw-1 "));
  ASSERT_FALSE(cupsd().EnableQueue("Office_Raw"));
  std::optional<base::Error> err;
  ASSERT_EQ(base::Select({base::Recv(result, &err), base::After(60 * base::Second)}), 0);
  EXPECT_FALSE(*err) << err->Text();
  EXPECT_EQ(sink().Jobs(), std::vector<std::string>{label});
}

// The first look's listings are refused, then CUPS answers nothing for the
// rest of the confirmation bound: a wait with a look cut off is no wait in
// which lpstat failed by itself, so the job CUPS holds is not taken for
// completed. It is reported as one that may still print, and withdrawn once
// CUPS answers; it never prints.
TEST_F(CupsPrinting, AJobIsNotTakenForCompletedWhenItsListingsAreRefusedAndThenHang) {
  Timings t = timings();
  t.cupsConfirmTimeout = 4 * base::Second;
  t.cupsCancelTimeout = 1 * base::Second;
  t.cupsWithdrawRetryInterval = 100 * base::Millisecond;
  ScopedTimings shorter(t);
  ASSERT_FALSE(cupsd().DisableQueue("Office_Raw"));
  wrappers().failWhile("lpstat", "*' -l -W '*");
  wrappers().startFailing();
  base::Chan<base::Error> result(1);
  base::Go([result] { result.Send(printJob("^XA^FDheld^FS^XZ", "raw", "Office_Raw", nullptr)); });

  ASSERT_TRUE(eventually([&] { return wrappers().failedCalls() >= 2; }, 30 * base::Second));
  ASSERT_FALSE(cupsd().Freeze());
  wrappers().stopFailing();
  std::optional<base::Error> err;
  const bool reported = base::Select({base::Recv(result, &err), base::After(60 * base::Second)}) == 0;
  ASSERT_FALSE(cupsd().Thaw());
  ASSERT_TRUE(reported);
  ASSERT_TRUE(*err) << "reported completed while CUPS held the job";
  EXPECT_TRUE(base::HasPrefix(printFailureMessage(*err), "CUPS job Office_Raw-1 confirmation timed out"))
      << printFailureMessage(*err);
  EXPECT_TRUE(base::Is(*err, errJobMayStillPrint)) << printFailureMessage(*err);
  ASSERT_TRUE(eventually([] { return pendingCUPSWithdrawals() == 0; }, 60 * base::Second));
  EXPECT_EQ(listed("not-completed", "Office_Raw"), "") << "the job could still print later";
  EXPECT_EQ(printedOnceTheQueueGoesOn(), std::vector<std::string>{"^XA^FDnext^FS^XZ"})
      << "the job withdrawn printed";
}

// The user cancels the agent's job in CUPS before any of it reached its
// printer: while its queue is stopped, or while it waits behind another job
// on a running queue. CUPS lists it among the ended jobs with none of the
// failure words, but without a message of its printer: it is reported
// failed, with words that say so, as a job that may run again; nothing of
// it printed.
TEST_F(CupsPrinting, AJobCancelledInCUPSBeforeItReachedItsPrinterFails) {
  testsupport::PrintSink busy({.holdOpen = true});
  ASSERT_FALSE(busy.Start());
  ASSERT_FALSE(cupsd().AddRawQueue("Busy_Raw", busy.DeviceURI()));
  const std::string blocker = base::fs::Join(cupsd().Root(), "blocker.txt");
  ASSERT_FALSE(base::fs::WriteFile(blocker, "^XA^FDtaking its time^FS^XZ", 0644));
  const struct {
    const char* name;
    std::string queue;
    bool stopped;  // else a job ahead of it keeps the printer
  } cases[] = {
      {"its queue stopped", "Office_Raw", true},
      {"waiting behind another job", "Busy_Raw", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stopped) {
      ASSERT_FALSE(cupsd().DisableQueue(c.queue));
    } else {
      ASSERT_TRUE(cupsd().Run("lp", {"-d", c.queue, "-o", "raw", blocker}).ok());
      ASSERT_TRUE(busy.WaitForBytes(1, 30 * base::Second)) << cupsd().ErrorLog();
    }
    base::Chan<base::Error> result(1);
    base::Chan<std::string> answered(1);
    const std::string label = "^XA^FDcancelled by the user^FS^XZ";
    base::Go([=] {
      cupsSubmissionWatch watch([answered](const cupsSubmission& s) {
        if (!s.requestID.empty()) answered.Send(s.requestID);
        return base::Error();
      });
      result.Send(printJob(label, "raw", c.queue, nullptr));
    });
    std::optional<std::string> requestID;
    ASSERT_EQ(base::Select({base::Recv(answered, &requestID), base::After(30 * base::Second)}), 0);
    ASSERT_TRUE(base::Contains("\n" + listed("not-completed", c.queue), "\n" + *requestID + " "))
        << listed("not-completed", c.queue);
    auto cancelled = cupsd().Run("cancel", {*requestID});
    ASSERT_TRUE(cancelled.ok()) << cancelled.error().Text();

    std::optional<base::Error> err;
    ASSERT_EQ(base::Select({base::Recv(result, &err), base::After(60 * base::Second)}), 0);
    ASSERT_TRUE(*err) << "reported completed, though nothing of it printed";
    EXPECT_EQ(printFailureReasonCode(*err), "PRINT_ERROR");
    EXPECT_TRUE(base::HasPrefix(printFailureMessage(*err), "CUPS job " + *requestID +
                                                               " failed: cancelled or stopped before it reached its "
                                                               "printer: " + *requestID + " "))
        << printFailureMessage(*err);
    EXPECT_FALSE(base::Is(*err, errJobMayHavePrinted)) << "a job that never printed may run again";
  }
  EXPECT_EQ(busy.BytesReceived(), std::string("^XA^FDtaking its time^FS^XZ").size());
  EXPECT_EQ(printedOnceTheQueueGoesOn(), std::vector<std::string>{"^XA^FDnext^FS^XZ"})
      << "a cancelled job printed";
}

// The agent runs in another language than English: CUPS translates the
// labels of its listings, which the agent reads in the C locale all the
// same. A job printed whole is confirmed completed.
TEST_F(CupsPrinting, AJobIsConfirmedWhateverLanguageTheAgentRunsIn) {
  size_t printed = 0;
  for (const char* language : {"es_ES.UTF-8", "de_DE.UTF-8", "ja_JP.UTF-8"}) {
    SCOPED_TRACE(language);
    testsupport::ScopedEnv env;
    env.Unset("LC_ALL");
    env.Unset("LC_MESSAGES");
    env.Set("LANG", language);
    const std::string label = base::Sprintf("^XA^FD%s^FS^XZ", language);
    base::Error err = printJob(label, "raw", "Office_Raw", nullptr);
    EXPECT_FALSE(err) << err.Text();
    ASSERT_EQ(sink().Jobs().size(), ++printed);
    EXPECT_EQ(sink().Jobs().back(), label);
  }
}

// The queue of a job waiting in CUPS is deleted: lpq fails for it, and a
// listing of the destinations that names others but not it shows that the
// job went with it. Its withdrawal ends there, rather than being tried for
// a day.
TEST_F(CupsPrinting, AWithdrawalEndsOnceTheJobsQueueIsGone) {
  ASSERT_FALSE(cupsd().AddRawQueue("Gone_Raw", sink().DeviceURI()));
  ASSERT_FALSE(cupsd().DisableQueue("Gone_Raw"));
  const std::string path = base::fs::Join(cupsd().Root(), "orvanta-job-gone.txt");
  ASSERT_FALSE(base::fs::WriteFile(path, "^XA^FDgone^FS^XZ", 0644));
  auto out = cupsd().Run("lp", {"-d", "Gone_Raw", "-o", "raw", path});
  ASSERT_TRUE(out.ok()) << out.error().Text();
  auto removed = cupsd().Run("lpadmin", {"-x", "Gone_Raw"});
  ASSERT_TRUE(removed.ok()) << removed.error().Text();
  const size_t before = pendingCUPSWithdrawals();
  const std::vector<base::Error> told =
      giveUpCUPSJobs({{.requestID = cupsRequestID(*out), .queue = "Gone_Raw", .title = base::fs::Base(path)}},
                     newPrintEngineError("PRINT_ERROR", base::Errorf("the agent stopped")));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(base::Is(told[0], errJobMayHavePrinted)) << printFailureMessage(told[0]);
  EXPECT_FALSE(base::Is(told[0], errJobMayStillPrint)) << printFailureMessage(told[0]);
  EXPECT_EQ(pendingCUPSWithdrawals(), before);
  EXPECT_TRUE(sink().Jobs().empty());
}

// A withdrawal whose tools fail takes none of them for an answer: a job CUPS
// holds is neither reported completed nor left to print later. Its
// withdrawal goes on until the tools answer again, and it never prints.
TEST_F(CupsPrinting, AWithdrawalWhoseToolsFailGoesOnUntilTheyAnswer) {
  Timings t = timings();
  t.cupsWithdrawRetryInterval = 100 * base::Millisecond;
  ScopedTimings shorter(t);
  ASSERT_FALSE(cupsd().DisableQueue("Office_Raw"));
  const std::string path = base::fs::Join(cupsd().Root(), "label.txt");
  ASSERT_FALSE(base::fs::WriteFile(path, "^XA^FDwithdrawn^FS^XZ", 0644));
  const std::string none = "' -never- '";
  const struct {
    const char* name;
    std::string lpstat, cancel, lpq;  // the calls that fail
  } cases[] = {
      {"the cancel and the job's listing fail", "*' -l -W not-completed '*", "*", none},
      {"the listing of the agent's own jobs fails", "*' -W not-completed '*", none, none},
      {"the cancel fails", none, "*", none},
      {"the queue's listing fails", none, none, "*"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string title = base::Sprintf("orvanta-job-%d.txt", ++n);
    auto out = cupsd().Run("lp", {"-t", title, "-d", "Office_Raw", "-o", "raw", path});
    ASSERT_TRUE(out.ok()) << out.error().Text();
    const cupsSubmission job{.requestID = cupsRequestID(*out), .queue = "Office_Raw", .title = title};
    wrappers().failWhile("lpstat", c.lpstat);
    wrappers().failWhile("cancel", c.cancel);
    wrappers().failWhile("lpq", c.lpq);
    wrappers().forgetFailedCalls();
    wrappers().startFailing();

    const std::vector<base::Error> told =
        giveUpCUPSJobs({job}, newPrintEngineError("PRINT_ERROR", base::Errorf("the agent stopped")));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0]) << "reported completed while CUPS holds it";
    EXPECT_TRUE(base::Is(told[0], errJobMayStillPrint)) << printFailureMessage(told[0]);
    EXPECT_GT(wrappers().failedCalls(), 0u);
    wrappers().stopFailing();
    ASSERT_TRUE(eventually([] { return pendingCUPSWithdrawals() == 0; }, 60 * base::Second));
    EXPECT_EQ(listed("not-completed", "Office_Raw"), "") << "the job could still print later";
  }
  EXPECT_EQ(printedOnceTheQueueGoesOn(), std::vector<std::string>{"^XA^FDnext^FS^XZ"})
      << "a job withdrawn printed";
}

// Names lpstat would read as options, or that CUPS lists percent-encoded
// (a letter outside ASCII, "%"): their jobs are followed like any other.
TEST_F(CupsPrinting, JobsOnQueuesWithUncommonNamesAreFollowed) {
  const std::string names[] = {"-Label_Raw", "Étiquette_Offline", "100%_Raw"};
  size_t printed = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(cupsd().AddRawQueue(name, sink().DeviceURI()));
    std::string label = "^XA^FD" + name + "^FS^XZ";
    base::Error err = printJob(label, "raw", name, nullptr);
    ASSERT_FALSE(err) << err.Text() << "\n" << cupsd().ErrorLog();
    // Reported only once CUPS had completed it.
    ASSERT_EQ(sink().Jobs().size(), ++printed);
    EXPECT_EQ(sink().Jobs().back(), label);

    // A job that never finishes is not taken for completed, and is withdrawn.
    const std::string stuck = name + "_Stuck";
    ASSERT_FALSE(cupsd().AddRawQueue(stuck, "ipp://127.0.0.1:1/ipp/print"));
    Timings t = timings();
    t.cupsConfirmTimeout = 1 * base::Second;
    ScopedTimings shorter(t);
    err = printJob("^XA^XZ", "raw", stuck, nullptr);
    EXPECT_TRUE(err) << "reported completed while CUPS still holds it";
    EXPECT_TRUE(base::HasPrefix(printFailureMessage(err), "CUPS job " + stuck + "-"))
        << printFailureMessage(err);
    EXPECT_TRUE(base::Contains(printFailureMessage(err), " confirmation timed out"))
        << printFailureMessage(err);
    auto open = cupsd().Run("lpstat", {"-W", "not-completed", "-o"});
    ASSERT_TRUE(open.ok()) << open.error().Text();
    EXPECT_EQ(*open, "") << "the job could still print later";
  }
}

// A job looked up by its title (lp was cut off before it named the job) is
// one of the agent's own: another user's job of the same title stays.
TEST_F(CupsPrinting, TitleLookupWithdrawsOnlyTheAgentsOwnJob) {
  ASSERT_FALSE(cupsd().DisableQueue("Office_Raw"));
  const std::string path = base::fs::Join(cupsd().Root(), "label.txt");
  ASSERT_FALSE(base::fs::WriteFile(path, "^XA^XZ", 0644));
  const std::string title = "orvanta-job-7.txt";
  for (const std::vector<std::string>& owner :
       {std::vector<std::string>{"-U", "someone_else"}, std::vector<std::string>{}}) {
    std::vector<std::string> args = owner;
    args.insert(args.end(), {"-t", title, "-d", "Office_Raw", "-o", "raw", path});
    auto out = cupsd().Run("lp", args);
    ASSERT_TRUE(out.ok()) << out.error().Text();
  }
  EXPECT_EQ(withdrawCUPSJob({.queue = "Office_Raw", .title = title}), cupsWithdrawal::notStarted);
  std::string open = listed("not-completed", "Office_Raw");
  EXPECT_TRUE(base::HasPrefix(open, "Office_Raw-1 ") && base::Contains(open, " someone_else "))
      << open;
  EXPECT_FALSE(base::Contains(open, "\n")) << open;
}

// CUPS stops answering while a job is being withdrawn: the job is reported
// as one that may still print, and is withdrawn, apart from the printing,
// once CUPS answers again. It never prints.
TEST_F(CupsPrinting, WithdrawalThatCUPSDoesNotAnswerGoesOnUntilItDoes) {
  Timings t = timings();
  t.cupsConfirmTimeout = 5 * base::Second;
  t.cupsCancelTimeout = 1 * base::Second;
  t.cupsWithdrawRetryInterval = 100 * base::Millisecond;
  ScopedTimings shorter(t);
  ASSERT_FALSE(cupsd().DisableQueue("Office_Raw"));
  base::Chan<base::Error> result(1);
  base::Chan<std::string> answered(1);
  base::Go([result, answered] {
    cupsSubmissionWatch watch([answered](const cupsSubmission& s) {
      if (!s.requestID.empty()) answered.Send(s.requestID);
      return base::Error();
    });
    result.Send(printJob("^XA^FDwithdrawn^FS^XZ", "raw", "Office_Raw", nullptr));
  });

  // Frozen while the job waits in CUPS, before its confirmation bound passes,
  // once lp has answered: a job CUPS lists may still be on its way in.
  std::optional<std::string> requestID;
  ASSERT_EQ(base::Select({base::Recv(answered, &requestID), base::After(30 * base::Second)}), 0);
  ASSERT_EQ(requestID, "Office_Raw-1");
  ASSERT_FALSE(cupsd().Freeze());
  std::optional<base::Error> err;
  const bool reported = base::Select({base::Recv(result, &err), base::After(60 * base::Second)}) == 0;
  ASSERT_FALSE(cupsd().Thaw());
  ASSERT_TRUE(reported) << "the job's printing waits for CUPS to answer";
  ASSERT_TRUE(err && *err);
  EXPECT_EQ(printFailureReasonCode(*err), "PRINT_ERROR");
  EXPECT_TRUE(base::HasPrefix(printFailureMessage(*err), "CUPS job Office_Raw-1 confirmation timed out"))
      << printFailureMessage(*err);
  EXPECT_TRUE(base::HasSuffix(printFailureMessage(*err),
                              "; part of the job may have printed; the job may still print, and its "
                              "withdrawal is tried again"))
      << printFailureMessage(*err);
  EXPECT_TRUE(base::Is(*err, errJobMayHavePrinted));

  ASSERT_TRUE(eventually([] { return pendingCUPSWithdrawals() == 0; }, 60 * base::Second));
  EXPECT_EQ(listed("not-completed", "Office_Raw"), "") << "the job could still print later";
  EXPECT_EQ(printedOnceTheQueueGoesOn(), std::vector<std::string>{"^XA^FDnext^FS^XZ"})
      << "the job withdrawn printed before a job sent after it";
}

// The process that withdraws the job is killed while CUPS does not answer:
// the agent started again with the same file withdraws it once CUPS
// answers, and it never prints.
TEST_F(CupsPrinting, WithdrawalCUPSDidNotAnswerGoesOnAfterTheProcessWasKilled) {
  Timings t = timings();
  t.cupsCancelTimeout = 1 * base::Second;
  t.cupsWithdrawRetryInterval = 100 * base::Millisecond;
  ScopedTimings shorter(t);
  ASSERT_FALSE(cupsd().DisableQueue("Office_Raw"));
  agenttest::TempFolder dir("cups-withdrawals-*");
  ASSERT_FALSE(dir.path().empty());
  const std::string file = dir.join("cups-withdrawals");
  const std::string output = dir.join("helper.log");
  auto readText = [](const std::string& path) { return base::fs::ReadFile(path).value_or(""); };

  auto first = base::Process::Start({.Path = AGENTCORE_WITHDRAW_HELPER, .Args = {file, "Office_Raw"}},
                                    base::Process::Output::File, output);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  // Once lp has answered: a job CUPS lists may still be on its way in.
  ASSERT_TRUE(eventually([&] { return base::Contains(readText(output), "submitted: Office_Raw-1\n"); },
                         30 * base::Second))
      << readText(output);
  ASSERT_FALSE(cupsd().Freeze());
  // Reported, and so on disk.
  const bool pendingOnDisk = eventually(
      [&] {
        return base::Contains(readText(output), "printed: ") &&
               base::Contains(readText(file), R"("request_id":"Office_Raw-1")");
      },
      60 * base::Second);
  // The whole process group: no CUPS tool of it is left to answer later.
  ASSERT_FALSE(first->Kill());
  (void)first->WaitFor(30 * base::Second);
  ASSERT_FALSE(cupsd().Thaw());
  ASSERT_TRUE(pendingOnDisk) << readText(output);
  EXPECT_TRUE(base::Contains(readText(output), "; the job may still print, and its withdrawal is tried again"))
      << readText(output);
  ASSERT_TRUE(base::HasPrefix(listed("not-completed", "Office_Raw"), "Office_Raw-1 "));

  {
    agenttest::Recorder rec;
    agenttest::RunningAgent again({.Server = "http://127.0.0.1:1",
                                   .APIKey = "api-key",
                                   .PrinterRefreshInterval = -base::Second,
                                   .CUPSWithdrawalsFile = file},
                                  rec.hooks());
    EXPECT_TRUE(eventually([&] { return listed("not-completed", "Office_Raw").empty(); }, 60 * base::Second))
        << "the job could still print later\n" << base::Join(rec.logs(), "\n");
    EXPECT_TRUE(eventually([&] { return pendingCUPSWithdrawals() == 0 && readText(file).empty(); },
                           60 * base::Second))
        << readText(file);
  }
  EXPECT_EQ(printedOnceTheQueueGoesOn(), std::vector<std::string>{"^XA^FDnext^FS^XZ"})
      << "the job withdrawn printed before a job sent after it";
}

// Planted lines of the withdrawals file name jobs that are not the agent's:
// one on another queue under the number, one of another title, one of
// another user (which root could cancel), among a line that is no entry at
// all. Only the agent's own job is cancelled.
TEST_F(CupsPrinting, PlantedWithdrawalsCancelOnlyTheAgentsOwnJob) {
  Timings t = timings();
  t.cupsWithdrawRetryInterval = 50 * base::Millisecond;
  ScopedTimings shorter(t);
  ASSERT_FALSE(cupsd().AddRawQueue("Other_Raw", sink().DeviceURI()));
  ASSERT_FALSE(cupsd().DisableQueue("Other_Raw"));
  ASSERT_FALSE(cupsd().DisableQueue("Office_Raw"));
  const std::string path = base::fs::Join(cupsd().Root(), "label.txt");
  ASSERT_FALSE(base::fs::WriteFile(path, "^XA^XZ", 0644));
  // Jobs 1 to 4, waiting.
  const std::vector<std::vector<std::string>> submitted = {
      {"-t", "orvanta-job-a.txt", "-d", "Other_Raw"},
      {"-t", "report.pdf", "-d", "Office_Raw"},
      {"-U", "someone_else", "-t", "orvanta-job-c.txt", "-d", "Office_Raw"},
      {"-t", "orvanta-job-d.txt", "-d", "Office_Raw"},
  };
  for (std::vector<std::string> args : submitted) {
    args.insert(args.end(), {"-o", "raw", path});
    auto out = cupsd().Run("lp", args);
    ASSERT_TRUE(out.ok()) << out.error().Text();
  }
  agenttest::TempFolder dir("cups-withdrawals-*");
  ASSERT_FALSE(dir.path().empty());
  const std::string file = dir.join("cups-withdrawals");
  const std::string later = base::Now().Add(base::Hour).UTC().Format(base::RFC3339Nano);
  auto line = [&](int number, const std::string& title) {
    return base::Sprintf(R"({"request_id":"Office_Raw-%d","queue":"Office_Raw","title":"%s","copies":1,)"
                         R"("give_up_at":"%s"})" "\n",
                         number, title, later);
  };
  ASSERT_FALSE(base::fs::WriteFile(file,
                                   line(1, "orvanta-job-a.txt") + line(2, "orvanta-job-b.txt") +
                                       line(3, "orvanta-job-c.txt") + "{\"request_id\":\n" +
                                       line(4, "orvanta-job-d.txt"),
                                   0600));
  agenttest::Recorder rec;
  const uint64_t keeper = keepCUPSWithdrawalsIn(file, rec.hooks());
  struct releaseOnLeave {
    uint64_t keeper;
    ~releaseOnLeave() { releaseCUPSWithdrawals(keeper); }
  } release{keeper};
  EXPECT_EQ(rec.logs(), std::vector<std::string>{"warn pending CUPS withdrawals: lines dropped as no withdrawal of "
                                                 "the agent's count=1 path=" + file});
  ASSERT_TRUE(eventually([] { return pendingCUPSWithdrawals() == 0; }, 60 * base::Second));
  std::vector<std::string> open;
  for (const std::string& l : base::Split(listed("not-completed", "Other_Raw") + "\n" +
                                              listed("not-completed", "Office_Raw"), "\n")) {
    if (!l.empty()) open.push_back(base::Fields(l)[0]);
  }
  EXPECT_EQ(open, (std::vector<std::string>{"Other_Raw-1", "Office_Raw-2", "Office_Raw-3"}));
}

}  // namespace
}  // namespace agentcore
