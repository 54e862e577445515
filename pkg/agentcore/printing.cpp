#include "pkg/agentcore/printing.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "base/context.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/url.h"
#include "pkg/agentcore/cloud_api.h"
#include "pkg/agentcore/cups_withdrawals.h"
#include "pkg/agentcore/discovery.h"
#include "pkg/agentcore/job_queue.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/timings.h"
#include "pkg/agentcore/zpl.h"

namespace agentcore {

const base::Error& errCUPSSubmitTimedOut = base::NewSentinel("CUPS submission timed out");
const base::Error& errJobMayHavePrinted = base::NewSentinel("part of the job may have printed");
const base::Error& errJobMayStillPrint =
    base::NewSentinel("the job may still print until CUPS answers its cancel");

namespace {

constexpr std::string_view kFilePrinterDirOption = "virtual_file_printer_dir";

// Removes the temporary job file when printing is over, before the printer
// lock is released.
struct removeOnExit {
  std::string path;
  ~removeOnExit() {
    if (!path.empty()) (void)base::fs::Remove(path);
  }
};

// Case-insensitive removal of every occurrence of needle (ASCII letters).
std::string removeFold(std::string text, std::string_view needle) {
  if (needle.empty()) return text;
  std::string lowerText = base::ToLower(text);
  std::string lowerNeedle = base::ToLower(needle);
  if (lowerText.size() != text.size()) return text;  // lower-casing changed lengths: leave it
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = lowerText.find(lowerNeedle, at)) != std::string::npos;) {
    out.append(text, at, hit - at);
    at = hit + lowerNeedle.size();
  }
  out.append(text, at, std::string::npos);
  return out;
}

using monoTime = std::chrono::steady_clock::time_point;

// What remains until deadline; zero once it has passed.
base::Duration remainingUntil(monoTime deadline) {
  auto left = deadline - base::MonoNow();
  if (left <= decltype(left)::zero()) return base::Duration();
  return base::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
}

// True when lpstat finds the jobs of the queue by its name. CUPS lists a
// name with other characters than these percent-encoded (a letter outside
// ASCII, "%"), and lpstat then finds none of its jobs; lpstat also reads a
// comma as the end of a name.
bool lpstatListsByName(std::string_view queue) {
  if (queue.empty()) return false;
  for (char c : queue) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '.' || c == '-';
    if (!plain) return false;
  }
  return true;
}

// lpstat's arguments for the jobs of a queue in one listing ("not-completed",
// "completed"): the queue's own where lpstat finds them by its name, else
// those of every queue. A name that begins with "-" is joined to its "-o",
// where lpstat cannot read it as options.
std::vector<std::string> jobListingArgs(std::string_view which, std::string_view queue) {
  std::vector<std::string> args{"-l", "-W", std::string(which)};
  if (!lpstatListsByName(queue)) {
    args.push_back("-o");
  } else if (queue[0] == '-') {
    args.push_back("-o" + std::string(queue));
  } else {
    args.insert(args.end(), {"-o", std::string(queue)});
  }
  return args;
}

// A job id as CUPS lists it ("B%C3%BCro-7" for the queue "Büro"), decoded.
// CUPS encodes every "%" of a name too, so the decoding is exact.
std::string listedJobID(std::string_view listed) {
  auto decoded = base::PathUnescape(listed);
  return decoded.ok() ? *decoded : std::string(listed);
}

// The job's entry in one lpstat listing ("not-completed" or "completed"),
// the run bounded by the command bound and by deadline. This CUPS refuses a
// job id after -o, so the queue is listed and the job's entry taken from it.
struct jobListing {
  base::Error err;    // the run failed: the listing says nothing of the job
  std::string entry;  // trimmed; "" when the job is not listed
  bool cut = false;   // still running when deadline came
};

jobListing listCUPSJob(std::string_view which, const std::string& requestID, monoTime deadline) {
  base::Duration bound = std::min(timings().cupsCommandTimeout, remainingUntil(deadline));
  // No time left to run it: a listing that did not run, not one cut off.
  if (bound <= base::Duration()) return {.err = base::DeadlineExceeded};
  auto out = runCUPSTool("lpstat", jobListingArgs(which, requestQueue(requestID)), bound);
  if (!out.ok()) {
    // Only the deadline's own cut counts as one; a listing that outlived the
    // command bound failed like any other run.
    bool cut = base::Is(out.error(), base::DeadlineExceeded) && base::MonoNow() >= deadline;
    return {.err = out.error(), .cut = cut};
  }
  return {.entry = base::TrimSpace(cupsJobEntry(*out, requestID))};
}

