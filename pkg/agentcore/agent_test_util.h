// Helpers shared by the agent's tests: a log and status recorder for Hooks,
// and running Run on a task of its own.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/strings.h"
#include "base/task.h"
#include "pkg/agentcore/agent.h"

namespace agentcore::agenttest {

// Records what the agent tells the application.
class Recorder {
 public:
  Hooks hooks() {
    return {.OnLog = [this](const std::string& level, const std::string& message) {
              {
                std::lock_guard lock(mu_);
                logs_.push_back(level + " " + message);
              }
              cv_.notify_all();
            },
            .OnStatus = [this](const Status& s) {
              {
                std::lock_guard lock(mu_);
                statuses_.push_back(s);
              }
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

// Run on a task of its own; result() waits for its end (bounded).
class RunningAgent {
 public:
  RunningAgent(Config cfg, Hooks hooks) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    base::Go([ctx, cfg, hooks, done = done_] { done.Send(Run(ctx, cfg, hooks)); });
  }
  ~RunningAgent() {
    cancel_();
    if (!finished_) done_.Recv();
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
