// The machinery behind base/json.h, which includes this file; include that one.
//
// Templates here only dispatch on the C++ type; the scanning, matching and
// writing live in json.cpp, so each record adds three small functions per field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "base/time.h"

namespace base::json::detail {

class Encoder;
using TypeNameFn = std::string (*)();

struct FieldInfo {
  std::string_view key;
  std::string_view member;
  unsigned options = 0;
  void (*decode)(Decoder&, void* record) = nullptr;
  void (*encode)(Encoder&, const void* record) = nullptr;
  bool (*empty)(const void* record) = nullptr;
};

// The declared fields of one record type, made once by BASE_JSON_FIELDS.
class RecordInfo {
 public:
  RecordInfo(std::string_view name, const FieldInfo* fields, size_t count);
  RecordInfo(const RecordInfo&) = delete;
  RecordInfo& operator=(const RecordInfo&) = delete;

  std::string_view name() const { return name_; }
  const FieldInfo* begin() const { return fields_; }
  const FieldInfo* end() const { return fields_ + count_; }
  // The field a key selects: the exact match, else (unless exact) the first
  // field whose key is equal under case folding; nullptr when none.
  const FieldInfo* Match(std::string_view key, bool exact) const;

 private:
  std::string_view name_;
  const FieldInfo* fields_;
  size_t count_;
  std::vector<std::string> folded_;
};

// What the next value of the input is; Stop once decoding has failed.
enum class Next : uint8_t { Null, Bool, Number, String, Array, Object, Stop };

// Reads one checked JSON value into C++ values. Type errors are noted and the
// offending value skipped; Fail stops everything.
class Decoder {
 public:
  Decoder(std::string_view data, const DecodeOptions& options) : data_(data), options_(options) {}

  // Checks the syntax of the whole input (whole) or of its first value, and
  // limits decoding to that value.
  Error Check(bool whole);
  // The first error met while decoding.
  Error Done() const;

  Next Peek();
  void Skip();
  void Mismatch(TypeNameFn type);  // notes "cannot unmarshal ..." and skips the value
  void Fail(Error err);

  // Each consumes the next value; false when it was null or of another type
  // (then out is untouched).
  bool ReadBool(bool& out, TypeNameFn type);
  bool ReadInt(int64_t& out, int bits, TypeNameFn type);
  bool ReadUint(uint64_t& out, int bits, TypeNameFn type);
  bool ReadFloat(double& out, int bits, TypeNameFn type);
  bool ReadString(std::string& out, TypeNameFn type);
  void ReadValue(Value& out);
  void ReadRaw(RawMessage& out);
  std::string_view ReadText();  // the exact text of the next value
  void ReadRecord(const RecordInfo& info, void* record, TypeNameFn type);

  // After Peek gave Array or Object.
  void EnterArray();
  bool NextElement();
  void EnterObject();
  bool NextKey(std::string& key);

 private:
  void skipSpace();
  // True when the next value is of kind; a null is consumed and another kind
  // noted as a type error and skipped, and both give false.
  bool expect(Next kind, TypeNameFn type);
  std::string_view numberText();
  void readStringBody(std::string& out);
  // The containers of ReadValue, kept out of its frame.
  [[gnu::noinline]] void readStringValue(Value& out);
  [[gnu::noinline]] void readArrayValue(Value& out);
  [[gnu::noinline]] void readObjectValue(Value& out);
  void noteError(Error err);
  void typeError(std::string_view what, TypeNameFn type);

  std::string_view data_;
  DecodeOptions options_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool stopped_ = false;
  Error first_;
  // Where a type error happened: the innermost record and the keys from the top.
  std::string_view record_;
  std::vector<std::string_view> path_;
};

// Writes compact JSON text; the first error stops it.
class Encoder {
 public:
  void Null() { out_ += "null"; }
  void Bool(bool b) { out_ += b ? "true" : "false"; }
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Float(double v, int bits);
  void String(std::string_view s);
  void Key(std::string_view key);  // the key, escaped, and ':'
  void Put(char c) { out_ += c; }
  void WriteValue(const Value& v);
  void WriteRaw(const RawMessage& raw);
  void WriteRecord(const RecordInfo& info, const void* record);
  void WriteCodec(const Result<std::string>& text, std::string_view type);
  void Fail(Error err);
  bool failed() const { return static_cast<bool>(err_); }
  Result<std::string> Finish();

