/*
 * Drives the application object through one run: setup, readiness, quit negotiation and a single
 * shutdown. Run initialises the backend and enters its loop; the backend then calls the handler,
 * which forwards to App, the listener lists and the main queue. Settings made from any thread are
 * kept under mu, while the quit flags have no lock because they belong to the main thread. The
 * mutex is not recursive, so it is released before listeners, the backend or another locking
 * method are called. A quit must pass prepareQuit before the loop is told to end, and finish then
 * does the closing work once.
 */
#include "qelo/app.h"

#include <cstdlib>
#include <optional>

#include "base/format.h"
#include "base/task.h"
#include "qelo/app_internal.h"
#include "qelo/app_services.h"
#include "qelo/backend.h"
#include "qelo/loop.h"
#include "qelo/power.h"
#include "qelo/startup.h"
#include "qelo/typescript.h"

namespace qelo {

Application App;

const base::Error errLoopStopped = base::NewError("qelo: the event loop has stopped");

// The thread test comes first because initialized belongs to the main thread; calls from other
// threads pass without reading it.
void requireInitialized(const char* op) {
  if (isMainThread() && !App.initialized) {
    base::Panic(base::Sprintf("qelo: %s called before App.Run; call it once the application is ready (App.WhenReady)", op));
  }
}

// The static local is initialised once even when threads race here, and an answer of none is kept
// too.
std::optional<platform::PackageInfo> packageInfo() {
  // No package information is compiled into this program, so the backend's
  // answer is the only source.
  static const std::optional<platform::PackageInfo> info = backend()->App()->Package();
  return info;
}

// The first source that yields a name wins. An executable "/opt/tools/agent.exe" is cut after the
// last slash to "agent.exe" and then to "agent"; a path of just "/" stays as it is because both
// slash steps need more than one character.
std::string effectiveName(const std::string& configured, const std::optional<platform::PackageInfo>& pkg,
                          const base::Result<std::string>& exe) {
  if (!configured.empty()) return configured;
  if (pkg && !pkg->Name.empty()) return pkg->Name;
  if (!exe.ok()) return "Qelo";
  std::string base = *exe;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (auto slash = base.rfind('/'); slash != std::string::npos && base.size() > 1) base = base.substr(slash + 1);
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".exe") == 0) base.resize(base.size() - 4);
  return base;
}

// Turns the backend's callbacks into application events; every callback
// arrives on the main thread.
class appHandler final : public platform::AppHandler {
 public:
  void Activated(bool hasVisibleWindows) override { fire1(App.onActivate, hasVisibleWindows); }
  void DidBecomeActive() override { fire(App.onDidBecomeActive); }
  void DidResignActive() override { fire(App.onDidResignActive); }
  void Dispatch() override { mainQueue().drain(); }
  void DisplaysChanged() override { displaysChanged(); }
  void HotkeyPressed(int id) override { hotkeyPressed(id); }
  void MenuItemClicked(int id) override { menuItemClicked(id); }
  void NotificationClicked(const std::string& id) override { notificationClicked(id); }
  void OpenFiles(const std::vector<std::string>& paths) override {
    for (const auto& p : paths) fire1(App.onOpenFile, p);
  }
  void OpenURLs(const std::vector<std::string>& urls) override {
    for (const auto& u : urls) fire1(App.onOpenURL, u);
  }
  void PowerEvent(const std::string& kind) override;
  // A quit that starts in the backend goes through the same vetoes as Quit; the answer is returned
  // instead of calling backend()->Quit().
  bool QuitRequested() override { return App.prepareQuit(); }
  void Ready() override { App.handleReady(); }
  void Terminating() override { App.finish(); }
  void ThemeChanged() override { themeChanged(); }
};

void appHandler::PowerEvent(const std::string& kind) { Power.event(kind); }

Application::Application() = default;

// Returns a shared pointer copied under the lock, so the caller's menu stays alive if SetMenu
// replaces it meanwhile.
std::shared_ptr<qelo::Menu> Dock::Menu() {
  std::lock_guard lock(mu_);
  return menu_;
}

void Dock::SetMenu(std::shared_ptr<qelo::Menu> menu) {
  std::lock_guard lock(mu_);
  menu_ = std::move(menu);
}

