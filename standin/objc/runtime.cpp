// Selectors, classes, method lookup and the caches behind the trampolines.
#include "standin/objc/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

extern "C" {
void standin_zero();
void standin_zero_stret();
}

namespace standin {
namespace {

// Selectors live side by side in one arena, so their addresses spread evenly
// over cache slots.
constexpr size_t kMaxSelectors = 1 << 16;

// mu guards the names and method tables, cacheMu the writes to method caches. Where both are held,
// mu is taken first. The arena has a fixed size so that a SEL, which is a pointer into it, stays
// valid.
struct registry {
  std::shared_mutex mu;  // selectors, classes, protocols and method tables
  Selector* arena = new Selector[kMaxSelectors];
  size_t selectors = 0;
  std::unordered_map<std::string_view, SEL> selByName;
  std::map<std::string, Class, std::less<>> classes;  // registered
  std::map<std::string, Class, std::less<>> pending;  // allocated, not yet registered
  std::vector<Class> all;                             // classes and metaclasses
  std::map<std::string, Protocol*, std::less<>> protocols;

  std::mutex cacheMu;  // cache writers
};

// Allocated once and not destroyed, so lookups still work in code that runs while the process
// exits.
registry& reg() {
  static auto* r = new registry;
  return *r;
}

// Every new class starts with this shared one-slot table. It must stay empty, because an entry
// written here would show up in every class that still uses it.
Cache* emptyCache() {
  static Cache empty{0, 0, {}};
  return &empty;
}

// Slots must be a power of two for byteMask to work as a mask: 8 slots give 7 * 16 = 112. calloc
// supplies the null selectors that mark free slots.
Cache* newCache(size_t slots) {
  size_t bytes = sizeof(Cache) + (slots - 1) * sizeof(CacheEntry);
  auto* c = static_cast<Cache*>(std::calloc(1, bytes));
  c->byteMask = (slots - 1) * 16;
  return c;
}

// Doubling the address turns an 8-byte step between selectors into a 16-byte step, the width of
// one entry.
size_t slotOf(const Cache* c, SEL s) { return ((reinterpret_cast<uintptr_t>(s) * 2) & c->byteMask) / 16; }

// Probes forward and wraps at the end. The loop ends because cacheInsert keeps at least a quarter
// of the slots free. A selector that is already there is left as it is and not counted again.
void putSlot(Cache* c, SEL s, IMP imp) {
  size_t n = c->byteMask / 16 + 1;
  for (size_t i = slotOf(c, s);; i = (i + 1) % n) {
    SEL there = c->entries[i].sel.load(std::memory_order_relaxed);
    if (there == s) return;
    if (!there) {
      // The method first: a reader that sees the selector must see its method.
      c->entries[i].imp.store(imp, std::memory_order_release);
      c->entries[i].sel.store(s, std::memory_order_release);
      c->count++;
      return;
    }
  }
}

// Replaced tables are never freed: a trampoline on another thread may still
// be probing one. They are kept where the leak checker can see them (the
// caller holds the cache lock).
void retire(Cache* c) {
  if (c == emptyCache()) return;
  static auto* retired = new std::vector<Cache*>;
  retired->push_back(c);
}

void cacheInsert(Class c, SEL s, IMP imp) {
  std::lock_guard lock(reg().cacheMu);
  Cache* cur = c->cache.load(std::memory_order_acquire);
  size_t slots = cur->byteMask / 16 + 1;
  // Fills a table to three quarters at most. With 8 slots the sixth entry still fits (6 * 4 <=
  // 24), while the seventh moves everything to 16.
  if (cur != emptyCache() && (cur->count + 1) * 4 <= slots * 3) {
    putSlot(cur, s, imp);
    return;
  }
  size_t grown = cur == emptyCache() ? 8 : slots * 2;
  Cache* next = newCache(grown);
  if (cur != emptyCache()) {
    for (size_t i = 0; i < slots; i++) {
      if (SEL t = cur->entries[i].sel.load(std::memory_order_relaxed)) {
        putSlot(next, t, cur->entries[i].imp.load(std::memory_order_relaxed));
      }
    }
  }
  putSlot(next, s, imp);
  // The new table is published only once it is full of the old entries, so a reader sees either
  // the old table or the finished new one.
  c->cache.store(next, std::memory_order_release);
  retire(cur);
}

// The caller holds the registry lock. The nearest class that has the selector decides: if its
// method is newer than the profiled release the answer is null, even when a class further up has
// an older one.
const MethodRec* findLocked(Class c, SEL s) {
  int release = profile();
  for (Class k = c; k; k = k->superclass) {
    auto it = k->info->methods.find(s);
    if (it != k->info->methods.end()) {
      if (it->second.since > release) return nullptr;
      return &it->second;
    }
  }
  return nullptr;
}

// With storage, the class is built in the caller's own record, which is how the exported block
// class symbols become real classes.
Class newClassRec(const std::string& name, Class super, bool meta, Framework fw, ClassRec* storage = nullptr) {
  auto* info = new ClassInfo;
  info->name = name;
  info->meta = meta;
  info->framework = fw;
  ClassRec* c = storage ? storage : new ClassRec{};
  c->isa = nullptr;
  c->superclass = super;
  c->cache.store(emptyCache());
  c->info = info;
  info->cls = c;
  return c;
}

// A class and its metaclass. The root metaclass inherits from the root
// class, so class objects answer the root class's instance methods.
Class makePair(Class super, const std::string& name, Framework fw, ClassRec* storage = nullptr) {
  Class meta = newClassRec(name, nullptr, true, fw);
  Class cls = newClassRec(name, super, false, fw, storage);
  cls->isa = meta;
  if (super) {
    // Metaclasses mirror the class chain, so class methods are inherited like instance methods.
    // Every metaclass's isa is the root's metaclass, whose isa is itself.
    meta->superclass = super->isa;
    Class root = super;
    while (root->superclass) root = root->superclass;
    meta->isa = root->isa;
  } else {
    meta->superclass = cls;
    meta->isa = meta;
  }
  return cls;
}

bool isAppKit(Class c) {
  Framework fw = c->info->framework;
  return fw == Framework::AppKit || fw == Framework::WebKit;
}

// BOOL is "c" where the system defines it as a signed char and "B" elsewhere.
std::string normalized(std::string_view types) {
  std::string out(types);
  for (char& ch : out) {
    if (ch == 'c') ch = 'B';
  }
  return out;
}

}  // namespace

SEL sel(std::string_view name) {
  registry& r = reg();
  {
    std::shared_lock lock(r.mu);
    auto it = r.selByName.find(name);
    if (it != r.selByName.end()) return it->second;
  }
  std::unique_lock lock(r.mu);
  // Looked up again because another thread may have added the name between the two locks; a second
  // Selector would break comparing selectors by address.
  auto it = r.selByName.find(name);
  if (it != r.selByName.end()) return it->second;
  if (r.selectors == kMaxSelectors) {
    std::fprintf(stderr, "standin: more than %zu selectors\n", kMaxSelectors);
    std::abort();
  }
  // The map's key is a view, so it has to point at this lasting copy and not at the caller's text.
  char* copy = strndup(name.data(), name.size());
  Selector* s = &r.arena[r.selectors++];
  s->name = copy;
  r.selByName.emplace(std::string_view(copy, name.size()), s);
  return s;
}

const char* selName(SEL s) { return s ? s->name : "<null selector>"; }

Class classNamed(std::string_view name) {
  std::shared_lock lock(reg().mu);
  auto it = reg().classes.find(name);
  return it == reg().classes.end() ? nullptr : it->second;
}

// An object whose isa is a metaclass is a class. Instances point at an ordinary class instead.
bool isClassObject(id o) { return o && o->isa && o->isa->info->meta; }

const std::string& className(Class c) { return c->info->name; }

bool isSubclass(Class c, Class ancestor) {
  for (Class k = c; k; k = k->superclass) {
    if (k == ancestor) return true;
  }
  return false;
}

bool kindOf(id o, Class c) { return o && isSubclass(o->isa, c); }

const MethodRec* findMethod(Class c, SEL s) {
  std::shared_lock lock(reg().mu);
  return findLocked(c, s);
}

bool responds(id o, SEL s) { return o && findMethod(o->isa, s) != nullptr; }

std::string describe(id receiver, SEL s) {
  if (!receiver) return std::string("-[nil ") + selName(s) + "]";
  Class c = receiver->isa;
  return std::string(c->info->meta ? "+[" : "-[") + c->info->name + " " + selName(s) + "]";
}

namespace {
std::atomic<uint32_t> absentFrameworks{0};
// Each framework takes one bit, so the enum's values must stay below 32.
uint32_t frameworkBit(Framework fw) { return uint32_t{1} << static_cast<uint8_t>(fw); }
}  // namespace

void setFrameworkAbsent(Framework fw, bool absent) {
  if (absent) {
    absentFrameworks.fetch_or(frameworkBit(fw));
  } else {
    absentFrameworks.fetch_and(~frameworkBit(fw));
  }
}

bool frameworkAbsent(Framework fw) { return (absentFrameworks.load() & frameworkBit(fw)) != 0; }

// Takes the registry lock itself, so callers must have let go of it. Each class falls back to the
// shared empty table and refills as messages miss.
void flushMethodCaches() {
  std::shared_lock lock(reg().mu);
  std::lock_guard cacheLock(reg().cacheMu);
  for (Class c : reg().all) retire(c->cache.exchange(emptyCache(), std::memory_order_acq_rel));
}

void appKitMessage(id self, SEL cmd) {
  std::string what = describe(self, cmd);
  if (!onMainThread()) violation(what + " sent off the main thread");
  trace(what);
}

void addEmulated(Class c, const char* name, IMP imp, int since) {
  SEL s = sel(name);
  std::unique_lock lock(reg().mu);
  // Declaring the same selector again on a class overwrites its method. No cache is flushed here,
  // so this suits declarations made before the class receives messages.
  MethodRec& m = c->info->methods[s];
  m.imp = imp;
  m.since = since;
}

// Returns the previous release so that the caller can put it back, or 0 if the class itself has no
// such method. Inherited methods aren't considered.
int setSince(Class c, SEL s, int since) {
  int old = 0;
  {
    std::unique_lock lock(reg().mu);
    auto it = c->info->methods.find(s);
    if (it == c->info->methods.end()) return 0;
    old = it->second.since;
    it->second.since = since;
  }
  flushMethodCaches();
  return old;
}

ClassBuilder declare(const char* name, const char* super, Framework fw, Object* (*make)(), void (*drop)(Object*)) {
  return declareAt(nullptr, name, super, fw, make, drop);
}

ClassBuilder declareAt(ClassRec* storage, const char* name, const char* super, Framework fw, Object* (*make)(),
                       void (*drop)(Object*)) {
  Class parent = super ? classNamed(super) : nullptr;
  if (super && !parent) {
    std::fprintf(stderr, "standin: %s declared before its superclass %s\n", name, super);
    std::abort();
  }
  Class c = makePair(parent, name, fw, storage);
  c->info->make = make;
  c->info->drop = drop;
  // Both halves of the pair are marked, and both go into the list of all classes below, so that a
  // flush reaches cached class methods too.
  c->info->registered = c->isa->info->registered = true;
  std::unique_lock lock(reg().mu);
  reg().classes[name] = c;
  reg().all.push_back(c);
  reg().all.push_back(c->isa);
  return ClassBuilder(c);
}

void declareProtocol(const char* name) {
  std::unique_lock lock(reg().mu);
  auto& p = reg().protocols[name];
  if (!p) p = new Protocol{name};
}

// Only methods added at run time carry an encoding to compare, so emulated ones are skipped. After
// normalizing, "c@:@" and "B@:@" count as equal.
void checkEncoding(id target, SEL s, const char* types) {
  if (!target || !strict()) return;
  const MethodRec* m = findMethod(target->isa, s);
  if (!m || !m->added) return;
  if (normalized(m->types) != normalized(types)) {
    violation(describe(target, s) + " is registered as \"" + m->types + "\" but called as \"" + types + "\"");
  }
}

}  // namespace standin

