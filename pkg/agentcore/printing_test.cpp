#include "pkg/agentcore/printing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "base/chan.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/task.h"
#include "pkg/agentcore/agent_test_util.h"
#include "pkg/agentcore/cups_withdrawals.h"
#include "pkg/agentcore/job_queue.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/timings.h"
#include "pkg/agentcore/withdrawing.h"
#include "pkg/agentcore/zpl.h"
#include "testsupport/scoped_env.h"

namespace agentcore {
namespace {

using agenttest::eventually;
using base::json::Value;

TEST(PrintCopies, OptionReadAsAWholeNumber) {
  struct Case {
    const char* name;
    std::optional<Value> copies;  // nullopt: no "copies" member
    int want;
  };
  const Case cases[] = {
      {"absent", std::nullopt, 1},
      {"null", Value(nullptr), 1},
      {"number", Value(3), 3},
      {"fraction truncated", Value(2.9), 2},
      {"zero", Value(0), 1},
      {"negative", Value(-1), 1},
      {"text with blanks", Value(" 2 "), 2},
      {"text not a number", Value("two"), 1},
      {"text with a fraction", Value("2.5"), 1},
      {"true", Value(true), 1},
      {"list", Value(Value::Array{Value(2)}), 1},
      {"huge number", Value(1e12), 2147483647},
  };
  EXPECT_EQ(parseCopies(nullptr), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobOptions options{{"other", Value(5)}};
    if (c.copies) options["copies"] = *c.copies;
    EXPECT_EQ(parseCopies(&options), c.want);
  }
}

TEST(PrintRequestID, ReadFromTheSubmitCommandsOutput) {
  const std::pair<const char*, const char*> cases[] = {
      {"request id is Office-42 (1 file(s))", "Office-42"},
      {"Request ID is  Label_ZPL-7", "Label_ZPL-7"},
      {"lpr: queued as office.example-13", "office.example-13"},
      {"", ""},
      {"no id here", ""},
  };
  for (const auto& [output, want] : cases) {
    EXPECT_EQ(cupsRequestID(output), want) << output;
  }
}

TEST(PrintCUPSListing, FailureWordsCountOnlyInTheJobsOwnStateLines) {
  struct Case {
    const char* name;
    std::string listing;
    std::string requestID;
    std::string entry;  // what cupsJobEntry keeps
    bool failed;
  };
  const Case cases[] = {
      {"pending and fine",
       "Office-3  bob  1024  Mon 01 Jan\n\tStatus: Sending data to printer.\n\tAlerts: job-printing\n"
       "\tqueued for Office\n",
       "Office-3",
       "Office-3  bob  1024  Mon 01 Jan\n\tStatus: Sending data to printer.\n\tAlerts: job-printing\n"
       "\tqueued for Office\n",
       false},
      {"queue named Offline_Zebra",
       "Offline_Zebra-1  root  1024  Mon\n\tAlerts: job-printing\n\tqueued for Offline_Zebra\n",
       "Offline_Zebra-1",
       "Offline_Zebra-1  root  1024  Mon\n\tAlerts: job-printing\n\tqueued for Offline_Zebra\n", false},
      {"user sheldon", "Office-9  sheldon  1024  Mon\n\tAlerts: none\n\tqueued for Office\n", "Office-9",
       "Office-9  sheldon  1024  Mon\n\tAlerts: none\n\tqueued for Office\n", false},
      {"request id of a held-up queue", "Held_Queue-2  root  12  Mon\n\tqueued for Held_Queue\n",
       "Held_Queue-2", "Held_Queue-2  root  12  Mon\n\tqueued for Held_Queue\n", false},
      {"aborted job", "Office-4  root  1024  Mon\n\tAlerts: job-aborted-by-system\n\tqueued for Office\n",
       "Office-4", "Office-4  root  1024  Mon\n\tAlerts: job-aborted-by-system\n\tqueued for Office\n",
       true},
      {"unable to in any case",
       "Office-5  root  1  Mon\n\tStatus: UNABLE TO open device\n\tqueued for Office\n", "Office-5",
       "Office-5  root  1  Mon\n\tStatus: UNABLE TO open device\n\tqueued for Office\n", true},
      {"printer reports offline",
       "Office-6  root  1  Mon\n\tStatus: The printer is offline.\n\tqueued for Office\n", "Office-6",
       "Office-6  root  1  Mon\n\tStatus: The printer is offline.\n\tqueued for Office\n", true},
      {"other jobs of the queue are not this job's",
       "Office-1  root  1  Mon\n\tAlerts: job-canceled-by-user\n\tqueued for Office\n"
       "Office-10  root  1  Mon\n\tAlerts: job-printing\n\tqueued for Office\n",
       "Office-10", "Office-10  root  1  Mon\n\tAlerts: job-printing\n\tqueued for Office\n", false},
      {"job not listed", "Office-1  root  1  Mon\n\tAlerts: none\n", "Office-2", "", false},
      {"id spelled as lp was given the queue", "Office_Raw-7  root  1  Mon\n\tAlerts: none\n",
       "office_raw-7", "Office_Raw-7  root  1  Mon\n\tAlerts: none\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string entry = cupsJobEntry(c.listing, c.requestID);
    EXPECT_EQ(entry, c.entry);
    std::string failure;
    EXPECT_EQ(cupsJobFailureMessage(entry, c.requestID, &failure), c.failed);
    if (c.failed) {
      EXPECT_EQ(failure, oneLine(entry));
    }
  }
  EXPECT_EQ(oneLine("  a\tb \n\n c  "), "a b c");
}

TEST(PrintCUPSQueue, JobsFoundByTheirExactTitle) {
  // As lpq -l writes them in the C locale.
  const std::string listing =
      "Office_Raw is ready and printing\n"
      "\n\n"
      "root: active                            [job 3 localhost]\n"
      "        orvanta-job-123.txt                     1024 bytes\n"
      "\n\n"
      "lp: 1st                                 [job 14 localhost]\n"
      "        2 copies of orvanta-job-456.txt         1024 bytes\n"
      "\n\n"
      "root: 2nd                               [job 15 localhost]\n"
      "        123 copies of orvanta-job-1234567890123 2000896 bytes\n"
      "\n\n"
      "root: 3rd                               [job 16 localhost]\n"
      "        orvanta-job-123.txt.bak                 1024 bytes\n"
      "root: 4th                               [job 17 localhost]\n";
  std::vector<cupsQueuedJob> jobs = cupsQueuedJobs(listing);
  ASSERT_EQ(jobs.size(), 4u) << "a head line without its name line is no job";
  EXPECT_EQ(jobs[0].number, 3);
  EXPECT_TRUE(jobs[0].active);
  EXPECT_EQ(jobs[0].name, "orvanta-job-123.txt");
  EXPECT_EQ(jobs[1].number, 14);
  EXPECT_FALSE(jobs[1].active);
  EXPECT_EQ(jobs[2].name, "123 copies of orvanta-job-1234567890123");

  struct Case {
    const char* name;
    size_t job;
    std::string title;
    int copies;
    bool is;
  };
  const Case cases[] = {
      {"same title", 0, "orvanta-job-123.txt", 1, true},
      {"a title that only begins the same", 0, "orvanta-job-12", 1, false},
      {"a longer title", 3, "orvanta-job-123.txt", 1, false},
      {"several copies", 1, "orvanta-job-456.txt", 2, true},
      {"other copies", 1, "orvanta-job-456.txt", 3, false},
      {"copies asked but one listed", 0, "orvanta-job-123.txt", 2, false},
      {"cut to the listing's width", 2, "orvanta-job-1234567890123456.txt", 123, true},
      {"empty title", 0, "", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cupsQueuedJobIs(jobs[c.job], c.title, c.copies), c.is);
  }
}

TEST(PrintContentTypes, ExtensionFollowsTheExactLowerCaseType) {
  EXPECT_EQ(contentExtension("pdf"), ".pdf");
  EXPECT_EQ(contentExtension("raw"), ".txt");
  EXPECT_EQ(contentExtension("RAW"), ".bin");
  EXPECT_EQ(contentExtension("png"), ".bin");
}

class FilePrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = base::fs::MkdirTemp("", "file-printer-*");
    ASSERT_TRUE(dir.ok());
    root_ = *dir;
    auto wd = base::fs::Getwd();
    ASSERT_TRUE(wd.ok());
    previousWd_ = *wd;
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(previousWd_.c_str()), 0);
    (void)base::fs::RemoveAll(root_);
  }
  std::vector<std::string> filesIn(const std::string& dir) {
    auto names = base::fs::ReadDir(dir);
    return names.ok() ? *names : std::vector<std::string>{};
  }

