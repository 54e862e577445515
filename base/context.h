// Contexts: cancellation, deadlines and values for a tree of work.
//
// A Context is a cheap shared handle; a default one is the background context,
// which never ends. Contexts derived from a parent form a tree: ending one (by
// its cancel function or its deadline) ends everything derived from it. Work
// watches ctx.Done() in a Select, or checks ctx.Err():
//
//   auto [runCtx, cancel] = base::WithCancel(appCtx);
//   base::Go([runCtx] { agentcore::Run(runCtx, cfg, hooks); });
//   ...
//   cancel();  // Run sees runCtx.Done() close; Err() is base::Canceled
//
//   auto [probeCtx, stop] = base::WithTimeout(ctx, 3 * base::Second);
//   base::Error err = probe(probeCtx);
//   stop();    // always call it: that detaches the context from its parent
//   if (base::Is(err, base::DeadlineExceeded)) ...
//
// Values travel down the tree under typed keys, compared by identity:
//
//   inline const base::ContextKey<std::shared_ptr<Monitor>> kMonitorKey{"network monitor"};
//   ctx = base::WithValue(ctx, kMonitorKey, monitor);
//   if (auto m = ctx.Value(kMonitorKey)) (*m)->reconnect.Wait();
//
// AfterFunc(ctx, fn) runs fn on a new task once ctx ends. Cancel functions may
// be called any number of times, from any task.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/chan.h"
#include "base/errors.h"
#include "base/time.h"

namespace base {

// Err() of a context ended by its cancel function (or its parent's).
inline const Error& Canceled = NewSentinel("context canceled");
// Err() of a context whose deadline passed.
inline const Error& DeadlineExceeded = NewSentinel("context deadline exceeded");

namespace detail {
struct ContextNode;
struct ContextAccess;
}  // namespace detail

// A key for WithValue; each key object is distinct, whatever its name.
template <class T>
class ContextKey {
 public:
  constexpr explicit ContextKey(const char* name) : name_(name) {}
  ContextKey(const ContextKey&) = delete;
  ContextKey& operator=(const ContextKey&) = delete;
  const char* name() const { return name_; }

 private:
  const char* name_;
};

class Context {
 public:
  // The background context: never ends, no deadline, no values.
  Context() = default;

  // Closed once the context ends; never closes for the background context.
  DoneChan Done() const;
  // Empty while the context runs; then Canceled or DeadlineExceeded.
  Error Err() const;
  // The time by which the context ends by itself, if any.
  std::optional<std::chrono::steady_clock::time_point> Deadline() const;
  // The value stored under key here or in an ancestor (the nearest wins).
  template <class T>
  std::optional<T> Value(const ContextKey<T>& key) const {
    const void* v = value(&key);
    if (!v) return std::nullopt;
    return *static_cast<const T*>(v);
  }

 private:
  friend struct detail::ContextAccess;
  explicit Context(std::shared_ptr<const detail::ContextNode> node) : node_(std::move(node)) {}
  const void* value(const void* key) const;
  std::shared_ptr<const detail::ContextNode> node_;
};

using CancelFunc = std::function<void()>;

// A derived context and the function that ends it.
struct ContextWithCancel {
  Context ctx;
  CancelFunc cancel;
};

Context Background();
// Marks a place that should get a real context.
Context TODO();

ContextWithCancel WithCancel(const Context& parent);
// Ends with DeadlineExceeded at deadline (or with the parent, if that is sooner).
ContextWithCancel WithDeadline(const Context& parent,
                               std::chrono::steady_clock::time_point deadline);
// The same for a wall-clock deadline; its monotonic reading is used when it has one.
ContextWithCancel WithDeadline(const Context& parent, const Time& deadline);
ContextWithCancel WithTimeout(const Context& parent, Duration timeout);
// Keeps the parent's values but never ends.
Context WithoutCancel(const Context& parent);

namespace detail {
Context withValue(const Context& parent, const void* key, std::shared_ptr<const void> value);
// How many derived contexts wait on ctx's cancellation (for tests of detaching).
size_t contextChildren(const Context& ctx);
}  // namespace detail

template <class T, class V>
Context WithValue(const Context& parent, const ContextKey<T>& key, V&& value) {
  return detail::withValue(parent, &key, std::make_shared<const T>(std::forward<V>(value)));
}

// Runs fn on a new task once ctx ends (at once when it already has). The
// returned stop function cancels that; it returns true when it kept fn from
// starting, false when fn had started or was already stopped.
std::function<bool()> AfterFunc(const Context& ctx, std::function<void()> fn);

// Waits d, or less when ctx ends first: then returns ctx.Err().
Error Sleep(const Context& ctx, Duration d);

}  // namespace base
