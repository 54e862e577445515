// The backend's life from Init to Quit, the main-thread queues and the wake
// event; then the application controller.
#include "qelo/internal/darwin/app.h"

#include <mutex>
#include <vector>

#include "qelo/internal/darwin/cf.h"
#include "qelo/internal/darwin/services.h"

namespace darwin {

// Set by Init and null before that. Callbacks that receive no object of their own, such as
// performMainQueue, reach the backend through it and test it first.
Backend* theBackend = nullptr;

namespace {

// Application-defined events: type 15, told apart by subtype.
constexpr uint64_t kEventTypeApplicationDefined = 15;
// Fits a positive int16_t, so the narrowed subtype that Step reads back compares equal.
constexpr int16_t kWakeSubtype = 0x716c;  // "ql"
// The nudge only has to be an event. Step does not recognise it and passes it to sendEvent: like
// any other.
constexpr int16_t kQuitNudgeSubtype = 0;

// mu guards items and is held only to append or to swap, never while a queued function runs.
struct queue {
  std::mutex mu;
  std::vector<std::function<void()>> items;
};

// Allocated once and never freed, so a thread that posts while the process is exiting still finds
// a live mutex.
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

// Any other name, the empty string included, gives 0, the regular policy.
int64_t activationPolicyFor(const std::string& name) {
  if (name == "accessory") return 1;
  if (name == "prohibited") return 2;
  return 0;
}

std::map<uintptr_t, printJob>& printJobs() {
  static auto* jobs = new std::map<uintptr_t, printJob>;
  return *jobs;
}

// Returns a key that is never 0 and not in use. The search starts at size + 1 and climbs past
// taken keys: with only key 2 held it tries 2, then returns 3. A key becomes available again once
// its job is erased. No lock is taken, so calls must not overlap.
uintptr_t newPrintJob(printJob job) {
  auto& jobs = printJobs();
  uintptr_t key = jobs.size() + 1;
  while (jobs.count(key)) key++;
  jobs[key] = std::move(job);
  return key;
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
  // Must come before the alloc calls below, which look up the delegate and menu target classes by
  // name.
  registerClasses();
  withPool([&] {
    app = sendID(class_("NSApplication"), "sharedApplication");
    send(app, "setActivationPolicy:", activationPolicyFor(options.ActivationPolicy));
    send(class_("NSWindow"), "setAllowsAutomaticWindowTabbing:", boolArg(false));
    delegate = alloc("QeloAppDelegate");
    // The application does not retain its delegate, so the field has to keep the object alive.
    send(app, "setDelegate:", delegate);
    menuTarget = alloc("QeloMenuTarget");
    attachNotificationDelegate();

    mainLoop = cf.runLoopGetMain();
    cfRunLoopSourceContext context;
    context.perform = &performMainQueue;
    source = cf.runLoopSourceCreate(objc::ID{}, 0, &context);
    // The common modes let queued work run during modal panels and menu tracking too, when the
    // loop is not in its default mode.
    cf.runLoopAddSource(mainLoop, source, cf.commonModes);

    send(app, "addObserver:forKeyPath:options:context:", delegate, nsString("effectiveAppearance"), uint64_t{1},
         objc::Ptr{});
    objc::ID center = sendID(class_("NSNotificationCenter"), "defaultCenter");
    send(center, "addObserver:selector:name:object:", delegate, sel("screensChanged:"),
         nsString("NSApplicationDidChangeScreenParametersNotification"), objc::ID{});
    send(center, "addObserver:selector:name:object:", delegate, sel("preferencesChanged:"),
         nsString("NSSystemColorsDidChangeNotification"), objc::ID{});
    // The workspace posts through a notification centre of its own; an observer on the default
    // centre would never hear of the display options.
    objc::ID workspace = sendID(sendID(class_("NSWorkspace"), "sharedWorkspace"), "notificationCenter");
    send(workspace, "addObserver:selector:name:object:", delegate, sel("preferencesChanged:"),
         nsString("NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification"), objc::ID{});
  });
  // A callback that fails ends the loop; Run raises the failure again.
  setPanicStop([this] { Quit(); });
  // Stored last, with release order. A thread that reads true in Signal or Wake therefore also
  // sees app, source and mainLoop. Before this point both calls return at once, and a function
  // already posted stays queued until a later signal.
  initialized_.store(true, std::memory_order_release);
  return {};
}

bool Backend::IsMainThread() { return onMainThread(); }

base::Error Backend::Run() {
  send(app, "run");
  // Nothing can ask for the Dock menu once the loop has ended.
  withPool([&] { releaseDockMenu(); });
  // Raised here, after the loop has unwound, so the failure does not travel through AppKit's
  // frames.
  raisePendingPanic();
  return {};
}

void Backend::Quit() {
  // During a modal session stop: would end only that session's loop. The session is aborted
  // instead and the request recorded in quitAfterModal; this call leaves the main loop running.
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
  // Signalling only marks the source as ready, and a sleeping loop would not notice without the
  // wake-up. Several signals before the source fires count as one, which is why drainMainQueue
  // takes the whole queue.
  cf.runLoopSourceSignal(source.v);
  cf.runLoopWakeUp(mainLoop.v);
}

void Backend::Wake() {
  if (!initialized_.load(std::memory_order_acquire)) return;
  // Step waits for an event, and a signalled source is not one, so waking it takes a real event.
  postEvent(kWakeSubtype);
}

void Backend::postEvent(int16_t subtype) {
  withPool([&] {
    objc::ID ev = msgOtherEvent(
        class_("NSEvent"),
        sel("otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:"),
        kEventTypeApplicationDefined, NSPoint{}, 0, 0, 0, objc::ID{}, subtype, 0, 0);
    // Placed at the front, so a wake or a quit does not wait behind pending input.
    send(app, "postEvent:atStart:", ev, boolArg(true));
  });
}

// Handles at most one event and waits up to half a second for it. On a timeout there is no event
// to send, but a pending failure is still raised.
void Backend::Step() {
  withPool([&] {
    objc::ID date = msgFloatGetID(class_("NSDate"), sel("dateWithTimeIntervalSinceNow:"), 0.5);
    objc::ID mode = nsString("kCFRunLoopDefaultMode");
    objc::ID ev =
        msgNextEvent(app, sel("nextEventMatchingMask:untilDate:inMode:dequeue:"), UINT64_MAX, date, mode, true);
    if (!ev) return;
    auto type = static_cast<uint64_t>(send(ev, "type"));
    auto subtype = static_cast<int16_t>(send(ev, "subtype"));
    // A wake has done its work by ending the wait. Both values are compared because other event
    // types use subtypes of their own.
    if (type == kEventTypeApplicationDefined && subtype == kWakeSubtype) return;
    send(app, "sendEvent:", ev);
  });
  raisePendingPanic();
}

// On the main thread fn runs before this returns, ahead of anything queued; from another thread
// the call returns without waiting for fn.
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
  // Signalled after the lock is released, so the woken main thread does not block on it.
  Signal();
}

void drainMainQueue() {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard lock(mainQueue().mu);
    // Taking the whole list lets the functions run unlocked, so they may post again. With A and B
    // queued and A posting C, this call runs A and B; C waits for the firing that its own post
    // signalled.
    taken.swap(mainQueue().items);
  }
  for (auto& fn : taken) fn();
}

}  // namespace darwin

