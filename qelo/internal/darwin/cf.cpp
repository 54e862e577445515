/*
 * Fills the process-wide table cf with C functions looked up by name, so that other code calls the
 * system through its pointers. loadCF takes most handles from libs, which must hold opened
 * libraries before it runs, and passes each name to a lookup that panics when it finds nothing.
 * IOKit is the exception: it is opened here and may be absent.
 */
#include "qelo/internal/darwin/cf.h"

#include <dlfcn.h>

#include "base/format.h"
#include "qelo/internal/platform/library.h"

namespace darwin {

libraryHandles libs;
cfFunctions cf;

namespace {

// dlerror gives null when no error is pending, and std::string must not be built from null.
// Reading the text also clears it, so ask once per failure.
std::string loaderError() {
  const char* e = ::dlerror();
  return e ? e : "unknown loader error";
}

template <class F>
void bindMust(F& slot, void* handle, const char* name) {
  slot = reinterpret_cast<F>(mustDlsym(handle, name));
}

}  // namespace

void* mustDlopen(const std::string& path) {
  void* h = ::dlopen(platform::SystemLibraryPath(path).c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!h) base::Panic(base::Sprintf("qelo: cannot load %s: %s", path, loaderError()));
  return h;
}

void* mustDlsym(void* handle, const char* name) {
  ::dlerror();
  // The pending error was cleared just before, so the text of a failure belongs to this lookup and
  // not to an earlier one.
  void* p = ::dlsym(handle, name);
  if (!p) base::Panic("qelo: " + loaderError());
  return p;
}

void* bindSymbol(void* handle, const char* name) {
  ::dlerror();
  void* p = ::dlsym(handle, name);
  if (!p) base::Panic(loaderError());
  return p;
}

void loadCF() {
  void* c = libs.coreFoundation;
  bindFunction(cf.runLoopGetMain, c, "CFRunLoopGetMain");
  bindFunction(cf.runLoopSourceCreate, c, "CFRunLoopSourceCreate");
  bindFunction(cf.runLoopAddSource, c, "CFRunLoopAddSource");
  bindMust(cf.runLoopSourceSignal, c, "CFRunLoopSourceSignal");
  bindMust(cf.runLoopWakeUp, c, "CFRunLoopWakeUp");
  bindFunction(cf.release, c, "CFRelease");
  // This symbol is a variable and not a function: the lookup yields its address, and the string
  // object is the value read from there.
  cf.commonModes = *static_cast<objc::ID*>(bindSymbol(c, "kCFRunLoopCommonModes"));

  bindFunction(cf.lsSetDefaultHandlerForURLScheme, libs.coreServices, "LSSetDefaultHandlerForURLScheme");
  bindFunction(cf.lsCopyDefaultHandlerForURLScheme, libs.coreServices, "LSCopyDefaultHandlerForURLScheme");

  // A failed open is tolerated and leaves the two pointers null, so callers must test them. Once
  // the library opens, a missing symbol still panics.
  if (void* iokit = ::dlopen(platform::SystemLibraryPath("/System/Library/Frameworks/IOKit.framework/IOKit").c_str(),
                             RTLD_NOW | RTLD_GLOBAL)) {
    bindFunction(cf.iopsCopyPowerSourcesInfo, iokit, "IOPSCopyPowerSourcesInfo");
    bindFunction(cf.iopsGetProvidingPowerSourceType, iokit, "IOPSGetProvidingPowerSourceType");
  }

  bindFunction(cf.cgEventSourceSecondsSinceLastEventType, libs.coreGraphics, "CGEventSourceSecondsSinceLastEventType");
  bindFunction(cf.cgDisplayIsBuiltin, libs.coreGraphics, "CGDisplayIsBuiltin");
  bindFunction(cf.cgDisplayRotation, libs.coreGraphics, "CGDisplayRotation");
  bindFunction(cf.nsBeep, libs.appKit, "NSBeep");
  bindFunction(cf.getApplicationEventTarget, libs.carbon, "GetApplicationEventTarget");
  bindFunction(cf.registerEventHotKey, libs.carbon, "RegisterEventHotKey");
  bindFunction(cf.unregisterEventHotKey, libs.carbon, "UnregisterEventHotKey");
  bindFunction(cf.installEventHandler, libs.carbon, "InstallEventHandler");
  bindFunction(cf.getEventParameter, libs.carbon, "GetEventParameter");
}

}  // namespace darwin
