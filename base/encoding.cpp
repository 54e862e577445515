/*
 * Converts bytes to and from base64, base32 and hex, and escapes text for XML. The encoders take
 * digits from alphabet strings; the decoders use 256-entry tables built from the same strings at
 * compile time, so the two directions agree. Both base64 and base32 gather a group of input into
 * one integer and cut the output from it by shifting, with special handling for a short last
 * group. Decoders return an error at the first input they reject and no partial output, whereas
 * XML escaping replaces what it cannot represent.
 */
#include "base/encoding.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "base/strconv.h"
#include "base/unicode.h"

namespace base {

namespace {

// Cannot clash with a digit value, since the largest alphabet has 64 characters and its values end
// at 63.
constexpr uint8_t kInvalidDigit = 0xFF;
constexpr char kPad = '=';

using DecodeMap = std::array<uint8_t, 256>;

constexpr DecodeMap makeDecodeMap(std::string_view alphabet) {
  DecodeMap map{};
  for (auto& v : map) v = kInvalidDigit;
  // The cast keeps the index within 0 to 255 where char is signed.
  for (size_t i = 0; i < alphabet.size(); i++) map[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
  return map;
}

constexpr std::string_view kBase64Std = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kBase32Std = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kHexDigits = "0123456789abcdef";

constexpr DecodeMap kBase64StdMap = makeDecodeMap(kBase64Std);
constexpr DecodeMap kBase64URLMap = makeDecodeMap(kBase64URL);
constexpr DecodeMap kBase32StdMap = makeDecodeMap(kBase32Std);
constexpr DecodeMap kHexMap = [] {
  DecodeMap map = makeDecodeMap(kHexDigits);
  // Decoding accepts upper-case digits as well, 'A' as 10 up to 'F' as 15, although encoding
  // writes lower case.
  for (int i = 0; i < 6; i++) map['A' + i] = static_cast<uint8_t>(10 + i);
  return map;
}();

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

Error corruptInput(const char* kind, size_t offset) {
  return NewError(std::string("illegal ") + kind + " data at input byte " + std::to_string(offset));
}

struct Base64Form {
  std::string_view alphabet;
  const DecodeMap* map;
  bool padded;
};

Base64Form base64Form(Base64Variant variant) {
  switch (variant) {
    case Base64Variant::RawStd: return {kBase64Std, &kBase64StdMap, false};
    case Base64Variant::URL: return {kBase64URL, &kBase64URLMap, true};
    case Base64Variant::RawURL: return {kBase64URL, &kBase64URLMap, false};
    // Std leaves the switch for the final return, which also serves a value outside the
    // enumeration.
    case Base64Variant::Std: break;
  }
  return {kBase64Std, &kBase64StdMap, true};
}

size_t skipLineBreaks(std::string_view src, size_t i) {
  while (i < src.size() && isLineBreak(src[i])) i++;
  return i;
}

// The number of the code point of a byte as "U+0067 'g'" (the character is
// left out when it does not print).
std::string describeByte(unsigned char b) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(b));
  std::string out = buf;
  if (IsPrint(b)) out += " '" + EncodeRune(b) + "'";
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view src, Base64Variant variant) {
  const Base64Form form = base64Form(variant);
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters. Unpadded forms may use
  // fewer.
  out.reserve((src.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= src.size(); i += 3) {
    // Three bytes fill 24 bits, read back as four 6-bit digits from the top. "Man" is 0x4D616E,
    // giving 19, 22, 5, 46 and so "TWFu".
    const uint32_t v = uint32_t{static_cast<unsigned char>(src[i])} << 16 |
                       uint32_t{static_cast<unsigned char>(src[i + 1])} << 8 |
                       uint32_t{static_cast<unsigned char>(src[i + 2])};
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(form.alphabet[(v >> shift) & 0x3F]);
  }
  const size_t rest = src.size() - i;
  if (rest == 0) return out;
  // One or two bytes remain, placed at the top with zeros below. "M" becomes 0x4D0000, whose first
  // two digits are 19 and 16: "TQ", then "==" if padded.
  uint32_t v = uint32_t{static_cast<unsigned char>(src[i])} << 16;
  if (rest == 2) v |= uint32_t{static_cast<unsigned char>(src[i + 1])} << 8;
  out.push_back(form.alphabet[(v >> 18) & 0x3F]);
  out.push_back(form.alphabet[(v >> 12) & 0x3F]);
  if (rest == 2) out.push_back(form.alphabet[(v >> 6) & 0x3F]);
  if (form.padded) out.append(rest == 2 ? 1 : 2, kPad);
  return out;
}

// Decodes quantum by quantum: four characters give three bytes, and the last
// quantum may be cut short by padding (or, unpadded, by the end of the input).
Result<std::string> Base64Decode(std::string_view src, Base64Variant variant) {
  const Base64Form form = base64Form(variant);
  const DecodeMap& map = *form.map;
  std::string out;
  out.reserve(src.size() / 4 * 3 + 2);
  size_t si = 0;
  while (si < src.size()) {
    uint8_t quantum[4] = {0, 0, 0, 0};
    int length = 4;
    for (int j = 0; j < 4; j++) {
      if (si == src.size()) {
        if (j == 0) return out;  // nothing but line breaks after the last quantum
        // A single leftover character holds only 6 bits, less than a byte. Padded variants must
        // not end inside a quantum at all.
        if (j == 1 || form.padded) return corruptInput("base64", si - j);
        length = j;
        break;
      }
      const char in = src[si++];
      const uint8_t digit = map[static_cast<unsigned char>(in)];
      if (digit != kInvalidDigit) {
        quantum[j] = digit;
        continue;
      }
      if (isLineBreak(in)) {
        // Undoes the loop's increment, so a line break takes no place in the quantum.
        j--;
        continue;
      }
      if (!form.padded || in != kPad) return corruptInput("base64", si - 1);
      // Padding ends the input: "xx==" or "xxx=".
      if (j < 2) return corruptInput("base64", si - 1);
      // After two digits a second '=' is required, possibly beyond line breaks; after three digits
      // the one just read is enough.
      if (j == 2) {
        si = skipLineBreaks(src, si);
        if (si == src.size()) return corruptInput("base64", src.size());
        if (src[si] != kPad) return corruptInput("base64", si - 1);
        si++;
      }
      si = skipLineBreaks(src, si);
      // Only line breaks may follow the padding, so two padded texts joined together are rejected.
      if (si < src.size()) return corruptInput("base64", si);
      length = j;
      break;
    }
    const uint32_t v = uint32_t{quantum[0]} << 18 | uint32_t{quantum[1]} << 12 | uint32_t{quantum[2]} << 6 | quantum[3];
    // Yields one byte fewer than there are digits. "TQ==" has length 2 and v = 0x4D0000, giving
    // the single byte 0x4D; the low bits left over are dropped without being checked.
    for (int k = 0; k < length - 1; k++) out.push_back(static_cast<char>((v >> (16 - 8 * k)) & 0xFF));
  }
  return out;
}

std::string Base32Encode(std::string_view src) {
  std::string out;
  out.reserve((src.size() + 4) / 5 * 8);
  for (size_t i = 0; i < src.size(); i += 5) {
    const size_t n = std::min<size_t>(5, src.size() - i);
    uint64_t v = 0;
    for (size_t k = 0; k < 5; k++) {
      // Missing bytes are fed in as zeros, so that the shifts below work on 40 bits whatever the
      // size of the last group.
      v = (v << 8) | (k < n ? static_cast<unsigned char>(src[i + k]) : 0);
    }
    // Characters that carry bits of the n bytes: ceil(8n / 5).
    const size_t chars = (n * 8 + 4) / 5;
    for (size_t k = 0; k < 8; k++) {
      // For "f", n is 1 and chars is 2: the top digits of 0x66 are 12 and 24, so the group becomes
      // "MY" and six pads.
      out.push_back(k < chars ? kBase32Std[(v >> (35 - 5 * k)) & 0x1F] : kPad);
    }
  }
  return out;
}

// Eight characters give five bytes; the last group may end in padding, which
// must fill it exactly. Only 2, 4, 5 and 7 data characters can end a group.
Result<std::string> Base32Decode(std::string_view input) {
  std::string src;
  src.reserve(input.size());
  for (char c : input) {
    // Removing line breaks up front keeps the group logic simple, but the offsets in errors then
    // count positions in the stripped text.
    if (!isLineBreak(c)) src.push_back(c);
  }
  std::string out;
  out.reserve(src.size() / 8 * 5);
  size_t si = 0;
  while (si < src.size()) {
    uint8_t group[8] = {};
    int length = 8;
    for (int j = 0; j < 8; j++) {
      // Padding is mandatory here, so input that stops inside a group of eight is an error.
      if (si == src.size()) return corruptInput("base32", si - j);
      const char in = src[si];
      // A pad in the first two places falls through to the table lookup, which rejects it as an
      // invalid digit.
      if (in == kPad && j >= 2) {
        const size_t padEnd = si + (8 - j);
        if (padEnd > src.size()) return corruptInput("base32", src.size());
        for (size_t k = si; k < padEnd; k++) {
          if (src[k] != kPad) return corruptInput("base32", k);
        }
        // Three characters carry 15 bits and six carry 30, the same whole bytes as two and five
        // would, so no encoder ends a group there.
        if (j == 1 || j == 3 || j == 6) return corruptInput("base32", si);
        if (padEnd < src.size()) return corruptInput("base32", padEnd);
        si = padEnd;
        length = j;
        break;
      }
      group[j] = kBase32StdMap[static_cast<unsigned char>(in)];
      if (group[j] == kInvalidDigit) return corruptInput("base32", si);
      si++;
    }
    uint64_t v = 0;
    for (uint8_t d : group) v = (v << 5) | d;
    // Lengths 2, 4, 5, 7 and 8 give 1, 2, 3, 4 and 5 bytes. Places not filled are zero in group,
    // so the shifts stay the same.
    const int bytes = length * 5 / 8;
    for (int k = 0; k < bytes; k++) out.push_back(static_cast<char>((v >> (32 - 8 * k)) & 0xFF));
  }
  return out;
}

std::string HexEncode(std::string_view src) {
  std::string out;
  out.reserve(src.size() * 2);
  for (char c : src) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0F]);
  }
  return out;
}

