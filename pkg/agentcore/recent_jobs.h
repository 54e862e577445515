// The recent jobs of one agent run, newest first, at most 20. The run makes
// one list; every connection's result recorder adds to it and the status
// carries snapshots of it:
//
//   auto recent = std::make_shared<recentJobs>();
//   recent->add({.JobID = "j1", .PrinterName = "Office", .Status = "completed"});
//   status.RecentJobs = recent->snapshot();
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/task.h"
#include "base/time.h"
#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/ledger_file.h"
#include "pkg/agentcore/printing.h"
#include "pkg/agentcore/withdrawing.h"

namespace agentcore {

class recentJobs {
 public:
  static constexpr size_t kCapacity = 20;

  explicit recentJobs(size_t capacity = kCapacity) : capacity_(capacity) {}

  // Stamps FinishedAt with the current UTC time when it is unset, puts the job
  // first and drops whatever falls beyond the capacity.
  void add(RecentJob job);
  // A copy, newest first; an empty list when nothing was added.
  std::vector<RecentJob> snapshot() const;

 private:
  size_t capacity_;
  mutable std::mutex mu_;
  std::vector<RecentJob> items_;
};

// How a job ended, as far as a repeated dispatch of it is concerned.
enum class jobOutcome : uint8_t {
  completed,
  failedMayRerun,  // nothing of it printed, as far as the agent can tell
  failedFinal,     // part of it may have printed: it never runs again
};

// What a run knows of the jobs dispatched to it, so that a job is printed at
// most once however often the service dispatches it, and a final report that
// may not have arrived is sent again once the agent is back. The run makes
// one; every connection takes an identifier from it and each dispatch
// through admit, its workers hand in each final report, and every new
// connection first sends the reports that are owed:
//
//   auto ledger = std::make_shared<jobLedger>();
//   ledger->watch(whyNoJob);                        // optional: the reason in the status
//   ledger->keepIn(path, hooks);                    // optional: across processes
//   base::Go([=] { ledger->keepUp(ctx); });         // with a file: tries it again
//   uint64_t conn = ledger->connectionOpened();
//   if (!ledger->take()) ...                        // its file is not at hand: no job
//   if (ledger->admit(id) == jobLedger::admission::accepted) runner.enqueue(job);
//   if (ledger->printing(id)) ...                   // not on disk: not printed
//   ledger->submitted(id, cupsJob);                 // what its withdrawal needs
//   ledger->finish(id, report, outcome);            // then the owed reports go out
//   for (const auto& [id, report] : ledger->unsent()) ... ledger->wrote(id, where);
//   ledger->echoed(conn, ping);                     // the service answered that ping
//   ledger->connectionEnded(conn);                  // after the connection's jobs
//
// A dispatch of a job that is queued or printing is left to that run of it;
// one whose last outcome was "completed", or a failure that may have printed
// part of it, is answered with that outcome; one that failed before anything
// could print is carried out again, since the service dispatches it again to
// have it tried again.
//
// A report written into the socket is not yet known to have arrived: a path
// that went silent without a reset swallows it without an error. It counts as
// arrived once the service has echoed the payload of a ping written after it
// on the same connection (the service reads a connection's frames in order);
// a pong that echoes no such ping, a heartbeat the service sends unasked,
// proves nothing. When its connection ends before that, the report is sent
// again on the next connection, once: a report goes out at most twice for
// each dispatch of its job, so a service may receive a report twice but a
// report never circles for ever.
//
// What it holds, and its bounds:
// - the jobs queued or printing;
// - the full record (the report, where it went) of every report not yet known
//   to have arrived: never dropped to make room, as a dropped report would be
//   lost and its job printed again when the service dispatches it again; each
//   is a job that ran, and only a connection that carried its dispatch brings
//   one (a file read at the start gives at most kOwedFromFile);
// - the full records of the newest kSettledReports reports that have arrived
//   (or went out twice), so that a repeated dispatch is answered with the very
//   report;
// - the identity of each of the newest kIdentities jobs that completed or may
//   have printed in part, none older than kIdentityAge of the ledger's own
//   time: a job so remembered is never printed again, and is answered with
//   its report made again from its outcome ("completed", or "failed" with its
//   reason code and the message that part of the job may have printed). An
//   identity is 24 bytes (the first 16 bytes of the SHA-256 of the job's id,
//   whatever its length, the time, the outcome and the reason code) and 4
//   bytes in an index at most half full: at the bound the ledger holds about
//   3.5 MiB, the newest reports included (bench_agentcore_ledger).
// A job whose last run failed before it could print needs no identity, and
// one whose CUPS job, withdrawn apart, turns out never to have reached its
// printer loses its identity (see withdrawalOwner).
//
// The ledger's time runs only while a ledger runs, on the steady clock, and
// goes on in its file from where the last ledger left it: a wall clock set
// days ahead or behind, at a start or while it runs, neither ages an
// identity nor keeps it. An identity therefore lasts at least kIdentityAge
// of the agent's running time, and so at least as long on the calendar.
//
// Kept in a file (keepIn), the ledger outlives the process: the file holds
// the identities, the newest full records (kFullRecordBytes) with whether
// each has arrived, the jobs handed to their printer that have not finished
// with what CUPS calls them, and the ledger's time; the next ledger kept in
// it begins where this one ended. A job is on disk as printing before its printer gets it, or it is
// not printed at all (it fails as one that may run again); a job that was
// printing when the process ended is withdrawn from CUPS at the next start,
// as one that failed in its run, and its outcome is what the withdrawal
// found. A final report whose job was on disk as printing goes out only once
// the file holds it too, so that no later process tells the service another
// outcome; that a report arrived is written too, but not waited for: a crash
// of the machine may have the report sent again. Each change is appended to
// the file; once the appended records outweigh the ledger's last whole file
// (and 64 KiB), the file is written anew, so that it never holds much more
// than twice what the ledger holds (bench_agentcore_ledger: the time and the
// bytes each job costs). What it writes whole is bounded (kLongestJobID and
// the bounds after it), and so the file stays within kMaxLedgerFileSize. A
// file or folder taken from its place while the ledger keeps it (removed,
// moved away, or the folder replaced by a link to another) is noticed before
// each change that must be on disk (a job handed to its printer, a job's
// end) and again once the change is on disk, and otherwise within
// ledgerTakeRetry: the lock is taken again at the path (never one another
// agent has taken), the folder made again, and the file written anew there
// from what the ledger holds, so that a change counts as on disk only once
// the file at the path holds it.
//
// A job without an identifier cannot be told apart from another: it is always
// accepted and never remembered.
class jobLedger {
 public:
  static constexpr size_t kIdentities = 100000;
  static constexpr base::Duration kIdentityAge = 7 * 24 * base::Hour;
  static constexpr size_t kSettledReports = 256;
  // The most owed reports taken from a file at the start, the newest; the
  // others are known by their identities, and answered when dispatched again.
  static constexpr size_t kOwedFromFile = 1024;
  // What a ledger kept in a file keeps of each job, so that the file never
  // outgrows what a start reads, whatever the service sends: a job whose id
  // is longer, or one more with its printer than these, fails before its
  // printer gets it, as one the ledger could not write down.
  static constexpr size_t kLongestJobID = 256;
  // No run leaves more jobs with their printers than this, so a start
  // withdraws and reports every one its file says was printing; of a file
  // that says more, the others are known by their identities alone, as
  // failures that may have printed.
  static constexpr size_t kPrintingAtOnce = 256;
  // A printer name, request id or title of a job in CUPS.
  static constexpr size_t kLongestCUPSName = 256;
  // What the full records may take in a file written whole: the newest owed
  // ones first, then the newest that arrived. The jobs of the others are
  // known by their identities, or, when nothing of them printed, run again.
  static constexpr int64_t kFullRecordBytes = 1 << 20;

