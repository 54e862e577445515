// The application's smaller services: the shell, the appearance, global
// shortcuts, notifications and the displays.
//
//   qelo::Shell.OpenExternal("https://orvanta.example/help");
//   qelo::Theme.SetSource("dark");
//   auto id = qelo::GlobalShortcut.Register("CmdOrCtrl+Shift+P", [] { showWindow(); });
//   auto n = qelo::NewNotification({.Title = "Job printed", .Body = "Invoice 42"});
//   n->OnClick([] { showJobs(); });
//   n->Show();
//
// Any thread may use them once the application runs; the native work happens
// on the main thread while the caller waits. Listeners run on the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/errors.h"
#include "qelo/events.h"

namespace qelo {

void applyThemeSource();
void themeChanged();
void displaysChanged();
void hotkeyPressed(int id);
void notificationClicked(const std::string& id);

// Opening URLs and files with the system's default applications.
class ShellModule {
 public:
  // Opens the URL with its default application (the browser for http and
  // https); no error once the main loop has stopped.
  base::Error OpenExternal(const std::string& url);
  base::Error OpenPath(const std::string& path);
  void ShowItemInFolder(const std::string& path);
  base::Error TrashItem(const std::string& path);
  void Beep();
};

// The appearance.
class ThemeModule {
 public:
  // "light" or "dark" forces an appearance; anything else follows the system.
  // Chosen before Run it takes effect when the application starts.
  void SetSource(std::string source);
  // The system's appearance, accent colour or display options changed.
  Remover OnChange(std::function<void()> fn);

 private:
  friend void applyThemeSource();
  friend void themeChanged();

  std::mutex mu;
  std::string source;    // under mu
  bool started = false;  // under mu: the backend took the source chosen before Run
  listeners<void()> onChange;
};

// System-wide keyboard shortcuts.
class GlobalShortcutModule {
 public:
  // Registers the accelerator; fn runs on the main thread on every press.
  // Returns the shortcut's identifier, or the system's refusal.
  base::Result<int> Register(const std::string& accelerator, std::function<void()> fn);
  void Unregister(int id);

 private:
  friend void hotkeyPressed(int id);
  void pressed(int id);

  std::mutex mu;
  int last = 0;                                // under mu
  std::map<int, std::function<void()>> fns;    // under mu
};

// The displays.
class ScreenModule {
 public:
  // A display was added, removed or changed its configuration.
  Remover OnDisplaysChanged(std::function<void()> fn);

 private:
  friend void displaysChanged();
  listeners<void()> onChange;
};

struct NotificationOptions {
  std::string ID;  // empty: the framework chooses one
  std::string Title;
  std::string Subtitle;
  std::string Body;
  bool Silent = false;  // no sound
  std::string Group;    // threads related notifications together
};

class Notification : public std::enable_shared_from_this<Notification> {
  struct token {};

 public:
  Notification(token, NotificationOptions opts);
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  // Shows it, first asking the user's permission when that was not asked yet;
  // fails when the system does not support or allow notifications.
  base::Error Show();
  // Removes it from the screen; its clicks are no longer reported.
  void Close();
  std::string ID() const { return id; }
  Remover OnClick(std::function<void()> fn);

 private:
  friend std::shared_ptr<Notification> NewNotification(NotificationOptions opts);
  friend void notificationClicked(const std::string& id);

  std::string id;
  NotificationOptions opts;
  listeners<void()> onClick;
};

std::shared_ptr<Notification> NewNotification(NotificationOptions opts);

// The process's services.
extern ShellModule Shell;
extern ThemeModule Theme;
extern GlobalShortcutModule GlobalShortcut;
extern ScreenModule Screen;

}  // namespace qelo
