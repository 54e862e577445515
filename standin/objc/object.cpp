// NSObject: allocation, reference counts, introspection, and key-value coding
// and observing.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "standin/foundation/foundation.h"
#include "standin/objc/blocks.h"
#include "standin/objc/objects.h"
#include "standin/objc/runtime.h"

namespace standin {

// Side storage for the objects that are observed or hold values under keys without a setter.
// extrasOf creates it on first need and freeInstance deletes it; mu guards both containers.
struct Extras {
  struct observation {
    id observer;  // not retained, as the system does not
    std::string keyPath;
    uint64_t options;
    void* context;
  };
  std::mutex mu;
  std::vector<observation> observers;
  std::map<std::string, id> values;  // retained
};

namespace {

// releaseObj ignores an object with this flag, and retainCount reports UINT64_MAX for it.
constexpr uint32_t kImmortal = 1;
// Made by +alloc and not yet initialised.
constexpr uint32_t kFresh = 2;
// Inside its outermost initialiser.
constexpr uint32_t kInitialising = 4;
// Some weak slot names it (weakSlots).
constexpr uint32_t kWeaklyReferenced = 8;

// Maps an object to the addresses of the weak slots that point at it. The mutex guards the
// contents of those slots as well as the map.
struct weakTable {
  std::mutex mu;
  std::unordered_map<id, std::vector<id*>> slots;
};
weakTable& weakSlots() {
  static auto* t = new weakTable;
  return *t;
}

// The flag spares objects that were never weakly referenced the global lock. It stays set after
// the last slot has moved elsewhere, so finding no entry here is normal.
void clearWeakSlots(id o) {
  if (!(o->flags.load(std::memory_order_relaxed) & kWeaklyReferenced)) return;
  std::lock_guard lock(weakSlots().mu);
  auto it = weakSlots().slots.find(o);
  if (it == weakSlots().slots.end()) return;
  for (id* slot : it->second) *slot = nullptr;
  weakSlots().slots.erase(it);
}

// The nearest class up the chain with a make function decides the C++ type, so a subclass made at
// run time still gets the state its emulated ancestor's methods expect.
Object* makeFor(Class c) {
  for (Class k = c; k; k = k->superclass) {
    if (k->info->make) return k->info->make();
  }
  return new Object;
}

// Walks the chain the way makeFor does, so a class that supplies make needs a drop that matches
// the type it creates. The plain delete pairs with the plain Object.
void dropFor(Object* o) {
  for (Class k = o->isa; k; k = k->superclass) {
    if (k->info->drop) {
      k->info->drop(o);
      return;
    }
  }
  delete o;
}

Extras* extrasOf(id o, bool create) {
  Extras* e = o->extras.load(std::memory_order_acquire);
  if (e || !create) return e;
  auto* fresh = new Extras;
  // Two threads may both get here. The loser's failed exchange loads the winner's pointer into e,
  // so it deletes its own copy and returns the shared one.
  if (o->extras.compare_exchange_strong(e, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;
  return e;
}

// Weak slots are cleared first, while the object is still whole, so that none is left pointing at
// freed memory. The object itself goes last because its extras are reached through it.
void freeInstance(id o) {
  clearWeakSlots(o);
  if (Extras* e = o->extras.load(std::memory_order_acquire)) {
    for (auto& [key, value] : e->values) releaseObj(value);
    delete e;
  }
  dropFor(o);
  liveObjects().fetch_sub(1, std::memory_order_relaxed);
}

// "title" -> "setTitle:".
std::string setterName(const std::string& key) {
  std::string s = "set" + key + ":";
  // An empty key gives "set:", four characters, where index 3 is the colon and there is no letter
  // to raise.
  if (s.size() > 4) s[3] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[3])));
  return s;
}

// ---- class methods
id alloc(id self, SEL) {
  id o = allocInstance(reinterpret_cast<Class>(self));
  o->flags.fetch_or(kFresh, std::memory_order_relaxed);
  return o;
}
// init is sent as a message rather than called, so a subclass's own initialiser runs.
id newObject(id self, SEL) { return send(alloc(self, nullptr), "init"); }
id classSelf(id self, SEL) { return self; }
id classSuper(id self, SEL) { return reinterpret_cast<id>(reinterpret_cast<Class>(self)->superclass); }
bool instancesRespond(id self, SEL, SEL s) { return findMethod(reinterpret_cast<Class>(self), s) != nullptr; }
bool isSubclassOf(id self, SEL, id other) {
  return other && isSubclass(reinterpret_cast<Class>(self), reinterpret_cast<Class>(other));
}

// ---- instance methods
id init(id self, SEL) { return self; }
id self_(id self, SEL) { return self; }
id retain(id self, SEL) { return retainObj(self); }
void release(id self, SEL) { releaseObj(self); }
id autorelease(id self, SEL) { return autoreleaseObj(self); }
uint64_t retainCount(id self, SEL) {
  if (isClassObject(self) || (self->flags.load() & kImmortal)) return UINT64_MAX;
  return static_cast<uint64_t>(self->refs.load());
}
// releaseObj sends this when the last reference goes, and an override must reach it through super
// for the memory to be freed. Class objects inherit the root's instance methods, hence the check
// here and in the methods below.
void dealloc(id self, SEL) {
  if (!isClassObject(self)) freeInstance(self);
}
id classOfObject(id self, SEL) {
  if (isClassObject(self)) return self;
  return reinterpret_cast<id>(self->isa);
}
id superclassOf(id self, SEL) {
  Class c = isClassObject(self) ? reinterpret_cast<Class>(self) : self->isa;
  return reinterpret_cast<id>(c->superclass);
}
// For a class object this walks the metaclass chain, which ends in the root class, so a class
// object counts as a kind of NSObject.
bool isKind(id self, SEL, id cls) { return cls && isSubclass(self->isa, reinterpret_cast<Class>(cls)); }
bool isMember(id self, SEL, id cls) { return cls && self->isa == reinterpret_cast<Class>(cls); }
bool respondsTo(id self, SEL, SEL s) { return s && findMethod(self->isa, s) != nullptr; }
bool conformsTo(id self, SEL, Protocol* p) {
  Class c = isClassObject(self) ? reinterpret_cast<Class>(self) : self->isa;
  return class_conformsToProtocol(c, p);
}
bool isEqual(id self, SEL, id other) { return self == other; }
uint64_t hash(id self, SEL) { return reinterpret_cast<uintptr_t>(self); }
id description(id self, SEL) {
  char buf[32];
  std::snprintf(buf, sizeof buf, ": %p>", static_cast<void*>(self));
  return string("<" + className(isClassObject(self) ? reinterpret_cast<Class>(self) : self->isa) + buf);
}
id copy(id self, SEL) { return send(self, "copyWithZone:", static_cast<id>(nullptr)); }
id performWith(id self, SEL, SEL s, id arg) { return sendSel<id>(self, s, arg); }

void addObserver(id self, SEL, id observer, id keyPath, uint64_t options, void* context) {
  if (!observer || isClassObject(self)) return;
  std::string key = stringOf(keyPath);
  Extras* e = extrasOf(self, true);
  {
    std::lock_guard lock(e->mu);
    e->observers.push_back({observer, key, options, context});
  }
  // The lock has been dropped by now because valueForKey: may take the same mutex, which isn't
  // recursive, and because the observer is free to call back in.
  if (options & kKVOInitial) {
    id value = send(self, "valueForKey:", keyPath);
    notifyObserver(observer, key, self, value, nullptr, options, context);
  }
}

// Searches from the newest registration and removes one match per call, so an observer added twice
// needs two removals. A null context matches any registration of that observer and key.
void removeObserverContext(id self, SEL, id observer, id keyPath, void* context) {
  Extras* e = isClassObject(self) ? nullptr : extrasOf(self, false);
  if (!e) return;
  std::string key = stringOf(keyPath);
  std::lock_guard lock(e->mu);
  for (auto it = e->observers.end(); it != e->observers.begin();) {
    --it;
    if (it->observer == observer && it->keyPath == key && (!context || it->context == context)) {
      e->observers.erase(it);
      return;
    }
  }
}

void removeObserver(id self, SEL s, id observer, id keyPath) { removeObserverContext(self, s, observer, keyPath, nullptr); }

id valueForKey(id self, SEL, id key) {
  std::string name = stringOf(key);
  SEL getter = sel(name);
  const MethodRec* m = findMethod(self->isa, getter);
  // A method added at run time serves as a getter only if its encoding says it returns an object:
  // "@@:" is called, while "B@:" falls through to the stored values. Emulated methods are called
  // without that test.
  if (m && (!m->added || (!m->types.empty() && m->types[0] == '@'))) return sendSel<id>(self, getter);
  Extras* e = isClassObject(self) ? nullptr : extrasOf(self, false);
  if (!e) return nullptr;
  std::lock_guard lock(e->mu);
  auto it = e->values.find(name);
  return it == e->values.end() ? nullptr : it->second;
}

void setValueForKey(id self, SEL, id value, id key) {
  if (isClassObject(self)) return;
  std::string name = stringOf(key);
  SEL setter = sel(setterName(name));
  // Where a setter exists, telling the observers is left to it; only the fallback below notifies
  // from here.
  if (findMethod(self->isa, setter)) {
    sendSel<void>(self, setter, value);
    return;
  }
  Extras* e = extrasOf(self, true);
  id old;
  {
    std::lock_guard lock(e->mu);
    id& slot = e->values[name];
    old = slot;
    slot = retainObj(value);
  }
  // Observers are called after the lock is dropped, and the old value is released after them so
  // that it is still alive while they read it.
  didChangeValue(self, name, value, old);
  releaseObj(old);
}

}  // namespace

