// Helpers shared by the agent's tests: a log and status recorder for Hooks,
// running Run on a task of its own, and waiting for a test's own tasks.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/task.h"
#include "pkg/agentcore/agent.h"

namespace agentcore::agenttest {

// Records what the agent tells the application.
class Recorder {
 public:
  Hooks hooks() {
    // Notified under the lock, as a waiter may return, end its test and
    // destroy the recorder as soon as it gets the lock.
    return {.OnLog = [this](const std::string& level, const std::string& message) {
              std::lock_guard lock(mu_);
              logs_.push_back(level + " " + message);
              cv_.notify_all();
            },
            .OnStatus = [this](const Status& s) {
              std::lock_guard lock(mu_);
              statuses_.push_back(s);
              cv_.notify_all();
            }};
  }

  std::vector<std::string> logs() const {
    std::lock_guard lock(mu_);
    return logs_;
  }
  std::vector<Status> statuses() const {
    std::lock_guard lock(mu_);
    return statuses_;
  }
  // Lines that start with prefix ("warn register failed").
  std::vector<std::string> logsWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : logs()) {
      if (base::HasPrefix(l, prefix)) out.push_back(l);
    }
    return out;
  }
  // True once n lines start with prefix.
  bool waitLog(const std::string& prefix, size_t n = 1, base::Duration timeout = 10 * base::Second) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout.chrono(), [&] {
      size_t count = 0;
      for (const auto& l : logs_) count += base::HasPrefix(l, prefix);
      return count >= n;
    });
  }
  bool waitStatus(const std::function<bool(const Status&)>& match,
                  base::Duration timeout = 10 * base::Second) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout.chrono(), [&] {
      for (const auto& s : statuses_) {
        if (match(s)) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> logs_;
  std::vector<Status> statuses_;
};

// A new folder for a test's files, removed with all it holds when it goes;
// path() is empty when it could not be made.
//
//   agenttest::TempFolder dir("ledger-*");
//   ASSERT_FALSE(dir.path().empty());
//   const std::string ledger = dir.join("job-ledger");
class TempFolder {
 public:
  explicit TempFolder(std::string_view pattern) : path_(base::fs::MkdirTemp("", pattern).value_or("")) {}
  ~TempFolder() {
    if (!path_.empty()) (void)base::fs::RemoveAll(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string join(const std::string& name) const { return base::fs::Join(path_, name); }

 private:
  std::string path_;
};

// True once ready() holds, looked at every 20 ms for at most bound.
inline bool eventually(const std::function<bool()>& ready, base::Duration bound) {
  const auto deadline = base::MonoNow() + bound.chrono();
  while (!ready()) {
    if (base::MonoNow() >= deadline) return false;
    (void)base::Sleep(base::Background(), 20 * base::Millisecond);
  }
  return true;
}

// How long a test waits for a task of its own to end once told to. A task
// that uses the test's objects must end before the test returns, so past
// this bound the process ends with a message instead.
inline constexpr base::Duration kTaskEndBound = 60 * base::Second;

[[noreturn]] inline void abortTaskOutlivesTest(const char* what) {
  std::fprintf(stderr, "%s did not end within %s; it would outlive the test's objects\n", what,
               kTaskEndBound.String().c_str());
  std::abort();
}

// Waits for a task of the test that notifies done as it ends.
inline void awaitTaskEnd(const base::Signal& done, const char* what) {
  if (!done.WaitFor(kTaskEndBound)) abortTaskOutlivesTest(what);
}

// A task of the test that uses the test's objects: fn runs with a context
// that stop() and the destructor end, and neither returns before fn has.
//
//   agenttest::ScopedTask loop("the re-report loop", [&](const base::Context& ctx) {
//     watchPrinterReports(ctx, ...);
//   });
//   EXPECT_TRUE(loop.stop(kWait));
class ScopedTask {
 public:
  ScopedTask(std::string what, std::function<void(const base::Context&)> fn,
             const base::Context& parent = base::Background())
      : what_(std::move(what)) {
    auto [ctx, cancel] = base::WithCancel(parent);
    cancel_ = cancel;
    base::Go([ctx, fn = std::move(fn), done = done_] {
      fn(ctx);
      done.Notify();
    });
  }
  ~ScopedTask() {
    if (!stop(kTaskEndBound)) abortTaskOutlivesTest(what_.c_str());
  }
  ScopedTask(const ScopedTask&) = delete;
  ScopedTask& operator=(const ScopedTask&) = delete;

  // Ends the context; true once fn has returned, within bound.
  bool stop(base::Duration bound) {
    cancel_();
    ended_ = ended_ || done_.WaitFor(bound);
    return ended_;
  }

 private:
  std::string what_;
  base::CancelFunc cancel_;
  base::Signal done_;
  bool ended_ = false;
};

// Run on a task of its own; result() waits for its end (bounded). Going, it
// cancels the run and waits until Run has returned.
class RunningAgent {
 public:
  RunningAgent(Config cfg, Hooks hooks) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    base::Go([ctx, cfg, hooks, done = done_] { done.Send(Run(ctx, cfg, hooks)); });
  }
  ~RunningAgent() {
    cancel_();
    if (!result(kTaskEndBound)) abortTaskOutlivesTest("agentcore::Run");
  }
  void cancel() { cancel_(); }
  // The result, or nullopt when Run has not returned within timeout.
  std::optional<base::Error> result(base::Duration timeout = 10 * base::Second) {
    if (finished_) return result_;
    std::optional<base::Error> got;
    if (base::Select({base::Recv(done_, &got), base::After(timeout)}) != 0) return std::nullopt;
    finished_ = true;
    result_ = *got;
    return result_;
  }

 private:
  base::CancelFunc cancel_;
  base::Chan<base::Error> done_{1};
  bool finished_ = false;
  base::Error result_;
};

}  // namespace agentcore::agenttest