// ---- the application controller: activation, the Dock tile's badge and
// attention requests, the About panel, the language, the package, web data.
namespace darwin {

namespace {
constexpr uint64_t kCriticalRequest = 0;
constexpr uint64_t kInformationalRequest = 10;
}  // namespace

// Each call makes a new controller holding a plain pointer, so the backend must outlive it.
std::shared_ptr<platform::AppController> Backend::App() { return std::make_shared<appController>(this); }

void appController::Activate() { send(b->app, "activateIgnoringOtherApps:", boolArg(true)); }
void appController::Hide() { send(b->app, "hide:", objc::ID{}); }
void appController::Unhide() { send(b->app, "unhide:", objc::ID{}); }
bool appController::IsHidden() { return sendBool(b->app, "isHidden"); }

void appController::SetBadge(const std::string& text) {
  // A nil label removes the badge; an empty text is turned into that.
  withPool([&] { send(sendID(b->app, "dockTile"), "setBadgeLabel:", text.empty() ? objc::ID{} : nsString(text)); });
}

std::string appController::Badge() {
  std::string label;
  withPool([&] { label = fromNSString(sendID(sendID(b->app, "dockTile"), "badgeLabel")); });
  return label;
}

int appController::Bounce(bool critical) {
  return static_cast<int>(sendInt(b->app, "requestUserAttention:", critical ? kCriticalRequest : kInformationalRequest));
}

void appController::CancelBounce(int id) { send(b->app, "cancelUserAttentionRequest:", static_cast<int64_t>(id)); }

void appController::SetActivationPolicy(const std::string& policy) {
  send(b->app, "setActivationPolicy:", activationPolicyFor(policy));
  // Changing the policy does not bring the application forward. Only the exact name activates it;
  // an unknown name gets the same policy without activation.
  if (policy == "regular") Activate();
}

void appController::ShowAboutPanel(platform::AboutPanelOptions o) {
  withPool([&] {
    objc::ID options = sendID(class_("NSMutableDictionary"), "dictionary");
    const std::pair<const char*, const std::string*> texts[] = {{"ApplicationName", &o.ApplicationName},
                                                                {"ApplicationVersion", &o.ApplicationVersion},
                                                                {"Version", &o.Version},
                                                                {"Copyright", &o.Copyright}};
    for (const auto& [key, value] : texts) {
      // A key left out makes the panel fall back to the bundle's own information.
      if (!value->empty()) send(options, "setObject:forKey:", nsString(*value), nsString(key));
    }
    if (!o.Credits.empty()) {
      // The panel expects credits as an attributed string. The autorelease balances the alloc, and
      // the dictionary keeps its own reference.
      objc::ID credits = autorelease(sendID(sendID(class_("NSAttributedString"), "alloc"), "initWithString:",
                                            nsString(o.Credits)));
      send(options, "setObject:forKey:", credits, nsString("Credits"));
    }
    Activate();
    send(b->app, "orderFrontStandardAboutPanelWithOptions:", options);
  });
}

std::string appController::Locale() {
  std::string first = "en-US";
  withPool([&] {
    std::vector<objc::ID> languages = arrayItems(sendID(class_("NSLocale"), "preferredLanguages"));
    // The list is ordered by preference; if it is empty, the default above stands.
    if (!languages.empty()) first = fromNSString(languages[0]);
  });
  return first;
}

std::string appBundlePath() {
  std::string path;
  withPool([&] { path = fromNSString(sendID(sendID(class_("NSBundle"), "mainBundle"), "bundlePath")); });
  // For a bare executable the main bundle's path is its directory, so the suffix decides:
  // "/Applications/Demo.app" is returned, "/usr/local/bin" gives "". The length test keeps size()
  // - 4 from wrapping.
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".app") != 0) return "";
  return path;
}

