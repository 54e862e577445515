/*
 * Builds contexts as chains of nodes that do not change once handed out, with cancellation kept in
 * a separate CancelState that value nodes share with their parent. Ending a state records its
 * error, closes its done channel, ends its children and starts its AfterFunc functions in tasks of
 * their own. Registration and ending meet under the state's mu, so a newcomer is either listed in
 * time or sees the error. The code holds the mu of one state at a time, never a parent's and a
 * child's together.
 */
#include "base/context.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/task.h"
#include "base/timer.h"

namespace base {
namespace detail {

using Clock = std::chrono::steady_clock;

// The state leaves kWaiting once, so fn is started at most once, and a stop function returns true
// only if it kept fn from starting.
struct AfterFuncState {
  static constexpr int kWaiting = 0;
  static constexpr int kStarted = 1;
  static constexpr int kStopped = 2;

  // Starting and stopping race for the one transition away from kWaiting.
  bool claim(int to) {
    int expected = kWaiting;
    return state.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
  }

  std::atomic<int> state{kWaiting};
  std::function<void()> fn;
};

// The cancellation of one WithCancel/WithDeadline context. The parent holds
// its children until they end, as cancelling must reach every one of them.
struct CancelState {
  CancelState(const std::shared_ptr<CancelState>& p, std::optional<Clock::time_point> d)
      : deadline(d), parent(p) {}

  std::mutex mu;
  Error err;  // guarded by mu, as are the three below
  std::unordered_map<CancelState*, std::shared_ptr<CancelState>> children;
  std::vector<std::shared_ptr<AfterFuncState>> afterFuncs;
  std::shared_ptr<TimerState> timer;

  const std::shared_ptr<ChanCore> done = newEventCore(0);
  // The effective deadline, which may be inherited: WithCancel copies its parent's. Being const,
  // it is read without mu.
  const std::optional<Clock::time_point> deadline;
  // Weak because the parent holds its children strongly; a strong link back would form a cycle. If
  // the parent is gone, there is nothing to leave.
  const std::weak_ptr<CancelState> parent;
};

struct ContextNode {
  std::shared_ptr<const ContextNode> parent;
  const void* key = nullptr;
  std::shared_ptr<const void> value;
  std::shared_ptr<CancelState> cancel;  // the nearest context that can end; null: never ends
};

struct ContextAccess {
  static const std::shared_ptr<const ContextNode>& node(const Context& ctx) { return ctx.node_; }
  static Context make(std::shared_ptr<const ContextNode> node) { return Context(std::move(node)); }
  static std::shared_ptr<CancelState> cancelOf(const Context& ctx) {
    return ctx.node_ ? ctx.node_->cancel : nullptr;
  }
};

namespace {

// Ends c and everything below it; the first call wins and later ones leave err as it is. detach is
// false where the parent's map does not hold c: for children already swapped out of it and for a
// context created under an ended parent.
void cancel(const std::shared_ptr<CancelState>& c, const Error& err, bool detach) {
  // Leave the parent first, so that whoever sees Done closed also sees the
  // parent no longer holding this context.
  if (detach) {
    if (auto p = c->parent.lock()) {
      std::lock_guard lk(p->mu);
      p->children.erase(c.get());
    }
  }
  std::unordered_map<CancelState*, std::shared_ptr<CancelState>> children;
  std::vector<std::shared_ptr<AfterFuncState>> afterFuncs;
  std::shared_ptr<TimerState> timer;
  {
    std::lock_guard lk(c->mu);
    if (c->err) return;
    c->err = err;
    // The lists are taken under the lock but worked through after it is released, as ending a
    // child locks that child's mu. Since err is already set, nobody adds to the emptied lists.
    children.swap(c->children);
    afterFuncs.swap(c->afterFuncs);
    timer = std::move(c->timer);
    closeChan(*c->done);
  }
  if (timer) stopInlineTimer(timer);
  for (auto& [ptr, child] : children) cancel(child, err, false);
  for (auto& a : afterFuncs) {
    if (a->claim(AfterFuncState::kStarted)) Go([a] { a->fn(); });
  }
}

ContextWithCancel newCancelContext(const Context& parent,
                                   std::optional<Clock::time_point> deadline) {
  const auto& parentNode = ContextAccess::node(parent);
  std::shared_ptr<CancelState> p = ContextAccess::cancelOf(parent);
  auto c = std::make_shared<CancelState>(p, deadline);
  auto node = std::make_shared<ContextNode>();
  node->parent = parentNode;
  node->cancel = c;
  if (p) {
    Error parentErr;
    {
      // Checking err and adding the child must share one lock; otherwise the parent could end in
      // between and never reach c.
      std::lock_guard lk(p->mu);
      if (p->err) {
        parentErr = p->err;
      } else {
        p->children.emplace(c.get(), c);
      }
    }
    if (parentErr) cancel(c, parentErr, false);
  }
  return {ContextAccess::make(std::move(node)), [c] { cancel(c, Canceled, true); }};
}

}  // namespace

Context withValue(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  auto node = std::make_shared<ContextNode>();
  node->parent = ContextAccess::node(parent);
  node->key = key;
  node->value = std::move(value);
  node->cancel = ContextAccess::cancelOf(parent);
  return ContextAccess::make(std::move(node));
}

// For a context made by withValue this counts the children of the nearest context that can end.
size_t contextChildren(const Context& ctx) {
  auto c = ContextAccess::cancelOf(ctx);
  if (!c) return 0;
  std::lock_guard lk(c->mu);
  return c->children.size();
}

}  // namespace detail

using detail::ContextAccess;

DoneChan Context::Done() const {
  if (!node_ || !node_->cancel) return DoneChan();
  return DoneChan(node_->cancel->done);
}

Error Context::Err() const {
  if (!node_ || !node_->cancel) return Error();
  std::lock_guard lk(node_->cancel->mu);
  return node_->cancel->err;
}

std::optional<std::chrono::steady_clock::time_point> Context::Deadline() const {
  if (!node_ || !node_->cancel) return std::nullopt;
  return node_->cancel->deadline;
}

const void* Context::value(const void* key) const {
  // The search runs from the innermost node outward, so a nearer value hides one set further up
  // under the same address.
  for (const detail::ContextNode* n = node_.get(); n; n = n->parent.get()) {
    if (n->key == key) return n->value.get();
  }
  return nullptr;
}

Context Background() { return Context(); }
Context TODO() { return Context(); }

ContextWithCancel WithCancel(const Context& parent) {
  return detail::newCancelContext(parent, parent.Deadline());
}

ContextWithCancel WithDeadline(const Context& parent,
                               std::chrono::steady_clock::time_point deadline) {
  auto parentDeadline = parent.Deadline();
  // If the parent ends at 5 s and 10 s is asked for, the parent's own end reaches the child first,
  // so no second timer is needed.
  if (parentDeadline && *parentDeadline <= deadline) return WithCancel(parent);
  ContextWithCancel r = detail::newCancelContext(parent, deadline);
  auto c = ContextAccess::cancelOf(r.ctx);
  if (deadline <= std::chrono::steady_clock::now()) {
    detail::cancel(c, DeadlineExceeded, true);
    return r;
  }
  // The parent may have ended c since it was created, and a timer stored after that would not be
  // stopped. The callback also needs this mutex to end c, so it cannot get ahead of the assignment
  // to c->timer.
  std::lock_guard lk(c->mu);
  if (!c->err) {
    // The timer holds c until it fires or the context ends, as a deadline must
    // end the context even when nobody keeps a handle to it.
    c->timer = detail::startInlineTimer(deadline, [c] { detail::cancel(c, DeadlineExceeded, true); });
  }
  return r;
}

ContextWithCancel WithDeadline(const Context& parent, const Time& deadline) {
  return WithDeadline(parent, detail::deadlineAfter(Until(deadline)));
}

ContextWithCancel WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, detail::deadlineAfter(timeout));
}

