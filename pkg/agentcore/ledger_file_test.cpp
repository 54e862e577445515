// The job ledger kept in a file: a new ledger in the same file begins where
// the last one ended, a crash at any byte leaves the records before it whole,
// a damaged file starts an empty ledger with one line, and the file stays
// within a bound however many jobs pass.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <thread>

#include "base/chan.h"
#include "base/task.h"

#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"
#include "pkg/agentcore/agent_test_util.h"
#include "pkg/agentcore/job_worker.h"
#include "pkg/agentcore/ledger_file.h"
#include "pkg/agentcore/ledger_test_util.h"
#include "pkg/agentcore/recent_jobs.h"
#include "pkg/agentcore/timings.h"
#include "pkg/agentcore/withdrawing.h"

namespace agentcore {

// What the tests count of a ledger's work.
struct jobLedgerTestPeer {
  static uint64_t fullRecordsEncoded(const jobLedger& ledger) {
    std::lock_guard lock(ledger.mu_);
    return ledger.fullRecordsEncoded_;
  }  // As the withdrawals tell a ledger how one that went on apart settled.
  static bool withdrawn(jobLedger& ledger, const std::string& jobID, const std::string& title,
                        cupsWithdrawal found) {
    return ledger.withdrawn(jobID, title, found);
  }
};

namespace {

using agenttest::Recorder;

class JobLedgerFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // In memory where the machine has a folder for it: every final report is
    // put on disk before it goes out, and the rows settle thousands.
    auto dir = base::fs::MkdirTemp(base::fs::Exists("/dev/shm") ? "/dev/shm" : "", "job-ledger-*");
    ASSERT_TRUE(dir.ok()) << dir.error().Text();
    dir_ = *dir;
  }
  void TearDown() override { (void)base::fs::RemoveAll(dir_); }

  std::string path(const std::string& name) const { return base::fs::Join(dir_, name); }
  std::string bytesOf(const std::string& file) const { return base::fs::ReadFile(file).value_or(""); }

  std::string dir_;
};

// Jobs through a ledger as one connection carries them.
struct ledgerJobs {
  jobLedger& ledger;
  uint64_t connection = ledger.connectionOpened();
  uint64_t pings = 0;

  void finish(const std::string& jobID, jobOutcome outcome = jobOutcome::completed,
              const std::string& reason = "", const std::string& message = "") {
    ASSERT_EQ(ledger.admit(jobID), jobLedger::admission::accepted) << jobID;
    const char* status = outcome == jobOutcome::completed ? "completed" : "failed";
    ledger.finish(jobID, jobStatusMessage(jobID, status, reason, message), outcome);
  }
  void write(const std::string& jobID) { ledger.wrote(jobID, {.connection = connection, .pingsBefore = pings}); }
  void echo() { ledger.echoed(connection, ++pings); }
  // Finished, written and known to have arrived.
  void settle(const std::string& jobID, jobOutcome outcome = jobOutcome::completed,
              const std::string& reason = "", const std::string& message = "") {
    finish(jobID, outcome, reason, message);
    write(jobID);
    echo();
  }
};

std::vector<std::string> unsentJobs(const jobLedger& ledger) {
  std::vector<std::string> out;
  for (const auto& [jobID, report] : ledger.unsent()) out.push_back(jobID);
  return out;
}

// What a ledger tells of the jobs: each one's final report, the owed ones and
// how much it holds.
std::string describe(const jobLedger& ledger, const std::vector<std::string>& jobs) {
  std::string out;
  for (const std::string& jobID : jobs) {
    auto report = ledger.finalReport(jobID);
    out += jobID + ": " + (report ? base::json::Marshal(*report).value_or("?") : "unknown") + "\n";
  }
  jobLedger::holdings held = ledger.held();
  return out + base::Sprintf("owed [%s], %d identities, %d reports, %d unsettled",
                             base::Join(unsentJobs(ledger), " "), static_cast<int>(held.identities),
                             static_cast<int>(held.reports), static_cast<int>(held.unsettled));
}

TEST_F(JobLedgerFile, ANewLedgerInTheSameFileBeginsWhereTheLastEnded) {
  const std::string file = path("job-ledger");
  const std::string mayHavePrinted = "part of the job may have printed";
  Recorder firstLog, busyLog, nextLog;
  size_t identities = 0;
  {
    jobLedger first;
    first.keepIn(file, firstLog.hooks());
    ledgerJobs jobs{first};
    jobs.settle("paper", jobOutcome::failedFinal, "PAPER_OUT", "out of paper; " + mayHavePrinted);
    // Enough later jobs that the first one is known by its identity alone.
    for (size_t i = 0; i < jobLedger::kSettledReports; ++i) jobs.settle(base::Sprintf("k%d", i));
    jobs.settle("done");
    jobs.finish("offline", jobOutcome::failedMayRerun, "PRINTER_OFFLINE", "offline");
    jobs.finish("owed");
    jobs.finish("unechoed");
    jobs.write("unechoed");
    ASSERT_EQ(first.admit("printing"), jobLedger::admission::accepted);
    first.printing("printing");
    jobs.finish("again", jobOutcome::failedMayRerun, "PRINTER_OFFLINE", "offline");
    ASSERT_EQ(first.admit("again"), jobLedger::admission::accepted) << "runs again";
    identities = first.held().identities;

    Timings t;
    t.ledgerLockWait = 0 * base::Second;
    ScopedTimings noWait(t);
    jobLedger busy;
    busy.keepIn(file, busyLog.hooks());
    EXPECT_EQ(busyLog.logs(), (std::vector<std::string>{
                                  "info job ledger in use; waiting for it path=" + file,
                                  "warn job ledger in use by another agent; taking no job until it is free path=" +
                                      file}));
    // A second process on the ledger takes no job, known or new, until the
    // first lets the file go.
    for (const char* jobID : {"done", "printing", "new"}) {
      EXPECT_EQ(busy.admit(jobID), jobLedger::admission::unavailable) << jobID;
    }
    EXPECT_FALSE(busy.take());
    EXPECT_EQ(busyLog.logs().size(), 2u) << "told once";
  }
  EXPECT_EQ(firstLog.logs(), std::vector<std::string>{"info job ledger not found; starting empty path=" + file});
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A crash while the file was written anew left the new one unfinished.
  const std::string unfinished = file + ".Xk29a.tmp";
  ASSERT_FALSE(base::fs::WriteFile(unfinished, "orvanta job", 0600));

  jobLedger next;
  next.keepIn(file, nextLog.hooks());
  EXPECT_FALSE(base::fs::Exists(unfinished));
  const std::string interrupted = "the agent stopped while printing the job; " + mayHavePrinted;
  EXPECT_EQ(nextLog.logs(), std::vector<std::string>{"warn print interrupted job_id=printing: " + interrupted});
  // Owed: what never went out, what went out unproved, and the job that
  // was printing, as a failure that may have printed.
  EXPECT_EQ(unsentJobs(next), (std::vector<std::string>{"offline", "owed", "unechoed", "printing"}));
  EXPECT_EQ(next.finalReport("printing"), jobStatusMessage("printing", "failed", "PRINT_ERROR", interrupted));
  EXPECT_EQ(next.finalReport("done"), jobStatusMessage("done", "completed"));
  EXPECT_EQ(next.finalReport("k0"), jobStatusMessage("k0", "completed"));
  EXPECT_EQ(next.finalReport("paper"), jobStatusMessage("paper", "failed", "PAPER_OUT", mayHavePrinted))
      << "known by its identity alone, a failure is answered with its reason";
  EXPECT_EQ(next.held().identities, identities + 1);
  for (const char* settled : {"paper", "k0", "done", "owed", "printing"}) {
    EXPECT_EQ(next.admit(settled), jobLedger::admission::finished) << settled;
  }
  for (const char* rerun : {"offline", "again"}) {
    EXPECT_EQ(next.admit(rerun), jobLedger::admission::accepted) << rerun << ": nothing of it printed";
  }
}

