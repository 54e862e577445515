/*
 * Checks JSON syntax one byte at a time and resolves the escapes of string literals. scanValue
 * builds a Scanner for a single run; Run skips plain string content and feeds the other bytes to
 * step, which acts on state_, while parse_ holds the open containers and tells what may follow a
 * finished value. Numbers have no closing byte, so the byte after them ends them, and at the end
 * of input a space is fed in to do the same. An error is kept in err_ and moves the state to
 * Failed. The duplicate-key check resolves escapes through appendUnescaped, which expects a
 * literal that passed the scan.
 */
#include <unordered_set>
#include <vector>

#include "base/json_internal.h"
#include "base/strconv.h"
#include "base/unicode.h"

namespace base::json::detail {
namespace {

bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hexValue(unsigned char c) {
  if (isDigit(c)) return c - '0';
  // Setting bit 0x20 turns 'A' to 'F' into lower case, so 'B' gives 98 - 97 + 10 = 11. The byte
  // must have passed isHex.
  return (c | 0x20) - 'a' + 10;
}

// A byte as syntax errors show it: 'x', '\n', 'é' for 0xE9.
std::string quoteChar(unsigned char c) {
  // Handled up front because just the outer quotes are swapped below: between apostrophes, an
  // apostrophe needs a backslash and a double quote doesn't.
  if (c == '\'') return R"('\'')";
  if (c == '"') return R"('"')";
  std::string q = Quote(EncodeRune(c));
  q.front() = '\'';
  q.back() = '\'';
  return q;
}

char32_t hex4(std::string_view s, size_t i) {
  // RuneError, U+FFFD, lies outside the surrogate range, so a short or malformed escape can't be
  // mistaken for half of a pair.
  if (i + 4 > s.size()) return RuneError;
  char32_t r = 0;
  for (size_t k = 0; k < 4; ++k) {
    unsigned char c = s[i + k];
    if (!isHex(c)) return RuneError;
    r = r * 16 + static_cast<char32_t>(hexValue(c));
  }
  return r;
}

// Checks the syntax of one value, byte by byte, with the states and messages
// of Go's encoding/json scanner; optionally also refuses invalid UTF-8 and
// repeated keys.
class Scanner {
 public:
  Scanner(std::string_view data, const DecodeOptions& options)
      : data_(data), strictUTF8_(options.DisallowInvalidUTF8), uniqueKeys_(options.DisallowDuplicateKeys) {}

  // whole: the input must be one value; otherwise the first value ends where it
  // can no longer continue. valueEnd is where the value (and, for whole, the
  // input) ends.
  Error Run(bool whole, size_t& valueEnd) {
    whole_ = whole;
    const size_t n = data_.size();
    for (size_t i = 0; i < n; ++i) {
      // After a high surrogate escape the next byte must go through step, which insists on a
      // backslash, so skipping is off.
      if (state_ == St::InString && !pendingHigh_) {
        if (!skipPlainString(i)) return err_;
        if (i == n) break;
      }
      Step r = step(static_cast<unsigned char>(data_[i]), i);
      if (r == Step::Error) return err_;
      // The byte at i is already past the value: for "12 {}" the space at index 2 ends the number
      // and valueEnd is 2.
      if (!whole && r == Step::End) {
        valueEnd = i;
        return {};
      }
      // A closing bracket belongs to the value, hence i + 1; inner containers leave parse_
      // non-empty and scanning goes on.
      if (!whole && r == Step::EndContainer && parse_.empty()) {
        valueEnd = i + 1;
        return {};
      }
    }
    valueEnd = n;
    pendingHigh_ = false;  // the end of input is reported as such
    if (whole) {
      if (endTop_) return {};
      // The added space ends a value that was waiting for its next byte, as in "12". For "tru" it
      // produces an error about the space; for "[1" it does neither, which leaves the message
      // below.
      step(' ', n);
      if (endTop_) return {};
      if (err_) return err_;
      return NewError("unexpected end of JSON input");
    }
    if (step(' ', n) == Step::End) return {};
    // Input with nothing but white space gives "EOF", while a value cut short, such as "[1", gives
    // "unexpected EOF" even if the added space has set err_.
    for (char c : data_) {
      if (!isSpace(static_cast<unsigned char>(c))) return NewError("unexpected EOF");
    }
    return NewError("EOF");
  }