// The parent link keeps values reachable, while the null cancel means no deadline, no error and a
// Done that never closes.
Context WithoutCancel(const Context& parent) {
  auto node = std::make_shared<detail::ContextNode>();
  node->parent = ContextAccess::node(parent);
  return ContextAccess::make(std::move(node));
}

std::function<bool()> AfterFunc(const Context& ctx, std::function<void()> fn) {
  using detail::AfterFuncState;
  auto a = std::make_shared<AfterFuncState>();
  a->fn = std::move(fn);
  auto c = ContextAccess::cancelOf(ctx);
  if (c) {
    bool ended;
    {
      std::lock_guard lk(c->mu);
      ended = static_cast<bool>(c->err);
      if (!ended) c->afterFuncs.push_back(a);
    }
    if (ended && a->claim(AfterFuncState::kStarted)) Go([a] { a->fn(); });
  }
  std::weak_ptr<detail::CancelState> weak = c;
  return [a, weak] {
    if (!a->claim(AfterFuncState::kStopped)) return false;
    if (auto c = weak.lock()) {
      std::lock_guard lk(c->mu);
      // Removing the entry keeps stopped functions from piling up in a long-lived context. It
      // finds nothing if cancel has already taken the list.
      std::erase(c->afterFuncs, a);
    }
    return true;
  };
}

Error Sleep(const Context& ctx, Duration d) {
  if (Error err = ctx.Err()) return err;
  if (d <= Duration()) return Error();
  // If the context ends just as d passes, either case may be picked, so an empty Error does not
  // prove that the context is still live.
  if (Select({Recv(ctx.Done()), After(d)}) == 0) return ctx.Err();
  return Error();
}

}  // namespace base
