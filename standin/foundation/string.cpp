// NSString: immutable UTF-8 text. Initialisers refuse malformed UTF-8 (the
// system answers nil); NUL bytes inside the text are kept.
#include <cstring>

#include "standin/foundation/foundation.h"

namespace standin {

Class StringObj::klass = nullptr;

namespace {

constexpr uint64_t kASCII = 1;
constexpr uint64_t kUTF8 = 4;

bool acceptable(std::string_view bytes, uint64_t encoding) {
  if (encoding == kUTF8) return validUTF8(bytes);
  if (encoding == kASCII) {
    for (unsigned char c : bytes) {
      if (c >= 0x80) return false;
    }
    return true;
  }
  return false;
}

// Follows the initialiser contract: success returns self with its reference, failure releases self
// and returns nil, so callers must use the result and not the object they passed.
id fill(id self, std::string_view bytes, uint64_t encoding) {
  StringObj* s = stateOf<StringObj>(self);
  if (!s || !acceptable(bytes, encoding)) {
    if (s && encoding != kUTF8 && encoding != kASCII) recordUnemulated("NSString encoding " + std::to_string(encoding));
    releaseObj(self);
    return nullptr;
  }
  s->bytes.assign(bytes);
  return self;
}

// A null pointer counts as empty text whatever the length says.
id initWithBytes(id self, SEL, const void* bytes, uint64_t length, uint64_t encoding) {
  return fill(self, std::string_view(static_cast<const char*>(bytes), bytes ? length : 0), encoding);
}

id initWithUTF8String(id self, SEL, const char* text) {
  if (!text) {
    releaseObj(self);
    return nullptr;
  }
  return fill(self, text, kUTF8);
}

id stringWithUTF8String(id cls, SEL, const char* text) {
  return autoreleaseObj(initWithUTF8String(allocInstance(reinterpret_cast<Class>(cls)), nullptr, text));
}

id emptyString(id cls, SEL) { return autoreleaseObj(allocInstance(reinterpret_cast<Class>(cls))); }

// The pointer leads into the object's own storage, so it is good only while the string lives.
const char* utf8String(id self, SEL) { return static_cast<StringObj*>(self)->bytes.c_str(); }

// Yields 0 when the text does not fit the encoding: é takes 2 bytes in UTF-8 and gives 0 for
// ASCII.
uint64_t lengthOfBytes(id self, SEL, uint64_t encoding) {
  const std::string& b = static_cast<StringObj*>(self)->bytes;
  return acceptable(b, encoding) ? b.size() : 0;
}

// UTF-16 units.
uint64_t length(id self, SEL) {
  // Continuation bytes are skipped and each lead byte counts once, or twice from 0xF0 up, where
  // the character needs a surrogate pair. Two Chinese characters in six bytes give 2, and one
  // four-byte emoji also gives 2.
  uint64_t n = 0;
  for (unsigned char c : static_cast<StringObj*>(self)->bytes) {
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

bool isEqualToString(id self, SEL, id other) {
  StringObj* o = stateOf<StringObj>(other);
  return o && o->bytes == static_cast<StringObj*>(self)->bytes;
}

// Depends on the bytes alone, so strings that isEqual: calls equal share a hash.
uint64_t hash(id self, SEL) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : static_cast<StringObj*>(self)->bytes) h = (h ^ c) * 1099511628211ULL;
  return h;
}

id copyWithZone(id self, SEL, void*) { return retainObj(self); }
id describeString(id self, SEL) { return self; }

}  // namespace

// Each step reads a lead byte and moves past a whole character. cont checks the bound before
// reading, so a truncated sequence falls to the final else and fails.
bool validUTF8(std::string_view s) {
  size_t i = 0;
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<uint8_t>(s[i + k]) & 0xC0) == 0x80; };
  while (i < s.size()) {
    auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      i++;
    } else if (b >= 0xC2 && b <= 0xDF && cont(1)) {
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF && cont(1) && cont(2)) {
      auto b1 = static_cast<uint8_t>(s[i + 1]);
      // Rejects overlong forms of characters below U+0800 and the surrogates: ED A0 80 would be
      // U+D800.
      if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 >= 0xA0)) return false;
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      auto b1 = static_cast<uint8_t>(s[i + 1]);
      // Rejects overlong forms of characters below U+10000 and values above U+10FFFF, which F4 90
      // would begin.
      if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 >= 0x90)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

id newString(std::string_view utf8) {
  id s = allocInstance(StringObj::klass);
  static_cast<StringObj*>(s)->bytes.assign(utf8);
  return s;
}

id string(std::string_view utf8) { return autoreleaseObj(newString(utf8)); }

id adoptString(std::string&& utf8) {
  id s = allocInstance(StringObj::klass);
  static_cast<StringObj*>(s)->bytes = std::move(utf8);
  return autoreleaseObj(s);
}

// Reads StringObj text directly, NUL bytes included. The UTF8String route for other objects stops
// at the first NUL, and a null answer becomes empty.
std::string stringOf(id s) {
  if (!s) return "";
  if (StringObj* o = stateOf<StringObj>(s)) return o->bytes;
  const char* text = send<const char*>(s, "UTF8String");
  return text ? text : "";
}

void declareStrings() {
  declare<StringObj>("NSString", "NSObject", Framework::Foundation)
      .classMethod<&stringWithUTF8String>("stringWithUTF8String:")
      .classMethod<&emptyString>("string")
      .method<&initWithBytes>("initWithBytes:length:encoding:")
      .method<&initWithUTF8String>("initWithUTF8String:")
      .method<&utf8String>("UTF8String")
      .method<&lengthOfBytes>("lengthOfBytesUsingEncoding:")
      .method<&length>("length")
      .method<&isEqualToString>("isEqualToString:")
      .method<&isEqualToString>("isEqual:")
      .method<&hash>("hash")
      .method<&copyWithZone>("copyWithZone:")
      .method<&describeString>("description");
}

// ---- NSAttributedString
Class AttributedStringObj::klass = nullptr;

namespace {
// The text is copied out, so the source string need not outlive this object.
id initAttributedString(id self, SEL, id text) {
  static_cast<AttributedStringObj*>(self)->text = stringOf(text);
  return self;
}
id attributedText(id self, SEL) { return string(static_cast<AttributedStringObj*>(self)->text); }
}  // namespace

void declareAttributedStrings() {
  declare<AttributedStringObj>("NSAttributedString", "NSObject", Framework::Foundation)
      .method<&initAttributedString>("initWithString:")
      .method<&attributedText>("string");
}

}  // namespace standin
