// What the agent reads of CUPS jobs and queues through lpstat and lpq, for
// the follow-up of a job and for its withdrawal. Every tool runs with a
// bound; a run that fails or is cut off tells nothing of what it was asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/time.h"
#include "pkg/agentcore/printing.h"

namespace agentcore {

using monoTime = std::chrono::steady_clock::time_point;

// What remains until deadline; zero once it has passed.
base::Duration remainingUntil(monoTime deadline);

// Ours, in the C locale: CUPS translates the labels that the listings are
// read by ("Status:", "[job 7 localhost]", "scheduler is running").
std::vector<std::string> cLocaleEnvironment();

// lpstat's arguments for the jobs of a queue in one listing ("not-completed",
// "completed"): the queue's own where lpstat finds them by its name, else
// those of every queue. A name that begins with "-" is joined to its "-o",
// where lpstat cannot read it as options.
std::vector<std::string> jobListingArgs(std::string_view which, std::string_view queue);

// cupsJobState with every listing ending by deadline; a reading whose
// listing was cut off by it is undetermined and marked cut.
cupsJobReading cupsJobStateBefore(const std::string& requestID, monoTime deadline);

// True when a job's entry in a long listing carries a message of its
// printer (its "Status:" line): CUPS keeps the last thing the job's printer
// program said, so a job that went to its printer, even once, has one.
bool hasPrinterMessage(std::string_view entry);

// True when CUPS answers: lpstat finds its scheduler running, and the
// scheduler answers a request that asks nothing of any job or queue (its
// default destination).
bool cupsAnswers(base::Duration bound);

// True when a listing of CUPS's destinations ran, with its scheduler
// running, and names other destinations but no queue of this name: the
// queue is gone, and its jobs with it. False when it names it; nullopt when
// the listing failed, was cut off or names none, and so tells nothing.
std::optional<bool> cupsQueueGone(std::string_view queue, base::Duration bound);

// The not-completed jobs of the user that lp submits as, by job number, with
// their request ids. lpstat without a destination lists only that user's
// jobs, and names the user just as lp does.
base::Result<std::map<int64_t, std::string>> ownOpenJobs(base::Duration bound);

}  // namespace agentcore
