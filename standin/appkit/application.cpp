// NSApplication: launching, the event queue and loop, modal sessions,
// termination, activation and the effective appearance.
//
// run dispatches events until stop: was sent, checking only after each
// event, so a stop: sent outside an event takes effect with the next event.
// Waiting for an event runs the main run loop in the mode asked for (turn
// order in cf/runloop.h). The delegate hears the application's notifications
// through the default centre, as AppKit arranges when it is set.
#include <cstdio>
#include <cstdlib>

#include "standin/appkit/appkit.h"
#include "standin/cf/runloop.h"
#include "standin/foundation/foundation.h"
#include "standin/foundation/notifications.h"
#include "standin/foundation/system.h"
#include "standin/objc/objects.h"

namespace standin {

Class ApplicationObj::klass = nullptr;
Class AppearanceObj::klass = nullptr;

namespace {

// An answer that is neither of these two is treated as a promise to reply later.
constexpr uint64_t kTerminateCancel = 0;
constexpr uint64_t kTerminateNow = 1;
constexpr int64_t kModalResponseStop = -1000;
constexpr int64_t kModalResponseAbort = -1001;

struct delegateNote {
  const char* notification;
  const char* selector;
};

// setDelegate walks this table to register and to unregister, so a new row needs no other change.
constexpr delegateNote kDelegateNotes[] = {
    {"NSApplicationWillFinishLaunchingNotification", "applicationWillFinishLaunching:"},
    {"NSApplicationDidFinishLaunchingNotification", "applicationDidFinishLaunching:"},
    {"NSApplicationDidBecomeActiveNotification", "applicationDidBecomeActive:"},
    {"NSApplicationDidResignActiveNotification", "applicationDidResignActive:"},
    {"NSApplicationWillTerminateNotification", "applicationWillTerminate:"},
    {"NSApplicationDidChangeScreenParametersNotification", "applicationDidChangeScreenParameters:"},
};

// Null until sharedApplication is first called. Code that can run earlier, such as
// currentDrawingAppearance, has to check it.
ApplicationObj* theApp = nullptr;

ApplicationObj* app(id self) { return static_cast<ApplicationObj*>(self); }

std::string describeEvent(id ev) {
  auto* e = static_cast<EventObj*>(ev);
  return "type=" + std::to_string(e->type) + " subtype=" + std::to_string(e->subtype);
}

id appearanceNamed(const std::string& name) {
  // Makes a new object on each call, so two appearances are to be compared by name and not by
  // pointer.
  id a = allocInstance(AppearanceObj::klass);
  static_cast<AppearanceObj*>(a)->name = name;
  return autoreleaseObj(a);
}

std::string effectiveName(ApplicationObj* a) {
  // Takes the lock itself, and the mutex is not recursive, so a caller must not hold it. A forced
  // name wins: with dark set and "NSAppearanceNameAqua" forced, the answer is Aqua.
  std::lock_guard lock(a->mu);
  if (!a->forced.empty()) return a->forced;
  return a->dark ? "NSAppearanceNameDarkAqua" : "NSAppearanceNameAqua";
}

id currentAppearance(ApplicationObj* a) { return appearanceNamed(effectiveName(a)); }

// Changes what decides the effective appearance; its observers hear of a change.
void changeAppearance(ApplicationObj* a, const std::function<void()>& change) {
  std::string before = effectiveName(a);
  {
    std::lock_guard lock(a->mu);
    // Runs under the lock, so the callback should only set fields; calling effectiveName or
    // forcedAppearance from it would deadlock.
    change();
  }
  std::string after = effectiveName(a);
  // Told after the lock is released, because an observer is likely to read effectiveAppearance,
  // which locks again. If the system turns dark while Aqua is forced, both names are equal and
  // nobody is told.
  if (after != before) didChangeValue(a, "effectiveAppearance", appearanceNamed(after), appearanceNamed(before));
}

// ---- launching and the loop
void notify(ApplicationObj* a, const char* name) { postNotification(defaultCenter(), name, a); }

void finishLaunching(id self, SEL) {
  ApplicationObj* a = app(self);
  if (a->launched) return;
  // Set before anything is posted, so a delegate that calls finishLaunching from one of these
  // notifications returns at once instead of launching twice.
  a->launched = true;
  id launch = newAppleEvent(fourCC("aevt"), fourCC("oapp"));
  if (a->launchedAtLogin) {
    id login = newAppleEventEnum(fourCC("lgit"));
    setAppleEventParam(launch, fourCC("prdt"), login);
    releaseObj(login);
  }
  // Only the first notification is posted while the launch event is being handled; the event is
  // released before the second one goes out.
  whileHandling(launch, [&] { notify(a, "NSApplicationWillFinishLaunchingNotification"); });
  releaseObj(launch);
  notify(a, "NSApplicationDidFinishLaunchingNotification");
}

// Takes the first event matching mask, or null.
id takeEvent(ApplicationObj* a, uint64_t mask, bool dequeue) {
  std::lock_guard lock(a->mu);
  for (auto it = a->events.begin(); it != a->events.end(); ++it) {
    uint64_t type = static_cast<EventObj*>(*it)->type;
    // Shifting a 64-bit value by 64 or more is undefined, so larger types are ruled out first and
    // match no mask. Type 15 matches when bit 15, 0x8000, is set.
    if (type < 64 && (mask & (uint64_t{1} << type))) {
      id ev = *it;
      // The caller gets a reference of its own either way: a removed event brings the one the
      // queue held, and an event left in place is retained once more.
      if (dequeue) {
        a->events.erase(it);
      } else {
        retainObj(ev);
      }
      return ev;
    }
  }
  return nullptr;
}

// Must use the same test as takeEvent; if they differed, a wait could end with nothing to take or
// go on past an event that is there.
bool hasEvent(ApplicationObj* a, uint64_t mask) {
  std::lock_guard lock(a->mu);
  for (id ev : a->events) {
    uint64_t type = static_cast<EventObj*>(ev)->type;
    if (type < 64 && (mask & (uint64_t{1} << type))) return true;
  }
  return false;
}

id waitForEvent(ApplicationObj* a, uint64_t mask, double deadline, const std::string& mode, bool dequeue,
                const std::function<bool()>& alsoEnd) {
  // Counts waits begun and is not lowered when one ends. It is atomic so that other threads can
  // read it without the lock.
  a->eventWaits.fetch_add(1);
  // The condition locks the queue only while it looks, which leaves other threads free to post
  // during the wait. The wait can also end at the deadline or through alsoEnd, and then the result
  // may be nil.
  mainRunLoop()->run(mode, deadline, [&] { return hasEvent(a, mask) || (alsoEnd && alsoEnd()); }, false);
  id ev = takeEvent(a, mask, dequeue);
  trace("nextEventMatchingMask: -> " + (ev ? describeEvent(ev) : std::string("nil")));
  return ev ? autoreleaseObj(ev) : nullptr;
}

id nextEvent(id self, SEL, uint64_t mask, id untilDate, id mode, signed char dequeue) {
  // No date gives the opposite extreme of the endless deadline that run uses, so the call does not
  // wait for new events.
  double deadline = untilDate ? dateSeconds(untilDate) : -kNoDeadline;
  return waitForEvent(app(self), mask, deadline, mode ? stringOf(mode) : kDefaultMode, dequeue != 0, nullptr);
}

void sendEvent(id, SEL, id ev) {
  // describeEvent reads through the pointer, so nil has to leave before the trace.
  if (!ev) return;
  trace("sendEvent: " + describeEvent(ev));
  dispatchEvent(ev);
}

void postEvent(id self, SEL, id ev, signed char atStart) {
  if (!ev) return;
  ApplicationObj* a = app(self);
  trace("postEvent:atStart: " + describeEvent(ev) + " atStart=" + std::to_string(atStart ? 1 : 0));
  {
    std::lock_guard lock(a->mu);
    if (atStart) {
      a->events.push_front(retainObj(ev));
    } else {
      a->events.push_back(retainObj(ev));
    }
  }
  // Done after the lock is released, so the main thread can read the queue as soon as it wakes.
  // Without it a sleeping loop would not notice an event posted from another thread.
  mainRunLoop()->wake();
}

void run(id self, SEL) {
  ApplicationObj* a = app(self);
  // Launching has a pool of its own; otherwise its temporary objects would live as long as the
  // loop. Because running is set afterwards, isRunning still answers no during the launch
  // notifications.
  withPool([&] { finishLaunching(self, nullptr); });
  a->running = true;
  // The flag is tested at the bottom, so a stop: sent while launching still lets one event be
  // waited for and sent before the loop ends.
  do {
    withPool([&] {
      id ev = waitForEvent(a, UINT64_MAX, kNoDeadline * 10, kDefaultMode, true, nullptr);
      // Sent as a message, not called directly, so a subclass of NSApplication can override
      // sendEvent:.
      if (ev) send<void>(self, "sendEvent:", ev);
    });
  } while (!a->stopRequested);
  // Cleared on the way out; left set, it would end a later run after its first event.
  a->stopRequested = false;
  a->running = false;
}

void stopModalWith(ApplicationObj* a, int64_t response) {
  if (a->modal.empty()) return;
  // Only the innermost session ends. With a second panel opened over a first, this gives the
  // second its response and leaves the first waiting.
  ModalSession* s = a->modal.back();
  s->ended = true;
  s->response = response;
}

void stop(id self, SEL, id) {
  ApplicationObj* a = app(self);
  // While a modal session is open, stop: ends that session and not the main loop; another stop: is
  // needed afterwards to end run.
  if (!a->modal.empty()) {
    stopModalWith(a, kModalResponseStop);
    return;
  }
  a->stopRequested = true;
}

bool isRunning(id self, SEL) { return app(self)->running; }

// ---- modal sessions
int64_t runModal(id self, SEL, id window) {
  ApplicationObj* a = app(self);
  // The session lives on this stack frame, and the list holds only its address, so it must be
  // removed before returning. The window is retained for as long as the session lasts.
  ModalSession session{retainObj(window)};
  a->modal.push_back(&session);
  while (!session.ended) {
    withPool([&] {
      // The extra condition lets a stopModal sent from a timer or system action end the wait with
      // no event, which run does not do.
      id ev = waitForEvent(a, UINT64_MAX, kNoDeadline * 10, kModalPanelMode, true, [&] { return session.ended; });
      if (ev && !session.ended) send<void>(self, "sendEvent:", ev);
    });
  }
  // Nested calls return innermost first, so the last entry is this one.
  a->modal.pop_back();
  releaseObj(session.window);
  trace("runModalForWindow: -> " + std::to_string(session.response));
  return session.response;
}
void stopModal(id self, SEL) { stopModalWith(app(self), kModalResponseStop); }
void stopModalWithCode(id self, SEL, int64_t code) { stopModalWith(app(self), code); }
void abortModal(id self, SEL) { stopModalWith(app(self), kModalResponseAbort); }
id modalWindow(id self, SEL) { return app(self)->modal.empty() ? nullptr : app(self)->modal.back()->window; }

// ---- delegate, policy, activation
void setDelegate(id self, SEL, id delegate) {
  ApplicationObj* a = app(self);
  id center = defaultCenter();
  if (a->delegate) {
    // The old delegate is taken off each notification, whether or not it was registered for it.
    // This also keeps a delegate that is set twice from hearing things twice.
    for (const auto& d : kDelegateNotes) send<void>(center, "removeObserver:name:object:", a->delegate, string(d.notification), self);
  }
  a->delegate = delegate;
  if (!delegate) return;
  for (const auto& d : kDelegateNotes) {
    SEL s = sel(d.selector);
    // Checked once, when the delegate is set; a method added to its class later is not picked up.
    // The delegate is not retained, so it must be unset before it goes away.
    if (responds(delegate, s)) {
      send<void>(center, "addObserver:selector:name:object:", delegate, s, string(d.notification), self);
    }
  }
}
id delegate(id self, SEL) { return app(self)->delegate; }

bool setActivationPolicy(id self, SEL, int64_t policy) {
  // A value outside 0 to 2 is refused and leaves the policy as it was.
  if (policy < 0 || policy > 2) return false;
  std::lock_guard lock(app(self)->mu);
  app(self)->policy = policy;
  return true;
}
int64_t activationPolicy(id self, SEL) {
  std::lock_guard lock(app(self)->mu);
  return app(self)->policy;
}

// Activation is the window server's answer, so the notification comes later.
void activate(id self, SEL, signed char) {
  ApplicationObj* a = app(self);
  {
    std::lock_guard lock(a->mu);
    // An application already active gets no second notification, and one with policy 2 is not
    // activated at all. Otherwise isActive answers yes from here on, before the notification is
    // posted.
    if (a->active || a->policy == 2) return;
    a->active = true;
  }
  systemAction([a] { notify(a, "NSApplicationDidBecomeActiveNotification"); });
}
bool isActive(id self, SEL) {
  std::lock_guard lock(app(self)->mu);
  return app(self)->active;
}

void terminate(id self, SEL, id) { terminateApplication(app(self)); }

id effectiveAppearance(id self, SEL) { return currentAppearance(app(self)); }
void setAppearance(id self, SEL, id appearance) {
  // Nil becomes the empty name, which means following the system. The name is read here because
  // the callback below runs under the lock, where sending a message to outside code could
  // deadlock.
  std::string name = appearance ? stringOf(send(appearance, "name")) : "";
  changeAppearance(app(self), [&] { app(self)->forced = name; });
}
id appearance(id self, SEL) {
  std::string name = forcedAppearance(app(self));
  return name.empty() ? nullptr : appearanceNamed(name);
}
id windows(id, SEL) { return autoreleaseObj(newArray({})); }

id sharedApplication(id cls, SEL) {
  // The class that receives the first call decides what is made, so a subclass must be asked
  // first; later calls return the same object whatever class they are sent to.
  if (!theApp) theApp = static_cast<ApplicationObj*>(makeImmortal(allocInstance(reinterpret_cast<Class>(cls))));
  return theApp;
}

// ---- NSAppearance
id appearanceWithName(id, SEL, id name) {
  std::string n = stringOf(name);
  if (n != "NSAppearanceNameAqua" && n != "NSAppearanceNameDarkAqua") return nullptr;
  return appearanceNamed(n);
}
id appearanceName(id self, SEL) { return string(static_cast<AppearanceObj*>(self)->name); }

// The appearance that drawing resolves dynamic colours against; main thread.
id drawingAppearance = nullptr;  // retained
id currentDrawingAppearance(id, SEL) {
  // Retained and autoreleased so the caller's object stays alive even if another appearance is set
  // in the meantime.
  if (drawingAppearance) return autoreleaseObj(retainObj(drawingAppearance));
  return theApp ? currentAppearance(theApp) : appearanceNamed("NSAppearanceNameAqua");
}
void setCurrentDrawingAppearance(id, SEL, id appearance) {
  // Retaining first keeps the object alive when the same appearance is set again.
  retainObj(appearance);
  releaseObj(drawingAppearance);
  drawingAppearance = appearance;
}

// Both appearances are of the Aqua family, so each matches only its own name.
id bestMatch(id self, SEL, id names) {
  std::string own = static_cast<AppearanceObj*>(self)->name;
  // Anything but an array counts as an empty list and gives nil. A dark appearance given Aqua and
  // DarkAqua returns the caller's own DarkAqua string; given Aqua alone it returns nil.
  for (id n : stateOf<ArrayObj>(names) ? static_cast<ArrayObj*>(names)->items : std::vector<id>{}) {
    if (stringOf(n) == own) return n;
  }
  return nullptr;
}

}  // namespace

ApplicationObj* sharedApp() { return theApp; }

void terminateApplication(ApplicationObj* a) {
  // Stands when there is no delegate or it does not implement the question, so termination then
  // goes ahead.
  uint64_t answer = kTerminateNow;
  if (a->delegate && responds(a->delegate, sel("applicationShouldTerminate:"))) {
    answer = callOut<uint64_t>(a->delegate, "applicationShouldTerminate:", "Q@:@", static_cast<id>(a));
  }
  trace("terminate: answered " + std::to_string(answer));
  if (answer == kTerminateCancel) return;
  // The request is noted as not emulated and the application keeps running, as it does after a
  // cancel.
  if (answer != kTerminateNow) {
    recordUnemulated("a later reply to applicationShouldTerminate:");
    return;
  }
  notify(a, "NSApplicationWillTerminateNotification");
  // Writes out all open output streams before exit starts running handlers and static destructors.
  // exit does not return, so callers' locals are not destroyed and their pools do not drain.
  std::fflush(nullptr);
  std::exit(0);
}

void setApplicationAppearance(ApplicationObj* a, bool dark) {
  // Sets only the system's side; while the application forces a name, the change is stored but not
  // announced.
  changeAppearance(a, [&] { a->dark = dark; });
}

std::string forcedAppearance(ApplicationObj* a) {
  std::lock_guard lock(a->mu);
  return a->forced;
}

void declareApplication() {
  // postEvent is the one method here registered for any thread, which is why the queue has a lock
  // and a wake-up.
  declare<ApplicationObj>("NSApplication", "NSResponder", Framework::AppKit)
      .classMethod<&sharedApplication>("sharedApplication")
      .method<&finishLaunching>("finishLaunching")
      .method<&run>("run")
      .method<&stop>("stop:")
      .method<&isRunning>("isRunning")
      .method<&nextEvent>("nextEventMatchingMask:untilDate:inMode:dequeue:")
      .method<&sendEvent>("sendEvent:")
      .anyThread<&postEvent>("postEvent:atStart:")
      .method<&runModal>("runModalForWindow:")
      .method<&stopModal>("stopModal")
      .method<&stopModalWithCode>("stopModalWithCode:")
      .method<&abortModal>("abortModal")
      .method<&modalWindow>("modalWindow")
      .method<&setDelegate>("setDelegate:")
      .method<&delegate>("delegate")
      .method<&setActivationPolicy>("setActivationPolicy:")
      .method<&activationPolicy>("activationPolicy")
      .method<&activate>("activateIgnoringOtherApps:")
      .method<&isActive>("isActive")
      .method<&terminate>("terminate:")
      .method<&effectiveAppearance>("effectiveAppearance")
      .method<&setAppearance>("setAppearance:")
      .method<&appearance>("appearance")
      .method<&windows>("windows");
  declare<AppearanceObj>("NSAppearance", "NSObject", Framework::AppKit)
      .classMethod<&appearanceWithName>("appearanceNamed:")
      .classMethod<&currentDrawingAppearance>("currentAppearance")
      .classMethod<&setCurrentDrawingAppearance>("setCurrentAppearance:")
      .method<&bestMatch>("bestMatchFromAppearancesWithNames:")
      .method<&appearanceName>("name");
}

}  // namespace standin
