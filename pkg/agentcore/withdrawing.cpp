#include "pkg/agentcore/withdrawing.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/task.h"
#include "pkg/agentcore/cloud_api.h"
#include "pkg/agentcore/cups_listings.h"
#include "pkg/agentcore/cups_withdrawals.h"
#include "pkg/agentcore/discovery.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/timings.h"

namespace agentcore {

namespace {

// What withdrawing found, with the request id of a job whose cancel CUPS
// took while the listing that would tell how far it got failed (unread).
struct withdrawn {
  cupsWithdrawal found = cupsWithdrawal::unanswered;
  std::string unreadID;
};

// How a job that CUPS lists as ended (a listing that ran, not among the
// not-completed jobs) came to its end. After a cancel of the agent's that
// may have reached CUPS unanswered, a job that reads as completed may have
// been cut short by it: it only may have printed.
cupsWithdrawal endedAs(const cupsJobReading& reading, bool cancelMayHaveTaken) {
  if (reading.unprinted) return cupsWithdrawal::notStarted;
  if (reading.state == cupsJobStatus::completed && !cancelMayHaveTaken) return cupsWithdrawal::completed;
  return cupsWithdrawal::mayHavePrinted;
}

// After CUPS took the cancel of a job seen waiting: whether it had gone to
// its printer meanwhile (or before, and been put back by a printer that
// broke off), which CUPS tells by a message of its printer. A listing that
// fails tells nothing: unread.
cupsWithdrawal readCancelled(const std::string& requestID, base::Duration bound) {
  auto after = runCUPSTool("lpstat", jobListingArgs("completed", requestQueue(requestID)), bound,
                           cLocaleEnvironment());
  if (!after.ok()) return cupsWithdrawal::unread;
  std::string entry = cupsJobEntry(*after, requestID);
  if (entry.empty() || hasPrinterMessage(entry)) return cupsWithdrawal::mayHavePrinted;
  return cupsWithdrawal::notStarted;
}

// One job to withdraw.
struct withdrawTarget {
  std::string number;                   // its CUPS job number, all cancel is given
  std::string requestID;                // "<queue>-<number>"; "" when the queue is unknown
  std::optional<cupsQueuedJob> listed;  // as lpq listed it before the cancel
};

withdrawn withdrawOne(const withdrawTarget& target, base::Duration bound) {
  auto cancelled = runCUPSTool("cancel", {target.number}, bound);
  if (!cancelled.ok()) {
    // Refused, cut off or not answered: CUPS may have ended the job already.
    // Unless a listing that ran says it has, the job may still be waiting to
    // print, and its withdrawal goes on.
    const bool cut = base::Is(cancelled.error(), base::DeadlineExceeded);
    const cupsWithdrawal goesOn = cut ? cupsWithdrawal::unanswered : cupsWithdrawal::unsettled;
    if (target.requestID.empty()) return {goesOn};
    cupsJobReading reading = cupsJobStateBefore(target.requestID, base::MonoNow() + bound.chrono());
    if (!reading.known || reading.held) return {goesOn};
    return {endedAs(reading, cut)};
  }
  // Printing, or not seen waiting: what reached the printer is unknown.
  if (!target.listed || target.listed->active || target.requestID.empty()) return {cupsWithdrawal::mayHavePrinted};
  const cupsWithdrawal found = readCancelled(target.requestID, bound);
  return {found, found == cupsWithdrawal::unread ? target.requestID : ""};
}

// An lpq that failed by itself tells nothing of the job: only a listing
// that ran and says the job has ended, or that its queue is gone, settles it.
cupsWithdrawal withdrawUnlisted(const cupsSubmission& job, const std::string& queue, base::Duration bound) {
  bool cut = false;
  if (!job.requestID.empty()) {
    cupsJobReading reading = cupsJobStateBefore(job.requestID, base::MonoNow() + bound.chrono());
    if (reading.known && !reading.held) return endedAs(reading, false);
    if (reading.held) return cupsWithdrawal::unsettled;
    // No listing ran, and not for failing by itself: one ran past a bound.
    cut = reading.cut || (reading.ran == 0 && !reading.refused);
  }
  if (!queue.empty()) {
    // Its jobs went with it.
    if (cupsQueueGone(queue, bound) == true) return cupsWithdrawal::mayHavePrinted;
  }
  return cut ? cupsWithdrawal::unanswered : cupsWithdrawal::unsettled;
}

withdrawn withdrawJob(const cupsSubmission& job) {
  const base::Duration bound = timings().cupsCancelTimeout;
  const std::string queue = job.requestID.empty() ? job.queue : requestQueue(job.requestID);
  std::vector<std::string> lpqArgs;
  if (!queue.empty()) lpqArgs = {"-P", queue};
  lpqArgs.push_back("-l");
  auto listing = runCUPSTool("lpq", lpqArgs, bound, cLocaleEnvironment());
  if (!listing.ok()) {
    if (base::Is(listing.error(), base::DeadlineExceeded)) return {cupsWithdrawal::unanswered};
    return {withdrawUnlisted(job, queue, bound)};
  }
  // lpq lists the jobs of the queue alone; those that may be this one.
  const std::string number = requestNumber(job.requestID);
  std::vector<cupsQueuedJob> queued;
  bool numberListed = false;  // a job of its number, whatever its title
  for (const cupsQueuedJob& q : cupsQueuedJobs(*listing)) {
    if (!job.requestID.empty() && base::Itoa(q.number) != number) continue;
    numberListed = true;
    if (!job.title.empty() && !cupsQueuedJobIs(q, job.title, job.copies)) continue;
    queued.push_back(q);
  }

  // A job number says nothing of whose job it is, nor a title: only the
  // agent's own on the queue count. Without their listing, a job that may
  // be the agent's waits on the queue all the same: its withdrawal goes on.
  base::Result<std::map<int64_t, std::string>> own = std::map<int64_t, std::string>{};
  if (!queued.empty()) own = ownOpenJobs(bound);
  if (!own.ok()) {
    return {base::Is(own.error(), base::DeadlineExceeded) ? cupsWithdrawal::unanswered : cupsWithdrawal::unsettled};
  }
  std::vector<withdrawTarget> targets;
  if (!job.requestID.empty()) {
    for (const cupsQueuedJob& q : queued) {
      if (own->count(q.number)) targets.push_back({.number = number, .requestID = job.requestID, .listed = q});
    }
    // Not among the agent's jobs waiting on the queue: CUPS has ended it
    // already. A job lpq lists under its number is another's (another title
    // or another user), which stays, and says nothing of the agent's.
    if (targets.empty()) {
      if (numberListed) return {cupsWithdrawal::mayHavePrinted};
      cupsJobReading reading = cupsJobStateBefore(job.requestID, base::MonoNow() + bound.chrono());
      if (reading.known && !reading.held) return {endedAs(reading, false)};
      // Listed among the not-completed jobs all the same: it may still print.
      if (reading.held) return {cupsWithdrawal::unsettled};
      return {cupsWithdrawal::mayHavePrinted};
    }
  } else {
    for (const cupsQueuedJob& q : queued) {
      auto mine = own->find(q.number);
      if (mine != own->end()) targets.push_back({.number = base::Itoa(q.number), .requestID = mine->second, .listed = q});
    }
  }
  // Not listed: CUPS has ended it already, or it cannot be found.
  if (targets.empty()) return {cupsWithdrawal::mayHavePrinted};
  withdrawn found{cupsWithdrawal::notStarted};
  for (const withdrawTarget& target : targets) {
    withdrawn one = withdrawOne(target, bound);
    if (one.found >= found.found) found = std::move(one);
  }
  return found;
}

// ---- the withdrawals that go on apart ----

// Those that have not settled, tried again on a task of their own until
// they settle or the retry bound passes, so that the job's worker can report
// the job and go on; and those that settled while no ledger could take the
// news, until one takes it or the same bound passes.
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

// The ledgers that hear how the withdrawals of their jobs end. Held while a
// hearer is called, and while a settled withdrawal that no hearer took is
// marked to wait, so that a ledger that claims its outcomes finds every one
// it did not take (lock order: this, then the list's).
struct hearers {
  struct hearer {
    cupsWithdrawalHearer hear;
    std::string ledger;  // its file; "" for a ledger in memory
  };
  std::mutex mu;
  std::map<uint64_t, hearer> byNumber;
  uint64_t last = 0;
};

hearers& hearing() {
  static hearers& h = *new hearers;
  return h;
}

// Tells the owner's ledger how the withdrawal ended: the one that gave the
// job up while it lives, else one that keeps its file now. Under the
// hearers' lock.
bool tellLocked(hearers& h, const pendingCUPSWithdrawal& entry, cupsWithdrawal found) {
  const cupsWithdrawalOwner& owner = entry.owner;
  if (owner.jobID.empty()) return false;
  if (auto it = h.byNumber.find(owner.hearer); owner.hearer != 0 && it != h.byNumber.end()) {
    if (it->second.hear(owner.jobID, entry.job, found)) return true;
  }
  if (owner.ledger.empty()) return false;
  for (auto& [number, x] : h.byNumber) {
    if (number != owner.hearer && x.ledger == owner.ledger && x.hear(owner.jobID, entry.job, found)) return true;
  }
  return false;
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
  if (p.jobs.size() >= kMaxPendingCUPSWithdrawals) {
    // The oldest news waiting for its ledger gives way first, else the
    // oldest withdrawal.
    auto settled =
        std::find_if(p.jobs.begin(), p.jobs.end(), [](const pendingWithdrawal& w) { return w.entry.outcome; });
    p.jobs.erase(settled != p.jobs.end() ? settled : p.jobs.begin());
  }
  base::Duration left = std::max(base::Duration(), entry.giveUpAt.Sub(base::Now()));
  p.jobs.push_back({.serial = ++p.lastSerial, .entry = entry, .giveUpAt = base::MonoNow() + left.chrono()});
}

void retryWithdrawals();

// A task tries them while any is not settled.
void startRetryingLocked(pendingWithdrawals& p) {
  if (p.retrying) return;
  if (std::all_of(p.jobs.begin(), p.jobs.end(), [](const pendingWithdrawal& w) { return w.entry.outcome; })) return;
  p.retrying = true;
  base::Go(retryWithdrawals);
}

// One round's tries: those settled, those whose cancel was taken since, and
// those given up.
struct roundResult {
  std::vector<std::pair<uint64_t, cupsWithdrawal>> settled;
  std::vector<std::pair<uint64_t, std::string>> cancelled;  // with the request id to read
  std::vector<uint64_t> givenUp;
};

roundResult tryRound(const std::vector<pendingWithdrawal>& trying) {
  const base::Duration bound = timings().cupsCancelTimeout;
  roundResult r;
  const monoTime now = base::MonoNow();
  for (const pendingWithdrawal& w : trying) {
    if (now >= w.giveUpAt) r.givenUp.push_back(w.serial);
  }
  // While CUPS does not answer, one look is enough for all of them.
  if (!cupsAnswers(bound)) return r;
  for (const pendingWithdrawal& w : trying) {
    if (now >= w.giveUpAt) continue;
    withdrawn found = w.entry.cancelled ? withdrawn{readCancelled(w.entry.job.requestID, bound)}
                                        : withdrawJob(w.entry.job);
    if (settles(found.found)) {
      r.settled.emplace_back(w.serial, found.found);
    } else if (found.found == cupsWithdrawal::unread && !w.entry.cancelled) {
      r.cancelled.emplace_back(w.serial, found.unreadID);
    } else if (found.found == cupsWithdrawal::unanswered && !cupsAnswers(bound)) {
      // CUPS has stopped answering: the others wait for the next round.
      break;
    }
  }
  return r;
}

void retryWithdrawals() {
  pendingWithdrawals& p = pending();
  for (;;) {
    (void)base::Sleep(base::Background(), timings().cupsWithdrawRetryInterval);
    std::vector<pendingWithdrawal> trying;
    {
      std::lock_guard lock(p.mu);
      for (const pendingWithdrawal& w : p.jobs) {
        if (!w.entry.outcome) trying.push_back(w);
      }
      if (trying.empty()) {
        p.retrying = false;
        return;
      }
    }
    roundResult r = tryRound(trying);
    if (r.settled.empty() && r.cancelled.empty() && r.givenUp.empty()) continue;
    hearers& h = hearing();
    std::lock_guard heard(h.mu);
    std::unique_lock lock(p.mu);
    auto find = [&](uint64_t serial) {
      return std::find_if(p.jobs.begin(), p.jobs.end(), [&](const pendingWithdrawal& w) { return w.serial == serial; });
    };
    for (uint64_t serial : r.givenUp) {
      if (auto w = find(serial); w != p.jobs.end()) p.jobs.erase(w);
    }
    for (const auto& [serial, readID] : r.cancelled) {
      if (auto w = find(serial); w != p.jobs.end()) {
        w->entry.cancelled = true;
        w->entry.job.requestID = readID;
      }
    }
    for (const auto& [serial, found] : r.settled) {
      auto w = find(serial);
      if (w == p.jobs.end()) continue;
      const pendingCUPSWithdrawal entry = w->entry;
      const cupsWithdrawalOwner& owner = entry.owner;
      // Outside the list's lock: a hearer writes its ledger.
      lock.unlock();
      const bool told = tellLocked(h, entry, found);
      lock.lock();
      w = find(serial);
      if (w == p.jobs.end()) continue;
      if (told || owner.ledger.empty() || owner.jobID.empty()) {
        p.jobs.erase(w);
      } else {
        w->entry.outcome = found;
      }
    }
    saveLocked(p);
  }
}

void retryWithdrawalLater(const pendingCUPSWithdrawal& entry) {
  pendingWithdrawals& p = pending();
  std::lock_guard lock(p.mu);
  addLocked(p, entry);
  saveLocked(p);
  startRetryingLocked(p);
}

// The failure of a job CUPS took, once withdrawing it found what it found
// (see giveUpCUPSJobs).
base::Error failureOnceWithdrawn(const cupsSubmission& job, const base::Error& failure, const withdrawn& found,
                                 const cupsWithdrawalOwner& owner) {
  std::vector<base::Error> notes{errJobMayHavePrinted};
  const pendingCUPSWithdrawal later{.job = job,
                                    .giveUpAt = base::Now().Add(timings().cupsWithdrawRetryFor),
                                    .owner = owner};
  switch (found.found) {
    case cupsWithdrawal::notStarted:
      return failure;
    case cupsWithdrawal::completed:
      return {};
    case cupsWithdrawal::mayHavePrinted:
      break;
    case cupsWithdrawal::unread: {
      // Nothing more of it prints: only how far it got is read again.
      pendingCUPSWithdrawal read = later;
      read.job.requestID = found.unreadID;
      read.cancelled = true;
      retryWithdrawalLater(read);
      break;
    }
    case cupsWithdrawal::unsettled:
    case cupsWithdrawal::unanswered:
      retryWithdrawalLater(later);
      notes.push_back(errJobMayStillPrint);
      break;
  }
  std::string message = printFailureMessage(failure);
  for (const base::Error& note : notes) message += base::Sprintf("; %v", note);
  notes.insert(notes.begin(), failure);
  return newPrintEngineError("PRINT_ERROR", base::WrapErrors(message, std::move(notes)));
}

// The most withdrawals of jobs given up together that run at once in the
// process: a start may give up hundreds, whose CUPS tools, started all at
// once, would have CUPS answer the later ones past their bounds.
constexpr size_t kWithdrawalsAtOnce = 16;

// Turns at withdrawing, kWithdrawalsAtOnce at a time. A withdrawal cut off
// by a bound says nothing of the others: a look that asks nothing of any one
// job tells whether CUPS answers, and only when it does not do those that
// have not begun take that as their answer, so that a silent CUPS costs
// about one job's bounds however many wait.
class withdrawalTurns {
 public:
  // How often CUPS has been found not answering so far.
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
  void give(bool silent) {
    std::lock_guard lock(mu_);
    running_--;
    if (silent) silences_++;
    free_.notify_all();
  }
  // True when CUPS does not answer a look, which withdrawals that end
  // together share: one that ends while a look runs takes its answer.
  bool silent() {
    std::unique_lock lock(mu_);
    if (looking_) {
      const uint64_t look = looks_;
      looked_.wait(lock, [&] { return looks_ != look; });
      return lastSilent_;
    }
    looking_ = true;
    lock.unlock();
    const bool silent = !cupsAnswers(timings().cupsCancelTimeout);
    lock.lock();
    looking_ = false;
    lastSilent_ = silent;
    looks_++;
    looked_.notify_all();
    return silent;
  }

