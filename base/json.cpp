#include "base/json.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "base/strconv.h"
#include "base/unicode.h"

namespace base::json {
namespace {

// Deeper input is refused rather than risking the stack.
constexpr size_t kMaxDepth = 10000;

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hexValue(unsigned char c) {
  if (isDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// A byte as syntax errors show it: 'x', '\n', 'é' for 0xE9.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return R"('\'')";
  if (c == '"') return R"('"')";
  std::string q = Quote(EncodeRune(c));
  q.front() = '\'';
  q.back() = '\'';
  return q;
}

char32_t hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return RuneError;
  char32_t r = 0;
  for (size_t k = 0; k < 4; ++k) {
    unsigned char c = s[i + k];
    if (!isHex(c)) return RuneError;
    r = r * 16 + static_cast<char32_t>(hexValue(c));
  }
  return r;
}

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
      if (state_ == St::InString && !pendingHigh_) {
        if (!skipPlainString(i)) return err_;
        if (i == n) break;
      }
      Step r = step(static_cast<unsigned char>(data_[i]), i);
      if (r == Step::Error) return err_;
      if (!whole && r == Step::End) {
        valueEnd = i;
        return {};
      }
      if (!whole && r == Step::EndContainer && parse_.empty()) {
        valueEnd = i + 1;
        return {};
      }
    }
    valueEnd = n;
    pendingHigh_ = false;  // the end of input is reported as such
    if (whole) {
      if (endTop_) return {};
      step(' ', n);
      if (endTop_) return {};
      if (err_) return err_;
      return NewError("unexpected end of JSON input");
    }
    if (step(' ', n) == Step::End) return {};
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
      case '{': state_ = St::BeginStringOrEmpty; return push(c, ObjectKey);
      case '[': state_ = St::BeginValueOrEmpty; return push(c, ArrayValue);
      case '"': state_ = St::InString; inKey_ = false; return Step::Continue;
      case '-': state_ = St::Neg; return Step::Continue;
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

// Go's folding of keys for case-insensitive matching.
std::string foldKey(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
      ++i;
      continue;
    }
    DecodedRune r = DecodeRune(s.substr(i));
    AppendRune(out, ToUpper(ToLower(r.rune)));
    i += r.width;
  }
  return out;
}

// Go's text of a float: shortest exact digits, exponent form outside
// [1e-6, 1e21), and "e-07" shortened to "e-7".
std::string formatFloat(double v, int bits) {
  double a = std::fabs(v);
  char fmt = 'f';
  if (a != 0) {
    if (bits == 64 ? (a < 1e-6 || a >= 1e21)
                   : (static_cast<float>(a) < 1e-6f || static_cast<float>(a) >= 1e21f)) {
      fmt = 'e';
    }
  }
  std::string s = FormatFloat(v, fmt, -1, bits);
  size_t n = s.size();
  if (fmt == 'e' && n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
    s[n - 2] = s[n - 1];
    s.pop_back();
  }
  return s;
}

std::string nonFiniteText(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

constexpr char kHex[] = "0123456789abcdef";

// Go's string encoding with HTML escaping on.
void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = s[i];
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
      }
      start = ++i;
      continue;
    }
    DecodedRune r = DecodeRune(s.substr(i));
    if (r.rune == RuneError && r.width == 1) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      out.append(s.substr(start, i - start));
      out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += r.width;
      start = i;
      continue;
    }
    i += r.width;
  }
  out.append(s.substr(start));
  out += '"';
}

// Valid JSON text without white space, with the encoder's escapes inside strings.
void appendCompact(std::string& out, std::string_view s) {
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (inString) {
      if (c == '\\') {
        out += s.substr(i, 2);
        ++i;
        continue;
      }
      if (c == '"') inString = false;
      if (c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        continue;
      }
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
      if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 2;
        continue;
      }
      out += static_cast<char>(c);
      continue;
    }
    if (isSpace(c)) continue;
    if (c == '"') inString = true;
    out += static_cast<char>(c);
  }
}

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

const std::string kEmptyString;
const Value::Array kEmptyArray;
const Value::Object kEmptyObject;

}  // namespace

