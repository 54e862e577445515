// The macOS backend: the one platform::Backend of the process on AppKit.
//
// It owns the shared NSApplication, declares the backend's run-time classes,
// runs the native run loop on the main thread, lets any thread wake it, runs
// one nested loop turn on request (Step) and quits. A run-loop source in the
// common modes drains the backend's own main-thread queue and then the
// framework's, so posted work also runs in menu tracking, live resizing and
// modal panels.
//
//   darwin::load();
//   auto b = std::make_shared<darwin::Backend>();
//   b->Init(handler, {.Name = "Orvanta", .ActivationPolicy = "accessory"});
//   b->Signal();   // work queued before the loop runs at its first turn
//   b->Run();      // Ready, Dispatch, ... arrive on this thread
//
// The record's fields are shared by every part of the backend; the methods
// of the run-time classes reach it through theBackend.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qelo/internal/darwin/objc.h"
#include "qelo/internal/platform/backend.h"

namespace darwin {

struct window;
struct surface;
struct accessElement;
struct tray;

// A notification held back until the user has answered the permission
// request; a copy, since the caller's record need not outlive the call.
struct waitingNotification {
  platform::Notification n;
  std::function<void(base::Error)> done;
};

// The views of the Dock tile's progress bar: all set or all nil, each holding
// the reference its creation gave.
struct dockProgress {
  objc::ID view;
  objc::ID icon;
  objc::ID track;
  objc::ID fill;
};

class Backend final : public platform::Backend {
 public:
  Backend() = default;

  std::shared_ptr<platform::AppController> App() override;
  std::shared_ptr<platform::Clipboard> Clipboard() override;
  std::shared_ptr<platform::Dialogs> Dialogs() override;
  base::Error Init(std::shared_ptr<platform::AppHandler> handler, platform::AppOptions options) override;
  bool IsMainThread() override;
  std::string Name() override { return "darwin/wkwebview"; }
  base::Result<std::shared_ptr<platform::Tray>> NewTray(std::shared_ptr<platform::TrayHandler> handler) override;
  base::Result<std::shared_ptr<platform::Window>> NewWindow(const platform::WindowOptions* options,
                                                            std::shared_ptr<platform::WindowHandler> handler) override;
  bool NotificationsSupported() override;
  void PopupMenu(const platform::Menu* menu, std::shared_ptr<platform::Window> window,
                 const platform::Point* point) override;
  std::shared_ptr<platform::Power> Power() override;
  void Quit() override;
  base::Error RegisterHotkey(int id, const std::string& accelerator) override;
  void RemoveAllNotifications() override;
  void RemoveNotification(const std::string& id) override;
  base::Error Run() override;
  std::shared_ptr<platform::Screen> Screen() override;
  void SetApplicationMenu(const platform::Menu* menu) override;
  std::shared_ptr<platform::Shell> Shell() override;
  void ShowNotification(const platform::Notification* notification, std::function<void(base::Error)> done) override;
  void Signal() override;
  void Step() override;
  std::shared_ptr<platform::Theme> Theme() override;
  void UnregisterHotkey(int id) override;
  void UpdateMenuItem(const platform::MenuItem* item) override;
  void Wake() override;

  // Any thread: on the main thread runs fn before returning, elsewhere posts it.
  void runOnMain(std::function<void()> fn);
  // Any thread: appends fn to the backend's queue and signals the source.
  void post(std::function<void()> fn);
  // Posts an application-defined event with the subtype at the head of the queue.
  void postEvent(int16_t subtype);

  // Native menus (menu.cpp): an autoreleased NSMenu or NSMenuItem built from
  // the framework's snapshot, its items registered under the owner number.
  objc::ID buildMenu(const platform::Menu* menu, const std::string& title, int owner);
  objc::ID buildItem(const platform::MenuItem* item, int owner);
  // Lets go of the Dock menu and its items' entries; the loop has ended.
  void releaseDockMenu();

  // ---- the record, in the order the other parts of the backend know it
  std::shared_ptr<platform::AppHandler> h;
  objc::ID app;
  objc::ID delegate;
  objc::ID source;
  objc::ID mainLoop;
  std::map<objc::ID, std::shared_ptr<window>> byDelegate;
  std::map<objc::ID, std::shared_ptr<window>> byWebView;
  std::map<objc::ID, std::shared_ptr<window>> byNSWindow;
  std::map<objc::ID, std::shared_ptr<surface>> bySurface;
  std::map<objc::ID, std::shared_ptr<accessElement>> byAccess;
  objc::ID menuTarget;
  std::map<objc::ID, std::shared_ptr<tray>> trays;
  std::map<int, uintptr_t> hotkeys;
  bool hkInstalled = false;
  objc::ID notifyDelegate;
  bool notifyAnswered = false;
  std::vector<waitingNotification> notifyWaiting;
  bool quitAfterModal = false;
  darwin::dockProgress dockProgress;
  bool openedAtLogin = false;
  objc::ID dockMenu;
  int dockMenuOwner = 0;
  // The power observers are installed (Power().Watch).
  bool powerWatched = false;

  // Draws the shared progress bar on the Dock tile, which every window's
  // SetProgressBar drives; an empty state removes it.
  void setDockProgress(const std::string& state, double progress);
  // Registers the notification delegate with the centre, when notifications
  // are supported; Init calls it.
  void attachNotificationDelegate();

 private:
  // Set once Init has stored app, source and mainLoop; lets other threads
  // read them (Signal, Wake) without racing Init.
  std::atomic<bool> initialized_{false};
};

// The one backend record; Init sets it first.
extern Backend* theBackend;

// Runs the functions queued with Backend::post, in arrival order; main thread.
void drainMainQueue();

// Declares the backend's run-time classes, once; main thread.
void registerClasses();

// "accessory" 1, "prohibited" 2, anything else (regular) 0.
int64_t activationPolicyFor(const std::string& name);

// A pending print operation, completed by the delegate's print callback: a
// PDF export, whose cb the window's teardown answers itself and empties (done
// still cleans up), or a print through the panel, which has no cb.
struct printJob {
  const void* w = nullptr;
  std::shared_ptr<std::function<void(std::vector<uint8_t>, base::Error)>> cb;
  std::function<void(bool)> done;
};
// Pending print operations by their context pointer; main thread.
std::map<uintptr_t, printJob>& printJobs();
// Enters a job under the first free key from the table's size plus one, and
// answers the key.
uintptr_t newPrintJob(printJob job);

// The system notification names reported as power events.
const std::map<std::string, std::string>& powerEvents();

// The delegate's methods, in declaration order.
std::vector<MethodDef> appDelegateMethods();

// Whether the Apple event being handled is a launch by a login item.
bool launchedAsLoginItem();

// The notification-centre delegate's methods; declared only where the system
// has UserNotifications.
std::vector<MethodDef> notificationDelegateMethods();

}  // namespace darwin
