// The machinery behind qelo/internal/tsgen/types.h, which includes this file.
#pragma once

#include <string>
#include <type_traits>

namespace tsgen::detail {

// What QELO_RECORD and QELO_NAMED declare about a type.
struct RecordDecl {
  // The type's name as written in the macro, and the file the macro was expanded in; describe
  // derives the short name and the package path from them.
  std::string_view name;
  std::string_view file;
  // Called by describe when the descriptor is first built, not when the macro runs, so a
  // declaration costs nothing until TypeOf asks for it.
  std::vector<RecordMember> (*members)();
};
struct NamedDecl {
  std::string_view name;
  std::string_view file;
};

// The call is found through the namespace of T, which is why QELO_RECORD has to stand in the same
// namespace as the type. A derived record with its own declaration gets that one, since an exact
// pointer match beats the conversion to its base.
template <class T>
concept Record = requires(const T* p) {
  { qeloRecord(p) } -> std::same_as<const RecordDecl&>;
};
template <class T>
concept Named = requires(const T* p) {
  { qeloNamed(p) } -> std::same_as<const NamedDecl&>;
};
template <class T>
concept JSONCodec = base::json::detail::HasCodec<T>;
template <class T>
concept PageChannel = requires { typename T::qeloChannelValue; };
// Both directions are required, with exactly these result types, and MarshalText must be callable
// on a const value. A type with only one of the two does not count.
template <class T>
concept TextCodec = requires(const T& v, T& out, std::string_view text) {
  { v.MarshalText() } -> std::same_as<base::Result<std::string>>;
  { out.UnmarshalText(text) } -> std::same_as<base::Error>;
};
// Only asks that the call compiles; what AppendText returns is not checked.
template <class T>
concept TextAppender = requires(const T& v, std::string& buf) { v.AppendText(buf); };

// False for every T. The static_assert at the end of describe uses it because a condition that
// depends on T is judged only when that branch is instantiated.
template <class T> struct Is : std::false_type {};
template <class T> struct IsArray : std::false_type {};
template <class T, size_t N> struct IsArray<std::array<T, N>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class K, class V, class C, class A> struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsUnique : std::false_type {};
template <class T, class D> struct IsUnique<std::unique_ptr<T, D>> : std::true_type {};
template <class T> struct IsShared : std::false_type {};
template <class T> struct IsShared<std::shared_ptr<T>> : std::true_type {};
template <class T> struct IsComplex : std::false_type {};
template <class T> struct IsComplex<std::complex<T>> : std::true_type {};
template <class T> struct IsChan : std::false_type {};
// Also carries the element type, which describe needs for the descriptor of the queue.
template <class T> struct IsChan<base::Chan<T>> : std::true_type { using elem = T; };
template <class T> struct IsFunction : std::false_type {};
template <class S> struct IsFunction<std::function<S>> : std::true_type {};

// Everything that may be absent and otherwise holds one target. Pointers to void are left out
// because there is no target type to describe; describe turns void* into RawAddress instead.
template <class T>
concept Pointer = IsOptional<T>::value || IsUnique<T>::value || IsShared<T>::value ||
                  (std::is_pointer_v<T> && !std::is_void_v<std::remove_pointer_t<T>>);

// Covers unique_ptr and shared_ptr, which name their target element_type. Optionals and raw
// pointers have no such member, hence the two specializations.
template <class T> struct PointeeOf { using type = typename T::element_type; };
template <class T> struct PointeeOf<std::optional<T>> { using type = T; };
template <class T> struct PointeeOf<T*> { using type = T; };

// Base for values bridge JSON can read and write as they are.
template <class T>
concept Leaf = std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
               std::is_same_v<T, base::Duration> || std::is_same_v<T, base::json::Value> ||
               std::is_same_v<T, base::json::RawMessage> || JSONCodec<T>;

std::string unqualified(std::string_view name);
std::string basicName(Kind k);

// Emptiness looks at the outer value only: 0, false, "", a container without elements, an absent
// pointer. An optional<int> holding 0 is not empty, because it is present.
template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    return v == T{};
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value || IsMap<T>::value) {
    return v.empty();
  } else if constexpr (IsArray<T>::value) {
    // The length alone decides, so an array of three zeros is not empty and only a zero-length
    // array is.
    return std::tuple_size_v<T> == 0;
  } else if constexpr (Pointer<T>) {
    return !static_cast<bool>(v);
  } else if constexpr (std::is_same_v<T, base::Duration>) {
    return v.Nanoseconds() == 0;
  } else if constexpr (std::is_same_v<T, base::json::Value>) {
    return v.IsNull();
  } else if constexpr (std::is_same_v<T, base::json::RawMessage>) {
    return v.Text.empty();
  } else {
    // Records and other classes are never empty, whatever their members hold.
    return false;
  }
}

