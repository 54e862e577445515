// The job ledger kept in a file: a new ledger in the same file begins where
// the last one ended, a crash at any byte leaves the records before it whole,
// a damaged file starts an empty ledger with one line, and the file stays
// within a bound however many jobs pass.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"
#include "pkg/agentcore/agent_test_util.h"
#include "pkg/agentcore/job_worker.h"
#include "pkg/agentcore/ledger_file.h"
#include "pkg/agentcore/recent_jobs.h"
#include "pkg/agentcore/timings.h"

namespace agentcore {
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
                                  "warn job ledger cannot be opened; keeping jobs in memory path=" + file +
                                      " err=" + file + ": job ledger is in use by another agent"}));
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

TEST_F(JobLedgerFile, ADamagedFileStartsAnEmptyLedgerWithOneLine) {
  // A ledger file with two jobs, and records put after its header.
  std::string header, twoJobs;
  {
    jobLedger ledger;
    ledger.keepIn(path("valid"), {});
    header = bytesOf(path("valid"));
    ledgerJobs conn{ledger};
    conn.finish("a");
    conn.finish("b");
    twoJobs = bytesOf(path("valid"));
  }
  auto withRecord = [&](char type, const std::string& payload) {
    std::string out = header;
    putLedgerRecord(out, type, payload);
    return out;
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
  std::string flipped = twoJobs;
  flipped[header.size() + 12] ^= 0x20;  // inside the first of the two records
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // nullopt: no file
    std::string line;
  } cases[] = {
      {"no file", std::nullopt, "info job ledger not found; starting empty path="},
      {"an empty file", "", "warn job ledger unreadable; starting empty path="},
      {"another file", R"({"jobs":[]})", "warn job ledger unreadable; starting empty path="},
      {"the header cut short", header.substr(0, 5), "warn job ledger unreadable; starting empty path="},
      {"a byte changed before the last record", flipped, "warn job ledger unreadable; starting empty path="},
      {"a record of no known type", withRecord('X', "a"), "warn job ledger unreadable; starting empty path="},
      {"a report that is no JSON", withRecord('F', finished(0, 1, "a{")),
       "warn job ledger unreadable; starting empty path="},
      {"an id longer than its record", withRecord('F', finished(0, 0xffffffff, "a")),
       "warn job ledger unreadable; starting empty path="},
      {"an outcome of no meaning", withRecord('F', finished(7, 1, "a\"r\"")),
       "warn job ledger unreadable; starting empty path="},
      {"identities of a size no identity has", withRecord('I', std::string(23, 'i')),
       "warn job ledger unreadable; starting empty path="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(c.name);
    if (c.contents) ASSERT_FALSE(base::fs::WriteFile(file, *c.contents, 0600));
    Recorder log;
    {
      jobLedger ledger;
      ledger.keepIn(file, log.hooks());
      std::vector<std::string> lines = log.logs();
      ASSERT_EQ(lines.size(), 1u) << base::Join(lines, "\n");
      EXPECT_TRUE(base::HasPrefix(lines[0], c.line + file)) << lines[0];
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

}  // namespace
}  // namespace agentcore
