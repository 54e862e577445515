// Channels and select: how tasks hand values to each other and wait.
//
// A Chan<T> is a shared handle to a first-in-first-out queue of fixed
// capacity; with capacity 0 every Send waits for a receiver. Close wakes every
// receiver: once the buffered values are drained, Recv gives nullopt. Sending
// on a closed channel, or closing one twice, panics.
//
// A Signal is a capacity-1 channel without a value: Notify never blocks, and
// notifications made while one is pending collapse into it. A DoneChan is the
// receive side of a channel that is only ever closed, such as Context::Done.
//
// Select waits for the first ready case and returns its index. Exactly one
// case takes effect (a receive that loses consumes nothing, a send that loses
// delivers nothing); among cases ready at once one is picked at random:
//
//   std::optional<Job> job;
//   switch (base::Select({base::Recv(ctx.Done()), base::Recv(jobs, &job),
//                         base::Recv(monitor.reconnect), base::After(delay)})) {
//     case 0: return ctx.Err();
//     case 1: if (!job) return {};   // jobs was closed
//             run(*job); break;
//     case 2: reconnectNow(); break;
//     case 3: break;                 // the delay passed
//   }
//
// A Default() case makes the select return at once when nothing is ready.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/time.h"

namespace base {

namespace detail {

struct WaitEntry;

// Blocked senders or receivers of one channel, oldest first.
struct WaitQueue {
  WaitEntry* head = nullptr;
  WaitEntry* tail = nullptr;
};

// The untyped part of a channel; the typed buffer lives in ChanState<T>.
// Receive slots are std::optional<T>* (or null to discard), send slots T*.
class ChanCore {
 public:
  explicit ChanCore(size_t capacity) : cap(capacity) {}
  virtual ~ChanCore() = default;
  ChanCore(const ChanCore&) = delete;
  ChanCore& operator=(const ChanCore&) = delete;

  virtual size_t count() const = 0;
  virtual void push(void* src) = 0;
  virtual void pop(void* dst) = 0;
  virtual void transfer(void* dst, void* src) = 0;
  virtual void clear(void* dst) = 0;

  std::mutex mu;
  const size_t cap;
  bool closed = false;
  WaitQueue recvq;
  WaitQueue sendq;
};

template <class T>
class ChanState final : public ChanCore {
 public:
  // Small capacities get their whole ring at once, so that the first time
  // values wait in the buffer does not allocate either.
  explicit ChanState(size_t capacity) : ChanCore(capacity), ring_(std::min<size_t>(capacity, 64)) {}
  size_t count() const override { return n_; }
  void push(void* src) override {
    if (n_ == ring_.size()) grow();
    ring_[(head_ + n_) % ring_.size()].emplace(std::move(*static_cast<T*>(src)));
    n_++;
  }
  void pop(void* dst) override {
    std::optional<T>& front = ring_[head_];
    if (dst) static_cast<std::optional<T>*>(dst)->emplace(std::move(*front));
    front.reset();
    head_ = (head_ + 1) % ring_.size();
    n_--;
  }
  void transfer(void* dst, void* src) override {
    if (dst) static_cast<std::optional<T>*>(dst)->emplace(std::move(*static_cast<T*>(src)));
  }
  void clear(void* dst) override {
    if (dst) static_cast<std::optional<T>*>(dst)->reset();
  }

 private:
  // A ring that grows up to the capacity and then stays: a channel in steady
  // use allocates nothing.
  void grow() {
    std::vector<std::optional<T>> bigger(std::max<size_t>(ring_.size() * 2, 4));
    for (size_t i = 0; i < n_; i++) bigger[i] = std::move(ring_[(head_ + i) % ring_.size()]);
    ring_ = std::move(bigger);
    head_ = 0;
  }

  std::vector<std::optional<T>> ring_;
  size_t head_ = 0;
  size_t n_ = 0;
};

// A channel without values (signals, done channels, timer fires).
std::shared_ptr<ChanCore> newEventCore(size_t capacity);

enum class OpKind : uint8_t { kRecv, kSend };
struct Op {
  ChanCore* chan;  // null: never ready
  OpKind kind;
  void* slot;
};
inline constexpr int kSelectDefault = -1;
inline constexpr int kSelectTimeout = -2;

// Runs the first ready op, or waits. Returns the op's index, kSelectDefault
// when nonBlocking and nothing is ready, kSelectTimeout when the deadline
// (if given) passed first.
int selectOps(Op* ops, size_t n, bool nonBlocking,
              const std::chrono::steady_clock::time_point* deadline);
void closeChan(ChanCore& c);
size_t chanLen(ChanCore& c);
// now + d, saturating instead of overflowing for huge d.
std::chrono::steady_clock::time_point deadlineAfter(Duration d);

struct CaseMaker;

}  // namespace detail

// A buffered channel handle; copies share the channel.
template <class T>
class Chan {
 public:
  explicit Chan(size_t capacity = 0)
      : state_(std::make_shared<detail::ChanState<T>>(capacity)) {}

