#include "pkg/agentcore/cups_withdrawals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/format.h"
#include "base/fs.h"
#include "base/json.h"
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
};
BASE_JSON_FIELDS(storedWithdrawal, (RequestID, "request_id"), (Queue, "queue"), (Title, "title"),
                 (Copies, "copies"), (GiveUpAt, "give_up_at"))

// True for a request id that lp could have answered with: a job number
// follows the queue, and nothing in it could be read as another argument.
bool answeredRequestID(const std::string& id) {
  return cupsRequestID("request id is " + id) == id && !requestNumber(id).empty();
}

}  // namespace

std::string cupsWithdrawalsFileContents(const std::vector<pendingCUPSWithdrawal>& pending) {
  std::string out;
  for (const pendingCUPSWithdrawal& w : pending) {
    auto line = base::json::MarshalLine(storedWithdrawal{.RequestID = w.job.requestID,
                                                         .Queue = w.job.queue,
                                                         .Title = w.job.title,
                                                         .Copies = w.job.copies,
                                                         .GiveUpAt = w.giveUpAt.UTC()});
    if (line.ok()) out += *line;
  }
  return out;
}

base::Result<std::vector<pendingCUPSWithdrawal>> parseCUPSWithdrawalsFile(std::string_view contents,
                                                                         base::Time now) {
  // Counted before anything is decoded, so that no file costs more than
  // kMaxPendingCUPSWithdrawals entries.
  const size_t lines = static_cast<size_t>(std::count(contents.begin(), contents.end(), '\n'));
  if (lines > kMaxPendingCUPSWithdrawals) {
    return base::Errorf("more than %d entries", kMaxPendingCUPSWithdrawals);
  }
  if (!contents.empty() && contents.back() != '\n') return base::NewError("the last entry is cut short");
  const base::Time latest = now.Add(timings().cupsWithdrawRetryFor);
  std::vector<pendingCUPSWithdrawal> out;
  for (size_t n = 1; !contents.empty(); ++n) {
    const size_t end = contents.find('\n');
    storedWithdrawal stored;
    if (base::Error err = base::json::Unmarshal(contents.substr(0, end), stored)) {
      return base::Errorf("entry %d: %w", n, err);
    }
    contents.remove_prefix(end + 1);
    if (!stored.RequestID.empty() ? !answeredRequestID(stored.RequestID) : stored.Title.empty()) {
      return base::Errorf("entry %d: no job it names", n);
    }
    if (stored.Copies < 1 || stored.GiveUpAt.IsZero()) return base::Errorf("entry %d: incomplete", n);
    if (!stored.GiveUpAt.After(now)) continue;
    out.push_back({.job = {.requestID = stored.RequestID,
                           .queue = stored.Queue,
                           .title = stored.Title,
                           .copies = stored.Copies},
                   .giveUpAt = stored.GiveUpAt.Before(latest) ? stored.GiveUpAt : latest});
  }
  return out;
}

base::Result<std::vector<pendingCUPSWithdrawal>> readCUPSWithdrawalsFile(const std::string& path,
                                                                        base::Time now) {
  auto file = base::fs::OpenFile(path, O_RDONLY);
  if (!file.ok()) return file.error();
  // A larger file is refused once its first bytes past the bound are read.
  std::string contents;
  char chunk[16 << 10];
  for (;;) {
    ssize_t n = ::read(file->Fd(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fs::MakePathError("read", path, errno);
    if (n == 0) break;
    if (std::ssize(contents) + n > kMaxCUPSWithdrawalsFileSize) {
      return base::Errorf("larger than %d bytes", kMaxCUPSWithdrawalsFileSize);
    }
    contents.append(chunk, static_cast<size_t>(n));
  }
  return parseCUPSWithdrawalsFile(contents, now);
}

}  // namespace agentcore