 private:
  std::string out_;
  Error err_;
};

// Go's MarshalIndent layout (no prefix, two spaces) of valid compact text.
std::string Indent(std::string_view compact);

template <class T>
inline constexpr bool kUnsupported = false;

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T, class C, class A>
struct IsMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept Record = requires(const T* p) {
  { baseJsonRecord(p) } -> std::same_as<const RecordInfo&>;
};
template <class T>
concept HasCodec = requires(const T& v, T& out, std::string_view text) {
  { Codec<T>::Encode(v) } -> std::same_as<Result<std::string>>;
  { Codec<T>::Decode(text, out) } -> std::same_as<Error>;
  Codec<T>::kTypeName;
};
template <class T>
concept Stringish = std::is_convertible_v<const T&, std::string_view>;

template <class T>
const RecordInfo& recordOf() {
  return baseJsonRecord(static_cast<const T*>(nullptr));
}

// Go's name of the type, for error texts.
template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<T>) {
    return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_floating_point_v<T>) {
    return sizeof(T) == 4 ? "float32" : "float64";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, Duration>) {
    return "time.Duration";
  } else if constexpr (std::is_same_v<T, Value>) {
    return "interface {}";
  } else if constexpr (std::is_same_v<T, RawMessage>) {
    return "json.RawMessage";
  } else if constexpr (IsVector<T>::value) {
    return "[]" + TypeName<typename T::value_type>();
  } else if constexpr (IsMap<T>::value) {
    return "map[string]" + TypeName<typename T::mapped_type>();
  } else if constexpr (IsOptional<T>::value) {
    return TypeName<typename T::value_type>();
  } else if constexpr (Record<T>) {
    return std::string(recordOf<T>().name());
  } else if constexpr (HasCodec<T>) {
    return std::string(Codec<T>::kTypeName);
  } else {
    static_assert(kUnsupported<T>, "type has no JSON form: declare BASE_JSON_FIELDS or a json::Codec");
  }
}

template <class T>
void Decode(Decoder& d, T& out) {
  static_assert(!std::is_same_v<T, char>, "char has no JSON form");
  if constexpr (std::is_same_v<T, bool>) {
    d.ReadBool(out, &TypeName<T>);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    int64_t v;
    if (d.ReadInt(v, sizeof(T) * 8, &TypeName<T>)) out = static_cast<T>(v);
  } else if constexpr (std::is_integral_v<T>) {
    uint64_t v;
    if (d.ReadUint(v, sizeof(T) * 8, &TypeName<T>)) out = static_cast<T>(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    double v;
    if (d.ReadFloat(v, sizeof(T) == 4 ? 32 : 64, &TypeName<T>)) out = static_cast<T>(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    d.ReadString(out, &TypeName<T>);
  } else if constexpr (std::is_same_v<T, Duration>) {
    int64_t v;
    if (d.ReadInt(v, 64, &TypeName<T>)) out = Duration(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    d.ReadValue(out);
  } else if constexpr (std::is_same_v<T, RawMessage>) {
    d.ReadRaw(out);
  } else if constexpr (IsVector<T>::value) {
    switch (d.Peek()) {
      case Next::Array: break;
      case Next::Null: d.Skip(); out.clear(); return;
      case Next::Stop: return;
      default: d.Mismatch(&TypeName<T>); return;
    }
    out.clear();
    d.EnterArray();
    while (d.NextElement()) {
      if constexpr (std::is_same_v<typename T::value_type, bool>) {
        bool b = false;
        Decode(d, b);
        out.push_back(b);
      } else {
        Decode(d, out.emplace_back());
      }
    }
  } else if constexpr (IsMap<T>::value) {
    switch (d.Peek()) {
      case Next::Object: break;
      case Next::Null: d.Skip(); out.clear(); return;
      case Next::Stop: return;
      default: d.Mismatch(&TypeName<T>); return;
    }
    // Like Go: entries already in the map stay unless the input replaces them.
    d.EnterObject();
    std::string key;
    while (d.NextKey(key)) {
      typename T::mapped_type elem{};
      Decode(d, elem);
      out.insert_or_assign(key, std::move(elem));
    }
  } else if constexpr (IsOptional<T>::value) {
    Next next = d.Peek();
    if (next == Next::Stop) return;
    if (next == Next::Null) {
      d.Skip();
      out.reset();
      return;
    }
    if (!out) out.emplace();
    Decode(d, *out);
  } else if constexpr (Record<T>) {
    d.ReadRecord(recordOf<T>(), &out, &TypeName<T>);
  } else if constexpr (HasCodec<T>) {
    Next next = d.Peek();
    if (next == Next::Stop) return;
    if (next == Next::Null) {
      d.Skip();
      return;
    }
    if (Error err = Codec<T>::Decode(d.ReadText(), out)) d.Fail(err);
  } else {
    static_assert(kUnsupported<T>, "type has no JSON form: declare BASE_JSON_FIELDS or a json::Codec");
  }
}

template <class T>
void Encode(Encoder& e, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    e.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char>) {
    e.Int(v);
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char>) {
    e.Uint(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    e.Float(v, sizeof(T) == 4 ? 32 : 64);
  } else if constexpr (Stringish<T>) {
    e.String(v);
  } else if constexpr (std::is_same_v<T, Duration>) {
    e.Int(v.Nanoseconds());
  } else if constexpr (std::is_same_v<T, Value>) {
    e.WriteValue(v);
  } else if constexpr (std::is_same_v<T, RawMessage>) {
    e.WriteRaw(v);
  } else if constexpr (IsVector<T>::value) {
    e.Put('[');
    bool first = true;
    for (const auto& elem : v) {
      if (!first) e.Put(',');
      first = false;
      Encode(e, static_cast<const typename T::value_type&>(elem));
      if (e.failed()) return;
    }
    e.Put(']');
  } else if constexpr (IsMap<T>::value) {
    e.Put('{');
    bool first = true;
    for (const auto& [key, elem] : v) {
      if (!first) e.Put(',');
      first = false;
      e.Key(key);
      Encode(e, elem);
      if (e.failed()) return;
    }
    e.Put('}');
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      Encode(e, *v);
    } else {
      e.Null();
    }
  } else if constexpr (Record<T>) {
    e.WriteRecord(recordOf<T>(), &v);
  } else if constexpr (HasCodec<T>) {
    e.WriteCodec(Codec<T>::Encode(v), Codec<T>::kTypeName);
  } else {
    static_assert(kUnsupported<T>, "type has no JSON form: declare BASE_JSON_FIELDS or a json::Codec");
  }
}

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value || IsMap<T>::value) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, Duration>) {
    return v.Nanoseconds() == 0;
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.IsNull();
  } else if constexpr (std::is_same_v<T, RawMessage>) {
    return v.Text.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else {
    return false;  // records and self-encoding types are never empty
  }
}