  // Blocks until the value is buffered or taken; panics when closed.
  void Send(T value) const {
    detail::Op op{state_.get(), detail::OpKind::kSend, &value};
    detail::selectOps(&op, 1, false, nullptr);
  }
  // Sends only when that needs no waiting; panics when closed.
  bool TrySend(T value) const {
    detail::Op op{state_.get(), detail::OpKind::kSend, &value};
    return detail::selectOps(&op, 1, true, nullptr) == 0;
  }
  // The next value; nullopt once the channel is closed and drained.
  std::optional<T> Recv() const {
    std::optional<T> out;
    detail::Op op{state_.get(), detail::OpKind::kRecv, &out};
    detail::selectOps(&op, 1, false, nullptr);
    return out;
  }
  // A value ready now; nullopt when none is (empty, or closed and drained).
  std::optional<T> TryRecv() const {
    std::optional<T> out;
    detail::Op op{state_.get(), detail::OpKind::kRecv, &out};
    detail::selectOps(&op, 1, true, nullptr);
    return out;
  }
  void Close() const { detail::closeChan(*state_); }
  size_t Len() const { return detail::chanLen(*state_); }
  size_t Cap() const { return state_->cap; }

 private:
  friend struct detail::CaseMaker;
  std::shared_ptr<detail::ChanState<T>> state_;
};

// A capacity-1 notification; copies share it.
class Signal {
 public:
  Signal();
  // Never blocks; dropped when a notification is already pending.
  void Notify() const;
  void Wait() const;
  // False when d passed without a notification.
  bool WaitFor(Duration d) const;
  // Takes a pending notification, if any.
  bool TryConsume() const;

 private:
  friend struct detail::CaseMaker;
  std::shared_ptr<detail::ChanCore> core_;
};

// The receive side of a channel that is closed once, never sent on.
// A default DoneChan never closes (the Done of a context that cannot end).
class DoneChan {
 public:
  DoneChan() = default;
  explicit DoneChan(std::shared_ptr<detail::ChanCore> core) : core_(std::move(core)) {}
  void Wait() const;
  // False when d passed first.
  bool WaitFor(Duration d) const;
  bool Closed() const;

 private:
  friend struct detail::CaseMaker;
  std::shared_ptr<detail::ChanCore> core_;
};

// One case of a Select; made by Recv, Send, After and Default.
class Case {
 private:
  friend struct detail::CaseMaker;
  friend int Select(std::span<const Case> cases);
  enum class Kind : uint8_t { kChan, kAfter, kDefault };
  Case() = default;

  Kind kind_ = Kind::kChan;
  detail::Op op_{nullptr, detail::OpKind::kRecv, nullptr};
  std::shared_ptr<detail::ChanCore> keep_;  // keeps the channel alive while selecting
  std::shared_ptr<void> value_;             // what a send case offers
  Duration after_;
};

namespace detail {
struct CaseMaker {
  static Case chan(std::shared_ptr<ChanCore> core, OpKind kind, void* slot,
                   std::shared_ptr<void> value = nullptr) {
    Case c;
    c.op_ = Op{core.get(), kind, slot};
    c.keep_ = std::move(core);
    c.value_ = std::move(value);
    return c;
  }
  static Case after(Duration d) {
    Case c;
    c.kind_ = Case::Kind::kAfter;
    c.after_ = d;
    return c;
  }
  static Case fallback() {
    Case c;
    c.kind_ = Case::Kind::kDefault;
    return c;
  }
  template <class T>
  static const std::shared_ptr<ChanState<T>>& state(const Chan<T>& ch) { return ch.state_; }
  static const std::shared_ptr<ChanCore>& core(const Signal& s) { return s.core_; }
  static const std::shared_ptr<ChanCore>& core(const DoneChan& d) { return d.core_; }
};
}  // namespace detail

// Receives from ch; the value (nullopt when ch is closed) goes to *out if given.
template <class T>
Case Recv(const Chan<T>& ch, std::optional<T>* out = nullptr) {
  return detail::CaseMaker::chan(detail::CaseMaker::state(ch), detail::OpKind::kRecv, out);
}
// Consumes the signal's pending notification.
Case Recv(const Signal& s);
// Fires once the channel is closed.
Case Recv(const DoneChan& d);

// Sends value on ch; panics when ch is closed.
template <class T, class V>
Case Send(const Chan<T>& ch, V&& value) {
  auto held = std::make_shared<T>(std::forward<V>(value));
  void* slot = held.get();
  return detail::CaseMaker::chan(detail::CaseMaker::state(ch), detail::OpKind::kSend, slot,
                                 std::move(held));
}

// Fires when d has passed since the select began (at once when d <= 0).
Case After(Duration d);
// Taken when no other case is ready.
Case Default();

// Waits for one case and returns its index in the list.
int Select(std::span<const Case> cases);
inline int Select(std::initializer_list<Case> cases) {
  return Select(std::span<const Case>(cases.begin(), cases.size()));
}

}  // namespace base
