// The application: the framework's single owner of the program's life.
//
// Configure it before the main loop, add listeners, hand work to WhenReady,
// then call Run once from main on the main thread:
//
//   int main() {
//     qelo::App.SetName("Orvanta");
//     qelo::App.SetActivationPolicy("accessory");
//     qelo::App.OnBeforeQuit([](qelo::QuitEvent&) { agent.Stop(); });
//     qelo::App.WhenReady([] { createMainWindow(); });   // windows only once ready
//     base::Error err = qelo::App.Run();                 // returns after the quit
//   }
//
// Quitting runs in a fixed order that listeners can veto: before-quit
// listeners, each window's close listeners, will-quit listeners, clipboard
// flush, end of the native loop, quit listeners, relaunch, end of queued work.
// Any thread may call the setters and add listeners; work that touches native
// objects runs on the main thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors.h"
#include "qelo/events.h"

namespace qelo {

class Menu;
class Window;
void quitBody();
void relaunchBody();
void requireInitialized(const char* op);

// "regular" (Dock icon and menu bar), "accessory" (no Dock icon) or
// "prohibited"; empty means regular.
using ActivationPolicy = std::string;

// A well-known folder asked for by name: "home", "appData", "userData", ...
using PathName = std::string;

// The event of both quit phases; a fresh one for each.
struct QuitEvent : Preventable {};

// The Dock service.
class Dock {
 public:
  // The Dock menu; none when there is none.
  std::shared_ptr<qelo::Menu> Menu();
  void SetMenu(std::shared_ptr<qelo::Menu> menu);

 private:
  std::mutex mu_;
  std::shared_ptr<qelo::Menu> menu_;
};

class Application {
 public:
  Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the application to its end on the main thread; returns the native
  // loop's error, or an error of its own. Once per process.
  base::Error Run();
  // Runs the callback on the main thread once the application is ready: after
  // the ready listeners when handed over before readiness, through the
  // main-thread queue after it.
  void WhenReady(std::function<void()> callback);
  bool IsReady();

  // The configured name, else the package's, else the executable's base name
  // without ".exe", else "Qelo".
  std::string Name();
  void SetName(std::string name);
  // The configured version, else the package's whenever there is a package.
  std::string Version();
  void SetVersion(std::string version);
  std::shared_ptr<qelo::Menu> Menu();
  // Stores the application menu (possibly none) so that readiness installs it
  // instead of the default menu.
  void SetMenu(std::shared_ptr<qelo::Menu> menu);
  // Stored; applied on the main thread (waiting) once Run has been entered.
  void SetActivationPolicy(ActivationPolicy policy);
  // Unhides the application on the main thread, waiting.
  void Show();
  // Posts the quit negotiation and returns at once.
  void Quit();
  // Like Quit, then starts the program again after it has finished; a refused
  // quit forgets the relaunch.
  void Relaunch();
  // Whether the process was started by the framework's login item.
  bool WasOpenedAtLogin();

  // Takes the single-instance lock of this application (its package
  // identifier and name) for the current user. False when another instance
  // runs and has acknowledged this launch's arguments and working folder: the
  // caller then ends without creating anything. Call it before Run.
  bool RequestSingleInstanceLock();
  // Listens for later launches that handed their command line over; the
  // listener runs on the main thread with their arguments and working folder.
  Remover OnSecondInstance(std::function<void(const std::vector<std::string>&, const std::string&)> fn);

  // The folder for a name, created for "userData", "cache" and "logs".
  base::Result<std::string> Path(const PathName& name);
  // Overrides the folder of a name.
  void SetPath(const PathName& name, std::string path);

  Remover OnReady(std::function<void()> fn);
  Remover OnWindowAllClosed(std::function<void()> fn);
  Remover OnBeforeQuit(std::function<void(QuitEvent&)> fn);
  Remover OnWillQuit(std::function<void(QuitEvent&)> fn);
  Remover OnQuit(std::function<void()> fn);
  Remover OnActivate(std::function<void(bool)> fn);
  Remover OnDidBecomeActive(std::function<void()> fn);
  Remover OnDidResignActive(std::function<void()> fn);
  Remover OnOpenURL(std::function<void(const std::string&)> fn);
  Remover OnOpenFile(std::function<void(const std::string&)> fn);
  Remover OnWindowCreated(std::function<void(std::shared_ptr<Window>)> fn);
  Remover OnNotificationClick(std::function<void(const std::string&)> fn);

  qelo::Dock Dock;

 private:
  friend struct appInternal;
  friend class appHandler;
  friend void quitBody();
  friend void relaunchBody();
  friend void requireInitialized(const char* op);

  std::string activationPolicy();
  void handleReady();
  bool prepareQuit();
  void lastWindowClosed();
  void finish();
  void waitReady();

  std::mutex mu;  // guards name through menuSet
  std::string name;
  std::string version;
  ActivationPolicy policy;
  bool running = false;
  bool ready = false;
  std::vector<std::function<void()>> whenReady;
  std::shared_ptr<qelo::Menu> menu;
  bool menuSet = false;
  std::map<PathName, std::string> paths;  // also under mu

  std::mutex readyMu;  // the one-shot ready signal
  std::condition_variable readyCv;
  bool readyClosed = false;

  std::once_flag finished;
  bool quitting = false;     // main thread only
  bool relaunch = false;     // main thread only
  bool initialized = false;  // main thread only

  listeners<void()> onReady;
  listeners<void()> onWindowAllClosed;
  listeners<void(QuitEvent&)> onBeforeQuit;
  listeners<void(QuitEvent&)> onWillQuit;
  listeners<void()> onQuit;
  listeners<void(bool)> onActivate;
  listeners<void()> onDidBecomeActive;
  listeners<void()> onDidResignActive;
  listeners<void(const std::string&)> onOpenURL;
  listeners<void(const std::string&)> onOpenFile;
  listeners<void(std::shared_ptr<Window>)> onWindowCreated;
  listeners<void(const std::string&)> onNotificationClick;
};

// The one application of the process.
extern Application App;

}  // namespace qelo
