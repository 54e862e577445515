#include "pkg/agentcore/printing.h"

#include <fcntl.h>
#include <re2/re2.h>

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
#include "pkg/agentcore/discovery.h"
#include "pkg/agentcore/job_queue.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/timings.h"
#include "pkg/agentcore/zpl.h"

namespace agentcore {

const base::Error& errCUPSSubmitTimedOut = base::NewSentinel("CUPS submission timed out");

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

// The queue of a request id "Office_Raw-42": "Office_Raw"; "" when the id
// does not end in "-<digits>".
std::string requestQueue(std::string_view requestID) {
  size_t dash = requestID.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == requestID.size()) return "";
  for (char c : requestID.substr(dash + 1)) {
    if (c < '0' || c > '9') return "";
  }
  return std::string(requestID.substr(0, dash));
}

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

// The job's entry in one lpstat listing ("not-completed" or "completed"),
// the run bounded by the command bound and by deadline. This CUPS refuses a
// job id after -o, so the queue is listed and the job's entry taken from it.
struct jobListing {
  base::Error err;    // the run failed
  std::string entry;  // trimmed; "" when the job is not listed
  bool cut = false;   // deadline came before the listing did
};

jobListing listCUPSJob(std::string_view which, const std::string& requestID, monoTime deadline) {
  base::Duration bound = std::min(timings().cupsCommandTimeout, remainingUntil(deadline));
  if (bound <= base::Duration()) return {.err = base::DeadlineExceeded, .cut = true};
  std::string queue = requestQueue(requestID);
  auto out = runCUPSTool("lpstat", {"-l", "-W", std::string(which), "-o",
                                       queue.empty() ? requestID : queue}, bound);
  if (!out.ok()) {
    // Only the deadline's own cut counts as one; a listing that outlived the
    // command bound failed like any other run.
    bool cut = base::Is(out.error(), base::DeadlineExceeded) && base::MonoNow() >= deadline;
    return {.err = out.error(), .cut = cut};
  }
  return {.entry = base::TrimSpace(cupsJobEntry(*out, requestID))};
}

// cupsJobState with every listing ending by deadline; a reading whose
// listing was cut off by it is undetermined and marked cut.
cupsJobReading cupsJobStateBefore(const std::string& requestID, monoTime deadline) {
  jobListing open = listCUPSJob("not-completed", requestID, deadline);
  if (open.cut) return {.cut = true};
  if (!open.err && !open.entry.empty()) {
    std::string failure;
    if (cupsJobFailureMessage(open.entry, requestID, &failure)) {
      return {cupsJobStatus::failed, failure, true};
    }
    return {cupsJobStatus::pending, open.entry, true};
  }
  jobListing done = listCUPSJob("completed", requestID, deadline);
  if (done.cut) return {.cut = true};
  if (done.err || done.entry.empty()) {
    if (open.err && done.err) return {cupsJobStatus::undetermined, "", false};
    return {cupsJobStatus::completed, "", true};
  }
  std::string failure;
  if (cupsJobFailureMessage(done.entry, requestID, &failure)) {
    return {cupsJobStatus::failed, failure, true};
  }
  return {cupsJobStatus::completed, done.entry, true};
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

  auto file = base::fs::CreateTemp("", "orvanta-job-*" + contentExtension(contentType));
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

  std::vector<std::string> lpArgs;
  if (!printerName.empty()) lpArgs.insert(lpArgs.end(), {"-d", printerName});
  if (copies > 1) lpArgs.insert(lpArgs.end(), {"-n", base::Itoa(copies)});
  if (contentType == "raw") lpArgs.insert(lpArgs.end(), {"-o", "raw"});
  lpArgs.push_back(path);

  auto out = runCUPSTool("lp", lpArgs, bound);
  if (!out.ok()) {
    // An lp cut off by its bound may have queued the job already: lpr would
    // print it a second time.
    if (base::Is(out.error(), base::DeadlineExceeded)) return submitTimedOut(bound, out.error());
    std::vector<std::string> lprArgs;
    if (!printerName.empty()) lprArgs.insert(lprArgs.end(), {"-P", printerName});
    if (copies > 1) lprArgs.insert(lprArgs.end(), {"-#", base::Itoa(copies)});
    lprArgs.push_back(path);
    out = runCUPSTool("lpr", lprArgs, bound);
    if (!out.ok()) {
      if (base::Is(out.error(), base::DeadlineExceeded)) return submitTimedOut(bound, out.error());
      return out.error();
    }
  }
  return waitForCUPSJob(cupsRequestID(*out));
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
  const Timings t = timings();
  // Every listing ends by the deadline, so the printer lock is never held
  // much past it, however slowly lpstat answers.
  const monoTime deadline = base::MonoNow() + t.cupsConfirmTimeout.chrono();
  std::string lastDetail;
  for (;;) {
    cupsJobReading reading = cupsJobStateBefore(requestID, deadline);
    if (reading.cut) break;
    switch (reading.state) {
      case cupsJobStatus::undetermined:
      case cupsJobStatus::completed:
        return {};
      case cupsJobStatus::failed:
        return newPrintEngineError(
            "PRINT_ERROR", base::Errorf("CUPS job %s failed: %s", requestID, reading.detail));
      case cupsJobStatus::pending:
        if (!base::TrimSpace(reading.detail).empty()) lastDetail = reading.detail;
        break;
    }
    base::Duration left = remainingUntil(deadline);
    if (left <= base::Duration()) break;
    (void)base::Sleep(base::Background(), std::min(t.cupsPollInterval, left));
  }

  // Reported as failed, so it must not print later: cancel it. When the
  // cancel is refused because the job has just finished, trust that.
  const monoTime windDown = base::MonoNow() + t.cupsCancelTimeout.chrono();
  if (!runCUPSTool("cancel", {requestID}, t.cupsCancelTimeout).ok() &&
      cupsJobStateBefore(requestID, windDown).state == cupsJobStatus::completed) {
    return {};
  }
  std::string outcome = "confirmation timed out";
  if (!lastDetail.empty()) outcome += ": " + oneLine(lastDetail);
  return newPrintEngineError("PRINT_ERROR", base::Errorf("CUPS job %s %s", requestID, outcome));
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
      inEntry = !words.empty() && base::EqualFold(words[0], requestID);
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
  std::string queue = requestQueue(requestID);
  std::string stateLines;
  for (const std::string& line : base::Split(entry, "\n")) {
    if (line.empty() || (line[0] != ' ' && line[0] != '\t')) continue;
    stateLines += removeFold(line, queue) + "\n";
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
