// The file in which the withdrawals that have not settled yet outlive the
// process (see keepCUPSWithdrawalsIn): one line per withdrawal, each a JSON
// object, written whole at each change. The job ledger and the job to tell
// how it ended come with it when a ledger kept in a file keeps the job; a
// withdrawal whose cancel CUPS took, and that waits only for a listing that
// tells whether the job went to its printer, is marked "cancelled"; one that
// settled while no ledger could take the news keeps its "outcome"
// ("not_started", "completed", "may_have_printed") for the next ledger of
// its file.
//
//   {"request_id":"Office_Raw-7","queue":"Office_Raw","title":"orvanta-job-1.txt","copies":1,"give_up_at":"2025-03-01T09:30:00Z","job_id":"job-1","ledger":"/path/job-ledger"}
//
//   std::string contents = cupsWithdrawalsFileContents(pending);
//   auto read = readCUPSWithdrawalsFile(path, base::Now());  // read->entries, read->dropped
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/time.h"
#include "pkg/agentcore/printing.h"
#include "pkg/agentcore/withdrawing.h"

namespace agentcore {

// A withdrawal that has not settled yet, as its file keeps it.
struct pendingCUPSWithdrawal {
  cupsSubmission job;
  base::Time giveUpAt;  // on the wall clock, so that the bound holds across restarts
  // Who hears how it ends; only the ledger's file and the job reach the file.
  cupsWithdrawalOwner owner;
  bool cancelled = false;  // CUPS took its cancel: whether it went to its printer is to be read
  std::optional<cupsWithdrawal> outcome;  // settled, and waiting for its ledger to take the news

  friend bool operator==(const pendingCUPSWithdrawal& a, const pendingCUPSWithdrawal& b) {
    return a.job == b.job && a.giveUpAt.Equal(b.giveUpAt) && a.owner == b.owner && a.cancelled == b.cancelled &&
           a.outcome == b.outcome;
  }
};

// The most withdrawals kept at once, in memory and in their file; a new one
// beyond it makes the oldest give way.
inline constexpr size_t kMaxPendingCUPSWithdrawals = 4096;
// The largest file of pending withdrawals that is read.
inline constexpr int64_t kMaxCUPSWithdrawalsFileSize = 8 << 20;

// The file's contents: the request id ("" when the submit command gave
// none), the queue ("" for the default) and the title, as the job's
// withdrawal uses them, the give-up time in RFC 3339, and where there are
// any the owner's ledger file and job, the mark of a cancel taken and the
// outcome waiting for its ledger.
std::string cupsWithdrawalsFileContents(const std::vector<pendingCUPSWithdrawal>& pending);

// What a file of pending withdrawals holds.
struct storedCUPSWithdrawals {
  std::vector<pendingCUPSWithdrawal> entries;
  size_t dropped = 0;  // lines left out as no withdrawal of the agent's
};
// The withdrawals of a file's contents, those whose give-up time has passed
// at now left out and none given up later than cupsWithdrawRetryFor after
// now. A line that is no such entry is dropped alone: one cut short or not
// an entry, a request id that lp would not answer with or that names
// another queue than the entry's, an entry without a title of the agent's
// ("orvanta-job-...") or without copies, one marked cancelled without a
// request id, or of an outcome that is none of the three; and so are the
// oldest lines beyond kMaxPendingCUPSWithdrawals.
storedCUPSWithdrawals parseCUPSWithdrawalsFile(std::string_view contents, base::Time now);
// The same read from the regular file at path (readRegularFile, at most
// kMaxCUPSWithdrawalsFileSize bytes); base::fs::ErrNotExist when there is
// none, an error when it cannot be read.
base::Result<storedCUPSWithdrawals> readCUPSWithdrawalsFile(const std::string& path, base::Time now);

}  // namespace agentcore
