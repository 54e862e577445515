// The Metal renderer's binding to the system: the libraries it opens by
// path at first use, the C functions and constants it binds by name, and
// message sends to Objective-C objects by selector name. Nothing is linked:
// on Linux the paths lead to the stand-in (platform::SystemLibraryPath).
//
//   if (base::Error err = metal::load()) return err;
//   metal::id q = metal::send(device, "newCommandQueue");
//   metal::typed().setDrawableSize(layer, metal::sel("setDrawableSize:"), {w, h});
//
// Floating-point and structure arguments and structure results never go
// through send: they use the typed callers, which follow the system's
// calling convention (a CGRect comes back through objc_msgSend_stret on
// x86-64, through objc_msgSend on arm64).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/format.h"
#include "qelo/internal/platform/library.h"

namespace metal {

// An Objective-C object, class, selector or other system handle; 0 is none.
using id = uintptr_t;

// Records passed by value to the system, in Apple's published layouts.
struct cgRect {
  double X = 0, Y = 0, W = 0, H = 0;
  friend bool operator==(const cgRect&, const cgRect&) = default;
};
struct cgSize {
  double W = 0, H = 0;
};
struct mtlClearColor {
  double R = 0, G = 0, B = 0, A = 0;
};
struct mtlScissorRect {
  uint64_t X = 0, Y = 0, W = 0, H = 0;
};
struct mtlRegion {
  uint64_t X = 0, Y = 0, Z = 0, W = 0, H = 0, D = 0;
};
struct cfTimerContext {
  intptr_t version = 0;
  void* info = nullptr;
  void* retain = nullptr;
  void* release = nullptr;
  void* copyDescription = nullptr;
};

using timerCallback = void (*)(void* timer, void* info);

using arch = platform::Arch;
inline constexpr arch kArch = platform::kArch;

// The runtime function that sends a message whose result is a CGRect.
inline const char* rectSendSymbol(arch a) { return platform::StructSendSymbol(a); }

// The functions and constants bound by load, and the typed callers.
struct system {
  void* msgSend = nullptr;
  void* msgSendRect = nullptr;  // rectSendSymbol of this architecture
  void* (*poolPush)() = nullptr;
  void (*poolPop)(void*) = nullptr;
  id (*getClass)(const char*) = nullptr;
  id (*registerName)(const char*) = nullptr;
  id (*createDevice)() = nullptr;
  const void* const* srgbName = nullptr;      // kCGColorSpaceSRGB
  const void* const* extendedName = nullptr;  // kCGColorSpaceExtendedSRGB
  id (*colorSpaceCreate)(const void* name) = nullptr;
  void* (*dispatchDataCreate)(const void* bytes, size_t n, void* queue, void* destructor) = nullptr;
  void (*dispatchRelease)(void*) = nullptr;
  double (*absoluteTime)() = nullptr;
  void* (*timerCreate)(void* allocator, double fireDate, double interval, uint64_t flags, intptr_t order,
                       timerCallback callback, cfTimerContext* context) = nullptr;
  void (*timerSetNextFireDate)(void* timer, double date) = nullptr;
  void (*addTimer)(void* loop, void* timer, const void* mode) = nullptr;
  void* (*getMain)() = nullptr;
  void (*timerInvalidate)(void* timer) = nullptr;
  void (*cfRelease)(const void*) = nullptr;
  const void* commonModes = nullptr;  // the value of kCFRunLoopCommonModes
  id srgb = 0;                        // the two colour spaces, made once
  id extendedSRGB = 0;

  // Typed message sends.
  void (*replaceRegion)(id o, id sel, mtlRegion r, uint64_t level, const void* bytes, uint64_t stride) = nullptr;
  void (*setScissorRect)(id o, id sel, mtlScissorRect r) = nullptr;
  void (*setClearColor)(id o, id sel, mtlClearColor c) = nullptr;
  void (*setSize)(id o, id sel, cgSize s) = nullptr;
  void (*setRect)(id o, id sel, cgRect r) = nullptr;
  void (*setDouble)(id o, id sel, double v) = nullptr;
  cgRect (*getRect)(id o, id sel) = nullptr;  // through msgSendRect
};

// Loads and binds once per process; every call returns the first error met.
base::Error load();
// The bound system; valid once load has succeeded.
const system& sys();

// The selector of a name, registered once and cached.
id sel(std::string_view name);

// Sends a message with word-sized arguments (handles, integers, booleans as
// 0 or 1, pointers) and returns the first result word.
template <class... A>
uintptr_t send(id o, std::string_view name, A... args) {
  static_assert(sizeof...(A) <= 8, "at most eight word arguments");
  using fn = uintptr_t (*)(id, id, decltype(uintptr_t(args))...);
  return reinterpret_cast<fn>(sys().msgSend)(o, sel(name), uintptr_t(args)...);
}
template <class... A>
bool sendBool(id o, std::string_view name, A... args) {
  return (send(o, name, args...) & 0xff) != 0;
}
inline uintptr_t word(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Sends "release" to a held handle and clears it.
void release(id* h);
// Runs fn inside an autorelease pool on this thread; the pool is popped
// also when fn fails.
base::Error pool(const std::function<base::Error()>& fn);
// An autoreleased NSString of the text.
id nsString(std::string_view text);
// An NSError's localizedDescription, or "unknown error".
std::string describe(id err);
// "metal: no <name>" when o is missing, "metal: <name> has no <selector>"
// for the first selector it does not answer, else no error.
base::Error need(id o, std::string_view name, std::initializer_list<std::string_view> selectors);
bool respondsTo(id o, std::string_view selector);

// Where the standard-error lines of the renderer go (tests replace it).
extern std::function<void(const std::string&)> errorLine;

}  // namespace metal
