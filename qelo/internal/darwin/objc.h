// The Objective-C bridge: the only way the macOS backend talks to the
// system frameworks. It opens the runtime and the frameworks by path once
// (load), reaches classes and methods by name, sends messages, declares the
// backend's own classes at run time, and converts between the framework's
// values and Foundation objects.
//
//   darwin::load();
//   objc::ID app = darwin::send(darwin::class_("NSApplication"), "sharedApplication");
//   darwin::send(app, "setActivationPolicy:", 1);
//   darwin::NSRect frame = darwin::msgGetRect(window, darwin::sel("frame"));
//
// Object identifiers, selectors, classes and raw pointer-sized values are
// distinct one-word types, so a method is a plain function whose type
// encoding follows from its signature at compile time:
//
//   void didFinish(objc::ID self, objc::SEL, objc::ID notification);
//   darwin::classDef("QeloAppDelegate", "NSObject", {"NSApplicationDelegate"},
//                    {darwin::method<&didFinish>("applicationDidFinishLaunching:")});   // "v@:@"
//
// Callbacks from the system never let an exception through: a method or
// block body that fails on the main thread has its exception kept, the run
// loop is asked to end, and Run (or Step) raises it again in the framework's
// own frames; on another thread the failure ends the process, as an
// unrecovered panic does.
//
// Ownership: alloc gives the caller a reference to release; every
// conversion gives an autoreleased object, so code that makes objects runs
// inside withPool.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/errors.h"

namespace objc {

// An object or a class; 0 is nil.
struct ID {
  uintptr_t v = 0;
  constexpr ID() = default;
  constexpr explicit ID(uintptr_t value) : v(value) {}
  explicit ID(const void* p) : v(reinterpret_cast<uintptr_t>(p)) {}
  constexpr explicit operator bool() const { return v != 0; }
  friend constexpr auto operator<=>(ID, ID) = default;
};

struct SEL {
  uintptr_t v = 0;
  constexpr SEL() = default;
  constexpr explicit SEL(uintptr_t value) : v(value) {}
  constexpr explicit operator bool() const { return v != 0; }
  friend constexpr auto operator<=>(SEL, SEL) = default;
};

// A class, which is also an object.
struct Class {
  uintptr_t v = 0;
  constexpr Class() = default;
  constexpr explicit Class(uintptr_t value) : v(value) {}
  constexpr operator ID() const { return ID{v}; }
  constexpr explicit operator bool() const { return v != 0; }
  friend constexpr auto operator<=>(Class, Class) = default;
};

// A raw pointer-sized value such as a context pointer: encoded as "^".
struct Ptr {
  uintptr_t v = 0;
  constexpr Ptr() = default;
  constexpr explicit Ptr(uintptr_t value) : v(value) {}
  explicit Ptr(const void* p) : v(reinterpret_cast<uintptr_t>(p)) {}
  friend constexpr auto operator<=>(Ptr, Ptr) = default;
};

}  // namespace objc

template <>
struct std::hash<objc::ID> {
  size_t operator()(objc::ID id) const noexcept { return std::hash<uintptr_t>()(id.v); }
};