// ---- Value ----

Value::Value(double d)
    : v_(Number{std::isfinite(d) ? formatFloat(d, 64) : nonFiniteText(d)}) {}

bool Value::AsBool() const {
  const bool* b = std::get_if<bool>(&v_);
  return b && *b;
}

double Value::AsDouble() const {
  const Number* n = std::get_if<Number>(&v_);
  if (!n) return 0;
  const std::string& t = n->text;
  double d = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Too large is an infinity, too small a zero, as parsing rounds them.
    size_t e = t.find_first_of("eE");
    bool tiny = e != std::string::npos && e + 1 < t.size() && t[e + 1] == '-';
    bool negative = !t.empty() && t[0] == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (ec != std::errc()) return 0;
  return d;
}

std::optional<int64_t> Value::AsInt() const {
  const Number* n = std::get_if<Number>(&v_);
  if (!n) return std::nullopt;
  const std::string& t = n->text;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

const std::string& Value::NumberText() const {
  const Number* n = std::get_if<Number>(&v_);
  return n ? n->text : kEmptyString;
}

const std::string& Value::AsString() const {
  const std::string* s = std::get_if<std::string>(&v_);
  return s ? *s : kEmptyString;
}

const Value::Array& Value::AsArray() const {
  const Array* a = std::get_if<Array>(&v_);
  return a ? *a : kEmptyArray;
}

const Value::Object& Value::AsObject() const {
  const Object* o = std::get_if<Object>(&v_);
  return o ? *o : kEmptyObject;
}

Value::Array& Value::MutableArray() {
  if (!IsArray()) v_ = Array{};
  return std::get<Array>(v_);
}

Value::Object& Value::MutableObject() {
  if (!IsObject()) v_ = Object{};
  return std::get<Object>(v_);
}

const Value* Value::Find(std::string_view key) const {
  const Object* o = std::get_if<Object>(&v_);
  if (!o) return nullptr;
  auto it = o->find(std::string(key));
  return it == o->end() ? nullptr : &it->second;
}

Result<std::string> Codec<Time>::Encode(const Time& t) {
  int year = t.Year();
  if (year < 0 || year >= 10000) return NewError("Time.MarshalJSON: year outside of range [0,9999]");
  std::string text;
  appendQuoted(text, t.Format(RFC3339Nano));
  return text;
}

Error Codec<Time>::Decode(std::string_view text, Time& out) {
  if (text.empty() || text.front() != '"') return NewError("Time.UnmarshalJSON: input is not a JSON string");
  std::string s;
  if (Error err = Unmarshal(text, s)) return err;
  Result<Time> t = ParseRFC3339(s);
  if (!t.ok()) return t.error();
  out = *t;
  return {};
}

bool Valid(std::string_view data) {
  size_t end = 0;
  return !Scanner(data, {}).Run(true, end);
}

namespace detail {

// ---- Records ----

RecordInfo::RecordInfo(std::string_view name, const FieldInfo* fields, size_t count)
    : name_(name), fields_(fields), count_(count) {
  folded_.reserve(count);
  for (size_t i = 0; i < count; ++i) folded_.push_back(foldKey(fields[i].key));
}

const FieldInfo* RecordInfo::Match(std::string_view key, bool exact) const {
  for (size_t i = 0; i < count_; ++i) {
    if (fields_[i].key == key) return &fields_[i];
  }
  if (exact) return nullptr;
  std::string folded = foldKey(key);
  for (size_t i = 0; i < count_; ++i) {
    if (folded_[i] == folded) return &fields_[i];
  }
  return nullptr;
}

// ---- Decoder ----

Error Decoder::Check(bool whole) {
  size_t end = 0;
  if (Error err = Scanner(data_, options_).Run(whole, end)) return err;
  end_ = end;
  pos_ = 0;
  return {};
}

Error Decoder::Done() const { return first_; }

void Decoder::skipSpace() {
  while (pos_ < end_ && isSpace(static_cast<unsigned char>(data_[pos_]))) ++pos_;
}

Next Decoder::Peek() {
  if (stopped_) return Next::Stop;
  skipSpace();
  if (pos_ >= end_) {
    Fail(NewError("unexpected end of JSON input"));
    return Next::Stop;
  }
  switch (data_[pos_]) {
    case 'n': return Next::Null;
    case 't': case 'f': return Next::Bool;
    case '"': return Next::String;
    case '[': return Next::Array;
    case '{': return Next::Object;
    default: return Next::Number;
  }
}

void Decoder::Skip() {
  if (stopped_) return;
  skipSpace();
  size_t depth = 0;
  do {
    if (pos_ >= end_) return;
    char c = data_[pos_];
    if (c == '"') {
      for (++pos_; pos_ < end_ && data_[pos_] != '"'; ++pos_) {
        if (data_[pos_] == '\\') ++pos_;
      }
      ++pos_;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++pos_;
    } else if (c == '}' || c == ']') {
      --depth;
      ++pos_;
    } else if (c == ',' || c == ':' || isSpace(static_cast<unsigned char>(c))) {
      ++pos_;
    } else {
      while (pos_ < end_ && (std::isalnum(static_cast<unsigned char>(data_[pos_])) || data_[pos_] == '-' ||
                             data_[pos_] == '+' || data_[pos_] == '.')) {
        ++pos_;
      }
    }
  } while (depth > 0);
}

void Decoder::noteError(Error err) {
  if (!first_) first_ = std::move(err);
}

void Decoder::Fail(Error err) {
  first_ = std::move(err);
  stopped_ = true;
}

void Decoder::Mismatch(TypeNameFn type) {
  static constexpr const char* kKinds[] = {"null", "bool", "number", "string", "array", "object"};
  Next next = Peek();
  if (next == Next::Stop) return;
  Skip();
  typeError(kKinds[static_cast<int>(next)], type);
}

void Decoder::typeError(std::string_view what, TypeNameFn type) {
  std::string text = "json: cannot unmarshal " + std::string(what) + " into Go ";
  if (!record_.empty() || !path_.empty()) {
    text += "struct field " + std::string(record_) + ".";
    for (size_t i = 0; i < path_.size(); ++i) {
      if (i > 0) text += '.';
      text += path_[i];
    }
  } else {
    text += "value";
  }
  noteError(NewError(text + " of type " + type()));
}

std::string_view Decoder::numberText() {
  size_t start = pos_;
  while (pos_ < end_) {
    char c = data_[pos_];
    if (!(isDigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) break;
    ++pos_;
  }
  return data_.substr(start, pos_ - start);
}

bool Decoder::ReadBool(bool& out, TypeNameFn type) {
  Next next = Peek();
  if (next == Next::Stop) return false;
  if (next == Next::Null) {
    pos_ += 4;
    return false;
  }
  if (next != Next::Bool) {
    Mismatch(type);
    return false;
  }
  out = data_[pos_] == 't';
  pos_ += out ? 4 : 5;
  return true;
}

bool Decoder::ReadInt(int64_t& out, int bits, TypeNameFn type) {
  Next next = Peek();
  if (next == Next::Stop) return false;
  if (next == Next::Null) {
    pos_ += 4;
    return false;
  }
  if (next != Next::Number) {
    Mismatch(type);
    return false;
  }
  std::string_view text = numberText();
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  bool ok = ec == std::errc() && ptr == text.data() + text.size();
  if (ok && bits < 64) {
    int64_t limit = int64_t{1} << (bits - 1);
    ok = v >= -limit && v < limit;
  }
  if (!ok) {
    typeError("number " + std::string(text), type);
    return false;
  }
  out = v;
  return true;
}

bool Decoder::ReadUint(uint64_t& out, int bits, TypeNameFn type) {
  Next next = Peek();
  if (next == Next::Stop) return false;
  if (next == Next::Null) {
    pos_ += 4;
    return false;
  }
  if (next != Next::Number) {
    Mismatch(type);
    return false;
  }
  std::string_view text = numberText();
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  bool ok = ec == std::errc() && ptr == text.data() + text.size();
  if (ok && bits < 64) ok = v < (uint64_t{1} << bits);
  if (!ok) {
    typeError("number " + std::string(text), type);
    return false;
  }
  out = v;
  return true;
}

bool Decoder::ReadFloat(double& out, int bits, TypeNameFn type) {
  Next next = Peek();
  if (next == Next::Stop) return false;
  if (next == Next::Null) {
    pos_ += 4;
    return false;
  }
  if (next != Next::Number) {
    Mismatch(type);
    return false;
  }
  std::string_view text = numberText();
  Result<double> v = ParseFloat(text, bits);
  if (!v.ok()) {
    typeError("number " + std::string(text), type);
    return false;
  }
  out = *v;
  return true;
}

bool Decoder::ReadString(std::string& out, TypeNameFn type) {
  Next next = Peek();
  if (next == Next::Stop) return false;
  if (next == Next::Null) {
    pos_ += 4;
    return false;
  }
  if (next != Next::String) {
    Mismatch(type);
    return false;
  }
  out.clear();
  readStringBody(out);
  return true;
}

void Decoder::readStringBody(std::string& out) {
  size_t start = ++pos_;
  bool plain = true;
  while (pos_ < end_ && data_[pos_] != '"') {
    unsigned char c = data_[pos_];
    if (c == '\\') {
      plain = false;
      ++pos_;
    } else if (c >= 0x80) {
      plain = false;
    }
    ++pos_;
  }
  std::string_view body = data_.substr(start, pos_ - start);
  ++pos_;
  if (plain) {
    out.append(body);
  } else {
    appendUnescaped(out, body);
  }
}

void Decoder::ReadValue(Value& out) {
  switch (Peek()) {
    case Next::Stop: return;
    case Next::Null:
      pos_ += 4;
      out = Value();
      return;
    case Next::Bool: {
      bool b = data_[pos_] == 't';
      pos_ += b ? 4 : 5;
      out = Value(b);
      return;
    }
    case Next::Number:
      out = Value();
      out.v_ = Value::Number{std::string(numberText())};
      return;
    case Next::String: {
      std::string s;
      readStringBody(s);
      out = Value(std::move(s));
      return;
    }
    case Next::Array: {
      Value::Array a;
      EnterArray();
      while (NextElement()) ReadValue(a.emplace_back());
      out = Value(std::move(a));
      return;
    }
    case Next::Object: {
      Value::Object o;
      EnterObject();
      std::string key;
      while (NextKey(key)) {
        Value elem;
        ReadValue(elem);
        o.insert_or_assign(key, std::move(elem));
      }
      out = Value(std::move(o));
      return;
    }
  }
}

void Decoder::ReadRaw(RawMessage& out) {
  if (Peek() == Next::Stop) return;
  out.Text = std::string(ReadText());
}

std::string_view Decoder::ReadText() {
  skipSpace();
  size_t start = pos_;
  Skip();
  return data_.substr(start, pos_ - start);
}

void Decoder::ReadRecord(const RecordInfo& info, void* record, TypeNameFn type) {
  Next next = Peek();
  if (next == Next::Stop) return;
  if (next == Next::Null) {
    pos_ += 4;
    return;
  }
  if (next != Next::Object) {
    Mismatch(type);
    return;
  }
  const std::string_view outerRecord = record_;
  const size_t outerDepth = path_.size();
  EnterObject();
  std::string key;
  while (NextKey(key)) {
    const FieldInfo* field = info.Match(key, options_.ExactKeys);
    if (!field) {
      if (options_.DisallowUnknownFields) noteError(NewError("json: unknown field " + Quote(key)));
      Skip();
      continue;
    }
    record_ = info.name();
    path_.push_back(field->key);
    field->decode(*this, record);
    path_.resize(outerDepth);
    record_ = outerRecord;
  }
}

void Decoder::EnterArray() {
  skipSpace();
  ++pos_;
}

bool Decoder::NextElement() {
  if (stopped_) return false;
  skipSpace();
  if (pos_ >= end_) return false;
  if (data_[pos_] == ']') {
    ++pos_;
    return false;
  }
  if (data_[pos_] == ',') ++pos_;
  return true;
}

void Decoder::EnterObject() {
  skipSpace();
  ++pos_;
}

bool Decoder::NextKey(std::string& key) {
  if (stopped_) return false;
  skipSpace();
  if (pos_ >= end_) return false;
  if (data_[pos_] == '}') {
    ++pos_;
    return false;
  }
  if (data_[pos_] == ',') {
    ++pos_;
    skipSpace();
  }
  key.clear();
  readStringBody(key);
  skipSpace();
  ++pos_;  // ':'
  return true;
}

// ---- Encoder ----

void Encoder::Int(int64_t v) {
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, ptr);
}

void Encoder::Uint(uint64_t v) {
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, ptr);
}

void Encoder::Float(double v, int bits) {
  if (!std::isfinite(v)) {
    Fail(NewError("json: unsupported value: " + nonFiniteText(v)));
    return;
  }
  out_ += formatFloat(v, bits);
}

void Encoder::String(std::string_view s) { appendQuoted(out_, s); }

void Encoder::Key(std::string_view key) {
  appendQuoted(out_, key);
  out_ += ':';
}

void Encoder::WriteValue(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: Null(); return;
    case Value::Kind::Bool: Bool(v.AsBool()); return;
    case Value::Kind::Number: {
      const std::string& text = v.NumberText();
      if (text.empty() || !(text[0] == '-' ? text.size() > 1 && isDigit(text[1]) : isDigit(text[0]))) {
        Fail(NewError("json: unsupported value: " + text));
        return;
      }
      out_ += text;
      return;
    }
    case Value::Kind::String: String(v.AsString()); return;
    case Value::Kind::Array: {
      out_ += '[';
      bool first = true;
      for (const Value& elem : v.AsArray()) {
        if (!first) out_ += ',';
        first = false;
        WriteValue(elem);
        if (failed()) return;
      }
      out_ += ']';
      return;
    }
    case Value::Kind::Object: {
      out_ += '{';
      bool first = true;
      for (const auto& [key, elem] : v.AsObject()) {
        if (!first) out_ += ',';
        first = false;
        Key(key);
        WriteValue(elem);
        if (failed()) return;
      }
      out_ += '}';
      return;
    }
  }
}

