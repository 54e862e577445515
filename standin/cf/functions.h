// The C functions of CoreFoundation's run loop that the stand-in exports,
// declared for the stand-in's own tests; the backend binds them by name.
#pragma once

#include <cstdint>

#include "standin/objc/runtime.h"

extern "C" {

// Callers fill this in and pass a pointer, so field order and sizes are part of the binary
// interface. The callbacks typed void* are not called here but hold perform in its place: with
// 8-byte longs and pointers it sits at offset 72.
struct CFSourceContext {
  long version;
  void* info;
  const void* (*retain)(const void*);
  void (*release)(const void*);
  void* copyDescription;
  void* equal;
  void* hash;
  void* schedule;
  void* cancel;
  void (*perform)(void*);
};

// Observers and timers share this context layout.
struct CFPlainContext {
  // Not checked when an observer or timer is created, unlike a source's version.
  long version;
  void* info;
  const void* (*retain)(const void*);
  void (*release)(const void*);
  void* copyDescription;
};

// Both are null until declareRunLoopConstants runs, so read them only after that.
extern const void* kCFRunLoopCommonModes;
extern const void* kCFRunLoopDefaultMode;

const void* CFRetain(const void* cf);
void CFRelease(const void* cf);
double CFAbsoluteTimeGetCurrent();
void* CFRunLoopGetMain();
void* CFRunLoopGetCurrent();
void* CFRunLoopSourceCreate(const void* allocator, long order, const CFSourceContext* ctx);
void CFRunLoopAddSource(void* rl, void* source, const void* mode);
void CFRunLoopRemoveSource(void* rl, void* source, const void* mode);
// Pair with CFRunLoopWakeUp, signal first, when the loop may be asleep.
void CFRunLoopSourceSignal(void* source);
void CFRunLoopSourceInvalidate(void* source);
void CFRunLoopWakeUp(void* rl);
void CFRunLoopStop(void* rl);
void* CFRunLoopCopyCurrentMode(void* rl);
// Returns kRunStopped (2), kRunTimedOut (3) or kRunHandledSource (4). The last needs
// returnAfterSourceHandled and comes after the whole pass over the signalled sources, not after
// the first one.
int32_t CFRunLoopRunInMode(const void* mode, double seconds, unsigned char returnAfterSourceHandled);
void* CFRunLoopObserverCreate(const void* allocator, uint64_t activities, unsigned char repeats, long order,
                              void (*callout)(standin::id, uint64_t, void*), const CFPlainContext* ctx);
void CFRunLoopAddObserver(void* rl, void* observer, const void* mode);
void CFRunLoopRemoveObserver(void* rl, void* observer, const void* mode);
void CFRunLoopObserverInvalidate(void* observer);
void* CFRunLoopTimerCreate(const void* allocator, double fireDate, double interval, uint64_t flags, long order,
                           void (*callout)(standin::id, void*), const CFPlainContext* ctx);
void CFRunLoopAddTimer(void* rl, void* timer, const void* mode);
void CFRunLoopRemoveTimer(void* rl, void* timer, const void* mode);
void CFRunLoopTimerInvalidate(void* timer);
void CFRunLoopTimerSetNextFireDate(void* timer, double fireDate);
double CFRunLoopTimerGetNextFireDate(void* timer);

}  // extern "C"
