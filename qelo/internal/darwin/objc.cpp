// Loading, the selector and class caches, sends, class declaration, objects,
// pools, blocks, and the failures of callbacks from the system.
#include "qelo/internal/darwin/objc.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "base/format.h"
#include "qelo/internal/darwin/cf.h"
#include "qelo/internal/platform/library.h"

namespace darwin {

// The table of runtime functions that sends, class declarations, pools and blocks go through. Its
// entries are filled by load, which therefore has to run before any of them is used.
runtimeFunctions rt;

namespace {

// Matched by position with the handles in loadOnce, so the order here and there must change
// together.
constexpr const char* kMandatory[] = {
    "/usr/lib/libobjc.A.dylib",
    "/System/Library/Frameworks/Foundation.framework/Foundation",
    "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation",
    "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics",
    "/System/Library/Frameworks/AppKit.framework/AppKit",
    "/System/Library/Frameworks/WebKit.framework/WebKit",
    "/System/Library/Frameworks/Carbon.framework/Carbon",
    "/System/Library/Frameworks/CoreServices.framework/CoreServices",
};

// These may be missing on the running system, which is not an error; features check for the
// classes they need.
constexpr const char* kOptional[] = {
    "/System/Library/Frameworks/UniformTypeIdentifiers.framework/UniformTypeIdentifiers",
    "/System/Library/Frameworks/UserNotifications.framework/UserNotifications",
    "/System/Library/Frameworks/ServiceManagement.framework/ServiceManagement",
};

// Lets the maps be searched with a string_view without building a std::string first. The lookup
// needs is_transparent both here and in the comparison, and the hash of a view equals that of a
// string with the same characters.
struct nameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

template <class V>
using nameMap = std::unordered_map<std::string, V, nameHash, std::equal_to<>>;

// The three caches, guarded by one reader-writer lock; entries are never removed.
struct bridgeCaches {
  std::shared_mutex bridgeLock;
  nameMap<objc::SEL> selectors;
  nameMap<objc::Class> classes;
  nameMap<objc::Class> superclasses;
};

// Allocated once and never destroyed, so a callback that arrives while the process is exiting
// still finds the caches.
bridgeCaches& caches() {
  static auto* c = new bridgeCaches;
  return *c;
}

// Looks up under the shared lock, so that repeated names do not block one another, and takes the
// exclusive lock just to store. The map passed must be one of those guarded by bridgeLock.
template <class V, class Ask>
V cached(nameMap<V>& map, std::string_view name, Ask ask) {
  {
    std::shared_lock lock(caches().bridgeLock);
    auto it = map.find(name);
    if (it != map.end()) return it->second;
  }
  // Asked outside the lock: two threads that miss at once store the same answer.
  V answer = ask();
  std::unique_lock lock(caches().bridgeLock);
  // Keeps the first entry if another thread stored the name in the meantime.
  map.try_emplace(std::string(name), answer);
  return answer;
}

// The function type comes from the slot, so each signature is written once, where the table is
// declared.
template <class F>
void bindRuntime(F& slot, const char* name) {
  slot = reinterpret_cast<F>(bindSymbol(libs.objc, name));
}

void loadOnce() {
  void** handles[] = {&libs.objc,    &libs.foundation, &libs.coreFoundation, &libs.coreGraphics,
                      &libs.appKit,  &libs.webKit,     &libs.carbon,         &libs.coreServices};
  for (size_t i = 0; i < std::size(kMandatory); i++) *handles[i] = mustDlopen(kMandatory[i]);
  for (const char* path : kOptional) {
    // Opened only so that their classes become known; features look them up.
    (void)::dlopen(platform::SystemLibraryPath(path).c_str(), RTLD_NOW | RTLD_GLOBAL);
  }
  rt.msgSend = bindSymbol(libs.objc, "objc_msgSend");
  // Which entry point returns large structures depends on the architecture: Intel has a separate
  // one, while on ARM the ordinary send handles them.
  rt.msgSendStret = bindSymbol(libs.objc, platform::StructSendSymbol(platform::kArch));
  rt.msgSendSuper = bindSymbol(libs.objc, "objc_msgSendSuper");
  bindRuntime(rt.getClass, "objc_getClass");
  bindRuntime(rt.registerName, "sel_registerName");
  bindRuntime(rt.getSuperclass, "class_getSuperclass");
  bindRuntime(rt.getProtocol, "objc_getProtocol");
  bindRuntime(rt.allocateClassPair, "objc_allocateClassPair");
  bindRuntime(rt.addProtocol, "class_addProtocol");
  bindRuntime(rt.addMethod, "class_addMethod");
  bindRuntime(rt.registerClassPair, "objc_registerClassPair");
  rt.poolPush = reinterpret_cast<void* (*)()>(mustDlsym(libs.objc, "objc_autoreleasePoolPush"));
  rt.poolPop = reinterpret_cast<void (*)(void*)>(mustDlsym(libs.objc, "objc_autoreleasePoolPop"));
  bindRuntime(rt.blockCopy, "_Block_copy");
  bindRuntime(rt.blockRelease, "_Block_release");
  // The address of the class object itself, not of a function; block literals carry it as their
  // isa.
  rt.stackBlockClass = bindSymbol(libs.objc, "_NSConcreteStackBlock");
  // Searched in everything loaded, as it belongs to the system library and not to one of the
  // handles above.
  rt.mainNp = reinterpret_cast<int (*)()>(mustDlsym(RTLD_DEFAULT, "pthread_main_np"));
  loadCF();
}

// ---- failures of callbacks
struct panicState {
  std::mutex mu;
  std::exception_ptr pending;
  std::function<void()> stop;
};

panicState& panics() {
  static auto* p = new panicState;
  return *p;
}

}  // namespace

// May be called repeatedly and from several threads: one call does the work while the others wait
// for it to finish.
void load() {
  static std::once_flag once;
  std::call_once(once, loadOnce);
}

// Answers false as long as load has not run, since the function is not bound yet.
bool onMainThread() { return rt.mainNp && rt.mainNp() != 0; }

// C++ exceptions must not unwind through Objective-C frames, so a failure is stored here and
// raised later by raisePendingPanic. The first one is kept, as later ones are often its
// consequences, but the stop function runs each time.
void keepPanic(std::exception_ptr e) {
  std::function<void()> stop;
  {
    std::lock_guard lock(panics().mu);
    if (!panics().pending) panics().pending = e;
    detail::panicking.store(true);
    // Copied under the lock and called after it is released: the mutex is not recursive, so a stop
    // function that came back to this state would otherwise deadlock.
    stop = panics().stop;
  }
  if (stop) stop();
}

// Takes the failure out before throwing, so it is raised once and the state is ready for another.
// Does nothing when none is pending.
void raisePendingPanic() {
  std::exception_ptr e;
  {
    std::lock_guard lock(panics().mu);
    e = std::exchange(panics().pending, nullptr);
    detail::panicking.store(false);
  }
  if (e) std::rethrow_exception(e);
}

void setPanicStop(std::function<void()> stop) {
  std::lock_guard lock(panics().mu);
  panics().stop = std::move(stop);
}

// For failures that cannot be carried back to a caller; it does not return. Rethrowing is the way
// to learn the type of a stored exception, so e must not be null.
void dieFromCallback(std::exception_ptr e) {
  std::string message;
  std::string stack;
  try {
    std::rethrow_exception(e);
  } catch (const base::PanicError& p) {
    message = p.message();
    // A panic recorded its stack where it began. Other exceptions carry none, so for them the
    // stack printed is the one at this point.
    stack = p.stack();
  } catch (const std::exception& x) {
    message = x.what();
    stack = base::CurrentStack();
  } catch (...) {
    message = "unknown exception";
    stack = base::CurrentStack();
  }
  std::fprintf(stderr, "panic: %s\n\n%s\n", message.c_str(), stack.c_str());
  std::fflush(stderr);
  std::abort();
}

// ---- selectors, classes, sends
objc::SEL sel(std::string_view name) {
  // The runtime wants a terminated string, which a string_view does not promise, hence the copy.
  // It is made on a miss only.
  return cached(caches().selectors, name, [&] { return rt.registerName(std::string(name).c_str()); });
}

objc::Class class_(std::string_view name) {
  {
    std::shared_lock lock(caches().bridgeLock);
    auto it = caches().classes.find(name);
    if (it != caches().classes.end()) return it->second;
  }
  objc::Class c = rt.getClass(std::string(name).c_str());
  // Panics before anything is stored, so a missing class leaves no null entry and is looked up
  // afresh next time.
  if (!c) base::Panic("qelo: Objective-C class " + std::string(name) + " not found");
  std::unique_lock lock(caches().bridgeLock);
  caches().classes.try_emplace(std::string(name), c);
  return c;
}

objc::Class superclassOf(std::string_view className) {
  // Calling class_ here is fine because cached holds no lock while it asks; class_ takes the same
  // lock itself, and it is not recursive.
  return cached(caches().superclasses, className, [&] { return rt.getSuperclass(class_(className)); });
}

bool respondsTo(objc::ID o, std::string_view selector) {
  // Nil is answered here, before a selector is registered for nothing.
  if (!o) return false;
  return sendBool(o, "respondsToSelector:", sel(selector));
}

void sendSuperSize(objc::ID receiver, std::string_view className, objc::SEL s, NSSize size) {
  // The search starts above the named class, not above the receiver's own. With the receiver's
  // class, an object of a further subclass would find the same override again and recurse without
  // end.
  objcSuper rec{receiver, superclassOf(className)};
  msgSuperSetSize(&rec, s, size);
}

objc::ID sendSuperPoint(objc::ID receiver, std::string_view className, objc::SEL s, NSPoint point) {
  objcSuper rec{receiver, superclassOf(className)};
  return msgSuperPointGetID(&rec, s, point);
}

// ---- typed sends
namespace {
template <class R, class... A>
R viaSend(objc::ID o, objc::SEL s, A... a) {
  // The cast gives the call its exact signature. Floating-point values and structures travel in
  // registers chosen by type, and on ARM variadic arguments are passed differently, so an untyped
  // call would put them in the wrong place.
  return reinterpret_cast<R (*)(objc::ID, objc::SEL, A...)>(rt.msgSend)(o, s, a...);
}
// Larger than two registers: the result's address goes first, and a nil
// receiver would leave it as it was.
template <class R, class... A>
R viaStret(objc::ID o, objc::SEL s, A... a) {
  if (!o) return R{};
  return reinterpret_cast<R (*)(objc::ID, objc::SEL, A...)>(rt.msgSendStret)(o, s, a...);
}
// For structures of two doubles, which come back in registers through the ordinary send. A nil
// receiver gives zeros without a send.
template <class R, class... A>
R structViaSend(objc::ID o, objc::SEL s, A... a) {
  if (!o) return R{};
  return viaSend<R>(o, s, a...);
}
}  // namespace

NSRect msgGetRect(objc::ID o, objc::SEL s) { return viaStret<NSRect>(o, s); }
NSRect msgRectUintGetRect(objc::ID o, objc::SEL s, NSRect r, uint64_t u) { return viaStret<NSRect>(o, s, r, u); }
NSRect msgRectGetRect(objc::ID o, objc::SEL s, NSRect r) { return viaStret<NSRect>(o, s, r); }
void msgSetRect(objc::ID o, objc::SEL s, NSRect r) { viaSend<void>(o, s, r); }
void msgSetRectBool(objc::ID o, objc::SEL s, NSRect r, bool b) { viaSend<void>(o, s, r, b); }
double msgGetFloat(objc::ID o, objc::SEL s) { return viaSend<double>(o, s); }
void msgSetFloat(objc::ID o, objc::SEL s, double v) { viaSend<void>(o, s, v); }
NSSize msgGetSize(objc::ID o, objc::SEL s) { return structViaSend<NSSize>(o, s); }
void msgSetSize(objc::ID o, objc::SEL s, NSSize v) { viaSend<void>(o, s, v); }
void msgSuperSetSize(objcSuper* sup, objc::SEL s, NSSize v) {
  // The first argument is the receiver and superclass pair instead of the object; the runtime
  // hands the method the receiver taken from it.
  reinterpret_cast<void (*)(objcSuper*, objc::SEL, NSSize)>(rt.msgSendSuper)(sup, s, v);
}
objc::ID msgSuperPointGetID(objcSuper* sup, objc::SEL s, NSPoint p) {
  return reinterpret_cast<objc::ID (*)(objcSuper*, objc::SEL, NSPoint)>(rt.msgSendSuper)(sup, s, p);
}
NSPoint msgGetPoint(objc::ID o, objc::SEL s) { return structViaSend<NSPoint>(o, s); }
void msgSetPoint(objc::ID o, objc::SEL s, NSPoint p) { viaSend<void>(o, s, p); }
objc::ID msgRectGetID(objc::ID o, objc::SEL s, NSRect r) { return viaSend<objc::ID>(o, s, r); }
objc::ID msgRectIDGetID(objc::ID o, objc::SEL s, NSRect r, objc::ID a) { return viaSend<objc::ID>(o, s, r, a); }
void msgRectIDUint(objc::ID o, objc::SEL s, NSRect r, objc::ID a, uint64_t u) { viaSend<void>(o, s, r, a, u); }
objc::ID msgIDPointGetID(objc::ID o, objc::SEL s, objc::ID a, NSPoint p) { return viaSend<objc::ID>(o, s, a, p); }
bool msgIDPointIDGetBool(objc::ID o, objc::SEL s, objc::ID a, NSPoint p, objc::ID b) {
  // The Objective-C BOOL is a signed char on Intel, where any value other than 0 means yes, so the
  // result is compared instead of being read as a C++ bool.
  return viaSend<signed char>(o, s, a, p, b) != 0;
}
objc::ID msgInitWindow(objc::ID o, objc::SEL s, NSRect r, uint64_t style, uint64_t backing, bool defer) {
  return viaSend<objc::ID>(o, s, r, style, backing, defer);
}
objc::ID msgFloat4GetID(objc::ID o, objc::SEL s, double a, double b, double c, double d) {
  return viaSend<objc::ID>(o, s, a, b, c, d);
}
objc::ID msgOtherEvent(objc::ID o, objc::SEL s, uint64_t type, NSPoint location, uint64_t flags, double timestamp,
                       int64_t windowNumber, objc::ID context, int16_t subtype, int64_t data1, int64_t data2) {
  return viaSend<objc::ID>(o, s, type, location, flags, timestamp, windowNumber, context, subtype, data1, data2);
}
bool msgPopUpMenu(objc::ID o, objc::SEL s, objc::ID item, NSPoint location, objc::ID view) {
  return viaSend<bool>(o, s, item, location, view);
}
objc::ID msgNextEvent(objc::ID o, objc::SEL s, uint64_t mask, objc::ID date, objc::ID mode, bool dequeue) {
  return viaSend<objc::ID>(o, s, mask, date, mode, dequeue);
}
NSPoint msgPointIDGetPoint(objc::ID o, objc::SEL s, NSPoint p, objc::ID a) { return structViaSend<NSPoint>(o, s, p, a); }
objc::ID msgFloatGetID(objc::ID o, objc::SEL s, double v) { return viaSend<objc::ID>(o, s, v); }

// ---- classes
objc::Class classDef(const std::string& name, const std::string& superName, const std::vector<std::string>& protocols,
                     const std::vector<MethodDef>& methods) {
  // The caller gets a panic that names the class and the step refused, so the steps below can go
  // on as if each had succeeded.
  auto fail = [&](const std::string& reason) {
    base::Panic(base::Sprintf("qelo: cannot register class %s: %s", name, reason));
  };
  // Each resolved protocol keeps its name, so a refusal names the protocol refused.
  std::vector<std::pair<void*, const std::string*>> resolved;
  for (const std::string& p : protocols) {
    // A protocol the runtime does not know is left out without an error; the methods are added all
    // the same and answer by selector.
    if (void* proto = rt.getProtocol(p.c_str())) resolved.emplace_back(proto, &p);
  }
  objc::Class super = rt.getClass(superName.c_str());
  objc::Class cls = rt.allocateClassPair(super, name.c_str(), 0);
  if (!cls) fail("the class pair could not be made");
  for (const auto& [proto, protoName] : resolved) {
    if (!rt.addProtocol(cls, proto)) fail("protocol " + *protoName + " could not be added");
  }
  for (const MethodDef& m : methods) {
    // The type string describes the arguments to the runtime and must match the function's real
    // signature.
    if (!rt.addMethod(cls, sel(m.selector), m.imp, m.types.c_str())) fail("method " + m.selector + " could not be added");
  }
  // Comes after the protocols and methods because a protocol can be added only while the class is
  // still under construction, and instances may be made from here on.
  rt.registerClassPair(cls);
  std::unique_lock lock(caches().bridgeLock);
  // Stored directly, so class_ finds the new class without asking the runtime.
  caches().classes.insert_or_assign(name, cls);
  return cls;
}

// ---- objects and pools
objc::ID alloc(std::string_view className) { return sendID(sendID(class_(className), "alloc"), "init"); }

objc::ID retain(objc::ID o) { return o ? sendID(o, "retain") : o; }

// Needs a pool in place on this thread; the object lives at least until that pool is popped, as
// withPool does at its end.
objc::ID autorelease(objc::ID o) { return o ? sendID(o, "autorelease") : o; }

void release(objc::ID o) {
  if (o) send(o, "release");
}

// Objects autoreleased inside fn may be gone when this returns, so whatever must outlive it has to
// be retained or copied into C++ values first.
void withPool(const std::function<void()>& fn) {
  void* token = rt.poolPush();
  try {
    fn();
  } catch (...) {
    // The pool is popped on the way out of an exception too; otherwise it would stay on the
    // thread's stack of pools.
    rt.poolPop(token);
    throw;
  }
  rt.poolPop(token);
}

objc::ID appKitString(const char* symbol) {
  // The symbol is a variable that holds the string, so dlsym gives the variable's address and one
  // dereference gives the string. When the symbol does not exist its name serves as the text.
  if (void* p = ::dlsym(libs.appKit, symbol)) return *static_cast<objc::ID*>(p);
  return nsString(symbol);
}

// ---- blocks
namespace detail {

// Run by _Block_copy after it has copied the literal's bytes: both copies now point to one holder,
// so it gains a reference.
void copyHolder(void* dst, const void* src) {
  auto* from = static_cast<const blockLiteral*>(src);
  from->holder->refs.fetch_add(1);
  static_cast<blockLiteral*>(dst)->holder = from->holder;
}

void disposeHolder(const void* block) {
  blockHolder* h = static_cast<const blockLiteral*>(block)->holder;
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // Being atomic, it lets exactly one thread delete the holder.
  if (h->refs.fetch_sub(1) == 1) delete h;
}

// Moves a block off the stack so that it can outlive the call. With a holder that starts at one
// reference, the copy raises it to 2 and giving up the literal's brings it back to 1, owned by the
// heap block. The literal must not be used afterwards.
objc::ID copyToHeap(blockLiteral& literal) {
  literal.isa = rt.stackBlockClass;
  objc::ID heap{rt.blockCopy(&literal)};
  // The literal's own reference ends with it, as a stack block's captures do.
  disposeHolder(&literal);
  return heap;
}

}  // namespace detail

// Gives up the caller's reference, normally right after passing the block on. Copying a heap block
// just counts one more reference to it, so a receiver that copied it keeps it, and the holder goes
// with the last release.
void releaseBlock(objc::ID block) {
  if (block) rt.blockRelease(reinterpret_cast<const void*>(block.v));
}

}  // namespace darwin