  std::string root_, previousWd_;
};

TEST_F(FilePrinter, ConfiguredFolderWinsAndTheJobCannotChooseAnother) {
  std::string configured = base::fs::Join(root_, "configured", "deeper");
  std::string chosenByJob = base::fs::Join(root_, "chosen-by-job");
  JobOptions options{{"virtual_file_printer_dir", Value(chosenByJob)}};
  PrintFunc print = printJobWithVirtualFilePrinterDir("  " + configured + " ");
  ASSERT_TRUE(print("%PDF-1.4 body", "pdf", " orvanta SAVE to file ", &options).ok());

  auto files = filesIn(configured);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(base::HasPrefix(files[0], "orvanta-job-")) << files[0];
  EXPECT_TRUE(base::HasSuffix(files[0], ".pdf")) << files[0];
  EXPECT_EQ(files[0].size(), std::string("orvanta-job-YYYYMMDD-hhmmss.nnnnnnnnn.pdf").size());
  EXPECT_EQ(*base::fs::ReadFile(base::fs::Join(configured, files[0])), "%PDF-1.4 body");
  auto info = base::fs::Stat(base::fs::Join(configured, files[0]));
  ASSERT_TRUE(info.ok());
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info->mode & 0777, 0644u & ~static_cast<unsigned>(mask));
  EXPECT_FALSE(base::fs::Exists(chosenByJob));
  EXPECT_EQ(options["virtual_file_printer_dir"], Value(configured));
}

TEST_F(FilePrinter, WithoutAConfiguredFolderTheJobsOptionIsIgnored) {
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  std::string chosenByJob = base::fs::Join(root_, "elsewhere");
  JobOptions options{{"virtual_file_printer_dir", Value(chosenByJob)}, {"copies", Value(3)}};
  PrintFunc print = printJobWithVirtualFilePrinterDir("   ");
  ASSERT_TRUE(print("^XA^XZ", "raw", "Orvanta Save to File", &options).ok());
  ASSERT_TRUE(print("bytes", "RAW", "Orvanta Save to File", nullptr).ok());

  EXPECT_FALSE(base::fs::Exists(chosenByJob));
  auto files = filesIn(root_);
  ASSERT_EQ(files.size(), 2u) << "one file per job, copies ignored";
  std::multiset<std::string> exts;
  for (const auto& f : files) exts.insert(base::fs::Ext(f));
  EXPECT_EQ(exts, (std::multiset<std::string>{".bin", ".txt"}));
}