// A run that just ended may still hold the file for a moment (a program it
// was starting keeps the lock until that program runs): the next run waits
// for it and keeps its jobs in the file, not in memory.
// How the withdrawal of a job's CUPS job ended, once it settled apart,
// reaches only the failure that CUPS job left open, once: news of another
// CUPS job, or heard again for a later run of the job, changes nothing. A
// job that never printed runs again; one that printed whole is completed;
// one that may have printed no longer may still print. A report not yet sent
// goes out as it stands now; one that went out is not sent again unasked. A
// start reads the file as the ledger answered.
TEST_F(JobLedgerFile, AWithdrawalThatSettledApartChangesOnlyTheFailureItLeftOpen) {
  const std::string file = path("job-ledger");
  const std::string stopped = "the agent stopped while printing the job";
  const std::string mayHavePrinted = stopped + "; part of the job may have printed";
  const std::string goesOn = mayHavePrinted + "; the job may still print, and its withdrawal is tried again";
  auto failed = [](const std::string& jobID, const std::string& message) {
    return jobStatusMessage(jobID, "failed", "PRINT_ERROR", message);
  };
  auto leftOpen = [&](jobLedger& ledger, const std::string& jobID, const std::string& title) {
    ASSERT_EQ(ledger.admit(jobID), jobLedger::admission::accepted) << jobID;
    ASSERT_FALSE(ledger.printing(jobID));
    ASSERT_FALSE(ledger.submitted(jobID, {.requestID = "Office-7", .queue = "Office", .title = title}));
    ledger.finish(jobID, failed(jobID, goesOn), jobOutcome::failedFinal);
  };
  const std::vector<std::string> jobs = {"job-1", "job-2", "job-3"};
  std::string told;
  {
    jobLedger ledger;
    ledger.keepIn(file, {});
    for (const std::string& jobID : jobs) leftOpen(ledger, jobID, "orvanta-" + jobID + ".txt");
    EXPECT_TRUE(jobLedgerTestPeer::withdrawn(ledger, "job-1", "orvanta-job-9.txt", cupsWithdrawal::notStarted));
    EXPECT_EQ(ledger.finalReport("job-1"), failed("job-1", goesOn)) << "another CUPS job's news";

    // Never printed: the plain failure, and it runs again; its news heard
    // again changes nothing of the new run.
    EXPECT_TRUE(jobLedgerTestPeer::withdrawn(ledger, "job-1", "orvanta-job-1.txt", cupsWithdrawal::notStarted));
    EXPECT_EQ(ledger.finalReport("job-1"), failed("job-1", stopped));
    EXPECT_EQ(ledger.held().identities, 2u) << "a job that never printed is known by no identity";
    leftOpen(ledger, "job-1", "orvanta-job-1-again.txt");
    EXPECT_TRUE(jobLedgerTestPeer::withdrawn(ledger, "job-1", "orvanta-job-1.txt", cupsWithdrawal::notStarted));
    EXPECT_EQ(ledger.admit("job-1"), jobLedger::admission::finished);
    EXPECT_EQ(ledger.finalReport("job-1"), failed("job-1", goesOn));

    // job-3's report has gone out, and may not have arrived.
    const uint64_t connection = ledger.connectionOpened();
    ledger.wrote("job-3", {.connection = connection});
    EXPECT_TRUE(jobLedgerTestPeer::withdrawn(ledger, "job-2", "orvanta-job-2.txt", cupsWithdrawal::completed));
    EXPECT_TRUE(jobLedgerTestPeer::withdrawn(ledger, "job-3", "orvanta-job-3.txt", cupsWithdrawal::mayHavePrinted));
    // Heard twice.
    EXPECT_TRUE(jobLedgerTestPeer::withdrawn(ledger, "job-3", "orvanta-job-3.txt", cupsWithdrawal::notStarted));
    EXPECT_EQ(ledger.finalReport("job-2"), jobStatusMessage("job-2", "completed"));
    EXPECT_EQ(ledger.finalReport("job-3"), failed("job-3", mayHavePrinted));
    for (const std::string& jobID : jobs) EXPECT_EQ(ledger.admit(jobID), jobLedger::admission::finished) << jobID;
    // Not yet gone out: the report owed says what is known now. The
    // connection that carried job-3's ends without a word of it arriving.
    ledger.connectionEnded(connection);
    std::map<std::string, base::json::Value> owed;
    for (const auto& [jobID, report] : ledger.unsent()) owed[jobID] = report;
    EXPECT_EQ(owed["job-2"], jobStatusMessage("job-2", "completed"));
    EXPECT_FALSE(owed.count("job-3")) << "sent again unasked";
    told = describe(ledger, jobs);
  }
  // A start reads it so, from the records appended and once written anew.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    jobLedger again;
    again.keepIn(file, {});
    EXPECT_EQ(describe(again, jobs), told);
    for (const std::string& jobID : jobs) EXPECT_EQ(again.admit(jobID), jobLedger::admission::finished) << jobID;
    EXPECT_TRUE(jobLedgerTestPeer::withdrawn(again, "job-1", "orvanta-job-1.txt", cupsWithdrawal::notStarted));
    EXPECT_EQ(again.finalReport("job-1"), failed("job-1", goesOn));
  }
}

TEST_F(JobLedgerFile, ANewLedgerWaitsForTheFileAMomentAgoHeld) {
  Timings t;
  t.ledgerLockWait = base::Minute;
  ScopedTimings patient(t);
  const std::string file = path("job-ledger");
  auto held = std::make_unique<jobLedger>();
  held->keepIn(file, {});
  ledgerJobs{*held}.finish("a");

  Recorder log;
  jobLedger next;
  std::thread opening([&] { next.keepIn(file, log.hooks()); });
  const bool waited = log.waitLog("info job ledger in use; waiting for it path=" + file);
  held.reset();
  opening.join();
  ASSERT_TRUE(waited);
  EXPECT_EQ(log.logs(), std::vector<std::string>{"info job ledger in use; waiting for it path=" + file});
  EXPECT_EQ(next.finalReport("a"), jobStatusMessage("a", "completed"));
  EXPECT_EQ(unsentJobs(next), std::vector<std::string>{"a"});
}