 private:
  enum class St : uint8_t {
    BeginValueOrEmpty, BeginValue, BeginStringOrEmpty, BeginString, EndValue, EndTop,
    InString, InStringEsc, InStringEscU, InStringEscU1, InStringEscU12, InStringEscU123,
    Neg, One, Zero, Dot, Dot0, E, ESign, E0,
    T, Tr, Tru, F, Fa, Fal, Fals, N, Nu, Nul, Failed,
  };
  enum class Step : uint8_t { Continue, End, EndContainer, Error };
  enum Parse : uint8_t { ObjectKey, ObjectValue, ArrayValue };

  // Moves i over string bytes that need no state change.
  bool skipPlainString(size_t& i) {
    const size_t n = data_.size();
    while (i < n) {
      unsigned char c = data_[i];
      // Stops at the bytes step must see: the closing quote, an escape or a forbidden control
      // byte. Bytes from 0x80 up pass unchecked unless strictUTF8_ is set.
      if (c == '"' || c == '\\' || c < 0x20) return true;
      if (c >= 0x80 && strictUTF8_) {
        DecodedRune r = DecodeRune(data_.substr(i));
        if (r.rune == RuneError && r.width == 1) return fail(NewError("json: invalid UTF-8 in string"));
        i += r.width;
        continue;
      }
      ++i;
    }
    return true;
  }

  bool fail(Error err) {
    err_ = std::move(err);
    state_ = St::Failed;
    return false;
  }
  Step error(unsigned char c, std::string_view context) {
    std::string text = "invalid character ";
    text += quoteChar(c);
    text += ' ';
    text += context;
    fail(NewError(std::move(text)));
    return Step::Error;
  }
  Step failWith(Error err) {
    fail(std::move(err));
    return Step::Error;
  }

  Step push(unsigned char c, Parse p) {
    parse_.push_back(p);
    // keys_ grows for arrays too, so that its last set belongs to the innermost container and pop
    // can shrink both stacks together.
    if (uniqueKeys_) keys_.emplace_back();
    if (parse_.size() > kMaxDepth) return error(c, "exceeded max depth");
    return Step::Continue;
  }
  void pop() {
    parse_.pop_back();
    if (uniqueKeys_) keys_.pop_back();
    if (parse_.empty()) {
      state_ = St::EndTop;
      endTop_ = true;
    } else {
      state_ = St::EndValue;
    }
  }

  Step beginValue(unsigned char c) {
    if (isSpace(c)) return Step::Continue;
    switch (c) {
      // The state is set before push so that a depth error can still replace it with Failed.
      case '{': state_ = St::BeginStringOrEmpty; return push(c, ObjectKey);
      case '[': state_ = St::BeginValueOrEmpty; return push(c, ArrayValue);
      case '"': state_ = St::InString; inKey_ = false; return Step::Continue;
      case '-': state_ = St::Neg; return Step::Continue;
      // Zero has a state of its own because no digit may follow: in "[01]" the 1 is refused as a
      // byte "after array element".
      case '0': state_ = St::Zero; return Step::Continue;
      case 't': state_ = St::T; return Step::Continue;
      case 'f': state_ = St::F; return Step::Continue;
      case 'n': state_ = St::N; return Step::Continue;
      default: break;
    }
    if (c >= '1' && c <= '9') {
      state_ = St::One;
      return Step::Continue;
    }
    return error(c, "looking for beginning of value");
  }

  Step beginString(unsigned char c, size_t i) {
    if (isSpace(c)) return Step::Continue;
    if (c == '"') {
      state_ = St::InString;
      inKey_ = true;
      keyStart_ = i + 1;
      return Step::Continue;
    }
    return error(c, "looking for beginning of object key string");
  }

  Step endTop(unsigned char c) {
    // With whole_, End doesn't stop Run, so trailing white space is consumed until the input ends
    // or a stray byte fails.
    if (isSpace(c)) return Step::End;
    if (whole_) return error(c, "after top-level value");
    return Step::End;
  }

