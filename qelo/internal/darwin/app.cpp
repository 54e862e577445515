// The backend's life from Init to Quit, the main-thread queues and the wake event.
#include "qelo/internal/darwin/app.h"

#include <mutex>
#include <vector>

#include "qelo/internal/darwin/cf.h"

namespace darwin {

Backend* theBackend = nullptr;

namespace {

// Application-defined events: type 15, told apart by subtype.
constexpr uint64_t kEventTypeApplicationDefined = 15;
constexpr int16_t kWakeSubtype = 0x716c;  // "ql"
constexpr int16_t kQuitNudgeSubtype = 0;

struct queue {
  std::mutex mu;
  std::vector<std::function<void()>> items;
};

queue& mainQueue() {
  static auto* q = new queue;
  return *q;
}

// The run-loop source's callback: the backend's queue, then the framework's.
void performMainQueue(void*) {
  fromSystem<void>([] {
    withPool([] {
      drainMainQueue();
      if (theBackend && theBackend->h) theBackend->h->Dispatch();
    });
  });
}

}  // namespace

int64_t activationPolicyFor(const std::string& name) {
  if (name == "accessory") return 1;
  if (name == "prohibited") return 2;
  return 0;
}

std::map<uintptr_t, printJob>& printJobs() {
  static auto* jobs = new std::map<uintptr_t, printJob>;
  return *jobs;
}

const std::map<std::string, std::string>& powerEvents() {
  static const auto* names = new std::map<std::string, std::string>{
      {"NSWorkspaceWillSleepNotification", "suspend"},
      {"NSWorkspaceDidWakeNotification", "resume"},
      {"com.apple.screenIsLocked", "lock-screen"},
      {"com.apple.screenIsUnlocked", "unlock-screen"},
  };
  return *names;
}

base::Error Backend::Init(std::shared_ptr<platform::AppHandler> handler, platform::AppOptions options) {
  h = std::move(handler);
  theBackend = this;
  registerClasses();
  withPool([&] {
    app = sendID(class_("NSApplication"), "sharedApplication");
    send(app, "setActivationPolicy:", activationPolicyFor(options.ActivationPolicy));
    send(class_("NSWindow"), "setAllowsAutomaticWindowTabbing:", boolArg(false));
    delegate = alloc("QeloAppDelegate");
    send(app, "setDelegate:", delegate);
    menuTarget = alloc("QeloMenuTarget");

    mainLoop = cf.runLoopGetMain();
    cfRunLoopSourceContext context;
    context.perform = &performMainQueue;
    source = cf.runLoopSourceCreate(objc::ID{}, 0, &context);
    cf.runLoopAddSource(mainLoop, source, cf.commonModes);

    send(app, "addObserver:forKeyPath:options:context:", delegate, nsString("effectiveAppearance"), uint64_t{1},
         objc::Ptr{});
    objc::ID center = sendID(class_("NSNotificationCenter"), "defaultCenter");
    send(center, "addObserver:selector:name:object:", delegate, sel("screensChanged:"),
         nsString("NSApplicationDidChangeScreenParametersNotification"), objc::ID{});
    send(center, "addObserver:selector:name:object:", delegate, sel("preferencesChanged:"),
         nsString("NSSystemColorsDidChangeNotification"), objc::ID{});
    objc::ID workspace = sendID(sendID(class_("NSWorkspace"), "sharedWorkspace"), "notificationCenter");
    send(workspace, "addObserver:selector:name:object:", delegate, sel("preferencesChanged:"),
         nsString("NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification"), objc::ID{});
  });
  // A callback that fails ends the loop; Run raises the failure again.
  setPanicStop([this] { Quit(); });
  initialized_.store(true, std::memory_order_release);
  return {};
}

bool Backend::IsMainThread() { return onMainThread(); }

base::Error Backend::Run() {
  send(app, "run");
  raisePendingPanic();
  return {};
}

void Backend::Quit() {
  if (sendID(app, "modalWindow")) {
    quitAfterModal = true;
    send(app, "abortModal");
    return;
  }
  // stop: takes effect once run has dispatched one more event: the nudge.
  send(app, "stop:", objc::ID{});
  postEvent(kQuitNudgeSubtype);
}

void Backend::Signal() {
  if (!initialized_.load(std::memory_order_acquire)) return;
  cf.runLoopSourceSignal(source.v);
  cf.runLoopWakeUp(mainLoop.v);
}

void Backend::Wake() {
  if (!initialized_.load(std::memory_order_acquire)) return;
  postEvent(kWakeSubtype);
}

void Backend::postEvent(int16_t subtype) {
  withPool([&] {
    objc::ID ev = msgOtherEvent(
        class_("NSEvent"),
        sel("otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:"),
        kEventTypeApplicationDefined, NSPoint{}, 0, 0, 0, objc::ID{}, subtype, 0, 0);
    send(app, "postEvent:atStart:", ev, boolArg(true));
  });
}

void Backend::Step() {
  withPool([&] {
    objc::ID date = msgFloatGetID(class_("NSDate"), sel("dateWithTimeIntervalSinceNow:"), 0.5);
    objc::ID mode = nsString("kCFRunLoopDefaultMode");
    objc::ID ev =
        msgNextEvent(app, sel("nextEventMatchingMask:untilDate:inMode:dequeue:"), UINT64_MAX, date, mode, true);
    if (!ev) return;
    auto type = static_cast<uint64_t>(send(ev, "type"));
    auto subtype = static_cast<int16_t>(send(ev, "subtype"));
    if (type == kEventTypeApplicationDefined && subtype == kWakeSubtype) return;
    send(app, "sendEvent:", ev);
  });
  raisePendingPanic();
}

void Backend::runOnMain(std::function<void()> fn) {
  if (onMainThread()) {
    fn();
    return;
  }
  post(std::move(fn));
}

void Backend::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mainQueue().mu);
    mainQueue().items.push_back(std::move(fn));
  }
  Signal();
}

void drainMainQueue() {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard lock(mainQueue().mu);
    taken.swap(mainQueue().items);
  }
  for (auto& fn : taken) fn();
}

}  // namespace darwin
