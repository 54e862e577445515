/*
 * Plays the system's side of the application's life and reports on the application's state.
 * Actions are queued through systemAction, mostly by way of withApp, which looks up the shared
 * application when the action runs, not when it is queued; their arguments are captured by value
 * for that reason. SendQuitEvent hands back a Reply that the queued action fills in later. The
 * queries, SetLaunchedAtLogin and SetMainBundle act at once on the calling thread; policy,
 * activity and the event queue are read under the application's mutex.
 */
#include "standin/control/app.h"

#include "standin/appkit/appkit.h"
#include "standin/cf/runloop.h"
#include "standin/foundation/foundation.h"
#include "standin/foundation/notifications.h"
#include "standin/foundation/system.h"
#include "standin/objc/objects.h"
#include "standin/system/services.h"

namespace standin::app {
namespace {

constexpr uint32_t kErrorNumber = fourCC("errn");

// The system's actions need the application; before it exists they wait.
void withApp(std::function<void(ApplicationObj*)> fn) {
  systemAction([fn = std::move(fn)] {
    if (ApplicationObj* a = sharedApp()) {
      fn(a);
    } else {
      trace("system action dropped: no shared application");
    }
  });
}

}  // namespace

// Stays false until the queued event has been dispatched, so false can also mean that it is still
// waiting or was dropped.
bool Reply::Handled() const {
  std::lock_guard lock(mu_);
  return handled_;
}

std::optional<int32_t> Reply::ErrorNumber() const {
  std::lock_guard lock(mu_);
  return error_;
}

void Reply::record(bool handled, std::optional<int32_t> error) {
  std::lock_guard lock(mu_);
  handled_ = handled;
  error_ = error;
}

std::shared_ptr<const Reply> SendQuitEvent(bool withReply) {
  auto reply = std::make_shared<Reply>();
  // The action shares ownership of the reply, so it can be recorded even when the caller has let
  // go of the pointer.
  withApp([reply, withReply](ApplicationObj* a) {
    withPool([&] {
      id event = autoreleaseObj(newAppleEvent(fourCC("aevt"), fourCC("quit")));
      id answer = withReply ? autoreleaseObj(newAppleEvent(fourCC("aevt"), fourCC("ansr"))) : nullptr;
      trace("Apple event aevt/quit");
      dispatchAppleEvent(event, answer, [a] { terminateApplication(a); });
      // Recorded after the dispatch returns, when a handler has had its chance to write the error
      // number; without a reply event there is none to read.
      reply->record(true, answer ? appleEventInt32Param(answer, kErrorNumber) : std::nullopt);
    });
  });
  return reply;
}

void Terminate() {
  withApp([](ApplicationObj* a) { withPool([&] { send<void>(a, "terminate:", static_cast<id>(nullptr)); }); });
}

void Reopen(bool hasVisibleWindows) {
  withApp([hasVisibleWindows](ApplicationObj* a) {
    id d = a->delegate;
    if (!d || !responds(d, sel("applicationShouldHandleReopen:hasVisibleWindows:"))) return;
    bool handled = callOut<bool>(d, "applicationShouldHandleReopen:hasVisibleWindows:", "c@:@c", static_cast<id>(a),
                                 static_cast<signed char>(hasVisibleWindows ? 1 : 0));
    trace(std::string("applicationShouldHandleReopen: answered ") + (handled ? "YES" : "NO"));
  });
}

void OpenURLs(const std::vector<std::string>& urls) {
  withApp([urls](ApplicationObj* a) {
    withPool([&] {
      std::vector<id> items;
      Class nsurl = classNamed("NSURL");
      for (const std::string& u : urls) {
        id text = string(u);
        // A text such as /tmp/a.png becomes a file URL, while web addresses and the empty string
        // go to URLWithString:. A nil result is left out of the array below.
        id item = !u.empty() && u[0] == '/' ? send(reinterpret_cast<id>(nsurl), "fileURLWithPath:", text)
                                            : send(reinterpret_cast<id>(nsurl), "URLWithString:", text);
        if (item) items.push_back(item);
      }
      id d = a->delegate;
      if (!d || !responds(d, sel("application:openURLs:"))) {
        recordUnemulated("opening URLs without application:openURLs:");
        return;
      }
      callOut<void>(d, "application:openURLs:", "v@:@@", static_cast<id>(a), autoreleaseObj(newArray(items)));
    });
  });
}

void SetAppearance(bool dark) {
  withApp([dark](ApplicationObj* a) { withPool([&] { setApplicationAppearance(a, dark); }); });
}

void PostNotification(const std::string& center, const std::string& name) {
  systemAction([center, name] {
    // Any name other than workspace or distributed falls to the default centre. No application is
    // needed, so this does not go through withApp.
    id c = center == "workspace" ? workspaceCenter() : center == "distributed" ? distributedCenter() : defaultCenter();
    postNotification(c, name, nullptr);
  });
}

void Perform(std::function<void()> fn) { systemAction(std::move(fn)); }

void SetLaunchedAtLogin(bool atLogin) {
  // The flag lives on the application object, so the shared one is asked for, and thereby created,
  // when it does not exist yet.
  ApplicationObj* a = sharedApp();
  if (!a) {
    a = static_cast<ApplicationObj*>(send(reinterpret_cast<id>(classNamed("NSApplication")), "sharedApplication"));
  }
  a->launchedAtLogin = atLogin;
}

void SetMainBundle(const std::string& path, const std::map<std::string, std::string>& info) {
  setMainBundle(path, info);
}

int ActivationPolicy() {
  ApplicationObj* a = sharedApp();
  if (!a) return -1;
  std::lock_guard lock(a->mu);
  return static_cast<int>(a->policy);
}

bool IsActive() {
  ApplicationObj* a = sharedApp();
  if (!a) return false;
  std::lock_guard lock(a->mu);
  return a->active;
}

bool IsRunning() {
  ApplicationObj* a = sharedApp();
  return a && a->running;
}

bool Idle() {
  // A queued action, a busy worker queue or a main loop with work settles the answer at once; the
  // event queue is looked at only after these, and without an application they decide alone.
  if (systemActionsPending() || systemQueueBusy() || !mainRunLoop()->idle()) return false;
  ApplicationObj* a = sharedApp();
  if (!a) return true;
  std::lock_guard lock(a->mu);
  return a->events.empty();
}

int EventWaits() {
  ApplicationObj* a = sharedApp();
  return a ? a->eventWaits.load() : 0;
}

int AppearanceObservers() {
  ApplicationObj* a = sharedApp();
  return a ? static_cast<int>(observerCount(a, "effectiveAppearance")) : 0;
}

}  // namespace standin::app
