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

}  // namespace agentcore
