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

#include "base/fs.h"
#include "base/json.h"
#include "base/time.h"
#include "pkg/agentcore/agent.h"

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
// may not have reached the service is sent again once the agent is back. The
// run makes one; every connection takes an identifier from it and each
// dispatch through admit, its workers hand in each final report, and every
// new connection first sends the reports that are owed:
//
//   auto ledger = std::make_shared<jobLedger>();
//   ledger->keepIn(path, hooks);                    // optional: across processes
//   uint64_t conn = ledger->connectionOpened();
//   if (ledger->admit(id) == jobLedger::admission::accepted) runner.enqueue(job);
//   ledger->printing(id);                           // before its printer gets it
//   ledger->finish(id, report, outcome);            // before it goes out
//   if (written) ledger->wrote(id, *written);       // where it went, then a ping
//   ledger->echoed(conn, ping);                     // the service answered that ping
//   ledger->connectionEnded(conn);                  // after the connection's jobs
//   for (const auto& [id, report] : ledger->unsent()) ...   // on the next connection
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
//   one;
// - the full records of the newest kSettledReports reports that have arrived
//   (or went out twice), so that a repeated dispatch is answered with the very
//   report;
// - the identity of each of the newest kIdentities jobs that completed or may
//   have printed in part, none older than kIdentityAge: a job so remembered is
//   never printed again, and is answered with its report made again from its
//   outcome ("completed", or "failed" with its reason code and the message
//   that part of the job may have printed). An identity is 24 bytes (the
//   first 16 bytes of the SHA-256 of the job's id, whatever its length, the
//   time, the outcome and the reason code) and 4 bytes in an index at most
//   half full: at the bound the ledger holds about 3.5 MiB, the newest
//   reports included (bench_agentcore_ledger).
// A job whose last run failed before it could print needs no identity.
//
// Kept in a file (keepIn), the ledger outlives the process: the file holds
// the identities, the full records with whether each has arrived, and the
// jobs handed to their printer that have not finished; the next ledger kept
// in it begins where this one ended. A job that was printing when the process
// ended counts as failed when part of it may have printed, and its report is
// owed. A job is on disk as printing before its printer gets it, and its
// final report is in the file before it goes out; that a report arrived is
// written too, but not waited for: a crash of the machine may have the report
// sent again. Each change is appended to the file; once the appended records
// outweigh the ledger's last whole file (and 64 KiB), the file is written anew, so that
// it never holds much more than twice what the ledger holds
// (bench_agentcore_ledger: the time and the bytes each job costs).
//
// A job without an identifier cannot be told apart from another: it is always
// accepted and never remembered.
class jobLedger {
 public:
  static constexpr size_t kIdentities = 100000;
  static constexpr base::Duration kIdentityAge = 7 * 24 * base::Hour;
  static constexpr size_t kSettledReports = 256;

  enum class admission { accepted, queued, finished };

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

  // The wall clock: an identity's age counts across restarts.
  using clock = std::function<base::Time()>;

  explicit jobLedger(size_t identityCapacity = kIdentities,
                     base::Duration identityAge = kIdentityAge, clock now = base::Now);
  ~jobLedger();
  jobLedger(const jobLedger&) = delete;
  jobLedger& operator=(const jobLedger&) = delete;

  // Keeps the ledger in the file at path from now on (see ledgerFile),
  // beginning with what the file holds; for a new ledger, before any other
  // use. It never fails: a file that is missing, unreadable or damaged starts
  // an empty ledger, a file that another ledger keeps or that cannot be
  // written leaves this one in memory (a write is tried again later), each
  // told in one line through hooks.OnLog. A record cut short at the end of
  // the file, as a crash during a write leaves it, is left out, and what
  // came before it is kept.
  void keepIn(const std::string& path, Hooks hooks);
  // Lets the file go; from now on the ledger lives in memory.
  void release();

  // An identifier for a new connection, never given before in this ledger.
  uint64_t connectionOpened();
  // accepted: the job is new, or its last run failed before it could print,
  // and counts as queued from now on; queued: it is queued or printing
  // already; finished: it completed, or failed when part of it may have
  // printed.
  admission admit(const std::string& jobID);
  // Forgets an accepted job that was never queued.
  void drop(const std::string& jobID);
  // The job is about to be handed to its printer: should the process end
  // before finish, the job counts as failed and may have printed in part.
  void printing(const std::string& jobID);
  // The job's final "job.status" message, and how the job ended. The job is
  // no longer queued from now on, and the message is owed until it is written: a
  // service that redispatches the job as soon as the message reaches it finds
  // the job finished.
  void finish(const std::string& jobID, const base::json::Value& report, jobOutcome outcome);
  // The final message of a finished job: the one it finished with while the
  // ledger holds it, else one made again from its identity.
  std::optional<base::json::Value> finalReport(const std::string& jobID) const;
  // The final messages owed to the service, oldest first, with their jobs.
  std::vector<std::pair<std::string, base::json::Value>> unsent() const;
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
  enum class delivery { owed, written, settled };
  struct record {
    std::string jobID;
    base::json::Value report;
    jobOutcome outcome = jobOutcome::completed;
    uint32_t at = 0;  // when it finished, in Unix seconds
    delivery state = delivery::owed;
    placement where;  // while written
    int writes = 0;   // times the message went out whole
  };
  using records = std::list<record>;
  class identities;
  struct store;
  // What a change leaves to do once the lock is released.
  struct afterChange {
    std::shared_ptr<base::fs::File> sync;  // to put on disk
    std::string failure;                   // to log
  };

  // Out of the written ones, where it was.
  void unplace(records::iterator r);
  void place(records::iterator r, placement where);
  void settle(records::iterator r);
  void forget(records::iterator r);
  void finishLocked(const std::string& jobID, const base::json::Value& report, jobOutcome outcome,
                    uint32_t at);
  void expireIdentities();
  uint32_t seconds() const;
  void clear();

  // The file's side: a change adds its records, commit writes them.
  void journal(char type, std::string_view payload);
  afterChange commit(bool durable);
  afterChange rewrite();
  afterChange failed(const base::Error& err);
  void completeChange(afterChange after);
  std::string encode() const;
  base::Error replay(char type, std::string_view payload);

  mutable std::mutex mu_;
  clock now_;
  base::Duration identityAge_;
  size_t identityCapacity_;
  uint64_t connections_ = 0;
  std::set<std::string> open_;      // queued or printing
  std::set<std::string> printing_;  // of those, handed to their printer
  records unsettled_;           // owed or written, oldest finished first
  records settled_;             // arrived or written twice, oldest first
  std::unordered_map<std::string, records::iterator> byJob_;
  // The written ones, by where they went.
  std::multimap<std::pair<uint64_t, uint64_t>, records::iterator> inFlight_;
  std::unique_ptr<identities> identities_;
  std::unique_ptr<store> store_;  // null: in memory only
  Hooks hooks_;                   // of keepIn
};

}  // namespace agentcore