// The live count raised here is lowered by freeInstance, or by makeImmortal for objects meant to
// stay.
id allocInstance(Class c) {
  Object* o = makeFor(c);
  o->isa = c;
  liveObjects().fetch_add(1, std::memory_order_relaxed);
  return o;
}

// The slot must hold null or a value stored through here, since its old content is read to
// unregister it. Storing null unregisters the slot, which has to happen before the slot's own
// memory goes away, or clearWeakSlots would later write to it.
void storeWeak(id* slot, id value) {
  if (value && isClassObject(value)) value = nullptr;
  std::lock_guard lock(weakSlots().mu);
  auto& table = weakSlots().slots;
  if (*slot) {
    auto it = table.find(*slot);
    if (it != table.end()) {
      std::erase(it->second, slot);
      if (it->second.empty()) table.erase(it);
    }
  }
  *slot = value;
  if (value) {
    table[value].push_back(slot);
    value->flags.fetch_or(kWeaklyReferenced, std::memory_order_relaxed);
  }
}

id loadWeak(id* slot) {
  std::lock_guard lock(weakSlots().mu);
  return *slot;
}

// A lower-case letter after "init" rules a name out: "init" and "initWithFrame:" belong to the
// family, "initialize" doesn't.
bool initFamily(const char* name) {
  return std::strncmp(name, "init", 4) == 0 && !std::islower(static_cast<unsigned char>(name[4]));
}

