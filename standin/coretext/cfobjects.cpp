// The CoreFoundation functions that text needs: strings from UTF-8 bytes or
// UTF-16 units and back, numbers, data, dictionaries, arrays, sets,
// attributed strings, and the identity of objects. Every collection holds
// CoreFoundation objects and retains them, as with the kCFType callbacks.
#include <cstring>

#include "standin/coretext/coretext.h"
#include "standin/foundation/foundation.h"

using namespace standin;

namespace {

constexpr uint32_t kUTF8 = 0x08000100;
constexpr uint32_t kASCII = 0x0600;

id obj(const void* p) { return static_cast<id>(const_cast<void*>(p)); }

void unemulatedFunction(const std::string& what) {
  recordUnemulated(what);
  trace("unemulated " + what);
}

// The bytes of a number type and whether it is a floating-point type.
std::pair<size_t, bool> numberType(int64_t type) {
  // A size of 0 marks a type that is not known here; CFNumberCreate and CFNumberGetValue both
  // check for it before touching the caller's memory.
  switch (type) {
    case 1: case 7: return {1, false};            // SInt8, Char
    case 2: case 8: return {2, false};            // SInt16, Short
    case 3: case 9: return {4, false};            // SInt32, Int
    case 4: case 10: case 11: case 14: case 15: return {8, false};  // SInt64, Long, LongLong, CFIndex, NSInteger
    case 5: case 12: return {4, true};            // Float32, Float
    case 6: case 13: case 16: return {8, true};   // Float64, Double, CGFloat
    default: return {0, false};
  }
}

// A dictionary with one key set to a value, the other entries kept.
id withEntry(id dict, id key, id value) {
  std::vector<std::pair<id, id>> items;
  if (DictObj* d = stateOf<DictObj>(dict)) items = d->items;
  bool replaced = false;
  for (auto& [k, v] : items) {
    if (objectsEqual(k, key)) {
      v = value;
      replaced = true;
    }
  }
  if (!replaced) items.emplace_back(key, value);
  return newDictionary(items);
}

// Splits the runs so that one starts at `at`.
void splitAt(AttrStringObj* s, int64_t at) {
  for (size_t i = 0; i < s->runs.size(); i++) {
    auto& r = s->runs[i];
    if (r.start < at && at < r.end) {
      // Both halves point to the same dictionary, so the tail takes a reference of its own to
      // match the release in the destructor.
      AttrStringObj::run tail{at, r.end, retainObj(r.attrs)};
      r.end = at;
      // Inserting can move the vector's storage and leave r dangling, so the head is shortened
      // beforehand and the function returns straight after.
      s->runs.insert(s->runs.begin() + static_cast<long>(i) + 1, tail);
      return;
    }
  }
}

}  // namespace