TEST_F(FilePrinter, OutputFolderFromOptionsThenCurrentFolder) {
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  JobOptions blank{{"virtual_file_printer_dir", Value("  ")}};
  JobOptions notText{{"virtual_file_printer_dir", Value(7)}};
  JobOptions set{{"virtual_file_printer_dir", Value(" /tmp/x ")}};
  EXPECT_EQ(virtualFilePrinterOutputDir(nullptr), root_);
  EXPECT_EQ(virtualFilePrinterOutputDir(&blank), root_);
  EXPECT_EQ(virtualFilePrinterOutputDir(&notText), root_);
  EXPECT_EQ(virtualFilePrinterOutputDir(&set), "/tmp/x");
}

TEST_F(FilePrinter, UnwritableFolderIsTheJobsError) {
  std::string blocker = base::fs::Join(root_, "a-file");
  ASSERT_TRUE(base::fs::WriteFile(blocker, "x", 0644).ok());
  PrintFunc print = printJobWithVirtualFilePrinterDir(base::fs::Join(blocker, "sub"));
  base::Error err = print("x", "pdf", "Orvanta Save to File", nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(printFailureReasonCode(err), "PRINT_ERROR");
}

// The case of a fake lpstat that answers the look at the scheduler: it runs,
// and answers a request.
const std::string kSchedulerAnswers =
    "-r|'-r -d') printf 'scheduler is running\\nno system default destination\\n';;";

// Scripts that stand in for the CUPS tools, first on PATH.
class FakeCUPSTools : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = base::fs::MkdirTemp("", "fake-cups-*");
    ASSERT_TRUE(dir.ok());
    bin_ = *dir;
    const char* path = std::getenv("PATH");
    env_.Set("PATH", bin_ + ":" + (path ? path : ""));
    // No printer list: the readiness check passes. The scheduler answers.
    tool("lpstat", "case \"$*\" in " + kSchedulerAnswers + " *) exit 1;; esac");
    tool("lpq", "true");  // an empty queue: a job given up on is not seen waiting
    tool("cancel", "exit 1");
  }
  // lp, answering with the request id, and keeping the job's title (the
  // file's name) for lpq (lpqListing).
  void lpAnswers(const std::string& requestID) {
    tool("lp", "for a; do f=$a; done; basename \"$f\" > " + bin_ + "/title; echo 'request id is " + requestID +
                   " (1 file(s))'");
  }
  // The shell lines of an lpq listing job number at rank under the title lp kept.
  std::string lpqListing(const std::string& rank, int number) {
    return "printf 'root: " + rank + "   [job " + std::to_string(number) +
           " localhost]\\n        %-39.39s 9 bytes\\n' \"$(cat " + bin_ + "/title)\"";
  }
  void TearDown() override {
    // The withdrawals a test left going on settle before their tools go, so
    // that no later test meets them: CUPS now lists nothing.
    if (pendingCUPSWithdrawals() > 0) {
      Timings t = timings();
      t.cupsWithdrawRetryInterval = 20 * base::Millisecond;
      ScopedTimings drain(t);
      tool("lpstat", "case \"$*\" in " + kSchedulerAnswers + " *) true;; esac");
      tool("lpq", "true");
      tool("cancel", "true");
      EXPECT_TRUE(eventually([] { return pendingCUPSWithdrawals() == 0; }, 60 * base::Second))
          << "withdrawals left going on";
    }
    (void)base::fs::RemoveAll(bin_);
  }
  void tool(const std::string& name, const std::string& body) {
    std::string path = base::fs::Join(bin_, name);
    ASSERT_TRUE(base::fs::WriteFile(path, "#!/bin/sh\n" + body + "\n", 0755).ok());
    ASSERT_TRUE(base::fs::Chmod(path, 0755).ok());
  }
  std::string log() {
    auto text = base::fs::ReadFile(base::fs::Join(bin_, "calls"));
    return text.ok() ? *text : "";
  }

  std::string bin_;
  testsupport::ScopedEnv env_;
};

// printJob on a task of its own, given bound to return.
std::optional<base::Error> printWithin(base::Duration bound, const std::string& content,
                                       const std::string& contentType, const std::string& printer) {
  base::Chan<base::Error> result(1);
  base::Go([=] { result.Send(printJob(content, contentType, printer, nullptr)); });
  std::optional<base::Error> err;
  if (base::Select({base::Recv(result, &err), base::After(bound)}) != 0) return std::nullopt;
  return err;
}

bool printerLockFree(const std::string& printer) {
  base::Signal locked;
  base::Go([=] {
    auto held = lockPrinterForPrint(printer);
    locked.Notify();
  });
  return locked.WaitFor(5 * base::Second);
}

