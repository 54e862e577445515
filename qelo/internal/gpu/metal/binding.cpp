/*
 * Opens the system libraries at run time, fills one process-wide table of functions and constants,
 * and offers small helpers for Objective-C messages on top of it. load has to succeed before
 * anything else here is used, because sel, send and pool call straight through that table. The
 * table is written only while load runs and is read without a lock afterwards; the selector cache
 * has its own mutex.
 */
#include "qelo/internal/gpu/metal/binding.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "qelo/internal/platform/library.h"

namespace metal {

std::function<void(const std::string&)> errorLine = [](const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
};

namespace {

constexpr int kLoadMode = RTLD_NOW | RTLD_GLOBAL;  // 10 on macOS

system bound;

struct selectorCache {
  std::mutex mu;
  std::unordered_map<std::string, id> byName;
};

// Allocated once and not deleted, so lookups made during static destruction still find a live
// cache.
selectorCache& selectors() {
  static selectorCache* c = new selectorCache;
  return *c;
}

std::string loaderError() {
  // dlerror clears its message when read, so it is called once and the pointer kept.
  const char* e = dlerror();
  return e ? e : "unknown loader error";
}

// Opens the libraries and binds what the renderer uses; the first error
// met is the result.
class loader {
 public:
  // The first failure stays in err_ and turns later open and bind calls into no-ops. That is why
  // err_ is checked only before handles are looked up and before bound pointers are used.
  base::Error run() {
    for (const char* path : {"/usr/lib/libobjc.A.dylib", "/System/Library/Frameworks/Metal.framework/Metal",
                             "/System/Library/Frameworks/QuartzCore.framework/QuartzCore",
                             "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics"}) {
      open(path);
    }
    if (err_) return err_;
    void* objc = handles_["/usr/lib/libobjc.A.dylib"];
    void* metal = handles_["/System/Library/Frameworks/Metal.framework/Metal"];
    void* cg = handles_["/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics"];
    bind(objc, "objc_msgSend", &bound.msgSend);
    bind(objc, "objc_autoreleasePoolPush", &bound.poolPush);
    bind(objc, "objc_autoreleasePoolPop", &bound.poolPop);
    bind(objc, "objc_getClass", &bound.getClass);
    bind(objc, "sel_registerName", &bound.registerName);
    bind(metal, "MTLCreateSystemDefaultDevice", &bound.createDevice);
    bind(cg, "kCGColorSpaceSRGB", &bound.srgbName);
    bind(cg, "kCGColorSpaceExtendedSRGB", &bound.extendedName);
    bind(cg, "CGColorSpaceCreateWithName", &bound.colorSpaceCreate);
    open("/usr/lib/libSystem.B.dylib");
    open("/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation");
    if (err_) return err_;
    void* libSystem = handles_["/usr/lib/libSystem.B.dylib"];
    void* cf = handles_["/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation"];
    bind(libSystem, "dispatch_data_create", &bound.dispatchDataCreate);
    bind(libSystem, "dispatch_release", &bound.dispatchRelease);
    bind(cf, "CFAbsoluteTimeGetCurrent", &bound.absoluteTime);
    bind(cf, "CFRunLoopTimerCreate", &bound.timerCreate);
    bind(cf, "CFRunLoopTimerSetNextFireDate", &bound.timerSetNextFireDate);
    bind(cf, "CFRunLoopAddTimer", &bound.addTimer);
    bind(cf, "CFRunLoopGetMain", &bound.getMain);
    bind(cf, "CFRunLoopTimerInvalidate", &bound.timerInvalidate);
    bind(cf, "CFRelease", &bound.cfRelease);
    // dlsym gives the address of the constant, not its value, so it is dereferenced only after the
    // error check below.
    const void* const* modes = nullptr;
    bind(cf, "kCFRunLoopCommonModes", &modes);
    bind(objc, rectSendSymbol(kArch), &bound.msgSendRect);
    if (err_) return err_;
    bound.commonModes = *modes;
    // Needs msgSend and msgSendRect bound already, since it copies their addresses.
    typedCallers();
    bound.srgb = bound.colorSpaceCreate(*bound.srgbName);
    bound.extendedSRGB = bound.colorSpaceCreate(*bound.extendedName);
    return {};
  }

