// The stand-in's Objective-C-style runtime: objects, classes, selectors,
// message sending, autorelease pools and blocks, offered to the macOS backend
// under the C names the system runtime uses (objc_msgSend, objc_getClass,
// class_addMethod, _Block_copy, ...).
//
// Emulated system classes are declared in C++. An emulated method is a plain
// function of (receiver, selector, arguments...) in the platform's calling
// convention; messages reach it through the send trampolines (msgsend.S),
// which probe a per-class cache and jump to it:
//
//   struct StringObj : Object { std::string bytes; static ClassRec* klass; };
//   id stringLength(id self, SEL) ...;
//   declare<StringObj>("NSString", "NSObject", Framework::Foundation)
//       .method<&stringLength>("length")
//       .classMethod<&stringWithUTF8String>("stringWithUTF8String:")
//       .method<&someNewerThing>("someNewerThing", 14);   // macOS 14 and later
//
// State: a stand-in class may carry C++ state (a struct derived from Object);
// every subclass, the ones the backend declares at run time included, is
// allocated with the state of its nearest stand-in ancestor. Methods of AppKit
// and WebKit classes check that they run on the main thread and are traced.
//
// Calling back into code that may be the backend's (delegates, observers,
// targets) goes through callOut, which checks the encoding the method was
// registered with against the one the caller means.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "standin/world.h"

