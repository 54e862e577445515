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
#include "qelo/internal/platform/window.h"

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

// Records the window's events in order; ShouldClose answers as told.
class WindowRecorder final : public platform::WindowHandler {
 public:
  void Blurred() override { note("Blurred"); }
  void Closed() override {
    note("Closed");
    if (onClosed) onClosed();
  }
  void ClosedByPage() override { note("ClosedByPage"); }
  void DownloadFinished(const std::string&, const std::string&, base::Error) override { note("DownloadFinished"); }
  std::string DownloadStarted(const std::string&, const std::string&) override { return ""; }
  void EnteredFullScreen() override { note("EnteredFullScreen"); }
  void Focused() override { note("Focused"); }
  void LeftFullScreen() override { note("LeftFullScreen"); }
  void LoadFailed(const std::string&, int, const std::string&) override { note("LoadFailed"); }
  void LoadFinished() override { note("LoadFinished"); }
  void Maximized() override { note("Maximized"); }
  void MenuItemClicked(int id) override { note("MenuItemClicked(" + std::to_string(id) + ")"); }
  void Message(const std::string&) override { note("Message"); }
  void Minimized() override { note("Minimized"); }
  void Moved() override { note("Moved"); }
  void NavigationCommitted(const std::string&) override {}
  void NavigationStarted(const std::string&) override {}
  std::shared_ptr<platform::Window> NewWindow(platform::NewWindowRequest) override { return nullptr; }
  bool PermissionRequested(const std::vector<std::string>&, const std::string&) override { return false; }
  void RenderProcessGone(const std::string&) override {}
  void Resized() override { note("Resized"); }
  void Restored() override { note("Restored"); }
  void SchemeDownload(const std::string&) override {}
  void SchemeRequest(std::shared_ptr<platform::SchemeRequest> r) override {
    requests.push_back(r);
    if (serve) serve(r);
  }
  bool ShouldClose() override {
    note("ShouldClose");
    return closeAnswer;
  }
  bool SurfaceEvent(const platform::SurfaceEvent& ev) override {
    surfaceEvents.push_back(ev);
    if (onSurfaceEvent) onSurfaceEvent(ev);
    return answer && answer(ev);
  }
  void TitleBarChanged() override { note("TitleBarChanged"); }
  void TitleChanged(const std::string&) override {}
  bool TrustsPage(const std::string&) override { return false; }
  void Unmaximized() override { note("Unmaximized"); }
  bool WillNavigate(platform::Navigation) override { return true; }

  void note(const std::string& what) { calls.push_back(what); }
  std::string take() {
    std::string out;
    for (const auto& c : calls) out += (out.empty() ? "" : " ") + c;
    calls.clear();
    return out;
  }
  // Only the named events, space-separated.
  std::string takeOnly(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& c : calls) {
      for (const auto& n : names) {
        if (c == n) out += (out.empty() ? "" : " ") + c;
      }
    }
    calls.clear();
    return out;
  }

  std::vector<std::string> calls;
  std::vector<platform::SurfaceEvent> surfaceEvents;
  std::function<void(const platform::SurfaceEvent&)> onSurfaceEvent;
  // What SurfaceEvent answers; false without it.
  std::function<bool(const platform::SurfaceEvent&)> answer;
  bool closeAnswer = true;
  std::function<void()> onClosed;
  // Custom-scheme requests, each handed to serve when set.
  std::vector<std::shared_ptr<platform::SchemeRequest>> requests;
  std::function<void(std::shared_ptr<platform::SchemeRequest>)> serve;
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
