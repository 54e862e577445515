#include "pkg/agentcore/recent_jobs.h"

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

jobLedger::admission jobLedger::admit(const std::string& jobID) {
  if (jobID.empty()) return admission::accepted;
  std::lock_guard lock(mu_);
  if (open_.count(jobID)) return admission::queued;
  for (const finishedJob& f : finished_) {
    if (f.jobID == jobID) return admission::finished;
  }
  open_.insert(jobID);
  return admission::accepted;
}

void jobLedger::drop(const std::string& jobID) {
  std::lock_guard lock(mu_);
  open_.erase(jobID);
}

void jobLedger::finish(const std::string& jobID, base::json::Value report, bool sent) {
  if (jobID.empty()) return;
  std::lock_guard lock(mu_);
  open_.erase(jobID);
  finished_.push_back({jobID, std::move(report), sent});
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
    if (!f.sent) out.emplace_back(f.jobID, f.report);
  }
  return out;
}

void jobLedger::markSent(const std::string& jobID) {
  std::lock_guard lock(mu_);
  for (finishedJob& f : finished_) {
    if (f.jobID == jobID) f.sent = true;
  }
}

}  // namespace agentcore
