// The default print function: the file printer "Orvanta Save to File" writes
// each job into a folder; every other printer prints through the CUPS tools,
// and the job is followed in CUPS until it has completed or failed:
//
//   PrintFunc print = printJobWithVirtualFilePrinterDir(cfg.VirtualFilePrinterDir);
//   base::Error err = print(content, "raw", "Office_Zebra", &options);
//   printFailureReasonCode(err);  // "PRINTER_OFFLINE", "INVALID_CONTENT", "PRINT_ERROR", ...
//
// Everything a CUPS print does, from the readiness check to the end of the
// follow-up, runs under the printer's lock (lockPrinterForPrint). Every CUPS
// tool runs with the command bound of the timings (runCUPSTool).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "pkg/agentcore/agent.h"

namespace agentcore {

// How the title of every job the agent gives CUPS begins: the name of the
// file it submits ("orvanta-job-<random>.txt").
inline constexpr std::string_view kAgentJobTitle = "orvanta-job-";

// True for the file printer's name (virtualFilePrinterName), trimmed, in any
// letter case.
bool isVirtualFilePrinter(std::string_view printerName);

// The print function, its file printer bound to dir: a job for the file
// printer is written into dir when it holds more than white space, otherwise
// into the current folder. A folder named in the job's own options is never
// used.
PrintFunc printJobWithVirtualFilePrinterDir(const std::string& dir);

// Prints one job: the file printer, or CUPS under the printer lock.
base::Error printJob(const std::string& content, const std::string& contentType,
                     const std::string& printerName, JobOptions* options);

// The copies a job asks for ("copies": a number, truncated, or a decimal
// text); 1 when absent, not positive or of another kind.
int parseCopies(const JobOptions* options);

// ".pdf" for "pdf", ".txt" for "raw", ".bin" for anything else.
std::string contentExtension(std::string_view contentType);

// The file printer's folder: the option "virtual_file_printer_dir" when it
// holds more than white space, else the current folder, else ".".
std::string virtualFilePrinterOutputDir(const JobOptions* options);
// Writes "orvanta-job-YYYYMMDD-hhmmss.nnnnnnnnn<ext>" (local time) into that
// folder with mode 0644, never replacing a file that exists.
base::Error writeVirtualFilePrinterOutput(const std::string& content,
                                          const std::string& contentType,
                                          const JobOptions* options);

// PRINTER_OFFLINE ("printer \"Office\" is offline") when CUPS lists the
// printer as offline; nothing when it is online, unlisted or the list cannot
// be read.
base::Error ensurePrinterReady(const std::string& printerName);
base::Error checkPrinterReady(const std::string& printerName);

// In the chain of a submission that lp or lpr did not finish within its
// bound: PRINT_ERROR "CUPS submission timed out after 30s: <the tool's error>".
extern const base::Error& errCUPSSubmitTimedOut;

// In the chain of a failure that came once CUPS had taken the job (the
// submission cut off by its bound, the confirmation bound passed, CUPS
// reporting the job failed), unless the job was then cancelled while CUPS
// still held it back, before any of it went to the printer: part of the job,
// or all of it, may have printed, and printing it again could print it
// twice. Such a failure is PRINT_ERROR, its message the failure's own with
// "; part of the job may have printed" after it.
extern const base::Error& errJobMayHavePrinted;

// Beside errJobMayHavePrinted when CUPS did not answer the job's withdrawal:
// the job may still be queued, and is withdrawn again, apart from its
// printing, every cupsWithdrawRetryInterval of the timings until CUPS
// answers or cupsWithdrawRetryFor has passed, after a restart too when a file
// keeps them (keepCUPSWithdrawalsIn). Its message ends in
// "; part of the job may have printed; the job may still print until CUPS
// answers its cancel".
extern const base::Error& errJobMayStillPrint;

// Submits the file with lp and follows the CUPS job. lpr takes over when lp
// fails, unless lp was cut off by its bound: the job may be queued already.
// Both are bounded by the submission bound of the timings, which grows with
// the file's size. A job CUPS took that is then reported failed is cancelled
// first (see withdrawCUPSJob), so that it cannot print later. A queue's name
// never reaches a CUPS tool where the tool could read it as options.
base::Error printUnix(const std::string& path, const std::string& contentType,
                      const std::string& printerName, int copies);

// The request id in lp's or lpr's output ("Office-42"), or "".
std::string cupsRequestID(std::string_view output);
// The job number of a request id "Office_Raw-42": "42"; "" when there is none.
std::string requestNumber(std::string_view requestID);
// The queue of a request id "Office_Raw-42": "Office_Raw"; "" when the id
// does not end in "-<digits>".
std::string requestQueue(std::string_view requestID);

// Follows the CUPS job until it has completed (nothing), failed (PRINT_ERROR
// "CUPS job <id> failed: <listing>") or stayed pending past the confirmation
// bound (PRINT_ERROR "CUPS job <id> confirmation timed out[: <last
// detail>]"). A job that failed or timed out is withdrawn (withdrawCUPSJob)
// before the failure is returned: when CUPS had completed it meanwhile it
// counts as printed, and unless it was cancelled before it started the
// failure carries errJobMayHavePrinted. A listing that failed tells nothing,
// and the job is looked at again. An empty id counts as printed, and so does
// a job no listing could be had of until the bound passed, lpstat having
// failed rather than outlived its bounds (at once when lpstat cannot be
// started). Each lpstat run ends by the confirmation bound, so a slow lpstat
// cannot stretch it.
base::Error waitForCUPSJob(const std::string& requestID);

// A CUPS job the agent submitted.
struct cupsSubmission {
  std::string requestID;  // from the submit command's answer; "" when it gave none
  std::string queue;      // the destination the job was sent to; "" for the default
  std::string title;      // the job's title: the submitted file's base name
  int copies = 1;         // the copies asked of CUPS

