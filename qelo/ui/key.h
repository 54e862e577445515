// AnyKey: a key of any type under which an element or a local value is kept.
// Keys compare by type and value; the integer types a program normally uses
// for counters (int, long, long long and unsigned 64-bit) share one row, so
// the key 5 names one element whichever of these the caller wrote. Integers
// of other widths, and every other type, go through a text form that names
// their type, so an int16_t 5 is a different key.
//
//   ui::AnyKey k = 5;              // the same key as int64_t{5} and uint64_t{5}
//   ui::AnyKey s = "row";          // strings hash by content
//   uint64_t id = ui::keyedID(parent, k);
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace ui {

namespace detail {
template <class T>
constexpr std::string_view typeName() {
  std::string_view f = __PRETTY_FUNCTION__;
  auto start = f.find("T = ") + 4;
  auto end = f.find_first_of(";]", start);
  return f.substr(start, end - start);
}
template <class T>
concept streamable = requires(std::ostream& o, const T& v) { o << v; };
template <class T>
concept integerRow = std::is_same_v<T, int> || std::is_same_v<T, long> || std::is_same_v<T, long long> ||
                     std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long>;
}  // namespace detail

class AnyKey {
 public:
  enum class Row : uint8_t { None, Integer, String, Other };

  AnyKey() = default;
  AnyKey(std::nullptr_t) {}
  AnyKey(const char* s) : row_(Row::String), text_(s ? s : "") {}
  AnyKey(std::string s) : row_(Row::String), text_(std::move(s)) {}
  AnyKey(std::string_view s) : row_(Row::String), text_(s) {}

  template <class T>
    requires(!std::is_convertible_v<T, std::string_view> && !std::is_same_v<std::decay_t<T>, AnyKey> &&
             !std::is_same_v<std::decay_t<T>, std::nullptr_t>)
  AnyKey(const T& v) {
    if constexpr (detail::integerRow<T>) {
      row_ = Row::Integer;
      int_ = static_cast<uint64_t>(v);
      signed_ = std::is_signed_v<T>;
    } else {
      row_ = Row::Other;
      type_ = detail::typeName<T>();
      std::ostringstream o;
      if constexpr (std::is_integral_v<T>) {
        o << +v;  // an 8-bit integer prints as a number, not a character
      } else if constexpr (detail::streamable<T>) {
        o << v;
      } else {
        static_assert(sizeof(T) == 0, "ui: a key type must be printable with operator<<");
      }
      text_ = o.str();
    }
  }

  Row row() const { return row_; }
  bool IsNull() const { return row_ == Row::None; }
  // The 64-bit hash that keyed identifiers start from.
  uint64_t Hash() const;
  // The key as a source literal: a string quoted, a number as written, any
  // other value as its type and contents.
  std::string Literal() const;

  friend bool operator==(const AnyKey& a, const AnyKey& b) {
    return a.row_ == b.row_ && a.int_ == b.int_ && a.type_ == b.type_ && a.text_ == b.text_;
  }

 private:
  Row row_ = Row::None;
  bool signed_ = false;
  uint64_t int_ = 0;
  std::string_view type_;  // names a compile-time constant
  std::string text_;
};

struct AnyKeyHash {
  size_t operator()(const AnyKey& k) const { return static_cast<size_t>(k.Hash()); }
};

// The process-wide seeded string hash behind keyed identifiers. The seed is
// drawn once by ui::init before the first engine exists.
uint64_t stringHash(std::string_view s);
// The same hash under a seed of the caller's.
uint64_t stringHash(std::string_view s, uint64_t seed);
void setStringSeed(uint64_t seed);

// SplitMix64's finaliser.
constexpr uint64_t mix(uint64_t z) {
  z ^= z >> 30;
  z *= 0xbf58476d1ce4e5b9ULL;
  z ^= z >> 27;
  z *= 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return z;
}

inline constexpr uint64_t rootID = 1;
inline constexpr uint64_t overlayID = 0x56d6d2f80fbde250ULL;

// The identifier of the child at position nchild of kind k under parent.
constexpr uint64_t positionalID(uint64_t parent, uint8_t kind, int64_t nchild) {
  uint64_t z = (parent * 0x9e3779b97f4a7c15ULL) ^
               ((uint64_t(kind) << 56) + uint64_t(nchild) + 0x632be59bd9b4e019ULL);
  return mix(z);
}

uint64_t keyedID(uint64_t parent, const AnyKey& key);

}  // namespace ui
