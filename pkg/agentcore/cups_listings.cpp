#include "pkg/agentcore/cups_listings.h"

#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>

#include "base/format.h"
#include "base/process.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/url.h"
#include "pkg/agentcore/discovery.h"
#include "pkg/agentcore/timings.h"

namespace agentcore {

namespace {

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
  base::Error err;       // the run failed: the listing says nothing of the job
  std::string entry;     // trimmed; "" when the job is not listed
  bool cut = false;      // still running when deadline came
  bool skipped = false;  // not run: no time was left for it
};

jobListing listCUPSJob(std::string_view which, const std::string& requestID, monoTime deadline) {
  base::Duration bound = std::min(timings().cupsCommandTimeout, remainingUntil(deadline));
  if (bound <= base::Duration()) return {.err = base::DeadlineExceeded, .skipped = true};
  // Read in the C locale: the entry's lines are told apart by their labels.
  auto out = runCUPSTool("lpstat", jobListingArgs(which, requestQueue(requestID)), bound, cLocaleEnvironment());
  if (!out.ok()) {
    // Only the deadline's own cut counts as one; a listing that outlived the
    // command bound failed like any other run.
    bool cut = base::Is(out.error(), base::DeadlineExceeded) && base::MonoNow() >= deadline;
    return {.err = out.error(), .cut = cut};
  }
  return {.entry = base::TrimSpace(cupsJobEntry(*out, requestID))};
}

// Words of the failure of a job CUPS ended before it went to its printer
// (cancelled while it waited, or stopped), whose entry may hold none of the
// failure words.
constexpr std::string_view kEndedUnprinted = "cancelled or stopped before it reached its printer";

// The reading of a job's entry in a listing that ran and lists it: among
// the not-completed jobs (pending, held by CUPS) or among the ended ones.
cupsJobReading readEntry(const jobListing& listing, const std::string& requestID, bool open, int ran) {
  cupsJobReading r{.known = true, .held = open, .ran = ran};
  // An ended job that never went to its printer has no message of it.
  r.unprinted = !open && !hasPrinterMessage(listing.entry);
  std::string failure;
  if (cupsJobFailureMessage(listing.entry, requestID, &failure)) {
    r.state = cupsJobStatus::failed;
    r.detail = failure;
  } else if (r.unprinted) {
    r.state = cupsJobStatus::failed;
    r.detail = std::string(kEndedUnprinted) + ": " + oneLine(listing.entry);
  } else {
    r.state = open ? cupsJobStatus::pending : cupsJobStatus::completed;
    r.detail = listing.entry;
  }
  return r;
}

}  // namespace

base::Duration remainingUntil(monoTime deadline) {
  auto left = deadline - base::MonoNow();
  if (left <= decltype(left)::zero()) return base::Duration();
  return base::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
}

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

// Only a listing that ran tells anything: a job is taken for completed
// without a listing of it only when both listings ran and neither lists it.
cupsJobReading cupsJobStateBefore(const std::string& requestID, monoTime deadline) {
  jobListing open = listCUPSJob("not-completed", requestID, deadline);
  // Cut off by the deadline, or not begun for want of time.
  if (open.cut || open.skipped) return {.cut = true};
  if (!open.err && !open.entry.empty()) return readEntry(open, requestID, true, 1);
  jobListing done = listCUPSJob("completed", requestID, deadline);
  const int ran = !open.err + !done.err;
  if (!done.err && !done.entry.empty()) return readEntry(done, requestID, false, ran);
  if (ran == 2) return {.state = cupsJobStatus::completed, .known = true, .ran = ran};
  // Ended with an error of its own or could not be started, rather than
  // outliving a bound.
  const auto refused = [](const jobListing& l) { return l.err && !base::Is(l.err, base::DeadlineExceeded); };
  const auto outlived = [](const jobListing& l) { return base::Is(l.err, base::DeadlineExceeded) && !l.skipped; };
  const auto missing = [](const jobListing& l) { return base::Is(l.err, base::ErrExecNotFound); };
  return {.cut = done.cut,
          .ran = ran,
          .refused = ran == 0 && (refused(open) || refused(done)) && !outlived(open) && !outlived(done),
          .noLpstat = missing(open) && missing(done)};
}

bool hasPrinterMessage(std::string_view entry) {
  for (const std::string& line : base::Split(entry, "\n")) {
    if (line.empty() || (line[0] != ' ' && line[0] != '\t')) continue;
    if (base::HasPrefix(base::TrimSpace(line), "Status:")) return true;
  }
  return false;
}

bool cupsAnswers(base::Duration bound) {
  // "lpstat -r" alone only connects: a scheduler that takes connections but
  // answers no request (stopped, or hung) is "running" to it. The default
  // destination is asked of the scheduler itself, and it names no job.
  auto out = runCUPSTool("lpstat", {"-r", "-d"}, bound, cLocaleEnvironment());
  if (!out.ok()) return false;
  const std::vector<std::string> lines = base::Split(*out, "\n");
  return lines.size() >= 2 && base::TrimSpace(lines[0]) == "scheduler is running";
}

std::optional<bool> cupsQueueGone(std::string_view queue, base::Duration bound) {
  // lpstat lists no destination, and fails not, when it cannot reach the
  // scheduler or the scheduler refuses the request.
  auto out = runCUPSTool("lpstat", {"-r", "-e"}, bound, cLocaleEnvironment());
  if (!out.ok()) return std::nullopt;
  const std::vector<std::string> lines = base::Split(*out, "\n");
  if (lines.empty() || base::TrimSpace(lines[0]) != "scheduler is running") return std::nullopt;
  size_t named = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string name = base::TrimSpace(lines[i]);
    if (base::EqualFold(name, queue)) return false;
    named += !name.empty();
  }
  // A scheduler that refused the request lists none as well: only a listing
  // that names another destination shows that this one is gone.
  if (named == 0) return std::nullopt;
  return true;
}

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