// The file is cut at bytes inside each record, as a crash during its append
// leaves it, or ends in a damaged record: the next ledger holds what the
// records before it said, and says in one line that it left the rest out.
TEST_F(JobLedgerFile, ACrashInsideARecordLeavesTheRecordsBeforeItWhole) {
  const std::string file = path("job-ledger");
  const std::vector<std::string> jobs = {"a", "b"};
  // The file's size after each change, and what the ledger said then.
  std::vector<size_t> sizes;
  {
    jobLedger ledger;
    ledger.keepIn(file, {});
    ledgerJobs conn{ledger};
    sizes.push_back(bytesOf(file).size());
    conn.finish("a");
    sizes.push_back(bytesOf(file).size());
    ASSERT_EQ(ledger.admit("b"), jobLedger::admission::accepted);
    ledger.printing("b");
    sizes.push_back(bytesOf(file).size());
    conn.write("a");
    conn.echo();
    sizes.push_back(bytesOf(file).size());
    ledger.finish("b", jobStatusMessage("b", "completed"), jobOutcome::completed);
    sizes.push_back(bytesOf(file).size());
  }
  const std::string whole = bytesOf(file);
  ASSERT_EQ(whole.size(), sizes.back());

  // What a ledger in the file's first length bytes holds; damaged: with the
  // last of them changed, as a crash of the machine may leave a block;
  // zeros: followed by that many zero bytes, as it may leave the blocks of
  // appends that had not reached the disk.
  auto load = [&](size_t length, Recorder& log, bool damaged = false, size_t zeros = 0) {
    const std::string cut = path(base::Sprintf("cut-%d-%d-%d", static_cast<int>(length), damaged,
                                               static_cast<int>(zeros)));
    std::string bytes = whole.substr(0, length);
    if (damaged) bytes.back() ^= 0x01;
    bytes.append(zeros, '\0');
    EXPECT_FALSE(base::fs::WriteFile(cut, bytes, 0600));
    jobLedger ledger;
    ledger.keepIn(cut, log.hooks());
    return describe(ledger, jobs);
  };
  for (size_t step = 1; step < sizes.size(); ++step) {
    SCOPED_TRACE(base::Sprintf("the record of change %d", static_cast<int>(step)));
    Recorder wholeLog;
    const std::string expected = load(sizes[step - 1], wholeLog);
    const size_t from = sizes[step - 1], to = sizes[step];
    struct Cut {
      size_t length;
      bool damaged = false;
      size_t zeros = 0;
    };
    for (Cut cut : {Cut{from + 1}, Cut{from + 7}, Cut{from + 8}, Cut{from + 9}, Cut{(from + to) / 2},
                    Cut{to - 1}, Cut{to, true}, Cut{from, false, to - from}, Cut{from, false, 4096},
                    Cut{from + 9, false, 4096}}) {
      SCOPED_TRACE(base::Sprintf("cut %d bytes in%s%s", static_cast<int>(cut.length - from),
                                 cut.damaged ? ", the last one changed" : "",
                                 cut.zeros ? base::Sprintf(", %d zeros after", static_cast<int>(cut.zeros)) : ""));
      Recorder log;
      EXPECT_EQ(load(cut.length, log, cut.damaged, cut.zeros), expected);
      std::vector<std::string> lines = log.logs();
      EXPECT_EQ(lines.size(), wholeLog.logs().size() + 1);
      EXPECT_TRUE(base::HasPrefix(lines.empty() ? "" : lines.front(),
                                  "warn job ledger ends in a record cut short; keeping the records before it path="))
          << base::Join(lines, "\n");
    }
  }
}

// Bytes that are no ledger file may be another program's file, or what is
// left of a ledger no start reads: they are left as they are, and the
// ledger takes no job until they are gone, saying why in one line and in
// the status. A file that holds nothing (empty, or cut within its header)
// had nothing to keep: the ledger starts empty, says so in one line, and
// writes the file anew.
TEST_F(JobLedgerFile, AFileThatIsNoLedgerIsLeftAsItIsAndAnEmptyOneStartsEmpty) {
  std::string header;
  {
    jobLedger ledger;
    ledger.keepIn(path("valid"), {});
    header = bytesOf(path("valid"));
  }
  std::string randomBytes(4096, '\0');
  uint32_t x = 12345;
  for (char& c : randomBytes) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // nullopt: no file
    std::string line;                     // what it begins with
  } cases[] = {
      {"no file", std::nullopt, "info job ledger not found; starting empty path="},
      {"an empty file", "", "warn job ledger empty; starting empty path="},
      {"the header cut short", header.substr(0, 5), "warn job ledger empty; starting empty path="},
      {"the header cut before its line end", header.substr(0, header.find('\n')),
       "warn job ledger empty; starting empty path="},
      {"another file", R"({"jobs":[]})", "warn job ledger cannot be read; taking no job until it can path="},
      {"random bytes", randomBytes, "warn job ledger cannot be read; taking no job until it can path="},
      {"a version before the first", "orvanta job ledger 0\n",
       "warn job ledger cannot be read; taking no job until it can path="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(c.name);
    if (c.contents) {
      ASSERT_FALSE(base::fs::WriteFile(file, *c.contents, 0600));
    }
    const bool noLedger = base::HasPrefix(c.line, "warn job ledger cannot be read");
    const std::string line = c.line + file + (noLedger ? " err=not a job ledger" : "");
    Recorder log;
    std::vector<std::string> heard;
    {
      jobLedger ledger;
      ledger.watch([&](const std::string& why) { heard.push_back(why); });
      ledger.keepIn(file, log.hooks());
      EXPECT_EQ(log.logs(), std::vector<std::string>{line});
      if (noLedger) {
        EXPECT_EQ(heard, std::vector<std::string>{line.substr(5)}) << "the status says why";
        EXPECT_EQ(ledger.admit("c"), jobLedger::admission::unavailable);
        EXPECT_FALSE(ledger.take());
        EXPECT_EQ(bytesOf(file), *c.contents);
        EXPECT_EQ(log.logs().size(), 1u) << "told once";
        // Once it is gone, the ledger takes jobs.
        ASSERT_FALSE(base::fs::Remove(file));
        EXPECT_TRUE(ledger.take());
        EXPECT_EQ(heard.back(), "");
      }
      EXPECT_EQ(describe(ledger, {"a", "b"}), "a: unknown\nb: unknown\nowed [], 0 identities, 0 reports, 0 unsettled");
      ledgerJobs conn{ledger};
      conn.finish("c");
    }
    // Written anew, the file serves the next ledger.
    Recorder next;
    jobLedger ledger;
    ledger.keepIn(file, next.hooks());
    EXPECT_TRUE(next.logs().empty()) << base::Join(next.logs(), "\n");
    EXPECT_EQ(unsentJobs(ledger), std::vector<std::string>{"c"});
  }
}

