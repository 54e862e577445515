// What the framework's other parts use of the application object. Private to
// the framework: applications use app.h.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/errors.h"
#include "qelo/app.h"
#include "qelo/internal/platform/backend.h"

namespace qelo {

// "qelo: the event loop has stopped": main-thread work refused after the loop ended.
extern const base::Error errLoopStopped;

// Stops the program when an operation that needs the native application is
// called on the main thread before Run initialised the backend. op names it,
// as in "App.Show".
void requireInitialized(const char* op);

struct appInternal {
  // Main thread. The quit negotiation: true when the quit may go on.
  static bool prepareQuit() { return App.prepareQuit(); }
  // Main thread, when a window has closed and none remains.
  static void lastWindowClosed() { App.lastWindowClosed(); }
  // Blocks until the application is ready.
  static void waitReady() { App.waitReady(); }
  // Main thread only.
  static bool initialized() { return App.initialized; }

  static listeners<void(std::shared_ptr<Window>)>& onWindowCreated() { return App.onWindowCreated; }
  static listeners<void(const std::string&)>& onOpenURL() { return App.onOpenURL; }
  static listeners<void(const std::string&)>& onOpenFile() { return App.onOpenFile; }
  static listeners<void(const std::string&)>& onNotificationClick() { return App.onNotificationClick; }
};

// The application package, asked of the backend once; none when unknown.
std::optional<platform::PackageInfo> packageInfo();

// The name rule of Application::Name over its three sources.
std::string effectiveName(const std::string& configured, const std::optional<platform::PackageInfo>& pkg,
                          const base::Result<std::string>& exe);

// The posted bodies of Quit and Relaunch; the signal handling posts the first.
void quitBody();
void relaunchBody();

// Starts the program again after it finished; a development run ends with 75.
void relaunchNow();

// The first SIGINT or SIGTERM posts a quit; a second ends the process with
// 128 plus its number. Called once by Run.
void quitOnSignals();

// Removes what earlier updates left behind; nothing to do in this build.
void cleanUpdateLeftovers();

}  // namespace qelo