namespace standin {

struct ClassRec;
struct ClassInfo;
struct Extras;

// Every instance begins with its class. Class objects are ClassRec records,
// which begin with their metaclass in the same place.
struct Object {
  ClassRec* isa = nullptr;
  std::atomic<int32_t> refs{1};
  std::atomic<uint32_t> flags{0};
  std::atomic<Extras*> extras{nullptr};
};
using id = Object*;

// Selectors are interned; equal names give the same pointer.
struct Selector {
  const char* name;
};
using SEL = const Selector*;
using IMP = void (*)();

// The cache that the trampolines probe: a byte mask (slot count minus one,
// times 16), then open-addressed (selector, IMP) slots at offset 16.
struct CacheEntry {
  std::atomic<SEL> sel;
  std::atomic<IMP> imp;
};
struct Cache {
  uint64_t byteMask;
  uint64_t count;
  CacheEntry entries[1];
};

// The layout of this record is read by msgsend.S.
struct ClassRec {
  ClassRec* isa;         // the metaclass; for a metaclass the root metaclass
  ClassRec* superclass;  // null for a root class
  std::atomic<Cache*> cache;
  ClassInfo* info;
};
using Class = ClassRec*;

struct Protocol {
  std::string name;
};

// Which system framework a class belongs to.
enum class Framework : uint8_t {
  Runtime,
  Foundation,
  AppKit,
  WebKit,
  UserNotifications,
  UniformTypeIdentifiers,
  ServiceManagement,
  Metal,
  QuartzCore,
  Backend
};

// An optional framework that is absent: objc_getClass finds none of its
// classes (the stand-in's own code still does). Reset by world::Reset.
void setFrameworkAbsent(Framework fw, bool absent);
bool frameworkAbsent(Framework fw);

struct MethodRec {
  IMP imp = nullptr;
  std::string types;  // for methods added through class_addMethod
  int since = 13;     // the first macOS release that has it
  bool added = false;
};

struct ClassInfo {
  std::string name;
  bool meta = false;
  bool registered = false;
  Framework framework = Framework::Backend;
  Class cls = nullptr;
  std::unordered_map<SEL, MethodRec> methods;
  std::vector<Protocol*> protocols;
  Object* (*make)() = nullptr;
  void (*drop)(Object*) = nullptr;
};

// ---- selectors and classes
SEL sel(std::string_view name);
const char* selName(SEL s);
// A registered class, or null.
Class classNamed(std::string_view name);
bool isClassObject(id o);
// The object's class (for a class object its metaclass).
inline Class classOf(id o) { return o->isa; }
// The class's own name, or its instances' class name for a metaclass.
const std::string& className(Class c);
bool isSubclass(Class c, Class ancestor);
bool kindOf(id o, Class c);
// The method that a message to an instance of c (or c itself for a
// metaclass) reaches under the current profile; null when none does.
const MethodRec* findMethod(Class c, SEL s);
bool responds(id o, SEL s);
// "-[NSWindow close]" or "+[NSApplication sharedApplication]".
std::string describe(id receiver, SEL s);
void flushMethodCaches();

// ---- objects
// A new instance with one reference, carrying its nearest stand-in ancestor's state.
id allocInstance(Class c);
id retainObj(id o);
void releaseObj(id o);
id autoreleaseObj(id o);
// Never freed and never counted as live: singletons and constants.
id makeImmortal(id o);
// Zeroing weak references, as the system's weak properties (a WKDownload's
// delegate): a slot stored here reads nil once its object is freed. The
// slot's owner stores nil into it before the slot itself goes away.
void storeWeak(id* slot, id value);
id loadWeak(id* slot);
// Runs fn inside an autorelease pool, popped also when fn throws.
void withPool(const std::function<void()>& fn);

// The C++ state of a stand-in object, or null when o is not of T's class.
template <class T>
T* stateOf(id o) {
  return o && !isClassObject(o) && kindOf(o, T::klass) ? static_cast<T*>(o) : nullptr;
}

// ---- declaring emulated classes
void appKitMessage(id self, SEL cmd);
void addEmulated(Class c, const char* name, IMP imp, int since);
// Sets the first release that offers a class's own emulated method and
// returns the old one (0 when the class has no such method); a release no
// system reaches takes the method away, as tests of older systems need.
int setSince(Class c, SEL s, int since);

template <auto F>
struct appKitThunk;
template <class R, class... A, R (*F)(id, SEL, A...)>
struct appKitThunk<F> {
  static R call(id self, SEL cmd, A... a) {
    appKitMessage(self, cmd);
    return F(self, cmd, a...);
  }
};

// Initialisers: an object that +alloc made takes exactly one, which may call
// others on itself ([super initWithFrame:] inside initWithFrame:configuration:).
// A second one on an initialised object is undefined on macOS (it reinitialises
// state the first one set up, leaking or corrupting it), so strict mode
// refuses it. The init family is "init" alone or followed by anything but a
// lower-case letter.
bool initFamily(const char* name);
// True for the outermost initialiser of self; then endInit follows it.
bool beginInit(id self, SEL cmd);
void endInit(id self, id made);

template <auto F>
struct returnsObject : std::false_type {};
template <class... A, id (*F)(id, SEL, A...)>
struct returnsObject<F> : std::true_type {};

template <auto F, bool AppKit>
struct initThunk;
template <class... A, id (*F)(id, SEL, A...), bool AppKit>
struct initThunk<F, AppKit> {
  static id call(id self, SEL cmd, A... a) {
    if constexpr (AppKit) appKitMessage(self, cmd);
    bool outer = beginInit(self, cmd);
    id made = F(self, cmd, a...);
    if (outer) endInit(self, made);
    return made;
  }
};

class ClassBuilder {
 public:
  explicit ClassBuilder(Class c) : cls_(c) {}
  // An instance method; `since` is the first macOS release that offers it.
  template <auto F>
  ClassBuilder& method(const char* name, int since = 13) {
    addEmulated(cls_, name, wrap<F>(name), since);
    return *this;
  }
  template <auto F>
  ClassBuilder& classMethod(const char* name, int since = 13) {
    addEmulated(cls_->isa, name, wrap<F>(nullptr), since);
    return *this;
  }
  // An instance method of an AppKit class that any thread may send.
  template <auto F>
  ClassBuilder& anyThread(const char* name) {
    IMP imp = reinterpret_cast<IMP>(F);
    if constexpr (returnsObject<F>::value) {
      if (initFamily(name)) imp = reinterpret_cast<IMP>(&initThunk<F, false>::call);
    }
    addEmulated(cls_, name, imp, 13);
    return *this;
  }
  template <auto F>
  ClassBuilder& anyThreadClass(const char* name) {
    addEmulated(cls_->isa, name, reinterpret_cast<IMP>(F), 13);
    return *this;
  }
  Class cls() const { return cls_; }