template <class Self, auto Member>
FieldInfo MakeField(std::string_view key, std::string_view member, unsigned options = 0) {
  return FieldInfo{
      key,
      member,
      options,
      [](Decoder& d, void* record) { Decode(d, static_cast<Self*>(record)->*Member); },
      [](Encoder& e, const void* record) { Encode(e, static_cast<const Self*>(record)->*Member); },
      [](const void* record) { return IsEmpty(static_cast<const Self*>(record)->*Member); },
  };
}

}  // namespace base::json::detail

namespace base::json {

template <class T>
Error Unmarshal(std::string_view data, T& out, const DecodeOptions& options) {
  detail::Decoder d(data, options);
  if (Error err = d.Check(true)) return err;
  detail::Decode(d, out);
  return d.Done();
}

template <class T>
Error DecodeFirst(std::string_view data, T& out, const DecodeOptions& options) {
  detail::Decoder d(data, options);
  if (Error err = d.Check(false)) return err;
  detail::Decode(d, out);
  return d.Done();
}

template <class T>
Result<std::string> Marshal(const T& value) {
  detail::Encoder e;
  detail::Encode(e, value);
  return e.Finish();
}

template <class T>
Result<std::string> MarshalIndent(const T& value) {
  Result<std::string> text = Marshal(value);
  if (!text.ok()) return text;
  return detail::Indent(*text);
}

template <class T>
Result<std::string> MarshalLine(const T& value) {
  Result<std::string> text = Marshal(value);
  if (text.ok()) text->push_back('\n');
  return text;
}

}  // namespace base::json

// BASE_JSON_DETAIL_FOR_EACH(m, a, b, c) gives m(a), m(b), m(c), for up to 256 items.
#define BASE_JSON_DETAIL_PARENS ()
#define BASE_JSON_DETAIL_EXPAND(...) \
  BASE_JSON_DETAIL_EXPAND4(BASE_JSON_DETAIL_EXPAND4(BASE_JSON_DETAIL_EXPAND4(BASE_JSON_DETAIL_EXPAND4(__VA_ARGS__))))
#define BASE_JSON_DETAIL_EXPAND4(...) \
  BASE_JSON_DETAIL_EXPAND3(BASE_JSON_DETAIL_EXPAND3(BASE_JSON_DETAIL_EXPAND3(BASE_JSON_DETAIL_EXPAND3(__VA_ARGS__))))
#define BASE_JSON_DETAIL_EXPAND3(...) \
  BASE_JSON_DETAIL_EXPAND2(BASE_JSON_DETAIL_EXPAND2(BASE_JSON_DETAIL_EXPAND2(BASE_JSON_DETAIL_EXPAND2(__VA_ARGS__))))
#define BASE_JSON_DETAIL_EXPAND2(...) \
  BASE_JSON_DETAIL_EXPAND1(BASE_JSON_DETAIL_EXPAND1(BASE_JSON_DETAIL_EXPAND1(BASE_JSON_DETAIL_EXPAND1(__VA_ARGS__))))
#define BASE_JSON_DETAIL_EXPAND1(...) __VA_ARGS__
#define BASE_JSON_DETAIL_FOR_EACH(macro, ...) \
  __VA_OPT__(BASE_JSON_DETAIL_EXPAND(BASE_JSON_DETAIL_FOR_EACH_HELPER(macro, __VA_ARGS__)))
#define BASE_JSON_DETAIL_FOR_EACH_HELPER(macro, a1, ...) \
  macro(a1) __VA_OPT__(, BASE_JSON_DETAIL_FOR_EACH_AGAIN BASE_JSON_DETAIL_PARENS(macro, __VA_ARGS__))
#define BASE_JSON_DETAIL_FOR_EACH_AGAIN() BASE_JSON_DETAIL_FOR_EACH_HELPER

#define BASE_JSON_DETAIL_FIELD(spec) BASE_JSON_DETAIL_FIELD_I spec
#define BASE_JSON_DETAIL_FIELD_I(member, key, ...) \
  ::base::json::detail::MakeField<BaseJsonSelf, &BaseJsonSelf::member>(key, #member __VA_OPT__(, __VA_ARGS__))