// Zero as a record's own equality sees it; other types are zero when empty.
template <class T>
bool isZero(const T& v) {
  // Strings, containers and pointers go to isEmpty. A vector or map may claim to be comparable
  // although its elements are not, and v == T{} would then fail to compile. A class without
  // equality also ends in isEmpty, which reports false for it.
  if constexpr (std::is_class_v<T> && !std::is_same_v<T, std::string> && !IsVector<T>::value &&
                !IsMap<T>::value && !IsArray<T>::value && !Pointer<T> && std::equality_comparable<T> &&
                std::is_default_constructible_v<T>) {
    return v == T{};
  } else {
    return isEmpty(v);
  }
}

// Goes by size and sign, not by the spelling of the type: int gives Int32, and long and long long
// both give Int64 where they are eight bytes wide. Their descriptors still differ, since each type
// has its own TypeOf.
template <class T>
Kind intKind() {
  if constexpr (std::is_signed_v<T>) {
    switch (sizeof(T)) {
      case 1: return Kind::Int8;
      case 2: return Kind::Int16;
      case 4: return Kind::Int32;
      default: return Kind::Int64;
    }
  } else {
    switch (sizeof(T)) {
      case 1: return Kind::Uint8;
      case 2: return Kind::Uint16;
      case 4: return Kind::Uint32;
      default: return Kind::Uint64;
    }
  }
}

// The lambdas capture nothing, so they convert to plain function pointers, and T survives only
// inside them. A caller must therefore pass the address of a real T, and a real Encoder or
// Decoder, because the casts check nothing.
template <class T>
ValueOps leafOps() {
  ValueOps ops;
  if constexpr (Leaf<T>) {
    ops.encode = [](void* e, const void* v) {
      base::json::detail::Encode(*static_cast<base::json::detail::Encoder*>(e), *static_cast<const T*>(v));
    };
    ops.decode = [](void* d, void* v) {
      base::json::detail::Decode(*static_cast<base::json::detail::Decoder*>(d), *static_cast<T*>(v));
    };
  }
  // Independent of the leaf test above, so a type can have both a JSON form and a text form.
  if constexpr (TextCodec<T>) {
    ops.marshalText = [](const void* v) { return static_cast<const T*>(v)->MarshalText(); };
    ops.unmarshalText = [](std::string_view s, void* v) { return static_cast<T*>(v)->UnmarshalText(s); };
  }
  // Set for every type, and always about T itself. For a named wrapper that means the wrapper
  // class: a Tags with an empty vector is not empty here. The wrapped value has to be asked
  // through the elem type's ops on what cinner returns.
  ops.empty = [](const void* v) { return isEmpty(*static_cast<const T*>(v)); };
  ops.zero = [](const void* v) { return isZero(*static_cast<const T*>(v)); };
  return ops;
}

// The bits describe T alone, not what it points to. A type with both a text form and AppendText
// gets 4 | 8 = 12.
template <class T>
unsigned capsOf() {
  unsigned caps = 0;
  if constexpr (JSONCodec<T>) caps |= kMarshalJSON;
  if constexpr (TextCodec<T>) caps |= kMarshalText;
  if constexpr (TextAppender<T>) caps |= kAppendText;
  return caps;
}