  Step endValue(unsigned char c) {
    if (parse_.empty()) {
      state_ = St::EndTop;
      endTop_ = true;
      return endTop(c);
    }
    if (isSpace(c)) {
      state_ = St::EndValue;
      return Step::Continue;
    }
    // The top of parse_ tells what was just finished. A key needs ':', which turns the entry into
    // ObjectValue; a ',' turns it back and demands a key string, so {"a":1,} fails at the brace.
    switch (parse_.back()) {
      case ObjectKey:
        if (c == ':') {
          parse_.back() = ObjectValue;
          state_ = St::BeginValue;
          return Step::Continue;
        }
        return error(c, "after object key");
      case ObjectValue:
        if (c == ',') {
          parse_.back() = ObjectKey;
          state_ = St::BeginString;
          return Step::Continue;
        }
        if (c == '}') {
          pop();
          return Step::EndContainer;
        }
        return error(c, "after object key:value pair");
      case ArrayValue:
        if (c == ',') {
          state_ = St::BeginValue;
          return Step::Continue;
        }
        if (c == ']') {
          pop();
          return Step::EndContainer;
        }
        return error(c, "after array element");
    }
    return error(c, "");
  }

  Step literal(unsigned char c, unsigned char want, St next, std::string_view context) {
    if (c != want) return error(c, context);
    state_ = next;
    return Step::Continue;
  }

  Step hexDigit(unsigned char c, St next) {
    if (!isHex(c)) return error(c, "in \\u hexadecimal character escape");
    // Each digit shifts the earlier ones by four bits; after the fourth, next is InString and
    // escape_ holds the full code unit.
    escape_ = escape_ * 16 + static_cast<char32_t>(hexValue(c));
    state_ = next;
    if (next == St::InString && strictUTF8_) return checkSurrogate();
    return Step::Continue;
  }

  // Strict UTF-8 also means escapes pair their surrogates.
  Step checkSurrogate() {
    bool high = escape_ >= 0xD800 && escape_ < 0xDC00;
    bool low = escape_ >= 0xDC00 && escape_ < 0xE000;
    if (pendingHigh_) {
      pendingHigh_ = false;
      if (!low) return failWith(NewError("json: invalid surrogate escape in string"));
    } else if (high) {
      pendingHigh_ = true;
    } else if (low) {
      return failWith(NewError("json: invalid surrogate escape in string"));
    }
    return Step::Continue;
  }

  Step endString(size_t i) {
    state_ = St::EndValue;
    if (!inKey_ || !uniqueKeys_) return Step::Continue;
    std::string key;
    appendUnescaped(key, data_.substr(keyStart_, i - keyStart_));
    if (!keys_.back().insert(key).second) return failWith(NewError("json: duplicate key " + Quote(key)));
    return Step::Continue;
  }