  enum class admission { accepted, queued, finished, unavailable };

  // Where a report was written: the connection, and how many of the pings
  // numbered for proof (see echoed) had been written on it before the report.
  struct placement {
    uint64_t connection = 0;
    uint64_t pingsBefore = 0;
  };

  // What the ledger holds now.
  struct holdings {
    size_t identities = 0;
    size_t reports = 0;   // full records, unknown and arrived
    size_t unsettled = 0; // of which owed or not yet known to have arrived
  };

  // The steady clock the ledger's time runs on.
  using clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit jobLedger(size_t identityCapacity = kIdentities,
                     base::Duration identityAge = kIdentityAge, clock now = base::MonoNow);
  ~jobLedger();
  jobLedger(const jobLedger&) = delete;
  jobLedger& operator=(const jobLedger&) = delete;

  // Keeps the ledger in the file at path from now on (see ledgerFile),
  // beginning with what the file holds; for a new ledger, before any other
  // use. A file that is missing, or empty (cut before its header ends),
  // starts an empty ledger; of a damaged one every record that reads whole
  // is kept, whatever its first line says, and a record cut short at its end
  // is left out. A file that another ledger keeps (waited for ledgerLockWait
  // first), that cannot be read, that is no ledger file (neither its header
  // nor any record reads), or that a newer version wrote, is left as it is,
  // and the ledger takes no job until it has it (see take). A file whose
  // lock cannot be made (a read-only folder) is read all the same: repeats
  // are answered from it, and no job is printed, since none could be
  // recorded, until the lock can be made (tried by keepUp and by each job
  // about to print); the jobs it says were printing count as queued, and
  // are withdrawn only once the lock is taken, as another agent that holds
  // the lock may be printing them. Each of these is told in one line through hooks.OnLog, as is a write that fails. Jobs the
  // file says were printing are withdrawn from CUPS apart, the jobs of each
  // printer on a task of their own that holds the printer's lock, the
  // printers side by side (giveUpCUPSJobs): until then they count as queued,
  // and their reports wait for reportsReady. The same holds when take or
  // keepUp takes up the file.
  void keepIn(const std::string& path, Hooks hooks);
  // While the ledger waits for its file, tries once more to take it; true
  // when the ledger takes jobs now.
  bool take();
  // Until ctx ends, tries on its own what keeps the file from the ledger: a
  // file another agent holds every ledgerTakeRetry; one that could not be
  // read, locked or written every ledgerWriteRetry; and every
  // ledgerTakeRetry it looks whether the file is still in its place. For a
  // ledger kept in a file, on a task of its own.
  void keepUp(const base::Context& ctx);
  // Notified when final messages may go out that no job of a connection
  // sends as it ends: those of jobs withdrawn from CUPS, those held for the
  // file once it holds them, those of a file taken up.
  base::Signal reportsReady() const { return reportsReady_; }
  // Hears why the ledger takes or prints no job (the line it logged), or ""
  // once it does again, at each change until release, in order and with the
  // ledger's state unlocked; set before keepIn.
  void watch(std::function<void(const std::string& whyNoJob)> watcher);
  // Lets the file go once the withdrawals under way have ended; from now on
  // the ledger lives in memory, and hears no more of withdrawals.
  void release();