// True means this is the outermost initialiser. An initialiser that calls another on the same
// object finds kInitialising set and gets false, so a chain of them is checked once.
bool beginInit(id self, SEL cmd) {
  if (!self || isClassObject(self)) return false;
  uint32_t f = self->flags.load(std::memory_order_relaxed);
  if (f & kInitialising) return false;
  if (!(f & kFresh)) violation(describe(self, cmd) + " sent to an object that is already initialised");
  self->flags.fetch_or(kInitialising, std::memory_order_relaxed);
  return true;
}

// An initialiser that fails gives nil and has freed self: nothing to mark.
void endInit(id self, id made) {
  if (made == self) self->flags.fetch_and(~(kFresh | kInitialising), std::memory_order_relaxed);
}

id retainObj(id o) {
  // Blocks come first because they have none of Object's count or flags. Retaining a stack block
  // yields a new heap block, so callers must keep the returned pointer and not the one they
  // passed.
  if (isBlock(o)) return static_cast<id>(_Block_copy(o));
  if (o && !isClassObject(o)) o->refs.fetch_add(1, std::memory_order_relaxed);
  return o;
}

void releaseObj(id o) {
  if (isBlock(o)) {
    _Block_release(o);
    return;
  }
  if (!o || isClassObject(o) || (o->flags.load(std::memory_order_relaxed) & kImmortal)) return;
  int32_t before = o->refs.fetch_sub(1, std::memory_order_acq_rel);
  if (before == 1) {
    // Looked up once: a layout frees dozens of objects, and finding a
    // selector by its name hashes the name under the table's lock.
    static const SEL dealloc = sel("dealloc");
    // Sent as a message so that overrides of dealloc run before the root's version frees the
    // object.
    sendSel<void>(o, dealloc);
  } else if (before <= 0) {
    violation(describe(o, sel("release")) + " of an object that was already freed");
  }
}

