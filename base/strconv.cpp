/*
 * Turns numbers, booleans and characters into text and back, and quotes or unquotes strings.
 * Integer parsing checks underscores first, then runs one unsigned core that yields a value or a
 * bare cause; the public parsers add sign and width rules and wrap the cause in a NumError
 * carrying the function name and input. Float parsing checks the grammar itself before the C
 * library converts. Float output either takes the shortest round-trip digits and lays them out
 * here, or leaves a fixed precision to snprintf. Quoting and unquoting are kept in step, so each
 * escape written can be read back.
 */
#include "base/strconv.h"

#include <unicode/uchar.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "base/unicode.h"

namespace base {

const Error& ErrSyntax = NewSentinel("invalid syntax");
const Error& ErrRange = NewSentinel("value out of range");

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Joins the failing function, the quoted input and the cause into one message. Unwrap exposes the
// cause, which is how Is(err, ErrRange) finds the sentinel beneath the wrapper.
class NumError final : public ErrorImpl {
 public:
  NumError(std::string func, std::string num, Error err)
      : func_(std::move(func)), num_(std::move(num)), err_(std::move(err)) {}
  std::string Text() const override {
    return "strconv." + func_ + ": parsing " + Quote(num_) + ": " + err_.Text();
  }
  std::vector<Error> Unwrap() const override { return {err_}; }

 private:
  std::string func_, num_;
  Error err_;
};

Error numError(const char* func, std::string_view num, const Error& err) {
  return MakeError<NumError>(func, std::string(num), err);
}

// Writes exactly `digits` hex digits, highest first and zero padded, and drops any higher bits:
// 0x1f with 4 digits gives 001f.
void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 0xF];
}

void appendEscapedRune(std::string& out, char32_t r, char quote, bool asciiOnly) {
  // This test comes before the printable one because both characters are printable and would
  // otherwise go out bare. Only the active quote is escaped, so Quote leaves a single quote alone.
  if (r == static_cast<char32_t>(quote) || r == U'\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  bool printable = asciiOnly ? (r < 0x80 && IsPrint(r)) : IsPrint(r);
  if (printable) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case U'\a': out += "\\a"; return;
    case U'\b': out += "\\b"; return;
    case U'\f': out += "\\f"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\v': out += "\\v"; return;
    default: break;
  }
  if (r < U' ' || r == 0x7f) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

std::string quoteWith(std::string_view s, char quote, bool asciiOnly) {
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  while (!s.empty()) {
    auto [r, width] = DecodeRune(s);
    // Width 1 tells an undecodable byte from a real U+FFFD, which is three bytes wide and is
    // handled as a normal character. The raw byte is escaped so that Unquote can restore it.
    if (width == 1 && r == RuneError) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[0]), 2);
    } else {
      appendEscapedRune(out, r, quote, asciiOnly);
    }
    s.remove_prefix(width);
  }
  out += quote;
  return out;
}

// The 99 for a non-digit exceeds the largest base, 36, so the caller's single test `d >= base`
// rejects both foreign characters and digits too big for the base.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Meant for comparing with a lower-case letter: setting bit 0x20 maps just that letter and its
// capital onto it. Other characters may change into something unrelated, so the result is not for
// output.
char lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores may only stand between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  // `saw` holds the class of the previous character: '^' at the start, '0' for a digit or base
  // prefix, '_' for an underscore, '!' for anything else. So 0x_1f passes, while _1, 1__0 and 1_
  // fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

struct UintParse {
  uint64_t value = 0;
  Error err;  // ErrSyntax or ErrRange, unwrapped
};

