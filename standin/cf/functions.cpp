// The C functions of CoreFoundation that the backend binds by name. Those of
// CoreServices, IOKit, CoreGraphics, AppKit and Carbon live with the services
// they emulate (standin/system/, standin/appkit/).
#include "standin/cf/functions.h"

#include "standin/cf/clock.h"
#include "standin/cf/runloop.h"
#include "standin/foundation/foundation.h"

using namespace standin;

namespace {

// Callers test the result for null and then do nothing, so an object that is no run loop is
// ignored.
RunLoopObj* loopOf(const void* rl) { return stateOf<RunLoopObj>(static_cast<id>(const_cast<void*>(rl))); }
id obj(const void* p) { return static_cast<id>(const_cast<void*>(p)); }

// Stores what retain returns, not the pointer passed in, because the item's destructor hands that
// stored info to release. Without a context both stay null and the callout gets a null info.
template <class T>
void keepInfo(T* item, const CFPlainContext* ctx) {
  if (!ctx) return;
  item->info = ctx->retain ? const_cast<void*>(ctx->retain(ctx->info)) : ctx->info;
  item->release = ctx->release;
}

void unemulatedFunction(const char* name) {
  recordUnemulated(name);
  trace(std::string("unemulated ") + name);
}

}  // namespace

extern "C" {

const void* kCFRunLoopCommonModes = nullptr;
const void* kCFRunLoopDefaultMode = nullptr;

const void* CFRetain(const void* cf) { return retainObj(obj(cf)); }
void CFRelease(const void* cf) {
  if (!cf) {
    violation("CFRelease(NULL)");
    return;
  }
  releaseObj(obj(cf));
}

double CFAbsoluteTimeGetCurrent() { return clockSeconds(); }

void* CFRunLoopGetMain() { return mainRunLoop(); }
void* CFRunLoopGetCurrent() { return currentRunLoop(); }

void* CFRunLoopSourceCreate(const void*, long order, const CFSourceContext* ctx) {
  // Version 1 sources are driven by Mach ports, which this loop does not have; such a context, or
  // one without perform, is recorded as unemulated and yields null.
  if (!ctx || ctx->version != 0 || !ctx->perform) {
    unemulatedFunction("CFRunLoopSourceCreate (a context other than version 0 with a perform callback)");
    return nullptr;
  }
  auto* s = static_cast<RunLoopSource*>(allocInstance(RunLoopSource::klass));
  s->order = order;
  s->info = ctx->retain ? const_cast<void*>(ctx->retain(ctx->info)) : ctx->info;
  s->release = ctx->release;
  s->perform = ctx->perform;
  return s;
}

void CFRunLoopAddSource(void* rl, void* source, const void* mode) {
  // add picks the list from the item's class, so sources, observers and timers can go through the
  // same call.
  if (auto* loop = loopOf(rl)) loop->add(obj(source), stringOf(obj(mode)));
}

void CFRunLoopRemoveSource(void* rl, void* source, const void* mode) {
  if (auto* loop = loopOf(rl)) loop->remove(obj(source), stringOf(obj(mode)));
}

// Any thread.
void CFRunLoopSourceSignal(void* source) {
  // The release store pairs with the exchange in performSources, so data written before the signal
  // is visible to perform. No wake happens here: a sleeping loop sees the flag only once something
  // else wakes it.
  if (auto* s = stateOf<RunLoopSource>(obj(source))) s->signalled.store(true, std::memory_order_release);
}

void CFRunLoopSourceInvalidate(void* source) {
  // The loop's lists keep their references until itemsIn next prunes invalid entries.
  if (auto* s = stateOf<RunLoopSource>(obj(source))) s->valid.store(false);
}

// Any thread.
void CFRunLoopWakeUp(void* rl) {
  if (auto* loop = loopOf(rl)) loop->wake();
}

void CFRunLoopStop(void* rl) {
  if (auto* loop = loopOf(rl)) loop->stop();
}

void* CFRunLoopCopyCurrentMode(void* rl) {
  auto* loop = loopOf(rl);
  std::string mode = loop ? loop->currentMode() : "";
  // The mode is empty when no run is active or rl is no run loop. By CoreFoundation's Copy naming
  // rule the caller releases the string.
  return mode.empty() ? nullptr : newString(mode);
}

int32_t CFRunLoopRunInMode(const void* mode, double seconds, unsigned char returnAfterSourceHandled) {
  return currentRunLoop()->run(stringOf(obj(mode)), clockSeconds() + seconds, nullptr, returnAfterSourceHandled != 0);
}

void* CFRunLoopObserverCreate(const void*, uint64_t activities, unsigned char repeats, long order,
                              void (*callout)(id, uint64_t, void*), const CFPlainContext* ctx) {
  if (!callout) return nullptr;
  auto* o = static_cast<RunLoopObserver*>(allocInstance(RunLoopObserver::klass));
  o->activities = activities;
  o->repeats = repeats != 0;
  o->order = order;
  o->callout = callout;
  keepInfo(o, ctx);
  return o;
}

void CFRunLoopAddObserver(void* rl, void* observer, const void* mode) {
  if (auto* loop = loopOf(rl)) loop->add(obj(observer), stringOf(obj(mode)));
}

void CFRunLoopRemoveObserver(void* rl, void* observer, const void* mode) {
  if (auto* loop = loopOf(rl)) loop->remove(obj(observer), stringOf(obj(mode)));
}

void CFRunLoopObserverInvalidate(void* observer) {
  if (auto* o = stateOf<RunLoopObserver>(obj(observer))) o->valid.store(false);
}

void* CFRunLoopTimerCreate(const void*, double fireDate, double interval, uint64_t, long order,
                           void (*callout)(id, void*), const CFPlainContext* ctx) {
  if (!callout) return nullptr;
  auto* t = static_cast<RunLoopTimer*>(allocInstance(RunLoopTimer::klass));
  t->fireDate.store(fireDate);
  // fireTimers repeats the timer only for an interval above 0; otherwise it fires once and becomes
  // invalid.
  t->interval = interval;
  t->order = order;
  t->callout = callout;
  keepInfo(t, ctx);
  return t;
}

void CFRunLoopAddTimer(void* rl, void* timer, const void* mode) {
  if (auto* loop = loopOf(rl)) loop->add(obj(timer), stringOf(obj(mode)));
}

void CFRunLoopRemoveTimer(void* rl, void* timer, const void* mode) {
  if (auto* loop = loopOf(rl)) loop->remove(obj(timer), stringOf(obj(mode)));
}

void CFRunLoopTimerInvalidate(void* timer) {
  if (auto* t = stateOf<RunLoopTimer>(obj(timer))) t->valid.store(false);
}

// Any thread; wakes the main run loop so that its wait takes the new date.
void CFRunLoopTimerSetNextFireDate(void* timer, double fireDate) {
  if (auto* t = stateOf<RunLoopTimer>(obj(timer))) {
    // Stored before the wake so that the loop recomputes its wait from the new date. An invalid
    // timer stays invalid, so this does not bring back a one-shot that has fired.
    t->fireDate.store(fireDate);
    mainRunLoop()->wake();
  }
}

double CFRunLoopTimerGetNextFireDate(void* timer) {
  auto* t = stateOf<RunLoopTimer>(obj(timer));
  return t ? t->fireDate.load() : 0;
}

}  // extern "C"

namespace standin {

void declareRunLoopConstants() {
  // The text must equal kCommonModes, since add and remove recognise the common modes by comparing
  // strings, not pointers.
  kCFRunLoopCommonModes = makeImmortal(newString(kCommonModes));
  kCFRunLoopDefaultMode = makeImmortal(newString(kDefaultMode));
}

}  // namespace standin
