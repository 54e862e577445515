#include "pkg/agentcore/recent_jobs.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/context.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/timer.h"
#include "pkg/agentcore/cloud_api.h"
#include "pkg/agentcore/job_queue.h"
#include "pkg/agentcore/job_worker.h"
#include "pkg/agentcore/ledger_file.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/printing.h"
#include "pkg/agentcore/timings.h"

namespace agentcore {

void recentJobs::add(RecentJob job) {
  if (job.FinishedAt.IsZero()) job.FinishedAt = base::Now().UTC();
  std::lock_guard lock(mu_);
  items_.insert(items_.begin(), std::move(job));
  if (items_.size() > capacity_) items_.resize(capacity_);
}

std::vector<RecentJob> recentJobs::snapshot() const {
  std::lock_guard lock(mu_);
  return items_;
}


// The identities of finished jobs, oldest first in a ring of fixed records,
// found through an open-addressing index of ring positions (linear probing,
// at most half full). A job's id is kept as the first 16 bytes of its SHA-256:
// a record takes the same room however long the id, and the chance that two
// ids are taken for one is far below that of any other fault.
class jobLedger::identities {
 public:
  struct key {
    uint64_t a = 0, b = 0;
    bool operator==(const key&) const = default;
  };
  struct entry {
    key id;
    uint32_t at = 0;  // Unix seconds
    jobOutcome outcome = jobOutcome::completed;
    uint8_t reason = 0;  // in kPrintFailureCodes, for a failure
    bool gone = false;   // forgotten: its place in the ring waits to be reused
  };

