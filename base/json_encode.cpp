/*
 * Turns values into compact JSON text with Go's escapes, and can lay such text out with
 * indentation. The encoder methods append to one shared buffer, out_, in document order, and the
 * first error is kept in err_, so callers learn the outcome from Finish. Text that is already JSON
 * passes the scanner's syntax check before it is copied in, because the compacting step relies on
 * its input being well formed.
 */
#include <charconv>
#include <cmath>

#include "base/json_internal.h"
#include "base/strconv.h"
#include "base/unicode.h"

namespace base::json {
namespace detail {
namespace {

constexpr char kHex[] = "0123456789abcdef";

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

}  // namespace

// Go's text of a float: shortest exact digits, exponent form outside
// [1e-6, 1e21), and "e-07" shortened to "e-7".
std::string formatFloat(double v, int bits) {
  double a = std::fabs(v);
  char fmt = 'f';
  if (a != 0) {
    // For 32 bits the limits are compared as floats: 1e-6f widened to double is about
    // 9.99999997e-7, which a double comparison would put below 1e-6 and so into exponent form.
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

// Go's string encoding with HTML escaping on.
void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  // start marks the first byte not yet copied; plain bytes just advance i, and an escape first
  // flushes the run from start to i.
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
    // Width 1 tells a broken byte from a real U+FFFD in the input, which takes three bytes and is
    // copied unchanged. Decoding resumes at the very next byte.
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

void Encoder::Int(int64_t v) {
  // The longest int64_t text, -9223372036854775808, has 20 characters, so the conversion can't run
  // out of room and ec needs no check.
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
      // Number text goes out as stored, without reformatting; an empty text, a lone "-" or a start
      // such as "+1" or ".5" is refused.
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
        // The array may stay unclosed here, since Finish returns the error instead of the partial
        // text.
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
  // Must come before appendCompact, which assumes closed strings and complete escapes. With whole
  // set to true, a second value after the first is refused too.
  if (Error err = scanValue(*text, {}, true, end)) {
    Fail(NewError(prefix + err.Text()));
    return;
  }
  appendCompact(out_, *text);
}

void Encoder::WriteRecord(const RecordInfo& info, const void* record) {
  out_ += '{';
  // A flag rather than the field's position decides on the comma, since leading fields may be
  // skipped as empty.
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
  // Later errors are dropped, so the one reported is the first that occurred.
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
  // Holds back the line break after an opening bracket until the next byte shows whether the
  // container is empty: [] stays on one line, while [1] becomes three.
  bool needIndent = false;
  bool inString = false;
  for (size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    if (inString) {
      out += c;
      if (c == '\\') {
        // The input must be complete JSON, so a byte follows the backslash; copying it here keeps
        // \" from ending the string.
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

Result<std::string> Codec<Time>::Encode(const Time& t) {
  int year = t.Year();
  // RFC 3339 years have exactly four digits, so other years are an error rather than malformed
  // text.
  if (year < 0 || year >= 10000) return NewError("Time.MarshalJSON: year outside of range [0,9999]");
  std::string text;
  detail::appendQuoted(text, t.Format(RFC3339Nano));
  return text;
}

}  // namespace base::json