// A changed byte loses at most the record it is in: every record that reads
// whole is kept, before the damaged one and after it, and one line says how
// many were dropped. Each byte of the records is changed in turn; a few
// (the stuffing's count of a record's last bytes) leave their record whole.
TEST_F(JobLedgerFile, EveryRecordThatReadsWholeIsKeptWhereverABytesChanged) {
  const std::vector<std::string> jobs = {"j1", "j2", "j3", "j4", "j5", "j6"};
  const std::string file = path("job-ledger");
  // Where each job's record begins.
  std::vector<size_t> starts;
  {
    jobLedger ledger;
    ledger.keepIn(file, {});
    ledgerJobs conn{ledger};
    for (const std::string& jobID : jobs) {
      starts.push_back(bytesOf(file).size());
      conn.finish(jobID, jobID == "j3" ? jobOutcome::failedFinal : jobOutcome::completed, "PAPER_OUT", "out");
    }
  }
  const std::string whole = bytesOf(file);
  const size_t records = whole.find('\n') + 1;
  // The job a byte belongs to; "" for the record before the jobs'.
  auto jobAt = [&](size_t at) {
    std::string owner;
    for (size_t i = 0; i < starts.size(); ++i) {
      if (at >= starts[i]) owner = jobs[i];
    }
    return owner;
  };
  auto knownJobs = [&](jobLedger& ledger) {
    std::vector<std::string> known;
    for (const std::string& jobID : jobs) {
      if (ledger.admit(jobID) == jobLedger::admission::finished) known.push_back(jobID);
    }
    return known;
  };
  // The last record is left out as one cut short (ACrashInsideARecord...).
  size_t unharmed = 0;
  for (size_t at = records; at < starts.back(); ++at) {
    SCOPED_TRACE(base::Sprintf("byte %d changed, in the record of %q", static_cast<int>(at), jobAt(at)));
    std::string bytes = whole;
    bytes[at] ^= 0x20;
    const std::string damaged = path("damaged");
    ASSERT_FALSE(base::fs::WriteFile(damaged, bytes, 0600));
    Recorder log;
    jobLedger ledger;
    ledger.keepIn(damaged, log.hooks());
    if (log.logs().empty() && knownJobs(ledger) == jobs) {
      unharmed++;
      continue;
    }
    std::vector<std::string> expected;
    for (const std::string& jobID : jobs) {
      if (jobID != jobAt(at)) expected.push_back(jobID);
    }
    ASSERT_EQ(knownJobs(ledger), expected);
    ASSERT_EQ(log.logs(), std::vector<std::string>{"warn job ledger has damaged records; keeping the others "
                                                   "dropped=1 path=" + damaged});
  }
  EXPECT_LE(unharmed, starts.size() + 1) << "at most one byte in a record leaves it whole";

  // Records that read whole but say nothing this ledger knows, and a length
  // that runs far past the end: each is dropped alone.
  auto withRecord = [&](char type, const std::string& payload) {
    std::string out = whole.substr(0, starts[2]);
    putLedgerRecord(out, type, payload);
    return out + whole.substr(starts[2]);
  };
  // A job's full record: when, the outcome, whether it arrived, the id's
  // length, the id and the report.
  auto finished = [](uint8_t outcome, uint32_t idLength, const std::string& rest) {
    std::string payload;
    putLedgerU32(payload, 1700000000);
    payload.push_back(static_cast<char>(outcome));
    payload.push_back(0);
    putLedgerU32(payload, idLength);
    return payload + rest;
  };
  std::string longLength = whole;
  for (size_t i = 0; i < 4; ++i) longLength[starts[2] + i] = '\xff';
  const std::pair<const char*, std::string> cases[] = {
      {"a record of no known type", withRecord('X', "a")},
      {"a report that is no JSON", withRecord('F', finished(0, 2, "j9{"))},
      {"an id longer than its record", withRecord('F', finished(0, 0xffffffff, "a"))},
      {"an outcome of no meaning", withRecord('F', finished(7, 2, "j9\"r\""))},
      {"identities of a size no identity has", withRecord('I', std::string(23, 'i'))},
      {"a length of 4 GiB in the middle", longLength},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::string damaged = path(name);
    ASSERT_FALSE(base::fs::WriteFile(damaged, bytes, 0600));
    Recorder log;
    jobLedger ledger;
    ledger.keepIn(damaged, log.hooks());
    std::vector<std::string> expected = jobs;
    if (bytes == longLength) expected.erase(expected.begin() + 2);
    EXPECT_EQ(knownJobs(ledger), expected);
    EXPECT_EQ(log.logs(), std::vector<std::string>{"warn job ledger has damaged records; keeping the others "
                                                   "dropped=1 path=" + damaged});
  }
}

// ---- Files made record by record, as either version writes them ----

struct madeFile {
  std::string bytes;
  std::vector<ledgerFile::record> records;
  std::vector<std::pair<size_t, size_t>> spans;  // where each record lies in bytes
};

madeFile makeFile(int version, std::vector<ledgerFile::record> records) {
  madeFile f{.bytes = base::Sprintf("orvanta job ledger %d\n", version), .records = std::move(records)};
  for (const ledgerFile::record& r : f.records) {
    const size_t start = f.bytes.size();
    if (version == 1) {
      f.bytes += agenttest::bareLedgerRecord(r.type, r.payload);
    } else {
      putLedgerRecord(f.bytes, r.type, r.payload);
    }
    f.spans.emplace_back(start, f.bytes.size());
  }
  return f;
}

std::string identityID(size_t i) { return base::Sprintf("id-%d", static_cast<int>(i)); }
std::string fullID(size_t i) { return base::Sprintf("f-%d", static_cast<int>(i)); }

// The records of a ledger that has run for three days: its time, the
// identities of the jobs identityID(0), identityID(1), ... (4096 to a
// record), then the full records of the jobs fullID(0), ... that arrived,
// completed or, given a message's length, failed with such a message.
std::vector<ledgerFile::record> ledgerRecords(size_t identities, size_t full, size_t message = 0) {
  constexpr uint32_t kNow = 3 * 24 * 3600;
  std::vector<ledgerFile::record> out;
  std::string payload;
  putLedgerU32(payload, kNow);
  out.push_back({.type = 'T', .payload = payload});
  payload.clear();
  for (size_t i = 0; i < identities; ++i) {
    payload += base::Sha256Sum(identityID(i)).substr(0, 16);
    putLedgerU32(payload, kNow - static_cast<uint32_t>(identities - i));
    payload += std::string("\0\0", 2);  // completed, no reason
    if ((i + 1) % 4096 == 0 || i + 1 == identities) {
      out.push_back({.type = 'I', .payload = std::exchange(payload, {})});
    }
  }
  for (size_t i = 0; i < full; ++i) {
    putLedgerU32(payload, kNow);
    payload += message == 0 ? std::string("\0\1", 2) : std::string("\2\1", 2);  // the outcome, arrived
    putLedgerText(payload, fullID(i));
    const base::json::Value report = message == 0 ? jobStatusMessage(fullID(i), "completed")
                                                  : jobStatusMessage(fullID(i), "failed", "PAPER_OUT",
                                                                     std::string(message, 'm'));
    payload += base::json::Marshal(report).value_or("");
    out.push_back({.type = 'F', .payload = std::exchange(payload, {})});
  }
  return out;
}

// "" when got holds, in order, the records whose index kept accepts; else
// where it differs.
std::string differences(const std::vector<ledgerFile::record>& got, const std::vector<ledgerFile::record>& records,
                        const std::function<bool(size_t)>& kept) {
  size_t g = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!kept(i)) continue;
    if (g == got.size()) return base::Sprintf("record %d is missing", static_cast<int>(i));
    if (got[g].type != records[i].type || got[g].payload != records[i].payload) {
      return base::Sprintf("record %d is not what was read in its place", static_cast<int>(i));
    }
    ++g;
  }
  return g == got.size() ? "" : base::Sprintf("%d records more", static_cast<int>(got.size() - g));
}

