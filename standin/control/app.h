// Test control of the application as the system sees it: what the Dock, the
// Finder, another application or the user's settings do to it, and what the
// application has told the system.
//
// The actions may be called from any thread. Each is queued and carried out
// on the main thread, in order with the others, the next time the main run
// loop turns (in any of the common modes), as the system's events are:
//
//   auto reply = standin::app::SendQuitEvent();   // the Dock's Quit
//   standin::app::Perform([] { ... });             // after the quit was handled
//   ... run the application ...
//   EXPECT_EQ(reply->ErrorNumber(), -128);         // the quit was refused
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin::app {

// What the sender of an Apple event learns back.
class Reply {
 public:
  // The application handled the event (its handler, or AppKit's own).
  bool Handled() const;
  // The error number the handler wrote into the reply ('errn'), if any.
  std::optional<int32_t> ErrorNumber() const;

  void record(bool handled, std::optional<int32_t> error);

 private:
  mutable std::mutex mu_;
  bool handled_ = false;
  std::optional<int32_t> error_;
};

// The quit Apple event ('aevt', 'quit'), as the Dock's Quit or a log-out
// sends it; with a reply event unless withReply is false. Without a handler
// AppKit answers it with terminate:.
std::shared_ptr<const Reply> SendQuitEvent(bool withReply = true);
// terminate: sent to the application, as by the application menu's Quit.
void Terminate();
// A click on the Dock icon of the running application.
void Reopen(bool hasVisibleWindows);
// URLs handed to the application (a text starting with "/" is a file path).
void OpenURLs(const std::vector<std::string>& urls);
// The system appearance turns dark or light.
void SetAppearance(bool dark);
// Posts a notification to the default centre ("app"), the workspace's
// ("workspace") or the distributed one ("distributed"); object nil.
void PostNotification(const std::string& center, const std::string& name);
// Runs fn on the main thread in order with the actions above.
void Perform(std::function<void()> fn);

// Before the application launches: whether its launch's Apple event says
// that a login item opened it.
void SetLaunchedAtLogin(bool atLogin);
// The main bundle's folder and Info entries.
void SetMainBundle(const std::string& path, const std::map<std::string, std::string>& info);

// ---- what the application has told the system
// The activation policy it set (0 regular, 1 accessory, 2 prohibited); -1
// before the shared application exists.
int ActivationPolicy();
bool IsActive();
bool IsRunning();
// Nothing waits for the main thread: no queued event or action, no signalled
// run-loop source, no due timer and no completion handler still to run on the
// system's worker thread.
bool Idle();
// How many times the application has waited for an event (each
// nextEventMatchingMask:untilDate:inMode:dequeue:).
int EventWaits();
// How many objects observe the application's "effectiveAppearance".
int AppearanceObservers();

}  // namespace standin::app