namespace darwin {

// ---- geometry and range records, passed by value
struct NSPoint {
  double X = 0;
  double Y = 0;
  friend bool operator==(const NSPoint&, const NSPoint&) = default;
};
struct NSSize {
  double Width = 0;
  double Height = 0;
  friend bool operator==(const NSSize&, const NSSize&) = default;
};
struct NSRect {
  NSPoint Origin;
  NSSize Size;
  friend bool operator==(const NSRect&, const NSRect&) = default;
};
// UTF-16 units.
struct nsRange {
  uint64_t Location = 0;
  uint64_t Length = 0;
  friend bool operator==(const nsRange&, const nsRange&) = default;
};
struct cgRect {
  double X = 0;
  double Y = 0;
  double W = 0;
  double H = 0;
  friend bool operator==(const cgRect&, const cgRect&) = default;
};

// The runtime's record for a super send.
struct objcSuper {
  objc::ID receiver;
  objc::Class superClass;
};

// ---- type encodings, derived from C++ types at compile time
struct typeCode {
  char text[128] = {};
  size_t size = 0;
  constexpr typeCode() = default;
  constexpr typeCode(const char* s) {
    while (s[size]) {
      text[size] = s[size];
      size++;
    }
  }
  constexpr typeCode operator+(const typeCode& o) const {
    typeCode r = *this;
    for (size_t i = 0; i < o.size; i++) r.text[r.size++] = o.text[i];
    return r;
  }
  std::string str() const { return std::string(text, size); }
};

template <class T>
struct encode;
template <class T>
struct encodeStruct {
  static constexpr bool isStruct = false;
};
#define DARWIN_ENCODE(type, code)            \
  template <>                                \
  struct encode<type> {                      \
    static constexpr typeCode value{code};   \
  };
DARWIN_ENCODE(void, "v")
DARWIN_ENCODE(objc::ID, "@")
DARWIN_ENCODE(objc::Class, "#")
DARWIN_ENCODE(objc::SEL, ":")
DARWIN_ENCODE(objc::Ptr, "^")
DARWIN_ENCODE(bool, "B")
DARWIN_ENCODE(signed char, "c")
DARWIN_ENCODE(char, "c")
DARWIN_ENCODE(unsigned char, "C")
DARWIN_ENCODE(short, "s")
DARWIN_ENCODE(unsigned short, "S")
DARWIN_ENCODE(int, "i")
DARWIN_ENCODE(unsigned int, "I")
DARWIN_ENCODE(long, "q")
DARWIN_ENCODE(long long, "q")
DARWIN_ENCODE(unsigned long, "Q")
DARWIN_ENCODE(unsigned long long, "Q")
DARWIN_ENCODE(float, "f")
DARWIN_ENCODE(double, "d")
DARWIN_ENCODE(const char*, "*")
DARWIN_ENCODE(char*, "*")
DARWIN_ENCODE(void*, "^v")
DARWIN_ENCODE(const void*, "^v")
#undef DARWIN_ENCODE

#define DARWIN_ENCODE_STRUCT(type, name, members)                          \
  template <>                                                              \
  struct encodeStruct<type> {                                              \
    static constexpr bool isStruct = true;                                 \
    static constexpr typeCode name_{name};                                 \
  };                                                                       \
  template <>                                                              \
  struct encode<type> {                                                    \
    static constexpr typeCode value = typeCode("{") + typeCode(name) + typeCode("=") + typeCode(members) + typeCode("}"); \
  };
DARWIN_ENCODE_STRUCT(NSPoint, "NSPoint", "dd")
DARWIN_ENCODE_STRUCT(NSSize, "NSSize", "dd")
DARWIN_ENCODE_STRUCT(NSRect, "NSRect", "{NSPoint=dd}{NSSize=dd}")
DARWIN_ENCODE_STRUCT(nsRange, "_NSRange", "QQ")
DARWIN_ENCODE_STRUCT(cgRect, "CGRect", "{CGPoint=dd}{CGSize=dd}")
#undef DARWIN_ENCODE_STRUCT

// A typed pointer: "^" and what it points to, a structure by name only.
template <class T>
struct encode<T*> {
  static constexpr typeCode value = [] {
    using P = std::remove_const_t<T>;
    if constexpr (encodeStruct<P>::isStruct) {
      return typeCode("^{") + encodeStruct<P>::name_ + typeCode("}");
    } else {
      return typeCode("^") + encode<P>::value;
    }
  }();
};

template <class F>
struct signature;
template <class R, class... A>
struct signature<R (*)(A...)> {
  static constexpr typeCode value = (encode<R>::value + ... + encode<A>::value);
};

// The type encoding of a method implemented by F: result, then every
// parameter (receiver and selector included).
template <class F>
std::string encodingOf() {
  return signature<F>::value.str();
}

// ---- callbacks from the system
namespace detail {
// Set while a callback's failure waits to be raised; read by every callback.
inline std::atomic<bool> panicking{false};
}  // namespace detail
// Stores the first failure of a main-thread callback and asks the loop to end.
void keepPanic(std::exception_ptr e);
inline bool panicPending() { return detail::panicking.load(std::memory_order_relaxed); }
// Raises a kept failure (once).
void raisePendingPanic();
// How the backend ends its loop when a callback failed; main thread.
void setPanicStop(std::function<void()> stop);
[[noreturn]] void dieFromCallback(std::exception_ptr e);
bool onMainThread();

// Runs a callback body from the system: no exception leaves it.
template <class R, class F>
R fromSystem(F&& body) noexcept {
  if (panicPending()) return R();
  try {
    return body();
  } catch (...) {
    if (!onMainThread()) dieFromCallback(std::current_exception());
    keepPanic(std::current_exception());
    return R();
  }
}

// ---- run-time classes
struct MethodDef {
  std::string selector;
  void* imp = nullptr;
  std::string types;
};

template <auto F>
struct impOf;
template <class R, class... A, R (*F)(objc::ID, objc::SEL, A...)>
struct impOf<F> {
  static R call(objc::ID self, objc::SEL cmd, A... a) noexcept {
    return fromSystem<R>([&] { return F(self, cmd, a...); });
  }
};

// A method of a declared class, implemented by the plain function F.
template <auto F>
MethodDef method(std::string selector) {
  return MethodDef{std::move(selector), reinterpret_cast<void*>(&impOf<F>::call), encodingOf<decltype(F)>()};
}

// Declares and registers a class; stops the process when it cannot.
objc::Class classDef(const std::string& name, const std::string& superName, const std::vector<std::string>& protocols,
                     const std::vector<MethodDef>& methods);

// ---- loading and the bound entry points
void load();

struct runtimeFunctions {
  void* msgSend = nullptr;
  void* msgSendStret = nullptr;  // platform::StructSendSymbol of this architecture
  void* msgSendSuper = nullptr;
  void* (*poolPush)() = nullptr;
  void (*poolPop)(void*) = nullptr;
  void* (*blockCopy)(const void*) = nullptr;
  void (*blockRelease)(const void*) = nullptr;
  void* stackBlockClass = nullptr;
  int (*mainNp)() = nullptr;
  objc::Class (*getClass)(const char*) = nullptr;
  objc::SEL (*registerName)(const char*) = nullptr;
  objc::Class (*getSuperclass)(objc::Class) = nullptr;
  void* (*getProtocol)(const char*) = nullptr;
  objc::Class (*allocateClassPair)(objc::Class, const char*, size_t) = nullptr;
  signed char (*addProtocol)(objc::Class, void*) = nullptr;
  signed char (*addMethod)(objc::Class, objc::SEL, void*, const char*) = nullptr;
  void (*registerClassPair)(objc::Class) = nullptr;
};
extern runtimeFunctions rt;

// ---- selectors, classes, sends
objc::SEL sel(std::string_view name);
// Stops the process when the runtime has no class of that name.
objc::Class class_(std::string_view name);
// The superclass of the named class, cached.
objc::Class superclassOf(std::string_view className);

inline uintptr_t word(objc::ID v) { return v.v; }
inline uintptr_t word(objc::SEL v) { return v.v; }
inline uintptr_t word(objc::Class v) { return v.v; }
inline uintptr_t word(objc::Ptr v) { return v.v; }
inline uintptr_t word(bool v) { return v ? 1 : 0; }
template <class T>
  requires std::is_integral_v<T> || std::is_enum_v<T>
inline uintptr_t word(T v) {
  return static_cast<uintptr_t>(v);
}
template <class T>
inline uintptr_t word(T* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// Word arguments only (integers, pointers, objects, BOOL as 1 or 0); the
// integer result register.
template <class... A>
uintptr_t sendSel(objc::ID receiver, objc::SEL s, A... args) {
  static_assert(sizeof...(A) <= 10, "at most ten word arguments");
  using fn = uintptr_t (*)(objc::ID, objc::SEL, decltype(word(args))...);
  return reinterpret_cast<fn>(rt.msgSend)(receiver, s, word(args)...);
}
template <class... A>
uintptr_t send(objc::ID receiver, std::string_view name, A... args) {
  return sendSel(receiver, sel(name), args...);
}
template <class... A>
bool sendBool(objc::ID receiver, std::string_view name, A... args) {
  return (send(receiver, name, args...) & 0xff) != 0;
}
template <class... A>
int64_t sendInt(objc::ID receiver, std::string_view name, A... args) {
  return static_cast<int64_t>(send(receiver, name, args...));
}
template <class... A>
objc::ID sendID(objc::ID receiver, std::string_view name, A... args) {
  return objc::ID{send(receiver, name, args...)};
}
inline uintptr_t boolArg(bool b) { return b ? 1 : 0; }
bool respondsTo(objc::ID o, std::string_view selector);

// The superclass implementation of one of the backend's classes' methods.
template <class... A>
uintptr_t sendSuper(objc::ID receiver, std::string_view className, objc::SEL s, A... args) {
  static_assert(sizeof...(A) <= 8, "at most eight word arguments");
  objcSuper rec{receiver, superclassOf(className)};
  using fn = uintptr_t (*)(objcSuper*, objc::SEL, decltype(word(args))...);
  return reinterpret_cast<fn>(rt.msgSendSuper)(&rec, s, word(args)...);
}
void sendSuperSize(objc::ID receiver, std::string_view className, objc::SEL s, NSSize size);
objc::ID sendSuperPoint(objc::ID receiver, std::string_view className, objc::SEL s, NSPoint point);

// ---- typed sends (floating-point and structure arguments and results).
// A structure result from a nil receiver is the zero value; nothing is sent.
NSRect msgGetRect(objc::ID o, objc::SEL s);
NSRect msgRectUintGetRect(objc::ID o, objc::SEL s, NSRect r, uint64_t u);
NSRect msgRectGetRect(objc::ID o, objc::SEL s, NSRect r);
void msgSetRect(objc::ID o, objc::SEL s, NSRect r);
void msgSetRectBool(objc::ID o, objc::SEL s, NSRect r, bool b);
double msgGetFloat(objc::ID o, objc::SEL s);
void msgSetFloat(objc::ID o, objc::SEL s, double v);
NSSize msgGetSize(objc::ID o, objc::SEL s);
void msgSetSize(objc::ID o, objc::SEL s, NSSize v);
void msgSuperSetSize(objcSuper* sup, objc::SEL s, NSSize v);
objc::ID msgSuperPointGetID(objcSuper* sup, objc::SEL s, NSPoint p);
NSPoint msgGetPoint(objc::ID o, objc::SEL s);
void msgSetPoint(objc::ID o, objc::SEL s, NSPoint p);
objc::ID msgRectGetID(objc::ID o, objc::SEL s, NSRect r);
objc::ID msgRectIDGetID(objc::ID o, objc::SEL s, NSRect r, objc::ID a);
void msgRectIDUint(objc::ID o, objc::SEL s, NSRect r, objc::ID a, uint64_t u);
objc::ID msgIDPointGetID(objc::ID o, objc::SEL s, objc::ID a, NSPoint p);
bool msgIDPointIDGetBool(objc::ID o, objc::SEL s, objc::ID a, NSPoint p, objc::ID b);
objc::ID msgInitWindow(objc::ID o, objc::SEL s, NSRect r, uint64_t style, uint64_t backing, bool defer);
objc::ID msgFloat4GetID(objc::ID o, objc::SEL s, double a, double b, double c, double d);
objc::ID msgOtherEvent(objc::ID o, objc::SEL s, uint64_t type, NSPoint location, uint64_t flags, double timestamp,
                       int64_t windowNumber, objc::ID context, int16_t subtype, int64_t data1, int64_t data2);
bool msgPopUpMenu(objc::ID o, objc::SEL s, objc::ID item, NSPoint location, objc::ID view);
objc::ID msgNextEvent(objc::ID o, objc::SEL s, uint64_t mask, objc::ID date, objc::ID mode, bool dequeue);
NSPoint msgPointIDGetPoint(objc::ID o, objc::SEL s, NSPoint p, objc::ID a);
objc::ID msgFloatGetID(objc::ID o, objc::SEL s, double v);

// ---- objects and pools
// [[class alloc] init]; the caller owns the result. An object takes one
// initialiser: where another one is meant (initWithFrame:, initWithData:),
// send alloc to the class and then that one.
objc::ID alloc(std::string_view className);
objc::ID retain(objc::ID o);
objc::ID autorelease(objc::ID o);
void release(objc::ID o);
// Runs fn inside an autorelease pool on this thread; the pool is popped
// also when fn fails, and the failure goes on to the caller.
void withPool(const std::function<void()>& fn);
// The NSString in an AppKit string constant, or a new string of the
// symbol's name when AppKit lacks it.
objc::ID appKitString(const char* symbol);

// ---- conversions; results autoreleased
objc::ID nsString(std::string_view text);
std::string fromNSString(objc::ID s);
objc::ID nsData(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> fromNSData(objc::ID d);
objc::ID nsURL(std::string_view text);
objc::ID fileURL(std::string_view path);
std::vector<uint8_t> filePathURLBytes(const std::vector<uint8_t>& bytes);
objc::ID nsArray(const std::vector<objc::ID>& items);
std::vector<objc::ID> arrayItems(objc::ID array);
objc::ID nsNumberInt(int64_t v);
objc::ID nsBool(bool v);
base::Error nsError(objc::ID error);

// ---- blocks
namespace detail {
struct blockHolder {
  std::atomic<int> refs{1};
  virtual ~blockHolder() = default;
};
template <class R, class... A>
struct typedHolder final : blockHolder {
  explicit typedHolder(std::function<R(A...)> f) : fn(std::move(f)) {}
  std::function<R(A...)> fn;
};
struct blockDescriptor {
  unsigned long reserved;
  unsigned long size;
  void (*copy)(void*, const void*);
  void (*dispose)(const void*);
  const char* signature;
};
struct blockLiteral {
  void* isa;
  int32_t flags;
  int32_t reserved;
  void* invoke;
  const blockDescriptor* descriptor;
  blockHolder* holder;
};
void copyHolder(void* dst, const void* src);
void disposeHolder(const void* block);
objc::ID copyToHeap(blockLiteral& literal);

template <class R, class... A>
R invokeHolder(blockLiteral* self, A... a) noexcept {
  auto* h = static_cast<typedHolder<R, A...>*>(self->holder);
  return fromSystem<R>([&] { return h->fn(a...); });
}

template <class R, class... A>
struct blockType {
  static inline const std::string signature =
      ((encode<R>::value + typeCode("@?")) + ... + encode<A>::value).str();
  static inline const blockDescriptor descriptor{0, sizeof(blockLiteral), &copyHolder, &disposeHolder,
                                                 signature.c_str()};
};
}  // namespace detail

// A heap block that calls fn with the block's arguments; the caller owns one
// reference and releases it (releaseBlock) once the system has it.
template <class R, class... A>
objc::ID newBlock(std::function<R(A...)> fn) {
  detail::blockLiteral literal{nullptr, (1 << 25) | (1 << 30), 0,
                               reinterpret_cast<void*>(&detail::invokeHolder<R, A...>),
                               &detail::blockType<R, A...>::descriptor,
                               new detail::typedHolder<R, A...>(std::move(fn))};
  return detail::copyToHeap(literal);
}
void releaseBlock(objc::ID block);

// Calls a block the system handed over with word arguments (at most seven).
template <class... A>
uintptr_t callBlock(objc::ID block, A... args) {
  static_assert(sizeof...(A) <= 7, "at most seven word arguments");
  auto invoke = *reinterpret_cast<void**>(block.v + 16);
  using fn = uintptr_t (*)(objc::ID, decltype(word(args))...);
  return reinterpret_cast<fn>(invoke)(block, word(args)...);
}

}  // namespace darwin