id makeImmortal(id o) {
  // fetch_or returns the earlier flags, so a second call on the same object doesn't lower the live
  // count again.
  if (o && !isClassObject(o) && !(o->flags.fetch_or(kImmortal) & kImmortal)) {
    liveObjects().fetch_sub(1, std::memory_order_relaxed);
  }
  return o;
}

// A value is included only if its option was asked for and it isn't nil; a change to nil therefore
// arrives without a "new" entry. The dictionary is autoreleased, so a pool should be open on this
// thread.
void notifyObserver(id observer, const std::string& key, id object, id newValue, id oldValue, uint64_t options,
                    void* context) {
  std::vector<std::pair<id, id>> change{{string("kind"), numberWithInteger(1)}};
  if ((options & kKVONew) && newValue) change.push_back({string("new"), newValue});
  if ((options & kKVOOld) && oldValue) change.push_back({string("old"), oldValue});
  id dict = autoreleaseObj(newDictionary(change));
  callOut<void>(observer, "observeValueForKeyPath:ofObject:change:context:", "v@:@@@^", string(key), object, dict,
                context);
}

void didChangeValue(id object, const std::string& key, id newValue, id oldValue) {
  Extras* e = extrasOf(object, false);
  if (!e) return;
  // Matches are copied under the lock and called after it, so an observer may add or remove
  // observers from inside its callback.
  std::vector<Extras::observation> matching;
  {
    std::lock_guard lock(e->mu);
    for (const auto& ob : e->observers) {
      if (ob.keyPath == key) matching.push_back(ob);
    }
  }
  for (const auto& ob : matching) notifyObserver(ob.observer, key, object, newValue, oldValue, ob.options, ob.context);
}

size_t observerCount(id object, const std::string& key) {
  Extras* e = object ? extrasOf(object, false) : nullptr;
  if (!e) return 0;
  std::lock_guard lock(e->mu);
  size_t n = 0;
  for (const auto& ob : e->observers) n += ob.keyPath == key;
  return n;
}

// Must run before any class that names NSObject as its superclass, because declareAt aborts when
// the superclass isn't there yet.
void declareRootClass() {
  declare("NSObject", nullptr, Framework::Runtime)
      .classMethod<&alloc>("alloc")
      .classMethod<&alloc>("allocWithZone:")
      .classMethod<&newObject>("new")
      .classMethod<&classSelf>("class")
      .classMethod<&classSuper>("superclass")
      .classMethod<&instancesRespond>("instancesRespondToSelector:")
      .classMethod<&isSubclassOf>("isSubclassOfClass:")
      .method<&init>("init")
      .method<&self_>("self")
      .method<&retain>("retain")
      .method<&release>("release")
      .method<&autorelease>("autorelease")
      .method<&retainCount>("retainCount")
      .method<&dealloc>("dealloc")
      .method<&classOfObject>("class")
      .method<&superclassOf>("superclass")
      .method<&isKind>("isKindOfClass:")
      .method<&isMember>("isMemberOfClass:")
      .method<&respondsTo>("respondsToSelector:")
      .method<&conformsTo>("conformsToProtocol:")
      .method<&isEqual>("isEqual:")
      .method<&hash>("hash")
      .method<&description>("description")
      .method<&copy>("copy")
      .method<&performWith>("performSelector:withObject:")
      .method<&addObserver>("addObserver:forKeyPath:options:context:")
      .method<&removeObserver>("removeObserver:forKeyPath:")
      .method<&removeObserverContext>("removeObserver:forKeyPath:context:")
      .method<&valueForKey>("valueForKey:")
      .method<&setValueForKey>("setValue:forKey:");
}

}  // namespace standin