// The reading of a job's entry in a listing that ran and lists it.
cupsJobReading readEntry(const jobListing& listing, const std::string& requestID, cupsJobStatus listedAs,
                         int ran, bool held) {
  std::string failure;
  if (cupsJobFailureMessage(listing.entry, requestID, &failure)) {
    return {.state = cupsJobStatus::failed, .detail = failure, .known = true, .held = held, .ran = ran};
  }
  return {.state = listedAs, .detail = listing.entry, .known = true, .held = held, .ran = ran};
}

// cupsJobState with every listing ending by deadline; a reading whose
// listing was cut off by it is undetermined and marked cut. Only a listing
// that ran tells anything: a job is taken for completed without a listing
// of it only when both listings ran and neither lists it.
cupsJobReading cupsJobStateBefore(const std::string& requestID, monoTime deadline) {
  jobListing open = listCUPSJob("not-completed", requestID, deadline);
  if (open.cut) return {.cut = true};
  if (!open.err && !open.entry.empty()) return readEntry(open, requestID, cupsJobStatus::pending, 1, true);
  jobListing done = listCUPSJob("completed", requestID, deadline);
  const int ran = !open.err + !done.err;
  if (!done.err && !done.entry.empty()) return readEntry(done, requestID, cupsJobStatus::completed, ran, false);
  if (ran == 2) return {.state = cupsJobStatus::completed, .known = true, .ran = ran};
  // Ended with an error of its own, or could not be started: neither cut off
  // by a bound nor left without the time to run.
  const auto refused = [](const jobListing& l) { return l.err && !base::Is(l.err, base::DeadlineExceeded); };
  const auto missing = [](const jobListing& l) { return base::Is(l.err, base::ErrExecNotFound); };
  return {.cut = done.cut,
          .ran = ran,
          .lpstatFailed = refused(open) || refused(done),
          .noLpstat = missing(open) && missing(done)};
}

// lp or lpr's bound for a file of size bytes: the submission base plus the
// per-MiB allowance for each whole MiB.
base::Duration submitBound(int64_t size) {
  const Timings t = timings();
  return t.cupsSubmitTimeout + t.cupsSubmitPerMiB * std::max<int64_t>(0, size >> 20);
}

// PRINT_ERROR for a submission cut off by its bound. The job may be queued
// all the same, so nothing else is tried.
base::Error submitTimedOut(base::Duration bound, const base::Error& cause) {
  return newPrintEngineError("PRINT_ERROR", base::WrapErrors(
      base::Sprintf("%v after %s: %v", errCUPSSubmitTimedOut, bound.String(), cause),
      {errCUPSSubmitTimedOut, cause}));
}