  explicit identities(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

  static key keyOf(const std::string& jobID) { return keyFrom(base::Sha256Sum(jobID)); }
  // The key of its 16 bytes as keyBytes wrote them.
  static key keyFrom(std::string_view bytes) {
    key k;
    std::memcpy(&k.a, bytes.data(), 8);
    std::memcpy(&k.b, bytes.data() + 8, 8);
    return k;
  }
  static void keyBytes(const key& k, std::string& out) {
    char bytes[16];
    std::memcpy(bytes, &k.a, 8);
    std::memcpy(bytes + 8, &k.b, 8);
    out.append(bytes, sizeof bytes);
  }

  const entry* find(const key& k) const {
    size_t pos = positionOf(k);
    return pos == kNowhere ? nullptr : &ring_[pos];
  }

  // Remembers the identity, the oldest giving way at the capacity. One that
  // is remembered already keeps its place and takes the new outcome.
  void put(const entry& e) {
    if (size_t known = positionOf(e.id); known != kNowhere) {
      ring_[known].outcome = e.outcome;
      ring_[known].reason = e.reason;
      return;
    }
    if (count_ == capacity_) popOldest();
    size_t pos = head_ + count_;
    if (pos == ring_.size() && ring_.size() < capacity_) {
      // Grown by doubling, but never past the capacity.
      if (ring_.size() == ring_.capacity()) ring_.reserve(std::min(capacity_, ring_.size() * 2 + 16));
      ring_.push_back({});
    } else {
      pos %= ring_.size();
    }
    ring_[pos] = e;
    ++count_;
    if (count_ * 2 > slots_.size()) {
      reindex(std::max<size_t>(slots_.size() * 2, 64));
    } else {
      index(pos);
    }
  }

  // Forgets the identity, its place kept until the oldest reach it.
  void forget(const key& k) {
    const size_t pos = positionOf(k);
    if (pos == kNowhere) return;
    unindex(pos);
    ring_[pos].gone = true;
    ++gone_;
  }

  // Forgets every identity recorded before the given second.
  void expireBefore(uint32_t at) {
    while (count_ > 0 && ring_[head_].at < at) popOldest();
  }

  size_t size() const { return count_ - gone_; }

  // Each identity, oldest first.
  template <class F>
  void forEach(F f) const {
    for (size_t n = 0; n < count_; ++n) {
      const entry& e = ring_[(head_ + n) % ring_.size()];
      if (!e.gone) f(e);
    }
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr size_t kNowhere = SIZE_MAX;

  size_t positionOf(const key& k) const {
    if (slots_.empty()) return kNowhere;
    for (size_t i = home(k);; i = next(i)) {
      if (slots_[i] == kEmpty) return kNowhere;
      if (ring_[slots_[i]].id == k) return slots_[i];
    }
  }

  size_t home(const key& k) const { return static_cast<size_t>(k.a) & (slots_.size() - 1); }
  size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

  void index(size_t pos) {
    size_t i = home(ring_[pos].id);
    while (slots_[i] != kEmpty) i = next(i);
    slots_[i] = static_cast<uint32_t>(pos);
  }

  void reindex(size_t slots) {
    slots_.assign(slots, kEmpty);
    for (size_t n = 0; n < count_; ++n) {
      const size_t pos = (head_ + n) % ring_.size();
      if (!ring_[pos].gone) index(pos);
    }
  }

  void popOldest() {
    if (ring_[head_].gone) {
      --gone_;
    } else {
      unindex(head_);
    }
    head_ = (head_ + 1) % ring_.size();
    --count_;
  }

  // Takes a position out of the index and moves the records probed past it
  // back, so that every record stays reachable from its home slot.
  void unindex(size_t pos) {
    size_t hole = home(ring_[pos].id);
    while (slots_[hole] != pos) hole = next(hole);
    slots_[hole] = kEmpty;
    for (size_t i = next(hole); slots_[i] != kEmpty; i = next(i)) {
      size_t want = home(ring_[slots_[i]].id);
      // The record stays unless its home lies cyclically in (hole, i].
      bool stays = hole <= i ? (hole < want && want <= i) : (hole < want || want <= i);
      if (stays) continue;
      slots_[hole] = slots_[i];
      slots_[i] = kEmpty;
      hole = i;
    }
  }

  size_t capacity_;
  std::vector<entry> ring_;     // grows up to the capacity, then wraps
  size_t head_ = 0;             // the oldest
  size_t count_ = 0;
  size_t gone_ = 0;             // of those, forgotten
  std::vector<uint32_t> slots_; // ring positions; a power of two in size
};

// The ledger's file while it keeps one.
struct jobLedger::store {
  std::unique_ptr<ledgerFile> file;
  std::string pending;  // records of the change under way
  // The last write failed: the file lacks changes until it is written anew,
  // which is tried with the first change from retryAt on.
  bool failing = false;
  base::Error lastFailure;
  std::string failureLine;  // told when it began
  std::chrono::steady_clock::time_point retryAt;
  int64_t writtenWhole = 0;  // the file's size when it was last written anew
};

namespace {

// The records of the ledger's file.
constexpr char kIdentityRecords = 'I';  // identities, each kIdentityBytes
constexpr char kFinishedRecord = 'F';   // a job's full record
constexpr char kArrivedRecord = 'S';    // the job's report arrived
constexpr char kPrintingRecord = 'P';   // the job was handed to its printer
constexpr char kSubmittedRecord = 'Q';  // the printing job is in CUPS under this name
constexpr char kRerunRecord = 'R';      // the job, failed before it printed, runs again
constexpr char kTimeRecord = 'T';       // the ledger's time, in seconds
constexpr char kWithdrawnRecord = 'W';  // a job's withdrawal, gone on apart, settled so
constexpr char kAwaitsRecord = 'A';     // a finished job's CUPS job, whose withdrawal may settle later
constexpr size_t kIdentityBytes = 16 + 4 + 2;
constexpr size_t kIdentitiesPerRecord = 4096;
// Appended records may grow to the size the file had when it was last
// written whole, and to this at least, before it is written anew.
constexpr int64_t kAppendedBeforeRewrite = 64 << 10;
// The jobs interrupted at a start that are told in a line of their own.
constexpr size_t kInterruptedLines = 16;

// The largest file the ledger writes whole: the header, its time, every
// identity, the jobs with their printers and the full records. Appended
// records take it to at most twice that before it is written anew, which a
// start still reads.
constexpr int64_t kLargestWholeFile =
    32 + ledgerRecordBound(4) +
    int64_t{jobLedger::kIdentities / kIdentitiesPerRecord} *
        ledgerRecordBound(int64_t{kIdentitiesPerRecord * kIdentityBytes}) +
    ledgerRecordBound(int64_t{jobLedger::kIdentities % kIdentitiesPerRecord * kIdentityBytes}) +
    int64_t{jobLedger::kPrintingAtOnce} *
        (ledgerRecordBound(int64_t{jobLedger::kLongestJobID}) +
         ledgerRecordBound(int64_t{4 * 4 + jobLedger::kLongestJobID + 3 * jobLedger::kLongestCUPSName + 4})) +
    jobLedger::kFullRecordBytes;
static_assert(kLargestWholeFile + std::max(kLargestWholeFile, kAppendedBeforeRewrite) <= kMaxLedgerFileSize);

// Why a job cannot be written down in a file, when it cannot.
base::Error jobTooLong(const std::string& jobID) {
  if (jobID.size() <= jobLedger::kLongestJobID) return {};
  return base::Errorf("job ledger cannot keep a job id longer than %d bytes, so the job was not handed to its printer",
                      jobLedger::kLongestJobID);
}

base::Error namesTooLong(const cupsSubmission& job) {
  for (const auto& [name, text] : {std::pair{"printer name", &job.queue}, std::pair{"request id", &job.requestID},
                                   std::pair{"title", &job.title}}) {
    if (text->size() > jobLedger::kLongestCUPSName) {
      return base::Errorf("job ledger cannot keep a CUPS %s longer than %d bytes, so the job was not handed to "
                          "its printer",
                          name, jobLedger::kLongestCUPSName);
    }
  }
  return {};
}

std::optional<jobOutcome> outcomeOf(uint8_t v) {
  if (v > static_cast<uint8_t>(jobOutcome::failedFinal)) return std::nullopt;
  return static_cast<jobOutcome>(v);
}

// The report's reason code as a number in kPrintFailureCodes; 0, that is
// PRINT_ERROR, for any other.
uint8_t reasonIn(const base::json::Value& report) {
  const base::json::Value* payload = report.Find("payload");
  const base::json::Value* code = payload ? payload->Find("reason_code") : nullptr;
  if (!code) return 0;
  for (size_t i = 0; i < std::size(kPrintFailureCodes); ++i) {
    if (code->AsString() == kPrintFailureCodes[i]) return static_cast<uint8_t>(i);
  }
  return 0;
}

// The report of a job known only by its identity; a failure's message says
// only what made it final.
std::optional<base::json::Value> reportFromOutcome(const std::string& jobID, jobOutcome outcome,
                                                   uint8_t reason) {
  switch (outcome) {
    case jobOutcome::completed:
      return jobStatusMessage(jobID, "completed");
    case jobOutcome::failedFinal:
      return jobStatusMessage(jobID, "failed",
                              std::string(kPrintFailureCodes[reason < std::size(kPrintFailureCodes) ? reason : 0]),
                              errJobMayHavePrinted.Text());
    case jobOutcome::failedMayRerun:
      break;
  }
  return std::nullopt;
}

std::string marshalled(const base::json::Value& report) { return base::json::Marshal(report).value_or("null"); }

// A job's full record: when, the outcome, whether its report arrived, the
// job's id after its length, and the report marshalled.
constexpr size_t kFinishedHead = 4 + 1 + 1 + 4;
std::string finishedPayload(uint32_t at, jobOutcome outcome, bool arrived, const std::string& jobID,
                            std::string_view report) {
  std::string payload;
  payload.reserve(kFinishedHead + jobID.size() + report.size());
  putLedgerU32(payload, at);
  payload.push_back(static_cast<char>(outcome));
  payload.push_back(arrived ? 1 : 0);
  putLedgerText(payload, jobID);
  payload += report;
  return payload;
}

std::string submittedPayload(const std::string& jobID, const cupsSubmission& job) {
  std::string payload;
  putLedgerText(payload, jobID);
  putLedgerText(payload, job.requestID);
  putLedgerText(payload, job.queue);
  putLedgerText(payload, job.title);
  putLedgerU32(payload, static_cast<uint32_t>(std::max(job.copies, 1)));
  return payload;
}

std::string secondsPayload(uint32_t seconds) {
  std::string payload;
  putLedgerU32(payload, seconds);
  return payload;
}

// A settled withdrawal as its record keeps it.
constexpr std::pair<cupsWithdrawal, char> kWithdrawnCodes[] = {
    {cupsWithdrawal::notStarted, 'n'},
    {cupsWithdrawal::completed, 'c'},
    {cupsWithdrawal::mayHavePrinted, 'm'},
};

std::string awaitsPayload(const std::string& jobID, const std::string& title) {
  std::string payload;
  putLedgerText(payload, jobID);
  putLedgerText(payload, title);
  return payload;
}

std::string withdrawnPayload(const std::string& jobID, const std::string& title, cupsWithdrawal found) {
  std::string payload;
  putLedgerText(payload, jobID);
  putLedgerText(payload, title);
  for (const auto& [value, code] : kWithdrawnCodes) {
    if (value == found) payload.push_back(code);
  }
  return payload;
}

std::optional<cupsWithdrawal> withdrawnFrom(char code) {
  for (const auto& [value, known] : kWithdrawnCodes) {
    if (known == code) return value;
  }
  return std::nullopt;
}

// The failure of a job whose process ended while it printed.
const base::Error& errAgentStopped = base::NewSentinel("the agent stopped while printing the job");

}  // namespace

jobLedger::jobLedger(size_t identityCapacity, base::Duration identityAge, clock now)
    : now_(std::move(now)),
      started_(now_()),
      identityAge_(identityAge),
      identityCapacity_(identityCapacity),
      identities_(std::make_unique<identities>(identityCapacity)) {
  hearer_ = hearCUPSWithdrawals([this](const std::string& jobID, const cupsSubmission& job, cupsWithdrawal found) {
    return withdrawn(jobID, job.title, found);
  });
}

jobLedger::~jobLedger() {
  stopHearingCUPSWithdrawals(hearer_);
  withdrawals_.Wait();
}

uint32_t jobLedger::seconds() const {
  const int64_t ran = std::chrono::duration_cast<std::chrono::seconds>(now_() - started_).count();
  return static_cast<uint32_t>(std::clamp<int64_t>(int64_t{startSeconds_} + std::max<int64_t>(ran, 0), 0, UINT32_MAX));
}

void jobLedger::expireIdentities() {
  int64_t oldest = static_cast<int64_t>(seconds()) - identityAge_.Nanoseconds() / base::Second.Nanoseconds();
  if (oldest > 0) identities_->expireBefore(static_cast<uint32_t>(oldest));
}

void jobLedger::unplace(records::iterator r) {
  if (r->state != delivery::written) return;
  auto [from, to] = inFlight_.equal_range({r->where.connection, r->where.pingsBefore});
  for (auto it = from; it != to; ++it) {
    if (it->second == r) {
      inFlight_.erase(it);
      return;
    }
  }
}

void jobLedger::forget(records::iterator r) {
  unplace(r);
  byJob_.erase(r->jobID);
  (r->state == delivery::settled ? settled_ : unsettled_).erase(r);
}

void jobLedger::place(records::iterator r, placement where) {
  unplace(r);
  if (r->state == delivery::settled) unsettled_.splice(unsettled_.end(), settled_, r);
  r->state = delivery::written;
  r->where = where;
  r->writes++;
  inFlight_.emplace(std::pair(where.connection, where.pingsBefore), r);
}

void jobLedger::settle(records::iterator r) {
  journal(kArrivedRecord, r->jobID);
  r->state = delivery::settled;
  settled_.splice(settled_.end(), unsettled_, r);
  while (settled_.size() > kSettledReports) {
    byJob_.erase(settled_.front().jobID);
    settled_.pop_front();
  }
}

void jobLedger::finishLocked(const std::string& jobID, const base::json::Value& report, size_t reportBytes,
                             jobOutcome outcome, uint32_t at, bool fromFile) {
  const bool wasPrinting = printing_.count(jobID) > 0;
  open_.erase(jobID);
  printing_.erase(jobID);
  submitted_.erase(jobID);
  if (auto r = byJob_.find(jobID); r != byJob_.end()) forget(r->second);
  unsettled_.push_back({.jobID = jobID,
                        .report = report,
                        .reportBytes = reportBytes,
                        .outcome = outcome,
                        .at = at,
                        .needsDisk = wasPrinting,
                        .change = fromFile ? 0 : ++changes_});
  byJob_[jobID] = std::prev(unsettled_.end());
  if (outcome != jobOutcome::failedMayRerun) {
    expireIdentities();
    identities_->put({.id = identities::keyOf(jobID), .at = at, .outcome = outcome, .reason = reasonIn(report)});
  }
}

bool jobLedger::mayGoOut(const record& r) const {
  return keeping_ == keeping::memory || !r.needsDisk || r.change <= durableThrough_;
}

uint64_t jobLedger::connectionOpened() {
  std::lock_guard lock(mu_);
  return ++connections_;
}

jobLedger::admission jobLedger::admit(const std::string& jobID) {
  afterChange after;
  {
    std::lock_guard lock(mu_);
    if (keeping_ == keeping::waiting) return admission::unavailable;
    if (jobID.empty()) return admission::accepted;
    // Read without the lock, a job the file says is printing is another
    // agent's to finish.
    if (open_.count(jobID) || printing_.count(jobID)) return admission::queued;
    if (auto r = byJob_.find(jobID); r != byJob_.end()) {
      if (r->second->outcome != jobOutcome::failedMayRerun) return admission::finished;
      // Its failure is news the service no longer needs: it asks for another try.
      forget(r->second);
      journal(kRerunRecord, jobID);
    } else {
      expireIdentities();
      if (identities_->find(identities::keyOf(jobID))) return admission::finished;
    }
    open_.insert(jobID);
    after = commit(false);
  }
  completeChange(std::move(after));
  return admission::accepted;
}

void jobLedger::drop(const std::string& jobID) {
  std::lock_guard lock(mu_);
  open_.erase(jobID);
  earlyWithdrawals_.erase(jobID);
}

base::Error jobLedger::unwritable() const {
  base::Error cause = keeping_ == keeping::file ? store_->lastFailure : unavailable_;
  return base::Errorf("job ledger cannot be written, so the job was not handed to its printer: %v", cause);
}

base::Error jobLedger::printing(const std::string& jobID) {
  if (jobID.empty()) return {};
  bool unlocked = false;
  {
    std::lock_guard lock(mu_);
    unlocked = keeping_ == keeping::readOnly;
  }
  // A lock that could not be opened is tried at once, as a file another
  // agent holds is at each dispatch: mended since, it is taken and the job
  // prints, without waiting for keepUp to try it again.
  if (unlocked) lockAgain();
  afterChange after;
  {
    std::lock_guard lock(mu_);
    if (keeping_ == keeping::memory) {
      printing_.insert(jobID);
      return {};
    }
    if (keeping_ != keeping::file) return unwritable();
    if (base::Error err = jobTooLong(jobID)) return err;
    if (printing_.size() >= kPrintingAtOnce) {
      return base::Errorf("job ledger keeps at most %d jobs with their printers at once, so the job was not "
                          "handed to its printer",
                          kPrintingAtOnce);
    }
    // In the set before the commit: a file written anew holds it too.
    printing_.insert(jobID);
    journal(kPrintingRecord, jobID);
    after = commit(true);
    if (store_->failing) {
      printing_.erase(jobID);
      return unwritable();
    }
  }
  if (!completeChange(std::move(after))) {
    std::lock_guard lock(mu_);
    printing_.erase(jobID);
    return unwritable();
  }
  return {};
}

base::Error jobLedger::submitted(const std::string& jobID, const cupsSubmission& job) {
  if (jobID.empty()) return {};
  afterChange after;
  {
    std::lock_guard lock(mu_);
    if (!printing_.count(jobID)) return {};
    if (keeping_ == keeping::file) {
      if (base::Error err = namesTooLong(job)) return err;
    }
    submitted_[jobID] = job;
    if (keeping_ == keeping::memory) return {};
    if (keeping_ != keeping::file) return unwritable();
    journal(kSubmittedRecord, submittedPayload(jobID, job));
    after = commit(true);
    if (store_->failing) return unwritable();
  }
  if (!completeChange(std::move(after))) {
    std::lock_guard lock(mu_);
    return unwritable();
  }
  return {};
}

bool jobLedger::finish(const std::string& jobID, const base::json::Value& report,
                       jobOutcome outcome) {
  if (jobID.empty()) return true;
  const std::string json = marshalled(report);
  afterChange after;
  bool goesOut = false;
  {
    std::lock_guard lock(mu_);
    if (keeping_ == keeping::file && jobTooLong(jobID)) {
      // Never printed (see printing): its report goes out, and it is not
      // remembered, like a job without an id.
      open_.erase(jobID);
      earlyWithdrawals_.erase(jobID);
      return true;
    }
    // A failure that may have printed may yet learn more from the withdrawal
    // of its CUPS job, known by its title (see withdrawalOwner).
    std::string awaits;
    if (auto s = submitted_.find(jobID); s != submitted_.end() && outcome == jobOutcome::failedFinal) {
      awaits = s->second.title;
    }
    uint32_t at = seconds();
    finishLocked(jobID, report, json.size(), outcome, at, false);
    journal(kFinishedRecord, finishedPayload(at, outcome, false, jobID, json));
    if (!awaits.empty()) {
      byJob_[jobID]->awaits = awaits;
      journal(kAwaitsRecord, awaitsPayload(jobID, awaits));
    }
    // Its withdrawal went on and settled before it finished here: the report
    // that goes out says so.
    if (auto early = earlyWithdrawals_.extract(jobID)) {
      const auto& [title, found] = early.mapped();
      if (applyWithdrawalLocked(jobID, title, found)) {
        journal(kWithdrawnRecord, withdrawnPayload(jobID, title, found));
      }
    }
    // On disk before the report goes out: a service that heard of the
    // outcome never hears another one from a later process.
    after = commit(true);
    goesOut = mayGoOut(*byJob_[jobID]);
  }
  if (completeChange(std::move(after)) || goesOut) return true;
  std::lock_guard lock(mu_);
  reportsHeld_ = true;
  return false;
}

cupsWithdrawalOwner jobLedger::withdrawalOwner(const std::string& jobID) const {
  std::lock_guard lock(mu_);
  return {.hearer = hearer_, .ledger = path_, .jobID = jobID};
}

bool jobLedger::withdrawn(const std::string& jobID, const std::string& title, cupsWithdrawal found) {
  afterChange after;
  {
    std::lock_guard lock(mu_);
    // Not written while the file is out of reach: the news waits for the
    // ledger that takes it.
    if (keeping_ == keeping::waiting || keeping_ == keeping::readOnly) return false;
    if (open_.count(jobID)) {
      // The same CUPS job, whose run has not finished here yet.
      auto s = submitted_.find(jobID);
      if (s != submitted_.end() && !title.empty() && s->second.title == title) {
        earlyWithdrawals_[jobID] = {title, found};
      }
      return true;
    }
    if (!applyWithdrawalLocked(jobID, title, found)) return true;
    journal(kWithdrawnRecord, withdrawnPayload(jobID, title, found));
    records::iterator r = byJob_.at(jobID);
    // Its new report goes out only once the file holds it, and only when
    // none went out before: the service hears of it when it asks again.
    r->needsDisk = true;
    r->change = ++changes_;
    if (r->writes > 0 && r->state != delivery::settled) {
      unplace(r);
      settle(r);
    }
    if (keeping_ == keeping::memory) return true;
    after = commit(true);
  }
  return completeChange(std::move(after));
}

bool jobLedger::applyWithdrawalLocked(const std::string& jobID, const std::string& title, cupsWithdrawal found) {
  if (!settles(found) || title.empty()) return false;
  auto r = byJob_.find(jobID);
  // Only the failure that CUPS job left open, whose report says it may have
  // printed: not a later run of the job, nor news heard twice.
  if (r == byJob_.end() || r->second->awaits != title || r->second->outcome != jobOutcome::failedFinal) return false;
  record& rec = *r->second;
  rec.awaits.clear();
  const base::json::Value* payload = rec.report.Find("payload");
  const base::json::Value* message = payload ? payload->Find("message") : nullptr;
  const base::json::Value* reason = payload ? payload->Find("reason_code") : nullptr;
  std::string text = message && message->IsString() ? message->AsString() : "";
  const std::string stillPrint = base::Sprintf("; %v", errJobMayStillPrint);
  const std::string mayHave = base::Sprintf("; %v", errJobMayHavePrinted);
  if (base::HasSuffix(text, stillPrint)) text.resize(text.size() - stillPrint.size());
  if (!base::HasSuffix(text, mayHave)) return true;
  const std::string code = reason && reason->IsString() ? reason->AsString() : "PRINT_ERROR";
  const identities::key key = identities::keyOf(jobID);
  switch (found) {
    case cupsWithdrawal::completed:
      rec.report = jobStatusMessage(jobID, "completed");
      rec.outcome = jobOutcome::completed;
      identities_->put({.id = key, .at = rec.at, .outcome = jobOutcome::completed});
      break;
    case cupsWithdrawal::notStarted:
      // Nothing of it printed: it runs again when dispatched again.
      rec.report = jobStatusMessage(jobID, "failed", code, text.substr(0, text.size() - mayHave.size()));
      rec.outcome = jobOutcome::failedMayRerun;
      identities_->forget(key);
      break;
    default:
      rec.report = jobStatusMessage(jobID, "failed", code, text);
      break;
  }
  rec.reportBytes = marshalled(rec.report).size();
  return true;
}

std::optional<base::json::Value> jobLedger::finalReport(const std::string& jobID) const {
  std::lock_guard lock(mu_);
  if (auto r = byJob_.find(jobID); r != byJob_.end()) {
    if (!mayGoOut(*r->second)) return std::nullopt;
    return r->second->report;
  }
  // An identity is on disk: a job leaves its full record only once its
  // report has arrived, and it went out only from the file.
  if (const auto* known = identities_->find(identities::keyOf(jobID))) {
    return reportFromOutcome(jobID, known->outcome, known->reason);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, base::json::Value>> jobLedger::unsent() const {
  std::vector<std::pair<std::string, base::json::Value>> out;
  std::lock_guard lock(mu_);
  for (const record& r : unsettled_) {
    if (r.state == delivery::owed && mayGoOut(r)) out.emplace_back(r.jobID, r.report);
  }
  return out;
}

void jobLedger::catchUp() {
  afterChange after;
  {
    std::lock_guard lock(mu_);
    if (keeping_ != keeping::file || !store_->failing) return;
    after = commit(false);
  }
  completeChange(std::move(after));
}

bool jobLedger::heldReportsMayGoOut() {
  {
    std::lock_guard lock(mu_);
    if (!reportsHeld_) return false;
  }
  catchUp();
  std::lock_guard lock(mu_);
  if (keeping_ != keeping::memory && (keeping_ != keeping::file || store_->failing)) return false;
  reportsHeld_ = false;
  return true;
}

void jobLedger::wrote(const std::string& jobID, placement written) {
  std::lock_guard lock(mu_);
  if (auto r = byJob_.find(jobID); r != byJob_.end()) place(r->second, written);
}

void jobLedger::answered(const std::string& jobID, placement written) {
  std::lock_guard lock(mu_);
  auto r = byJob_.find(jobID);
  if (r == byJob_.end()) {
    // Known by its identity only: the answer is held whole until it arrives.
    const auto* known = identities_->find(identities::keyOf(jobID));
    if (!known) return;
    auto report = reportFromOutcome(jobID, known->outcome, known->reason);
    if (!report) return;
    settled_.push_back({.jobID = jobID, .report = *report, .reportBytes = marshalled(*report).size(),
                        .outcome = known->outcome, .at = known->at, .state = delivery::settled});
    r = byJob_.emplace(jobID, std::prev(settled_.end())).first;
  }
  // A new question of the service: its answer is owed like a first report.
  r->second->writes = 0;
  place(r->second, written);
}

void jobLedger::echoed(uint64_t connection, uint64_t ping) {
  afterChange after;
  {
    std::lock_guard lock(mu_);
    auto from = inFlight_.lower_bound({connection, 0});
    auto to = inFlight_.lower_bound({connection, ping});
    for (auto it = from; it != to; ++it) settle(it->second);
    inFlight_.erase(from, to);
    after = commit(false);
  }
  completeChange(std::move(after));
}

void jobLedger::connectionEnded(uint64_t connection) {
  afterChange after;
  {
    std::lock_guard lock(mu_);
    auto from = inFlight_.lower_bound({connection, 0});
    auto to = inFlight_.lower_bound({connection + 1, 0});
    for (auto it = from; it != to; ++it) {
      records::iterator r = it->second;
      if (r->writes < 2) {
        r->state = delivery::owed;
      } else {
        settle(r);
      }
    }
    inFlight_.erase(from, to);
    after = commit(false);
  }
  completeChange(std::move(after));
}

jobLedger::holdings jobLedger::held() const {
  std::lock_guard lock(mu_);
  return {.identities = identities_->size(),
          .reports = unsettled_.size() + settled_.size(),
          .unsettled = unsettled_.size()};
}

// ---- the file ----

void jobLedger::journal(char type, std::string_view payload) {
  if (store_) putLedgerRecord(store_->pending, type, payload);
}

jobLedger::afterChange jobLedger::commit(bool durable) {
  if (!store_) return {};
  store& s = *store_;
  std::string records = std::exchange(s.pending, {});
  if (s.failing) {
    if (base::MonoNow() < s.retryAt) return {};
    if (auto restored = restoreFile()) return std::move(*restored);
    return rewrite();
  }
  if (records.empty()) return {};
  // What must be on disk goes only to the file in its place, under the lock
  // held; what need not be is in memory when the file is written anew.
  if (durable) {
    if (auto restored = restoreFile()) return std::move(*restored);
  }
  // Written anew rather than appended past the size it had then: the file
  // never holds more than twice what the ledger writes whole.
  if (s.file->size() + std::ssize(records) - s.writtenWhole > std::max(s.writtenWhole, kAppendedBeforeRewrite)) {
    if (auto restored = restoreFile()) return std::move(*restored);
    return rewrite();
  }
  if (base::Error err = s.file->append(records)) return failed(err);
  if (!durable) return {};
  return {.sync = s.file->handle(), .through = changes_};
}

jobLedger::afterChange jobLedger::rewrite() {
  store& s = *store_;
  if (base::Error err = s.file->replace(encode())) return failed(err);
  s.failing = false;
  s.writtenWhole = s.file->size();
  durableThrough_ = changes_;
  return {};
}

jobLedger::afterChange jobLedger::failed(const base::Error& err) {
  store& s = *store_;
  s.retryAt = base::MonoNow() + timings().ledgerWriteRetry.chrono();
  s.lastFailure = err;
  if (std::exchange(s.failing, true)) return {};
  // keepUp tries again from retryAt on, not at its next look.
  retryDue_.Notify();
  s.failureLine = base::Sprintf("job ledger cannot be written; no job is printed until it can path=%s err=%v",
                                s.file->path(), err);
  return {.failure = s.failureLine};
}

std::optional<jobLedger::afterChange> jobLedger::restoreFile() {
  store& s = *store_;
  const bool locked = s.file->holdsLock();
  if (locked && !s.file->moved()) return std::nullopt;
  // Another may have taken a lock made anew in the place of this one: it is
  // taken again (making the folder again) before anything is written.
  if (!locked) {
    auto relocked = ledgerFile::lock(path_);
    if (!relocked.ok()) return failed(relocked.error());
    s.file = std::move(*relocked);
  }
  afterChange after = rewrite();
  if (after.failure.empty()) {
    after.notice = base::Sprintf("job ledger gone from its place; written anew from what the agent holds path=%s",
                                 path_);
  }
  return after;
}

bool jobLedger::completeChange(afterChange after) {
  const std::shared_ptr<base::fs::File> synced = std::move(after.sync);
  base::Error err = synced ? synced->Sync() : base::Error();
  bool onDisk = false;
  {
    std::lock_guard lock(mu_);
    if (store_ && synced) {
      if (store_->file->handle() != synced) {
        // Written anew since, which put everything on disk.
      } else if (err) {
        after.failure = failed(err).failure;
      } else if (auto restored = restoreFile()) {
        // Taken from its place while it was put on disk: written anew there,
        // the change with it.
        after.failure = std::move(restored->failure);
        after.notice = std::move(restored->notice);
      } else {
        durableThrough_ = std::max(durableThrough_, after.through);
      }
    }
    onDisk = store_ && !store_->failing && durableThrough_ >= after.through;
  }
  if (!after.failure.empty()) logf(hooks_, "warn", "%s", after.failure);
  if (!after.notice.empty()) logf(hooks_, "warn", "%s", after.notice);
  announce();
  return onDisk;
}

std::string jobLedger::encode() const {
  std::string out;
  putLedgerRecord(out, kTimeRecord, secondsPayload(seconds()));
  std::string chunk;
  size_t inChunk = 0;
  identities_->forEach([&](const identities::entry& e) {
    identities::keyBytes(e.id, chunk);
    putLedgerU32(chunk, e.at);
    chunk.push_back(static_cast<char>(e.outcome));
    chunk.push_back(static_cast<char>(e.reason));
    if (++inChunk == kIdentitiesPerRecord) {
      putLedgerRecord(out, kIdentityRecords, chunk);
      chunk.clear();
      inChunk = 0;
    }
  });
  if (inChunk > 0) putLedgerRecord(out, kIdentityRecords, chunk);
  // The full records there is room for, the newest of each kind, oldest
  // first in the file; the jobs of the others are known by their identities
  // (or run again when nothing of them printed), as when a start reads more
  // than it sends again. A record is weighed by the most it may take, so
  // that only the kept ones are encoded: what the others would cost does not
  // grow the rewrite, however many are owed.
  int64_t room = kFullRecordBytes;
  auto newest = [&](const records& from, bool arrived, size_t most) {
    std::vector<std::string> kept;
    for (auto r = from.rbegin(); r != from.rend() && kept.size() < most; ++r) {
      const int64_t awaits =
          r->awaits.empty() ? 0 : ledgerRecordBound(std::ssize(awaitsPayload(r->jobID, r->awaits)));
      if (ledgerRecordBound(static_cast<int64_t>(kFinishedHead + r->jobID.size() + r->reportBytes)) + awaits > room) {
        continue;
      }
      std::string full;
      putLedgerRecord(full, kFinishedRecord,
                      finishedPayload(r->at, r->outcome, arrived, r->jobID, marshalled(r->report)));
      if (!r->awaits.empty()) putLedgerRecord(full, kAwaitsRecord, awaitsPayload(r->jobID, r->awaits));
      fullRecordsEncoded_++;
      room -= std::ssize(full);
      kept.push_back(std::move(full));
    }
    return kept;
  };
  const std::vector<std::string> owed = newest(unsettled_, false, kOwedFromFile);
  const std::vector<std::string> arrived = newest(settled_, true, kSettledReports);
  for (auto full = arrived.rbegin(); full != arrived.rend(); ++full) out += *full;
  for (auto full = owed.rbegin(); full != owed.rend(); ++full) out += *full;
  for (const std::string& jobID : printing_) {
    putLedgerRecord(out, kPrintingRecord, jobID);
    if (auto s = submitted_.find(jobID); s != submitted_.end()) {
      putLedgerRecord(out, kSubmittedRecord, submittedPayload(jobID, s->second));
    }
  }
  return out;
}

base::Error jobLedger::replay(char type, std::string_view payload) {
  ledgerReader in{payload};
  switch (type) {
    case kTimeRecord: {
      uint32_t at = in.u32();
      if (!in.ok || !in.in.empty()) break;
      startSeconds_ = std::max(startSeconds_, at);
      return {};
    }
    case kIdentityRecords: {
      if (payload.empty() || payload.size() % kIdentityBytes != 0) break;
      std::vector<identities::entry> read;
      while (!in.in.empty()) {
        identities::entry e{.id = identities::keyFrom(in.bytes(16)), .at = in.u32()};
        auto outcome = outcomeOf(in.u8());
        e.reason = in.u8();
        if (!outcome || *outcome == jobOutcome::failedMayRerun || e.reason >= std::size(kPrintFailureCodes)) {
          return base::NewError("an identity of no known outcome");
        }
        e.outcome = *outcome;
        read.push_back(e);
      }
      for (const identities::entry& e : read) {
        identities_->put(e);
        startSeconds_ = std::max(startSeconds_, e.at);
      }
      return {};
    }
    case kFinishedRecord: {
      uint32_t at = in.u32();
      auto outcome = outcomeOf(in.u8());
      uint8_t arrived = in.u8();
      std::string jobID(in.text());
      base::json::Value report;
      if (!in.ok || !outcome || arrived > 1 || jobID.empty()) break;
      if (base::Error err = base::json::Unmarshal(in.in, report)) return base::Errorf("a job's report: %w", err);
      finishLocked(jobID, report, marshalled(report).size(), *outcome, at, true);
      startSeconds_ = std::max(startSeconds_, at);
      if (arrived) {
        settle(byJob_[jobID]);
      } else if (unsettled_.size() > kOwedFromFile) {
        // A file owing more than any run could: the oldest are left to their
        // identities, answered when dispatched again.
        forget(unsettled_.begin());
        owedDropped_++;
      }
      return {};
    }
    case kSubmittedRecord: {
      std::string jobID(in.text());
      cupsSubmission job{.requestID = std::string(in.text()),
                         .queue = std::string(in.text()),
                         .title = std::string(in.text())};
      job.copies = static_cast<int>(std::min<uint32_t>(in.u32(), INT32_MAX));
      if (!in.ok || !in.in.empty() || jobID.empty() || job.copies < 1) break;
      if (printing_.count(jobID)) submitted_[jobID] = job;
      return {};
    }
    case kAwaitsRecord: {
      std::string jobID(in.text());
      std::string title(in.text());
      if (!in.ok || !in.in.empty() || jobID.empty() || title.empty() || title.size() > kLongestCUPSName) break;
      if (auto r = byJob_.find(jobID); r != byJob_.end() && r->second->outcome == jobOutcome::failedFinal) {
        r->second->awaits = title;
      }
      return {};
    }
    case kWithdrawnRecord: {
      std::string jobID(in.text());
      std::string title(in.text());
      auto found = withdrawnFrom(static_cast<char>(in.u8()));
      if (!in.ok || !in.in.empty() || jobID.empty() || !found) break;
      applyWithdrawalLocked(jobID, title, *found);
      return {};
    }
    case kArrivedRecord:
    case kPrintingRecord:
    case kRerunRecord: {
      std::string jobID(payload);
      if (jobID.empty()) break;
      auto r = byJob_.find(jobID);
      if (type == kPrintingRecord) {
        printing_.insert(jobID);
        submitted_.erase(jobID);
      } else if (r == byJob_.end()) {
        // Its full record has given way since.
      } else if (type == kArrivedRecord) {
        if (r->second->state != delivery::settled) settle(r->second);
      } else if (r->second->outcome == jobOutcome::failedMayRerun) {
        forget(r->second);
      }
      return {};
    }
  }
  return base::Errorf("a record of type %q that cannot be read", std::string(1, type));
}

void jobLedger::keepIn(const std::string& path, Hooks hooks) {
  {
    std::lock_guard lock(mu_);
    hooks_ = hooks;
    path_ = path;
    keeping_ = keeping::waiting;
  }
  hearCUPSWithdrawalsOf(hearer_, path);
  auto file = ledgerFile::lock(path);
  if (!file.ok() && base::Is(file.error(), errLedgerInUse)) {
    // A run that just ended may hold it a moment longer.
    const Timings t = timings();
    logf(hooks, "info", "job ledger in use; waiting for it path=%s", path);
    const auto until = base::MonoNow() + t.ledgerLockWait.chrono();
    while (!file.ok() && base::Is(file.error(), errLedgerInUse) && base::MonoNow() < until) {
      (void)base::Sleep(base::Background(), t.ledgerLockPoll);
      file = ledgerFile::lock(path);
    }
  }
  load(std::move(file), true);
}

bool jobLedger::take() {
  std::lock_guard taking(takeMu_);
  std::string path;
  {
    std::lock_guard lock(mu_);
    if (keeping_ != keeping::waiting) return true;
    path = path_;
  }
  return load(ledgerFile::lock(path), false);
}

void jobLedger::lockAgain() {
  std::lock_guard taking(takeMu_);
  std::string path;
  {
    std::lock_guard lock(mu_);
    if (keeping_ != keeping::readOnly) return;
    path = path_;
  }
  auto file = ledgerFile::lock(path);
  if (!file.ok() && !base::Is(file.error(), errLedgerInUse)) {
    std::lock_guard lock(mu_);
    retryTakeAt_ = base::MonoNow() + timings().ledgerWriteRetry.chrono();
    return;
  }
  load(std::move(file), false);
}

bool jobLedger::load(base::Result<std::unique_ptr<ledgerFile>> file, bool first) {
  loaded out;
  bool takes = false, tookUp = false, locked = false;
  {
    std::lock_guard lock(mu_);
    takes = keeping_ != keeping::waiting && keeping_ != keeping::readOnly;
    if (!takes) takes = tookUp = loadLocked(std::move(file), first, out);
    locked = tookUp && keeping_ == keeping::file;
  }
  for (const auto& [level, message] : out.lines) logf(hooks_, level, "%s", message);
  completeChange(std::move(out.after));
  startWithdrawals(std::move(out.withdraw));
  // The withdrawals that settled while no ledger could write their news.
  if (locked) claimCUPSWithdrawals(hearer_);
  // What the file owes may go out.
  if (tookUp && !first) reportsReady_.Notify();
  announce();
  return takes;
}

void jobLedger::waitFor(const std::string& line, base::Duration retry, loaded& out) {
  keeping_ = keeping::waiting;
  retryTakeAt_ = base::MonoNow() + retry.chrono();
  // Told once, however often the file is tried again.
  if (std::exchange(waitLine_, line) != line) out.lines.emplace_back("warn", line);
}

bool jobLedger::loadLocked(base::Result<std::unique_ptr<ledgerFile>> file, bool first, loaded& out) {
  const Timings t = timings();
  if (!file.ok() && base::Is(file.error(), errLedgerInUse)) {
    waitFor(base::Sprintf("job ledger in use by another agent; taking no job until it is free path=%s", path_),
            t.ledgerTakeRetry, out);
    return false;
  }
  // Never replaced: what it holds is only out of reach, or it is no ledger
  // (another program's file, or what is left of a ledger that no start
  // reads), and a ledger written in its place would forget its jobs.
  auto cannotRead = [&](const base::Error& err) {
    waitFor(base::Sprintf("job ledger cannot be read; taking no job until it can path=%s err=%v", path_, err),
            t.ledgerWriteRetry, out);
    return false;
  };
  // Without the lock only what can be read is known: nothing is written.
  auto bytes = file.ok() ? (*file)->read() : readLedgerFile(path_);
  if (!bytes.ok() && !base::Is(bytes.error(), base::fs::ErrNotExist)) return cannotRead(bytes.error());
  // A file read while it could not be locked is in memory already, with what
  // happened since: locked at last and unchanged, it is not read again. Only
  // such a file is hashed.
  const std::string digest =
      bytes.ok() && (readDigest_ || !file.ok()) ? base::Sha256Sum(*bytes) : std::string();
  const bool readBefore = readDigest_ == digest;
  std::optional<base::Result<ledgerFile::contents>> contents;
  if (!readBefore) {
    contents = bytes.ok() ? ledgerFile::decode(*bytes) : base::Result<ledgerFile::contents>(bytes.error());
    if (!contents->ok() && base::Is(contents->error(), errLedgerNewer)) {
      waitFor(base::Sprintf("job ledger written by a newer version of the agent; leaving it as it is and "
                            "taking no job path=%s",
                            path_),
              t.ledgerWriteRetry, out);
      return false;
    }
    if (!contents->ok() && !base::Is(contents->error(), base::fs::ErrNotExist)) return cannotRead(contents->error());
  }
  if (!first) out.lines.emplace_back("info", base::Sprintf("job ledger free again; taking jobs path=%s", path_));
  // Read before without the lock, the jobs it said were printing are read
  // anew: the agent that held it may have finished them since.
  if (contents && readDigest_) {
    printing_.clear();
    submitted_.clear();
  }
  waitLine_.clear();
  readDigest_.reset();
  if (!file.ok()) readDigest_ = digest;
  if (!contents) {
    // Read before.
  } else if (base::Is(contents->error(), base::fs::ErrNotExist)) {
    out.lines.emplace_back("info", base::Sprintf("job ledger not found; starting empty path=%s", path_));
  } else if ((*contents)->empty) {
    out.lines.emplace_back("warn", base::Sprintf("job ledger empty; starting empty path=%s", path_));
  } else {
    readLocked(**contents, out);
  }
  if (!file.ok()) {
    keeping_ = keeping::readOnly;
    unavailable_ = file.error();
    retryTakeAt_ = base::MonoNow() + t.ledgerWriteRetry.chrono();
    readOnlyLine_ = base::Sprintf("job ledger cannot be locked; answering from what it holds and printing no job "
                                  "path=%s err=%v",
                                  path_, file.error());
    out.lines.emplace_back("warn", readOnlyLine_);
  }
  interruptLocked(out, file.ok());
  expireIdentities();
  if (file.ok()) {
    keeping_ = keeping::file;
    store_ = std::make_unique<store>();
    store_->file = std::move(*file);
    out.after = rewrite();
  }
  return true;
}

void jobLedger::readLocked(const ledgerFile::contents& contents, loaded& out) {
  size_t dropped = contents.damaged;
  owedDropped_ = 0;
  for (const ledgerFile::record& r : contents.records) {
    if (replay(r.type, r.payload)) dropped++;
  }
  started_ = now_();
  if (contents.damagedHeader) {
    out.lines.emplace_back(
        "warn", base::Sprintf("job ledger has a damaged header; keeping the records that read whole path=%s", path_));
  }
  if (contents.torn) {
    out.lines.emplace_back(
        "warn", base::Sprintf("job ledger ends in a record cut short; keeping the records before it path=%s", path_));
  }
  if (dropped > 0) {
    out.lines.emplace_back("warn", base::Sprintf("job ledger has damaged records; keeping the others dropped=%d path=%s",
                                                 dropped, path_));
  }
  if (owedDropped_ > 0) {
    out.lines.emplace_back("warn", base::Sprintf("job ledger owes more reports than are sent again; the oldest are "
                                                 "answered when dispatched again count=%d path=%s",
                                                 owedDropped_, path_));
  }
}

void jobLedger::interruptLocked(loaded& out, bool locked) {
  // Jobs that were with their printer when the last process ended: those in
  // CUPS are withdrawn once the lock is released, and stay queued till then;
  // the others may have printed, so they never run again, and the service
  // hears so. Without the lock, another agent may be printing them: they
  // are left to it until the lock is taken.
  if (!locked) return;
  const std::string message = base::Sprintf("%v; %v", errAgentStopped, errJobMayHavePrinted);
  size_t withPrinters = 0, interrupted = 0, told = 0, dropped = 0;
  for (const std::string& jobID : std::set<std::string>(printing_)) {
    // Already queued or printing here.
    if (open_.count(jobID)) {
      withPrinters++;
      continue;
    }
    // A CUPS job of names no queue has is not there to withdraw.
    if (auto s = submitted_.find(jobID); s != submitted_.end() && namesTooLong(s->second)) submitted_.erase(s);
    if (withPrinters >= kPrintingAtOnce || jobTooLong(jobID)) {
      // More than any run leaves, or an id longer than this version keeps:
      // known by their identities alone.
      printing_.erase(jobID);
      submitted_.erase(jobID);
      expireIdentities();
      identities_->put({.id = identities::keyOf(jobID), .at = seconds(), .outcome = jobOutcome::failedFinal});
      dropped++;
      continue;
    }
    withPrinters++;
    interrupted++;
    const bool tell = told < kInterruptedLines;
    told += tell;
    if (auto s = submitted_.find(jobID); s != submitted_.end()) {
      open_.insert(jobID);
      out.withdraw.push_back({.jobID = jobID, .job = s->second, .tell = tell});
      continue;
    }
    const base::json::Value report = jobStatusMessage(jobID, "failed", "PRINT_ERROR", message);
    finishLocked(jobID, report, marshalled(report).size(), jobOutcome::failedFinal, seconds(), false);
    if (tell) out.lines.emplace_back("warn", base::Sprintf("print interrupted job_id=%s: %s", jobID, message));
  }
  if (interrupted > told) {
    out.lines.emplace_back("warn", base::Sprintf("print interrupted for %d more jobs", interrupted - told));
  }
  if (dropped > 0) {
    out.lines.emplace_back("warn", base::Sprintf("print interrupted for %d more jobs known by their identities "
                                                 "alone; each is answered as a failure that may have printed when "
                                                 "dispatched again path=%s",
                                                 dropped, path_));
  }
}

void jobLedger::startWithdrawals(std::vector<interruptedJob> jobs) {
  std::map<std::string, std::vector<interruptedJob>> byPrinter;
  for (interruptedJob& j : jobs) byPrinter[printerKey(j.job.queue)].push_back(std::move(j));
  for (auto& [printer, group] : byPrinter) {
    withdrawals_.Go([this, group = std::move(group)] { withdraw(group); });
  }
}

void jobLedger::withdraw(const std::vector<interruptedJob>& jobs) {
  std::vector<cupsSubmission> submissions;
  std::vector<cupsWithdrawalOwner> owners;
  for (const interruptedJob& j : jobs) {
    submissions.push_back(j.job);
    owners.push_back(withdrawalOwner(j.jobID));
  }
  std::vector<base::Error> outcomes;
  {
    // As each job held it while it printed: a new job for the printer
    // reaches CUPS only once these are settled, and never beside them.
    auto held = lockPrinterForPrint(jobs.front().job.queue);
    outcomes = giveUpCUPSJobs(submissions, newPrintEngineError("PRINT_ERROR", errAgentStopped), owners);
  }
  for (size_t i = 0; i < jobs.size(); ++i) {
    const std::string& jobID = jobs[i].jobID;
    const base::Error& err = outcomes[i];
    if (!err) {
      if (jobs[i].tell) logf(hooks_, "info", "job completed job_id=%s", jobID);
      finish(jobID, jobStatusMessage(jobID, "completed"), jobOutcome::completed);
      continue;
    }
    const std::string message = printFailureMessage(err);
    if (jobs[i].tell) logf(hooks_, "warn", "print interrupted job_id=%s: %s", jobID, message);
    finish(jobID, jobStatusMessage(jobID, "failed", printFailureReasonCode(err), message),
           base::Is(err, errJobMayHavePrinted) ? jobOutcome::failedFinal : jobOutcome::failedMayRerun);
  }
  reportsReady_.Notify();
}

void jobLedger::keepUp(const base::Context& ctx) {
  for (;;) {
    base::Timer next = base::NewTimer(upkeep());
    const int chosen = base::Select({base::Recv(ctx.Done()), base::Recv(next), base::Recv(retryDue_)});
    next.Stop();
    if (chosen == 0) return;
  }
}

base::Duration jobLedger::upkeep() {
  const Timings t = timings();
  keeping state;
  bool due = false;
  {
    std::lock_guard lock(mu_);
    state = keeping_;
    due = base::MonoNow() >= retryTakeAt_;
  }
  if (state == keeping::waiting && due) {
    take();
  } else if (state == keeping::readOnly && due) {
    lockAgain();
  } else if (state == keeping::file) {
    afterChange after;
    {
      std::lock_guard lock(mu_);
      if (keeping_ == keeping::file) {
        if (store_->failing) {
          after = commit(false);
        } else if (auto restored = restoreFile()) {
          after = std::move(*restored);
        }
      }
    }
    completeChange(std::move(after));
    if (heldReportsMayGoOut()) reportsReady_.Notify();
  }
  announce();
  std::lock_guard lock(mu_);
  const auto now = base::MonoNow();
  auto next = now + t.ledgerTakeRetry.chrono();
  if (keeping_ == keeping::waiting || keeping_ == keeping::readOnly) {
    next = retryTakeAt_;
  } else if (keeping_ == keeping::file && store_->failing) {
    next = std::min(next, store_->retryAt);
  }
  const base::Duration wait(std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count());
  return std::max(wait, t.ledgerLockPoll);
}

void jobLedger::watch(std::function<void(const std::string& whyNoJob)> watcher) {
  std::lock_guard told(announceMu_);
  watcher_ = std::move(watcher);
}

std::string jobLedger::whyNoJobLocked() const {
  switch (keeping_) {
    case keeping::memory:
      return "";
    case keeping::waiting:
      return waitLine_;
    case keeping::readOnly:
      return readOnlyLine_;
    case keeping::file:
      return store_->failing ? store_->failureLine : "";
  }
  return "";
}

void jobLedger::announce() {
  std::lock_guard told(announceMu_);
  if (!watcher_) return;
  std::string why;
  {
    std::lock_guard lock(mu_);
    why = whyNoJobLocked();
  }
  if (why == announced_) return;
  announced_ = why;
  watcher_(why);
}

void jobLedger::release() {
  // Their outcomes belong in the file.
  withdrawals_.Wait();
  // Those that settle later reach the next ledger of the file.
  stopHearingCUPSWithdrawals(hearer_);
  {
    std::lock_guard told(announceMu_);
    watcher_ = nullptr;
  }
  afterChange after;
  {
    std::lock_guard lock(mu_);
    if (store_ && !store_->failing) {
      // The ledger's time goes on from here in the next one, which finds the
      // file in its place.
      journal(kTimeRecord, secondsPayload(seconds()));
      if (auto restored = restoreFile()) {
        after = std::move(*restored);
      } else {
        after = commit(false);
      }
    }
    store_.reset();
    keeping_ = keeping::memory;
  }
  completeChange(std::move(after));
}

}  // namespace agentcore
