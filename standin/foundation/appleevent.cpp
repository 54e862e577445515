// Apple events: descriptors with parameters by keyword, and the manager that
// keeps one handler per (event class, event ID) and the event being handled.
#include <map>
#include <mutex>

#include "standin/foundation/foundation.h"
#include "standin/foundation/system.h"

namespace standin {
namespace {

// One type serves as both event and parameter value: an event fills the class and ID, a value
// fills int32 or enumCode, and fields not set stay 0. Each entry in params owns one reference,
// given back in the destructor.
struct DescriptorObj : Object {
  uint32_t eventClass = 0;
  uint32_t eventID = 0;
  int32_t int32 = 0;
  uint32_t enumCode = 0;
  std::vector<std::pair<uint32_t, id>> params;  // retained
  ~DescriptorObj() {
    for (auto& [k, v] : params) releaseObj(v);
  }
  static Class klass;
};
Class DescriptorObj::klass = nullptr;

// A null target means no handler, which is what dispatchAppleEvent tests.
struct handler {
  id target;
  SEL selector;
};

// mu guards every other field. It is not recursive, so code holding it must not call out to
// handlers or callbacks.
struct managerState {
  std::mutex mu;
  std::map<std::pair<uint32_t, uint32_t>, handler> handlers;
  id current = nullptr;
  id currentReply = nullptr;
};

// Allocated once and never deleted, so the state stays usable while other statics are destroyed at
// exit.
managerState& mgr() {
  static auto* m = new managerState;
  return *m;
}

DescriptorObj* desc(id self) { return static_cast<DescriptorObj*>(self); }

// Allocates from the receiving class, so a subclass gets an instance of itself. The result is
// autoreleased, unlike that of newAppleEventInt32.
id descriptorWithInt32(id cls, SEL, int32_t v) {
  id d = allocInstance(reinterpret_cast<Class>(cls));
  desc(d)->int32 = v;
  return autoreleaseObj(d);
}
id descriptorWithEnumCode(id cls, SEL, uint32_t code) {
  id d = allocInstance(reinterpret_cast<Class>(cls));
  desc(d)->enumCode = code;
  return autoreleaseObj(d);
}
int32_t int32Value(id self, SEL) { return desc(self)->int32; }
uint32_t enumCodeValue(id self, SEL) { return desc(self)->enumCode; }
uint32_t eventClass(id self, SEL) { return desc(self)->eventClass; }
uint32_t eventID(id self, SEL) { return desc(self)->eventID; }
// Keeps at most one entry per keyword: a second set replaces the value in place. A null value is
// ignored and leaves an existing entry as it was.
void setParam(id self, SEL, id value, uint32_t keyword) {
  if (!value) return;
  // Retain before the release below, so that setting the value already stored cannot free it.
  retainObj(value);
  for (auto& [k, v] : desc(self)->params) {
    if (k == keyword) {
      releaseObj(v);
      v = value;
      return;
    }
  }
  desc(self)->params.push_back({keyword, value});
}
// The result is borrowed from the descriptor, with no extra retain.
id paramFor(id self, SEL, uint32_t keyword) {
  for (auto& [k, v] : desc(self)->params) {
    if (k == keyword) return v;
  }
  return nullptr;
}

id sharedManager(id, SEL) {
  static id const m = makeImmortal(allocInstance(classNamed("NSAppleEventManager")));
  return m;
}
void setHandler(id, SEL, id target, SEL selector, uint32_t cls, uint32_t eventId) {
  std::lock_guard lock(mgr().mu);
  // Registering the same class and ID again overwrites the earlier handler.
  mgr().handlers[{cls, eventId}] = {target, selector};
}
void removeHandler(id, SEL, uint32_t cls, uint32_t eventId) {
  std::lock_guard lock(mgr().mu);
  mgr().handlers.erase({cls, eventId});
}
id currentEvent(id, SEL) {
  std::lock_guard lock(mgr().mu);
  return mgr().current;
}
id currentReply(id, SEL) {
  std::lock_guard lock(mgr().mu);
  return mgr().currentReply;
}

}  // namespace

// Returned without autorelease, so the caller owns the reference.
id newAppleEvent(uint32_t eventClass, uint32_t eventID) {
  id d = allocInstance(DescriptorObj::klass);
  desc(d)->eventClass = eventClass;
  desc(d)->eventID = eventID;
  return d;
}

id newAppleEventInt32(int32_t v) {
  id d = allocInstance(DescriptorObj::klass);
  desc(d)->int32 = v;
  return d;
}

id newAppleEventEnum(uint32_t code) {
  id d = allocInstance(DescriptorObj::klass);
  desc(d)->enumCode = code;
  return d;
}

void setAppleEventParam(id event, uint32_t keyword, id value) { setParam(event, nullptr, value, keyword); }

// Empty when the event, the keyword or a descriptor value is missing. A parameter made by
// newAppleEventEnum yields 0, not empty, because its int32 was never set.
std::optional<int32_t> appleEventInt32Param(id event, uint32_t keyword) {
  DescriptorObj* d = stateOf<DescriptorObj>(event);
  if (!d) return std::nullopt;
  for (auto& [k, v] : d->params) {
    if (k == keyword) {
      if (DescriptorObj* p = stateOf<DescriptorObj>(v)) return p->int32;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Saves and restores the current pair so dispatches can nest: if handling A dispatches B, the
// current event goes A, B, then A again. Returns true only if a handler was called; running
// unhandled still gives false.
bool dispatchAppleEvent(id event, id reply, const std::function<void()>& unhandled) {
  DescriptorObj* d = stateOf<DescriptorObj>(event);
  handler h{};
  id previous;
  id previousReply;
  {
    std::lock_guard lock(mgr().mu);
    auto it = d ? mgr().handlers.find({d->eventClass, d->eventID}) : mgr().handlers.end();
    // Copied out so the call below needs neither the lock nor the map entry, and a handler may
    // remove itself.
    if (it != mgr().handlers.end()) h = it->second;
    previous = mgr().current;
    previousReply = mgr().currentReply;
    mgr().current = event;
    mgr().currentReply = reply;
  }
  if (h.target) {
    // The encoding means a void return, then self, selector and two objects. The lock is free
    // here, so the handler can ask for currentAppleEvent.
    callOut<void>(h.target, selName(h.selector), "v@:@@", event, reply);
  } else if (unhandled) {
    unhandled();
  }
  std::lock_guard lock(mgr().mu);
  mgr().current = previous;
  mgr().currentReply = previousReply;
  return h.target != nullptr;
}

// Swaps only the current event; the current reply stays whatever it was.
void whileHandling(id event, const std::function<void()>& fn) {
  id previous;
  {
    std::lock_guard lock(mgr().mu);
    previous = mgr().current;
    mgr().current = event;
  }
  fn();
  std::lock_guard lock(mgr().mu);
  mgr().current = previous;
}

void declareAppleEvents() {
  // Arguments after self and the selector follow the order of the colons, so setParam takes the
  // value before the keyword.
  declare<DescriptorObj>("NSAppleEventDescriptor", "NSObject", Framework::Foundation)
      .classMethod<&descriptorWithInt32>("descriptorWithInt32:")
      .classMethod<&descriptorWithEnumCode>("descriptorWithEnumCode:")
      .method<&int32Value>("int32Value")
      .method<&enumCodeValue>("enumCodeValue")
      .method<&eventClass>("eventClass")
      .method<&eventID>("eventID")
      .method<&setParam>("setParamDescriptor:forKeyword:")
      .method<&paramFor>("paramDescriptorForKeyword:");
  // No state type is given, as the manager's data lives in mgr() rather than in the instance.
  declare("NSAppleEventManager", "NSObject", Framework::Foundation)
      .classMethod<&sharedManager>("sharedAppleEventManager")
      .method<&setHandler>("setEventHandler:andSelector:forEventClass:andEventID:")
      .method<&removeHandler>("removeEventHandlerForEventClass:andEventID:")
      .method<&currentEvent>("currentAppleEvent")
      .method<&currentReply>("currentReplyAppleEvent");
}

}  // namespace standin
