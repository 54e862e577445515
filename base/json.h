// JSON text to and from C++ values, with the rules the system's messages and
// files are written in.
//
// A record is a plain struct that declares its JSON keys once, beside the type
// and in the same namespace:
//
//   struct registerResp {
//     std::string ComputerID, Token, WSURL;
//     std::optional<base::Time> ExpiresAt;
//   };
//   BASE_JSON_FIELDS(registerResp, (ComputerID, "computer_id"), (Token, "token"),
//                    (WSURL, "ws_url"), (ExpiresAt, "expires_at", base::json::OmitEmpty));
//
//   registerResp resp;
//   if (base::Error err = base::json::DecodeFirst(body, resp)) return err;
//   base::Result<std::string> text = base::json::Marshal(resp);  // keys in field order
//
// Field types: std::string, bool, every integer type, double, float,
// base::Duration (integer nanoseconds), base::Time (RFC 3339 text), std::vector<T>, std::map<std::string, T>,
// std::optional<T> (absent or null versus present), other records,
// json::Value (any JSON), json::RawMessage (the value's exact text), and types
// with a Codec specialisation. Members left out of the declaration never
// appear in JSON.
//
// Decoding: keys match their fields regardless of letter case (an exact match
// wins) unless ExactKeys is set; keys no field has are skipped; null leaves
// strings, numbers, booleans and records as they were and empties optionals,
// vectors, maps and Values; a value of the wrong type, a fraction or exponent
// for an integer and an integer out of range are errors ("json: cannot
// unmarshal string into Go struct field registerResp.ws_url of type string"),
// reported after the rest has been decoded; invalid UTF-8 in a string reads as
// U+FFFD; of repeated keys the last wins. Syntax errors read "unexpected end of
// JSON input", "invalid character 'x' looking for beginning of value" and so
// on, and leave the target untouched.
//
// Encoding: records in field order, maps and Value objects with sorted keys;
// numbers in their shortest exact form ("1", "0.1", "1e+21", "1e-7"); "<", ">",
// "&", U+2028, U+2029 and control characters escaped, invalid UTF-8 as \ufffd;
// empty vectors and maps as [] and {}; NaN and infinities are an error
// ("json: unsupported value: NaN").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/errors.h"
#include "base/time.h"

namespace base::json {

namespace detail {
class Decoder;
}

// The deepest nesting of arrays and objects that decoding takes; deeper
// input is a syntax error ("invalid character '[' exceeded max depth"). The
// limit comes from the smallest thread stack the program runs on, 512 KiB on
// macOS: decoding, copying, comparing, encoding and destroying a value walk
// it level by level, and at this depth they stay within half of that stack
// in every build (the address sanitizer's, whose frames are largest, runs
// out at about 350 levels of objects; a release build at about 2,000).
inline constexpr size_t kMaxDepth = 128;

// Options of one decoding; the defaults are the lenient ones.
struct DecodeOptions {
  bool ExactKeys = false;              // keys must equal field keys byte for byte
  bool DisallowUnknownFields = false;  // a key that no field has is an error
  bool DisallowDuplicateKeys = false;  // an object that repeats a key is an error
  bool DisallowInvalidUTF8 = false;    // invalid UTF-8 or a lone surrogate escape is an error
};

// Per-field options in BASE_JSON_FIELDS.
enum FieldOption : unsigned {
  // Left out when false, 0, empty, an absent optional or a null Value.
  OmitEmpty = 1,
};

// Any JSON value, for documents without a fixed shape. Numbers keep their text,
// so integers of any size survive a round trip; objects keep their keys sorted.
class Value {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  Value(T n) : v_(Number{std::to_string(n)}) {}
  Value(double d);  // NaN and infinities make a value that fails to encode
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return kind() == Kind::Null; }
  bool IsBool() const { return kind() == Kind::Bool; }
  bool IsNumber() const { return kind() == Kind::Number; }
  bool IsString() const { return kind() == Kind::String; }
  bool IsArray() const { return kind() == Kind::Array; }
  bool IsObject() const { return kind() == Kind::Object; }

  // Each gives the zero value of its kind when the value is of another kind.
  bool AsBool() const;
  double AsDouble() const;
  std::optional<int64_t> AsInt() const;  // a number written as an integer that fits
  const std::string& NumberText() const;
  const std::string& AsString() const;
  const Array& AsArray() const;
  const Object& AsObject() const;

  // Turn a value of another kind into an empty array or object first.
  Array& MutableArray();
  Object& MutableObject();
  Value& operator[](const std::string& key) { return MutableObject()[key]; }
  // The member of an object, or nullptr.
  const Value* Find(std::string_view key) const;

  // Numbers compare by their text.
  friend bool operator==(const Value&, const Value&) = default;

 private:
  friend class detail::Decoder;
  struct Number {
    std::string text;
    friend bool operator==(const Number&, const Number&) = default;
  };
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

// A value's JSON text, kept as it was read (Go's json.RawMessage); written out
// as it is, or as null when empty.
struct RawMessage {
  std::string Text;
  friend bool operator==(const RawMessage&, const RawMessage&) = default;
};

// Specialise for a type that writes and reads its own JSON text:
//   template <> struct base::json::Codec<Version> {
//     static constexpr std::string_view kTypeName = "Version";
//     static base::Result<std::string> Encode(const Version& v);   // one JSON value
//     static base::Error Decode(std::string_view text, Version& out);
//   };
// Decode is not called for null, which leaves the value as it was; its error
// ends the decoding.
template <class T>
struct Codec;

// Times read and write as RFC 3339 texts with up to nine fraction digits.
template <>
struct Codec<Time> {
  static constexpr std::string_view kTypeName = "time.Time";
  static Result<std::string> Encode(const Time& t);
  static Error Decode(std::string_view text, Time& out);
};

// The whole input is one JSON value (white space around it allowed).
template <class T>
Error Unmarshal(std::string_view data, T& out, const DecodeOptions& options = {});
// The first JSON value of the input; whatever follows it is not looked at.
// Input without a value gives "EOF", a value cut short "unexpected EOF".
template <class T>
Error DecodeFirst(std::string_view data, T& out, const DecodeOptions& options = {});

// Compact text.
template <class T>
Result<std::string> Marshal(const T& value);
// Indented by two spaces per level, one member or element per line, "{}" and
// "[]" kept on one line; no final line feed.
template <class T>
Result<std::string> MarshalIndent(const T& value);
// Compact text followed by a line feed, as a stream encoder writes it.
template <class T>
Result<std::string> MarshalLine(const T& value);

// True when data is exactly one JSON value.
bool Valid(std::string_view data);

}  // namespace base::json

// BASE_JSON_FIELDS(Type, (member, "key"), (member, "key", base::json::OmitEmpty), ...)
// declares the JSON form of a record; use it at namespace scope in the record's
// namespace. Records encode their fields in this order.
#define BASE_JSON_FIELDS(Type, ...)                                                        \
  [[maybe_unused]] inline const ::base::json::detail::RecordInfo& baseJsonRecord(const Type*) { \
    using BaseJsonSelf = Type;                                                             \
    static const ::base::json::detail::FieldInfo fields[] = {                              \
        __VA_OPT__(BASE_JSON_DETAIL_FOR_EACH(BASE_JSON_DETAIL_FIELD, __VA_ARGS__), )       \
        ::base::json::detail::FieldInfo{}};                                                \
    static const ::base::json::detail::RecordInfo info(#Type, fields,                      \
                                                      sizeof(fields) / sizeof(fields[0]) - 1); \
    return info;                                                                           \
  }

#include "base/json_detail.h"