// Takes text without a sign and returns a bare cause, leaving the wrapping to callers. On overflow
// the value is the largest for bitSize, but both callers drop it and report the error.
UintParse parseUintCore(std::string_view s, int base, int bitSize) {
  if (s.empty()) return {0, ErrSyntax};
  bool base0 = base == 0;
  if (base == 0) {
    base = 10;
    if (s[0] == '0') {
      // A prefix counts only with at least one character after it. "0x" alone therefore falls to
      // the octal branch, where x is no octal digit and gives ErrSyntax. A plain "0" loses its
      // only character there, and the empty loop returns 0.
      if (s.size() >= 3 && lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    return {0, NewError("invalid base " + Itoa(base))};
  }
  if (bitSize == 0) bitSize = 64;
  if (bitSize < 0 || bitSize > 64) return {0, NewError("invalid bit size " + Itoa(bitSize))};
  // Shifting a 64-bit value by 64 is undefined, so the full width takes its maximum from
  // numeric_limits instead.
  uint64_t maxVal = bitSize == 64 ? std::numeric_limits<uint64_t>::max()
                                  : (uint64_t{1} << bitSize) - 1;
  // The smallest n for which n * base no longer fits in 64 bits. For base 10 it is
  // 1844674407370955162.
  uint64_t cutoff = std::numeric_limits<uint64_t>::max() / base + 1;
  uint64_t n = 0;
  for (char c : s) {
    // Callers check where underscores stand (underscoreOK) before parsing.
    if (c == '_' && base0) continue;
    int d = digitValue(c);
    if (d >= base) return {0, ErrSyntax};
    if (n >= cutoff) return {maxVal, ErrRange};
    n *= base;
    uint64_t n1 = n + d;
    // The multiplication is already known to fit, so only the addition can wrap, which shows as n1
    // < n. For 18446744073709551616 the last step adds 6 to 18446744073709551610 and wraps to 0.
    if (n1 < n || n1 > maxVal) return {maxVal, ErrRange};
    n = n1;
  }
  return {n, {}};
}

// Go's grammar for float literals, checked before the C library converts.
bool validFloatSyntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view rest = s.substr(i);
  // The second argument must be in lower case, because only the first is folded.
  auto eqFold = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
      if (lower(a[k]) != b[k]) return false;
    }
    return true;
  };
  if (eqFold(rest, "inf") || eqFold(rest, "infinity")) return true;
  if (eqFold(rest, "nan")) return i == 0;
  bool hex = rest.size() >= 2 && rest[0] == '0' && lower(rest[1]) == 'x';
  if (hex) i += 2;
  bool sawDigits = false, sawDot = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') continue;
    if (c == '.') {
      if (sawDot) return false;
      sawDot = true;
      continue;
    }
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      sawDigits = true;
      continue;
    }
    break;
  }
  if (!sawDigits) return false;
  // A hexadecimal float must have a p exponent: 0x1p-2 passes and 0x1.8 does not. In hex, e is an
  // ordinary digit and cannot start the exponent.
  bool needExp = hex;
  if (i < s.size() && lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool expDigits = false;
    for (; i < s.size(); ++i) {
      if (s[i] == '_') continue;
      if (s[i] < '0' || s[i] > '9') break;
      expDigits = true;
    }
    if (!expDigits) return false;
    needExp = false;
  }
  return !needExp && i == s.size();
}

// Created once on first use and kept for the life of the process. It fixes '.' as the decimal
// point when parsing, whatever locale the program has set.
locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
  return loc;
}

// Shortest digits and decimal exponent of a finite non-negative value:
// value = 0.d1d2d3... * 10^dp.
struct Digits {
  std::string d;
  int dp = 0;
};

// Takes the digits from the scientific form of to_chars, without point or trailing zeros. 123456
// prints as 1.23456e+05, giving d = "123456" and dp = 6. The float cast matters for 32 bits, as
// the shortest digits depend on the type. Zero gives empty digits and dp 0.
Digits shortestDigits(double v, int bitSize) {
  char buf[64];
  std::to_chars_result res =
      bitSize == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                    std::chars_format::scientific)
                    : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, res.ptr - buf);
  Digits out;
  size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') out.d += c;
  }
  int exp = 0;
  // from_chars accepts a minus but not a plus, so a plus is stepped over first.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exp);
  while (out.d.size() > 1 && out.d.back() == '0') out.d.pop_back();
  out.dp = out.d == "0" ? 0 : exp + 1;
  if (out.d == "0") out.d.clear();
  return out;
}

