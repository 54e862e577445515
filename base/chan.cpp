#include "base/chan.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>

#include "base/errors.h"
#include "base/random.h"

namespace base {
namespace detail {

// One blocked Send, Recv or Select. Whoever completes one of its entries
// first claims it; the others see the claim and leave it alone, which is what
// makes exactly one case of a select take effect.
struct Waiter {
  static constexpr int kUnclaimed = INT_MIN;

  std::mutex mu;
  std::condition_variable cv;
  std::atomic<int> winner{kUnclaimed};
  bool done = false;  // guarded by mu: the winner's transfer has finished

  bool claim(int index) {
    int expected = kUnclaimed;
    return winner.compare_exchange_strong(expected, index, std::memory_order_acq_rel);
  }
  // Notifies under the lock: the waiter may destroy this as soon as it sees done.
  void finish() {
    std::lock_guard lk(mu);
    done = true;
    cv.notify_one();
  }
};

struct WaitEntry {
  Waiter* waiter = nullptr;
  int index = 0;
  void* slot = nullptr;
  bool ok = false;  // set by the claimer: true transferred, false channel closed
  WaitEntry* prev = nullptr;
  WaitEntry* next = nullptr;
  WaitQueue* queue = nullptr;  // the queue holding this entry, if any
};

namespace {

void enqueue(WaitQueue& q, WaitEntry* e) {
  e->queue = &q;
  e->prev = q.tail;
  e->next = nullptr;
  if (q.tail) {
    q.tail->next = e;
  } else {
    q.head = e;
  }
  q.tail = e;
}

void unlink(WaitEntry* e) {
  WaitQueue& q = *e->queue;
  if (e->prev) {
    e->prev->next = e->next;
  } else {
    q.head = e->next;
  }
  if (e->next) {
    e->next->prev = e->prev;
  } else {
    q.tail = e->prev;
  }
  e->queue = nullptr;
  e->prev = e->next = nullptr;
}

// The oldest entry this call manages to claim. Entries of waiters already
// claimed through another channel are dropped on the way.
WaitEntry* claimFirst(WaitQueue& q) {
  while (WaitEntry* e = q.head) {
    unlink(e);
    if (e->waiter->claim(e->index)) return e;
  }
  return nullptr;
}

// With c.mu held: completes a receive if one is possible now.
bool recvLocked(ChanCore& c, void* dst) {
  if (WaitEntry* s = claimFirst(c.sendq)) {
    if (c.cap == 0) {
      c.transfer(dst, s->slot);
    } else {
      // A waiting sender means a full buffer: take its head, the sender joins the tail.
      c.pop(dst);
      c.push(s->slot);
    }
    s->ok = true;
    s->waiter->finish();
    return true;
  }
  if (c.count() > 0) {
    c.pop(dst);
    return true;
  }
  if (c.closed) {
    c.clear(dst);
    return true;
  }
  return false;
}

// With c.mu held: completes a send if one is possible now.
bool sendLocked(ChanCore& c, void* src) {
  if (c.closed) Panic("send on closed channel");
  if (WaitEntry* r = claimFirst(c.recvq)) {
    c.transfer(r->slot, src);
    r->ok = true;
    r->waiter->finish();
    return true;
  }
  if (c.count() < c.cap) {
    c.push(src);
    return true;
  }
  return false;
}

// A small array on the stack, on the heap when n is large.
template <class T, size_t N = 8>
class SmallBuf {
 public:
  explicit SmallBuf(size_t n) : heap_(n > N ? std::make_unique<T[]>(n) : nullptr) {}
  T* data() { return heap_ ? heap_.get() : inline_; }
  T& operator[](size_t i) { return data()[i]; }

 private:
  T inline_[N] = {};
  std::unique_ptr<T[]> heap_;
};

// The channels of one select, locked in address order so that two selects
// over the same channels cannot deadlock.
class LockSet {
 public:
  LockSet(ChanCore** chans, size_t n) : chans_(chans), n_(n) {
    std::sort(chans_, chans_ + n_);
    n_ = static_cast<size_t>(std::unique(chans_, chans_ + n_) - chans_);
    lock();
  }
  ~LockSet() {
    if (locked_) unlock();
  }
  void lock() {
    for (size_t i = 0; i < n_; i++) chans_[i]->mu.lock();
    locked_ = true;
  }
  void unlock() {
    for (size_t i = n_; i > 0; i--) chans_[i - 1]->mu.unlock();
    locked_ = false;
  }