Result<std::string> HexDecode(std::string_view src) {
  std::string out;
  out.reserve(src.size() / 2);
  // A bad digit is reported before an odd length: it comes earlier in the input.
  for (size_t i = 0; i < src.size(); i += 2) {
    const auto hi = static_cast<unsigned char>(src[i]);
    if (kHexMap[hi] == kInvalidDigit) return NewError("encoding/hex: invalid byte: " + describeByte(hi));
    // Reached only after the last digit has proved valid: "abc" reports the odd length, "abz" the
    // bad byte.
    if (i + 1 == src.size()) return NewError("encoding/hex: odd length hex string");
    const auto lo = static_cast<unsigned char>(src[i + 1]);
    if (kHexMap[lo] == kInvalidDigit) return NewError("encoding/hex: invalid byte: " + describeByte(lo));
    out.push_back(static_cast<char>(kHexMap[hi] << 4 | kHexMap[lo]));
  }
  return out;
}

std::string EscapeXMLText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const DecodedRune d = DecodeRune(s.substr(i));
    const char32_t r = d.rune;
    switch (r) {
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: {
        // Tab, line feed and carriage return have their own cases above, so the control characters
        // that arrive here are refused, as are surrogates, U+FFFE and U+FFFF.
        const bool allowed = (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= MaxRune);
        // Width 1 marks a byte that did not decode. A RuneError that is wider stood in the input
        // itself and is copied like other text.
        if (!allowed || (r == RuneError && d.width == 1)) {
          AppendRune(out, RuneError);
        } else {
          out.append(s.substr(i, d.width));
        }
      }
    }
    // Advances by the input's width, not by the length written, since a replacement can be longer
    // than what it replaces.
    i += d.width;
  }
  return out;
}

}  // namespace base