// A damaged stretch of a file, from the first record of its size's table,
// costs the records whose bytes it touches and no other, whatever the file's
// size, in both versions of the file: every record after it that reads whole
// is read, and looking for them costs a few times the file's bytes.
TEST_F(JobLedgerFile, ADamagedStretchCostsOnlyTheRecordsItTouches) {
  struct Size {
    const char* name;
    size_t identities, full, message;
  } sizes[] = {
      {"a few records", 5000, 200, 0},
      {"a ledger at its bound", jobLedger::kIdentities, jobLedger::kSettledReports, 0},
      {"a file near the bound of a read", jobLedger::kIdentities, 1400, 4000},
  };
  // Each damages the file and gives the stretch it damaged; index of the
  // first identity record and of the first full record.
  using damage = std::function<std::pair<size_t, size_t>(std::string&, const madeFile&, size_t, size_t)>;
  auto fill = [](std::string& bytes, size_t from, size_t to, bool zeros) {
    uint32_t x = 12345;
    for (size_t i = from; i < to; ++i) bytes[i] = zeros ? '\0' : static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    return std::pair{from, to};
  };
  struct Damage {
    const char* name;
    int version;  // 0: both
    damage apply;
  } damages[] = {
      {"a changed length in the first identity record", 0,
       [](std::string& b, const madeFile& f, size_t identity, size_t) {
         const size_t at = f.spans[identity].first + 3;
         b[at] ^= 0x55;
         return std::pair{at, at + 1};
       }},
      {"a length pointing at the record after next", 1,
       [](std::string& b, const madeFile& f, size_t, size_t full) {
         const size_t at = f.spans[full + 5].first;
         std::string length;
         putLedgerU32(length, static_cast<uint32_t>(f.spans[full + 7].first - at - 8));
         b.replace(at, 4, length);
         return std::pair{at, at + 4};
       }},
      {"4 KiB of zeros across two identity records", 0,
       [&](std::string& b, const madeFile& f, size_t identity, size_t) {
         const size_t boundary = f.spans[identity + 1].first;
         return fill(b, boundary - 2048, boundary + 2048, true);
       }},
      {"4 KiB of other bytes across full records", 0,
       [&](std::string& b, const madeFile& f, size_t, size_t full) {
         const size_t boundary = f.spans[full + 20].first;
         return fill(b, boundary - 2048, boundary + 2048, false);
       }},
      {"the start of a frame changed", 2,
       [](std::string& b, const madeFile& f, size_t, size_t full) {
         const size_t at = f.spans[full + 3].first;
         b[at] = 'Z';
         return std::pair{at, at + 1};
       }},
  };
  for (const Size& size : sizes) {
    const std::vector<ledgerFile::record> records = ledgerRecords(size.identities, size.full, size.message);
    const size_t identity = 1, full = 1 + (size.identities + 4095) / 4096;
    for (int version : {1, 2}) {
      const madeFile made = makeFile(version, records);
      ASSERT_LE(std::ssize(made.bytes), kMaxLedgerFileSize);
      for (const Damage& d : damages) {
        if (d.version != 0 && d.version != version) continue;
        SCOPED_TRACE(base::Sprintf("%s, version %d, %d bytes: %s", size.name, version,
                                   static_cast<int>(made.bytes.size()), d.name));
        std::string bytes = made.bytes;
        const auto [from, to] = d.apply(bytes, made, identity, full);
        auto contents = ledgerFile::decode(bytes);
        ASSERT_TRUE(contents.ok()) << contents.error().Text();
        EXPECT_EQ(differences(contents->records, records,
                              [&](size_t i) { return made.spans[i].second <= from || made.spans[i].first >= to; }),
                  "");
        EXPECT_EQ(contents->damaged, 1u);
        EXPECT_FALSE(contents->torn);
        EXPECT_LE(contents->checked, 8 * bytes.size() + (2 << 20));
      }
    }
  }
}

// The ledger at its bound, three days old, with a damaged length in its
// first identity record: a start keeps the job of every identity after it
// and every full record, in either version of the file, and writes them into
// the file it writes anew, where the next start finds them.
TEST_F(JobLedgerFile, AStartAfterDamageKnowsEveryJobOfTheWholeRecords) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(base::Sprintf("version %d", version));
    const madeFile made = makeFile(version, ledgerRecords(jobLedger::kIdentities, jobLedger::kSettledReports));
    std::string bytes = made.bytes;
    bytes[made.spans[1].first + 3] ^= 0x55;
    const std::string file = path(base::Sprintf("damaged-%d", version));
    ASSERT_FALSE(base::fs::WriteFile(file, bytes, 0600));
    for (int start : {1, 2}) {
      SCOPED_TRACE(base::Sprintf("start %d", start));
      Recorder log;
      jobLedger ledger;
      ledger.keepIn(file, log.hooks());
      if (start == 1) {
        EXPECT_EQ(log.logs(), std::vector<std::string>{"warn job ledger has damaged records; keeping the others "
                                                       "dropped=1 path=" + file});
      } else {
        EXPECT_TRUE(log.logs().empty()) << base::Join(log.logs(), "\n");
      }
      // The jobs of the damaged record alone are forgotten: its first and
      // last, those around it and every 97th.
      std::vector<size_t> jobs = {0, 4095, 4096, jobLedger::kIdentities - 1};
      for (size_t i = 1; i < jobLedger::kIdentities; i += 97) jobs.push_back(i);
      for (size_t i : jobs) {
        const auto expected = i < 4096 ? jobLedger::admission::accepted : jobLedger::admission::finished;
        ASSERT_EQ(ledger.admit(identityID(i)), expected) << identityID(i);
      }
      for (size_t i = 0; i < jobLedger::kSettledReports; ++i) {
        ASSERT_EQ(ledger.finalReport(fullID(i)), jobStatusMessage(fullID(i), "completed")) << fullID(i);
      }
      EXPECT_TRUE(base::HasPrefix(bytesOf(file), "orvanta job ledger 2\n")) << "written anew in this version's form";
    }
  }
}