// The first matching branch wins, so the order is part of the meaning: bool must precede the
// integers, which include it, and a declared record precedes the codec branches so that it keeps
// its members. Related types are stored as TypeOf addresses and not called, which lets a type
// refer to itself; only the kind of a named wrapper needs another descriptor at once.
template <class T>
Type::Init describe() {
  Type::Init in{};
  in.caps = capsOf<T>();
  in.ops = leafOps<T>();
  // Left out for pointers, otherwise TypeOf<T> would need TypeOf<T*>, that one TypeOf<T**>, and
  // instantiation would never end.
  if constexpr (!Pointer<T> && !std::is_pointer_v<T>) in.pointerTo = &TypeOf<T*>;
  if constexpr (std::is_same_v<T, bool>) {
    in.kind = Kind::Bool;
  } else if constexpr (std::is_same_v<T, base::Duration>) {
    in.kind = Kind::Int64, in.name = "Duration", in.pkgPath = "base";
  } else if constexpr (std::is_same_v<T, base::Time>) {
    in.kind = Kind::Record, in.name = "Time", in.pkgPath = "base";
  } else if constexpr (std::is_same_v<T, base::json::RawMessage>) {
    in.kind = Kind::List, in.name = "RawMessage", in.pkgPath = "base/json", in.elem = &TypeOf<uint8_t>;
  } else if constexpr (std::is_same_v<T, base::json::Value>) {
    in.kind = Kind::Interface;
  } else if constexpr (PageChannel<T>) {
    // The channel is a record without members; the type it carries is reachable only through
    // channelValue.
    in.kind = Kind::Record, in.name = "Channel", in.pkgPath = "qelo";
    in.channelValue = &TypeOf<typename T::qeloChannelValue>;
  } else if constexpr (Named<T>) {
    // The null pointer only selects the overload; the declared function never reads its argument.
    const NamedDecl& d = qeloNamed(static_cast<const T*>(nullptr));
    in.name = unqualified(d.name), in.pkgPath = packagePath(d.file), in.file = d.file, in.named = true;
    if constexpr (std::is_enum_v<T>) {
      using U = std::underlying_type_t<T>;
      // An enum takes the kind of its underlying type, so a plain enum class, which is based on
      // int, becomes Int32.
      in.kind = intKind<U>(), in.elem = &TypeOf<U>;
    } else {
      using U = std::remove_cvref_t<decltype([](T& v) -> auto& { auto& [m] = v; return m; }(std::declval<T&>()))>;
      // The binding with a single name compiles only for a type with exactly one member, which is
      // the rule for wrappers. The kind is that of the wrapped value, so a struct around a vector
      // reports List.
      in.kind = TypeOf<U>().kind(), in.elem = &TypeOf<U>;
      // The binding is a reference, so the address lies inside the caller's object and writes
      // through it change the wrapper.
      in.ops.inner = [](void* v) -> void* { auto& [m] = *static_cast<T*>(v); return &m; };
      in.ops.cinner = [](const void* v) -> const void* { const auto& [m] = *static_cast<const T*>(v); return &m; };
    }
    if constexpr (std::is_enum_v<T>) {
      // An enum has no member to step into: its own storage is read as the underlying type, so the
      // address stays the same.
      in.ops.inner = [](void* v) -> void* { return v; };
      in.ops.cinner = [](const void* v) -> const void* { return v; };
    }
  } else if constexpr (std::is_integral_v<T>) {
    in.kind = intKind<T>();
  } else if constexpr (std::is_floating_point_v<T>) {
    in.kind = sizeof(T) == 4 ? Kind::Float32 : Kind::Float64;
  } else if constexpr (std::is_same_v<T, std::string>) {
    in.kind = Kind::String;
  } else if constexpr (IsComplex<T>::value) {
    // The size covers both parts: two floats make 8 bytes and Complex64, anything larger counts as
    // Complex128.
    in.kind = sizeof(T) == 8 ? Kind::Complex64 : Kind::Complex128;
  } else if constexpr (std::is_same_v<T, void*>) {
    in.kind = Kind::RawAddress, in.name = "Pointer", in.pkgPath = "unsafe";
  } else if constexpr (IsFunction<T>::value) {
    in.kind = Kind::Func;
  } else if constexpr (IsChan<T>::value) {
    in.kind = Kind::Queue, in.elem = &TypeOf<typename IsChan<T>::elem>;
  } else if constexpr (IsArray<T>::value) {
    using E = typename T::value_type;
    // clear and append stay null because the length is fixed; elements can only be reached in
    // place.
    in.kind = Kind::Array, in.elem = &TypeOf<E>, in.len = std::tuple_size_v<T>;
    in.ops.size = [](const void*) { return std::tuple_size_v<T>; };
    in.ops.at = [](const void* v, size_t i) -> const void* { return &(*static_cast<const T*>(v))[i]; };
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    // std::vector<bool> packs its elements into bits, so there is no address of an element that at
    // or append could return.
    static_assert(!std::is_same_v<E, bool>, "use std::vector<uint8_t> or a record for lists of booleans");
    in.kind = Kind::List, in.elem = &TypeOf<E>;
    in.ops.size = [](const void* v) { return static_cast<const T*>(v)->size(); };
    // The index is not checked, so it must be below size().
    in.ops.at = [](const void* v, size_t i) -> const void* { return &(*static_cast<const T*>(v))[i]; };
    in.ops.clear = [](void* v) { static_cast<T*>(v)->clear(); };
    // The new element is value-initialized, so a number starts at 0. Growing may move the storage,
    // so pointers from earlier at or append calls must not be used after this one.
    in.ops.append = [](void* v) -> void* { return &static_cast<T*>(v)->emplace_back(); };
  } else if constexpr (IsMap<T>::value) {
    using K = typename T::key_type;
    in.kind = Kind::Map, in.key = &TypeOf<K>, in.elem = &TypeOf<typename T::mapped_type>;
    in.ops.size = [](const void* v) { return static_cast<const T*>(v)->size(); };
    in.ops.clear = [](void* v) { static_cast<T*>(v)->clear(); };
    // Visits entries in the map's key order. The state pointer stands in for captures, which a
    // plain function pointer cannot have.
    in.ops.forEach = [](const void* v, void* state, void (*fn)(void*, const void*, const void*)) {
      for (const auto& [k, e] : *static_cast<const T*>(v)) fn(state, &k, &e);
    };
    // JSON object keys are always text, so the key type decides how to read them: strings are
    // taken as they are, numbers are parsed as JSON ("12" gives 12), other types use their text
    // form. On an error the map is left untouched.
    in.ops.insertText = [](void* v, std::string_view text) -> base::Result<void*> {
      K k{};
      if constexpr (std::is_same_v<K, std::string>) {
        k = std::string(text);
      } else if constexpr (std::is_arithmetic_v<K> && !std::is_same_v<K, bool>) {
        if (base::Error err = base::json::Unmarshal(text, k)) return err;
      } else if constexpr (TextCodec<K>) {
        if (base::Error err = k.UnmarshalText(text)) return err;
      } else {
        // Fails at run time and not at compile time, so a type such as std::map<bool, int> can
        // still be described and then rejected by validate with a proper message.
        return base::NewError("json: cannot read map key " + std::string(text));
      }
      // A key that is already there returns its existing element with its present value, so a
      // repeated key writes to the same element. Map nodes do not move, so the pointer survives
      // later inserts.
      return static_cast<void*>(&(*static_cast<T*>(v))[std::move(k)]);
    };
  } else if constexpr (Pointer<T>) {
    using E = typename PointeeOf<T>::type;
    in.kind = Kind::Pointer, in.elem = &TypeOf<E>;
    // For an optional the result points into the optional itself; for the others it points to the
    // separate target.
    in.ops.deref = [](const void* v) -> const void* {
      const T& p = *static_cast<const T*>(v);
      return p ? &*p : nullptr;
    };
    // Destroys what an optional or unique_ptr holds and drops one reference of a shared_ptr. A raw
    // pointer is only set to null; its target is not freed.
    in.ops.reset = [](void* v) { *static_cast<T*>(v) = T{}; };
    // A target that already exists is kept and returned, so reading into it updates it in place,
    // visibly to other owners of a shared_ptr. The result can be null for raw pointers.
    in.ops.ensure = [](void* v) -> void* {
      T& p = *static_cast<T*>(v);
      if (!p) {
        if constexpr (IsOptional<T>::value) {
          p.emplace();
        } else if constexpr (IsUnique<T>::value) {
          p = std::make_unique<E>();
        } else if constexpr (IsShared<T>::value) {
          p = std::make_shared<E>();
        } else {
          return nullptr;  // a raw pointer is never allocated by a reader
        }
      }
      return &*p;
    };
  } else if constexpr (Record<T>) {
    const RecordDecl& d = qeloRecord(static_cast<const T*>(nullptr));
    in.kind = Kind::Record, in.name = unqualified(d.name), in.pkgPath = packagePath(d.file), in.file = d.file;
    // Each entry holds only the address of its member's TypeOf, so a record with a pointer to
    // itself does not come back here while it is being built.
    in.members = d.members();
  } else if constexpr (JSONCodec<T>) {
    // The codec writes the JSON, so there are no members to list; only the name is taken from it.
    in.kind = Kind::Record, in.name = unqualified(base::json::Codec<T>::kTypeName);
  } else if constexpr (TextCodec<T>) {
    in.kind = Kind::Record, in.name = "";
  } else {
    // Reached when no branch knows T, which turns a forgotten declaration into a compile error
    // with a readable message.
    static_assert(Is<T>::value, "type has no description: declare QELO_RECORD or QELO_NAMED");
  }
  return in;
}