TEST_F(FakeCUPSTools, SubmissionCutOffByItsBoundIsNeverSentAgain) {
  Timings t;
  // Ample for a tool that fails to start and end on a loaded machine.
  t.cupsSubmitTimeout = 2 * base::Second;
  t.cupsSubmitPerMiB = base::Duration();
  ScopedTimings shrink(t);
  // A label printer whose port refuses: were the time-out taken for a failed
  // job, the printer's silence would turn it into PRINTER_OFFLINE.
  rememberZebraPrinterHost("Stuck_Zebra", "127.0.0.1:1");
  struct Case {
    const char* name;
    std::string lp, lpr;
    std::string contentType, printer;
    std::string calls;  // the submit commands run, in order; the last one hangs
  };
  const std::string record = "echo \"$(basename $0)\" >> " + bin_ + "/calls; ";
  const Case cases[] = {
      {"lp hangs", record + "exec sleep 30", record, "pdf", "Stuck_Queue", "lp"},
      {"lp hangs on a label printer", record + "exec sleep 30", record, "raw", "Stuck_Zebra", "lp"},
      {"lp fails, lpr hangs", record + "exit 1", record + "exec sleep 30", "pdf", "Stuck_Queue",
       "lp\nlpr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::fs::Remove(base::fs::Join(bin_, "calls"));
    tool("lp", c.lp);
    tool("lpr", c.lpr);
    auto err = printWithin(20 * base::Second, "^XA^XZ", c.contentType, c.printer);
    ASSERT_TRUE(err) << "printJob still waits for a hung submission";
    ASSERT_TRUE(*err);
    EXPECT_TRUE(base::Is(*err, errCUPSSubmitTimedOut)) << err->Text();
    EXPECT_EQ(printFailureReasonCode(*err), "PRINT_ERROR");
    EXPECT_TRUE(base::HasPrefix(printFailureMessage(*err), "CUPS submission timed out after 2s: "))
        << printFailureMessage(*err);
    // Not seen waiting in CUPS: it may be printing.
    EXPECT_TRUE(base::Is(*err, errJobMayHavePrinted));
    EXPECT_TRUE(base::HasSuffix(printFailureMessage(*err), "; part of the job may have printed"))
        << printFailureMessage(*err);
    // The hung tool may be cut off before it has written its own line.
    const std::string calls = base::TrimSpace(log());
    const size_t lastLine = c.calls.rfind('\n');
    const std::string beforeHung = lastLine == std::string::npos ? "" : c.calls.substr(0, lastLine);
    EXPECT_TRUE(calls == c.calls || calls == beforeHung) << calls;
    EXPECT_TRUE(printerLockFree(c.printer)) << "the printer lock was not released";
  }
}

TEST_F(FakeCUPSTools, SubmissionBoundGrowsWithTheFile) {
  Timings t;
  t.cupsCommandTimeout = 100 * base::Millisecond;
  t.cupsSubmitTimeout = 100 * base::Millisecond;
  t.cupsSubmitPerMiB = 5 * base::Second;
  ScopedTimings shrink(t);
  tool("lp", "sleep 1");  // prints no request id: submitted counts as printed
  tool("lpr", "exit 1");
  auto small = printWithin(20 * base::Second, "tiny", "pdf", "Slow_Queue");
  ASSERT_TRUE(small);
  EXPECT_TRUE(base::Is(*small, errCUPSSubmitTimedOut)) << small->Text();
  // Two MiB: 10.1 s for an lp that needs 1 s.
  auto large = printWithin(30 * base::Second, std::string(2 << 20, 'x'), "pdf", "Slow_Queue");
  ASSERT_TRUE(large);
  EXPECT_FALSE(*large) << large->Text();
}

TEST_F(FakeCUPSTools, FollowUpListingsEndByTheConfirmationBound) {
  Timings t;
  t.cupsConfirmTimeout = 300 * base::Millisecond;
  t.cupsPollInterval = 20 * base::Millisecond;
  t.cupsCancelTimeout = 200 * base::Millisecond;
  ScopedTimings shrink(t);  // each lpstat keeps its own 30 s bound
  const std::string pending =
      "printf 'Slow-5  root  1  Mon\\n\\tStatus: Waiting\\n\\tqueued for Slow\\n'";
  struct Case {
    const char* name;
    std::string lpstat;
    std::string message;
  };
  const std::string counter = base::fs::Join(bin_, "polls");
  const Case cases[] = {
      {"lpstat never answers", "exec sleep 30",
       "CUPS job Slow-5 confirmation timed out; part of the job may have printed"},
      {"lpstat answers once, then never",
       "if [ -e " + counter + " ]; then exec sleep 30; fi; touch " + counter + "; " + pending,
       "CUPS job Slow-5 confirmation timed out: Slow-5 root 1 Mon Status: Waiting queued for Slow; "
       "part of the job may have printed"},
  };
  lpAnswers("Slow-5");
  tool("lpq", lpqListing("active", 5));
  tool("cancel", "echo \"cancel $*\" >> " + bin_ + "/calls");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::fs::Remove(base::fs::Join(bin_, "calls"));
    (void)base::fs::Remove(counter);
    // Only the job's listings are slow; the printer list fails at once, and
    // the scheduler answers the withdrawal, whose job is the user's own.
    tool("lpstat",
         "case \"$*\" in " + kSchedulerAnswers + " '-W not-completed') echo 'Slow-5 root 1 Mon'; exit;;"
         " *-W*) ;; *) exit 1;; esac; " + c.lpstat);
    // Far less than one lpstat's own bound: the confirmation bound ended it.
    auto err = printWithin(15 * base::Second, "hello", "pdf", "Slow");
    ASSERT_TRUE(err) << "a hung lpstat holds the job past its confirmation bound";
    ASSERT_TRUE(*err) << "a poll cut off by the bound counted as printed";
    EXPECT_EQ(printFailureReasonCode(*err), "PRINT_ERROR");
    EXPECT_EQ(printFailureMessage(*err), c.message);
    EXPECT_EQ(base::TrimSpace(log()), "cancel 5");
  }
}

