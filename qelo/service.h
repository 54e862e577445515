// Host services that page scripts call by name.
//
// A service lists its exported methods beside the type, at global scope:
//
//   namespace app {
//   struct Greeter {
//     std::string Hello(const base::Context& ctx, std::string name);
//     base::Result<int> Add(int a, qelo::Variadic<int> more);
//   };
//   }  // namespace app
//   QELO_SERVICE(app::Greeter, Hello, Add);
//
//   qelo::Bind(&greeter);   // "Greeter.Hello", "Greeter.Add"
//
// A first base::Context parameter receives the call's context; a last
// qelo::Variadic<T> takes the remaining arguments; a qelo::Channel<T>&
// parameter takes a channel that the page passes (see qelo/channel.h). A method returns nothing,
// a base::Error, a value, a base::Result<T> or a std::tuple<T, base::Error>.
// An exception leaving a method is reported to the page as a panic.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/format.h"
#include "qelo/channel.h"
#include "qelo/internal/bridge/json.h"
#include "qelo/internal/tsgen/types.h"

namespace qelo {

// The remaining arguments of a call, as the last parameter of a method.
template <class T>
struct Variadic {
  std::vector<T> values;
};

class Window;

// Where a call came from: the window, the page context the call arrived with,
// and the runtime key of the calling document.
struct callSite {
  std::shared_ptr<Window> window;
  base::Context page;
  uint64_t generation = 0;  // of the window's page when the call arrived
  std::string key;
};

// One call of a method that takes Channels: the call's own context, and the
// host sides of its channels, which end (and then the context) when the call
// returns, however it returns.
class callScope {
 public:
  callScope(const base::Context& ctx, bool streams, const callSite* site);
  ~callScope();
  callScope(const callScope&) = delete;
  callScope& operator=(const callScope&) = delete;
  const base::Context& context() const { return ctx_; }
  // Connects the parameter at index to the page's channel named by the raw
  // argument (nullptr: missing).
  base::Error attach(detail::channelEnd& end, const std::string* raw, size_t index);

