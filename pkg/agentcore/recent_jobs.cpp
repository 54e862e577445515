#include "pkg/agentcore/recent_jobs.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/crypto.h"
#include "pkg/agentcore/job_worker.h"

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
    uint32_t at = 0;  // seconds since the ledger began
    jobOutcome outcome = jobOutcome::completed;
  };

  explicit identities(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

  static key keyOf(const std::string& jobID) {
    std::string sum = base::Sha256Sum(jobID);
    key k;
    std::memcpy(&k.a, sum.data(), 8);
    std::memcpy(&k.b, sum.data() + 8, 8);
    return k;
  }

  const entry* find(const key& k) const {
    size_t pos = positionOf(k);
    return pos == kNowhere ? nullptr : &ring_[pos];
  }

  // Remembers the identity, the oldest giving way at the capacity. One that
  // is remembered already keeps its place and takes the new outcome.
  void put(const key& k, jobOutcome outcome, uint32_t at) {
    if (size_t known = positionOf(k); known != kNowhere) {
      ring_[known].outcome = outcome;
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
    ring_[pos] = {.id = k, .at = at, .outcome = outcome};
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

namespace {

// The report of a job known only by its identity; only a completed job's can
// be made again whole.
std::optional<base::json::Value> reportFromOutcome(const std::string& jobID, jobOutcome outcome) {
  if (outcome != jobOutcome::completed) return std::nullopt;
  return jobStatusMessage(jobID, "completed");
}

}  // namespace

jobLedger::jobLedger(size_t identityCapacity, base::Duration identityAge, clock now)
    : now_(std::move(now)),
      born_(now_()),
      identityAge_(identityAge),
      identities_(std::make_unique<identities>(identityCapacity)) {}

jobLedger::~jobLedger() = default;

uint32_t jobLedger::seconds() const {
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now_() - born_).count();
  return static_cast<uint32_t>(std::clamp<int64_t>(elapsed, 0, UINT32_MAX));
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
  r->state = delivery::settled;
  settled_.splice(settled_.end(), unsettled_, r);
  while (settled_.size() > kSettledReports) {
    byJob_.erase(settled_.front().jobID);
    settled_.pop_front();
  }
}

uint64_t jobLedger::connectionOpened() {
  std::lock_guard lock(mu_);
  return ++connections_;
}

jobLedger::admission jobLedger::admit(const std::string& jobID) {
  if (jobID.empty()) return admission::accepted;
  std::lock_guard lock(mu_);
  if (open_.count(jobID)) return admission::queued;
  if (auto r = byJob_.find(jobID); r != byJob_.end()) {
    if (r->second->outcome != jobOutcome::failedMayRerun) return admission::finished;
    // Its failure is news the service no longer needs: it asks for another try.
    forget(r->second);
  } else {
    expireIdentities();
    if (identities_->find(identities::keyOf(jobID))) return admission::finished;
  }
  open_.insert(jobID);
  return admission::accepted;
}

void jobLedger::drop(const std::string& jobID) {
  std::lock_guard lock(mu_);
  open_.erase(jobID);
}

void jobLedger::finish(const std::string& jobID, const base::json::Value& report,
                       jobOutcome outcome) {
  if (jobID.empty()) return;
  std::lock_guard lock(mu_);
  open_.erase(jobID);
  if (auto r = byJob_.find(jobID); r != byJob_.end()) forget(r->second);
  unsettled_.push_back({.jobID = jobID, .report = report, .outcome = outcome});
  byJob_[jobID] = std::prev(unsettled_.end());
  if (outcome != jobOutcome::failedMayRerun) {
    expireIdentities();
    identities_->put(identities::keyOf(jobID), outcome, seconds());
  }
}

std::optional<base::json::Value> jobLedger::finalReport(const std::string& jobID) const {
  std::lock_guard lock(mu_);
  if (auto r = byJob_.find(jobID); r != byJob_.end()) return r->second->report;
  if (const auto* known = identities_->find(identities::keyOf(jobID))) {
    return reportFromOutcome(jobID, known->outcome);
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
    auto report = reportFromOutcome(jobID, known->outcome);
    if (!report) return;
    settled_.push_back({.jobID = jobID, .report = *report, .outcome = known->outcome,
                        .state = delivery::settled});
    r = byJob_.emplace(jobID, std::prev(settled_.end())).first;
  }
  // A new question of the service: its answer is owed like a first report.
  r->second->writes = 0;
  place(r->second, written);
}

void jobLedger::echoed(uint64_t connection, uint64_t ping) {
  std::lock_guard lock(mu_);
  auto from = inFlight_.lower_bound({connection, 0});
  auto to = inFlight_.lower_bound({connection, ping});
  for (auto it = from; it != to; ++it) settle(it->second);
  inFlight_.erase(from, to);
}

void jobLedger::connectionEnded(uint64_t connection) {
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
}

jobLedger::holdings jobLedger::held() const {
  std::lock_guard lock(mu_);
  return {.identities = identities_->size(),
          .reports = unsettled_.size() + settled_.size(),
          .unsettled = unsettled_.size()};
}

}  // namespace agentcore
