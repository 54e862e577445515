// Withdrawing the CUPS jobs the agent gives up on, so that none prints once
// it was reported failed, and telling what became of each:
//
//   cupsWithdrawal found = withdrawCUPSJob(job);  // notStarted, completed, ...
//   std::vector<base::Error> told = giveUpCUPSJobs(jobs, failure, owners);
//
// A withdrawal that does not settle (CUPS did not answer, refused the
// cancel, or a listing that would tell failed) goes on apart from the job's
// printing, in a list that outlives the process when a file keeps it
// (keepCUPSWithdrawalsIn); once it settles, the job ledger that keeps the job
// hears how it ended (hearCUPSWithdrawals). A tool that failed or ran past
// its bound tells nothing of what it was asked, nor of any other job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/printing.h"

namespace agentcore {

// What withdrawing a job found. notStarted, completed and mayHavePrinted
// settle it.
enum class cupsWithdrawal {
  notStarted,      // it ended before it went to its printer: nothing of it was printed
  completed,       // CUPS had completed it already: it printed whole
  // CUPS took the cancel of the job seen waiting, but the listing that tells
  // whether it had gone to its printer failed: nothing more of it prints,
  // and whether any did is read again apart.
  unread,
  mayHavePrinted,  // it was printing, or had ended otherwise, or its queue is gone
  unsettled,       // CUPS answered, but neither took the cancel nor told that
                   // the job has ended: it may still print
  unanswered,      // a tool of the job's ran past its bound: it may still print
};

// True for what settles a withdrawal: nothing more of the job prints, and
// what did is known as far as it can be.
bool settles(cupsWithdrawal found);

// Cancels the job so that it cannot print later, and tells what it found.
// The job is the one named by its request id; without one (the submit
// command was cut off before it answered), the jobs on its queue that CUPS
// lists under its exact title. Only a job number ever reaches cancel, and
// only one of the agent's own: a job that lpq lists on the queue (the
// request id's, else the submission's), under the title when there is one,
// and that lpstat lists among the not-completed jobs of the user lp submits
// as, on that queue; anything else is left alone. A tool that fails or is
// cut off tells nothing: unless a listing that ran says that the job has
// ended or that its queue is gone, the job may still wait to print
// (unsettled, or unanswered when a tool was cut off by its bound). Each CUPS
// tool run is bounded by the cancel bound of the timings. A job counts as
// not started when lpq listed it waiting (not "active") and, once cancelled,
// CUPS has no message of a printer for it (a job that went to its printer,
// even once, has one), or when CUPS lists it ended without such a message.
cupsWithdrawal withdrawCUPSJob(const cupsSubmission& job);

// The failures of several jobs CUPS took, once each is withdrawn: the
// failure unchanged when nothing of the job was printed, nothing when it
// printed whole, and otherwise marked with errJobMayHavePrinted; when the
// withdrawal did not settle, also with errJobMayStillPrint, and the
// withdrawal goes on apart, telling the job's owner (owners[i], none when
// owners is shorter) how it ended. They are withdrawn side by side, a few
// at a time in the whole process. Once a look that asks nothing of any one
// job finds CUPS not answering, none not yet begun waits for its own tools
// to give up: a silent CUPS costs about one job's bounds, however many there
// are; one job's slow tool ends no other job's withdrawal.
std::vector<base::Error> giveUpCUPSJobs(const std::vector<cupsSubmission>& jobs, const base::Error& failure,
                                        const std::vector<cupsWithdrawalOwner>& owners = {});
// The same for one job, on this thread: its owner is the one this thread's
// cupsSubmissionWatch names.
base::Error giveUpCUPSJob(const cupsSubmission& job, const base::Error& failure);

// The withdrawals in the list: those not settled yet, still being tried,
// and those whose outcome waits for a ledger to take it.
size_t pendingCUPSWithdrawals();

// Keeps the pending withdrawals of this process in the file at path from now
// on (empty: in memory only), written whole (base::fs::ReplaceFile) at each
// change. The withdrawals the file holds are tried too, each once however
// often it is read; its lines that are no withdrawal of the agent's are
// dropped, told in one line through hooks.OnLog, and a file that cannot be
// read (readRegularFile) adds none and is left as it is until the next
// change, told in one line too, as is a write that fails. The last caller
// keeps the file until it lets it go with the number returned.
uint64_t keepCUPSWithdrawalsIn(const std::string& path, const Hooks& hooks);
// Keeps the withdrawals in memory from now on, unless another caller has
// kept them since; no hook is called once it has returned.
void releaseCUPSWithdrawals(uint64_t keeper);

// Told how the withdrawal of the CUPS job of the job of this id ended, once
// it settled apart (notStarted, completed or mayHavePrinted); true when it
// took the news, false when it cannot yet (its ledger waits for its file, or
// cannot write it).
using cupsWithdrawalHearer =
    std::function<bool(const std::string& jobID, const cupsSubmission& job, cupsWithdrawal found)>;
// A job ledger hears how the withdrawals of its jobs end from now on; the
// number it is known by (cupsWithdrawalOwner::hearer).
uint64_t hearCUPSWithdrawals(cupsWithdrawalHearer hear);
// The hearer keeps the ledger in the file at path from now on: it also
// hears of the jobs of that file that an earlier ledger, in this process or
// another, gave up on.
void hearCUPSWithdrawalsOf(uint64_t hearer, const std::string& path);
// Tells the hearer the outcomes of its file's jobs that settled while no
// ledger could take them.
void claimCUPSWithdrawals(uint64_t hearer);
// The hearer is not called once this has returned.
void stopHearingCUPSWithdrawals(uint64_t hearer);

// The owner this thread's cupsSubmissionWatch names; none without one.
const cupsWithdrawalOwner& submissionOwner();

}  // namespace agentcore