std::optional<platform::PackageInfo> appController::Package() {
  if (appBundlePath().empty()) return std::nullopt;
  platform::PackageInfo info;
  withPool([&] {
    objc::ID bundle = sendID(class_("NSBundle"), "mainBundle");
    auto value = [&](const char* key) {
      return fromNSString(sendID(bundle, "objectForInfoDictionaryKey:", nsString(key)));
    };
    info.Name = value("CFBundleDisplayName");
    if (info.Name.empty()) info.Name = value("CFBundleName");
    info.Version = value("CFBundleShortVersionString");
    info.Identifier = fromNSString(sendID(bundle, "bundleIdentifier"));
  });
  return info;
}

// WebKit may run its completion on a thread of its own; done runs on the main thread.
void appController::ClearBrowsingData(std::function<void(base::Error)> done) {
  withPool([&] {
    objc::Class stores = class_("WKWebsiteDataStore");
    objc::ID store = sendID(stores, "defaultDataStore");
    objc::ID types = sendID(stores, "allWebsiteDataTypes");
    objc::ID since = sendID(class_("NSDate"), "distantPast");
    // Copied out so that the block does not capture this; the controller may be gone when WebKit
    // finishes.
    Backend* backend = b;
    objc::ID block = newBlock<void>(std::function<void()>([backend, done] { backend->runOnMain([done] { done({}); }); }));
    send(store, "removeDataOfTypes:modifiedSince:completionHandler:", types, since, block);
    // WebKit copies the completion block for its asynchronous work, so this reference can be
    // dropped at once.
    releaseBlock(block);
  });
}

bool appController::OpenedAtLogin() { return b->openedAtLogin; }

}  // namespace darwin