// Writes one digit, `prec` more padded with zeros, and an exponent of at least two digits. Nothing
// is rounded, so a prec below the digits at hand would cut them off; callers pass enough.
std::string fmtE(const Digits& digs, int prec, char fmt) {
  std::string out;
  out += digs.d.empty() ? '0' : digs.d[0];
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) out += i < static_cast<int>(digs.d.size()) ? digs.d[i] : '0';
  }
  out += fmt;
  // dp counts from before the first digit, while this form has one digit ahead of the point, hence
  // the minus one.
  int exp = digs.d.empty() ? 0 : digs.dp - 1;
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  out += std::to_string(exp);
  return out;
}

std::string fmtF(const Digits& digs, int prec) {
  std::string out;
  int nd = static_cast<int>(digs.d.size());
  if (digs.dp > 0) {
    int m = std::min(nd, digs.dp);
    out.append(digs.d, 0, m);
    for (; m < digs.dp; ++m) out += '0';
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) {
      // Index of the i-th decimal within the digits. For 0.000001, d is "1" and dp is -5, so i = 1
      // to 5 give negative indexes and print 0, and i = 6 gives index 0 and prints the 1.
      int j = digs.dp + i - 1;
      out += (j >= 0 && j < nd) ? digs.d[j] : '0';
    }
  }
  return out;
}

}  // namespace

// Spaces other than U+0020, controls, format characters, surrogates, private use and unassigned
// code points all fall to the default. What counts as unassigned follows the Unicode version of
// the ICU library in use.
bool IsPrint(char32_t r) {
  if (r == U' ') return true;
  if (r > 0x10FFFF) return false;
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER: case U_OTHER_LETTER:
    case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION: case U_DASH_PUNCTUATION: case U_START_PUNCTUATION:
    case U_END_PUNCTUATION: case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL: case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

std::string Quote(std::string_view s) { return quoteWith(s, '"', false); }
std::string QuoteToASCII(std::string_view s) { return quoteWith(s, '"', true); }

std::string QuoteRune(char32_t r) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so they are shown as the replacement
  // character.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = RuneError;
  std::string out = "'";
  appendEscapedRune(out, r, '\'', false);
  out += '\'';
  return out;
}

