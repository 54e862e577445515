#include "pkg/agentcore/recent_jobs.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/context.h"
#include "base/crypto.h"
#include "base/format.h"
#include "pkg/agentcore/cloud_api.h"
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

  // Forgets every identity recorded before the given second.
  void expireBefore(uint32_t at) {
    while (count_ > 0 && ring_[head_].at < at) popOldest();
  }

  size_t size() const { return count_; }

  // Each identity, oldest first.
  template <class F>
  void forEach(F f) const {
    for (size_t n = 0; n < count_; ++n) f(ring_[(head_ + n) % ring_.size()]);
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
    for (size_t n = 0; n < count_; ++n) index((head_ + n) % ring_.size());
  }

  void popOldest() {
    unindex(head_);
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
  std::vector<uint32_t> slots_; // ring positions; a power of two in size
};

// The ledger's file while it keeps one.
struct jobLedger::store {
  std::unique_ptr<ledgerFile> file;
  std::string pending;  // records of the change under way
  // The last write failed: the file lacks changes until it is written anew,
  // which is tried with the first change from retryAt on.
  bool failing = false;
  std::chrono::steady_clock::time_point retryAt;
  int64_t writtenWhole = 0;  // the file's size when it was last written anew
};

namespace {

// The records of the ledger's file.
constexpr char kIdentityRecords = 'I';  // identities, each kIdentityBytes
constexpr char kFinishedRecord = 'F';   // a job's full record
constexpr char kArrivedRecord = 'S';    // the job's report arrived
constexpr char kPrintingRecord = 'P';   // the job was handed to its printer
constexpr char kRerunRecord = 'R';      // the job, failed before it printed, runs again
constexpr size_t kIdentityBytes = 16 + 4 + 2;
constexpr size_t kIdentitiesPerRecord = 4096;
// Appended records may grow to the size the file had when it was last
// written whole, and to this at least, before it is written anew.
constexpr int64_t kAppendedBeforeRewrite = 64 << 10;
// After a failed write, the next try waits this long: a full disk must not
// cost a whole ledger's bytes with every job.
constexpr auto kRetryWriteAfter = std::chrono::seconds(30);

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

}  // namespace

jobLedger::jobLedger(size_t identityCapacity, base::Duration identityAge, clock now)
    : now_(std::move(now)),
      identityAge_(identityAge),
      identityCapacity_(identityCapacity),
      identities_(std::make_unique<identities>(identityCapacity)) {}

jobLedger::~jobLedger() = default;

uint32_t jobLedger::seconds() const {
  return static_cast<uint32_t>(std::clamp<int64_t>(now_().Unix(), 0, UINT32_MAX));
}

void jobLedger::expireIdentities() {
  int64_t oldest = static_cast<int64_t>(seconds()) - identityAge_.Nanoseconds() / base::Second.Nanoseconds();
  if (oldest > 0) identities_->expireBefore(static_cast<uint32_t>(oldest));
}

