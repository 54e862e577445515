/*
 * Converts between UTF-8 bytes, runes and UTF-16 units, and classifies and case-maps runes with
 * ICU. The UTF-8 readers share one strict decoder and advance by the width it returns, so
 * malformed input costs one byte per step and a loop always moves on. Encoding goes through
 * AppendRune, which replaces what cannot be encoded. Runes past MaxRune are filtered out before
 * any ICU call.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace base {

namespace {

// Width 1 marks a failure: a multi-byte success has width 2 to 4, and empty input gives width 0.
constexpr DecodedRune kInvalid{RuneError, 1};

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool inRange(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// With no category bit set for a rune past MaxRune, every predicate built on this mask answers
// false.
uint32_t categoryMask(char32_t r) {
  if (r > MaxRune) return 0;
  return U_GET_GC_MASK(static_cast<UChar32>(r));
}

// The lead and first continuation byte together rule out overlong forms,
// surrogates and values past MaxRune.
DecodedRune decodeMultiByte(std::string_view s) {
  // The caller guarantees that s is not empty. For E2 82 AC, the lead leaves 0x2, the next byte
  // makes it 0x82 and the last one 0x20AC.
  const auto b0 = static_cast<unsigned char>(s[0]);
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t r;
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms of
  // ASCII.
  if (b0 < 0xC2) {
    return kInvalid;
  } else if (b0 < 0xE0) {
    need = 2;
    r = b0 & 0x1F;
  } else if (b0 < 0xF0) {
    need = 3;
    r = b0 & 0x0F;
    // E0 followed by less than A0 would encode a value below 0x800, which fits in two bytes; ED
    // followed by more than 9F would reach the surrogates at 0xD800.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 < 0xF5) {
    need = 4;
    r = b0 & 0x07;
    // F0 followed by less than 90 would stay below 0x10000, and F4 followed by more than 8F would
    // pass 0x10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  if (s.size() < static_cast<size_t>(need)) return kInvalid;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (!inRange(b1, lo, hi)) return kInvalid;
  r = (r << 6) | (b1 & 0x3F);
  for (int i = 2; i < need; i++) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!isContinuation(b)) return kInvalid;
    r = (r << 6) | (b & 0x3F);
  }
  return {r, need};
}

// Orbits of simple case folding with more than one member: each member maps
// to the next larger one, the largest back to the smallest.
class FoldOrbits {
 public:
  // Groups runes by their simple fold. 'K' (0x4B) and the Kelvin sign (0x212A) both fold to 'k'
  // (0x6B), giving the cycle 0x4B, 0x6B, 0x212A and back to 0x4B. The folded rune maps to itself,
  // so the first loop skips it and it is added afterwards.
  FoldOrbits() {
    std::map<char32_t, std::vector<char32_t>> classes;
    for (char32_t c = 0; c <= MaxRune; c++) {
      auto f = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
      if (f != c) classes[f].push_back(c);
    }
    for (auto& [folded, members] : classes) {
      members.push_back(folded);
      std::sort(members.begin(), members.end());
      for (size_t i = 0; i < members.size(); i++) {
        next_.emplace_back(members[i], members[(i + 1) % members.size()]);
      }
    }
    // Find does a binary search, so the pairs must be in order across all the classes.
    std::sort(next_.begin(), next_.end());
  }

  // Pairing r with 0, the smallest second value, makes the search land on r's own entry if there
  // is one. On false, next is left unwritten.
  bool Find(char32_t r, char32_t* next) const {
    auto it = std::lower_bound(next_.begin(), next_.end(), std::make_pair(r, char32_t{0}));
    if (it == next_.end() || it->first != r) return false;
    *next = it->second;
    return true;
  }

 private:
  std::vector<std::pair<char32_t, char32_t>> next_;
};

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {RuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  return decodeMultiByte(s);
}

DecodedRune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {RuneError, 0};
  const size_t end = s.size();
  const auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return {last, 1};
  // Walk back to the lead byte, at most UTFMax bytes, then decode forward;
  // the sequence must end exactly at the end of s.
  const size_t lim = end >= UTFMax ? end - UTFMax : 0;
  // For C3 A9 80 the walk reaches C3, whose rune ends after two bytes, not three, so the stray
  // last byte is reported as invalid with width 1.
  size_t start = end - 1;
  while (start > lim && isContinuation(static_cast<unsigned char>(s[start]))) start--;
  DecodedRune d = DecodeRune(s.substr(start));
  if (start + static_cast<size_t>(d.width) != end) return kInvalid;
  return d;
}

bool ValidRune(char32_t r) { return r <= MaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

int RuneLen(char32_t r) {
  if (!ValidRune(r)) return -1;
  if (r < 0x80) return 1;
  if (r < 0x800) return 2;
  if (r < 0x10000) return 3;
  return 4;
}

// Each branch is the inverse of the decoder: 0x20AC becomes E2 82 AC, with four bits in the lead
// and six in each following byte. Surrogates and values past MaxRune are written as RuneError.
void AppendRune(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = RuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string EncodeRune(char32_t r) {
  std::string out;
  AppendRune(out, r);
  return out;
}

// Each byte that does not begin a valid sequence counts as one rune, matching the length of
// ToRunes.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
    } else {
      i += DecodeRune(s.substr(i)).width;
    }
  }
  return n;
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
      continue;
    }
    DecodedRune d = decodeMultiByte(s.substr(i));
    // ASCII was handled above, so width 1 can only mean a failed decode. Testing the rune instead
    // would reject a properly encoded RuneError.
    if (d.width == 1) return false;
    i += d.width;
  }
  return true;
}

// A whole run of invalid bytes yields one replacement: "a", FF, FE, "b" with "?" gives "a?b".
// Valid sequences are copied byte for byte, and the replacement itself is not checked.
std::string ToValidUTF8(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  bool inInvalidRun = false;
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      inInvalidRun = false;
      continue;
    }
    DecodedRune d = decodeMultiByte(s.substr(i));
    if (d.width == 1) {
      if (!inInvalidRun) out.append(replacement);
      inInvalidRun = true;
      i++;
      continue;
    }
    out.append(s.substr(i, d.width));
    inInvalidRun = false;
    i += d.width;
  }
  return out;
}

std::u32string ToRunes(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s.substr(i));
    out.push_back(d.rune);
    i += d.width;
  }
  return out;
}

std::string FromRunes(std::u32string_view runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t r : runes) AppendRune(out, r);
  return out;
}

// Uses the same 0x10000 threshold as ToUTF16, so the result equals the length of that function's
// output.
size_t UTF16Len(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s.substr(i));
    units += d.rune >= 0x10000 ? 2 : 1;
    i += d.width;
  }
  return units;
}

// Zero or negative units give 0, and units past the end give s.size().
size_t UTF16ToByteOffset(std::string_view s, int64_t units) {
  size_t i = 0;
  while (units > 0 && i < s.size()) {
    DecodedRune d = DecodeRune(s.substr(i));
    const int need = d.rune >= 0x10000 ? 2 : 1;
    // A target in the middle of a surrogate pair rounds down to the start of its rune: one unit
    // into U+1F600 stays at that rune's first byte.
    if (need > units) break;
    units -= need;
    i += d.width;
  }
  return i;
}

size_t ByteToUTF16Offset(std::string_view s, int64_t offset) {
  // Must come before the cast below, which would turn a negative offset into a huge one.
  if (offset <= 0) return 0;
  const size_t limit = std::min(static_cast<size_t>(offset), s.size());
  size_t units = 0;
  for (size_t i = 0; i < limit;) {
    DecodedRune d = DecodeRune(s.substr(i));
    // Decoding sees s beyond the limit, so a rune that straddles it shows its real width and is
    // left out, rather than being counted as several invalid bytes.
    if (i + d.width > limit) break;
    units += d.rune >= 0x10000 ? 2 : 1;
    i += d.width;
  }
  return units;
}

std::u16string ToUTF16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune >= 0x10000) {
      // U+1F600 leaves v = 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
      // give DE00.
      const char32_t v = d.rune - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(d.rune));
    }
    i += d.width;
  }
  return out;
}

std::string FromUTF16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    const char16_t u = s[i];
    // The bounds test precedes the read of s[i + 1], so a high surrogate at the very end falls to
    // the unpaired branch.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      AppendRune(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{s[i + 1]} - 0xDC00));
      // Skips the low surrogate already used; otherwise it would be read again as unpaired.
      i++;
    } else {
      AppendRune(out, u);  // an unpaired surrogate is invalid and becomes RuneError
    }
  }
  return out;
}

bool IsSpace(char32_t r) {
  if (r <= 0xFF) {
    switch (r) {
      case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
        return true;
      default:
        return false;
    }
  }
  return r <= MaxRune && u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_WHITE_SPACE);
}

bool IsLetter(char32_t r) { return categoryMask(r) & U_GC_L_MASK; }
// Decimal digits only, while IsNumber also takes letter-like and other numbers: U+00BD, one half,
// is a number but not a digit.
bool IsDigit(char32_t r) { return categoryMask(r) & U_GC_ND_MASK; }
bool IsNumber(char32_t r) { return categoryMask(r) & U_GC_N_MASK; }
bool IsUpper(char32_t r) { return categoryMask(r) & U_GC_LU_MASK; }
bool IsLower(char32_t r) { return categoryMask(r) & U_GC_LL_MASK; }
bool IsTitle(char32_t r) { return categoryMask(r) & U_GC_LT_MASK; }
bool IsMark(char32_t r) { return categoryMask(r) & U_GC_M_MASK; }
bool IsPunct(char32_t r) { return categoryMask(r) & U_GC_P_MASK; }
bool IsSymbol(char32_t r) { return categoryMask(r) & U_GC_S_MASK; }
bool IsControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

// Of the separators only space separators count, so line and paragraph separators are not graphic,
// nor are controls.
bool IsGraphic(char32_t r) {
  return categoryMask(r) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK | U_GC_ZS_MASK);
}

char32_t ToLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  if (r > MaxRune) return r;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(r)));
}

// The mapping is one rune to one rune, so a letter whose uppercase needs several, such as U+00DF,
// comes back unchanged.
char32_t ToUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  if (r > MaxRune) return r;
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(r)));
}

// Differs from ToUpper for digraph letters: U+01C6 has uppercase U+01C4 but titlecase U+01C5.
char32_t ToTitle(char32_t r) {
  if (r < 0x80) return ToUpper(r);
  if (r > MaxRune) return r;
  return static_cast<char32_t>(u_totitle(static_cast<UChar32>(r)));
}

// Repeated calls walk every case variant and return to the start, so a caller can stop on seeing
// its first rune again; a rune without variants returns itself.
char32_t SimpleFold(char32_t r) {
  if (r > MaxRune) return r;
  // Built on the first call that gets here, which scans every code point; initialization of a
  // local static is thread-safe, and the table is only read afterwards.
  static const FoldOrbits orbits;
  char32_t next;
  return orbits.Find(r, &next) ? next : r;
}

}  // namespace base