  // Who hears how the withdrawal of this job ends when it goes on apart
  // (cupsSubmissionWatch, giveUpCUPSJobs): this ledger while it lives, and
  // any later ledger kept in its file. The job's record then takes the
  // outcome: a job CUPS never let reach its printer fails as one that may
  // run again, one that printed whole is "completed", and any other keeps
  // its failure, which no longer says that the job may still print. The
  // service hears of it only when it dispatches the job again, or when the
  // report had not gone out yet.
  cupsWithdrawalOwner withdrawalOwner(const std::string& jobID) const;

  // An identifier for a new connection, never given before in this ledger.
  uint64_t connectionOpened();
  // accepted: the job is new, or its last run failed before it could print,
  // and counts as queued from now on; queued: it is queued or printing
  // already; finished: it completed, or failed when part of it may have
  // printed; unavailable: the ledger waits for its file and takes no job.
  admission admit(const std::string& jobID);
  // Forgets an accepted job that was never queued.
  void drop(const std::string& jobID);
  // The job is about to be handed to its printer: should the process end
  // before finish, the job counts as failed and may have printed in part.
  // An error when that cannot be put on disk: the job must not be printed.
  base::Error printing(const std::string& jobID);
  // The printing job was submitted to CUPS as job: should the process end
  // before finish, the next start withdraws it. An error when that cannot
  // be put on disk.
  base::Error submitted(const std::string& jobID, const cupsSubmission& job);
  // The job's final "job.status" message, and how the job ended. The job is
  // no longer queued from now on, and the message is owed until it is
  // written: a service that redispatches the job as soon as the message
  // reaches it finds the job finished. False when the message must wait
  // until the file holds it (see unsent).
  bool finish(const std::string& jobID, const base::json::Value& report, jobOutcome outcome);
  // The final message of a finished job: the one it finished with while the
  // ledger holds it, else one made again from its identity; nullopt as well
  // while it must wait for the file.
  std::optional<base::json::Value> finalReport(const std::string& jobID) const;
  // The final messages owed to the service that may go out, oldest first,
  // with their jobs.
  std::vector<std::pair<std::string, base::json::Value>> unsent() const;
  // When the file lacks changes because a write failed, tries to write it
  // anew (no sooner than ledgerWriteRetry after that failure), so that the
  // messages waiting for it may go out.
  void catchUp();
  // True, once, when a message finish held back may go out now (catchUp
  // first): the caller sends what unsent gives.
  bool heldReportsMayGoOut();
  // The final message was written (again).
  void wrote(const std::string& jobID, placement written);
  // finalReport's message was written as the answer to a repeated dispatch.
  void answered(const std::string& jobID, placement written);
  // The service echoed the payload of the connection's ping number ping
  // (counted from 1): what was written on it before that ping has arrived.
  void echoed(uint64_t connection, uint64_t ping);
  // The connection has ended: the messages written on it that no echo
  // followed are owed again, unless they were written twice already.
  void connectionEnded(uint64_t connection);
  holdings held() const;

