// The job worker carries one dispatched job from its queue to its reported
// outcome: "printing", the content download, the print function, the recent
// jobs and the session status, then "completed" or "failed" with a reason
// code and a message. A WebSocket connection builds one worker and one result
// recorder and hands the worker to its job runner:
//
//   auto record = newJobResultRecorder(recent, sessionStatus, hooks);
//   printerJobRunner runner(newJobWorker(hooks, writeJSON, server, token, record, print));
//   runner.enqueue({.jobID = id, .printerName = name,
//                   .downloadURL = rewriteDownloadURL(url, server), .options = opts});
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/errors.h"
#include "base/json.h"
#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/job_queue.h"
#include "pkg/agentcore/printing.h"
#include "pkg/agentcore/recent_jobs.h"

namespace agentcore {

// Writes one JSON message on the connection (under its write lock).
using writeJSONFunc = std::function<base::Error(const base::json::Value& message)>;

// A session's status and the lock that guards it.
struct lockedStatus {
  std::mutex mu;
  Status status;
};

// Records one outcome; the result comes with its status, reason code and
// message filled in.
using jobResultRecorder = std::function<void(const dispatchedJob& job, RecentJob result)>;

// Fills in the job's identifier, printer and copies, adds the result to the
// recent jobs, counts a completed job in the session status, refreshes the
// status's recent jobs and hands a copy of the status to hooks.OnStatus
// (outside the locks). recent may be null.
jobResultRecorder newJobResultRecorder(std::shared_ptr<recentJobs> recent,
                                       std::shared_ptr<lockedStatus> status, Hooks hooks);

// Sends a job's final "job.status" message; outcome tells how the job ended.
using finalReportFunc =
    std::function<void(const std::string& jobID, base::json::Value message, jobOutcome outcome)>;

// What a worker tells the run's job ledger of each job (see jobLedger).
struct jobLedgerNotes {
  // Sends a job's final report in place of writeJSON: the session's keeps it
  // for a later connection, should it not arrive.
  finalReportFunc sendFinal;
  // Hears of each job just before the print function gets it; an error
  // fails the job in its place, as one that may run again.
  std::function<base::Error(const std::string& jobID)> printing;
  // Hears of each CUPS job the print function submits for it
  // (cupsSubmissionWatch); an error before the submission stops it.
  std::function<base::Error(const std::string& jobID, const cupsSubmission& job)> submitted;
  // Who hears how the withdrawal of a job's CUPS job ends when it goes on
  // apart (its jobID is the job's own).
  cupsWithdrawalOwner withdrawals;
};

// The worker of one connection. The agent token goes with a download only
// when the download address has the server's scheme, host and port. Each
// job's final report goes out through notes.sendFinal when there is one,
// else through writeJSON like the "printing" report. A print failure counts
// as final (failedFinal) when the print function's error says that part of
// the job may have printed (errJobMayHavePrinted in its chain); every other
// failure may run again.
std::function<void(const dispatchedJob&)> newJobWorker(Hooks hooks, writeJSONFunc writeJSON, std::string server,
                                                       std::string token, jobResultRecorder record, PrintFunc print,
                                                       jobLedgerNotes notes = {});

// Moves a download address whose path lies under "/v1/agents/jobs/" onto the
// configured server (scheme, host and port, the server's base path in front);
// any other address, or any address when the server has no scheme or host,
// stays as dispatched.
std::string rewriteDownloadURL(const std::string& downloadURL, const std::string& server);

// The token to send with a download from downloadURL: the agent token when the
// address has the configured server's scheme, host and port, else "".
std::string downloadCredential(const std::string& downloadURL, const std::string& server,
                               const std::string& token);

struct jobContent {
  std::string content;
  std::string contentType;  // "raw" when the service named none
};

// Downloads and decodes a job's content; sends "Authorization: Bearer <token>"
// unless token is empty. Error texts never carry the address's query.
base::Result<jobContent> fetchJobContent(const std::string& downloadURL, const std::string& token);

// The "job.status" message: reason code and message only when not empty.
base::json::Value jobStatusMessage(const std::string& jobID, const std::string& status,
                                   const std::string& reasonCode = "",
                                   const std::string& message = "");

}  // namespace agentcore