// Ours, in the C locale: CUPS translates the labels that the listings below
// are read by ("Status:", "[job 7 localhost]").
std::vector<std::string> cLocaleEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (base::HasPrefix(entry, "LC_ALL=") || base::HasPrefix(entry, "LC_MESSAGES=") ||
        base::HasPrefix(entry, "LANG=") || base::HasPrefix(entry, "LANGUAGE=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  env.emplace_back("LC_ALL=C");
  return env;
}

// True when a job's entry in a long listing carries a message of its
// printer (its "Status:" line): CUPS keeps the last thing the job's printer
// program said, so a job that went to its printer, even once, has one.
bool hasPrinterMessage(std::string_view entry) {
  for (const std::string& line : base::Split(entry, "\n")) {
    if (line.empty() || (line[0] != ' ' && line[0] != '\t')) continue;
    if (base::HasPrefix(base::TrimSpace(line), "Status:")) return true;
  }
  return false;
}

// True when CUPS answers: lpstat finds its scheduler running.
bool cupsAnswers(base::Duration bound) {
  auto out = runCUPSTool("lpstat", {"-r"}, bound, cLocaleEnvironment());
  return out.ok() && *out == "scheduler is running";
}

// The not-completed jobs of the user that lp submits as, by job number, with
// their request ids. lpstat without a destination lists only that user's
// jobs, and names the user just as lp does.
base::Result<std::map<int64_t, std::string>> ownOpenJobs(base::Duration bound) {
  auto listing = runCUPSTool("lpstat", {"-W", "not-completed"}, bound, cLocaleEnvironment());
  if (!listing.ok()) return listing.error();
  std::map<int64_t, std::string> jobs;
  for (const std::string& line : base::Split(*listing, "\n")) {
    if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
    std::vector<std::string> words = base::Fields(line);
    if (words.empty()) continue;
    std::string id = listedJobID(words[0]);
    auto number = base::ParseInt(requestNumber(id), 10, 64);
    if (number.ok()) jobs[*number] = id;
  }
  return jobs;
}

// One job to withdraw.
struct withdrawTarget {
  std::string number;                   // its CUPS job number, all cancel is given
  std::string requestID;                // "<queue>-<number>"; "" when the queue is unknown
  std::optional<cupsQueuedJob> listed;  // as lpq listed it before the cancel
};

cupsWithdrawal withdrawOne(const withdrawTarget& target, base::Duration bound) {
  auto cancelled = runCUPSTool("cancel", {target.number}, bound);
  if (!cancelled.ok()) {
    // Refused, cut off or not answered: CUPS may have ended the job already.
    // Unless a listing that ran says it has, the job may still be waiting to
    // print, and its withdrawal goes on.
    const cupsWithdrawal goesOn =
        base::Is(cancelled.error(), base::DeadlineExceeded) ? cupsWithdrawal::unanswered : cupsWithdrawal::unsettled;
    if (target.requestID.empty()) return goesOn;
    cupsJobReading reading = cupsJobStateBefore(target.requestID, base::MonoNow() + bound.chrono());
    if (!reading.known || reading.held) return goesOn;
    return reading.state == cupsJobStatus::completed ? cupsWithdrawal::completed : cupsWithdrawal::mayHavePrinted;
  }
  // Printing, or not seen waiting: what reached the printer is unknown.
  if (!target.listed || target.listed->active) return cupsWithdrawal::mayHavePrinted;
  // Seen waiting, but it may have started since, or gone to its printer
  // before and been put back (a printer that broke off): then CUPS has a
  // message of its printer for it.
  if (target.requestID.empty()) return cupsWithdrawal::mayHavePrinted;
  auto after = runCUPSTool("lpstat", jobListingArgs("completed", requestQueue(target.requestID)),
                           bound, cLocaleEnvironment());
  if (!after.ok()) return cupsWithdrawal::mayHavePrinted;
  std::string entry = cupsJobEntry(*after, target.requestID);
  if (entry.empty() || hasPrinterMessage(entry)) return cupsWithdrawal::mayHavePrinted;
  return cupsWithdrawal::notStarted;
}

// Withdrawals that CUPS did not answer, tried again on a task of their own
// until CUPS answers or the retry bound passes, so that the job's worker can
// report the job and go on.
struct pendingWithdrawal {
  uint64_t serial = 0;
  pendingCUPSWithdrawal entry;
  monoTime giveUpAt;  // entry.giveUpAt on the steady clock, which setting the wall clock leaves
};

struct pendingWithdrawals {
  std::mutex mu;
  std::vector<pendingWithdrawal> jobs;
  uint64_t lastSerial = 0;
  bool retrying = false;  // a task is trying them
  // The file that keeps them ("": none), and who keeps it.
  std::string path;
  Hooks hooks;
  uint64_t keeper = 0;
  uint64_t lastKeeper = 0;
};

// Never destroyed: the retrying task may outlive the process's statics.
pendingWithdrawals& pending() {
  static pendingWithdrawals& p = *new pendingWithdrawals;
  return p;
}

// Writes the list to its file. Called under the list's lock, so that the
// file follows the list's changes in their order; a failure is told under it
// too, so that no hook is called once its keeper has let the file go.
void saveLocked(pendingWithdrawals& p) {
  if (p.path.empty()) return;
  std::vector<pendingCUPSWithdrawal> entries;
  for (const pendingWithdrawal& w : p.jobs) entries.push_back(w.entry);
  base::Error err = base::fs::MkdirAll(base::fs::Dir(p.path), 0700);
  if (!err) err = base::fs::ReplaceFile(p.path, cupsWithdrawalsFileContents(entries));
  if (err) logf(p.hooks, "warn", "pending CUPS withdrawals not saved path=%s err=%v", p.path, err);
}

void addLocked(pendingWithdrawals& p, const pendingCUPSWithdrawal& entry) {
  if (p.jobs.size() >= kMaxPendingCUPSWithdrawals) p.jobs.erase(p.jobs.begin());
  base::Duration left = std::max(base::Duration(), entry.giveUpAt.Sub(base::Now()));
  p.jobs.push_back({.serial = ++p.lastSerial, .entry = entry, .giveUpAt = base::MonoNow() + left.chrono()});
}

// The job may still print: its withdrawal is tried again.
bool goesOn(cupsWithdrawal found) {
  return found == cupsWithdrawal::unsettled || found == cupsWithdrawal::unanswered;
}

void retryWithdrawals();

void startRetryingLocked(pendingWithdrawals& p) {
  if (p.retrying || p.jobs.empty()) return;
  p.retrying = true;
  base::Go(retryWithdrawals);
}

void retryWithdrawals() {
  pendingWithdrawals& p = pending();
  for (;;) {
    (void)base::Sleep(base::Background(), timings().cupsWithdrawRetryInterval);
    std::vector<pendingWithdrawal> trying;
    {
      std::lock_guard lock(p.mu);
      if (p.jobs.empty()) {
        p.retrying = false;
        return;
      }
      trying = p.jobs;
    }
    // While CUPS does not answer, one look is enough for all of them.
    const bool answers = cupsAnswers(timings().cupsCancelTimeout);
    const monoTime now = base::MonoNow();
    std::vector<uint64_t> settled;
    for (const pendingWithdrawal& w : trying) {
      if (now >= w.giveUpAt ||
          (answers && !goesOn(withdrawCUPSJob(w.entry.job)))) {
        settled.push_back(w.serial);
      }
    }
    if (settled.empty()) continue;
    std::lock_guard lock(p.mu);
    std::erase_if(p.jobs, [&](const pendingWithdrawal& w) {
      return std::find(settled.begin(), settled.end(), w.serial) != settled.end();
    });
    saveLocked(p);
  }
}

void retryWithdrawalLater(const cupsSubmission& job) {
  pendingWithdrawals& p = pending();
  std::lock_guard lock(p.mu);
  addLocked(p, {.job = job, .giveUpAt = base::Now().Add(timings().cupsWithdrawRetryFor)});
  saveLocked(p);
  startRetryingLocked(p);
}

// The failure of a job CUPS took, once withdrawing it found what it found
// (see giveUpCUPSJobs).
base::Error failureOnceWithdrawn(const cupsSubmission& job, const base::Error& failure, cupsWithdrawal found) {
  std::vector<base::Error> notes{errJobMayHavePrinted};
  switch (found) {
    case cupsWithdrawal::notStarted:
      return failure;
    case cupsWithdrawal::completed:
      return {};
    case cupsWithdrawal::mayHavePrinted:
      break;
    case cupsWithdrawal::unsettled:
    case cupsWithdrawal::unanswered:
      retryWithdrawalLater(job);
      notes.push_back(errJobMayStillPrint);
      break;
  }
  std::string message = printFailureMessage(failure);
  for (const base::Error& note : notes) message += base::Sprintf("; %v", note);
  notes.insert(notes.begin(), failure);
  return newPrintEngineError("PRINT_ERROR", base::WrapErrors(message, std::move(notes)));
}

base::Error giveUpCUPSJob(const cupsSubmission& job, const base::Error& failure) {
  return failureOnceWithdrawn(job, failure, withdrawCUPSJob(job));
}

// The watch of this thread's CUPS submissions (cupsSubmissionWatch).
thread_local cupsSubmissionWatch::func submissionWatch;

base::Error noteSubmission(const cupsSubmission& job) {
  return submissionWatch ? submissionWatch(job) : base::Error();
}

// Follows a submitted job (waitForCUPSJob); the submission names what its
// withdrawal checks.
base::Error followCUPSJob(const cupsSubmission& submitted) {
  const std::string& requestID = submitted.requestID;
  const Timings t = timings();
  // Every listing ends by the deadline, so the printer lock is never held
  // much past it, however slowly lpstat answers.
  const monoTime deadline = base::MonoNow() + t.cupsConfirmTimeout.chrono();
  std::string lastDetail;
  // What the listings of the wait came to: one ran, or one failed by itself.
  // A wait in which none ran but lpstat failed, rather than outlived its
  // bounds, learned nothing of the job: it counts as printed, as when lpstat
  // is missing.
  bool ran = false, lpstatFailed = false;
  for (;;) {
    cupsJobReading reading = cupsJobStateBefore(requestID, deadline);
    ran = ran || reading.ran > 0;
    lpstatFailed = lpstatFailed || reading.lpstatFailed;
    if (reading.cut) break;
    switch (reading.state) {
      case cupsJobStatus::undetermined:
        // A failed listing is no answer: the next look may be. Only an
        // lpstat that cannot be started never answers, and waiting out the
        // bound would hold the printer for nothing.
        if (reading.noLpstat && !ran) return {};
        break;
      case cupsJobStatus::completed:
        return {};
      case cupsJobStatus::failed:
        // Reported as failed, so it must not print later: it is withdrawn.
        // A job CUPS gave up on for now may still be retried by it.
        return giveUpCUPSJob(submitted, newPrintEngineError("PRINT_ERROR", base::Errorf(
            "CUPS job %s failed: %s", requestID, reading.detail)));
      case cupsJobStatus::pending:
        if (!base::TrimSpace(reading.detail).empty()) lastDetail = reading.detail;
        break;
    }
    base::Duration left = remainingUntil(deadline);
    if (left <= base::Duration()) break;
    (void)base::Sleep(base::Background(), std::min(t.cupsPollInterval, left));
  }
  if (!ran && lpstatFailed) return {};

  std::string outcome = "confirmation timed out";
  if (!lastDetail.empty()) outcome += ": " + oneLine(lastDetail);
  return giveUpCUPSJob(submitted, newPrintEngineError("PRINT_ERROR", base::Errorf(
      "CUPS job %s %s", requestID, outcome)));
}

}  // namespace

