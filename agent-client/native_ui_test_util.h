// Test helpers of the agent's window: a scripted stand-in for the service and
// an update queue that the test drains on its own thread, which plays the UI
// thread.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent-client/app.h"
#include "agent-client/native_ui.h"
#include "base/errors.h"
#include "base/time.h"

namespace agentclient::uitest {

// Records every call with the calling thread; answers from a script. Safe on
// any thread.
class fakeService final : public appService {
  template <class F>
  auto locked(F&& fn) -> decltype(fn()) {
    std::lock_guard lock(mu_);
    return fn();
  }

 public:
  struct call {
    std::string what;  // "ConfigureAuth(s,m,k,e,p,h)", "SetServer(x)", ...
    std::thread::id thread;
    std::chrono::steady_clock::time_point at;
  };

  // Scripted answers.
  void setStatus(StatusUpdate s) { locked([&] { status_ = std::move(s); }); }
  void setConfig(AgentConfig c) { locked([&] { config_ = std::move(c); }); }
  void setLogs(std::vector<LogEntry> l) { locked([&] { logs_ = std::move(l); }); }
  void setServerFields(std::string server, std::string hostname) {
    locked([&] {
      server_ = std::move(server);
      hostname_ = std::move(hostname);
    });
  }
  // The error the named operation returns ("ConfigureAuth", "SetServer", ...).
  void failWith(const std::string& op, base::Error err) { locked([&] { errors_[op] = std::move(err); }); }
  // The named operation throws what this function throws.
  void throwIn(const std::string& op, std::function<void()> thrower) {
    locked([&] { throwers_[op] = std::move(thrower); });
  }
  // The update checks' answers, one each, in turn; the last one repeats.
  void setUpdateChecks(std::vector<base::Result<UpdateCheckResult>> answers) {
    locked([&] { checks_ = std::move(answers); });
  }
  // Each update check takes this long.
  void setCheckDuration(base::Duration d) { locked([&] { checkDuration_ = d; }); }
  // Runs right after the next GetStatus has taken its copy, on the reading
  // thread: stands for the agent reporting at that moment.
  void afterNextStatusRead(std::function<void()> fn) { locked([&] { afterStatusRead_ = std::move(fn); }); }

