// The recent jobs of one agent run, newest first, at most 20. The run makes
// one list; every connection's result recorder adds to it and the status
// carries snapshots of it:
//
//   auto recent = std::make_shared<recentJobs>();
//   recent->add({.JobID = "j1", .PrinterName = "Office", .Status = "completed"});
//   status.RecentJobs = recent->snapshot();
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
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
enum class jobOutcome {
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
//   uint64_t conn = ledger->connectionOpened();
//   if (ledger->admit(id) == jobLedger::admission::accepted) runner.enqueue(job);
//   ledger->finish(id, report, outcome);           // before the report goes out
//   if (written) ledger->wrote(id, *written);       // where it went
//   ledger->connectionEnded(conn, pongsHeard);     // after the connection's jobs
//   for (const auto& [id, report] : ledger->unsent()) ...   // on the next connection
//
// A dispatch of a job that is queued or printing is left to that run of it;
// one whose last outcome was "completed" is answered with that outcome. One
// that failed before anything could print (see jobOutcome) is carried out
// again: the service dispatches it again to have it tried again. One that
// failed once CUPS had taken it may have printed, wholly or in part, so it is
// answered with its recorded failure like a completed one: a second run could
// print it twice.
//
// A report written into the socket is not yet known to have arrived: a path
// that went silent without a reset swallows it without an error. It counts as
// arrived once the service has answered, with a pong, a ping frame written
// after it on the same connection (the service reads a connection's frames in
// order). When its connection ends before that, the report is sent again on
// the next connection, once: a report goes out at most twice for each
// dispatch of its job, so a service may receive a report twice but a report
// never circles for ever.
//
// A job without an identifier cannot be told apart from another: it is always
// accepted and never remembered.
class jobLedger {
 public:
  // Finished jobs remembered, the oldest forgotten first.
  static constexpr size_t kFinishedCapacity = 256;

  enum class admission { accepted, queued, finished };

  // Where a report was written: the connection, and how many ping frames had
  // been written on it before the report.
  struct placement {
    uint64_t connection = 0;
    uint64_t pingsBefore = 0;
  };

  // An identifier for a new connection, never given before in this ledger.
  uint64_t connectionOpened();
  // accepted: the job is new, or its last run failed before anything could
  // print, and counts as queued from now on; queued: it is queued or printing
  // already; finished: it completed recently, or failed after part of it may
  // have printed.
  admission admit(const std::string& jobID);
  // Forgets an accepted job that was never queued.
  void drop(const std::string& jobID);
  // The job's final "job.status" message, and how the job ended. The
  // job is no longer queued from now on, and the message is owed until it is
  // written: a service that redispatches the job as soon as the message
  // reaches it finds the job finished.
  void finish(const std::string& jobID, const base::json::Value& report, jobOutcome outcome);
  // The final message of a finished job.
  std::optional<base::json::Value> finalReport(const std::string& jobID) const;
  // The final messages owed to the service, oldest first, with their jobs.
  std::vector<std::pair<std::string, base::json::Value>> unsent() const;
  // The final message was written (again).
  void wrote(const std::string& jobID, placement written);
  // The final message was written as the answer to a repeated dispatch.
  void answered(const std::string& jobID, placement written);
  // The connection has ended, and the service had answered pongs of the ping
  // frames written on it: the messages written on it that no answer followed
  // are owed again, unless they were written twice already.
  void connectionEnded(uint64_t connection, uint64_t pongs);

 private:
  enum class delivery { owed, written, settled };
  struct finishedJob {
    std::string jobID;
    base::json::Value report;
    jobOutcome outcome = jobOutcome::completed;
    delivery state = delivery::owed;
    placement where;  // while written
    int writes = 0;   // times the message went out whole
  };
  void count(finishedJob& f, placement where);

  mutable std::mutex mu_;
  uint64_t connections_ = 0;
  std::set<std::string> open_;         // queued or printing
  std::deque<finishedJob> finished_;   // oldest first
};

}  // namespace agentcore