void Encoder::WriteRaw(const RawMessage& raw) {
  if (raw.Text.empty()) {
    Null();
    return;
  }
  WriteCodec(raw.Text, "json.RawMessage");
}

void Encoder::WriteCodec(const Result<std::string>& text, std::string_view type) {
  const std::string prefix = "json: error calling MarshalJSON for type " + std::string(type) + ": ";
  if (!text.ok()) {
    Fail(WrapErrors(prefix + text.error().Text(), {text.error()}));
    return;
  }
  size_t end = 0;
  if (Error err = Scanner(*text, {}).Run(true, end)) {
    Fail(NewError(prefix + err.Text()));
    return;
  }
  appendCompact(out_, *text);
}

void Encoder::WriteRecord(const RecordInfo& info, const void* record) {
  out_ += '{';
  bool first = true;
  for (const FieldInfo& field : info) {
    if ((field.options & OmitEmpty) && field.empty(record)) continue;
    if (!first) out_ += ',';
    first = false;
    Key(field.key);
    field.encode(*this, record);
    if (failed()) return;
  }
  out_ += '}';
}

void Encoder::Fail(Error err) {
  if (!err_) err_ = std::move(err);
}

Result<std::string> Encoder::Finish() {
  if (err_) return err_;
  return std::move(out_);
}

std::string Indent(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool needIndent = false;
  bool inString = false;
  for (size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    if (inString) {
      out += c;
      if (c == '\\') {
        out += compact[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (needIndent && c != ']' && c != '}') {
      needIndent = false;
      newline(out, ++depth);
    }
    switch (c) {
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[':
        needIndent = true;
        out += c;
        break;
      case ',':
        out += c;
        newline(out, depth);
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        if (needIndent) {
          needIndent = false;
        } else {
          newline(out, --depth);
        }
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace detail
}  // namespace base::json
