// QeloAppDelegate: AppKit's application events turned into calls of the
// framework's platform::AppHandler. It holds no state and finds the backend
// through theBackend.
#include <vector>

#include "qelo/internal/darwin/app.h"

namespace darwin {
namespace {

// Apple-event codes, first letter in the most significant byte.
constexpr uint32_t kCoreEventClass = 0x61657674;    // 'aevt'
// Each code packs four letters into 32 bits, so 'quit' is 0x71 'q', 0x75 'u', 0x69 'i', 0x74 't'.
constexpr uint32_t kAEQuitApplication = 0x71756974;  // 'quit'
constexpr uint32_t keyErrorNumber = 0x6572726e;      // 'errn'
// Goes into the reply under keyErrorNumber when the framework declines to quit, which tells the
// sender that the quit was cancelled.
constexpr int32_t userCanceledErr = -128;
constexpr uint64_t kTerminateCancel = 0;

// Null until a backend with a stored handler exists, so callers test the result. A non-null result
// also proves that theBackend is set.
platform::AppHandler* handler() { return theBackend && theBackend->h ? theBackend->h.get() : nullptr; }

// AppKit hands back contextInfo unchanged. It carries a key into printJobs(), not a real pointer,
// so it is looked up and never dereferenced. An unknown key, or one already completed, does
// nothing.
void printOperationDidRun(objc::ID, objc::SEL, objc::ID, bool success, objc::Ptr contextInfo) {
  if (!theBackend) return;
  theBackend->runOnMain([key = contextInfo.v, success] {
    auto& jobs = printJobs();
    auto it = jobs.find(key);
    if (it == jobs.end()) return;
    printJob job = std::move(it->second);
    // The entry leaves the table before done runs: a repeated completion finds nothing, and done
    // may change the table itself without upsetting the iterator.
    jobs.erase(it);
    if (job.done) job.done(success);
  });
}

// Replaces AppKit's own quit handler, so a quit from the Dock, the system or
// another application reaches the framework instead of ending the process.
void willFinishLaunching(objc::ID self, objc::SEL, objc::ID) {
  objc::ID manager = sendID(class_("NSAppleEventManager"), "sharedAppleEventManager");
  // The selector must stay spelled as in appDelegateMethods(), since the event manager calls it on
  // this delegate by name.
  send(manager, "setEventHandler:andSelector:forEventClass:andEventID:", self,
       sel("qeloHandleQuitEvent:withReplyEvent:"), kCoreEventClass, kAEQuitApplication);
  // The answer depends on the Apple event being handled at this moment, so it is stored now for
  // later readers.
  if (theBackend) theBackend->openedAtLogin = launchedAsLoginItem();
}

void didFinishLaunching(objc::ID, objc::SEL, objc::ID) {
  if (!theBackend) return;
  // Policy 0 is a regular application. Accessory (1) and prohibited (2) ones start without taking
  // the focus from the user's current application.
  if (sendInt(theBackend->app, "activationPolicy") == 0) {
    send(theBackend->app, "activateIgnoringOtherApps:", boolArg(true));
  }
  if (auto* h = handler()) h->Ready();
}

// AppKit never terminates the process itself: it ends when the run loop has
// returned and the framework has finished.
uint64_t shouldTerminate(objc::ID, objc::SEL, objc::ID) {
  // Quit only asks the run loop to end. AppKit is told to cancel whether or not the framework
  // agreed, so Run can still return to its caller.
  if (auto* h = handler(); h && h->QuitRequested()) theBackend->Quit();
  return kTerminateCancel;
}

// A distributed notification may arrive on another thread: the event still
// reaches the framework on the main thread.
void powerNotification(objc::ID, objc::SEL, objc::ID notification) {
  std::string name = fromNSString(sendID(notification, "name"));
  auto it = powerEvents().find(name);
  if (it == powerEvents().end() || !theBackend) return;
  // The event is copied into the closure, which may run after this method has returned. The
  // handler is looked up again when it does run.
  theBackend->runOnMain([event = it->second] {
    if (auto* h = handler()) h->PowerEvent(event);
  });
}

// An accepted quit leaves the reply untouched, and a refused one puts an error number into it.
// Without a handler the event is swallowed.
void handleQuitEvent(objc::ID, objc::SEL, objc::ID, objc::ID reply) {
  auto* h = handler();
  if (!h) return;
  if (h->QuitRequested()) {
    theBackend->Quit();
    return;
  }
  // A sender that wants no answer gives no reply event, so there is nothing to fill in.
  if (!reply) return;
  objc::ID cancelled = sendID(class_("NSAppleEventDescriptor"), "descriptorWithInt32:", userCanceledErr);
  send(reply, "setParamDescriptor:forKeyword:", cancelled, keyErrorNumber);
}

void willTerminate(objc::ID, objc::SEL, objc::ID) {
  if (auto* h = handler()) h->Terminating();
}

objc::ID dockMenu(objc::ID, objc::SEL, objc::ID) { return theBackend ? theBackend->dockMenu : objc::ID{}; }

// The framework hears of the reopen first; answering true then lets AppKit carry on with its
// normal reopen behaviour.
bool shouldHandleReopen(objc::ID, objc::SEL, objc::ID, bool hasVisibleWindows) {
  if (auto* h = handler()) h->Activated(hasVisibleWindows);
  return true;
}

void didBecomeActive(objc::ID, objc::SEL, objc::ID) {
  if (auto* h = handler()) h->DidBecomeActive();
}

void didResignActive(objc::ID, objc::SEL, objc::ID) {
  if (auto* h = handler()) h->DidResignActive();
}

// One request may mix both kinds. Files are passed on as plain paths and the rest as full URL
// strings, each list in its original order, with files reported first. An empty list causes no
// call.
void openURLs(objc::ID, objc::SEL, objc::ID, objc::ID urls) {
  std::vector<std::string> files;
  std::vector<std::string> links;
  for (objc::ID url : arrayItems(urls)) {
    if (sendBool(url, "isFileURL")) {
      files.push_back(fromNSString(sendID(url, "path")));
    } else {
      links.push_back(fromNSString(sendID(url, "absoluteString")));
    }
  }
  auto* h = handler();
  if (!h) return;
  if (!files.empty()) h->OpenFiles(files);
  if (!links.empty()) h->OpenURLs(links);
}

bool supportsSecureRestorableState(objc::ID, objc::SEL, objc::ID) { return true; }

// Closing the last window leaves the application running.
bool terminateAfterLastWindowClosed(objc::ID, objc::SEL, objc::ID) { return false; }

// The observer method receives changes for any observed key path, so others are filtered out by
// name.
void observeValue(objc::ID, objc::SEL, objc::ID keyPath, objc::ID, objc::ID, objc::Ptr) {
  if (fromNSString(keyPath) != "effectiveAppearance") return;
  if (auto* h = handler()) h->ThemeChanged();
}

void screensChanged(objc::ID, objc::SEL, objc::ID) {
  if (auto* h = handler()) h->DisplaysChanged();
}

void preferencesChanged(objc::ID, objc::SEL, objc::ID) {
  if (auto* h = handler()) h->ThemeChanged();
}

}  // namespace

// Each selector has one colon per argument after self and the selector, and must match the
// function's parameters. Selectors used elsewhere as strings, such as the quit handler's, have to
// change together with their entry here.
std::vector<MethodDef> appDelegateMethods() {
  return {
      method<&printOperationDidRun>("qeloPrintOperationDidRun:success:contextInfo:"),
      method<&willFinishLaunching>("applicationWillFinishLaunching:"),
      method<&didFinishLaunching>("applicationDidFinishLaunching:"),
      method<&shouldTerminate>("applicationShouldTerminate:"),
      method<&powerNotification>("qeloPowerNotification:"),
      method<&handleQuitEvent>("qeloHandleQuitEvent:withReplyEvent:"),
      method<&willTerminate>("applicationWillTerminate:"),
      method<&dockMenu>("applicationDockMenu:"),
      method<&shouldHandleReopen>("applicationShouldHandleReopen:hasVisibleWindows:"),
      method<&didBecomeActive>("applicationDidBecomeActive:"),
      method<&didResignActive>("applicationDidResignActive:"),
      method<&openURLs>("application:openURLs:"),
      method<&supportsSecureRestorableState>("applicationSupportsSecureRestorableState:"),
      method<&terminateAfterLastWindowClosed>("applicationShouldTerminateAfterLastWindowClosed:"),
      method<&observeValue>("observeValueForKeyPath:ofObject:change:context:"),
      method<&screensChanged>("screensChanged:"),
      method<&preferencesChanged>("preferencesChanged:"),
  };
}

}  // namespace darwin
