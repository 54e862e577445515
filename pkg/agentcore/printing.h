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

// Beside errJobMayHavePrinted when the job's withdrawal has not settled:
// CUPS did not answer it, refused the cancel, or a listing that would tell
// failed. The job may still be queued, and is withdrawn again, apart from
// its printing, every cupsWithdrawRetryInterval of the timings until CUPS
// settles it or cupsWithdrawRetryFor has passed, after a restart too when a
// file keeps them (keepCUPSWithdrawalsIn). Its message ends in "; part of
// the job may have printed; the job may still print, and its withdrawal is
// tried again".
extern const base::Error& errJobMayStillPrint;

// Submits the file with lp and follows the CUPS job. lpr takes over when lp
// fails, unless lp was cut off by its bound: the job may be queued already.
// Both are bounded by the submission bound of the timings, which grows with
// the file's size. A job CUPS took that is then reported failed is cancelled
// first (see withdrawCUPSJob in withdrawing.h), so that it cannot print
// later. A queue's name never reaches a CUPS tool where the tool could read
// it as options.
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
// counts as printed, and unless nothing of it reached its printer the
// failure carries errJobMayHavePrinted. A listing that failed tells nothing,
// and the job is looked at again. An empty id counts as printed, and so does
// a job of which lpstat failed by itself at every look until the bound
// passed (at once when lpstat cannot be started); a look cut off by a bound
// ends the wait as one that timed out. Each lpstat run ends by the
// confirmation bound, so a slow lpstat cannot stretch it.
base::Error waitForCUPSJob(const std::string& requestID);

// A CUPS job the agent submitted.
struct cupsSubmission {
  std::string requestID;  // from the submit command's answer; "" when it gave none
  std::string queue;      // the destination the job was sent to; "" for the default
  std::string title;      // the job's title: the submitted file's base name
  int copies = 1;         // the copies asked of CUPS

  friend bool operator==(const cupsSubmission&, const cupsSubmission&) = default;
};

// Who hears how a job's withdrawal ended, when it settles apart from the
// job's printing (see hearCUPSWithdrawals in withdrawing.h): the job ledger
// that keeps the job, and the job.
struct cupsWithdrawalOwner {
  uint64_t hearer = 0;  // the ledger's number in this process; 0: nobody hears
  std::string ledger;   // its file, which a later process keeps again; "" for a ledger in memory
  std::string jobID;

  friend bool operator==(const cupsWithdrawalOwner&, const cupsWithdrawalOwner&) = default;
};

// Hears of each CUPS job that the print functions submit on this thread
// while it lives: once before lp or lpr runs (the queue, the title and the
// copies), and again with the request id CUPS answered with. An error the
// first time stops the submission: the print fails, and nothing reaches CUPS.
// A withdrawal of such a job that goes on apart tells owner how it ended.
class cupsSubmissionWatch {
 public:
  using func = std::function<base::Error(const cupsSubmission& job)>;
  explicit cupsSubmissionWatch(func watch, cupsWithdrawalOwner owner = {});
  ~cupsSubmissionWatch();
  cupsSubmissionWatch(const cupsSubmissionWatch&) = delete;
  cupsSubmissionWatch& operator=(const cupsSubmissionWatch&) = delete;

 private:
  func previous_;
  cupsWithdrawalOwner previousOwner_;
};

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
// (completed, with no detail: CUPS keeps it no longer). A job listed among
// the ended ones is failed when it holds a failure word, or when it never
// went to its printer (unprinted: "cancelled or stopped before it reached
// its printer: <entry>").
struct cupsJobReading {
  cupsJobStatus state = cupsJobStatus::undetermined;
  std::string detail;  // the job's lines of the listing, or the failure text
  bool known = false;  // false only for undetermined
  bool cut = false;    // the confirmation bound came while a listing ran, or before one could
                       // begin
  bool held = false;   // listed among the not-completed jobs: CUPS holds it, and it may yet print
  int ran = 0;         // the listings that ran (0 to 2)
  // No listing ran, and lpstat failed by itself (an error of its own, or it
  // could not be started) rather than outliving a bound.
  bool refused = false;
  bool noLpstat = false;  // neither listing could be started: lpstat is not there
  // Listed among the ended jobs without a message of its printer: CUPS
  // cancelled or stopped it before it went to its printer, and nothing of it
  // printed. Such a job is failed, whatever words its entry holds.
  bool unprinted = false;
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
