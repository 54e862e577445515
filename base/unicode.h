// Characters (runes) and the UTF-8 and UTF-16 forms of text.
//
// Text is UTF-8 in std::string. Decoding never fails: a byte that does not
// begin a valid sequence reads as RuneError (U+FFFD) of width 1, so a loop over
// a text always moves on. Surrogates, overlong forms and values past U+10FFFF
// are invalid.
//
//   for (size_t i = 0; i < s.size();) {
//     auto [r, width] = base::DecodeRune(s.substr(i));
//     if (base::IsSpace(r)) ...
//     i += width;
//   }
//
// The predicates follow the Unicode general categories; IsSpace is the
// White_Space property. Case mappings are the simple one-to-one mappings, so a
// character never becomes two. IsPrint lives in strconv.h.
//
// The UTF-16 helpers measure a UTF-8 text in UTF-16 code units, the unit of
// input-method and accessibility ranges: characters from U+10000 take two
// units, everything else (an invalid byte too) one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t RuneError = 0xFFFD;
inline constexpr char32_t MaxRune = 0x10FFFF;
inline constexpr int UTFMax = 4;  // bytes of the longest UTF-8 sequence

struct DecodedRune {
  char32_t rune;
  int width;  // bytes used; 0 only for an empty text
};

// The first character of s: (RuneError, 1) for an invalid byte, (RuneError, 0) for "".
DecodedRune DecodeRune(std::string_view s);
// The last character of s, with the same rules.
DecodedRune DecodeLastRune(std::string_view s);

// False for surrogates and values past MaxRune.
bool ValidRune(char32_t r);
// Bytes that EncodeRune writes for r; -1 when r is not a valid rune.
int RuneLen(char32_t r);
// UTF-8 of r; an invalid rune is written as RuneError.
std::string EncodeRune(char32_t r);
void AppendRune(std::string& out, char32_t r);

// Characters in s, each invalid byte counting as one.
size_t RuneCount(std::string_view s);
bool ValidUTF8(std::string_view s);
// s with each run of invalid bytes replaced by one replacement.
std::string ToValidUTF8(std::string_view s, std::string_view replacement = "\xEF\xBF\xBD");
// Every character of s, each invalid byte as RuneError; and back (invalid runes as RuneError).
std::u32string ToRunes(std::string_view s);
std::string FromRunes(std::u32string_view runes);

// UTF-16 code units that s takes.
size_t UTF16Len(std::string_view s);
// Byte offset in s of a UTF-16 position: 0 or less gives 0, at or past the end
// gives s.size(); a position inside a surrogate pair rounds down to the start
// of its character.
size_t UTF16ToByteOffset(std::string_view s, int64_t units);
// UTF-16 position of a byte offset in s, clamped to 0..s.size(); an offset
// inside a character rounds down to the start of that character.
size_t ByteToUTF16Offset(std::string_view s, int64_t offset);
// UTF-16 of s (each invalid byte becomes U+FFFD), and UTF-8 of UTF-16 text
// (an unpaired surrogate becomes U+FFFD).
std::u16string ToUTF16(std::string_view s);
std::string FromUTF16(std::u16string_view s);

// White_Space: '\t' '\n' '\v' '\f' '\r' ' ', U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool IsSpace(char32_t r);
bool IsLetter(char32_t r);   // L
bool IsDigit(char32_t r);    // Nd
bool IsNumber(char32_t r);   // N
bool IsUpper(char32_t r);    // Lu
bool IsLower(char32_t r);    // Ll
bool IsTitle(char32_t r);    // Lt
bool IsMark(char32_t r);     // M
bool IsPunct(char32_t r);    // P
bool IsSymbol(char32_t r);   // S
bool IsControl(char32_t r);  // Cc: U+0000..U+001F and U+007F..U+009F
// Letters, marks, numbers, punctuation, symbols and space separators (Zs).
bool IsGraphic(char32_t r);

// Simple case mappings; characters without one (and invalid runes) map to themselves.
char32_t ToLower(char32_t r);
char32_t ToUpper(char32_t r);
char32_t ToTitle(char32_t r);

// The next character after r, in code point order and wrapping around, among
// those equal to r under simple case folding: 'A' -> 'a', 'K' -> 'k',
// 'k' -> U+212A KELVIN SIGN -> 'K'. A character without such partners maps to
// itself (U+0130 and U+0131 too: they fold to nothing but themselves).
char32_t SimpleFold(char32_t r);

}  // namespace base
