#include "pkg/agentcore/recent_jobs.h"

#include <algorithm>
#include <utility>

namespace agentcore {

void recentJobs::add(RecentJob job) {
  if (job.FinishedAt.IsZero()) job.FinishedAt = base::Now().UTC();
  std::lock_guard lock(mu_);
  items_.insert(items_.begin(), std::move(job));
  if (items_.size() > capacity_) items_.resize(capacity_);
}

std::vector<RecentJob> recentJobs::snapshot() const {
  std::lock_guard lock(mu_);
  return items_;
}

uint64_t jobLedger::connectionOpened() {
  std::lock_guard lock(mu_);
  return ++connections_;
}

jobLedger::admission jobLedger::admit(const std::string& jobID) {
  if (jobID.empty()) return admission::accepted;
  std::lock_guard lock(mu_);
  if (open_.count(jobID)) return admission::queued;
  auto f = std::find_if(finished_.begin(), finished_.end(),
                        [&](const finishedJob& j) { return j.jobID == jobID; });
  if (f != finished_.end()) {
    if (f->outcome != jobOutcome::failedMayRerun) return admission::finished;
    // Its failure is news the service no longer needs: it asks for another try.
    finished_.erase(f);
  }
  open_.insert(jobID);
  return admission::accepted;
}

void jobLedger::drop(const std::string& jobID) {
  std::lock_guard lock(mu_);
  open_.erase(jobID);
}

void jobLedger::finish(const std::string& jobID, const base::json::Value& report,
                       jobOutcome outcome) {
  if (jobID.empty()) return;
  std::lock_guard lock(mu_);
  open_.erase(jobID);
  finished_.push_back({.jobID = jobID, .report = report, .outcome = outcome});
  if (finished_.size() > kFinishedCapacity) finished_.pop_front();
}

std::optional<base::json::Value> jobLedger::finalReport(const std::string& jobID) const {
  std::lock_guard lock(mu_);
  for (const finishedJob& f : finished_) {
    if (f.jobID == jobID) return f.report;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, base::json::Value>> jobLedger::unsent() const {
  std::vector<std::pair<std::string, base::json::Value>> out;
  std::lock_guard lock(mu_);
  for (const finishedJob& f : finished_) {
    if (f.state == delivery::owed) out.emplace_back(f.jobID, f.report);
  }
  return out;
}

void jobLedger::count(finishedJob& f, placement where) {
  f.state = delivery::written;
  f.where = where;
  f.writes++;
}

void jobLedger::wrote(const std::string& jobID, placement written) {
  std::lock_guard lock(mu_);
  for (finishedJob& f : finished_) {
    if (f.jobID == jobID) count(f, written);
  }
}

void jobLedger::answered(const std::string& jobID, placement written) {
  std::lock_guard lock(mu_);
  for (finishedJob& f : finished_) {
    if (f.jobID != jobID) continue;
    // A new question of the service: its answer is owed like a first report.
    f.writes = 0;
    count(f, written);
  }
}

void jobLedger::connectionEnded(uint64_t connection, uint64_t pongs) {
  std::lock_guard lock(mu_);
  for (finishedJob& f : finished_) {
    if (f.state != delivery::written || f.where.connection != connection) continue;
    // A pong answers a ping, in order, so more pongs than pings before the
    // report means that one answered a ping behind it. A service that answers
    // only the last of several pings makes a report wait longer for its
    // answer, never shorter.
    bool arrived = pongs > f.where.pingsBefore;
    f.state = !arrived && f.writes < 2 ? delivery::owed : delivery::settled;
  }
}

}  // namespace agentcore