 private:
  friend struct jobLedgerTestPeer;
  enum class delivery { owed, written, settled };
  // Where the ledger stands with its file.
  enum class keeping { memory, waiting, readOnly, file };
  struct record {
    std::string jobID;
    base::json::Value report;
    size_t reportBytes = 0;  // marshalled: what its full record takes is known unwritten
    jobOutcome outcome = jobOutcome::completed;
    uint32_t at = 0;  // when it finished, in the ledger's seconds
    delivery state = delivery::owed;
    placement where;  // while written
    int writes = 0;   // times the message went out whole
    // The job was on disk as printing: its message goes out only once the
    // record is on disk too, which it is when change is at most
    // durableThrough_ (0: read from the file).
    bool needsDisk = false;
    uint64_t change = 0;
    // A failure that may have printed: the title of its CUPS job, whose
    // withdrawal, gone on apart, may still tell more; "" for none.
    std::string awaits;
  };
  using records = std::list<record>;
  class identities;
  struct store;
  // What a change leaves to do once the lock is released.
  struct afterChange {
    std::shared_ptr<base::fs::File> sync;  // to put on disk
    uint64_t through = 0;                  // the changes the sync puts on disk
    std::string failure;                   // to log
    std::string notice;                    // to log
  };
  // A job the file said was printing, and the CUPS job to withdraw.
  struct interruptedJob {
    std::string jobID;
    cupsSubmission job;
    bool tell = false;  // in a line of its own
  };
  // What taking up a file leaves to do once the lock is released.
  struct loaded {
    std::vector<std::pair<std::string, std::string>> lines;  // level, message
    std::vector<interruptedJob> withdraw;
    afterChange after;
  };

  // Out of the written ones, where it was.
  void unplace(records::iterator r);
  void place(records::iterator r, placement where);
  void settle(records::iterator r);
  void forget(records::iterator r);
  void finishLocked(const std::string& jobID, const base::json::Value& report, size_t reportBytes,
                    jobOutcome outcome, uint32_t at, bool fromFile);
  bool mayGoOut(const record& r) const;
  void expireIdentities();
  uint32_t seconds() const;