// A damaged first line costs no record that reads whole: the records are
// found by their form, whatever byte of the header changed, and a ledger in
// the file knows every job the file did, says once that the header was
// damaged, and writes the file anew. A header of a newer version is no
// damage: that file is left as it is. A file of the first version, whose
// records stood bare, loses none of them either.
TEST_F(JobLedgerFile, ADamagedHeaderCostsNoRecordThatReadsWhole) {
  const std::string file = path("job-ledger");
  const std::vector<std::string> jobs = {"j1", "j2", "j3", "j4", "j5", "j6"};
  {
    jobLedger ledger;
    ledger.keepIn(file, {});
    ledgerJobs conn{ledger};
    conn.settle("j1");
    conn.settle("j2");
    conn.settle("j3", jobOutcome::failedFinal, "PAPER_OUT", "out of paper");
    conn.finish("j4");
    conn.finish("j5");
    conn.finish("j6");
    conn.write("j6");
  }
  const std::string whole = bytesOf(file);
  const size_t headerLength = whole.find('\n') + 1;
  ASSERT_EQ(whole.substr(0, headerLength), "orvanta job ledger 2\n");
  std::string known;
  {
    jobLedger ledger;
    ledger.keepIn(file, {});
    known = describe(ledger, jobs);
  }

  std::vector<std::pair<std::string, std::string>> damages;  // name, bytes
  for (size_t at = 0; at < headerLength; ++at) {
    std::string bytes = whole;
    bytes[at] ^= 0x20;
    damages.emplace_back(base::Sprintf("byte %d changed", static_cast<int>(at)), bytes);
  }
  for (char digit : {'1', '0', 'x'}) {
    std::string bytes = whole;
    bytes[headerLength - 2] = digit;
    damages.emplace_back(base::Sprintf("the version %q", std::string(1, digit)), bytes);
  }
  damages.emplace_back("the line end gone", whole.substr(0, headerLength - 1) + whole.substr(headerLength));
  damages.emplace_back("the header gone", whole.substr(headerLength));
  for (const auto& [name, bytes] : damages) {
    SCOPED_TRACE(name);
    const std::string damaged = path("damaged");
    ASSERT_FALSE(base::fs::WriteFile(damaged, bytes, 0600));
    Recorder log;
    jobLedger ledger;
    ledger.keepIn(damaged, log.hooks());
    EXPECT_EQ(log.logs(), std::vector<std::string>{"warn job ledger has a damaged header; keeping the records that "
                                                   "read whole path=" + damaged});
    EXPECT_EQ(describe(ledger, jobs), known);
    for (const std::string& jobID : jobs) EXPECT_EQ(ledger.admit(jobID), jobLedger::admission::finished) << jobID;
    EXPECT_TRUE(base::HasPrefix(bytesOf(damaged), "orvanta job ledger 2\n")) << "written anew";
  }
  {
    SCOPED_TRACE("a newer version");
    std::string newer = whole;
    newer[headerLength - 2] = '3';
    ASSERT_FALSE(base::fs::WriteFile(file, newer, 0600));
    Recorder log;
    jobLedger ledger;
    ledger.keepIn(file, log.hooks());
    EXPECT_EQ(log.logs(), std::vector<std::string>{"warn job ledger written by a newer version of the agent; leaving "
                                                   "it as it is and taking no job path=" + file});
    EXPECT_EQ(ledger.admit("j9"), jobLedger::admission::unavailable);
    EXPECT_EQ(bytesOf(file), newer);
  }

  const std::vector<ledgerFile::record> records = ledgerRecords(5000, 200);
  const std::string first = makeFile(1, records).bytes;
  const size_t firstHeader = first.find('\n') + 1;
  std::pair<const char*, std::string> firstDamages[] = {
      {"the version \"2\"", first.substr(0, firstHeader - 2) + "2" + first.substr(firstHeader - 1)},
      {"the version \"x\"", first.substr(0, firstHeader - 2) + "x" + first.substr(firstHeader - 1)},
      {"the line end gone", first.substr(0, firstHeader - 1) + first.substr(firstHeader)},
      {"a byte of its name changed", "orvanta jXb" + first.substr(11)},
  };
  for (const auto& [name, bytes] : firstDamages) {
    SCOPED_TRACE(base::Sprintf("version 1: %s", name));
    auto contents = ledgerFile::decode(bytes);
    ASSERT_TRUE(contents.ok()) << contents.error().Text();
    EXPECT_EQ(differences(contents->records, records, [](size_t) { return true; }), "");
    EXPECT_TRUE(contents->damagedHeader);
    EXPECT_EQ(contents->damaged, 0u);
    EXPECT_FALSE(contents->torn);
    EXPECT_LE(contents->checked, 8 * bytes.size() + (2 << 20));
  }
}

// Files made so that finding their records costs the most: damaged records,
// each followed by a whole one; in version 1 each damaged head states all
// that is left of the file. Whatever their size, a read looks at a few times
// their bytes, and a start over one takes jobs. A file this version writes
// keeps every whole record; in one of version 1 the records that would cost
// more than is left are not looked for. A damaged header, which has the
// records looked for in both forms, costs no more.
TEST_F(JobLedgerFile, AReadCostsAFewTimesTheFileWhateverItHolds) {
  for (size_t size : {size_t{256} << 10, static_cast<size_t>(kMaxLedgerFileSize)}) {
    for (int version : {1, 2}) {
      SCOPED_TRACE(base::Sprintf("version %d, %d bytes", version, static_cast<int>(size)));
      size_t whole = 0;
      std::string bytes = agenttest::costlyLedgerFile(version, size, &whole);
      auto contents = ledgerFile::decode(bytes);
      ASSERT_TRUE(contents.ok()) << contents.error().Text();
      if (version == 2) {
        EXPECT_EQ(contents->records.size(), whole);
      }
      EXPECT_LE(contents->checked, 8 * bytes.size() + (2 << 20));
      bytes[0] ^= 0x20;
      auto damaged = ledgerFile::decode(bytes);
      ASSERT_TRUE(damaged.ok()) << damaged.error().Text();
      if (version == 2) {
        EXPECT_EQ(damaged->records.size(), whole);
      }
      EXPECT_LE(damaged->checked, 8 * bytes.size() + (2 << 20));
      if (size != static_cast<size_t>(kMaxLedgerFileSize) || version != 1) continue;
      bytes[0] ^= 0x20;
      const std::string file = path("made");
      ASSERT_FALSE(base::fs::WriteFile(file, bytes, 0600));
      Recorder log;
      jobLedger ledger;
      ledger.keepIn(file, log.hooks());
      EXPECT_EQ(log.logs().size(), 2u) << "cut short, and damaged";
      EXPECT_EQ(ledger.admit("j1"), jobLedger::admission::accepted);
    }
  }
}