// A listing that failed tells nothing of the job: the follow-up looks
// again, and only a wait in which lpstat failed by itself at every look
// counts the job as printed, at once when lpstat cannot even be started. A
// look cut off by a bound makes the wait one that timed out.
TEST_F(FakeCUPSTools, ListingsThatFailTellNothingOfTheJob) {
  const std::string polls = base::fs::Join(bin_, "polls");
  const std::string waiting = "printf 'Slow-5  root  1  Mon\\n\\tStatus: Waiting\\n\\tqueued for Slow\\n'";
  struct Case {
    const char* name;
    std::string open, done;  // the job's not-completed and completed listings
    std::string message;     // of the failure; "" when printed
    bool lpstatMissing = false;
    base::Duration commandBound = 30 * base::Second;
  };
  const Case cases[] = {
      {"both fail throughout", "exit 1", "exit 1", ""},
      // lpq does not list it, but lpstat does: its withdrawal goes on.
      {"both fail, then the job is listed waiting", "[ $(wc -l < " + polls + ") -gt 2 ] || exit 1; " + waiting,
       "exit 1",
       "CUPS job Slow-5 confirmation timed out: Slow-5 root 1 Mon Status: Waiting queued for Slow; "
       "part of the job may have printed; the job may still print, and its withdrawal is tried again"},
      {"one fails, the other does not list the job", "exit 1", "true",
       "CUPS job Slow-5 confirmation timed out; part of the job may have printed"},
      {"the other fails, the one does not list the job", "true", "exit 1",
       "CUPS job Slow-5 confirmation timed out; part of the job may have printed"},
      {"one outlives its own bound, the other does not list the job", "exec sleep 30", "true",
       "CUPS job Slow-5 confirmation timed out; part of the job may have printed", false,
       200 * base::Millisecond},
      {"both fail at the first look, then hang until the bound",
       "[ $(wc -l < " + polls + ") -gt 1 ] && exec sleep 30; exit 1",
       "[ $(wc -l < " + polls + ") -gt 1 ] && exec sleep 30; exit 1",
       "CUPS job Slow-5 confirmation timed out; part of the job may have printed"},
      {"one outlives its own bound, the other fails", "exec sleep 30", "exit 1",
       "CUPS job Slow-5 confirmation timed out; part of the job may have printed", false,
       200 * base::Millisecond},
      {"lpstat missing", "", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::fs::Remove(polls);
    Timings t;
    // Were lpstat missing waited for, the job would be held past printWithin.
    t.cupsConfirmTimeout = c.lpstatMissing ? base::Minute : base::Second;
    // Ample for an lpstat that fails at once: a last look that the bound
    // cuts off before it could end tells nothing either way.
    t.cupsPollInterval = 100 * base::Millisecond;
    t.cupsCommandTimeout = c.commandBound;
    t.cupsCancelTimeout = 500 * base::Millisecond;
    ScopedTimings shrink(t);
    std::optional<testsupport::ScopedEnv> bare;
    if (c.lpstatMissing) {
      ASSERT_FALSE(base::fs::Remove(base::fs::Join(bin_, "lpstat")));
      bare.emplace("PATH", bin_.c_str());
      tool("lp", "echo 'request id is Slow-5 (1 file(s))'");
    } else {
      lpAnswers("Slow-5");
      tool("lpstat",
           "case \"$*\" in\n"
           "  " + kSchedulerAnswers + "\n"
           "  '-l -W not-completed -o Slow') echo poll >> " + polls + "; " + c.open + ";;\n"
           "  '-l -W completed -o Slow') " + c.done + ";;\n"
           "  *) exit 1;;\n"
           "esac");
    }
    auto err = printWithin(20 * base::Second, "hello", "pdf", "Slow");
    ASSERT_TRUE(err) << "the follow-up outlived its bound";
    EXPECT_EQ(printFailureMessage(*err), c.message) << "a failure, or counted as printed while CUPS may hold it";
    if (!c.lpstatMissing) {
      EXPECT_GT(base::Split(base::TrimSpace(base::fs::ReadFile(polls).value_or("")), "\n").size(), 1u)
          << "a failed listing was taken for an answer";
    }
  }
}

TEST_F(FakeCUPSTools, LprTakesOverWhenLpFailsWithoutTheRawOption) {
  tool("lp", "echo \"lp $*\" >> " + bin_ + "/calls; exit 1");
  tool("lpr", "echo \"lpr $*\" >> " + bin_ + "/calls");
  JobOptions options{{"copies", Value(2)}};
  ASSERT_TRUE(printJob("^XA^FD1^XZ^XA^FD2^XZ", "raw", "Label", &options).ok());
  std::vector<std::string> calls = base::Split(base::TrimSpace(log()), "\n");
  ASSERT_EQ(calls.size(), 2u) << log();
  EXPECT_TRUE(base::HasPrefix(calls[0], "lp -d Label -n 2 -o raw /")) << calls[0];
  EXPECT_TRUE(base::HasPrefix(calls[1], "lpr -P Label -# 2 /")) << calls[1];
  EXPECT_TRUE(base::HasSuffix(calls[1], ".txt")) << calls[1];
}

// A job given up on is cancelled; only one cancelled while CUPS held it back,
// never having gone to its printer, may be printed again. A tool that fails
// tells nothing: the withdrawal goes on until the tools answer.
TEST_F(FakeCUPSTools, FollowUpThatNeverEndsCancelsTheJobBeforeFailing) {
  Timings t;
  t.cupsConfirmTimeout = 300 * base::Millisecond;
  t.cupsPollInterval = 20 * base::Millisecond;
  t.cupsWithdrawRetryInterval = 20 * base::Millisecond;
  ScopedTimings shrink(t);
  const std::string entry = "Slow-5  root  1  Mon\\n";
  const std::string unprinted = entry + "\\tqueued for Slow\\n";
  const std::string mayHavePrinted = "; part of the job may have printed";
  const std::string goesOn = mayHavePrinted + "; the job may still print, and its withdrawal is tried again";
  struct Case {
    const char* name;
    std::string lpq;
    std::string cancelled;  // the job's completed listing once cancelled
    std::string notes;      // after the failure
    std::string calls;
  };
  const std::string listed = "lpq -P Slow -l C\ncancel 5";
  // Once there, CUPS lists the job among the ended ones alone.
  const std::string ended = base::fs::Join(bin_, "ended");
  const Case cases[] = {
      {"ended after it went to its printer, unlisted on its queue", "touch " + ended,
       entry + "\\tStatus: Unable to write print data\\n\\tqueued for Slow\\n", mayHavePrinted,
       "lpq -P Slow -l C"},
      {"printing", lpqListing("active", 5), unprinted, mayHavePrinted, listed},
      {"waiting", lpqListing("1st", 5), unprinted, "", listed},
      {"waiting, put back by its printer", lpqListing("1st", 5),
       entry + "\\tStatus: Unable to write print data\\n\\tqueued for Slow\\n", mayHavePrinted, listed},
      {"waiting, but no longer listed once cancelled", lpqListing("1st", 5), "", mayHavePrinted, listed},
      // Neither settles the withdrawal: it goes on below, the first only
      // reading the job's listing again.
      {"waiting, and the listing that tells how far it got fails once cancelled", lpqListing("1st", 5), "exit 1",
       mayHavePrinted, listed},
      {"the queue's listing fails", "exit 1", unprinted, goesOn, "lpq -P Slow -l C"},
  };
  lpAnswers("Slow-5");
  tool("cancel", "echo \"cancel $*\" >> " + bin_ + "/calls");
  auto listings = [&](const std::string& completed) {
    tool("lpstat",
         "case \"$*\" in\n"
         "  " + kSchedulerAnswers + "\n"
         "  '-W not-completed') printf 'Slow-5  root  1  Mon\\n';;\n"
         "  '-l -W not-completed -o Slow') [ -e " + ended + " ] || printf 'Slow-5  root  1  Mon\\n"
         "\\tStatus: Waiting\\n\\tqueued for Slow\\n';;\n"
         "  '-l -W completed -o Slow') " + completed + ";;\n"
         "  *) exit 1;;\n"
         "esac");
  };
  const std::string message =
      "CUPS job Slow-5 confirmation timed out: Slow-5 root 1 Mon Status: Waiting queued for Slow";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::fs::Remove(base::fs::Join(bin_, "calls"));
    (void)base::fs::Remove(ended);
    tool("lpq", "echo \"lpq $* $LC_ALL\" >> " + bin_ + "/calls; " + c.lpq);
    listings(base::HasPrefix(c.cancelled, "exit") ? c.cancelled : "printf '" + c.cancelled + "'");
    base::Error err = printJob("hello", "pdf", "Slow", nullptr);
    ASSERT_TRUE(err);
    EXPECT_EQ(printFailureReasonCode(err), "PRINT_ERROR");
    EXPECT_EQ(base::Is(err, errJobMayHavePrinted), !c.notes.empty());
    EXPECT_EQ(base::Is(err, errJobMayStillPrint), c.notes == goesOn);
    EXPECT_EQ(printFailureMessage(err), message + c.notes);
    // The withdrawal that goes on may have tried lpq again since.
    EXPECT_TRUE(base::HasPrefix(base::TrimSpace(log()), c.calls)) << log();
  }

  // Once lpq lists the job waiting and the listing answers, the withdrawal
  // that went on cancels it, and the one that waited to read settles.
  EXPECT_GE(pendingCUPSWithdrawals(), 1u);
  (void)base::fs::Remove(base::fs::Join(bin_, "calls"));
  tool("lpq", "echo \"lpq $* $LC_ALL\" >> " + bin_ + "/calls; " + lpqListing("1st", 5));
  listings("printf '" + unprinted + "'");
  const auto deadline = base::MonoNow() + (30 * base::Second).chrono();
  while (pendingCUPSWithdrawals() != 0 && base::MonoNow() < deadline) {
    (void)base::Sleep(base::Background(), 20 * base::Millisecond);
  }
  EXPECT_EQ(pendingCUPSWithdrawals(), 0u);
  // An lpq already under way may have failed once more first.
  EXPECT_TRUE(base::HasSuffix(base::TrimSpace(log()), listed)) << log();
  EXPECT_EQ(base::Split(log(), "cancel").size(), 2u) << log();
}