 private:
  base::Context ctx_;
  base::CancelFunc cancel_;
  const callSite* site_;
  std::vector<std::shared_ptr<channel>> made_;
};

// What a call gives the page: the result's JSON text, or an error.
struct CallOutcome {
  std::string value = "null";
  base::Error err;
};

// One bound method.
struct Method {
  std::string service;
  std::string name;
  std::string qualified;  // "app::Greeter::Hello": where the generator finds its source
  bool ctx = false;
  bool variadic = false;
  bool streams = false;
  std::vector<const tsgen::Type*> params;
  std::vector<bool> chans;
  const tsgen::Type* result = nullptr;
  bool hasErr = false;
  int results = 0;
  bool secondIsError = true;
  // Runs the method on the bound value with the call's raw arguments; site
  // (possibly nullptr) is where its channels come from.
  std::function<CallOutcome(const base::Context&, const std::vector<std::string>&, const callSite*)> fn;
};

struct Service {
  std::string name;
  std::string typeText;
  std::string file;  // the source file that lists its methods, beside the type
  std::vector<Method> methods;  // ascending by name
  bool internal = false;
};

namespace detail {

template <class T> struct IsVariadic : std::false_type {};
template <class T> struct IsVariadic<Variadic<T>> : std::true_type { using elem = T; };
template <class T> struct IsResult : std::false_type {};
template <class T> struct IsResult<base::Result<T>> : std::true_type { using elem = T; };
template <class T> struct IsTuple : std::false_type {};
template <class T> struct IsChannel : std::false_type {};
template <class T> struct IsChannel<Channel<T>> : std::true_type {};
template <class... T> struct IsTuple<std::tuple<T...>> : std::true_type {};

template <class T>
constexpr bool kIsContext = std::is_same_v<std::remove_cvref_t<T>, base::Context>;

// The result of encoding a method's return value.
template <class R>
CallOutcome outcomeOf(R&& r) {
  using T = std::remove_cvref_t<R>;
  CallOutcome out;
  if constexpr (std::is_same_v<T, base::Error>) {
    out.err = r;
  } else if constexpr (IsResult<T>::value) {
    if (!r.ok()) {
      out.err = r.error();
    } else {
      base::Result<std::string> text = bridge::Marshal(*r);
      if (!text.ok()) return CallOutcome{"null", base::Errorf("cannot encode result: %w", text.error())};
      out.value = std::move(*text);
    }
  } else if constexpr (IsTuple<T>::value) {
    if constexpr (std::tuple_size_v<T> != 2 || !std::is_same_v<std::tuple_element_t<1, T>, base::Error>) {
      // Binding refuses such methods, so this is never called.
      return CallOutcome{"null", base::NewError("qelo: methods may return at most a value and an error")};
    } else if (const base::Error& err = std::get<1>(r)) {
      out.err = err;
    } else {
      base::Result<std::string> text = bridge::Marshal(std::get<0>(r));
      if (!text.ok()) return CallOutcome{"null", base::Errorf("cannot encode result: %w", text.error())};
      out.value = std::move(*text);
    }
  } else {
    base::Result<std::string> text = bridge::Marshal(r);
    if (!text.ok()) return CallOutcome{"null", base::Errorf("cannot encode result: %w", text.error())};
    out.value = std::move(*text);
  }
  return out;
}

base::Error decodeArg(const std::string& raw, const tsgen::Type& t, void* out, size_t index);
CallOutcome panicOutcome(std::string_view service, std::string_view method, std::string_view what,
                         std::string_view stack);

// Reads the raw arguments into the parameters after the context.
template <class Tuple, size_t... I>
base::Error readArgs(Tuple& args, const std::vector<std::string>& raw, callScope& scope, std::index_sequence<I...>) {
  base::Error err;
  (
      [&] {
        if (err) return;
        using P = std::tuple_element_t<I, Tuple>;
        if constexpr (IsChannel<P>::value) {
          err = scope.attach(std::get<I>(args), I < raw.size() ? &raw[I] : nullptr, I);
        } else if constexpr (IsVariadic<P>::value) {
          using E = typename IsVariadic<P>::elem;
          for (size_t j = I; j < raw.size() && !err; ++j) {
            E& v = std::get<I>(args).values.emplace_back();
            err = decodeArg(raw[j], tsgen::TypeOf<E>(), &v, j);
          }
        } else if (I < raw.size()) {
          err = decodeArg(raw[I], tsgen::TypeOf<P>(), &std::get<I>(args), I);
        }
      }(),
      ...);
  return err;
}

template <class T>
const tsgen::Type& paramType() {
  if constexpr (IsVariadic<T>::value) {
    return tsgen::TypeOf<std::vector<typename IsVariadic<T>::elem>>();
  } else {
    return tsgen::TypeOf<T>();
  }
}

template <class T>
void describeResult(Method& m) {
  if constexpr (std::is_void_v<T>) {
    m.results = 0;
  } else if constexpr (std::is_same_v<T, base::Error>) {
    m.results = 1, m.hasErr = true;
  } else if constexpr (IsResult<T>::value) {
    m.results = 2, m.hasErr = true, m.result = &tsgen::TypeOf<typename IsResult<T>::elem>();
  } else if constexpr (IsTuple<T>::value) {
    m.results = static_cast<int>(std::tuple_size_v<T>);
    if constexpr (std::tuple_size_v<T> == 2) {
      m.secondIsError = std::is_same_v<std::tuple_element_t<1, T>, base::Error>;
      m.hasErr = true, m.result = &tsgen::TypeOf<std::tuple_element_t<0, T>>();
    }
  } else {
    m.results = 1, m.result = &tsgen::TypeOf<T>();
  }
}

template <class C, class F, class R, class... A>
Method describeSig(C* self, F fn) {
  Method m;
  describeResult<R>(m);
  using All = std::tuple<std::remove_cvref_t<A>...>;
  constexpr bool ctx = sizeof...(A) > 0 && kIsContext<std::tuple_element_t<0, std::tuple<A..., void>>>;
  m.ctx = ctx;
  auto fill = [&]<size_t... I>(std::index_sequence<I...>) {
    (m.params.push_back(&paramType<std::tuple_element_t<I + (ctx ? 1 : 0), All>>()), ...);
  };
  constexpr size_t n = sizeof...(A) - (ctx ? 1 : 0);
  fill(std::make_index_sequence<n>());
  auto marks = [&]<size_t... I>(std::index_sequence<I...>) {
    (m.chans.push_back(IsChannel<std::tuple_element_t<I + (ctx ? 1 : 0), All>>::value), ...);
  };
  marks(std::make_index_sequence<n>());
  constexpr bool streams = (IsChannel<std::remove_cvref_t<A>>::value || ...);
  m.streams = streams;
  if constexpr (n > 0) m.variadic = IsVariadic<std::tuple_element_t<sizeof...(A) - 1, All>>::value;
  m.fn = [self, fn](const base::Context& arrived, const std::vector<std::string>& raw,
                    const callSite* site) -> CallOutcome {
    callScope scope(arrived, streams, site);
    const base::Context& context = scope.context();
    auto args = [&]<size_t... I>(std::index_sequence<I...>) {
      return std::tuple<std::tuple_element_t<I + (ctx ? 1 : 0), All>...>{};
    }(std::make_index_sequence<n>());
    if (base::Error err = readArgs(args, raw, scope, std::make_index_sequence<n>())) return CallOutcome{"null", err};
    auto invoke = [&]() -> decltype(auto) {
      return std::apply(
          [&](auto&... a) -> R {
            if constexpr (ctx) {
              return (self->*fn)(context, a...);
            } else {
              return (self->*fn)(a...);
            }
          },
          args);
    };
    if constexpr (std::is_void_v<R>) {
      invoke();
      return CallOutcome{};
    } else {
      return outcomeOf(invoke());
    }
  };
  return m;
}

template <class C, class R, class B, class... A>
Method describe(C* self, R (B::*fn)(A...)) {
  return describeSig<C, decltype(fn), R, A...>(self, fn);
}
template <class C, class R, class B, class... A>
Method describe(C* self, R (B::*fn)(A...) const) {
  return describeSig<C, decltype(fn), R, A...>(self, fn);
}

struct ServiceDecl {
  std::string_view typeName;
  std::string_view file;
};

// Binds after the checks; the value must outlive the application.
base::Error bind(std::string name, const ServiceDecl& decl, std::vector<Method> methods, bool internal);

// Specialised by QELO_SERVICE.
template <class T>
struct ServiceOf;

template <class T>
concept Described = requires(T* q) {
  { ServiceOf<T>::methods(q) } -> std::same_as<std::vector<Method>>;
};

}  // namespace detail

// Binds a service under its type's name or the name given; the value must
// stay alive as long as pages may call it.
template <detail::Described T>
base::Error BindAs(std::string name, T* value) {
  if (value == nullptr) return base::NewError("qelo: cannot bind nil");
  return detail::bind(std::move(name), detail::ServiceDecl{detail::ServiceOf<T>::kTypeName, detail::ServiceOf<T>::kFile},
                      detail::ServiceOf<T>::methods(value), false);
}
template <detail::Described T>
base::Error Bind(T* value) {
  return BindAs(std::string(), value);
}
inline base::Error Bind(std::nullptr_t) { return base::NewError("qelo: cannot bind nil"); }

// A page event the application sends, with where it was declared, for the
// TypeScript declarations.
struct DeclaredEvent {
  std::string name;
  const tsgen::Type* type = nullptr;
  std::source_location where;
};
void declareEvent(DeclaredEvent event);
std::vector<DeclaredEvent> declaredEvents();

// Declares an event the application emits with payloads of T, and gives back
// its name, so that a declaration can stand at namespace scope with its doc:
//   // Sent when a label has printed.
//   inline const std::string kPrinted = qelo::DeclareEvent<Label>("label:printed");
template <class T>
std::string DeclareEvent(std::string name, std::source_location where = std::source_location::current()) {
  declareEvent(DeclaredEvent{name, &tsgen::TypeOf<T>(), where});
  return name;
}

class Window;
// Queues an encoded event for the page of w, or of every window when w is
// null. Only a trusted document receives it, and a page that is not ready yet
// gets it when it is; callable from any thread.
void emitEvent(const std::shared_ptr<Window>& w, std::string event);

// Sends an application event to a window's page (to every window's when w is
// null), encoded as the page runtime reads it.
template <class T>
base::Error Emit(const std::shared_ptr<Window>& w, std::string_view name, const T& payload);
template <class T>
base::Error EmitAll(std::string_view name, const T& payload) {
  return Emit(nullptr, name, payload);
}

// Marks plugins as in use, so that their methods can be called.
void Use(std::string_view plugin);

// The method bound under "Service.Method", or nullptr.
const Method* lookupMethod(std::string_view fullName);
// The error of a call of a method that is not bound.
base::Error notBound(std::string_view fullName);
// "this page is not allowed to call host methods (see PageOptions.TrustedOrigins)":
// the answer to every call of a page that is not trusted.
base::Error notAllowed();
// Runs a method for a page call; the outcome goes into the reply.
CallOutcome callMethod(const Method& m, const base::Context& ctx, const std::vector<std::string>& raw,
                       const callSite* site = nullptr);
// The reply message of a call.
std::string encodeReply(int64_t id, std::string_view key, const CallOutcome& outcome);
// The event message of a payload already written as JSON.
std::string encodeEvent(std::string_view name, std::string_view payloadJSON);
template <class T>
base::Result<std::string> EncodeEvent(std::string_view name, const T& payload) {
  base::Result<std::string> p = bridge::Marshal(payload);
  if (!p.ok()) return base::Errorf("qelo: cannot encode event %q: %w", name, p.error());
  return encodeEvent(name, *p);
}
template <class T>
base::Error Emit(const std::shared_ptr<Window>& w, std::string_view name, const T& payload) {
  base::Result<std::string> event = EncodeEvent(name, payload);
  if (!event.ok()) return event.error();
  emitEvent(w, std::move(*event));
  return {};
}
// The identifier and runtime key at the head of a call as the runtime writes
// it ({"t":"call","id":N,"k":"..."), read without anything after them.
struct callHead {
  int64_t id = 0;
  std::string key;
};
std::optional<callHead> readCallHead(std::string_view text);
// Answers a page's "call" message (the text after the window's secret): the
// reply message to queue. A text that is no call is logged; when its head
// still names the call it is answered with the error, else nothing answers
// it and the page's promise stays pending. trusted: the page may call the host.
// site: where the call's channels go (none: they are closed from the start);
// its key is the call's.
std::optional<std::string> handleCall(uint64_t windowID, const base::Context& ctx, std::string_view text,
                                      bool trusted, callSite site = {});
// Services in binding order.
std::vector<Service> boundServices();

}  // namespace qelo

#define QELO_SERVICE(T_, ...)                                                          \
  template <>                                                                          \
  struct qelo::detail::ServiceOf<T_> {                                                 \
    static constexpr std::string_view kTypeName = #T_;                                 \
    static constexpr std::string_view kFile = __FILE__;                                \
    static std::vector<::qelo::Method> methods(T_* self) {                             \
      using QeloSelf = T_;                                                             \
      std::vector<::qelo::Method> out;                                                 \
      BASE_JSON_DETAIL_FOR_EACH(QELO_DETAIL_SERVICE_DESCRIBE, __VA_ARGS__);            \
      return out;                                                                      \
    }                                                                                  \
  }

#define QELO_DETAIL_SERVICE_DESCRIBE(method_)                                                    \
  [&] {                                                                                       \
    ::qelo::Method m = ::qelo::detail::describe<QeloSelf>(self, &QeloSelf::method_);             \
    m.name = #method_;                                                                           \
    m.qualified = std::string(kTypeName) + "::" #method_;                        \
    out.push_back(std::move(m));                                                              \
  }()
