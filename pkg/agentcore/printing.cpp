#include "pkg/agentcore/printing.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <tuple>
#include <utility>

#include "base/context.h"
#include "base/fs.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "pkg/agentcore/cups_listings.h"
#include "pkg/agentcore/discovery.h"
#include "pkg/agentcore/job_queue.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/timings.h"
#include "pkg/agentcore/withdrawing.h"
#include "pkg/agentcore/zpl.h"

namespace agentcore {

const base::Error& errCUPSSubmitTimedOut = base::NewSentinel("CUPS submission timed out");
const base::Error& errJobMayHavePrinted = base::NewSentinel("part of the job may have printed");
const base::Error& errJobMayStillPrint =
    base::NewSentinel("the job may still print, and its withdrawal is tried again");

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


// The watch of this thread's CUPS submissions, and who hears of their
// withdrawals (cupsSubmissionWatch).
thread_local cupsSubmissionWatch::func submissionWatch;
thread_local cupsWithdrawalOwner submissionWithdrawalOwner;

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
  // A wait in which lpstat failed by itself at every look learned nothing
  // of the job: it counts as printed, as when lpstat is missing. A look in
  // which a listing ran, or ran past a bound, makes it a wait like any other.
  bool everyLookRefused = true;
  for (;;) {
    const base::Duration given = remainingUntil(deadline);
    cupsJobReading reading = cupsJobStateBefore(requestID, deadline);
    // A last look the bound cut off before lpstat had a poll interval to
    // answer in tells nothing either way.
    const bool cutShort = reading.cut && given < t.cupsPollInterval;
    if (!cutShort) everyLookRefused = everyLookRefused && reading.refused;
    if (reading.cut) break;
    switch (reading.state) {
      case cupsJobStatus::undetermined:
        // A failed listing is no answer: the next look may be. Only an
        // lpstat that cannot be started never answers, and waiting out the
        // bound would hold the printer for nothing.
        if (reading.noLpstat && everyLookRefused) return {};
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
  if (everyLookRefused) return {};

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


cupsSubmissionWatch::cupsSubmissionWatch(func watch, cupsWithdrawalOwner owner)
    : previous_(std::exchange(submissionWatch, std::move(watch))),
      previousOwner_(std::exchange(submissionWithdrawalOwner, std::move(owner))) {}

cupsSubmissionWatch::~cupsSubmissionWatch() {
  submissionWatch = std::move(previous_);
  submissionWithdrawalOwner = std::move(previousOwner_);
}

const cupsWithdrawalOwner& submissionOwner() { return submissionWithdrawalOwner; }

}  // namespace agentcore
