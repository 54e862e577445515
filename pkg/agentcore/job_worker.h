// The job worker: reports "printing", downloads the content, prints it,
// records the outcome and reports "completed" or "failed".
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/errors.h"
#include "base/json.h"
#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/job_queue.h"
#include "pkg/agentcore/recent_jobs.h"

namespace agentcore {

// Writes one JSON message on the connection (under its write lock).
using writeJSONFunc = std::function<base::Error(const base::json::Value& message)>;

// A session's status and the lock that guards it.
struct lockedStatus {
  std::mutex mu;
  Status status;
};

// Records one outcome (status, reason code and message filled in).
using jobResultRecorder = std::function<void(const dispatchedJob& job, RecentJob result)>;

jobResultRecorder newJobResultRecorder(std::shared_ptr<recentJobs> recent,
                                       std::shared_ptr<lockedStatus> status, Hooks hooks);

// The worker that a connection's job runner calls for each job.
std::function<void(const dispatchedJob&)> newJobWorker(Hooks hooks, writeJSONFunc writeJSON,
                                                       std::string token,
                                                       jobResultRecorder record, PrintFunc print);

// Moves a download address under "/v1/agents/jobs/" onto the configured server.
std::string rewriteDownloadURL(const std::string& downloadURL, const std::string& server);

}  // namespace agentcore
