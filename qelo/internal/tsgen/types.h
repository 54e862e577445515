// Run-time descriptions of host types, and the JSON shape the framework gives
// them: which record fields become which keys, which types have a fixed
// TypeScript form and which cannot be JSON at all.
//
// TypeOf<T>() gives the one descriptor of T (compare descriptors by address).
// Records list their members once, beside the type and in its namespace:
//
//   struct Point : Base { int X = 0; std::string Label; };
//   QELO_RECORD(Point, (X, "x,omitempty"), (Label, ""), QELO_EMBED(Base));
//
// A member whose annotation is followed by QELO_EMBEDDED is embedded (declared
// by type alone); QELO_EMBED(Base) embeds a base class. Enums and one-member
// wrappers that should carry a name use QELO_NAMED(Type).
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/errors.h"
#include "base/json.h"
#include "base/time.h"

namespace tsgen {

enum class Kind : uint8_t {
  Bool,
  Int, Int8, Int16, Int32, Int64,
  Uint, Uint8, Uint16, Uint32, Uint64,
  Uintptr,
  Float32, Float64,
  Complex64, Complex128,
  String,
  Array, List, Map, Pointer, Record,
  Interface,  // any JSON value
  Queue,      // a hand-off queue (base::Chan)
  Func,
  RawAddress,
};

// Whether values of a kind are numbers for JSON map keys.
bool IsNumberKind(Kind k);

// Encoding capabilities a type may have.
enum Capability : unsigned {
  kMarshalJSON = 1,  // writes its own JSON text (a base::json::Codec)
  kEncodeJSON = 2,   // writes itself into a JSON encoder
  kMarshalText = 4,  // gives its text form (MarshalText)
  kAppendText = 8,   // appends its text form to a buffer (AppendText)
};

class Type;
using TypeFn = const Type& (*)();

// How bridge JSON reaches values of a type; filled by TypeOf.
struct ValueOps {
  void (*encode)(void* encoder, const void* value) = nullptr;  // leaves only
  void (*decode)(void* decoder, void* value) = nullptr;        // leaves only
  bool (*empty)(const void* value) = nullptr;
  bool (*zero)(const void* value) = nullptr;
  // Containers: element access for lists, maps, pointers and arrays.
  size_t (*size)(const void* value) = nullptr;
  const void* (*at)(const void* value, size_t i) = nullptr;  // lists, arrays
  void (*clear)(void* value) = nullptr;
  void* (*append)(void* value) = nullptr;                      // lists: a new zero element
  void (*forEach)(const void* value, void* state,
                  void (*fn)(void* state, const void* key, const void* elem)) = nullptr;  // maps
  // Maps: the element under the key a JSON object key text reads as.
  base::Result<void*> (*insertText)(void* value, std::string_view key) = nullptr;
  const void* (*deref)(const void* value) = nullptr;           // pointers: target or nullptr
  void* (*ensure)(void* value) = nullptr;                      // pointers: target, made when absent
  void (*reset)(void* value) = nullptr;                        // pointers: make absent
  // Text self-encoding.
  base::Result<std::string> (*marshalText)(const void* value) = nullptr;
  base::Error (*unmarshalText)(std::string_view text, void* value) = nullptr;
  // Named wrappers and enums: the underlying value.
  void* (*inner)(void* value) = nullptr;
  const void* (*cinner)(const void* value) = nullptr;
};

// One member of a record as declared.
struct RecordMember {
  std::string hostName;
  bool exported = false;
  TypeFn type = nullptr;
  std::string tag;  // the "json" annotation
  bool embedded = false;
  void* (*at)(void* record) = nullptr;
  const void* (*cat)(const void* record) = nullptr;
};

// One JSON field of a record.
struct Field {
  std::string name;  // the JSON key
  const Type* typ = nullptr;
  bool optional = false;
  bool quoted = false;
  std::string hostName;
  const Type* owner = nullptr;
  int depth = 0;
  bool tagged = false;
  // How to reach the field from the outer record: each step is a member of
  // the record walked so far, through its pointer when the step is one.
  struct Step {
    const RecordMember* member;
    bool viaPointer;
  };
  std::vector<Step> path;
};

class Type {
 public:
  struct Init {
    Kind kind;
    std::string name, pkgPath, text;
    std::string file;  // where a named type was registered
    TypeFn elem = nullptr, key = nullptr, pointerTo = nullptr;
    size_t len = 0;
    unsigned caps = 0;
    std::vector<RecordMember> members;
    ValueOps ops;
    bool named = false;  // a named wrapper or enum: ops.inner reaches the value of elem
    TypeFn channelValue = nullptr;  // a page channel: the type of the values it carries
  };
  explicit Type(Init init) : i_(std::move(init)) {}
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;

  Kind kind() const { return i_.kind; }
  const std::string& name() const { return i_.name; }
  const std::string& pkgPath() const { return i_.pkgPath; }
  // The source file that registered a named type; empty for the others.
  const std::string& file() const { return i_.file; }
  const std::string& text() const { return i_.text; }
  const Type* elem() const { return i_.elem ? &i_.elem() : nullptr; }
  const Type* key() const { return i_.key ? &i_.key() : nullptr; }
  size_t len() const { return i_.len; }
  const std::vector<RecordMember>& members() const { return i_.members; }
  bool has(Capability c) const { return (i_.caps & c) != 0; }
  // The descriptor of a pointer to this type (nullptr for pointer types).
  const Type* pointerTo() const { return i_.pointerTo ? &i_.pointerTo() : nullptr; }
  const ValueOps& ops() const { return i_.ops; }
  // A named wrapper or enum over elem().
  bool wraps() const { return i_.named; }
  // For a page channel type (one that names its element type as
  // qeloChannelValue), the element type; nullptr for every other type.
  const Type* channelValue() const { return i_.channelValue ? &i_.channelValue() : nullptr; }
  // The JSON fields, worked out once.
  const std::vector<Field>& jsonFields() const;

 private:
  Init i_;
  mutable std::once_flag once_;
  mutable std::vector<Field> fields_;
};

// The descriptor of T.
template <class T>
const Type& TypeOf();

// The type that gives t its JSON shape (its elements, key and fields): for a
// named wrapper, the type of the value it wraps, which is what travels; t
// itself for every other type.
inline const Type& shapeOf(const Type& t) { return t.wraps() && t.elem() ? *t.elem() : t; }

// Key and options of a "json" annotation.
struct Tag {
  std::string key;
  std::vector<std::string> options;
  bool has(std::string_view option) const;
};
Tag parseTag(std::string_view annotation);

// The JSON fields of a record type, in order (empty for other types).
std::vector<Field> structFields(const Type& t);

// The fixed TypeScript form of a type, when it has one.
struct Special {
  std::string ts;
  bool special = false;
};
Special special(const Type& t);

// True when t, or (t not being a pointer) a pointer to t, has the capability.
bool implements(const Type& t, Capability c);

// Checks that values of t can be JSON. seen: types already checked.
base::Error validate(const Type& t, std::set<const Type*>& seen);

// The project folder of a source file, as a package path.
std::string packagePath(std::string_view file);

// A source file's name as the compiler gave it (__FILE__, a source location),
// as a path that opens: names relative to the build folder are taken below the
// project root.
std::string sourceFile(std::string_view file);

}  // namespace tsgen

#include "qelo/internal/tsgen/types_detail.h"