Result<std::string> Unquote(std::string_view s) {
  // A lone quote character would match itself as both first and last, and the size - 2 below would
  // wrap.
  if (s.size() < 2) return ErrSyntax;
  char quote = s.front();
  if (quote != s.back()) return ErrSyntax;
  s = s.substr(1, s.size() - 2);
  // Backquoted text has no escapes: backslashes stay as they are, and carriage returns are
  // dropped.
  if (quote == '`') {
    if (s.find('`') != std::string_view::npos) return ErrSyntax;
    std::string out;
    for (char c : s) {
      if (c != '\r') out += c;
    }
    return out;
  }
  if (quote != '"' && quote != '\'') return ErrSyntax;
  std::string out;
  int runes = 0;
  while (!s.empty()) {
    char c = s[0];
    if (c == quote && quote == '\'') return ErrSyntax;
    if (c == '\n') return ErrSyntax;
    ++runes;
    if (c != '\\') {
      auto [r, width] = DecodeRune(s);
      // The source bytes are copied, not the decoded character, so an invalid byte passes through
      // unchanged.
      out.append(s.substr(0, width));
      s.remove_prefix(width);
      (void)r;
      continue;
    }
    if (s.size() < 2) return ErrSyntax;
    char e = s[1];
    s.remove_prefix(2);
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '\'': case '"':
        // Each quote may be escaped only inside its own kind, so \' within double quotes is an
        // error.
        if (e != quote) return ErrSyntax;
        out += e;
        break;
      case 'x': case 'u': case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (s.size() < n) return ErrSyntax;
        uint32_t v = 0;
        for (size_t k = 0; k < n; ++k) {
          int d = digitValue(s[k]);
          if (d >= 16) return ErrSyntax;
          v = v * 16 + d;
        }
        s.remove_prefix(n);
        if (e == 'x') {
          out += static_cast<char>(v);
        } else {
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return ErrSyntax;
          AppendRune(out, v);
        }
        break;
      }
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        if (s.size() < 2) return ErrSyntax;
        uint32_t v = e - '0';
        for (int k = 0; k < 2; ++k) {
          if (s[k] < '0' || s[k] > '7') return ErrSyntax;
          v = v * 8 + (s[k] - '0');
        }
        // Three octal digits reach 511, but the result must fit a byte: \377 is 255 and passes,
        // \400 is 256 and does not.
        if (v > 255) return ErrSyntax;
        s.remove_prefix(2);
        out += static_cast<char>(v);
        break;
      }
      default:
        return ErrSyntax;
    }
  }
  if (quote == '\'' && runes != 1) return ErrSyntax;
  return out;
}

Result<uint64_t> ParseUint(std::string_view s, int base, int bitSize) {
  std::string_view orig = s;
  if (base == 0 && s.find('_') != std::string_view::npos && !underscoreOK(s)) {
    return numError("ParseUint", orig, ErrSyntax);
  }
  UintParse p = parseUintCore(s, base, bitSize);
  if (p.err) return numError("ParseUint", orig, p.err);
  return p.value;
}

Result<int64_t> ParseInt(std::string_view s, int base, int bitSize) {
  std::string_view orig = s;
  if (s.empty()) return numError("ParseInt", orig, ErrSyntax);
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Checks the text with its sign, since underscoreOK strips one sign itself.
  if (base == 0 && orig.find('_') != std::string_view::npos && !underscoreOK(orig)) {
    return numError("ParseInt", orig, ErrSyntax);
  }
  if (bitSize == 0) bitSize = 64;
  UintParse p = parseUintCore(s, base, bitSize);
  // Leaving here on every error but ErrRange also keeps an invalid bitSize away from the shift
  // below.
  if (p.err && !Is(p.err, ErrRange)) return numError("ParseInt", orig, p.err);
  uint64_t cutoff = uint64_t{1} << (bitSize - 1);
  // The negative side reaches one further. With 8 bits the cutoff is 128, so -128 passes while 128
  // and -129 are out of range.
  if (p.err || (!neg && p.value >= cutoff) || (neg && p.value > cutoff)) {
    return numError("ParseInt", orig, ErrRange);
  }
  // Negating as unsigned avoids signed overflow: for 2^63 the subtraction wraps to 2^63 again,
  // which converts to INT64_MIN.
  int64_t v = neg ? static_cast<int64_t>(0 - p.value) : static_cast<int64_t>(p.value);
  return v;
}

Result<int> Atoi(std::string_view s) {
  auto r = ParseInt(s, 10, 32);
  if (!r.ok()) {
    // Keep the function name callers expect from Atoi.
    Error cause = Is(r.error(), ErrRange) ? ErrRange : ErrSyntax;
    return numError("Atoi", s, cause);
  }
  return static_cast<int>(*r);
}

