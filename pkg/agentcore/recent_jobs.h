// The recent jobs of one agent run, newest first, at most 20. The run makes
// one list; every connection's result recorder adds to it and the status
// carries snapshots of it:
//
//   auto recent = std::make_shared<recentJobs>();
//   recent->add({.JobID = "j1", .PrinterName = "Office", .Status = "completed"});
//   status.RecentJobs = recent->snapshot();
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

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

}  // namespace agentcore