  // Taking up the file.
  bool load(base::Result<std::unique_ptr<ledgerFile>> file, bool first);
  bool loadLocked(base::Result<std::unique_ptr<ledgerFile>> file, bool first, loaded& out);
  void waitFor(const std::string& line, base::Duration retry, loaded& out);
  void readLocked(const ledgerFile::contents& contents, loaded& out);
  // The jobs the file says were printing, once the lock is taken.
  void interruptLocked(loaded& out, bool locked);
  void startWithdrawals(std::vector<interruptedJob> jobs);
  void withdraw(const std::vector<interruptedJob>& jobs);
  // The withdrawal of the job's CUPS job of this title, gone on apart, has
  // settled (see withdrawalOwner); false while the news cannot be written.
  bool withdrawn(const std::string& jobID, const std::string& title, cupsWithdrawal found);
  // Gives the job's record and identity the outcome, when the record is the
  // failure that CUPS job left open; false when it is not.
  bool applyWithdrawalLocked(const std::string& jobID, const std::string& title, cupsWithdrawal found);
  void lockAgain();
  base::Duration upkeep();
  std::string whyNoJobLocked() const;
  void announce();

  // The file's side: a change adds its records, commit writes them.
  void journal(char type, std::string_view payload);
  afterChange commit(bool durable);
  afterChange rewrite();
  afterChange failed(const base::Error& err);
  // When the lock or the file is no longer the one at its path (removed,
  // replaced, or moved away with its folder), takes the lock again and
  // writes the file anew; nullopt when both are in place.
  std::optional<afterChange> restoreFile();
  bool completeChange(afterChange after);
  base::Error unwritable() const;
  std::string encode() const;
  base::Error replay(char type, std::string_view payload);

  mutable std::mutex mu_;
  clock now_;
  // The ledger's time: startSeconds_ when started_ was read from now_.
  uint32_t startSeconds_ = 0;
  std::chrono::steady_clock::time_point started_;
  base::Duration identityAge_;
  size_t identityCapacity_;
  uint64_t connections_ = 0;
  std::set<std::string> open_;      // queued or printing
  std::set<std::string> printing_;  // of those, handed to their printer (or, read without the
                                    // lock, that the file says another agent prints)
  std::map<std::string, cupsSubmission> submitted_;  // of those, in CUPS
  records unsettled_;           // owed or written, oldest finished first
  records settled_;             // arrived or written twice, oldest first
  std::unordered_map<std::string, records::iterator> byJob_;
  // The written ones, by where they went.
  std::multimap<std::pair<uint64_t, uint64_t>, records::iterator> inFlight_;
  std::unique_ptr<identities> identities_;
  // The file.
  keeping keeping_ = keeping::memory;
  std::string path_;
  base::Error unavailable_;  // why it is not kept in the file (waiting, readOnly)
  std::string waitLine_;     // the last line told while waiting
  std::string readOnlyLine_;  // the line told when it could not be locked
  // While waiting or readOnly: when keepUp tries the file again.
  std::chrono::steady_clock::time_point retryTakeAt_;
  // The SHA-256 of the bytes read from the file ("" for none) while it could
  // not be locked: once locked, unchanged, it is not read again.
  std::optional<std::string> readDigest_;
  std::unique_ptr<store> store_;  // while keeping_ is file
  uint64_t changes_ = 0;          // records journaled or made so far
  uint64_t durableThrough_ = 0;   // of those, the ones on disk
  size_t owedDropped_ = 0;        // owed reports of the file left to their identities
  mutable uint64_t fullRecordsEncoded_ = 0;  // by the file's rewrites so far
  bool reportsHeld_ = false;      // finish held a message back since heldReportsMayGoOut said so
  Hooks hooks_;                   // of keepIn
  std::mutex takeMu_;             // one taking up of the file at a time
  base::WaitGroup withdrawals_;   // of jobs a file said were printing
  uint64_t hearer_ = 0;           // as the withdrawals know it (hearCUPSWithdrawals)
  // Outcomes of withdrawals that settled before their job finished here,
  // with the titles of their CUPS jobs.
  std::map<std::string, std::pair<std::string, cupsWithdrawal>> earlyWithdrawals_;
  base::Signal reportsReady_;
  base::Signal retryDue_;         // a write has just failed: keepUp times its next try
  std::mutex announceMu_;         // held while the watcher hears, so that it hears in order
  std::function<void(const std::string&)> watcher_;
  std::string announced_;         // what the watcher heard last
};

}  // namespace agentcore