base::Error Application::Run() {
  // Comes before the running flag is set, so a generation run neither starts the backend nor uses
  // up the one permitted Run. An empty value counts as unset.
  if (const char* out = std::getenv("QELO_GENERATE"); out && *out) return WriteTypeScript(out);
  if (!backend()->IsMainThread()) return base::NewError("qelo: App.Run must be called from the main thread");
  {
    std::lock_guard lock(mu);
    if (running) return base::NewError("qelo: App.Run called twice");
    // Set before the policy is read for Init. A SetActivationPolicy call that still saw false has
    // already stored its value under the same lock, so Init receives it; a later one applies it
    // itself. The flag stays set even if Init fails.
    running = true;
  }
  base::Go([] { cleanUpdateLeftovers(); });

  auto handler = std::make_shared<appHandler>();
  if (base::Error err = backend()->Init(handler, platform::AppOptions{Name(), activationPolicy()})) return err;

  initialized = true;
  applyThemeSource();
  if (auto dock = Dock.Menu()) {
    auto snap = menuSnapshot(dock);
    backend()->App()->SetDockMenu(snap.get());
  }
  quitOnSignals();
  // Work posted before now only signalled when the queue turned non-empty.
  backend()->Signal();
  base::Error err = backend()->Run();
  // Covers a loop that ended without Terminating; if that callback already ran finish, this call
  // does nothing.
  finish();
  return err;
}

void Application::WhenReady(std::function<void()> callback) {
  // Testing ready and appending share one lock with the swap in handleReady, so a callback is
  // either in the swapped list or posted, never stranded between them.
  std::unique_lock lock(mu);
  if (ready) {
    lock.unlock();
    postMain(std::move(callback));
    return;
  }
  whenReady.push_back(std::move(callback));
}

bool Application::IsReady() {
  std::lock_guard lock(mu);
  return ready;
}

void Application::handleReady() {
  bool chosen;
  {
    std::lock_guard lock(mu);
    chosen = menuSet;
  }
  std::shared_ptr<qelo::Menu> fallback;
  if (!chosen) fallback = defaultMenu();

  std::vector<std::function<void()>> pending;
  std::shared_ptr<qelo::Menu> installed;
  {
    std::lock_guard lock(mu);
    ready = true;
    pending.swap(whenReady);
    // Tested again because SetMenu may have run while the lock was free; the chosen menu then
    // wins. menuSet never returns to false, so fallback has been built whenever this assignment
    // happens.
    if (!menuSet) menu = fallback;
    installed = menu;
  }
  {
    std::lock_guard lock(readyMu);
    readyClosed = true;
  }
  // Threads blocked in waitReady are released before the menu is installed and the ready listeners
  // fire, so they may run alongside both.
  readyCv.notify_all();

  auto snap = menuSnapshot(installed);
  backend()->SetApplicationMenu(snap.get());
  fire(onReady);
  // Runs without mu, so a callback may call WhenReady again; ready is already true and the new one
  // goes to the queue.
  for (auto& fn : pending) fn();
  // Posted rather than called, so the open events come after the ready listeners and callbacks
  // above have returned.
  postMain([] { launchArgs(); });
}

void Application::waitReady() {
  std::unique_lock lock(readyMu);
  // The predicate covers spurious wake-ups and a signal given before the wait. Waiting on the main
  // thread before readiness would never end, since handleReady runs there.
  readyCv.wait(lock, [&] { return readyClosed; });
}

std::string Application::Name() {
  std::string configured;
  {
    std::lock_guard lock(mu);
    configured = name;
  }
  if (!configured.empty()) return configured;
  return effectiveName(configured, packageInfo(), startupExecutable());
}

void Application::SetName(std::string n) {
  std::lock_guard lock(mu);
  name = std::move(n);
}

std::string Application::Version() {
  {
    std::lock_guard lock(mu);
    if (!version.empty()) return version;
  }
  if (auto pkg = packageInfo()) return pkg->Version;
  return "";
}

void Application::SetVersion(std::string v) {
  std::lock_guard lock(mu);
  version = std::move(v);
}

std::shared_ptr<qelo::Menu> Application::Menu() {
  std::lock_guard lock(mu);
  return menu;
}