bool isVirtualFilePrinter(std::string_view printerName) {
  return base::EqualFold(base::TrimSpace(printerName), virtualFilePrinterName);
}

PrintFunc printJobWithVirtualFilePrinterDir(const std::string& dir) {
  return [dir = base::TrimSpace(dir)](const std::string& content, const std::string& contentType,
                                      const std::string& printerName, JobOptions* options) {
    JobOptions created;
    if (isVirtualFilePrinter(printerName)) {
      if (!options) options = &created;
      // Only the configuration chooses where files are written.
      if (dir.empty()) {
        options->erase(std::string(kFilePrinterDirOption));
      } else {
        (*options)[std::string(kFilePrinterDirOption)] = dir;
      }
    }
    return printJob(content, contentType, printerName, options);
  };
}

base::Error printJob(const std::string& content, const std::string& contentType,
                     const std::string& printerName, JobOptions* options) {
  if (isVirtualFilePrinter(printerName)) {
    return writeVirtualFilePrinterOutput(content, contentType, options);
  }
  auto held = lockPrinterForPrint(printerName);
  if (base::Error err = ensurePrinterReady(printerName)) return err;

  int copies = parseCopies(options);
  const std::string* toPrint = &content;
  std::string prepared;
  if (contentType == "raw") {
    auto sanitized = sanitizeRawContent(content);
    if (!sanitized.ok()) return sanitized.error();
    std::tie(prepared, copies) = applyZPLCopies(std::move(*sanitized), copies);
    toPrint = &prepared;
    if (base::Error err = zebraPreflight(printerName)) return err;
  }

  auto file = base::fs::CreateTemp("", std::string(kAgentJobTitle) + "*" + contentExtension(contentType));
  if (!file.ok()) return file.error();
  removeOnExit cleanup{file->Name()};
  if (base::Error err = file->Write(*toPrint)) {
    (void)file->Close();
    return err;
  }
  (void)file->Close();
  std::string().swap(prepared);

  base::Error err = printUnix(cleanup.path, contentType, printerName, copies);
  // A submission that timed out may still print: the printer's state says
  // nothing about this job.
  if (err && contentType == "raw" && !base::Is(err, errCUPSSubmitTimedOut)) {
    return enrichZebraPrintError(printerName, err);
  }
  return err;
}