 private:
  void open(const char* path) {
    if (err_) return;
    void* h = dlopen(platform::SystemLibraryPath(path).c_str(), kLoadMode);
    if (!h) {
      err_ = base::Errorf("metal: cannot load %s: %w", path, base::NewError(loaderError()));
      return;
    }
    handles_[path] = h;
  }

  template <class T>
  void bind(void* lib, const char* name, T* out) {
    if (err_) return;
    // Clears any older message, so that a failure reports this lookup.
    dlerror();
    void* sym = dlsym(lib, name);
    if (!sym) {
      err_ = base::Errorf("metal: %w", base::NewError(loaderError()));
      return;
    }
    *out = reinterpret_cast<T>(sym);
  }

  // objc_msgSend has to be called through a pointer of the method's real signature, because
  // doubles and structures travel differently from words. The address is the same for the setters;
  // only the type differs.
  static void typedCallers() {
    bound.replaceRegion = reinterpret_cast<decltype(bound.replaceRegion)>(bound.msgSend);
    bound.setScissorRect = reinterpret_cast<decltype(bound.setScissorRect)>(bound.msgSend);
    bound.setClearColor = reinterpret_cast<decltype(bound.setClearColor)>(bound.msgSend);
    bound.setSize = reinterpret_cast<decltype(bound.setSize)>(bound.msgSend);
    bound.setRect = reinterpret_cast<decltype(bound.setRect)>(bound.msgSend);
    bound.setDouble = reinterpret_cast<decltype(bound.setDouble)>(bound.msgSend);
    bound.getRect = reinterpret_cast<decltype(bound.getRect)>(bound.msgSendRect);
  }

  base::Error err_;
  std::unordered_map<std::string, void*> handles_;
};

}  // namespace

base::Error load() {
  // The static initialiser runs once even with concurrent callers. A failure is kept as well, so a
  // later call does not try again.
  static base::Error* result = [] { return new base::Error(loader().run()); }();
  return *result;
}

const system& sys() { return bound; }

id sel(std::string_view name) {
  selectorCache& c = selectors();
  // Held across the registration too, so two threads asking for a new name do not both add it.
  std::lock_guard lock(c.mu);
  auto it = c.byName.find(std::string(name));
  if (it != c.byName.end()) return it->second;
  // The copy supplies the terminating zero that a string_view does not promise.
  id s = bound.registerName(std::string(name).c_str());
  c.byName.emplace(std::string(name), s);
  return s;
}

void release(id* h) {
  if (*h == 0) return;
  send(*h, "release");
  *h = 0;
}

// The result is built before popper's destructor runs, so an error text taken from autoreleased
// objects is already copied when the pool goes. The destructor also pops if fn throws.
base::Error pool(const std::function<base::Error()>& fn) {
  void* token = bound.poolPush();
  struct popper {
    void* token;
    ~popper() { bound.poolPop(token); }
  } pop{token};
  return fn();
}

id nsString(std::string_view text) {
  // Gives the text a terminating zero and lives until the send returns; NSString makes its own
  // copy. Text after an embedded zero is lost.
  std::string copy(text);
  return send(bound.getClass("NSString"), "stringWithUTF8String:", word(copy.c_str()));
}

std::string describe(id err) {
  if (err == 0) return "unknown error";
  id text = send(err, "localizedDescription");
  if (text == 0) return "unknown error";
  const char* utf8 = reinterpret_cast<const char*>(send(text, "UTF8String"));
  if (!utf8) return "unknown error";
  // Copied into a std::string here, because the UTF-8 buffer belongs to the autoreleased text.
  return utf8;
}

bool respondsTo(id o, std::string_view selector) { return sendBool(o, "respondsToSelector:", sel(selector)); }

base::Error need(id o, std::string_view name, std::initializer_list<std::string_view> selectors) {
  // Checked first, since a message to a null object returns 0 and would read as a missing
  // selector.
  if (o == 0) return base::Errorf("metal: no %s", name);
  for (std::string_view s : selectors) {
    if (!respondsTo(o, s)) return base::Errorf("metal: %s has no %s", name, s);
  }
  return {};
}

}  // namespace metal
