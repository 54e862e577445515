// How host names become TypeScript names and literals.
#include <array>
#include <cstdio>

#include "base/strings.h"
#include "base/unicode.h"
#include "qelo/internal/tsgen/generate.h"

namespace tsgen {
namespace {

// The declared size has to match the list: a spare slot would hold an empty view, and reserved("")
// would then be true.
constexpr std::array<std::string_view, 48> kReserved = {
    "arguments", "await",    "break",  "case",      "catch",      "class",     "const",   "continue",
    "debugger",  "default",  "delete", "do",        "else",       "enum",      "eval",    "export",
    "extends",   "false",    "finally", "for",      "function",   "if",        "implements", "import",
    "in",        "instanceof", "interface", "let",  "new",        "null",      "package", "private",
    "protected", "public",   "return", "static",    "super",      "switch",    "this",    "throw",
    "true",      "try",      "typeof", "var",       "void",       "while",     "with",    "yield"};

bool reserved(std::string_view s) {
  for (std::string_view w : kReserved) {
    if (w == s) return true;
  }
  return false;
}

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiDigit(char c) { return c >= '0' && c <= '9'; }

// Calls fn with each character of s and its byte offset; an invalid byte is
// U+FFFD.
template <class F>
void eachRune(std::string_view s, F fn) {
  // The loop ends only if DecodeRune gives a width of at least one for the non-empty rest, invalid
  // bytes included.
  for (size_t i = 0; i < s.size();) {
    base::DecodedRune d = base::DecodeRune(s.substr(i));
    fn(d.rune, i);
    i += static_cast<size_t>(d.width);
  }
}

}  // namespace

// Accepts ASCII names only and does not consult kReserved: "class" passes, while a name with an
// accented letter fails. safeName and propertyName each handle those cases in their own way.
bool isIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '_' || c == '$' || asciiLetter(c)) continue;
    if (asciiDigit(c) && i > 0) continue;
    return false;
  }
  return true;
}

// In TypeScript [] binds tighter than |, & and the arrow of a function type, so "string | null"
// has to become "(string | null)[]".
std::string arrayOf(std::string_view elem) {
  if (elem.find_first_of("|&") != std::string_view::npos || elem.starts_with("(")) {
    return "(" + std::string(elem) + ")[]";
  }
  return std::string(elem) + "[]";
}

// "my-type" gives "my_type", "3d" gives "_3d", an empty name gives "_" and "class" gives "class_".
std::string safeName(std::string_view s) {
  std::string out;
  if (isIdentifier(s)) {
    out = s;
  } else {
    eachRune(s, [&](char32_t r, size_t) {
      if (r == '_' || r == '$' || base::IsLetter(r) || base::IsDigit(r)) {
        base::AppendRune(out, r);
      } else {
        out.push_back('_');
      }
    });
    // An identifier may not open with a digit; decoding the first character catches digits beyond
    // ASCII too.
    if (out.empty() || asciiDigit(out[0]) || base::IsDigit(base::DecodeRune(out).rune)) out.insert(0, "_");
  }
  if (reserved(out)) out.push_back('_');
  return out;
}

// A reserved word is legal as a bare property name, so "class" stays unquoted while "data-id" gets
// quotes.
std::string propertyName(std::string_view s) { return isIdentifier(s) ? std::string(s) : quote(s); }

std::string camel(std::string_view s) {
  std::u32string runes = base::ToRunes(s);
  size_t upper = 0;
  while (upper < runes.size() && base::IsUpper(runes[upper])) upper++;
  if (upper == 0) return std::string(s);
  // A run of capitals leaves its last one to the next word: "HTTPServer" has upper 5 and lower 4,
  // giving "httpServer". A single capital or an all-capital name is lowered whole, so "ID" gives
  // "id".
  size_t lower = (upper == 1 || upper == runes.size()) ? upper : upper - 1;
  for (size_t i = 0; i < lower; i++) runes[i] = base::ToLower(runes[i]);
  return base::FromRunes(runes);
}

// Separators vanish and raise the character after them: "user:joined" gives "userJoined". Those
// before any output raise nothing, and a result that is no identifier, such as an empty one, comes
// back quoted.
std::string eventKey(std::string_view s) {
  std::string out;
  bool upNext = false;
  eachRune(s, [&](char32_t r, size_t at) {
    if (r == '-' || r == '_' || r == ':' || r == '.' || r == ' ' || r == '/') {
      if (!out.empty()) upNext = true;
      return;
    }
    if (at == 0) {
      r = base::ToLower(r);
    } else if (upNext) {
      r = base::ToUpper(r);
    }
    upNext = false;
    base::AppendRune(out, r);
  });
  return isIdentifier(out) ? out : quote(out);
}

// Cuts the host type's spelling into pieces and keeps what follows the last "." or "/" of each:
// "map[string]models.User" gives "Map", "String" and "User", joined as "MapStringUser".
std::string typeName(std::string_view s) {
  std::string out;
  size_t start = 0;
  auto piece = [&](std::string_view p) {
    size_t cut = p.find_last_of("./");
    if (cut != std::string_view::npos) p = p.substr(cut + 1);
    if (p.empty()) return;
    base::DecodedRune first = base::DecodeRune(p);
    base::AppendRune(out, base::ToUpper(first.rune));
    out.append(p.substr(static_cast<size_t>(first.width)));
  };
  // Runs one step past the last character so that the final piece is flushed too; the size test
  // comes first and guards s[i].
  for (size_t i = 0; i <= s.size(); i++) {
    if (i == s.size() || s[i] == ' ' || s[i] == '*' || s[i] == ',' || s[i] == '[' || s[i] == ']') {
      piece(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return safeName(out);
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  eachRune(s, [&](char32_t r, size_t) {
    switch (r) {
      case '\t': out += "\\t"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      // Older JavaScript engines treat U+2028 and U+2029 as line ends, which may not stand raw
      // inside a string literal.
      case 0x2028: out += "\\u2028"; return;
      case 0x2029: out += "\\u2029"; return;
      default: break;
    }
    if (r < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
      out += buf;
      return;
    }
    base::AppendRune(out, r);
  });
  out.push_back('"');
  return out;
}

}  // namespace tsgen