int parseCopies(const JobOptions* options) {
  if (!options) return 1;
  auto it = options->find("copies");
  if (it == options->end()) return 1;
  const base::json::Value& v = it->second;
  if (v.IsNumber()) {
    double n = v.AsDouble();
    if (!(n > 0)) return 1;
    if (n >= static_cast<double>(INT_MAX)) return INT_MAX;
    return std::max(1, static_cast<int>(std::trunc(n)));
  }
  if (v.IsString()) {
    auto n = base::ParseInt(base::TrimSpace(v.AsString()), 10, 64);
    if (!n.ok() || *n <= 0) return 1;
    return *n >= INT_MAX ? INT_MAX : static_cast<int>(*n);
  }
  return 1;
}

std::string contentExtension(std::string_view contentType) {
  if (contentType == "pdf") return ".pdf";
  if (contentType == "raw") return ".txt";
  return ".bin";
}

std::string virtualFilePrinterOutputDir(const JobOptions* options) {
  if (options) {
    auto it = options->find(std::string(kFilePrinterDirOption));
    if (it != options->end() && it->second.IsString()) {
      std::string dir = base::TrimSpace(it->second.AsString());
      if (!dir.empty()) return dir;
    }
  }
  auto wd = base::fs::Getwd();
  if (wd.ok() && !base::TrimSpace(*wd).empty()) return *wd;
  return ".";
}

base::Error writeVirtualFilePrinterOutput(const std::string& content,
                                          const std::string& contentType,
                                          const JobOptions* options) {
  std::string dir = virtualFilePrinterOutputDir(options);
  if (base::Error err = base::fs::MkdirAll(dir, 0755)) return err;
  std::string stem = "orvanta-job-" + base::Now().Local().Format("20060102-150405.000000000");
  std::string ext = contentExtension(contentType);
  // Names differ by the nanosecond; should one exist all the same, the new
  // file gets a counter rather than replacing it.
  for (int attempt = 1; attempt <= 100; ++attempt) {
    std::string name = stem;
    if (attempt > 1) name.append("-").append(base::Itoa(attempt));
    name += ext;
    auto file = base::fs::OpenFile(base::fs::Join(dir, name), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!file.ok()) {
      if (base::Is(file.error(), base::fs::ErrExist)) continue;
      return file.error();
    }
    if (base::Error err = file->Write(content)) {
      (void)file->Close();
      return err;
    }
    return file->Close();
  }
  return base::Errorf("file printer: no free name for %s%s in %s", stem, ext, dir);
}

