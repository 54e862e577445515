// Test helpers of the application package: a temporary HOME with the agent's
// variables cleared, an event recorder for the service's sink, and reading the
// files the service writes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <any>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent-client/app.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/time.h"
#include "testsupport/scoped_env.h"

namespace agentclient::apptest {

// Every variable the service reads.
inline const char* const kAgentVariables[] = {
    "ORVANTA_SERVER",         "ORVANTA_API_KEY",
    "ORVANTA_EMAIL",          "ORVANTA_PASSWORD",
    "ORVANTA_HOSTNAME",       "ORVANTA_COMPUTER_UID",
    "ORVANTA_COMPUTER_ID",    "ORVANTA_LOCAL_PRINT_ADDR",
    "ORVANTA_LOCAL_PRINT_ENABLED", "ORVANTA_VIRTUAL_FILE_PRINTER_ENABLED",
    "ORVANTA_VIRTUAL_FILE_PRINTER_DIR", "ORVANTA_PRINTER",
    "ORVANTA_AGENT_UPDATE_MANIFEST_URL", "ORVANTA_AGENT_CDN_RELEASE_BASE_URL",
    "ORVANTA_AGENT_RELEASE_BASE_URL",
};

using testsupport::ScopedEnv;

// A fixture with HOME in a new temporary folder and no agent variable set.
class TempHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = base::fs::MkdirTemp("", "agentclient-home-*");
    ASSERT_TRUE(dir.ok()) << dir.error().Text();
    home_ = *dir;
    env_.Set("HOME", home_);
    for (const char* name : kAgentVariables) env_.Unset(name);
  }
  void TearDown() override {
    if (!home_.empty()) (void)base::fs::RemoveAll(home_);
  }

  std::string appDir() const {
    return base::fs::Join(home_, "Library", "Application Support", "orvanta", "agent-client");
  }
  std::string configPath() const { return base::fs::Join(appDir(), "config.json"); }
  std::string logPath() const { return base::fs::Join(appDir(), "agent.log"); }
  std::string readFile(const std::string& path) const {
    auto data = base::fs::ReadFile(path);
    return data.ok() ? *data : "";
  }
  void writeConfig(const std::string& text) {
    ASSERT_FALSE(base::fs::MkdirAll(appDir(), 0700));
    ASSERT_FALSE(base::fs::WriteFile(configPath(), text, 0600));
  }

  ScopedEnv env_;
  std::string home_;
};

// One event as the sink received it.
struct Event {
  std::string name;
  std::any payload;

  const LogEntry* log() const { return std::any_cast<LogEntry>(&payload); }
  const StatusUpdate* status() const { return std::any_cast<StatusUpdate>(&payload); }
  // "log:<level>:<message>", "status" or the event's name.
  std::string brief() const {
    if (auto* l = log()) return "log:" + l->Level + ":" + l->Message;
    return name;
  }
};

// Records every event of a service.
class EventRecorder {
 public:
  EventSink sink() {
    // Notified under the lock, as a waiter may return, end its test and
    // destroy the recorder as soon as it gets the lock.
    return [this](const std::string& name, const std::any& payload) {
      std::lock_guard lock(mu_);
      events_.push_back({name, payload});
      cv_.notify_all();
    };
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> briefs() const {
    std::vector<std::string> out;
    for (const Event& e : events()) out.push_back(e.brief());
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  // True once some event satisfies match.
  bool waitFor(const std::function<bool(const Event&)>& match,
               base::Duration timeout = 10 * base::Second) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout.chrono(), [&] {
      for (const Event& e : events_) {
        if (match(e)) return true;
      }
      return false;
    });
  }
  // True once a "log" event's message starts with prefix.
  bool waitForLog(const std::string& prefix, base::Duration timeout = 10 * base::Second) const {
    return waitFor([&](const Event& e) { return e.log() && base::HasPrefix(e.log()->Message, prefix); },
                   timeout);
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
};

// Stands in for agentcore::Run: records each run's configuration and ends it
// as the test says (by default when the run's context ends).
class ScriptedRunner {
 public:
  using Body = std::function<base::Error(const base::Context&, const agentcore::Config&,
                                         const agentcore::Hooks&)>;

  explicit ScriptedRunner(Body body = nullptr) : body_(std::move(body)) {}

  AgentRunner runner() {
    return [this](const base::Context& ctx, agentcore::Config cfg, agentcore::Hooks hooks) {
      {
        std::lock_guard lock(mu_);
        configs_.push_back(cfg);
        maxActive_ = std::max(maxActive_, ++active_);
      }
      cv_.notify_all();
      base::Error err;
      if (body_) {
        err = body_(ctx, cfg, hooks);
      } else {
        ctx.Done().Wait();
      }
      {
        std::lock_guard lock(mu_);
        --active_;
      }
      return err;
    };
  }

  std::vector<agentcore::Config> configs() const {
    std::lock_guard lock(mu_);
    return configs_;
  }
  int maxActive() const {
    std::lock_guard lock(mu_);
    return maxActive_;
  }
  // True once n runs have begun.
  bool waitForRuns(size_t n, base::Duration timeout = 10 * base::Second) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout.chrono(), [&] { return configs_.size() >= n; });
  }

 private:
  Body body_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<agentcore::Config> configs_;
  int active_ = 0;
  int maxActive_ = 0;
};

// A service in a temporary HOME whose runs all end before the test does.
class AppTest : public TempHomeTest {
 protected:
  void TearDown() override {
    if (app_) {
      app_->cancelAgentLoop();
      EXPECT_TRUE(app_->waitAgentLoopDone(10 * base::Second)) << "a run did not end";
    }
    TempHomeTest::TearDown();
  }

  // A new service from the environment whose runs go to a scripted runner;
  // the runner lives until the test has ended.
  ScriptedRunner& makeApp(ScriptedRunner::Body body = nullptr) {
    runners_.push_back(std::make_unique<ScriptedRunner>(std::move(body)));
    app_ = NewApp();
    app_->setAgentRunner(runners_.back()->runner());
    app_->setEventSink(events_.sink());
    return *runners_.back();
  }

  std::vector<std::string> logMessages() const {
    std::vector<std::string> out;
    for (const LogEntry& e : app_->GetLogs()) out.push_back(e.Message);
    return out;
  }

  EventRecorder events_;
  std::shared_ptr<App> app_;
  std::vector<std::unique_ptr<ScriptedRunner>> runners_;
};

}  // namespace agentclient::apptest
