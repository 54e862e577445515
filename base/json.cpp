/*
 * Decodes JSON text in two passes. Check first scans the syntax and sets end_ to where the value
 * stops; the readers then move pos_ over the same bytes and rely on that scan instead of checking
 * the grammar again, so Check has to succeed before they run. Each reader consumes exactly one
 * value, which leaves the loops over elements and keys at a comma or a closing bracket. A type
 * mismatch is kept in first_ while reading goes on, whereas Fail also sets stopped_, which makes
 * Peek give Stop and ends the loops. The accessors of Value, the matching of record keys and the
 * decoding of times are here too.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>

#include "base/json_internal.h"
#include "base/strconv.h"
#include "base/unicode.h"

namespace base::json {
namespace {

using detail::isDigit;
using detail::isSpace;

// Bytes of numbers and of true, false and null.
bool isScalarByte(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || c == 'E' || c == '-' || c == '+' || c == '.';
}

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
    // Lowering before raising brings together characters that share a lower-case form but not an
    // upper-case one, as the Kelvin sign and k do in Unicode.
    AppendRune(out, ToUpper(ToLower(r.rune)));
    i += r.width;
  }
  return out;
}

// The accessors return references, so a value of another kind needs a lasting empty object to
// refer to; a temporary would be gone on return.
const std::string kEmptyString;
const Value::Array kEmptyArray;
const Value::Object kEmptyObject;

}  // namespace

// ---- Value ----

Value::Value(double d)
    : v_(Number{std::isfinite(d) ? detail::formatFloat(d, 64) : detail::nonFiniteText(d)}) {}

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
  // The number must be used up to its last byte: for 1.0 or 1e3 the parse stops after the 1, and
  // the result is no integer.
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
  // Content of another kind is dropped here, and references to it obtained earlier become invalid.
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
  // The map compares std::string keys only, so each lookup builds one from the view.
  auto it = o->find(std::string(key));
  return it == o->end() ? nullptr : &it->second;
}

Error Codec<Time>::Decode(std::string_view text, Time& out) {
  if (text.empty() || text.front() != '"') return NewError("Time.UnmarshalJSON: input is not a JSON string");
  std::string s;
  // A second decoder runs over the quoted text to remove the quotes and resolve escapes before the
  // time is parsed.
  if (Error err = Unmarshal(text, s)) return err;
  Result<Time> t = ParseRFC3339(s);
  if (!t.ok()) return t.error();
  // Written only after parsing succeeded, so a bad time leaves the target as it was.
  out = *t;
  return {};
}

bool Valid(std::string_view data) {
  size_t end = 0;
  return !detail::scanValue(data, {}, true, end);
}

namespace detail {

// ---- Records ----

RecordInfo::RecordInfo(std::string_view name, const FieldInfo* fields, size_t count)
    : name_(name), fields_(fields), count_(count) {
  // Entry i belongs to fields_[i]. Folding the declared keys once leaves Match only the incoming
  // key to fold. The fields themselves are not copied, so their array must outlive this object.
  folded_.reserve(count);
  for (size_t i = 0; i < count; ++i) folded_.push_back(foldKey(fields[i].key));
}

const FieldInfo* RecordInfo::Match(std::string_view key, bool exact) const {
  // Exact matches get a full pass of their own, so a later exact key beats an earlier folded one:
  // with fields ID and id, the key id selects the second and Id the first.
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
  // A syntax error returns before any target is touched. When whole is false, text after the first
  // value lies beyond end_ and is not read.
  if (Error err = scanValue(data_, options_, whole, end)) return err;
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
  // Peek consumes white space but not the value, so pos_ is at the value's first byte afterwards;
  // the readers depend on that.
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
    // After the syntax check only a digit or a minus sign can be left here.
    default: return Next::Number;
  }
}

void Decoder::Skip() {
  if (stopped_) return;
  // Needed before the loop, which at depth 0 would take one space for the whole value and stop.
  skipSpace();
  // Counting brackets instead of recursing keeps the stack flat. A scalar or string ends after one
  // round; [1,{"a":2}] goes through depths 1, 2, 1 and 0.
  size_t depth = 0;
  do {
    if (pos_ >= end_) return;
    char c = data_[pos_];
    // Strings are passed in one go because brackets inside them must not change the depth.
    if (c == '"') {
      for (++pos_; pos_ < end_ && data_[pos_] != '"'; ++pos_) {
        // Steps over the escaped byte as well, so that an escaped quote does not end the string.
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
      while (pos_ < end_ && isScalarByte(static_cast<unsigned char>(data_[pos_]))) ++pos_;
    }
  } while (depth > 0);
}

void Decoder::noteError(Error err) {
  if (!first_) first_ = std::move(err);
}

void Decoder::Fail(Error err) {
  // Unlike noteError this overwrites, so the error that ended decoding is reported even if a
  // mismatch was noted earlier.
  first_ = std::move(err);
  stopped_ = true;
}

void Decoder::Mismatch(TypeNameFn type) {
  // Indexed by the value of Next, so the order must follow that enum. Stop has no entry and
  // returns before the lookup.
  static constexpr const char* kKinds[] = {"null", "bool", "number", "string", "array", "object"};
  Next next = Peek();
  if (next == Next::Stop) return;
  Skip();
  typeError(kKinds[static_cast<int>(next)], type);
}

void Decoder::typeError(std::string_view what, TypeNameFn type) {
  std::string text = "json: cannot unmarshal " + std::string(what) + " into Go ";
  if (!record_.empty() || !path_.empty()) {
    // The record named is the innermost, but the keys start from the top: key b of a record Inner,
    // held under key a, reads Inner.a.b.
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

bool Decoder::expect(Next kind, TypeNameFn type) {
  Next next = Peek();
  if (next == Next::Stop) return false;
  if (next == Next::Null) {
    // A null counts as read but is no error; the false result makes callers leave their target
    // alone.
    pos_ += 4;
    return false;
  }
  if (next != kind) {
    Mismatch(type);
    return false;
  }
  return true;
}

bool Decoder::ReadBool(bool& out, TypeNameFn type) {
  if (!expect(Next::Bool, type)) return false;
  out = data_[pos_] == 't';
  pos_ += out ? 4 : 5;
  return true;
}

bool Decoder::ReadInt(int64_t& out, int bits, TypeNameFn type) {
  if (!expect(Next::Number, type)) return false;
  std::string_view text = numberText();
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A fraction or exponent stops the parse early and is refused, even where the value is whole, as
  // in 1e3.
  bool ok = ec == std::errc() && ptr == text.data() + text.size();
  if (ok && bits < 64) {
    // For 8 bits the limit is 128, which allows -128 to 127. At 64 bits from_chars has already
    // checked the range, and negating the limit would overflow.
    int64_t limit = int64_t{1} << (bits - 1);
    ok = v >= -limit && v < limit;
  }
  if (!ok) {
    // numberText has already consumed the number, so Mismatch would wrongly skip the value after
    // it.
    typeError("number " + std::string(text), type);
    return false;
  }
  out = v;
  return true;
}

bool Decoder::ReadUint(uint64_t& out, int bits, TypeNameFn type) {
  if (!expect(Next::Number, type)) return false;
  std::string_view text = numberText();
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  bool ok = ec == std::errc() && ptr == text.data() + text.size();
  // For 8 bits the bound is 256. The guard matters because shifting a 64-bit value by 64 is
  // undefined. A minus sign was already refused by the unsigned parse.
  if (ok && bits < 64) ok = v < (uint64_t{1} << bits);
  if (!ok) {
    typeError("number " + std::string(text), type);
    return false;
  }
  out = v;
  return true;
}

bool Decoder::ReadFloat(double& out, int bits, TypeNameFn type) {
  if (!expect(Next::Number, type)) return false;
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
  if (!expect(Next::String, type)) return false;
  // Cleared only once a string is certain, so null or a mismatch keeps the old text;
  // readStringBody itself appends.
  out.clear();
  readStringBody(out);
  return true;
}

void Decoder::readStringBody(std::string& out) {
  // Expects pos_ at the opening quote and leaves it just after the closing one.
  size_t start = ++pos_;
  bool plain = true;
  while (pos_ < end_ && data_[pos_] != '"') {
    unsigned char c = data_[pos_];
    if (c == '\\') {
      plain = false;
      ++pos_;
    } else if (c >= 0x80) {
      // Bytes outside ASCII rule out the direct copy too, since invalid UTF-8 has to be replaced.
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

// Every level of a nested value costs stack here: its own frame holds no
// container, key or element, which live in out and in the helpers below.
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
      // No constructor takes number text, so the variant is set directly. Keeping the text
      // unconverted preserves integers too large for 64 bits.
      out.v_ = Value::Number{std::string(numberText())};
      return;
    case Next::String:
      readStringValue(out);
      return;
    case Next::Array:
      readArrayValue(out);
      return;
    case Next::Object:
      readObjectValue(out);
      return;
  }
}

void Decoder::readStringValue(Value& out) {
  std::string s;
  readStringBody(s);
  out = Value(std::move(s));
}

void Decoder::readArrayValue(Value& out) {
  // An array already held is reused, hence the clear: old elements must not precede the new ones.
  Value::Array& a = out.MutableArray();
  a.clear();
  EnterArray();
  while (NextElement()) ReadValue(a.emplace_back());
}

void Decoder::readObjectValue(Value& out) {
  Value::Object& o = out.MutableObject();
  o.clear();
  EnterObject();
  std::string key;
  while (NextKey(key)) {
    // Of repeated keys the last wins.
    Value& elem = o.insert_or_assign(key, Value()).first->second;
    // The reference stays good during the nested read because map nodes do not move.
    ReadValue(elem);
  }
}

void Decoder::ReadRaw(RawMessage& out) {
  // Only Stop is turned away: a null is stored as the text null.
  if (Peek() == Next::Stop) return;
  out.Text = std::string(ReadText());
}

std::string_view Decoder::ReadText() {
  // Skipped before start is taken, so the text begins at the value itself; white space inside the
  // value is kept.
  skipSpace();
  size_t start = pos_;
  Skip();
  return data_.substr(start, pos_ - start);
}

void Decoder::ReadRecord(const RecordInfo& info, void* record, TypeNameFn type) {
  if (!expect(Next::Object, type)) return;
  const std::string_view outerRecord = record_;
  const size_t outerDepth = path_.size();
  EnterObject();
  std::string key;
  while (NextKey(key)) {
    const FieldInfo* field = info.Match(key, options_.ExactKeys);
    if (!field) {
      if (options_.DisallowUnknownFields) noteError(NewError("json: unknown field " + Quote(key)));
      // The value has to be passed even when its key is unknown, or NextKey would start in the
      // middle of the member.
      Skip();
      continue;
    }
    // The record name and key are set just for this field's decoding, so errors in nested values
    // carry the full path, and are put back before the next key.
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
  // The first element has no comma before it and later ones do; the syntax check has already
  // refused misplaced commas. For [1,2] the calls give true, true, false, the last one consuming
  // the bracket.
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
  // The buffer is shared by all keys of an object, and readStringBody appends to it.
  key.clear();
  readStringBody(key);
  skipSpace();
  // The caller is now in front of the member's value and must read or skip it before asking for
  // another key.
  ++pos_;  // ':'
  return true;
}

}  // namespace detail
}  // namespace base::json