 private:
  // An instance method's initialiser check goes by its name; a class method has none.
  template <auto F>
  IMP wrap(const char* instanceMethod) const {
    Framework fw = cls_->info->framework;
    bool appKit = fw == Framework::AppKit || fw == Framework::WebKit;
    if constexpr (returnsObject<F>::value) {
      if (instanceMethod && initFamily(instanceMethod)) {
        return appKit ? reinterpret_cast<IMP>(&initThunk<F, true>::call)
                      : reinterpret_cast<IMP>(&initThunk<F, false>::call);
      }
    }
    if (appKit) return reinterpret_cast<IMP>(&appKitThunk<F>::call);
    return reinterpret_cast<IMP>(F);
  }
  Class cls_;
};

// Declares and registers a class (and its metaclass). A class with state
// gives its state type T, which must derive from Object and name the class
// through a static `klass` member.
ClassBuilder declare(const char* name, const char* super, Framework fw, Object* (*make)() = nullptr,
                     void (*drop)(Object*) = nullptr);
template <class T>
ClassBuilder declare(const char* name, const char* super, Framework fw) {
  ClassBuilder b = declare(name, super, fw, [] { return static_cast<Object*>(new T); },
                           [](Object* o) { delete static_cast<T*>(o); });
  T::klass = b.cls();
  return b;
}
// The same with the class record at a fixed place (a data symbol).
ClassBuilder declareAt(ClassRec* storage, const char* name, const char* super, Framework fw,
                       Object* (*make)() = nullptr, void (*drop)(Object*) = nullptr);
void declareProtocol(const char* name);

}  // namespace standin

// ---- the C interface, under the system runtime's names
extern "C" {
struct objc_super_rec {
  standin::id receiver;
  standin::Class superClass;
};

// Trampolines (msgsend.S); cast to the function type of the message.
void objc_msgSend();
void objc_msgSend_stret();
void objc_msgSendSuper();

standin::Class objc_getClass(const char* name);
standin::SEL sel_registerName(const char* name);
const char* sel_getName(standin::SEL s);
standin::Class class_getSuperclass(standin::Class c);
const char* class_getName(standin::Class c);
standin::Class object_getClass(standin::id o);
standin::Protocol* objc_getProtocol(const char* name);
standin::Class objc_allocateClassPair(standin::Class super, const char* name, size_t extraBytes);
void objc_registerClassPair(standin::Class c);
bool class_addMethod(standin::Class c, standin::SEL s, standin::IMP imp, const char* types);
bool class_addProtocol(standin::Class c, standin::Protocol* p);
bool class_conformsToProtocol(standin::Class c, standin::Protocol* p);
bool class_respondsToSelector(standin::Class c, standin::SEL s);
const char* method_typesFor(standin::Class c, standin::SEL s);

void* objc_autoreleasePoolPush();
void objc_autoreleasePoolPop(void* token);

void* _Block_copy(const void* block);
void _Block_release(const void* block);

int pthread_main_np();
}

namespace standin {

// Sends a message from C++; the result type chooses the trampoline.
template <class R = id, class... A>
R sendSel(id target, SEL s, A... a) {
  if constexpr (std::is_void_v<R>) {
    reinterpret_cast<void (*)(id, SEL, A...)>(&objc_msgSend)(target, s, a...);
  } else if constexpr (std::is_class_v<R> && sizeof(R) > 16) {
    return reinterpret_cast<R (*)(id, SEL, A...)>(&objc_msgSend_stret)(target, s, a...);
  } else {
    return reinterpret_cast<R (*)(id, SEL, A...)>(&objc_msgSend)(target, s, a...);
  }
}
template <class R = id, class... A>
R send(id target, const char* name, A... a) {
  return sendSel<R>(target, sel(name), a...);
}

// Strict mode: a method that the backend added with an encoding other than
// `types` (BOOL may be "B" or "c") is a violation.
void checkEncoding(id target, SEL s, const char* types);

// A message to an object that may be the backend's, meant with `types`.
template <class R = void, class... A>
R callOut(id target, const char* name, const char* types, A... a) {
  SEL s = sel(name);
  checkEncoding(target, s, types);
  return sendSel<R>(target, s, a...);
}

}  // namespace standin
