/*
 * Turns a printf-style format and a list of captured arguments into text. One left-to-right scan
 * copies plain text, parses each directive into a Spec and hands it with the next argument to a
 * formatter chosen by the argument's kind, which applies precision, sign and prefix before padding
 * to the width. Mismatches never fail the call: they leave a "%!" marker in the output. The same
 * scan serves strings and errors; for errors it also records which arguments were wrapped, and
 * these become the causes.
 */
#include "base/format.h"

#include <cmath>

#include "base/strconv.h"
#include "base/unicode.h"

namespace base {

namespace {

// A width or precision of -1 means not given. That differs from 0: "%.0s" prints nothing of a
// string, while "%s" prints it all.
struct Spec {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int prec = -1;
  char verb = 0;
};

const char* typeName(const FormatArg& a) {
  switch (a.kind()) {
    case FormatArg::Kind::String: return "string";
    case FormatArg::Kind::Int: return "int";
    case FormatArg::Kind::Uint: return "uint";
    case FormatArg::Kind::Float: return a.float32() ? "float32" : "float64";
    case FormatArg::Kind::Bool: return "bool";
    case FormatArg::Kind::Error: return "error";
    case FormatArg::Kind::StringList: return "[]string";
    case FormatArg::Kind::Pointer: return "pointer";
  }
  return "?";
}

size_t runeCount(std::string_view s) { return RuneCount(s); }

// Pads to the width; zero padding goes after a leading sign.
std::string pad(std::string body, const Spec& spec, bool numeric) {
  if (spec.width < 0) return body;
  size_t n = runeCount(body);
  if (n >= static_cast<size_t>(spec.width)) return body;
  size_t fill = spec.width - n;
  if (spec.minus) return body + std::string(fill, ' ');
  if (spec.zero && numeric) {
    // Zeros go between sign and digits: "-1.5" at width 7 becomes "-0001.5", not "000-1.5".
    size_t signLen = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    return body.substr(0, signLen) + std::string(fill, '0') + body.substr(signLen);
  }
  if (spec.zero && !numeric) return std::string(fill, '0') + body;
  return std::string(fill, ' ') + body;
}

std::string truncateRunes(std::string_view s, int prec) {
  if (prec < 0) return std::string(s);
  size_t i = 0;
  // Steps by whole decoded characters, so the cut does not split a multi-byte one. A precision
  // beyond the end keeps the entire text.
  for (int k = 0; k < prec && i < s.size(); ++k) i += DecodeRune(s.substr(i)).width;
  return std::string(s.substr(0, i));
}

std::string hexBytes(std::string_view s, const Spec& spec, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  size_t n = s.size();
  // Precision limits the input bytes, not the digits: "%.2x" of "foo" gives "666f".
  if (spec.prec >= 0 && static_cast<size_t>(spec.prec) < n) n = spec.prec;
  for (size_t i = 0; i < n; ++i) {
    if (spec.space && i > 0) out += ' ';
    // With the space flag each byte gets its own prefix, otherwise only the first: "hi" gives
    // "0x68 0x69" with "% #x" and "0x6869" with "%#x".
    if (spec.sharp && (spec.space || i == 0)) out += upper ? "0X" : "0x";
    auto c = static_cast<unsigned char>(s[i]);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Sign and magnitude come in separately so that the most negative int64_t, whose magnitude does
// not fit an int64_t, still prints correctly.
std::string formatInteger(bool neg, uint64_t mag, const Spec& spec) {
  int base = 10;
  switch (spec.verb) {
    case 'x': case 'X': base = 16; break;
    case 'o': case 'O': base = 8; break;
    case 'b': base = 2; break;
    default: break;
  }
  std::string digits = FormatUint(mag, base);
  if (spec.verb == 'X') {
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (spec.prec >= 0) {
    // Precision is the least number of digits: "%.4d" of 42 gives "0042", and "%.0d" of 0 gives no
    // digits at all.
    if (spec.prec == 0 && mag == 0) digits.clear();
    while (digits.size() < static_cast<size_t>(spec.prec)) digits.insert(digits.begin(), '0');
  }
  const char* prefix = "";
  if (spec.verb == 'O') prefix = "0o";
  if (spec.sharp) {
    if (spec.verb == 'x') prefix = "0x";
    if (spec.verb == 'X') prefix = "0X";
    // The octal prefix is itself a zero, so it is left out when the digits already start with one.
    if (spec.verb == 'o' && (digits.empty() || digits[0] != '0')) prefix = "0";
    if (spec.verb == 'b') prefix = "0b";
  }
  std::string sign = neg ? "-" : spec.plus ? "+" : spec.space ? " " : "";
  Spec padSpec = spec;
  // An explicit precision already fixes the number of zeros, so the width is then filled with
  // spaces.
  if (spec.prec >= 0) padSpec.zero = false;
  // Zero padding is done here rather than in pad, which knows a sign but not a prefix. "%#08x" of
  // 255 has "0x" and "ff", and the 4 missing places go between them: "0x0000ff".
  if (padSpec.zero && !spec.minus && spec.width > 0) {
    std::string body = std::string(prefix) + digits;
    size_t total = sign.size() + runeCount(body);
    if (total < static_cast<size_t>(spec.width)) {
      body = std::string(prefix) + std::string(spec.width - total, '0') + digits;
    }
    return sign + body;
  }
  return pad(sign + std::string(prefix) + digits, padSpec, false);
}

std::string formatFloat(double v, bool float32, const Spec& spec) {
  int bits = float32 ? 32 : 64;
  std::string body;
  switch (spec.verb) {
    case 'v': case 'g': case 'G':
      body = FormatFloat(v, spec.verb == 'G' ? 'G' : 'g', spec.prec, bits);
      break;
    case 'e': case 'E': case 'f': case 'F':
      // These verbs default to six digits, while %v and %g pass -1 on when no precision is given.
      // 'F' is treated as 'f'.
      body = FormatFloat(v, spec.verb == 'F' ? 'f' : spec.verb, spec.prec < 0 ? 6 : spec.prec, bits);
      break;
    default:
      break;
  }
  // These values return early because "+Inf" already has its sign and would get a second one
  // below. Zero padding is turned off, so "+Inf" at width 6 gets two leading spaces.
  if (std::isinf(v) || std::isnan(v)) {
    // Infinity keeps its sign; NaN shows one only when asked.
    if (body == "+Inf" && spec.space && !spec.plus) body = " Inf";
    if (body == "NaN" && spec.plus) body = "+NaN";
    Spec s = spec;
    s.zero = false;
    return pad(body, s, true);
  }
  if (body[0] != '-') {
    if (spec.plus) body = "+" + body;
    else if (spec.space) body = " " + body;
  }
  return pad(body, spec, true);
}

std::string badVerb(const Spec& spec, const FormatArg& a);

std::string formatString(const std::string& s, const Spec& spec) {
  switch (spec.verb) {
    case 'v': case 's':
      if (spec.sharp && spec.verb == 'v') return pad(Quote(s), spec, false);
      return pad(truncateRunes(s, spec.prec), spec, false);
    case 'q': {
      std::string t = truncateRunes(s, spec.prec);
      return pad(spec.plus ? QuoteToASCII(t) : Quote(t), spec, false);
    }
    case 'c': return pad(s, spec, false);  // a char argument
    case 'x': return pad(hexBytes(s, spec, false), spec, false);
    case 'X': return pad(hexBytes(s, spec, true), spec, false);
    default: return "";
  }
}

// Each kind returns for the verbs it supports. Any other verb breaks out of the switch and reaches
// badVerb at the end.
std::string formatOne(const FormatArg& a, const Spec& spec) {
  char verb = spec.verb;
  switch (a.kind()) {
    case FormatArg::Kind::String:
      // A char argument is stored as a one-byte string, so %c accepts a string of exactly that
      // size.
      if (verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X' ||
          (verb == 'c' && a.str().size() == 1)) {
        return formatString(a.str(), spec);
      }
      break;
    case FormatArg::Kind::Error:
      if (verb == 'v' || verb == 's' || verb == 'w' || verb == 'q' || verb == 'x' || verb == 'X') {
        if (!a.err()) {
          if (verb == 'v' || verb == 'w') return pad("<nil>", spec, false);
          return "%!" + std::string(1, verb) + "(<nil>)";
        }
        Spec s = spec;
        // formatString has no case for 'w' and would return an empty text.
        if (verb == 'w') s.verb = 'v';
        return formatString(a.err().Text(), s);
      }
      break;
    case FormatArg::Kind::Bool:
      if (verb == 'v' || verb == 't') return pad(a.u() ? "true" : "false", spec, false);
      break;
    case FormatArg::Kind::Int:
    case FormatArg::Kind::Uint: {
      bool isInt = a.kind() == FormatArg::Kind::Int;
      bool neg = isInt && a.i() < 0;
      // Negating after the cast to unsigned avoids signed overflow: INT64_MIN becomes 2^63.
      uint64_t mag = isInt ? (neg ? 0 - static_cast<uint64_t>(a.i()) : static_cast<uint64_t>(a.i()))
                           : a.u();
      switch (verb) {
        case 'v': case 'd': case 'x': case 'X': case 'o': case 'O': case 'b': {
          Spec s = spec;
          if (s.verb == 'v') s.verb = 'd';
          return formatInteger(neg, mag, s);
        }
        case 'c': {
          std::string out;
          AppendRune(out, static_cast<char32_t>(isInt ? a.i() : a.u()));
          return pad(out, spec, false);
        }
        case 'q': return pad(QuoteRune(static_cast<char32_t>(isInt ? a.i() : a.u())), spec, false);
        case 'U': {
          std::string hex = FormatUint(mag, 16);
          for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          while (hex.size() < 4) hex.insert(hex.begin(), '0');
          return pad("U+" + hex, spec, false);
        }
        // Integers are not converted for the float verbs: "%f" of the int 5 prints "%!f(int=5)".
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
          break;
        default:
          break;
      }
      break;
    }
    case FormatArg::Kind::Float:
      switch (verb) {
        case 'v': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
          return formatFloat(a.f(), a.float32(), spec);
        default:
          break;
      }
      break;
    case FormatArg::Kind::StringList:
      if (verb == 'v' || verb == 's' || verb == 'q') {
        // Quoting applies to each element but the width to the whole list: {"a", "b"} with %q
        // gives ["a" "b"].
        std::string out = "[";
        for (size_t i = 0; i < a.list().size(); ++i) {
          if (i) out += ' ';
          out += verb == 'q' ? Quote(a.list()[i]) : a.list()[i];
        }
        out += ']';
        return pad(out, spec, false);
      }
      break;
    case FormatArg::Kind::Pointer:
      if (verb == 'v' || verb == 'p') {
        return pad(a.u() ? "0x" + FormatUint(a.u(), 16) : "<nil>", spec, false);
      }
      if (verb == 'x' || verb == 'X' || verb == 'd') return formatInteger(false, a.u(), spec);
      break;
  }
  return badVerb(spec, a);
}

// badVerb calls this and formatOne calls badVerb, but the recursion ends here because formatOne
// handles 'v' for every kind.
std::string plainValue(const FormatArg& a) {
  Spec v;
  v.verb = 'v';
  return formatOne(a, v);
}

std::string badVerb(const Spec& spec, const FormatArg& a) {
  if (a.kind() == FormatArg::Kind::Error && !a.err()) return "%!" + std::string(1, spec.verb) + "(<nil>)";
  return "%!" + std::string(1, spec.verb) + "(" + typeName(a) + "=" + plainValue(a) + ")";
}

// Formats and reports which arguments were taken by %w.
std::string formatImpl(std::string_view format, const std::vector<FormatArg>& args,
                       std::vector<size_t>* wrapped) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  // Index of the next unused argument. A '*' takes one too: "%*d" with 5 and 42 uses the first as
  // width and the second as value, giving "   42".
  size_t argi = 0;
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      size_t next = format.find('%', i);
      if (next == std::string_view::npos) next = format.size();
      out.append(format.substr(i, next - i));
      i = next;
      continue;
    }
    ++i;
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec spec;
    for (; i < format.size(); ++i) {
      char f = format[i];
      // '-' wins over '0' in either order, so "%-05d" and "%0-5d" both pad with spaces on the
      // right.
      if (f == '-') { spec.minus = true; spec.zero = false; }
      else if (f == '+') spec.plus = true;
      else if (f == '#') spec.sharp = true;
      else if (f == ' ') spec.space = true;
      else if (f == '0') spec.zero = !spec.minus;
      else break;
    }
    // Leaves target alone when there is no number, so a missing width stays -1 and "%.f" keeps the
    // precision 0 set before the call.
    auto readNumber = [&](int& target) {
      if (i < format.size() && format[i] == '*') {
        ++i;
        if (argi < args.size() && args[argi].kind() == FormatArg::Kind::Int) {
          target = static_cast<int>(args[argi].i());
          ++argi;
        } else if (argi < args.size() && args[argi].kind() == FormatArg::Kind::Uint) {
          target = static_cast<int>(args[argi].u());
          ++argi;
        } else {
          out += "%!(BADWIDTH)";
          if (argi < args.size()) ++argi;
        }
        return;
      }
      int n = -1;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        n = (n < 0 ? 0 : n * 10) + (format[i] - '0');
        // Capping after each digit keeps n * 10 within int however long the number is.
        if (n > 1000000) n = 1000000;
        ++i;
      }
      if (n >= 0) target = n;
    };
    readNumber(spec.width);
    // Digits cannot produce a negative width, only a '*' argument can: -5 means width 5,
    // left-justified.
    if (spec.width < -1) {
      spec.minus = true;
      spec.width = -spec.width;
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      spec.prec = 0;
      readNumber(spec.prec);
      if (spec.prec < 0) spec.prec = -1;
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // The verb is read as a whole character, so a multi-byte one is consumed completely and
    // reported as '?'.
    auto [verb, width] = DecodeRune(format.substr(i));
    i += width;
    // "%%" uses up no argument, hence the check comes before the one for a missing argument.
    if (verb == '%') {
      out += '%';
      continue;
    }
    spec.verb = verb < 0x80 ? static_cast<char>(verb) : '?';
    if (argi >= args.size()) {
      out += "%!" + std::string(1, spec.verb) + "(MISSING)";
      continue;
    }
    const FormatArg& a = args[argi];
    // Without a wrapped list, as in Sprintf, an Error under %w still prints its text but is not
    // recorded. Any other kind gives the bad-verb marker.
    if (spec.verb == 'w') {
      if (wrapped && a.kind() == FormatArg::Kind::Error) {
        wrapped->push_back(argi);
      } else if (!wrapped || a.kind() != FormatArg::Kind::Error) {
        // %w outside Errorf, or with a value that is not an error.
        if (a.kind() != FormatArg::Kind::Error) {
          out += badVerb(spec, a);
          ++argi;
          continue;
        }
      }
    }
    out += formatOne(a, spec);
    ++argi;
  }
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      out += typeName(args[k]);
      out += '=';
      out += plainValue(args[k]);
    }
    out += ')';
  }
  return out;
}

}  // namespace

std::string SprintfArgs(std::string_view format, const std::vector<FormatArg>& args) {
  return formatImpl(format, args, nullptr);
}

Error ErrorfArgs(std::string_view format, const std::vector<FormatArg>& args) {
  std::vector<size_t> wrapped;
  std::string text = formatImpl(format, args, &wrapped);
  std::vector<Error> causes;
  // Causes keep the order of the %w verbs. An empty error shows as "<nil>" in the text, but
  // WrapErrors drops it from the causes.
  for (size_t idx : wrapped) causes.push_back(args[idx].err());
  return WrapErrors(std::move(text), std::move(causes));
}

}  // namespace base
