/*
 * Forwards the application's requests to the platform backend on the main thread and carries the
 * backend's reports back to registered listeners. A hotkey or notification is stored under its
 * identifier once the backend has accepted it, and a later press or click looks that identifier
 * up. A mutex is held just for the stored state and released before the backend or a listener is
 * called, so a listener may call back into the same service.
 */
#include "qelo/modules.h"

#include <atomic>
#include <unordered_map>

#include "base/chan.h"
#include "base/format.h"
#include "qelo/app_internal.h"
#include "qelo/app_services.h"
#include "qelo/backend.h"
#include "qelo/loop.h"

namespace qelo {

ShellModule Shell;
ThemeModule Theme;
GlobalShortcutModule GlobalShortcut;
ScreenModule Screen;

base::Error ShellModule::OpenExternal(const std::string& url) {
  requireInitialized("Shell.OpenExternal");
  return onMainValue([&] { return backend()->Shell()->OpenExternal(url); });
}

base::Error ShellModule::OpenPath(const std::string& path) {
  requireInitialized("Shell.OpenPath");
  return onMainValue([&] { return backend()->Shell()->OpenPath(path); });
}

void ShellModule::ShowItemInFolder(const std::string& path) {
  requireInitialized("Shell.ShowItemInFolder");
  onMain([&] { backend()->Shell()->ShowItemInFolder(path); });
}

base::Error ShellModule::TrashItem(const std::string& path) {
  requireInitialized("Shell.TrashItem");
  return onMainValue([&] { return backend()->Shell()->TrashItem(path); });
}

void ShellModule::Beep() {
  requireInitialized("Shell.Beep");
  onMain([] { backend()->Shell()->Beep(); });
}

void ThemeModule::SetSource(std::string s) {
  bool now;
  {
    std::lock_guard lock(mu);
    source = s;
    // Read under the lock that stores the source, so no choice is lost: either applyThemeSource
    // comes later and picks it up, or it came first and this call passes the source on itself.
    now = started;
  }
  if (now) onMain([&] { backend()->Theme()->SetSource(s); });
}

Remover ThemeModule::OnChange(std::function<void()> fn) { return onChange.add(std::move(fn)); }

void applyThemeSource() {
  std::string chosen;
  {
    std::lock_guard lock(Theme.mu);
    chosen = Theme.source;
    Theme.started = true;
  }
  // An empty source leaves the backend as it is, yet started is already set, so later SetSource
  // calls go straight through.
  if (!chosen.empty()) backend()->Theme()->SetSource(chosen);
}

void themeChanged() {
  updateBackgrounds();
  contentThemeChanged();
  fire(Theme.onChange);
}

base::Result<int> GlobalShortcutModule::Register(const std::string& accelerator, std::function<void()> fn) {
  requireInitialized("GlobalShortcut.Register");
  int id;
  {
    std::lock_guard lock(mu);
    // The first identifier is 1; a refused registration still uses up its number.
    id = ++last;
  }
  // Stands as the answer unless the lambda below runs and overwrites it.
  base::Error err = errLoopStopped;
  onMain([&] {
    err = backend()->RegisterHotkey(id, accelerator);
    if (err) return;
    std::lock_guard lock(mu);
    fns[id] = std::move(fn);
  });
  if (err) return err;
  return id;
}

void GlobalShortcutModule::Unregister(int id) {
  {
    std::lock_guard lock(mu);
    // An unknown or already removed identifier ends here, without a call to the backend.
    if (fns.erase(id) == 0) return;
  }
  onMain([id] { backend()->UnregisterHotkey(id); });
}

void GlobalShortcutModule::pressed(int id) {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu);
    // Copied so that it runs without the lock: a shortcut's function may unregister itself, which
    // takes mu again.
    if (auto it = fns.find(id); it != fns.end()) fn = it->second;
  }
  if (fn) fn();
}

void hotkeyPressed(int id) { GlobalShortcut.pressed(id); }

Remover ScreenModule::OnDisplaysChanged(std::function<void()> fn) { return onChange.add(std::move(fn)); }

void displaysChanged() { fire(Screen.onChange); }

namespace {

// Shown notifications by identifier, until closed.
std::mutex notificationsMu;
// Callers hold notificationsMu. The map is never destroyed, so it stays usable while static
// objects are torn down at exit.
std::unordered_map<std::string, std::shared_ptr<Notification>>& shownNotifications() {
  static auto* m = new std::unordered_map<std::string, std::shared_ptr<Notification>>;
  return *m;
}

std::atomic<int64_t> lastNotification = 0;

}  // namespace

// id is declared before opts, so it is copied from o before o is moved away.
Notification::Notification(token, NotificationOptions o) : id(o.ID), opts(std::move(o)) {
  if (id.empty()) id = base::Sprintf("qelo-notification-%d", ++lastNotification);
  opts.ID = id;
}

std::shared_ptr<Notification> NewNotification(NotificationOptions opts) {
  return std::make_shared<Notification>(Notification::token{}, std::move(opts));
}

base::Error Notification::Show() {
  requireInitialized("Notification.Show");
  auto self = shared_from_this();
  auto native = std::make_shared<platform::Notification>(platform::Notification{
      opts.ID, opts.Title, opts.Subtitle, opts.Body, opts.Silent, opts.Group});
  base::Chan<base::Error> slot(1);
  bool posted = postMain([self, slot, native] {
    backend()->ShowNotification(native.get(), [self, slot, native](base::Error err) {
      if (!err) {
        std::lock_guard lock(notificationsMu);
        // A later notification with the same identifier replaces the earlier one here and receives
        // its clicks.
        shownNotifications()[self->id] = self;
      }
      deliver(slot, std::move(err));
    });
  });
  if (!posted) return errLoopStopped;
  return await(slot);
}

void Notification::Close() {
  {
    std::lock_guard lock(notificationsMu);
    auto it = shownNotifications().find(id);
    // Closing an older notification must not drop a newer one stored under the same identifier,
    // hence the comparison of pointers.
    if (it != shownNotifications().end() && it->second.get() == this) shownNotifications().erase(it);
  }
  onMain([this] { backend()->RemoveNotification(id); });
}

Remover Notification::OnClick(std::function<void()> fn) { return onClick.add(std::move(fn)); }

void notificationClicked(const std::string& id) {
  std::shared_ptr<Notification> n;
  {
    std::lock_guard lock(notificationsMu);
    // The copied pointer keeps the notification alive while its listeners run, even when one of
    // them closes it.
    if (auto it = shownNotifications().find(id); it != shownNotifications().end()) n = it->second;
  }
  if (n) fire(n->onClick);
  fire1(appInternal::onNotificationClick(), id);
}

}  // namespace qelo