// Whatever the service sends, a ledger at its bound writes no file that a
// start refuses: a job whose id is longer than it keeps, one more than it
// keeps with their printers at once, or one sent to CUPS under a printer
// name no queue has, fails before its printer gets it, and owed reports
// with long messages are kept in the file as far as it has room for them.
TEST_F(JobLedgerFile, TheFileStaysWithinWhatAStartReadsWhateverTheServiceSends) {
  const std::string file = path("job-ledger");
  ASSERT_FALSE(base::fs::WriteFile(file, makeFile(2, ledgerRecords(jobLedger::kIdentities, 0)).bytes, 0600));
  auto jobID = [](const char* kind, size_t i, size_t length) {
    const std::string start = base::Sprintf("%s-%d-", kind, static_cast<int>(i));
    return start + std::string(length - start.size(), 'x');
  };
  const auto longest = jobLedger::kLongestJobID;
  int64_t largest = 0;
  {
    jobLedger ledger;
    ledger.keepIn(file, {});
    auto measure = [&] { largest = std::max(largest, base::fs::Stat(file)->size); };
    for (size_t i = 0; i < 300; ++i) {
      const std::string id = jobID("long", i, 16000);
      ASSERT_EQ(ledger.admit(id), jobLedger::admission::accepted);
      const base::Error refused = ledger.printing(id);
      ASSERT_EQ(refused.Text(), base::Sprintf("job ledger cannot keep a job id longer than %d bytes, so the job was "
                                              "not handed to its printer",
                                              longest));
      EXPECT_TRUE(ledger.finish(id, jobStatusMessage(id, "failed", "PRINT_ERROR", refused.Text()),
                                jobOutcome::failedMayRerun))
          << "its failure goes out at once";
      measure();
    }
    // Reports never known to arrive, each six times its message's length in
    // JSON, of jobs with the longest ids kept.
    const std::string message(2000, '<');
    for (size_t i = 0; i < 600; ++i) {
      const std::string id = jobID("owed", i, longest);
      ASSERT_EQ(ledger.admit(id), jobLedger::admission::accepted);
      ASSERT_FALSE(ledger.printing(id));
      ledger.finish(id, jobStatusMessage(id, "failed", "PAPER_OUT", message), jobOutcome::failedFinal);
      measure();
    }
    for (size_t i = 0; i <= jobLedger::kPrintingAtOnce; ++i) {
      const std::string id = jobID("printing", i, longest);
      ASSERT_EQ(ledger.admit(id), jobLedger::admission::accepted);
      const base::Error err = ledger.printing(id);
      if (i < jobLedger::kPrintingAtOnce) {
        ASSERT_FALSE(err) << err.Text();
        continue;
      }
      EXPECT_EQ(err.Text(), base::Sprintf("job ledger keeps at most %d jobs with their printers at once, so the job "
                                          "was not handed to its printer",
                                          jobLedger::kPrintingAtOnce));
    }
    EXPECT_EQ(ledger.submitted(jobID("printing", 0, longest), {.queue = std::string(300, 'q'), .title = "t"}).Text(),
              base::Sprintf("job ledger cannot keep a CUPS printer name longer than %d bytes, so the job was not "
                            "handed to its printer",
                            jobLedger::kLongestCUPSName));
    measure();
  }
  EXPECT_LE(largest, kMaxLedgerFileSize);
  Recorder log;
  jobLedger next;
  next.keepIn(file, log.hooks());
  EXPECT_TRUE(log.logsWith("warn job ledger cannot be read").empty()) << base::Join(log.logs(), "\n");
  EXPECT_EQ(next.admit(jobID("owed", 599, longest)), jobLedger::admission::finished);
  EXPECT_EQ(next.admit(jobID("printing", 0, longest)), jobLedger::admission::finished) << "may have printed";
  EXPECT_EQ(next.admit(jobID("long", 0, 16000)), jobLedger::admission::accepted) << "never printed";
}

// A file of a later version holds what this agent cannot read: it is left
// as it is, and the ledger takes no job, since any could be in it.
TEST_F(JobLedgerFile, AFileOfANewerVersionIsLeftAsItIs) {
  const std::string file = path("job-ledger");
  const std::string newer = "orvanta job ledger 3\nrecords of another form";
  ASSERT_FALSE(base::fs::WriteFile(file, newer, 0600));
  Recorder log;
  jobLedger ledger;
  ledger.keepIn(file, log.hooks());
  EXPECT_EQ(log.logs(), std::vector<std::string>{"warn job ledger written by a newer version of the agent; leaving "
                                                 "it as it is and taking no job path=" + file});
  EXPECT_EQ(ledger.admit("j1"), jobLedger::admission::unavailable);
  EXPECT_FALSE(ledger.take());
  EXPECT_EQ(bytesOf(file), newer);
  EXPECT_EQ(log.logs().size(), 1u) << "told once";
}

// Only a regular file is read, at most kMaxLedgerFileSize of it, never
// through a link and never waited on. Anything else may hide jobs the
// ledger knew: it is left in place and no job is taken, told in one line.
TEST_F(JobLedgerFile, OnlyARegularFileOfItsBoundIsReadAndNoOtherIsReplaced) {
  std::string valid;
  {
    jobLedger ledger;
    ledger.keepIn(path("valid"), {});
    ledgerJobs{ledger}.finish("j1");
    valid = bytesOf(path("valid"));
  }
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
    std::string error;  // how the line ends
  } cases[] = {
      {"a link to a device", [](const std::string& p) { ASSERT_FALSE(base::fs::Symlink("/dev/zero", p)); },
       "not a regular file"},
      {"a link to a ledger", [&](const std::string& p) { ASSERT_FALSE(base::fs::Symlink(path("valid"), p)); },
       "not a regular file"},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"a folder", [](const std::string& p) { ASSERT_FALSE(base::fs::Mkdir(p, 0700)); }, "not a regular file"},
      {"a ledger past the bound",
       [&](const std::string& p) {
         std::string large = valid;
         putLedgerRecord(large, 'X', std::string(kMaxLedgerFileSize, 'x'));
         ASSERT_FALSE(base::fs::WriteFile(p, large, 0600));
       },
       base::Sprintf("larger than %d bytes", kMaxLedgerFileSize)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(c.name);
    c.plant(file);
    struct stat before{};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);
    Recorder log;
    jobLedger ledger;
    base::Signal kept;
    base::Go([&] {
      ledger.keepIn(file, log.hooks());
      kept.Notify();
    });
    ASSERT_TRUE(kept.WaitFor(30 * base::Second)) << "the start waits on the file";
    const std::vector<std::string> lines = log.logs();
    ASSERT_EQ(lines.size(), 1u) << base::Join(lines, "\n");
    EXPECT_TRUE(base::HasPrefix(lines[0], "warn job ledger cannot be read; taking no job until it can path=" + file))
        << lines[0];
    EXPECT_TRUE(base::HasSuffix(lines[0], c.error)) << lines[0];
    EXPECT_EQ(ledger.admit("j1"), jobLedger::admission::unavailable);
    struct stat after{};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

// However many records a planted file holds within its bound, a start sends
// no more than kOwedFromFile reports and writes a few lines; every job in
// it stays known, the newest by their full records.
TEST_F(JobLedgerFile, APlantedFileCostsNoMoreThanTheBoundsOfAStart) {
  std::string bytes;
  {
    jobLedger ledger;
    ledger.keepIn(path("valid"), {});
    bytes = bytesOf(path("valid"));
  }
  constexpr size_t kPrinting = 20000;
  for (size_t i = 0; i < kPrinting; ++i) putLedgerRecord(bytes, 'P', base::Sprintf("p%d", static_cast<int>(i)));
  size_t owed = 0;
  std::string last;
  for (;; ++owed) {
    const std::string jobID = base::Sprintf("f%d", static_cast<int>(owed));
    std::string payload;
    putLedgerU32(payload, 1);
    payload += std::string("\0\0", 2);
    putLedgerText(payload, jobID);
    payload += base::json::Marshal(jobStatusMessage(jobID, "completed")).value_or("");
    std::string record;
    putLedgerRecord(record, 'F', payload);
    if (bytes.size() + record.size() > kMaxLedgerFileSize) break;
    bytes += record;
    last = jobID;
  }
  ASSERT_GT(owed + kPrinting, jobLedger::kIdentities) << "more than the ledger keeps";
  const std::string file = path("planted");
  ASSERT_FALSE(base::fs::WriteFile(file, bytes, 0600));
  Recorder log;
  jobLedger ledger;
  ledger.keepIn(file, log.hooks());
  EXPECT_LE(log.logs().size(), 20u) << base::Join(log.logs(), "\n");
  EXPECT_EQ(ledger.unsent().size(), jobLedger::kOwedFromFile + jobLedger::kPrintingAtOnce);
  EXPECT_EQ(ledger.held().identities, jobLedger::kIdentities);
  EXPECT_EQ(ledger.admit(last), jobLedger::admission::finished);
  EXPECT_EQ(ledger.finalReport(last), jobStatusMessage(last, "completed"));
  EXPECT_EQ(ledger.admit(base::Sprintf("p%d", static_cast<int>(kPrinting - 1))), jobLedger::admission::finished);
}