// An lp cut off before it answered leaves no request id: the job is found by
// its title, the name of the file lp was given.
TEST_F(FakeCUPSTools, SubmissionCutOffFindsItsJobByTitle) {
  Timings t;
  t.cupsSubmitTimeout = 2 * base::Second;
  t.cupsSubmitPerMiB = base::Duration();
  ScopedTimings shrink(t);
  const std::string args = base::fs::Join(bin_, "lp-args");
  tool("lp", "echo \"$*\" > " + args + "; exec sleep 30");
  tool("cancel", "echo \"cancel $*\" >> " + bin_ + "/calls");
  // Ours are jobs 8 and 9 (lpstat without a queue lists the user's own).
  tool("lpstat",
       "case \"$*\" in\n"
       "  '-W not-completed') printf 'Slow-8  root  1  Mon\\nSlow-9  root  1  Mon\\n';;\n"
       "  '-l -W completed -o Slow') printf 'Slow-9  root  1  Mon\\n\\tqueued for Slow\\n';;\n"
       "  *) exit 1;;\n"
       "esac");
  // Another user's job of the same title, one of ours of another copy
  // count, then ours, all waiting; the name is padded as lpq pads it.
  tool("lpq",
       "f=$(basename \"$(awk '{print $NF}' " + args + ")\"); "
       "printf 'bob: 1st   [job 7 localhost]\\n        %-39.39s 1 bytes\\n"
       "root: 2nd   [job 8 localhost]\\n        2 copies of %-27.27s 1 bytes\\n"
       "root: 3rd   [job 9 localhost]\\n        %-39.39s 1 bytes\\n' \"$f\" \"$f\" \"$f\"");
  auto err = printWithin(20 * base::Second, "hello", "pdf", "Slow");
  ASSERT_TRUE(err) << "printJob still waits for a hung submission";
  ASSERT_TRUE(*err);
  EXPECT_TRUE(base::Is(*err, errCUPSSubmitTimedOut)) << err->Text();
  EXPECT_FALSE(base::Is(*err, errJobMayHavePrinted)) << "cancelled while it waited";
  EXPECT_EQ(base::TrimSpace(log()), "cancel 9");
}