Result<double> ParseFloat(std::string_view s, int bitSize) {
  if (!validFloatSyntax(s)) return numError("ParseFloat", s, ErrSyntax);
  if (s.find('_') != std::string_view::npos && !underscoreOK(s)) {
    return numError("ParseFloat", s, ErrSyntax);
  }
  std::string clean;
  for (char c : s) {
    if (c != '_') clean += c;
  }
  errno = 0;
  char* end = nullptr;
  double v;
  // Converting straight to float rounds once; going through double first could round twice and
  // land on a neighbouring value.
  if (bitSize == 32) {
    v = strtof_l(clean.c_str(), &end, cLocale());
  } else {
    v = strtod_l(clean.c_str(), &end, cLocale());
  }
  if (end != clean.c_str() + clean.size()) return numError("ParseFloat", s, ErrSyntax);
  // ERANGE is also set on underflow, so only an infinite result counts as out of range; 1e-400
  // quietly becomes 0.
  if (errno == ERANGE && std::isinf(v)) return Error(numError("ParseFloat", s, ErrRange));
  return v;
}

Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    return false;
  }
  return numError("ParseBool", s, ErrSyntax);
}

std::string FormatUint(uint64_t v, int base) {
  if (base < 2 || base > 36) Panic("strconv: illegal AppendInt/FormatInt base");
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // The longest case is 64 binary digits. Digits are filled in from the end, and the do loop makes
  // zero print as "0".
  char buf[65];
  int i = 65;
  do {
    buf[--i] = digits[v % base];
    v /= base;
  } while (v != 0);
  return std::string(buf + i, 65 - i);
}

std::string FormatInt(int64_t v, int base) {
  // Negated as unsigned so that INT64_MIN, whose positive value does not fit int64_t, still
  // prints.
  if (v < 0) return "-" + FormatUint(0 - static_cast<uint64_t>(v), base);
  return FormatUint(static_cast<uint64_t>(v), base);
}

std::string Itoa(int64_t v) { return FormatInt(v, 10); }

std::string FormatFloat(double v, char fmt, int prec, int bitSize) {
  if (bitSize == 32) v = static_cast<float>(v);
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // signbit sees the sign of -0.0, which `v < 0` would lose. The rest works on the absolute value
  // and the minus is put back at the end.
  bool neg = std::signbit(v);
  double a = std::fabs(v);
  std::string body;
  bool upper = fmt == 'E' || fmt == 'G';
  char lowerFmt = static_cast<char>(upper ? fmt + ('a' - 'A') : fmt);
  if (prec < 0) {
    Digits digs = shortestDigits(a, bitSize);
    int nd = static_cast<int>(digs.d.size());
    switch (lowerFmt) {
      case 'e':
        body = fmtE(digs, std::max(nd - 1, 0), 'e');
        break;
      case 'f':
        // Decimals needed to show all digits: 0.25 has nd 2 and dp 0, so 2; 100 has nd 1 and dp 3,
        // so the negative count becomes 0.
        body = fmtF(digs, std::max(nd - digs.dp, 0));
        break;
      default: {  // 'g': exponent form outside 1e-4 <= |v| < 1e6, like C's %g
        int exp = digs.dp - 1;
        if (nd == 0) {
          body = "0";
        } else if (exp < -4 || exp >= 6) {
          body = fmtE(digs, nd - 1, 'e');
        } else {
          body = fmtF(digs, std::max(nd - digs.dp, 0));
        }
        break;
      }
    }
  } else {
    char spec[16];
    snprintf(spec, sizeof spec, "%%.%d%c", prec, lowerFmt);
    char buf[512];
    int n = snprintf(buf, sizeof buf, spec, a);
    if (n < 0) return "NaN";
    // A large value with 'f' and a high precision can outgrow the buffer. snprintf then returns
    // the length it needed, and a second call writes into a string of that size plus the
    // terminator.
    if (static_cast<size_t>(n) >= sizeof buf) {
      std::string big(n + 1, '\0');
      snprintf(big.data(), big.size(), spec, a);
      big.resize(n);
      body = big;
    } else {
      body.assign(buf, n);
    }
  }
  if (upper) {
    for (char& c : body) {
      if (c == 'e') c = 'E';
    }
  }
  return neg ? "-" + body : body;
}

}  // namespace base
