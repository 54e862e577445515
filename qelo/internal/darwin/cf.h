// The system libraries the backend opens once, and the plain C functions it
// binds from them by name.
#pragma once

#include <cstdint>
#include <string>

#include "qelo/internal/darwin/objc.h"

namespace darwin {

// Kept for the life of the process; the optional frameworks keep none.
struct libraryHandles {
  void* objc = nullptr;
  void* foundation = nullptr;
  void* coreFoundation = nullptr;
  void* coreGraphics = nullptr;
  void* appKit = nullptr;
  void* webKit = nullptr;
  void* carbon = nullptr;
  void* coreServices = nullptr;
};
extern libraryHandles libs;

// A version-0 run-loop source context.
struct cfRunLoopSourceContext {
  intptr_t version = 0;
  void* info = nullptr;
  void* retain = nullptr;
  void* release = nullptr;
  void* copyDescription = nullptr;
  void* equal = nullptr;
  void* hash = nullptr;
  void* schedule = nullptr;
  void* cancel = nullptr;
  void (*perform)(void*) = nullptr;
};

struct cfFunctions {
  objc::ID (*runLoopGetMain)() = nullptr;
  objc::ID (*runLoopSourceCreate)(objc::ID allocator, intptr_t order, cfRunLoopSourceContext* context) = nullptr;
  void (*runLoopAddSource)(objc::ID loop, objc::ID source, objc::ID mode) = nullptr;
  // Called with raw words: safe from any thread.
  void (*runLoopSourceSignal)(uintptr_t source) = nullptr;
  void (*runLoopWakeUp)(uintptr_t loop) = nullptr;
  void (*release)(objc::ID object) = nullptr;
  objc::ID commonModes;  // the string object stored in kCFRunLoopCommonModes

  int32_t (*lsSetDefaultHandlerForURLScheme)(objc::ID scheme, objc::ID bundleID) = nullptr;
  objc::ID (*lsCopyDefaultHandlerForURLScheme)(objc::ID scheme) = nullptr;
  // Both null when IOKit cannot be opened.
  objc::ID (*iopsCopyPowerSourcesInfo)() = nullptr;
  objc::ID (*iopsGetProvidingPowerSourceType)(objc::ID info) = nullptr;
  double (*cgEventSourceSecondsSinceLastEventType)(int32_t state, uint32_t type) = nullptr;
  uint32_t (*cgDisplayIsBuiltin)(uint32_t display) = nullptr;
  double (*cgDisplayRotation)(uint32_t display) = nullptr;
  void (*nsBeep)() = nullptr;
  void* (*getApplicationEventTarget)() = nullptr;
  int32_t (*registerEventHotKey)(uint32_t keyCode, uint32_t modifiers, uint64_t hotKeyID, void* target,
                                 uint32_t options, void** out) = nullptr;
  int32_t (*unregisterEventHotKey)(void* ref) = nullptr;
  int32_t (*installEventHandler)(void* target, void* handler, uint64_t count, const void* types, void* user,
                                 void** out) = nullptr;
  int32_t (*getEventParameter)(void* event, uint32_t name, uint32_t type, uint32_t* actualType, uint64_t size,
                               uint64_t* actualSize, void* data) = nullptr;
};
extern cfFunctions cf;

// Opens a library with immediate binding and global symbols; stops the
// process with "qelo: cannot load <path>: <loader's text>" when it cannot.
void* mustDlopen(const std::string& path);
// A symbol, or a stop with "qelo: <loader's text>".
void* mustDlsym(void* handle, const char* name);
// A symbol, or a stop with the loader's text alone.
void* bindSymbol(void* handle, const char* name);
// Sets a function pointer to the symbol, stopping as bindSymbol does.
template <class F>
void bindFunction(F& slot, void* handle, const char* name) {
  slot = reinterpret_cast<F>(bindSymbol(handle, name));
}

// Binds the functions of cfFunctions (step 6 of load).
void loadCF();

}  // namespace darwin