// A file the user cannot read is not an empty one: it is never replaced,
// and the ledger takes no job until it can read it.
TEST_F(JobLedgerFile, AFileThatCannotBeReadIsNeverReplaced) {
  const std::string file = path("job-ledger");
  {
    jobLedger ledger;
    ledger.keepIn(file, {});
    ledgerJobs{ledger}.finish("j1");
  }
  const std::string bytes = bytesOf(file);
  ASSERT_FALSE(base::fs::Chmod(file, 0));
  Recorder log;
  jobLedger ledger;
  {
    // On a thread of its own, bound by the file's permissions.
    std::thread bound([&] {
      agenttest::filePermissionsBind asAnyUser;
      ledger.keepIn(file, log.hooks());
      EXPECT_EQ(ledger.admit("j1"), jobLedger::admission::unavailable);
      EXPECT_EQ(ledger.admit("j2"), jobLedger::admission::unavailable);
      EXPECT_FALSE(ledger.take());
    });
    bound.join();
  }
  ASSERT_EQ(log.logs().size(), 1u) << base::Join(log.logs(), "\n");
  EXPECT_TRUE(base::HasPrefix(log.logs()[0], "warn job ledger cannot be read; taking no job until it can path=" + file))
      << log.logs()[0];
  ASSERT_FALSE(base::fs::Chmod(file, 0600));
  EXPECT_EQ(bytesOf(file), bytes);
  EXPECT_TRUE(ledger.take());
  EXPECT_EQ(log.logs().back(), "info job ledger free again; taking jobs path=" + file);
  EXPECT_EQ(ledger.admit("j1"), jobLedger::admission::finished);
  EXPECT_EQ(ledger.admit("j2"), jobLedger::admission::accepted);
}

// A folder where no lock can be made is still read: repeats are answered
// from the file, and no job is handed to its printer, since none could be
// written down; the failure of one may go out at once.
TEST_F(JobLedgerFile, AReadOnlyFolderIsReadAndNothingIsPrinted) {
  std::string whyNot;
  auto disk = agenttest::smallDisk::start(256 << 10, &whyNot);
  if (!disk) GTEST_SKIP() << whyNot;
  const std::string file = disk->path("job-ledger");
  {
    jobLedger ledger;
    ledger.keepIn(file, {});
    ledgerJobs{ledger}.settle("j1");
  }
  ASSERT_FALSE(base::fs::Remove(file + ".lock"));
  ASSERT_TRUE(disk->readOnly());
  Recorder log;
  jobLedger ledger;
  ledger.keepIn(file, log.hooks());
  ASSERT_EQ(log.logs().size(), 1u) << base::Join(log.logs(), "\n");
  EXPECT_TRUE(base::HasPrefix(log.logs()[0], "warn job ledger cannot be locked; answering from what it holds and "
                                             "printing no job path=" + file))
      << log.logs()[0];
  EXPECT_EQ(ledger.admit("j1"), jobLedger::admission::finished);
  EXPECT_EQ(ledger.finalReport("j1"), jobStatusMessage("j1", "completed"));
  ASSERT_EQ(ledger.admit("j2"), jobLedger::admission::accepted);
  base::Error printing = ledger.printing("j2");
  EXPECT_TRUE(base::HasPrefix(printing.Text(), "job ledger cannot be written, so the job was not handed to its "
                                                "printer: "))
      << printing.Text();
  EXPECT_TRUE(ledger.finish("j2", jobStatusMessage("j2", "failed", "PRINT_ERROR", printing.Text()),
                            jobOutcome::failedMayRerun));
  EXPECT_EQ(unsentJobs(ledger), std::vector<std::string>{"j2"});
}

// Many more jobs than the ledger holds: the file is written anew before its
// appended records outgrow what the ledger holds, and still knows the newest
// jobs.
TEST_F(JobLedgerFile, TheFileStaysWithinItsBoundHoweverManyJobsPass) {
  constexpr size_t kIdentities = 500, kJobs = 3000;
  const std::string file = path("job-ledger");
  size_t largest = 0;
  {
    jobLedger ledger(kIdentities);
    ledger.keepIn(file, {});
    ledgerJobs conn{ledger};
    for (size_t i = 0; i < kJobs; ++i) {
      conn.settle(base::Sprintf("job-%d", static_cast<int>(i)));
      largest = std::max(largest, static_cast<size_t>(base::fs::Stat(file)->size));
    }
  }
  // 500 identities and 256 whole reports take about 40 KB; the appended
  // records may reach that size, or 64 KiB, before the file is written anew.
  EXPECT_LE(largest, size_t{128} << 10);
  jobLedger ledger(kIdentities);
  ledger.keepIn(file, {});
  EXPECT_EQ(ledger.held().identities, kIdentities);
  for (size_t i = 0; i < kJobs; ++i) {
    auto expected = i < kJobs - kIdentities ? jobLedger::admission::accepted : jobLedger::admission::finished;
    ASSERT_EQ(ledger.admit(base::Sprintf("job-%d", static_cast<int>(i))), expected) << i;
  }
}

// Owed reports past the room the file has for full records cost a rewrite
// nothing: it encodes the full records it writes and no other, however
// many more are owed.
TEST_F(JobLedgerFile, ARewriteEncodesOnlyTheFullRecordsItWrites) {
  constexpr size_t kOwed = 300;
  const std::string file = path("job-ledger");
  const std::string message(16 << 10, 'm');
  jobLedger ledger;
  ledger.keepIn(file, {});
  ledgerJobs conn{ledger};
  for (size_t i = 0; i < kOwed; ++i) {
    conn.finish(base::Sprintf("owed-%d", static_cast<int>(i)), jobOutcome::failedFinal, "PAPER_OUT", message);
  }
  // A job's end finds the file gone, and writes it anew.
  ASSERT_FALSE(base::fs::Remove(file));
  const uint64_t before = jobLedgerTestPeer::fullRecordsEncoded(ledger);
  conn.finish("last");
  const uint64_t encoded = jobLedgerTestPeer::fullRecordsEncoded(ledger) - before;
  auto contents = ledgerFile::decode(bytesOf(file));
  ASSERT_TRUE(contents.ok()) << contents.error().Text();
  const auto written = static_cast<uint64_t>(std::count_if(contents->records.begin(), contents->records.end(),
                                                           [](const ledgerFile::record& r) { return r.type == 'F'; }));
  EXPECT_EQ(encoded, written);
  EXPECT_LT(written, kOwed / 2) << "the file has room for a few";
  EXPECT_EQ(ledger.held().unsettled, kOwed + 1);
}

}  // namespace
}  // namespace agentcore