void jobLedger::clear() {
  open_.clear();
  printing_.clear();
  unsettled_.clear();
  settled_.clear();
  byJob_.clear();
  inFlight_.clear();
  identities_ = std::make_unique<identities>(identityCapacity_);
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

void jobLedger::finishLocked(const std::string& jobID, const base::json::Value& report,
                             jobOutcome outcome, uint32_t at) {
  open_.erase(jobID);
  printing_.erase(jobID);
  if (auto r = byJob_.find(jobID); r != byJob_.end()) forget(r->second);
  unsettled_.push_back({.jobID = jobID, .report = report, .outcome = outcome, .at = at});
  byJob_[jobID] = std::prev(unsettled_.end());
  if (outcome != jobOutcome::failedMayRerun) {
    expireIdentities();
    identities_->put({.id = identities::keyOf(jobID), .at = at, .outcome = outcome, .reason = reasonIn(report)});
  }
}

uint64_t jobLedger::connectionOpened() {
  std::lock_guard lock(mu_);
  return ++connections_;
}

jobLedger::admission jobLedger::admit(const std::string& jobID) {
  if (jobID.empty()) return admission::accepted;
  afterChange after;
  {
    std::lock_guard lock(mu_);
    if (open_.count(jobID)) return admission::queued;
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
}

void jobLedger::printing(const std::string& jobID) {
  if (jobID.empty()) return;
  afterChange after;
  {
    std::lock_guard lock(mu_);
    printing_.insert(jobID);
    journal(kPrintingRecord, jobID);
    after = commit(true);
  }
  completeChange(std::move(after));
}

void jobLedger::finish(const std::string& jobID, const base::json::Value& report,
                       jobOutcome outcome) {
  if (jobID.empty()) return;
  afterChange after;
  {
    std::lock_guard lock(mu_);
    uint32_t at = seconds();
    finishLocked(jobID, report, outcome, at);
    if (store_) {
      std::string payload;
      putLedgerU32(payload, at);
      payload.push_back(static_cast<char>(outcome));
      payload.push_back(0);  // not arrived
      putLedgerU32(payload, static_cast<uint32_t>(jobID.size()));
      payload += jobID;
      payload += base::json::Marshal(report).value_or("null");
      journal(kFinishedRecord, payload);
    }
    // On disk before the report goes out: a service that heard of the
    // outcome never hears another one from a later process.
    after = commit(true);
  }
  completeChange(std::move(after));
}

std::optional<base::json::Value> jobLedger::finalReport(const std::string& jobID) const {
  std::lock_guard lock(mu_);
  if (auto r = byJob_.find(jobID); r != byJob_.end()) return r->second->report;
  if (const auto* known = identities_->find(identities::keyOf(jobID))) {
    return reportFromOutcome(jobID, known->outcome, known->reason);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, base::json::Value>> jobLedger::unsent() const {
  std::vector<std::pair<std::string, base::json::Value>> out;
  std::lock_guard lock(mu_);
  for (const record& r : unsettled_) {
    if (r.state == delivery::owed) out.emplace_back(r.jobID, r.report);
  }
  return out;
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
    settled_.push_back({.jobID = jobID, .report = *report, .outcome = known->outcome,
                        .at = known->at, .state = delivery::settled});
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
    if (std::chrono::steady_clock::now() < s.retryAt) return {};
    return rewrite();
  }
  if (records.empty()) return {};
  if (base::Error err = s.file->append(records)) return failed(err);
  if (s.file->size() - s.writtenWhole > std::max(s.writtenWhole, kAppendedBeforeRewrite)) return rewrite();
  return {.sync = durable ? s.file->handle() : nullptr};
}

jobLedger::afterChange jobLedger::rewrite() {
  store& s = *store_;
  if (base::Error err = s.file->replace(encode())) return failed(err);
  s.failing = false;
  s.writtenWhole = s.file->size();
  return {};
}

jobLedger::afterChange jobLedger::failed(const base::Error& err) {
  store& s = *store_;
  s.retryAt = std::chrono::steady_clock::now() + kRetryWriteAfter;
  if (std::exchange(s.failing, true)) return {};
  return {.failure = base::Sprintf(
              "job ledger cannot be written; keeping jobs in memory until it can path=%s err=%v",
              s.file->path(), err)};
}

void jobLedger::completeChange(afterChange after) {
  if (after.sync) {
    if (base::Error err = after.sync->Sync()) {
      std::lock_guard lock(mu_);
      if (store_) after = failed(err);
    }
  }
  if (!after.failure.empty()) logf(hooks_, "warn", "%s", after.failure);
}

std::string jobLedger::encode() const {
  std::string out;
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
  auto putRecord = [&](const record& r, bool arrived) {
    std::string payload;
    putLedgerU32(payload, r.at);
    payload.push_back(static_cast<char>(r.outcome));
    payload.push_back(arrived ? 1 : 0);
    putLedgerU32(payload, static_cast<uint32_t>(r.jobID.size()));
    payload += r.jobID;
    payload += base::json::Marshal(r.report).value_or("null");
    putLedgerRecord(out, kFinishedRecord, payload);
  };
  for (const record& r : settled_) putRecord(r, true);
  for (const record& r : unsettled_) putRecord(r, false);
  for (const std::string& jobID : printing_) putLedgerRecord(out, kPrintingRecord, jobID);
  return out;
}

base::Error jobLedger::replay(char type, std::string_view payload) {
  ledgerReader in{payload};
  switch (type) {
    case kIdentityRecords: {
      if (payload.empty() || payload.size() % kIdentityBytes != 0) break;
      while (!in.in.empty()) {
        identities::entry e{.id = identities::keyFrom(in.bytes(16)), .at = in.u32()};
        auto outcome = outcomeOf(in.u8());
        e.reason = in.u8();
        if (!outcome || *outcome == jobOutcome::failedMayRerun || e.reason >= std::size(kPrintFailureCodes)) {
          return base::NewError("an identity of no known outcome");
        }
        e.outcome = *outcome;
        identities_->put(e);
      }
      return {};
    }
    case kFinishedRecord: {
      uint32_t at = in.u32();
      auto outcome = outcomeOf(in.u8());
      uint8_t arrived = in.u8();
      std::string jobID(in.bytes(in.u32()));
      base::json::Value report;
      if (!in.ok || !outcome || arrived > 1 || jobID.empty()) break;
      if (base::Error err = base::json::Unmarshal(in.in, report)) return base::Errorf("a job's report: %w", err);
      finishLocked(jobID, report, *outcome, at);
      if (arrived) settle(byJob_[jobID]);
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
  hooks_ = hooks;
  auto file = ledgerFile::lock(path);
  if (!file.ok() && base::Is(file.error(), errLedgerInUse)) {
    const Timings t = timings();
    logf(hooks, "info", "job ledger in use; waiting for it path=%s", path);
    const auto until = base::MonoNow() + std::chrono::nanoseconds(t.ledgerLockWait.Nanoseconds());
    while (!file.ok() && base::Is(file.error(), errLedgerInUse) && base::MonoNow() < until) {
      (void)base::Sleep(base::Background(), t.ledgerLockPoll);
      file = ledgerFile::lock(path);
    }
  }
  if (!file.ok()) {
    logf(hooks, "warn", "job ledger cannot be opened; keeping jobs in memory path=%s err=%v", path, file.error());
    return;
  }
  // Each line is logged once the lock is released.
  std::vector<std::pair<std::string, std::string>> lines;
  afterChange after;
  {
    std::lock_guard lock(mu_);
    auto bytes = (*file)->read();
    auto contents = bytes.ok() ? ledgerFile::decode(*bytes) : base::Result<ledgerFile::contents>(bytes.error());
    base::Error err = contents.ok() ? base::Error() : contents.error();
    for (size_t i = 0; !err && i < contents->records.size(); ++i) {
      err = replay(contents->records[i].type, contents->records[i].payload);
    }
    if (base::Is(err, base::fs::ErrNotExist)) {
      lines.emplace_back("info", base::Sprintf("job ledger not found; starting empty path=%s", path));
    } else if (err) {
      clear();
      lines.emplace_back("warn", base::Sprintf("job ledger unreadable; starting empty path=%s err=%v", path, err));
    } else if (contents->torn) {
      lines.emplace_back(
          "warn", base::Sprintf("job ledger ends in a record cut short; keeping the records before it path=%s",
                                path));
    }
    // Jobs that were with their printer when the last process ended: they
    // may have printed, so they never run again, and the service hears so.
    const std::string message =
        base::Sprintf("the agent stopped while printing the job; %v", errJobMayHavePrinted);
    for (const std::string& jobID : std::set<std::string>(printing_)) {
      finishLocked(jobID, jobStatusMessage(jobID, "failed", "PRINT_ERROR", message), jobOutcome::failedFinal,
                   seconds());
      lines.emplace_back("warn", base::Sprintf("print interrupted job_id=%s: %s", jobID, message));
    }
    expireIdentities();
    store_ = std::make_unique<store>();
    store_->file = std::move(*file);
    after = rewrite();
  }
  for (const auto& [level, message] : lines) logf(hooks, level, "%s", message);
  completeChange(std::move(after));
}

void jobLedger::release() {
  std::lock_guard lock(mu_);
  store_.reset();
}

}  // namespace agentcore