using namespace standin;

extern "C" {

// Called by the trampolines on a cache miss. kind: 0 plain, 1 structure
// result, 2 super (cls is then the class to start at).
IMP standin_lookup(Class cls, SEL s, id self, int kind) {
  const MethodRec* m = cls ? findMethod(cls, s) : nullptr;
  if (m) {
    cacheInsert(cls, s, m->imp);
    return m->imp;
  }
  // A miss isn't cached, so each further send of an unemulated message comes back here and is
  // recorded again. The sender then gets a function chosen by how the result is returned.
  std::string what = describe(self, s);
  if (cls && isAppKit(cls) && !onMainThread()) violation(what + " sent off the main thread");
  recordUnemulated(what);
  trace("unemulated " + what);
  return kind == 1 ? &standin_zero_stret : &standin_zero;
}

void standin_stret_to_nil(SEL s) {
  violation(std::string("structure-returning message ") + selName(s) + " sent to nil");
}

Class objc_getClass(const char* name) {
  Class c = name ? classNamed(name) : nullptr;
  return c && frameworkAbsent(c->info->framework) ? nullptr : c;
}

SEL sel_registerName(const char* name) { return sel(name ? name : ""); }

const char* sel_getName(SEL s) { return selName(s); }

Class class_getSuperclass(Class c) { return c ? c->superclass : nullptr; }

const char* class_getName(Class c) { return c ? c->info->name.c_str() : "nil"; }

Class object_getClass(id o) { return o ? o->isa : nullptr; }

Protocol* objc_getProtocol(const char* name) {
  if (!name) return nullptr;
  std::shared_lock lock(reg().mu);
  auto it = reg().protocols.find(name);
  return it == reg().protocols.end() ? nullptr : it->second;
}

Class objc_allocateClassPair(Class super, const char* name, size_t extraBytes) {
  if (!name || extraBytes != 0) return nullptr;
  registry& r = reg();
  std::unique_lock lock(r.mu);
  // A name counts as taken from the moment it is allocated, even before its class is registered.
  if (r.classes.count(name) || r.pending.count(name)) return nullptr;
  Class c = makePair(super, name, super ? super->info->framework : Framework::Backend);
  // A class derived straight from a Runtime class such as NSObject is marked Backend. One derived
  // from an AppKit class stays AppKit, so the main thread check in standin_lookup covers it.
  if (super && super->info->framework == Framework::Runtime) c->info->framework = c->isa->info->framework = Framework::Backend;
  r.pending[name] = c;
  // Listed already at allocation, since methods can be added and caches filled before the class is
  // registered.
  r.all.push_back(c);
  r.all.push_back(c->isa);
  return c;
}

void objc_registerClassPair(Class c) {
  if (!c) return;
  registry& r = reg();
  std::unique_lock lock(r.mu);
  auto it = r.pending.find(c->info->name);
  // Registering twice, or passing a class that didn't come from objc_allocateClassPair, does
  // nothing.
  if (it == r.pending.end() || it->second != c) return;
  r.pending.erase(it);
  c->info->registered = c->isa->info->registered = true;
  r.classes[c->info->name] = c;
}

bool class_addMethod(Class c, SEL s, IMP imp, const char* types) {
  if (!c || !s || !imp) return false;
  {
    std::unique_lock lock(reg().mu);
    // Refuses to replace a method the class itself already has, but an inherited one can be
    // overridden, as only this class's table is checked.
    auto [it, inserted] = c->info->methods.try_emplace(s);
    if (!inserted) return false;
    it->second.imp = imp;
    it->second.types = types ? types : "";
    it->second.added = true;
  }
  // A subclass may have cached an inherited method of the same name.
  flushMethodCaches();
  return true;
}

bool class_addProtocol(Class c, Protocol* p) {
  if (!c || !p) return false;
  std::unique_lock lock(reg().mu);
  auto& list = c->info->protocols;
  for (Protocol* q : list) {
    if (q == p) return false;
  }
  list.push_back(p);
  return true;
}

// A protocol adopted by a superclass counts as well, so the whole chain is searched.
bool class_conformsToProtocol(Class c, Protocol* p) {
  if (!c || !p) return false;
  std::shared_lock lock(reg().mu);
  for (Class k = c; k; k = k->superclass) {
    for (Protocol* q : k->info->protocols) {
      if (q == p) return true;
    }
  }
  return false;
}

bool class_respondsToSelector(Class c, SEL s) { return c && s && findMethod(c, s) != nullptr; }

// Null for an emulated method as well as for a missing one, because only methods from
// class_addMethod are marked as added.
const char* method_typesFor(Class c, SEL s) {
  const MethodRec* m = c ? findMethod(c, s) : nullptr;
  return m && m->added ? m->types.c_str() : nullptr;
}

int pthread_main_np() { return onMainThread() ? 1 : 0; }

}  // extern "C"