 private:
  Step step(unsigned char c, size_t i) {
    switch (state_) {
      case St::BeginValueOrEmpty:
        if (isSpace(c)) return Step::Continue;
        if (c == ']') return endValue(c);
        return beginValue(c);
      case St::BeginValue: return beginValue(c);
      case St::BeginStringOrEmpty:
        if (isSpace(c)) return Step::Continue;
        if (c == '}') {
          // endValue accepts '}' for ObjectValue but not for ObjectKey, so the entry is switched
          // first; otherwise "{}" would fail as a byte "after object key".
          parse_.back() = ObjectValue;
          return endValue(c);
        }
        return beginString(c, i);
      case St::BeginString: return beginString(c, i);
      case St::EndValue: return endValue(c);
      case St::EndTop: return endTop(c);
      case St::InString:
        if (pendingHigh_ && c != '\\') return failWith(NewError("json: invalid surrogate escape in string"));
        if (c == '"') return endString(i);
        if (c == '\\') {
          state_ = St::InStringEsc;
          return Step::Continue;
        }
        if (c < 0x20) return error(c, "in string literal");
        return Step::Continue;
      case St::InStringEsc:
        if (pendingHigh_ && c != 'u') return failWith(NewError("json: invalid surrogate escape in string"));
        switch (c) {
          case 'b': case 'f': case 'n': case 'r': case 't': case '\\': case '/': case '"':
            state_ = St::InString;
            return Step::Continue;
          case 'u':
            state_ = St::InStringEscU;
            escape_ = 0;
            return Step::Continue;
          default: return error(c, "in string escape code");
        }
      case St::InStringEscU: return hexDigit(c, St::InStringEscU1);
      case St::InStringEscU1: return hexDigit(c, St::InStringEscU12);
      case St::InStringEscU12: return hexDigit(c, St::InStringEscU123);
      case St::InStringEscU123: return hexDigit(c, St::InString);
      case St::Neg:
        if (c == '0') {
          state_ = St::Zero;
          return Step::Continue;
        }
        if (c >= '1' && c <= '9') {
          state_ = St::One;
          return Step::Continue;
        }
        return error(c, "in numeric literal");
      case St::One:
        if (isDigit(c)) return Step::Continue;
        [[fallthrough]];
      case St::Zero:
        if (c == '.') {
          state_ = St::Dot;
          return Step::Continue;
        }
        if (c == 'e' || c == 'E') {
          state_ = St::E;
          return Step::Continue;
        }
        // The byte that ends the number isn't dropped: endValue treats it as the separator or
        // closing bracket of the surrounding container.
        return endValue(c);
      case St::Dot:
        if (isDigit(c)) {
          state_ = St::Dot0;
          return Step::Continue;
        }
        return error(c, "after decimal point in numeric literal");
      case St::Dot0:
        if (isDigit(c)) return Step::Continue;
        if (c == 'e' || c == 'E') {
          state_ = St::E;
          return Step::Continue;
        }
        return endValue(c);
      case St::E:
        if (c == '+' || c == '-') {
          state_ = St::ESign;
          return Step::Continue;
        }
        // The sign is optional; without one the digit rule of ESign applies directly, so "1e5"
        // passes and "1e," fails.
        [[fallthrough]];
      case St::ESign:
        if (isDigit(c)) {
          state_ = St::E0;
          return Step::Continue;
        }
        return error(c, "in exponent of numeric literal");
      case St::E0:
        if (isDigit(c)) return Step::Continue;
        return endValue(c);
      case St::T: return literal(c, 'r', St::Tr, "in literal true (expecting 'r')");
      case St::Tr: return literal(c, 'u', St::Tru, "in literal true (expecting 'u')");
      case St::Tru: return literal(c, 'e', St::EndValue, "in literal true (expecting 'e')");
      case St::F: return literal(c, 'a', St::Fa, "in literal false (expecting 'a')");
      case St::Fa: return literal(c, 'l', St::Fal, "in literal false (expecting 'l')");
      case St::Fal: return literal(c, 's', St::Fals, "in literal false (expecting 's')");
      case St::Fals: return literal(c, 'e', St::EndValue, "in literal false (expecting 'e')");
      case St::N: return literal(c, 'u', St::Nu, "in literal null (expecting 'u')");
      case St::Nu: return literal(c, 'l', St::Nul, "in literal null (expecting 'l')");
      case St::Nul: return literal(c, 'l', St::EndValue, "in literal null (expecting 'l')");
      case St::Failed: return Step::Error;
    }
    return Step::Error;
  }

  std::string_view data_;
  bool strictUTF8_;
  bool uniqueKeys_;
  bool whole_ = true;
  St state_ = St::BeginValue;
  bool endTop_ = false;
  std::vector<Parse> parse_;
  Error err_;
  // For the optional checks.
  char32_t escape_ = 0;
  bool pendingHigh_ = false;
  bool inKey_ = false;
  size_t keyStart_ = 0;
  std::vector<std::unordered_set<std::string>> keys_;
};

}  // namespace

// Go's unquoting: escapes resolved, unpaired surrogates and invalid bytes as U+FFFD.
void appendUnescaped(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    if (c == '\\') {
      char e = s[i + 1];
      i += 2;
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t r = hex4(s, i);
          i += 4;
          if (r >= 0xD800 && r < 0xE000) {
            char32_t r2 = 0;
            bool pair = r < 0xDC00 && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u' &&
                        (r2 = hex4(s, i + 2)) >= 0xDC00 && r2 < 0xE000;
            if (pair) {
              r = 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00);
              i += 6;
            } else {
              r = RuneError;
            }
          }
          AppendRune(out, r);
          break;
        }
        default: out += e; break;  // '"', '\\', '/'
      }
    } else if (c < 0x80) {
      size_t j = i + 1;
      while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80 && s[j] != '\\') ++j;
      out.append(s.substr(i, j - i));
      i = j;
    } else {
      DecodedRune r = DecodeRune(s.substr(i));
      if (r.rune == RuneError && r.width == 1) {
        AppendRune(out, RuneError);
      } else {
        out.append(s.substr(i, r.width));
      }
      i += r.width;
    }
  }
}


Error scanValue(std::string_view data, const DecodeOptions& options, bool whole, size_t& valueEnd) {
  // An error at a byte of the input leaves valueEnd as the caller set it, so its value has meaning
  // after success only.
  return Scanner(data, options).Run(whole, valueEnd);
}

}  // namespace base::json::detail