// Jobs 1 to n on the queue Slow, as the agent submitted them.
std::vector<cupsSubmission> slowJobs(int n) {
  std::vector<cupsSubmission> jobs;
  for (int i = 1; i <= n; ++i) {
    jobs.push_back({.requestID = base::Sprintf("Slow-%d", i), .queue = "Slow",
                    .title = base::Sprintf("orvanta-job-%d.txt", i)});
  }
  return jobs;
}

// The shell lines that list jobs first to last of Slow, waiting, as lpq
// does; and as the agent's own among the not-completed jobs.
std::string lpqWaiting(int first, int last) {
  return base::Sprintf(
      "i=%d; while [ $i -le %d ]; do printf 'root: 1st   [job %%d localhost]\\n        %%-39.39s 9 bytes\\n' "
      "$i orvanta-job-$i.txt; i=$((i+1)); done",
      first, last);
}
std::string ownWaiting(int first, int last) {
  return base::Sprintf("i=%d; while [ $i -le %d ]; do echo \"Slow-$i root 1 Mon\"; i=$((i+1)); done", first, last);
}
// The entries of jobs first to last among the ended ones, none of which
// went to its printer.
std::string endedUnprinted(int first, int last) {
  return base::Sprintf(
      "i=%d; while [ $i -le %d ]; do printf 'Slow-%%d  root  1  Mon\\n\\tqueued for Slow\\n' $i; i=$((i+1)); done",
      first, last);
}

// The cancel of one job hangs while CUPS answers everything else at once:
// that job's withdrawal goes on apart, and every other job's is carried out,
// whichever took its turn first.
TEST_F(FakeCUPSTools, OneJobsHungCancelEndsNoOtherJobsWithdrawal) {
  Timings t;
  t.cupsCancelTimeout = 500 * base::Millisecond;
  t.cupsWithdrawRetryInterval = 20 * base::Millisecond;
  ScopedTimings shrink(t);
  constexpr int kJobs = 60;
  tool("lpq", lpqWaiting(1, kJobs));
  auto listings = [&](int firstEnded) {
    tool("lpstat",
         "case \"$*\" in\n"
         "  " + kSchedulerAnswers + "\n"
         "  '-W not-completed') " + ownWaiting(1, kJobs) + ";;\n"
         "  '-l -W not-completed -o Slow') printf 'Slow-1  root  1  Mon\\n\\tqueued for Slow\\n';;\n"
         "  '-l -W completed -o Slow') " + endedUnprinted(firstEnded, kJobs) + ";;\n"
         "  *) exit 1;;\n"
         "esac");
  };
  listings(2);
  // Job 1's cancel never ends; the others take a while, so that most
  // withdrawals have not begun when job 1's is cut off.
  tool("cancel", "echo \"cancel $*\" >> " + bin_ + "/calls; [ \"$1\" = 1 ] && exec sleep 30; sleep 0.3");

  const base::Error failure = newPrintEngineError("PRINT_ERROR", base::Errorf("the agent stopped"));
  const std::vector<base::Error> told = giveUpCUPSJobs(slowJobs(kJobs), failure);
  ASSERT_EQ(told.size(), static_cast<size_t>(kJobs));
  EXPECT_TRUE(base::Is(told[0], errJobMayStillPrint)) << printFailureMessage(told[0]);
  size_t withdrawn = 0;
  for (size_t i = 1; i < told.size(); ++i) {
    if (printFailureMessage(told[i]) == "the agent stopped" && !base::Is(told[i], errJobMayHavePrinted)) {
      withdrawn++;
    } else {
      ADD_FAILURE() << "job " << i + 1 << ": " << printFailureMessage(told[i]);
    }
  }
  EXPECT_EQ(withdrawn, static_cast<size_t>(kJobs - 1));

  // Once its cancel ends, job 1's withdrawal settles too.
  tool("cancel", "true");
  listings(1);
  EXPECT_TRUE(eventually([] { return pendingCUPSWithdrawals() == 0; }, 30 * base::Second));
}

// CUPS stops answering after the first look: every job is told it may still
// print once a look finds CUPS silent, and only the withdrawals that had
// begun by then waited for their own tools, however many jobs there are.
TEST_F(FakeCUPSTools, ASilentCUPSCostsAboutOneJobsBoundsHoweverManyWait) {
  Timings t;
  t.cupsCancelTimeout = 500 * base::Millisecond;
  t.cupsWithdrawRetryInterval = 20 * base::Millisecond;
  ScopedTimings shrink(t);
  const std::string looked = base::fs::Join(bin_, "looked");
  tool("lpstat", "case \"$*\" in '-r -d') [ -e " + looked + " ] && exec sleep 30; touch " + looked +
                     "; printf 'scheduler is running\\nno system default destination\\n';; esac; exec sleep 30");
  tool("lpq", "echo lpq >> " + bin_ + "/calls; exec sleep 30");
  constexpr int kJobs = 256;
  const std::vector<base::Error> told =
      giveUpCUPSJobs(slowJobs(kJobs), newPrintEngineError("PRINT_ERROR", base::Errorf("the agent stopped")));
  ASSERT_EQ(told.size(), static_cast<size_t>(kJobs));
  for (size_t i = 0; i < told.size(); ++i) {
    EXPECT_TRUE(base::Is(told[i], errJobMayStillPrint)) << i << ": " << printFailureMessage(told[i]);
  }
  // At most the withdrawals that run at once began.
  const size_t begun = base::Split(base::TrimSpace(log()), "\n").size();
  EXPECT_LE(begun, 16u) << log();

  // CUPS answers again: none of them is listed, and they settle.
  tool("lpstat", "case \"$*\" in " + kSchedulerAnswers + " *) exit 1;; esac");
  tool("lpq", "true");
  EXPECT_TRUE(eventually([] { return pendingCUPSWithdrawals() == 0; }, 60 * base::Second));
}

