// The recent jobs of one agent run, newest first, at most 20. The run makes
// one list; every connection's result recorder adds to it and the status
// carries snapshots of it:
//
//   auto recent = std::make_shared<recentJobs>();
//   recent->add({.JobID = "j1", .PrinterName = "Office", .Status = "completed"});
//   status.RecentJobs = recent->snapshot();
#pragma once

#include <cstddef>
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

// What a run knows of the jobs dispatched to it, so that a job is printed at
// most once however often the service dispatches it, and a final report lost
// with its connection still reaches the service once the agent is back. The
// run makes one; its connections take each dispatch through admit, their
// workers hand in each final report, and every new connection first sends
// the reports that did not go out:
//
//   auto ledger = std::make_shared<jobLedger>();
//   if (ledger->admit(id) == jobLedger::admission::accepted) runner.enqueue(job);
//   ledger->finish(id, report, /*sent=*/!writeJSON(report));
//   for (const auto& [id, report] : ledger->unsent()) ...   // on the next connection
//
// A job without an identifier cannot be told apart from another: it is always
// accepted and never remembered.
class jobLedger {
 public:
  // Finished jobs remembered, the oldest forgotten first.
  static constexpr size_t kFinishedCapacity = 256;

  enum class admission { accepted, queued, finished };

  // accepted: the job is new and counts as queued from now on; queued: it is
  // queued or printing already; finished: it finished recently.
  admission admit(const std::string& jobID);
  // Forgets an accepted job that was never queued.
  void drop(const std::string& jobID);
  // The job's final "job.status" message, and whether it went out.
  void finish(const std::string& jobID, base::json::Value report, bool sent);
  // The final message of a finished job.
  std::optional<base::json::Value> finalReport(const std::string& jobID) const;
  // The final messages that did not go out, oldest first, with their jobs.
  std::vector<std::pair<std::string, base::json::Value>> unsent() const;
  void markSent(const std::string& jobID);

 private:
  struct finishedJob {
    std::string jobID;
    base::json::Value report;
    bool sent = false;
  };

  mutable std::mutex mu_;
  std::set<std::string> open_;         // queued or printing
  std::deque<finishedJob> finished_;   // oldest first
};

}  // namespace agentcore