void Application::SetMenu(std::shared_ptr<qelo::Menu> m) {
  std::lock_guard lock(mu);
  menu = std::move(m);
  menuSet = true;
}

std::string Application::activationPolicy() {
  std::lock_guard lock(mu);
  return policy.empty() ? "regular" : policy;
}

void Application::SetActivationPolicy(ActivationPolicy p) {
  bool started;
  {
    std::lock_guard lock(mu);
    policy = p;
    started = running;
  }
  // mu is free by now: onMain waits for the main thread, which may itself need mu, as in
  // handleReady. That wait also keeps the captured reference to p valid.
  if (started) onMain([&] { backend()->App()->SetActivationPolicy(p); });
}

void Application::Show() {
  requireInitialized("App.Show");
  onMain([] { backend()->App()->Unhide(); });
}

void Application::Quit() { postMain(quitBody); }

void Application::Relaunch() { postMain(relaunchBody); }

bool Application::WasOpenedAtLogin() { return openedAtLogin(); }

void quitBody() {
  if (App.prepareQuit()) backend()->Quit();
}

void relaunchBody() {
  App.relaunch = true;
  if (!App.prepareQuit()) {
    App.relaunch = false;
    return;
  }
  backend()->Quit();
}

bool Application::prepareQuit() {
  if (quitting) return false;
  QuitEvent before;
  fire1(onBeforeQuit, before);
  if (before.DefaultPrevented()) return false;
  // Raised before the windows close, so that lastWindowClosed ignores the last of them instead of
  // starting another quit. It stays up once the quit is accepted, and further requests return
  // false.
  quitting = true;
  if (!closeAllWindows()) {
    quitting = false;
    return false;
  }
  QuitEvent will;
  fire1(onWillQuit, will);
  // A veto here keeps the application running, but the windows closed above stay closed.
  if (will.DefaultPrevented()) {
    quitting = false;
    return false;
  }
  flushClipboard();  // data that cannot be kept simply goes with the process
  return true;
}

void Application::lastWindowClosed() {
  if (quitting) return;
  // One listener is enough to replace the default quit; the application then runs on without
  // windows until something calls Quit.
  if (onWindowAllClosed.len() > 0) {
    fire(onWindowAllClosed);
    return;
  }
  Quit();
}

void Application::finish() {
  // The order matters: the service is marked finished before the backend's clipboard closes,
  // window states are saved before quit listeners run, and a relaunch starts only after both. The
  // queue shuts down last, and later posts are refused.
  std::call_once(finished, [this] {
    closeClipboardService();
    if (auto clip = backend()->Clipboard()) clip->Close();
    saveWindowStates();
    fire(onQuit);
    if (relaunch) relaunchNow();
    mainQueue().shutdown();
  });
}

Remover Application::OnReady(std::function<void()> fn) { return onReady.add(std::move(fn)); }
Remover Application::OnWindowAllClosed(std::function<void()> fn) { return onWindowAllClosed.add(std::move(fn)); }
Remover Application::OnBeforeQuit(std::function<void(QuitEvent&)> fn) { return onBeforeQuit.add(std::move(fn)); }
Remover Application::OnWillQuit(std::function<void(QuitEvent&)> fn) { return onWillQuit.add(std::move(fn)); }
Remover Application::OnQuit(std::function<void()> fn) { return onQuit.add(std::move(fn)); }
Remover Application::OnActivate(std::function<void(bool)> fn) { return onActivate.add(std::move(fn)); }
Remover Application::OnDidBecomeActive(std::function<void()> fn) { return onDidBecomeActive.add(std::move(fn)); }
Remover Application::OnDidResignActive(std::function<void()> fn) { return onDidResignActive.add(std::move(fn)); }
Remover Application::OnOpenURL(std::function<void(const std::string&)> fn) { return onOpenURL.add(std::move(fn)); }
Remover Application::OnOpenFile(std::function<void(const std::string&)> fn) { return onOpenFile.add(std::move(fn)); }
Remover Application::OnWindowCreated(std::function<void(std::shared_ptr<Window>)> fn) {
  return onWindowCreated.add(std::move(fn));
}
Remover Application::OnNotificationClick(std::function<void(const std::string&)> fn) {
  return onNotificationClick.add(std::move(fn));
}

}  // namespace qelo