base::Error printUnix(const std::string& path, const std::string& contentType,
                      const std::string& printerName, int copies) {
  auto info = base::fs::Stat(path);
  const base::Duration bound = submitBound(info.ok() ? info->size : 0);
  // lp and lpr name the job after the file, which no other job shares.
  const cupsSubmission cutOff{
      .queue = printerName, .title = base::fs::Base(path), .copies = copies};
  if (base::Error err = noteSubmission(cutOff)) return err;

  std::vector<std::string> lpArgs;
  if (!printerName.empty()) lpArgs.insert(lpArgs.end(), {"-d", printerName});
  if (copies > 1) lpArgs.insert(lpArgs.end(), {"-n", base::Itoa(copies)});
  if (contentType == "raw") lpArgs.insert(lpArgs.end(), {"-o", "raw"});
  lpArgs.push_back(path);

  auto out = runCUPSTool("lp", lpArgs, bound);
  if (!out.ok()) {
    // An lp cut off by its bound may have queued the job already: lpr would
    // print it a second time.
    if (base::Is(out.error(), base::DeadlineExceeded)) {
      return giveUpCUPSJob(cutOff, submitTimedOut(bound, out.error()));
    }
    std::vector<std::string> lprArgs;
    if (!printerName.empty()) lprArgs.insert(lprArgs.end(), {"-P", printerName});
    if (copies > 1) lprArgs.insert(lprArgs.end(), {"-#", base::Itoa(copies)});
    lprArgs.push_back(path);
    out = runCUPSTool("lpr", lprArgs, bound);
    if (!out.ok()) {
      if (base::Is(out.error(), base::DeadlineExceeded)) {
        return giveUpCUPSJob(cutOff, submitTimedOut(bound, out.error()));
      }
      return out.error();
    }
  }
  cupsSubmission submitted = cutOff;
  submitted.requestID = base::TrimSpace(cupsRequestID(*out));
  if (submitted.requestID.empty()) return {};
  // The job is in CUPS already: should this fail, it is still found by its title.
  (void)noteSubmission(submitted);
  return followCUPSJob(submitted);
}

std::string requestQueue(std::string_view requestID) {
  size_t dash = requestID.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == requestID.size()) return "";
  for (char c : requestID.substr(dash + 1)) {
    if (c < '0' || c > '9') return "";
  }
  return std::string(requestID.substr(0, dash));
}

std::string requestNumber(std::string_view requestID) {
  if (requestQueue(requestID).empty()) return "";
  return std::string(requestID.substr(requestID.rfind('-') + 1));
}

std::string cupsRequestID(std::string_view output) {
  // Never destroyed: a print still running while the process exits uses them.
  static const RE2& announced = *new RE2(R"((?i)request id is\s+([^\s]+))");
  static const RE2& anyID = *new RE2(R"(\b([[:alnum:]_.:@-]+-\d+)\b)");
  std::string id;
  if (RE2::PartialMatch(output, announced, &id)) return base::TrimSpace(id);
  if (RE2::PartialMatch(output, anyID, &id)) return base::TrimSpace(id);
  return "";
}

base::Error waitForCUPSJob(const std::string& rawID) {
  std::string requestID = base::TrimSpace(rawID);
  if (requestID.empty()) return {};
  return followCUPSJob({.requestID = requestID, .queue = requestQueue(requestID)});
}

cupsWithdrawal withdrawCUPSJob(const cupsSubmission& job) {
  const base::Duration bound = timings().cupsCancelTimeout;
  const std::string queue = job.requestID.empty() ? job.queue : requestQueue(job.requestID);
  std::vector<std::string> lpqArgs;
  if (!queue.empty()) lpqArgs = {"-P", queue};
  lpqArgs.push_back("-l");
  auto listing = runCUPSTool("lpq", lpqArgs, bound, cLocaleEnvironment());
  if (!listing.ok()) {
    // Cut off, or refused while the scheduler runs (a queue that is gone).
    const bool cut = base::Is(listing.error(), base::DeadlineExceeded);
    return !cut && cupsAnswers(bound) ? cupsWithdrawal::mayHavePrinted : cupsWithdrawal::unanswered;
  }
  // lpq lists the jobs of the queue alone; those that may be this one.
  const std::string number = requestNumber(job.requestID);
  std::vector<cupsQueuedJob> queued;
  for (const cupsQueuedJob& q : cupsQueuedJobs(*listing)) {
    if (!job.requestID.empty() && base::Itoa(q.number) != number) continue;
    if (!job.title.empty() && !cupsQueuedJobIs(q, job.title, job.copies)) continue;
    queued.push_back(q);
  }

  // A job number says nothing of whose job it is, nor a title: only the
  // agent's own on the queue count. Without their listing, a job that may
  // be the agent's waits on the queue all the same: its withdrawal goes on.
  base::Result<std::map<int64_t, std::string>> own = std::map<int64_t, std::string>{};
  if (!queued.empty()) own = ownOpenJobs(bound);
  if (!own.ok()) {
    return base::Is(own.error(), base::DeadlineExceeded) ? cupsWithdrawal::unanswered : cupsWithdrawal::unsettled;
  }
  std::vector<withdrawTarget> targets;
  if (!job.requestID.empty()) {
    for (const cupsQueuedJob& q : queued) {
      if (own->count(q.number)) targets.push_back({.number = number, .requestID = job.requestID, .listed = q});
    }
    // Not among the agent's jobs waiting on the queue: CUPS has ended it
    // already, or it is another's, which stays.
    if (targets.empty()) {
      cupsJobReading reading = cupsJobStateBefore(job.requestID, base::MonoNow() + bound.chrono());
      return reading.state == cupsJobStatus::completed ? cupsWithdrawal::completed : cupsWithdrawal::mayHavePrinted;
    }
  } else {
    for (const cupsQueuedJob& q : queued) {
      auto mine = own->find(q.number);
      if (mine != own->end()) targets.push_back({.number = base::Itoa(q.number), .requestID = mine->second, .listed = q});
    }
  }
  // Not listed: CUPS has ended it already, or it cannot be found.
  if (targets.empty()) return cupsWithdrawal::mayHavePrinted;
  cupsWithdrawal found = cupsWithdrawal::notStarted;
  for (const withdrawTarget& target : targets) found = std::max(found, withdrawOne(target, bound));
  return found;
}

