// Numbers to text and back, and quoting, with the usual fixed forms:
//
//   base::Quote("a\"b\n")              // "\"a\\\"b\\n\""
//   base::ParseInt("-42", 10, 64)      // Result<int64_t> holding -42
//   base::FormatInt(255, 16)           // "ff"
//   base::FormatFloat(0.1, 'g', -1)    // "0.1" (shortest that reads back exactly)
//
// Parse errors read like `strconv.ParseInt: parsing "x": invalid syntax`, and
// ErrSyntax / ErrRange are in their chains.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace base {

extern const Error& ErrSyntax;  // "invalid syntax"
extern const Error& ErrRange;   // "value out of range"

// Double-quoted with backslash escapes (\a \b \f \n \r \t \v \\ \"); printable
// Unicode is kept, other characters become \x.., \u.... or \U........, and each
// byte of invalid UTF-8 becomes \x...
std::string Quote(std::string_view s);
// Like Quote but every non-ASCII character is escaped as well.
std::string QuoteToASCII(std::string_view s);
// A single character in single quotes ('a', '\n', '\u00e9' kept as 'é').
std::string QuoteRune(char32_t r);
// Reverses Quote for "..." and `...` texts (and '...' single characters).
Result<std::string> Unquote(std::string_view s);
// True when the character prints (letters, marks, numbers, punctuation,
// symbols and the ASCII space).
bool IsPrint(char32_t r);

// base 0 takes the prefix (0x, 0o, 0b, 0) and allows "_" between digits.
Result<int64_t> ParseInt(std::string_view s, int base = 10, int bitSize = 64);
Result<uint64_t> ParseUint(std::string_view s, int base = 10, int bitSize = 64);
// Decimal and hexadecimal floats, "inf", "infinity", "nan" in any case, "_" not allowed.
Result<double> ParseFloat(std::string_view s, int bitSize = 64);
Result<bool> ParseBool(std::string_view s);
Result<int> Atoi(std::string_view s);

// base from 2 to 36, lower-case digits.
std::string FormatInt(int64_t v, int base = 10);
std::string FormatUint(uint64_t v, int base = 10);
std::string Itoa(int64_t v);
// fmt is one of 'e', 'E', 'f', 'g', 'G'; prec -1 is the shortest text that
// reads back to the same value. bitSize 32 rounds as a float first.
std::string FormatFloat(double v, char fmt, int prec, int bitSize = 64);

}  // namespace base