 private:
  std::mutex mu_;
  std::condition_variable free_;
  size_t running_ = 0;
  uint64_t silences_ = 0;
  std::condition_variable looked_;
  bool looking_ = false;
  uint64_t looks_ = 0;
  bool lastSilent_ = false;
};

// Never destroyed: a withdrawal may still run while the process exits.
withdrawalTurns& turns() {
  static withdrawalTurns& t = *new withdrawalTurns;
  return t;
}

}  // namespace

bool settles(cupsWithdrawal found) {
  return found == cupsWithdrawal::notStarted || found == cupsWithdrawal::completed ||
         found == cupsWithdrawal::mayHavePrinted;
}

cupsWithdrawal withdrawCUPSJob(const cupsSubmission& job) { return withdrawJob(job).found; }

base::Error giveUpCUPSJob(const cupsSubmission& job, const base::Error& failure) {
  return failureOnceWithdrawn(job, failure, withdrawJob(job), submissionOwner());
}

std::vector<base::Error> giveUpCUPSJobs(const std::vector<cupsSubmission>& jobs, const base::Error& failure,
                                        const std::vector<cupsWithdrawalOwner>& owners) {
  std::vector<base::Error> out(jobs.size());
  if (jobs.empty()) return out;
  auto ownerOf = [&](size_t i) { return i < owners.size() ? owners[i] : cupsWithdrawalOwner{}; };
  const uint64_t since = turns().silences();
  bool answers = turns().take(since);
  if (answers) {
    answers = cupsAnswers(timings().cupsCancelTimeout);
    turns().give(!answers);
  }
  if (!answers) {
    for (size_t i = 0; i < jobs.size(); ++i) out[i] = failureOnceWithdrawn(jobs[i], failure, {}, ownerOf(i));
    return out;
  }
  // Side by side, a turn each; once CUPS is found not answering, those not
  // begun are not tried.
  std::atomic<size_t> next{0};
  base::WaitGroup all;
  for (size_t n = 0; n < std::min(jobs.size(), kWithdrawalsAtOnce); ++n) {
    all.Go([&] {
      for (size_t i = next++; i < jobs.size(); i = next++) {
        withdrawn found;
        if (turns().take(since)) {
          found = withdrawJob(jobs[i]);
          turns().give(found.found == cupsWithdrawal::unanswered && turns().silent());
        }
        out[i] = failureOnceWithdrawn(jobs[i], failure, found, ownerOf(i));
      }
    });
  }
  all.Wait();
  return out;
}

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

uint64_t hearCUPSWithdrawals(cupsWithdrawalHearer hear) {
  hearers& h = hearing();
  std::lock_guard lock(h.mu);
  const uint64_t number = ++h.last;
  h.byNumber[number] = {.hear = std::move(hear)};
  return number;
}

void hearCUPSWithdrawalsOf(uint64_t hearer, const std::string& path) {
  hearers& h = hearing();
  std::lock_guard lock(h.mu);
  if (auto it = h.byNumber.find(hearer); it != h.byNumber.end()) it->second.ledger = path;
}

void claimCUPSWithdrawals(uint64_t hearer) {
  hearers& h = hearing();
  std::lock_guard heard(h.mu);
  auto it = h.byNumber.find(hearer);
  if (it == h.byNumber.end() || it->second.ledger.empty()) return;
  pendingWithdrawals& p = pending();
  std::vector<std::pair<uint64_t, pendingCUPSWithdrawal>> waiting;
  {
    std::lock_guard lock(p.mu);
    const monoTime now = base::MonoNow();
    const size_t before = p.jobs.size();
    std::erase_if(p.jobs, [&](const pendingWithdrawal& w) { return w.entry.outcome && now >= w.giveUpAt; });
    if (p.jobs.size() != before) saveLocked(p);
    for (const pendingWithdrawal& w : p.jobs) {
      if (w.entry.outcome && w.entry.owner.ledger == it->second.ledger) waiting.emplace_back(w.serial, w.entry);
    }
  }
  if (waiting.empty()) return;
  std::vector<uint64_t> told;
  for (const auto& [serial, entry] : waiting) {
    if (it->second.hear(entry.owner.jobID, entry.job, *entry.outcome)) told.push_back(serial);
  }
  if (told.empty()) return;
  std::lock_guard lock(p.mu);
  std::erase_if(p.jobs, [&](const pendingWithdrawal& w) {
    return std::find(told.begin(), told.end(), w.serial) != told.end();
  });
  saveLocked(p);
}

void stopHearingCUPSWithdrawals(uint64_t hearer) {
  hearers& h = hearing();
  std::lock_guard lock(h.mu);
  h.byNumber.erase(hearer);
}

}  // namespace agentcore