namespace standin {

Class AttrStringObj::klass = nullptr;
Class SetObj::klass = nullptr;

// Each run owns one reference to its dictionary, even where runs share it.
AttrStringObj::~AttrStringObj() {
  for (auto& r : runs) releaseObj(r.attrs);
}

SetObj::~SetObj() {
  for (id o : items) releaseObj(o);
}

std::string utf16ToBytes(std::u16string_view units) {
  // Measured first and then written in place: CJK text takes three bytes a
  // unit, and a string grown as it goes would be copied on the way.
  auto paired = [&](size_t i) {
    // A high surrogate counts as paired only when a low one follows. A lone surrogate falls
    // through to the three-byte form, which bytesToUTF16 turns back into the same unit.
    return units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
           units[i + 1] <= 0xDFFF;
  };
  // This pass has to choose the same branches as the writing pass below, since that one writes
  // through a bare pointer with no bounds check.
  size_t bytes = 0;
  for (size_t i = 0; i < units.size(); i++) {
    uint32_t u = units[i];
    if (u < 0x80) {
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (paired(i)) {
      bytes += 4;
      i++;
    } else {
      bytes += 3;
    }
  }
  std::string out(bytes, '\0');
  char* p = out.data();
  for (size_t i = 0; i < units.size(); i++) {
    uint32_t c = units[i];
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | c >> 6);
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (paired(i)) {
      // Joins the pair into one code point: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      i++;
      *p++ = static_cast<char>(0xF0 | c >> 18);
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<char>(0xE0 | c >> 12);
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string bytesToUTF16(std::string_view s) {
  std::u16string out;
  // The byte count is an upper limit on the units: one to three bytes give one unit, and a
  // four-byte sequence gives two.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<uint8_t>(s[i]);
    // The lead byte alone decides the length; continuation bytes are masked but not checked, so
    // CFStringCreateWithBytes validates its input before making a string.
    size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (b >= 0x80 && b < 0xC0) n = 1;  // a stray continuation byte
    // A sequence cut off by the end of the string is shortened to the bytes that remain, which
    // keeps the loop below from reading past them.
    if (i + n > s.size()) n = s.size() - i;
    uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; k < n; k++) c = c << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    // A lone byte of 0x80 or more has no character of its own and becomes the replacement
    // character.
    if (n == 1 && b >= 0x80) c = 0xFFFD;
    if (c >= 0x10000) {
      // Code points beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
      // upper bits give 0xD83D and lower ten bits 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}

}  // namespace standin

extern "C" {

// What the collection create functions are given; the stand-in's
// collections always hold CoreFoundation objects.
struct CFCallBacksRecord {
  long version;
  const void* retain;
  const void* release;
  const void* copyDescription;
  const void* equal;
  const void* hash;
};
// The records can stay zeroed because the create functions below ignore their callback arguments.
// The explicit extern is needed since a namespace-scope const would otherwise have internal
// linkage in C++.
extern const CFCallBacksRecord kCFTypeDictionaryKeyCallBacks{};
extern const CFCallBacksRecord kCFTypeDictionaryValueCallBacks{};
extern const CFCallBacksRecord kCFTypeSetCallBacks{};
extern const CFCallBacksRecord kCFTypeArrayCallBacks{};

uint64_t CFHash(const void* cf) { return cf ? send<uint64_t>(obj(cf), "hash") : 0; }
bool CFEqual(const void* a, const void* b) { return objectsEqual(obj(a), obj(b)); }

namespace {

// The UTF-16 of the last string this thread made from characters, which the
// text engine at once turns into an attributed string: that takes the units
// kept here rather than decoding the string's bytes again. Holds the string
// until then (or until the thread makes another), so its address cannot be
// another string's.
struct madeFromCharacters {
  id string = nullptr;
  std::u16string units;
  // Gives back the reference that kept the string's address from being reused, and clears the
  // units with it so the two never get out of step.
  void forget() {
    if (string) releaseObj(string);
    string = nullptr;
    units.clear();
  }
};
thread_local madeFromCharacters lastMade;

}  // namespace

const void* CFStringCreateWithCharacters(const void*, const uint16_t* chars, long count) {
  if (count < 0 || (count > 0 && !chars)) return nullptr;
  std::u16string_view units(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(count));
  id made = newString(utf16ToBytes(units));
  // The previous string is let go before the new one is recorded. The cache then takes a reference
  // of its own, so the caller can release the string without making the cached address stale.
  lastMade.forget();
  lastMade.string = retainObj(made);
  lastMade.units.assign(units);
  return made;
}

const void* CFStringCreateWithBytes(const void*, const uint8_t* bytes, long count, uint32_t encoding, bool) {
  if (count < 0 || (count > 0 && !bytes)) return nullptr;
  std::string_view s(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
  // ASCII is a subset of UTF-8, so once every byte is below 0x80 the bytes can be stored
  // unchanged.
  if (encoding == kASCII) {
    for (unsigned char c : s) {
      if (c >= 0x80) return nullptr;
    }
  } else if (encoding != kUTF8) {
    unemulatedFunction("CFStringCreateWithBytes (encoding " + std::to_string(encoding) + ")");
    return nullptr;
  }
  // Malformed UTF-8 gives NULL rather than a string with replacement characters.
  if (!validUTF8(s)) return nullptr;
  return newString(s);
}

// The length is in UTF-16 units, not bytes, and is found by decoding the text on each call: a
// four-byte emoji counts as 2.
long CFStringGetLength(const void* s) {
  StringObj* o = stateOf<StringObj>(obj(s));
  return o ? static_cast<long>(bytesToUTF16(o->bytes).size()) : 0;
}

struct CFRange {
  long location;
  long length;
};

void CFStringGetCharacters(const void* s, CFRange range, uint16_t* buffer) {
  StringObj* o = stateOf<StringObj>(obj(s));
  if (!o || !buffer) return;
  std::u16string units = bytesToUTF16(o->bytes);
  if (range.location < 0 || range.length < 0 || static_cast<size_t>(range.location + range.length) > units.size()) {
    violation("CFStringGetCharacters: range beyond the string");
    return;
  }
  // The buffer needs room for range.length units; no terminator is written.
  std::memcpy(buffer, units.data() + range.location, static_cast<size_t>(range.length) * 2);
}

const void* CFDictionaryCreate(const void*, const void* const* keys, const void* const* values, long count,
                               const void*, const void*) {
  std::vector<std::pair<id, id>> items;
  for (long i = 0; i < count; i++) {
    // All pairs are checked before the dictionary is made, so a null entry leaves nothing to
    // release.
    if (!keys[i] || !values[i]) {
      violation("CFDictionaryCreate with a null key or value");
      return nullptr;
    }
    items.emplace_back(obj(keys[i]), obj(values[i]));
  }
  return newDictionary(items);
}

const void* CFDictionaryGetValue(const void* dict, const void* key) { return dictionaryGet(obj(dict), obj(key)); }

const void* CFArrayCreate(const void*, const void* const* values, long count, const void*) {
  std::vector<id> items;
  for (long i = 0; i < count; i++) items.push_back(obj(values[i]));
  return newArray(items);
}

long CFArrayGetCount(const void* array) {
  ArrayObj* a = stateOf<ArrayObj>(obj(array));
  return a ? static_cast<long>(a->items.size()) : 0;
}

const void* CFArrayGetValueAtIndex(const void* array, long i) {
  ArrayObj* a = stateOf<ArrayObj>(obj(array));
  if (!a || i < 0 || static_cast<size_t>(i) >= a->items.size()) {
    violation("CFArrayGetValueAtIndex: index " + std::to_string(i) + " beyond the array");
    return nullptr;
  }
  // The element is returned without a retain, so the caller must not release it and can rely on it
  // only while something else keeps it alive.
  return a->items[static_cast<size_t>(i)];
}

const void* CFSetCreate(const void*, const void* const* values, long count, const void*) {
  auto* s = static_cast<SetObj*>(allocInstance(SetObj::klass));
  for (long i = 0; i < count; i++) {
    bool present = false;
    // Compares with every value kept so far, so the first of several equal values stays and later
    // ones are dropped. The cost grows with the square of the count.
    for (id o : s->items) present = present || objectsEqual(o, obj(values[i]));
    if (!present) s->items.push_back(retainObj(obj(values[i])));
  }
  return s;
}

const void* CFNumberCreate(const void*, long type, const void* value) {
  auto [size, isFloat] = numberType(type);
  if (size == 0 || !value) {
    unemulatedFunction("CFNumberCreate (type " + std::to_string(type) + ")");
    return nullptr;
  }
  // Both the integer and the floating-point form are filled in, and isDouble tells which one is
  // the original.
  auto* n = static_cast<NumberObj*>(allocInstance(NumberObj::klass));
  if (isFloat) {
    n->isDouble = true;
    if (size == 4) {
      float f;
      // Copying by memcpy avoids assuming that the caller's pointer is aligned for the type.
      std::memcpy(&f, value, 4);
      n->d = f;
    } else {
      std::memcpy(&n->d, value, 8);
    }
    // NaN is the one value unequal to itself. It is stored as integer 0, because converting it to
    // an integer is undefined; 2.9 is cut to 2.
    n->i = static_cast<int64_t>(n->d == n->d ? n->d : 0);
  } else {
    int64_t v = 0;
    switch (size) {
      case 1: v = *static_cast<const int8_t*>(value); break;
      case 2: { int16_t x; std::memcpy(&x, value, 2); v = x; break; }
      case 4: { int32_t x; std::memcpy(&x, value, 4); v = x; break; }
      default: std::memcpy(&v, value, 8);
    }
    n->i = v;
    n->d = static_cast<double>(v);
  }
  return n;
}

// The result says whether the value survived the conversion unchanged. The output is written even
// when that is false, so false does not mean that it was left alone, except for a missing number,
// a null output or an unknown type.
bool CFNumberGetValue(const void* number, long type, void* out) {
  NumberObj* n = stateOf<NumberObj>(obj(number));
  auto [size, isFloat] = numberType(type);
  if (!n || !out || size == 0) return false;
  if (isFloat) {
    double d = n->isDouble ? n->d : static_cast<double>(n->i);
    if (size == 4) {
      auto f = static_cast<float>(d);
      std::memcpy(out, &f, 4);
      // A double of 0.1 changes when narrowed to float and returns false, while 0.5 is exact.
      return static_cast<double>(f) == d;
    }
    std::memcpy(out, &d, 8);
    // Large integers can lose their low bits in a double: 2^53 + 1 comes back as 2^53, so the
    // comparison fails.
    return n->isDouble || static_cast<int64_t>(d) == n->i;
  }
  int64_t v = n->isDouble ? static_cast<int64_t>(n->d == n->d ? n->d : 0) : n->i;
  bool exact = !n->isDouble || static_cast<double>(v) == n->d;
  switch (size) {
    // Reading 300 as an 8-bit type writes 44 and returns false; 100 fits and returns true. A
    // double of 2.5 is already inexact from the truncation to 2 above.
    case 1: { auto x = static_cast<int8_t>(v); std::memcpy(out, &x, 1); return exact && x == v; }
    case 2: { auto x = static_cast<int16_t>(v); std::memcpy(out, &x, 2); return exact && x == v; }
    case 4: { auto x = static_cast<int32_t>(v); std::memcpy(out, &x, 4); return exact && x == v; }
    default: std::memcpy(out, &v, 8); return exact;
  }
}

const void* CFDataCreate(const void*, const uint8_t* bytes, long length) {
  if (length < 0 || (length > 0 && !bytes)) return nullptr;
  auto* d = static_cast<DataObj*>(allocInstance(DataObj::klass));
  // The bytes are copied, so the caller's buffer can go away afterwards. A length of 0 is accepted
  // even with a null pointer.
  if (length > 0) d->bytes.assign(bytes, bytes + length);
  return d;
}

long CFDataGetLength(const void* data) {
  DataObj* d = stateOf<DataObj>(obj(data));
  return d ? static_cast<long>(d->bytes.size()) : 0;
}

const uint8_t* CFDataGetBytePtr(const void* data) {
  DataObj* d = stateOf<DataObj>(obj(data));
  // The pointer leads into the object's own storage and lasts only as long as the object. Empty
  // data gives null, so a null here is not by itself an error.
  return d && !d->bytes.empty() ? d->bytes.data() : nullptr;
}

const void* CFAttributedStringCreate(const void*, const void* string, const void* attrs) {
  StringObj* s = stateOf<StringObj>(obj(string));
  if (!s) return nullptr;
  auto* a = static_cast<AttrStringObj*>(allocInstance(AttrStringObj::klass));
  // Comparing addresses is enough because the cache holds a reference to its string. The units are
  // moved out, so a second attributed string from the same string decodes the bytes instead.
  if (lastMade.string == obj(string)) {
    a->text = std::move(lastMade.units);
  } else {
    a->text = bytesToUTF16(s->bytes);
  }
  // The cache is dropped on a miss as well, which keeps a thread from holding on to a string it no
  // longer needs.
  lastMade.forget();
  id dict = attrs ? retainObj(obj(attrs)) : newDictionary({});
  // One run covers the text from the start, even when the text is empty. Later splits keep the
  // runs in order and without gaps.
  a->runs.push_back({0, static_cast<int64_t>(a->text.size()), dict});
  return a;
}

const void* CFAttributedStringCreateMutableCopy(const void*, long, const void* source) {
  AttrStringObj* from = stateOf<AttrStringObj>(obj(source));
  if (!from) return nullptr;
  auto* a = static_cast<AttrStringObj*>(allocInstance(AttrStringObj::klass));
  a->text = from->text;
  // This copies the dictionary pointers, not the dictionaries, so each one needs the extra retain
  // below. Sharing them is harmless to the source because attribute changes replace a run's
  // dictionary.
  a->runs = from->runs;
  for (auto& r : a->runs) retainObj(r.attrs);
  return a;
}

void CFAttributedStringSetAttribute(const void* string, CFRange range, const void* name, const void* value) {
  AttrStringObj* s = stateOf<AttrStringObj>(obj(string));
  if (!s || !name || !value) return;
  auto n = static_cast<int64_t>(s->text.size());
  if (range.location < 0 || range.length < 0 || range.location + range.length > n) {
    violation("CFAttributedStringSetAttribute: range beyond the string");
    return;
  }
  if (range.length == 0) return;
  int64_t start = range.location, end = range.location + range.length;
  // After both splits every run lies wholly inside or wholly outside the range. For a run 0..10
  // and a range 3..7 they leave 0..3, 3..7 and 7..10, and only the middle one changes.
  splitAt(s, start);
  splitAt(s, end);
  for (auto& r : s->runs) {
    if (r.start >= start && r.end <= end) {
      // The old dictionary is released only after its entries have gone into the new one.
      // Neighbouring runs that end up with equal attributes are not merged.
      id old = r.attrs;
      r.attrs = withEntry(old, obj(name), obj(value));
      releaseObj(old);
    }
  }
}

}  // extern "C"