  friend bool operator==(const cupsSubmission&, const cupsSubmission&) = default;
};

// What withdrawing a job found.
enum class cupsWithdrawal {
  notStarted,      // cancelled while CUPS held it back: nothing of it was printed
  completed,       // CUPS had completed it already: it printed whole
  mayHavePrinted,  // anything else: it was printing, or had ended otherwise, or
                   // how it ended could not be learned
  unsettled,       // CUPS answered, but neither took the cancel nor told that
                   // the job has ended: it may still print
  unanswered,      // CUPS did not answer (or not in time): it may still print
};

// Cancels the job so that it cannot print later, and tells what it found.
// The job is the one named by its request id; without one (the submit
// command was cut off before it answered), the jobs on its queue that CUPS
// lists under its exact title. Only a job number ever reaches cancel, and
// only one of the agent's own: a job that lpq lists on the queue (the
// request id's, else the submission's), under the title when there is one,
// and that lpstat lists among the not-completed jobs of the user lp submits
// as, on that queue; anything else is left alone and counts as
// mayHavePrinted. A job lpq lists whose owner cannot be listed, or whose
// cancel fails while no listing that ran says it has ended, may still wait
// to print: unsettled, or unanswered when a tool was cut off by its bound.
// Each CUPS tool run is bounded by the cancel bound of
// the timings. A job counts as not started when lpq listed it waiting (not
// "active") and, once cancelled, CUPS has no message of a printer for it (a
// job that went to its printer, even once, has one).
cupsWithdrawal withdrawCUPSJob(const cupsSubmission& job);

// The failure of a job CUPS took, once the job is withdrawn
// (withdrawCUPSJob): unchanged when nothing of it was printed, nothing when
// it printed whole, and otherwise marked with errJobMayHavePrinted; when CUPS
// did not answer or settle it, also with errJobMayStillPrint, and the
// withdrawal goes on apart. The failures of several jobs, in their order; they are withdrawn
// side by side, a few at a time in the whole process, and once CUPS is
// found not answering, none not yet begun waits for its own tools to give
// up: a silent CUPS costs about one job's bounds, however many there are.
std::vector<base::Error> giveUpCUPSJobs(const std::vector<cupsSubmission>& jobs, const base::Error& failure);

// Hears of each CUPS job that the print functions submit on this thread
// while it lives: once before lp or lpr runs (the queue, the title and the
// copies), and again with the request id CUPS answered with. An error the
// first time stops the submission: the print fails, and nothing reaches CUPS.
class cupsSubmissionWatch {
 public:
  using func = std::function<base::Error(const cupsSubmission& job)>;
  explicit cupsSubmissionWatch(func watch);
  ~cupsSubmissionWatch();
  cupsSubmissionWatch(const cupsSubmissionWatch&) = delete;
  cupsSubmissionWatch& operator=(const cupsSubmissionWatch&) = delete;

 private:
  func previous_;
};

// The withdrawals CUPS has not answered yet that are still being tried.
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

// One job of an `lpq -l` listing, as lpq writes it in the C locale.
struct cupsQueuedJob {
  int64_t number = 0;
  bool active = false;  // CUPS is printing it
  // Its title, "<copies> copies of <title>" for several copies, cut to 39
  // characters.
  std::string name;
};
std::vector<cupsQueuedJob> cupsQueuedJobs(std::string_view listing);
// True when the listed name is the one lpq writes for a job of this title
// and copies.
bool cupsQueuedJobIs(const cupsQueuedJob& listed, std::string_view title, int copies);

enum class cupsJobStatus { pending, failed, completed, undetermined };

// A listing that failed says nothing of the job: the state is undetermined
// unless a listing that ran lists the job, or both ran and neither does
// (completed, with no detail: CUPS keeps it no longer).
struct cupsJobReading {
  cupsJobStatus state = cupsJobStatus::undetermined;
  std::string detail;  // the job's lines of the listing, or the failure text
  bool known = false;  // false only for undetermined
  bool cut = false;    // a listing was still running when the confirmation bound came
  bool held = false;   // listed among the not-completed jobs: CUPS holds it, and it may yet print
  int ran = 0;         // the listings that ran (0 to 2)
  bool lpstatFailed = false;  // a listing ended with an error of its own or could not be
                              // started, rather than being cut off by a bound
  bool noLpstat = false;      // neither listing could be started: lpstat is not there
};

// The state of one CUPS job from the not-completed and completed listings.
cupsJobReading cupsJobState(const std::string& requestID);

// The job's own lines in an `lpstat -l -o <queue>` listing: the line that
// starts with the request id (in any letter case, percent-encoded as CUPS
// lists a queue's name) and the indented lines under it; "" when the job is
// not listed.
std::string cupsJobEntry(std::string_view listing, std::string_view requestID);

// The failure text of a job's entry: the entry collapsed to one line when one
// of its state or reason lines (the indented lines, with the queue's name
// taken out, as lp was given it and as CUPS lists it) holds "canceled", "cancelled", "aborted", "failed", "stopped",
// "held", "offline" or "unable to" in any letter case. The request id, the
// user and the queue name are never searched.
bool cupsJobFailureMessage(std::string_view entry, std::string_view requestID,
                           std::string* failure);

// White space runs collapsed to single blanks, trimmed.
std::string oneLine(std::string_view s);

}  // namespace agentcore