std::string textOf(const Type::Init& in);

// The member pointer is a template argument, not a parameter, so that the captureless lambdas
// below can use it as a constant.
template <class Self, auto Member>
RecordMember makeMember(std::string_view hostName, std::string_view tag, bool embedded = false) {
  using M = std::remove_cvref_t<decltype(std::declval<Self&>().*Member)>;
  RecordMember m;
  m.hostName = std::string(hostName);
  // The first letter decides: "X" is exported, "hidden" is not. Only ASCII capitals count.
  m.exported = !hostName.empty() && hostName[0] >= 'A' && hostName[0] <= 'Z';
  m.type = &TypeOf<M>;
  m.tag = std::string(tag);
  m.embedded = embedded;
  m.at = [](void* r) -> void* { return &(static_cast<Self*>(r)->*Member); };
  m.cat = [](const void* r) -> const void* { return &(static_cast<const Self*>(r)->*Member); };
  return m;
}

template <class Self, class Base>
RecordMember makeBase(std::string_view hostName, std::string_view tag = "") {
  static_assert(std::is_base_of_v<Base, Self>);
  RecordMember m;
  // The first letter of the shortened name decides whether the base counts as exported.
  m.hostName = unqualified(hostName);
  m.exported = !m.hostName.empty() && m.hostName[0] >= 'A' && m.hostName[0] <= 'Z';
  m.type = &TypeOf<Base>;
  m.tag = std::string(tag);
  m.embedded = true;
  // The cast goes through Self because a base need not start at the record's address. In a record
  // derived from Inner and then Other, Other lies behind Inner, and casting the void pointer
  // straight to Other would land on Inner's members.
  m.at = [](void* r) -> void* { return static_cast<Base*>(static_cast<Self*>(r)); };
  m.cat = [](const void* r) -> const void* { return static_cast<const Base*>(static_cast<const Self*>(r)); };
  return m;
}

}  // namespace tsgen::detail