// The pending withdrawals' file in a folder of its own, kept for the test.
class KeptCUPSWithdrawals : public FakeCUPSTools {
 protected:
  void SetUp() override {
    FakeCUPSTools::SetUp();
    file_ = base::fs::Join(bin_, "data", "cups-withdrawals");
    Timings t;
    t.cupsWithdrawRetryInterval = 50 * base::Millisecond;
    t.cupsCancelTimeout = 2 * base::Second;
    shrink_.emplace(t);
  }
  void TearDown() override {
    for (uint64_t keeper : keepers_) releaseCUPSWithdrawals(keeper);
    FakeCUPSTools::TearDown();
  }
  void keep() { keepers_.push_back(keepCUPSWithdrawalsIn(file_, rec_.hooks())); }
  std::string kept() { return base::fs::ReadFile(file_).value_or("<none>"); }

  std::string file_;
  agenttest::Recorder rec_;
  std::vector<uint64_t> keepers_;
  std::optional<ScopedTimings> shrink_;
};

TEST_F(KeptCUPSWithdrawals, AFileWithBadLinesOrThatCannotBeReadIsToldInOneLine) {
  const std::string good =
      R"({"request_id":"Office-5","queue":"Office","title":"orvanta-job-5.txt","copies":1,"give_up_at":")" +
      base::Now().Add(-base::Second).UTC().Format(base::RFC3339Nano) + "\"}\n";
  struct Case {
    const char* name;
    std::string contents;
    std::string line;  // the line told starts with it
    std::string kept;  // the file afterwards
  } cases[] = {
      {"a line cut short", good + "{\"request_id\":\"Office-5\",\"copi",
       "warn pending CUPS withdrawals: lines dropped as no withdrawal of the agent's count=1 path=", ""},
      {"too large", std::string(kMaxCUPSWithdrawalsFileSize + 1, ' '),
       "warn pending CUPS withdrawals unreadable; starting with none path=", std::string(kMaxCUPSWithdrawalsFileSize + 1, ' ')},
  };
  keep();
  EXPECT_TRUE(rec_.logs().empty()) << base::Join(rec_.logs(), "\n");
  EXPECT_EQ(kept(), "<none>") << "nothing to keep: no file is written";
  ASSERT_FALSE(base::fs::MkdirAll(base::fs::Dir(file_), 0700));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(base::fs::WriteFile(file_, c.contents, 0600));
    const size_t before = rec_.logs().size();
    keep();
    const std::vector<std::string> logs = rec_.logs();
    ASSERT_EQ(logs.size(), before + 1) << base::Join(logs, "\n");
    EXPECT_TRUE(base::HasPrefix(logs.back(), c.line + file_)) << logs.back();
    EXPECT_EQ(pendingCUPSWithdrawals(), 0u);
    EXPECT_EQ(kept(), c.kept) << "a file that could not be read is left as it is";
  }
}

// Read by every run of the process, an entry is tried once, and leaves the
// file once CUPS has answered its withdrawal.
TEST_F(KeptCUPSWithdrawals, EntriesReadAgainAreTriedOnceAndLeaveTheFileWhenSettled) {
  const std::string answers = base::fs::Join(bin_, "answers");
  // Until answers is there, CUPS does not answer; then job 5 waits on Slow.
  const std::string once = "[ -e " + answers + " ] || exit 1; ";
  tool("lpstat", once + "case \"$*\" in " + kSchedulerAnswers + " '-W not-completed') echo 'Slow-5 root 1 Mon';;"
                        " '-l -W completed -o Slow') printf 'Slow-5  root  1  Mon\\n\\tqueued for Slow\\n';;"
                        " *) exit 1;; esac");
  ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(bin_, "title"), "orvanta-job-5.pdf\n", 0600));
  tool("lpq", once + lpqListing("1st", 5));
  // Once CUPS answers, the cancel takes: a cancel refused while no listing
  // says the job has ended leaves the withdrawal pending.
  tool("cancel", "echo \"cancel $*\" >> " + bin_ + "/calls");
  ASSERT_FALSE(base::fs::MkdirAll(base::fs::Dir(file_), 0700));
  const base::Time giveUp = base::Now().Add(base::Hour);
  const std::vector<pendingCUPSWithdrawal> stored = {
      {.job = {.requestID = "Slow-5", .title = "orvanta-job-5.pdf"}, .giveUpAt = giveUp},
      {.job = {.requestID = "Slow-4", .title = "orvanta-job-4.pdf"}, .giveUpAt = base::Now().Add(-base::Second)},
  };
  ASSERT_FALSE(base::fs::WriteFile(file_, cupsWithdrawalsFileContents(stored), 0600));

  keep();
  keep();
  EXPECT_EQ(pendingCUPSWithdrawals(), 1u);
  EXPECT_EQ(kept(), cupsWithdrawalsFileContents({stored[0]}));
  EXPECT_TRUE(rec_.logs().empty()) << base::Join(rec_.logs(), "\n");

  ASSERT_FALSE(base::fs::WriteFile(answers, "", 0600));
  const auto deadline = base::MonoNow() + (30 * base::Second).chrono();
  while ((pendingCUPSWithdrawals() != 0 || kept() != "") && base::MonoNow() < deadline) {
    (void)base::Sleep(base::Background(), 20 * base::Millisecond);
  }
  EXPECT_EQ(pendingCUPSWithdrawals(), 0u);
  EXPECT_EQ(kept(), "");
  EXPECT_EQ(base::TrimSpace(log()), "cancel 5");
}

}  // namespace
}  // namespace agentcore
