// Pieces that the JSON scanner, decoder and encoder share; private to base.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/json.h"

namespace base::json::detail {

inline bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Checks the syntax of one value with the messages of Go's scanner. whole: the
// input must be that value (white space around it allowed); otherwise the
// first value ends where it can no longer continue. valueEnd is where decoding
// stops.
Error scanValue(std::string_view data, const DecodeOptions& options, bool whole, size_t& valueEnd);

// Appends the content of a checked string literal (without its quotes) with
// escapes resolved; unpaired surrogates and invalid bytes become U+FFFD.
void appendUnescaped(std::string& out, std::string_view literal);

// Go's text of a finite float.
std::string formatFloat(double v, int bits);
// "NaN", "+Inf" or "-Inf".
std::string nonFiniteText(double v);
// s as a JSON string with Go's escapes.
void appendQuoted(std::string& out, std::string_view s);

}  // namespace base::json::detail