namespace tsgen {

template <class T>
const Type& TypeOf() {
  using U = std::remove_cv_t<T>;
  // const and volatile are stripped first, so const T and T share one descriptor and comparing
  // addresses works.
  if constexpr (!std::is_same_v<U, T>) {
    return TypeOf<U>();
  } else {
    // Built on the first call, once even with several threads, and at the same address from then
    // on. The text is made last because it is derived from the filled description.
    static const Type t([] {
      Type::Init in = detail::describe<T>();
      in.text = detail::textOf(in);
      return in;
    }());
    return t;
  }
}

}  // namespace tsgen

// Becomes the third argument of makeMember, its embedded flag.
#define QELO_EMBEDDED true
// Yields an entry that starts with a marker in place of a member name, which is how
// QELO_DETAIL_ITEM tells bases from members.
#define QELO_EMBED(...) (QELO_DETAIL_BASE, __VA_ARGS__)

// Place it after the complete type, since the entries take member addresses. The source location
// is that of the expansion, so the package path comes from the file that declares the record.
// Without entries the member list is empty.
#define QELO_RECORD(T_, ...)                                                            \
  [[maybe_unused]] inline const ::tsgen::detail::RecordDecl& qeloRecord(const T_*) {      \
    using QeloSelf = T_;                                                                  \
    static const ::tsgen::detail::RecordDecl decl{                                        \
        #T_, std::source_location::current().file_name(),                               \
        []() -> std::vector<::tsgen::RecordMember> {                                      \
          return {__VA_OPT__(BASE_JSON_DETAIL_FOR_EACH(QELO_DETAIL_ITEM, __VA_ARGS__))};  \
        }};                                                                               \
    return decl;                                                                          \
  }