  // Holds the named operation until release; started() tells once it waits.
  void hold(const std::string& op) { locked([&] { held_[op] = false; }); }
  void release(const std::string& op) {
    locked([&] { held_[op] = true; });
    cv_.notify_all();
  }
  bool waitStarted(const std::string& op, base::Duration timeout = 10 * base::Second) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout.chrono(), [&] { return started_.count(op) > 0; });
  }
  bool waitCalls(size_t n, base::Duration timeout = 10 * base::Second) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout.chrono(), [&] { return calls_.size() >= n; });
  }

  // Hands an event to the installed sink, as the service does.
  void emit(const std::string& name, std::any payload = {}) {
    EventSink sink;
    locked([&] { sink = sink_; });
    if (sink) sink(name, payload);
  }

  std::vector<call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The calls' texts, reads of the status, logs, settings and fields left out.
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const call& c : calls()) {
      if (c.what != "GetStatus" && c.what != "GetConfig" && c.what != "GetLogs" && c.what != "server" &&
          c.what != "hostname") {
        out.push_back(c.what);
      }
    }
    return out;
  }

  void setEventSink(EventSink sink) override { locked([&] { sink_ = std::move(sink); }); }
  StatusUpdate GetStatus() override {
    enter("GetStatus", "GetStatus");
    std::function<void()> after;
    StatusUpdate s;
    locked([&] {
      s = status_;
      after = std::exchange(afterStatusRead_, nullptr);
    });
    if (after) after();
    return s;
  }
  std::vector<LogEntry> GetLogs() override {
    enter("GetLogs", "GetLogs");
    return locked([&] { return logs_; });
  }
  AgentConfig GetConfig() override {
    enter("GetConfig", "GetConfig");
    return locked([&] { return config_; });
  }
  std::string server() override {
    enter("server", "server");
    return locked([&] { return server_; });
  }
  std::string hostname() override {
    enter("hostname", "hostname");
    return locked([&] { return hostname_; });
  }
  base::Error ConfigureAuth(const std::string& server, const std::string& mode, const std::string& apiKey,
                            const std::string& email, const std::string& password,
                            const std::string& hostname) override {
    return enter("ConfigureAuth",
                 "ConfigureAuth(" + server + "," + mode + "," + apiKey + "," + email + "," + password + "," +
                     hostname + ")");
  }
  void RestartAgent() override { (void)enter("RestartAgent", "RestartAgent"); }
  base::Error SetServer(const std::string& server) override {
    return enter("SetServer", "SetServer(" + server + ")");
  }
  base::Error SetLocalPrintEnabled(bool enabled) override {
    return enter("SetLocalPrintEnabled", std::string("SetLocalPrintEnabled(") + (enabled ? "true" : "false") + ")");
  }
  base::Error SetVirtualFilePrinterEnabled(bool enabled) override {
    return enter("SetVirtualFilePrinterEnabled",
                 std::string("SetVirtualFilePrinterEnabled(") + (enabled ? "true" : "false") + ")");
  }
  base::Error SetLaunchAtLoginEnabled(bool enabled) override {
    return enter("SetLaunchAtLoginEnabled",
                 std::string("SetLaunchAtLoginEnabled(") + (enabled ? "true" : "false") + ")");
  }
  base::Error clearAuthState(const std::string& reason) override {
    return enter("clearAuthState", "clearAuthState(" + reason + ")");
  }
  base::Result<UpdateCheckResult> CheckForUpdates() override {
    base::Error err = enter("CheckForUpdates", "CheckForUpdates");
    std::this_thread::sleep_for(locked([&] { return checkDuration_; }).chrono());
    if (err) return err;
    std::lock_guard lock(mu_);
    if (checks_.empty()) return UpdateCheckResult{};
    base::Result<UpdateCheckResult> answer = checks_.front();
    if (checks_.size() > 1) checks_.erase(checks_.begin());
    return answer;
  }
  base::Error StartSelfUpdate() override { return enter("StartSelfUpdate", "StartSelfUpdate"); }

 private:
  // Records the call, waits while the operation is held, throws or returns
  // its scripted error.
  base::Error enter(const std::string& op, const std::string& what) {
    std::function<void()> thrower;
    base::Error err;
    {
      std::unique_lock lock(mu_);
      calls_.push_back({what, std::this_thread::get_id(), std::chrono::steady_clock::now()});
      started_.insert(op);
      cv_.notify_all();
      cv_.wait(lock, [&] {
        auto it = held_.find(op);
        return it == held_.end() || it->second;
      });
      if (auto it = throwers_.find(op); it != throwers_.end()) thrower = it->second;
      if (auto it = errors_.find(op); it != errors_.end()) err = it->second;
    }
    if (thrower) thrower();
    return err;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<call> calls_;
  std::set<std::string> started_;
  std::map<std::string, bool> held_;  // false while held
  std::map<std::string, base::Error> errors_;
  std::map<std::string, std::function<void()>> throwers_;
  std::vector<base::Result<UpdateCheckResult>> checks_;
  std::function<void()> afterStatusRead_;
  base::Duration checkDuration_;
  StatusUpdate status_;
  AgentConfig config_;
  std::vector<LogEntry> logs_;
  std::string server_, hostname_;
  EventSink sink_;
};

// The window's update operation as a first-in-first-out queue; the test
// thread runs what was posted, as the UI thread would.
class updateQueue {
 public:
  std::function<void(std::function<void()>)> poster() {
    // Notified under the lock: the test thread may take what was posted, end
    // and destroy the queue as soon as it gets the lock.
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
      cv_.notify_all();
    };
  }
  // Runs everything posted so far, in order; returns how many ran.
  int drain() {
    int ran = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) return ran;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
      ran++;
    }
  }
  // Waits until something is posted, then drains; false when nothing came.
  bool waitDrain(base::Duration timeout = 10 * base::Second) {
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, timeout.chrono(), [&] { return !queue_.empty(); })) return false;
    }
    drain();
    return true;
  }
  size_t pending() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// A controller on a fake service, its update wired to a queue and the
// service's events handed to receive through it, as start-up does.
struct wiredUI {
  std::shared_ptr<fakeService> service = std::make_shared<fakeService>();
  updateQueue queue;
  std::shared_ptr<nativeUI> ui;

  void make(bool preview = false) {
    ui = newNativeUI(service, preview);
    ui->update = queue.poster();
    std::weak_ptr<nativeUI> weak = ui;
    service->setEventSink([weak, post = ui->update](const std::string& name, const std::any& payload) {
      post([weak, name, payload] {
        if (auto ui = weak.lock()) ui->receive(name, payload);
      });
    });
  }
  // Waits until no task holds the controller any more.
  bool released(base::Duration timeout = 10 * base::Second) {
    auto until = std::chrono::steady_clock::now() + timeout.chrono();
    while (ui.use_count() > 1) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Drains until the running action or check has handed back.
  bool settle(base::Duration timeout = 10 * base::Second) {
    while (ui->busy) {
      if (!queue.waitDrain(timeout)) return false;
    }
    queue.drain();
    return true;
  }
};

}  // namespace agentclient::uitest
