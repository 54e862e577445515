// The one backend of the darwin test binary, over the stand-in, with a
// handler that records every callback. Initialised on first use; each test
// process (death tests included) gets its own.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelo/internal/darwin/app.h"

namespace darwin {

class Recorder final : public platform::AppHandler {
 public:
  void Activated(bool visible) override { note(visible ? "Activated(true)" : "Activated(false)"); }
  void DidBecomeActive() override { note("DidBecomeActive"); }
  void DidResignActive() override { note("DidResignActive"); }
  void Dispatch() override;
  void DisplaysChanged() override { note("DisplaysChanged"); }
  void HotkeyPressed(int id) override { note("HotkeyPressed(" + std::to_string(id) + ")"); }
  void MenuItemClicked(int id) override { note("MenuItemClicked(" + std::to_string(id) + ")"); }
  void NotificationClicked(const std::string& id) override { note("NotificationClicked(" + id + ")"); }
  void OpenFiles(const std::vector<std::string>& paths) override { note("OpenFiles(" + joined(paths) + ")"); }
  void OpenURLs(const std::vector<std::string>& urls) override { note("OpenURLs(" + joined(urls) + ")"); }
  void PowerEvent(const std::string& kind) override { note("PowerEvent(" + kind + ")"); }
  bool QuitRequested() override;
  void Ready() override { note("Ready"); }
  void Terminating() override { note("Terminating"); }
  void ThemeChanged() override { note("ThemeChanged"); }

  void note(const std::string& what);
  // The calls since the last take, space-separated.
  std::string take();
  // What QuitRequested answers.
  void answerQuit(bool yes);
  // Runs inside every Dispatch; main thread.
  void onDispatch(std::function<void()> fn);

 private:
  static std::string joined(const std::vector<std::string>& items);
  std::mutex mu_;
  std::vector<std::string> calls_;
  bool quitAnswer_ = true;
  std::function<void()> onDispatch_;
};

// Starts each test from a quiet, launched application on the Manual clock,
// with empty records and an inner autorelease pool.
class QuietBackend : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Lets the main loop carry out what the system queued.
  static void settle();
  // Runs the test inside an application bundle at path; the executable's
  // folder is the main bundle again after the test.
  void useBundle(const std::string& path, const std::map<std::string, std::string>& info);

 private:
  void* pool_ = nullptr;
  std::optional<std::string> bundle_;  // the main bundle's path before useBundle
};

Backend& backend();
Recorder& recorder();
// Runs fn on a task of its own and waits for it: a stop (an uncaught panic)
// there ends the process the way it ends a program.
void asTask(const std::function<void()>& fn);
// Steps the backend (Manual clock: no real waiting) until done() holds, at most n times.
bool stepUntil(const std::function<bool()>& done, int n = 20);

}  // namespace darwin