#define QELO_NAMED(T_)                                                               \
  [[maybe_unused]] inline const ::tsgen::detail::NamedDecl& qeloNamed(const T_*) {     \
    static const ::tsgen::detail::NamedDecl decl{#T_,                                  \
                                                 std::source_location::current().file_name()}; \
    return decl;                                                                       \
  }

// The extra step lets the arguments expand before ## joins them; joined directly, the unexpanded
// text would be pasted.
#define QELO_DETAIL_CAT(a, b) QELO_DETAIL_CAT_I(a, b)
#define QELO_DETAIL_CAT_I(a, b) a##b
#define QELO_DETAIL_SECOND(a, b, ...) b
#define QELO_DETAIL_SECOND_I(...) QELO_DETAIL_SECOND(__VA_ARGS__)
// For the marker the pasted name expands to "~, 1", so the list is ~, 1, 0, ~ and its second item
// is 1. For a member X the name QELO_DETAIL_PROBE_X means nothing, the list is that name, 0, ~ and
// the result is 0.
#define QELO_DETAIL_IS_BASE(x) QELO_DETAIL_SECOND_I(QELO_DETAIL_PROBE_##x, 0, ~)
#define QELO_DETAIL_PROBE_QELO_DETAIL_BASE ~, 1
#define QELO_DETAIL_FIRST(a, ...) a
// The entry keeps its parentheses, so putting a macro name before it makes a call: FIRST on (X,
// "x") gives X.
#define QELO_DETAIL_ITEM(spec) QELO_DETAIL_ITEM_I(QELO_DETAIL_FIRST spec, spec)
#define QELO_DETAIL_ITEM_I(first, spec) QELO_DETAIL_ITEM_II(QELO_DETAIL_IS_BASE(first), spec)
#define QELO_DETAIL_ITEM_II(isBase, spec) QELO_DETAIL_CAT(QELO_DETAIL_ITEM_, isBase) spec
// (X, "x,omitempty") becomes makeMember<QeloSelf, &QeloSelf::X>("X", "x,omitempty"); a trailing
// QELO_EMBEDDED is passed on as the flag.
#define QELO_DETAIL_ITEM_0(member, tag, ...) \
  ::tsgen::detail::makeMember<QeloSelf, &QeloSelf::member>(#member, tag __VA_OPT__(, __VA_ARGS__))
// Drops the marker, so QELO_EMBED(Inner) becomes makeBase<QeloSelf, Inner>("Inner"). A further
// argument is passed on as the annotation.
#define QELO_DETAIL_ITEM_1(marker, Base, ...) \
  ::tsgen::detail::makeBase<QeloSelf, Base>(#Base __VA_OPT__(, __VA_ARGS__))
