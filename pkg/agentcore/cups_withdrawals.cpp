#include "pkg/agentcore/cups_withdrawals.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "pkg/agentcore/ledger_file.h"
#include "pkg/agentcore/timings.h"

namespace agentcore {

namespace {

// One line of the file of pending withdrawals.
struct storedWithdrawal {
  std::string RequestID;
  std::string Queue;
  std::string Title;
  int Copies = 0;
  base::Time GiveUpAt;
  std::string JobID;
  std::string Ledger;
  bool Cancelled = false;
  std::string Outcome;
};
BASE_JSON_FIELDS(storedWithdrawal, (RequestID, "request_id"), (Queue, "queue"), (Title, "title"),
                 (Copies, "copies"), (GiveUpAt, "give_up_at"), (JobID, "job_id", base::json::OmitEmpty),
                 (Ledger, "ledger", base::json::OmitEmpty), (Cancelled, "cancelled", base::json::OmitEmpty),
                 (Outcome, "outcome", base::json::OmitEmpty))

// The outcomes a withdrawal settles with, as the file names them.
constexpr std::pair<cupsWithdrawal, std::string_view> kOutcomeNames[] = {
    {cupsWithdrawal::notStarted, "not_started"},
    {cupsWithdrawal::completed, "completed"},
    {cupsWithdrawal::mayHavePrinted, "may_have_printed"},
};

std::string outcomeName(const std::optional<cupsWithdrawal>& outcome) {
  for (const auto& [value, name] : kOutcomeNames) {
    if (outcome == value) return std::string(name);
  }
  return "";
}

// False for a name that is no outcome.
bool outcomeNamed(std::string_view name, std::optional<cupsWithdrawal>* outcome) {
  outcome->reset();
  if (name.empty()) return true;
  for (const auto& [value, known] : kOutcomeNames) {
    if (name == known) {
      *outcome = value;
      return true;
    }
  }
  return false;
}

// True for a request id that lp could have answered with: a job number
// follows the queue, and nothing in it could be read as another argument.
bool answeredRequestID(const std::string& id) {
  return cupsRequestID("request id is " + id) == id && !requestNumber(id).empty();
}

// True for an entry the agent could have written: a job of its own title,
// named by a request id on the entry's queue or by its title alone.
bool theAgents(const storedWithdrawal& w) {
  if (!base::HasPrefix(w.Title, kAgentJobTitle) || w.Copies < 1 || w.GiveUpAt.IsZero()) return false;
  if (w.RequestID.empty()) return !w.Cancelled;
  if (!answeredRequestID(w.RequestID)) return false;
  return base::TrimSpace(w.Queue).empty() || base::EqualFold(base::TrimSpace(w.Queue), requestQueue(w.RequestID));
}

}  // namespace

std::string cupsWithdrawalsFileContents(const std::vector<pendingCUPSWithdrawal>& pending) {
  std::string out;
  for (const pendingCUPSWithdrawal& w : pending) {
    // The owner only where a later process may find its ledger again.
    const bool owned = !w.owner.ledger.empty() && !w.owner.jobID.empty();
    auto line = base::json::MarshalLine(storedWithdrawal{.RequestID = w.job.requestID,
                                                         .Queue = w.job.queue,
                                                         .Title = w.job.title,
                                                         .Copies = w.job.copies,
                                                         .GiveUpAt = w.giveUpAt.UTC(),
                                                         .JobID = owned ? w.owner.jobID : "",
                                                         .Ledger = owned ? w.owner.ledger : "",
                                                         .Cancelled = w.cancelled,
                                                         .Outcome = outcomeName(w.outcome)});
    if (line.ok()) out += *line;
  }
  return out;
}

storedCUPSWithdrawals parseCUPSWithdrawalsFile(std::string_view contents, base::Time now) {
  storedCUPSWithdrawals out;
  std::vector<std::string_view> lines;
  while (!contents.empty()) {
    const size_t end = contents.find('\n');
    if (end == std::string_view::npos) {
      out.dropped++;  // cut short
      break;
    }
    lines.push_back(contents.substr(0, end));
    contents.remove_prefix(end + 1);
  }
  // The newest are the last; only so many are decoded, whatever the file.
  if (lines.size() > kMaxPendingCUPSWithdrawals) {
    out.dropped += lines.size() - kMaxPendingCUPSWithdrawals;
    lines.erase(lines.begin(), lines.end() - kMaxPendingCUPSWithdrawals);
  }
  const base::Time latest = now.Add(timings().cupsWithdrawRetryFor);
  for (std::string_view line : lines) {
    storedWithdrawal stored;
    std::optional<cupsWithdrawal> outcome;
    if (base::json::Unmarshal(line, stored) || !theAgents(stored) || !outcomeNamed(stored.Outcome, &outcome)) {
      out.dropped++;
      continue;
    }
    if (!stored.GiveUpAt.After(now)) continue;
    const bool owned = !stored.Ledger.empty() && !stored.JobID.empty();
    out.entries.push_back({.job = {.requestID = stored.RequestID,
                                   .queue = stored.Queue,
                                   .title = stored.Title,
                                   .copies = stored.Copies},
                           .giveUpAt = stored.GiveUpAt.Before(latest) ? stored.GiveUpAt : latest,
                           .owner = {.ledger = owned ? stored.Ledger : "", .jobID = owned ? stored.JobID : ""},
                           .cancelled = stored.Cancelled,
                           .outcome = outcome});
  }
  return out;
}

base::Result<storedCUPSWithdrawals> readCUPSWithdrawalsFile(const std::string& path, base::Time now) {
  auto contents = readRegularFile(path, kMaxCUPSWithdrawalsFileSize);
  if (!contents.ok()) return contents.error();
  return parseCUPSWithdrawalsFile(*contents, now);
}

}  // namespace agentcore