namespace {

// The most withdrawals of jobs given up together that run at once in the
// process: a start may give up hundreds, whose CUPS tools, started all at
// once, would have CUPS answer the later ones past their bounds.
constexpr size_t kWithdrawalsAtOnce = 16;

// Turns at withdrawing, kWithdrawalsAtOnce at a time. A withdrawal that finds
// CUPS not answering tells the others: those that have not begun take that as
// their answer, so that a silent CUPS costs about one job's bounds however
// many wait.
class withdrawalTurns {
 public:
  // How often withdrawals have found CUPS not answering so far.
  uint64_t silences() {
    std::lock_guard lock(mu_);
    return silences_;
  }
  // Waits for a turn; false, at once, when CUPS has been found not answering
  // since silences() said since.
  bool take(uint64_t since) {
    std::unique_lock lock(mu_);
    free_.wait(lock, [&] { return running_ < kWithdrawalsAtOnce || silences_ != since; });
    if (silences_ != since) return false;
    running_++;
    return true;
  }
  void give(bool unanswered) {
    std::lock_guard lock(mu_);
    running_--;
    if (unanswered) silences_++;
    free_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable free_;
  size_t running_ = 0;
  uint64_t silences_ = 0;
};

// Never destroyed: a withdrawal may still run while the process exits.
withdrawalTurns& turns() {
  static withdrawalTurns& t = *new withdrawalTurns;
  return t;
}

}  // namespace

std::vector<base::Error> giveUpCUPSJobs(const std::vector<cupsSubmission>& jobs, const base::Error& failure) {
  std::vector<base::Error> out(jobs.size());
  if (jobs.empty()) return out;
  const uint64_t since = turns().silences();
  bool answers = turns().take(since);
  if (answers) {
    answers = cupsAnswers(timings().cupsCancelTimeout);
    turns().give(!answers);
  }
  if (!answers) {
    for (size_t i = 0; i < jobs.size(); ++i) out[i] = failureOnceWithdrawn(jobs[i], failure, cupsWithdrawal::unanswered);
    return out;
  }
  // Side by side, a turn each; once CUPS is found not answering, those not
  // begun are not tried.
  std::atomic<size_t> next{0};
  base::WaitGroup all;
  for (size_t n = 0; n < std::min(jobs.size(), kWithdrawalsAtOnce); ++n) {
    all.Go([&] {
      for (size_t i = next++; i < jobs.size(); i = next++) {
        cupsWithdrawal found = cupsWithdrawal::unanswered;
        if (turns().take(since)) {
          found = withdrawCUPSJob(jobs[i]);
          turns().give(found == cupsWithdrawal::unanswered);
        }
        out[i] = failureOnceWithdrawn(jobs[i], failure, found);
      }
    });
  }
  all.Wait();
  return out;
}

cupsSubmissionWatch::cupsSubmissionWatch(func watch) : previous_(std::exchange(submissionWatch, std::move(watch))) {}

cupsSubmissionWatch::~cupsSubmissionWatch() { submissionWatch = std::move(previous_); }

size_t pendingCUPSWithdrawals() {
  pendingWithdrawals& p = pending();
  std::lock_guard lock(p.mu);
  return p.jobs.size();
}

uint64_t keepCUPSWithdrawalsIn(const std::string& path, const Hooks& hooks) {
  std::vector<pendingCUPSWithdrawal> stored;
  // Written at once when read, to leave out what it should not hold; never
  // when it could not be read.
  bool rewrite = false;
  if (!base::TrimSpace(path).empty()) {
    auto read = readCUPSWithdrawalsFile(path, base::Now());
    if (read.ok()) {
      stored = std::move(read->entries);
      rewrite = true;
      if (read->dropped > 0) {
        logf(hooks, "warn", "pending CUPS withdrawals: lines dropped as no withdrawal of the agent's count=%d path=%s",
             read->dropped, path);
      }
    } else if (!base::Is(read.error(), base::fs::ErrNotExist)) {
      logf(hooks, "warn", "pending CUPS withdrawals unreadable; starting with none path=%s err=%v", path,
           read.error());
    }
  }
  pendingWithdrawals& p = pending();
  std::lock_guard lock(p.mu);
  p.keeper = ++p.lastKeeper;
  p.path = base::TrimSpace(path).empty() ? "" : path;
  p.hooks = p.path.empty() ? Hooks{} : hooks;
  // Read again by a new run of this process, they are in the list already.
  for (const pendingCUPSWithdrawal& w : stored) {
    auto same = [&](const pendingWithdrawal& known) { return known.entry.job == w.job; };
    if (std::none_of(p.jobs.begin(), p.jobs.end(), same)) addLocked(p, w);
  }
  if (rewrite || !p.jobs.empty()) saveLocked(p);
  startRetryingLocked(p);
  return p.keeper;
}

void releaseCUPSWithdrawals(uint64_t keeper) {
  pendingWithdrawals& p = pending();
  std::lock_guard lock(p.mu);
  if (keeper != p.keeper) return;
  p.keeper = 0;
  p.path.clear();
  p.hooks = {};
}

std::vector<cupsQueuedJob> cupsQueuedJobs(std::string_view listing) {
  // "root: active    [job 7 localhost]", then the name indented by eight
  // blanks and padded to 39 characters, then its size.
  static const RE2& head = *new RE2(R"(^.*: (\S+)\s+\[job (\d+) [^\]]*\]\s*$)");
  constexpr size_t kIndent = 8, kNameWidth = 39;
  std::vector<cupsQueuedJob> jobs;
  const std::vector<std::string> lines = base::Split(listing, "\n");
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    std::string rank, number;
    if (!RE2::FullMatch(lines[i], head, &rank, &number)) continue;
    const std::string& nameLine = lines[i + 1];
    if (nameLine.size() <= kIndent || nameLine.find_first_not_of(' ') != kIndent) continue;
    auto n = base::ParseInt(number, 10, 64);
    if (!n.ok()) continue;
    jobs.push_back({.number = *n,
                    .active = rank == "active",
                    .name = base::TrimRight(nameLine.substr(kIndent, kNameWidth), " ")});
  }
  return jobs;
}