 private:
  ChanCore** chans_;
  size_t n_;
  bool locked_ = false;
};

uint32_t fastrand() {
  thread_local uint64_t state = static_cast<uint64_t>(GlobalRand().Int63());
  state += 0x9e3779b97f4a7c15ULL;  // splitmix64
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

// Signals, done channels and timer fires carry no value: a count is enough.
class EventCore final : public ChanCore {
 public:
  explicit EventCore(size_t capacity) : ChanCore(capacity) {}
  size_t count() const override { return n_; }
  void push(void*) override { n_++; }
  void pop(void*) override { n_--; }
  void transfer(void*, void*) override {}
  void clear(void*) override {}

 private:
  size_t n_ = 0;
};

}  // namespace

std::shared_ptr<ChanCore> newEventCore(size_t capacity) {
  return std::make_shared<EventCore>(capacity);
}

int selectOps(Op* ops, size_t n, bool nonBlocking,
              const std::chrono::steady_clock::time_point* deadline) {
  SmallBuf<int> order(n);
  SmallBuf<ChanCore*> chans(n);
  size_t live = 0;
  for (size_t i = 0; i < n; i++) {
    if (!ops[i].chan) continue;
    order[live] = static_cast<int>(i);
    chans[live] = ops[i].chan;
    live++;
  }
  for (size_t i = live; i > 1; i--) {
    std::swap(order[i - 1], order[fastrand() % i]);
  }

  LockSet locks(chans.data(), live);
  for (size_t k = 0; k < live; k++) {
    Op& op = ops[order[k]];
    bool ready = op.kind == OpKind::kRecv ? recvLocked(*op.chan, op.slot)
                                          : sendLocked(*op.chan, op.slot);
    if (ready) return order[k];
  }
  if (nonBlocking) return kSelectDefault;
  if (deadline && std::chrono::steady_clock::now() >= *deadline) return kSelectTimeout;

  Waiter w;
  SmallBuf<WaitEntry> entries(n);
  for (size_t k = 0; k < live; k++) {
    int i = order[k];
    WaitEntry& e = entries[i];
    e.waiter = &w;
    e.index = i;
    e.slot = ops[i].slot;
    enqueue(ops[i].kind == OpKind::kRecv ? ops[i].chan->recvq : ops[i].chan->sendq, &e);
  }
  locks.unlock();

  {
    std::unique_lock lk(w.mu);
    while (!w.done) {
      if (!deadline) {
        w.cv.wait(lk);
      } else if (w.cv.wait_until(lk, *deadline) == std::cv_status::timeout && !w.done &&
                 w.claim(kSelectTimeout)) {
        break;
      }
    }
  }

  locks.lock();
  for (size_t k = 0; k < live; k++) {
    WaitEntry& e = entries[order[k]];
    if (e.queue) unlink(&e);
  }
  locks.unlock();

  int win = w.winner.load(std::memory_order_acquire);
  if (win >= 0 && ops[win].kind == OpKind::kSend && !entries[win].ok) {
    Panic("send on closed channel");
  }
  return win;
}

void closeChan(ChanCore& c) {
  std::lock_guard lk(c.mu);
  if (c.closed) Panic("close of closed channel");
  c.closed = true;
  while (WaitEntry* r = claimFirst(c.recvq)) {
    c.clear(r->slot);
    r->ok = false;
    r->waiter->finish();
  }
  while (WaitEntry* s = claimFirst(c.sendq)) {
    s->ok = false;
    s->waiter->finish();
  }
}

size_t chanLen(ChanCore& c) {
  std::lock_guard lk(c.mu);
  return c.count();
}

std::chrono::steady_clock::time_point deadlineAfter(Duration d) {
  using namespace std::chrono;
  int64_t now = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
  int64_t sum;
  if (__builtin_add_overflow(now, d.Nanoseconds(), &sum)) {
    sum = d.Nanoseconds() > 0 ? INT64_MAX : INT64_MIN;
  }
  return steady_clock::time_point(duration_cast<steady_clock::duration>(nanoseconds(sum)));
}

}  // namespace detail

namespace {

bool recvOne(detail::ChanCore* core, bool nonBlocking, const Duration* bound) {
  detail::Op op{core, detail::OpKind::kRecv, nullptr};
  if (!bound) return detail::selectOps(&op, 1, nonBlocking, nullptr) == 0;
  auto deadline = detail::deadlineAfter(*bound);
  return detail::selectOps(&op, 1, nonBlocking, &deadline) == 0;
}

}  // namespace

Signal::Signal() : core_(detail::newEventCore(1)) {}

void Signal::Notify() const {
  detail::Op op{core_.get(), detail::OpKind::kSend, nullptr};
  detail::selectOps(&op, 1, true, nullptr);
}

void Signal::Wait() const { recvOne(core_.get(), false, nullptr); }
bool Signal::WaitFor(Duration d) const { return recvOne(core_.get(), false, &d); }
bool Signal::TryConsume() const { return recvOne(core_.get(), true, nullptr); }

void DoneChan::Wait() const { recvOne(core_.get(), false, nullptr); }
bool DoneChan::WaitFor(Duration d) const { return recvOne(core_.get(), false, &d); }
bool DoneChan::Closed() const {
  if (!core_) return false;
  std::lock_guard lk(core_->mu);
  return core_->closed;
}

Case Recv(const Signal& s) {
  const auto& core = detail::CaseMaker::core(s);
  return detail::CaseMaker::chan(core, detail::OpKind::kRecv, nullptr);
}

Case Recv(const DoneChan& d) {
  const auto& core = detail::CaseMaker::core(d);
  return detail::CaseMaker::chan(core, detail::OpKind::kRecv, nullptr);
}

Case After(Duration d) { return detail::CaseMaker::after(d); }
Case Default() { return detail::CaseMaker::fallback(); }

int Select(std::span<const Case> cases) {
  size_t n = cases.size();
  detail::SmallBuf<detail::Op> ops(n);
  detail::SmallBuf<int> index(n);
  size_t m = 0;
  int defaultCase = -1;
  int afterCase = -1;
  std::chrono::steady_clock::time_point deadline;
  for (size_t i = 0; i < n; i++) {
    const Case& c = cases[i];
    switch (c.kind_) {
      case Case::Kind::kChan:
        ops[m] = c.op_;
        index[m] = static_cast<int>(i);
        m++;
        break;
      case Case::Kind::kAfter: {
        auto at = detail::deadlineAfter(c.after_);
        if (afterCase < 0 || at < deadline) {
          deadline = at;
          afterCase = static_cast<int>(i);
        }
        break;
      }
      case Case::Kind::kDefault:
        defaultCase = static_cast<int>(i);
        break;
    }
  }
  int r = detail::selectOps(ops.data(), m, defaultCase >= 0, afterCase >= 0 ? &deadline : nullptr);
  if (r == detail::kSelectDefault) return defaultCase;
  if (r == detail::kSelectTimeout) return afterCase;
  return index[r];
}

}  // namespace base
