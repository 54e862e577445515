#include "qelo/internal/darwin/cf.h"

#include <dlfcn.h>

#include "base/format.h"
#include "qelo/internal/platform/library.h"

namespace darwin {

libraryHandles libs;
cfFunctions cf;

namespace {

std::string loaderError() {
  const char* e = ::dlerror();
  return e ? e : "unknown loader error";
}

template <class F>
void bind(F& slot, void* handle, const char* name) {
  slot = reinterpret_cast<F>(bindSymbol(handle, name));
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
  bind(cf.runLoopGetMain, c, "CFRunLoopGetMain");
  bind(cf.runLoopSourceCreate, c, "CFRunLoopSourceCreate");
  bind(cf.runLoopAddSource, c, "CFRunLoopAddSource");
  bindMust(cf.runLoopSourceSignal, c, "CFRunLoopSourceSignal");
  bindMust(cf.runLoopWakeUp, c, "CFRunLoopWakeUp");
  bind(cf.release, c, "CFRelease");
  cf.commonModes = *static_cast<objc::ID*>(bindSymbol(c, "kCFRunLoopCommonModes"));

  bind(cf.lsSetDefaultHandlerForURLScheme, libs.coreServices, "LSSetDefaultHandlerForURLScheme");
  bind(cf.lsCopyDefaultHandlerForURLScheme, libs.coreServices, "LSCopyDefaultHandlerForURLScheme");

  if (void* iokit = ::dlopen(platform::SystemLibraryPath("/System/Library/Frameworks/IOKit.framework/IOKit").c_str(),
                             RTLD_NOW | RTLD_GLOBAL)) {
    bind(cf.iopsCopyPowerSourcesInfo, iokit, "IOPSCopyPowerSourcesInfo");
    bind(cf.iopsGetProvidingPowerSourceType, iokit, "IOPSGetProvidingPowerSourceType");
  }

  bind(cf.cgEventSourceSecondsSinceLastEventType, libs.coreGraphics, "CGEventSourceSecondsSinceLastEventType");
  bind(cf.cgDisplayIsBuiltin, libs.coreGraphics, "CGDisplayIsBuiltin");
  bind(cf.cgDisplayRotation, libs.coreGraphics, "CGDisplayRotation");
  bind(cf.nsBeep, libs.appKit, "NSBeep");
  bind(cf.getApplicationEventTarget, libs.carbon, "GetApplicationEventTarget");
  bind(cf.registerEventHotKey, libs.carbon, "RegisterEventHotKey");
  bind(cf.unregisterEventHotKey, libs.carbon, "UnregisterEventHotKey");
  bind(cf.installEventHandler, libs.carbon, "InstallEventHandler");
  bind(cf.getEventParameter, libs.carbon, "GetEventParameter");
}

}  // namespace darwin