bool cupsQueuedJobIs(const cupsQueuedJob& listed, std::string_view title, int copies) {
  constexpr size_t kNameWidth = 39;
  std::string name =
      copies > 1 ? base::Sprintf("%d copies of %s", copies, title) : std::string(title);
  return !title.empty() && listed.name == base::TrimRight(name.substr(0, kNameWidth), " ");
}

cupsJobReading cupsJobState(const std::string& requestID) {
  return cupsJobStateBefore(requestID, base::MonoNow() + (2 * timings().cupsCommandTimeout).chrono());
}

std::string cupsJobEntry(std::string_view listing, std::string_view requestID) {
  std::string entry;
  bool inEntry = false;
  for (const std::string& line : base::Split(listing, "\n")) {
    bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!indented) {
      if (inEntry) break;
      std::vector<std::string> words = base::Fields(line);
      // lp names the job after the destination as it was given; CUPS lists
      // it under the queue's own spelling.
      inEntry = !words.empty() && base::EqualFold(listedJobID(words[0]), requestID);
    }
    if (inEntry) entry += line + "\n";
  }
  return entry;
}

bool cupsJobFailureMessage(std::string_view entry, std::string_view requestID,
                           std::string* failure) {
  static constexpr std::string_view kFailureWords[] = {
      "canceled", "cancelled", "aborted", "failed", "stopped", "held", "offline", "unable to",
  };
  // The queue's name as lp was given it, and as CUPS lists it.
  std::string queue = requestQueue(requestID);
  std::vector<std::string> head = base::Fields(entry.substr(0, entry.find('\n')));
  std::string listedQueue = head.empty() ? "" : requestQueue(head[0]);
  std::string stateLines;
  for (const std::string& line : base::Split(entry, "\n")) {
    if (line.empty() || (line[0] != ' ' && line[0] != '\t')) continue;
    stateLines += removeFold(removeFold(line, queue), listedQueue) + "\n";
  }
  std::string lower = base::ToLower(stateLines);
  for (std::string_view word : kFailureWords) {
    if (lower.find(word) != std::string::npos) {
      if (failure) *failure = oneLine(entry);
      return true;
    }
  }
  return false;
}

std::string oneLine(std::string_view s) { return base::Join(base::Fields(s), " "); }

}  // namespace agentcore
