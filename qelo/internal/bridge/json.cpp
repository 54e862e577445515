/*
 * Writes host values as JSON and reads them back by walking a type descriptor next to an untyped
 * pointer to the value. encode and decode call themselves for elements, pointer targets and record
 * fields, and reach the memory through the type's ValueOps. Both try the type's own hook first,
 * then its text form, then what a wrapper holds, and last its kind. Errors are kept in the Encoder
 * or Decoder and come out at Finish or Done, so encode and decode themselves return nothing.
 */
#include "qelo/internal/bridge/json.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "base/format.h"

namespace bridge {
namespace {

using base::json::detail::Decoder;
using base::json::detail::Encoder;
using base::json::detail::Next;
using tsgen::Kind;
using tsgen::Type;

// The decoder asks for a type's name through a plain function; the type being
// read is kept here for it.
thread_local const Type* gMismatch = nullptr;
std::string mismatchName() { return gMismatch ? gMismatch->text() : "value"; }

// Must set gMismatch before the call, as the name function takes no argument and can find the type
// only there.
void mismatch(Decoder& d, const Type& t) {
  gMismatch = &t;
  d.Mismatch(&mismatchName);
}

bool scalar(Kind k) { return k == Kind::Bool || k == Kind::String || tsgen::IsNumberKind(k); }

// Lists and fixed arrays of bytes travel as one Base64 text (standard
// alphabet, padded), as the page's declarations say; a list of numbers is
// read too.
bool byteSequence(const Type& t) {
  return (t.kind() == Kind::List || t.kind() == Kind::Array) && t.elem() && t.elem()->kind() == Kind::Uint8;
}

// Takes the address of element 0 as the start of all n bytes, so the storage must be contiguous.
// An empty list has no element 0 and is written as "" without asking for it.
void encodeBytes(Encoder& e, const Type& t, const void* v) {
  size_t n = t.ops().size(v);
  const char* data = n > 0 ? static_cast<const char*>(t.ops().at(v, 0)) : nullptr;
  e.String(base::Base64Encode(std::string_view(data, n)));
}

void decodeBytes(Decoder& d, const Type& t, void* v) {
  std::string text;
  d.ReadString(text, &mismatchName);
  base::Result<std::string> bytes = base::Base64Decode(text);
  // Bad Base64 ends here, before the old contents are touched.
  if (!bytes.ok()) return d.Fail(bytes.error());
  const tsgen::ValueOps& ops = t.ops();
  if (t.kind() == Kind::List) {
    ops.clear(v);
    for (char b : *bytes) *static_cast<uint8_t*>(ops.append(v)) = static_cast<uint8_t>(b);
    return;
  }
  // A fixed array takes what fits and is zero past the text's end, as from a list.
  for (size_t i = 0; i < t.len(); ++i) {
    *static_cast<uint8_t*>(const_cast<void*>(ops.at(v, i))) = i < bytes->size() ? static_cast<uint8_t>((*bytes)[i]) : 0;
  }
}

void encode(Encoder& e, const Type& t, const void* v);

// Text of a map key: strings as they are, numbers in their JSON form, others
// by their text form.
base::Result<std::string> keyText(const Type& t, const void* k) {
  if (t.wraps()) return keyText(*t.elem(), t.ops().cinner(k));
  if (t.kind() == Kind::String) return *static_cast<const std::string*>(k);
  if (tsgen::IsNumberKind(t.kind())) {
    // A separate encoder yields the bare number text, such as 10, which the caller then writes as
    // the quoted key "10".
    Encoder e;
    t.ops().encode(&e, k);
    return e.Finish();
  }
  if (t.ops().marshalText) return t.ops().marshalText(k);
  return base::Errorf("json: unsupported type: %s", t.text());
}

// Follows the path from the record to the field, through embedded records and pointers. A null
// return means an embedded pointer on the way is absent, so its fields have no storage to read.
const void* fieldValue(const tsgen::Field& f, const void* record) {
  const void* at = record;
  for (const tsgen::Field::Step& s : f.path) {
    at = s.member->cat(at);
    if (s.viaPointer) {
      at = s.member->type().ops().deref(at);
      if (at == nullptr) return nullptr;
    }
  }
  return at;
}

void encodeRecord(Encoder& e, const Type& t, const void* v) {
  e.Put('{');
  bool first = true;
  for (const tsgen::Field& f : t.jsonFields()) {
    const void* fv = fieldValue(f, v);
    if (fv == nullptr) continue;  // behind an absent embedded pointer
    tsgen::Tag tag = tsgen::parseTag(f.path.back().member->tag);
    if (tag.has("omitempty") && f.typ->ops().empty(fv)) continue;
    if (tag.has("omitzero") && f.typ->ops().zero(fv)) continue;
    if (!first) e.Put(',');
    first = false;
    e.Key(f.name);
    if (f.quoted && scalar(f.typ->kind())) {
      // The value is encoded on its own and its text written as a string: 7 becomes "7", and a
      // string gets a second pair of quotes.
      Encoder inner;
      encode(inner, *f.typ, fv);
      base::Result<std::string> text = inner.Finish();
      if (!text.ok()) return e.Fail(text.error());
      e.String(*text);
    } else {
      encode(e, *f.typ, fv);
    }
    if (e.failed()) return;
  }
  e.Put('}');
}

void encode(Encoder& e, const Type& t, const void* v) {
  const tsgen::ValueOps& ops = t.ops();
  if (ops.encode) return ops.encode(&e, v);
  if (ops.marshalText) {
    base::Result<std::string> text = ops.marshalText(v);
    if (!text.ok()) return e.Fail(text.error());
    return e.String(*text);
  }
  if (t.wraps()) return encode(e, *t.elem(), ops.cinner(v));
  if (byteSequence(t)) return encodeBytes(e, t, v);
  switch (t.kind()) {
    case Kind::Array:
    case Kind::List: {
      e.Put('[');
      size_t n = ops.size(v);
      for (size_t i = 0; i < n && !e.failed(); ++i) {
        if (i > 0) e.Put(',');
        encode(e, *t.elem(), ops.at(v, i));
      }
      e.Put(']');
      return;
    }
    case Kind::Map: {
      // Carries what the callback needs, since it captures nothing and gets this through the void
      // pointer. The element pointers are used after forEach returns, so they must stay valid
      // until the entries are written.
      struct State {
        const Type* key;
        std::vector<std::pair<std::string, const void*>> entries;
        base::Error err;
      } st{t.key(), {}, {}};
      ops.forEach(v, &st, [](void* s, const void* k, const void* elem) {
        auto* state = static_cast<State*>(s);
        // The callback returns nothing and so cannot stop the walk; entries after the first error
        // are passed over.
        if (state->err) return;
        base::Result<std::string> text = keyText(*state->key, k);
        if (!text.ok()) {
          state->err = text.error();
          return;
        }
        state->entries.emplace_back(std::move(*text), elem);
      });
      if (st.err) return e.Fail(st.err);
      // Keys are ordered as text, which makes the output independent of the map's own order: "10"
      // comes before "9".
      std::sort(st.entries.begin(), st.entries.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      e.Put('{');
      for (size_t i = 0; i < st.entries.size() && !e.failed(); ++i) {
        if (i > 0) e.Put(',');
        e.Key(st.entries[i].first);
        encode(e, *t.elem(), st.entries[i].second);
      }
      e.Put('}');
      return;
    }
    case Kind::Pointer: {
      const void* target = ops.deref(v);
      if (target == nullptr) return e.Null();
      return encode(e, *t.elem(), target);
    }
    case Kind::Record:
      return encodeRecord(e, t, v);
    default:
      return e.Fail(base::Errorf("json: unsupported type: %s", t.text()));
  }
}

void decode(Decoder& d, const Type& t, void* v);

void decodeText(Decoder& d, const Type& t, void* v, base::Error (*parse)(std::string_view, void*)) {
  Next next = d.Peek();
  if (next == Next::Null) return d.Skip();
  if (next != Next::String) return mismatch(d, t);
  std::string text;
  d.ReadString(text, &mismatchName);
  if (base::Error err = parse(text, v)) d.Fail(err);
}

// The counterpart of fieldValue for reading into a record: absent embedded pointers are created on
// the way. This happens as soon as one of their keys arrives, before its value is read, so even a
// null value creates the record.
void* fieldTarget(const tsgen::Field& f, void* record, Decoder& d) {
  void* at = record;
  for (const tsgen::Field::Step& s : f.path) {
    at = s.member->at(at);
    if (s.viaPointer) {
      void* target = s.member->type().ops().ensure(at);
      if (target == nullptr) {
        d.Fail(base::Errorf("json: cannot set embedded pointer to unexported struct: %s", s.member->hostName));
        return nullptr;
      }
      at = target;
    }
  }
  return at;
}

// Fields whose key does not arrive keep their old values, as does the whole record on null.
void decodeRecord(Decoder& d, const Type& t, void* v) {
  Next next = d.Peek();
  if (next == Next::Null) return d.Skip();
  if (next != Next::Object) return mismatch(d, t);
  d.EnterObject();
  std::string key;
  const std::vector<tsgen::Field>& fields = t.jsonFields();
  while (d.NextKey(key)) {
    auto f = std::find_if(fields.begin(), fields.end(), [&](const tsgen::Field& f) { return f.name == key; });
    if (f == fields.end()) {
      d.Skip();
      continue;
    }
    void* target = fieldTarget(*f, v, d);
    if (target == nullptr) return;
    if (f->quoted && scalar(f->typ->kind())) {
      if (d.Peek() == Next::Null) {
        d.Skip();
        continue;
      }
      if (d.Peek() != Next::String) {
        mismatch(d, *f->typ);
        continue;
      }
      std::string text;
      d.ReadString(text, &mismatchName);
      // The string's contents are read as JSON text of their own: "7" holds 7, which fits a
      // number. Any failure is replaced by one error naming the text and the type.
      if (base::Error err = DecodeJSON(text, *f->typ, target)) {
        d.Fail(base::Errorf("json: invalid use of ,string struct tag, trying to unmarshal %q into %s", text,
                            f->typ->text()));
      }
    } else {
      decode(d, *f->typ, target);
    }
  }
}

void decode(Decoder& d, const Type& t, void* v) {
  const tsgen::ValueOps& ops = t.ops();
  if (ops.decode) {
    // The hook receives no type, so it is left here for the name in a mismatch error.
    gMismatch = &t;
    return ops.decode(&d, v);
  }
  if (ops.unmarshalText) return decodeText(d, t, v, ops.unmarshalText);
  if (t.wraps()) return decode(d, *t.elem(), ops.inner(v));
  Next next = d.Peek();
  if (next == Next::Stop) return;
  if (next == Next::String && byteSequence(t)) return decodeBytes(d, t, v);
  switch (t.kind()) {
    case Kind::Array: {
      if (next == Next::Null) return d.Skip();
      if (next != Next::Array) return mismatch(d, t);
      if (byteSequence(t)) {
        // Bytes past the list's end are zero, as past a text's end.
        for (size_t j = 0; j < t.len(); ++j) *static_cast<uint8_t*>(const_cast<void*>(ops.at(v, j))) = 0;
      }
      d.EnterArray();
      size_t i = 0;
      while (d.NextElement()) {
        // Elements past the fixed length must still be skipped, to bring the reader to the end of
        // the list.
        if (i < t.len()) {
          decode(d, *t.elem(), const_cast<void*>(ops.at(v, i)));
        } else {
          d.Skip();
        }
        ++i;
      }
      return;
    }
    case Kind::List:
      if (next == Next::Null) return d.Skip(), ops.clear(v);
      if (next != Next::Array) return mismatch(d, t);
      ops.clear(v);
      d.EnterArray();
      while (d.NextElement()) decode(d, *t.elem(), ops.append(v));
      return;
    case Kind::Map: {
      if (next == Next::Null) return d.Skip(), ops.clear(v);
      if (next != Next::Object) return mismatch(d, t);
      // Unlike a list, the map is not emptied, so entries under keys the text does not mention
      // remain.
      d.EnterObject();
      std::string key;
      while (d.NextKey(key)) {
        // The key text is converted to the map's key type here; "x" fails for a map with int keys.
        base::Result<void*> elem = ops.insertText(v, key);
        if (!elem.ok()) return d.Fail(elem.error());
        decode(d, *t.elem(), *elem);
      }
      return;
    }
    case Kind::Pointer: {
      if (next == Next::Null) return d.Skip(), ops.reset(v);
      void* target = ops.ensure(v);
      if (target == nullptr) return d.Fail(base::Errorf("json: cannot read into %s", t.text()));
      return decode(d, *t.elem(), target);
    }
    case Kind::Record:
      return decodeRecord(d, t, v);
    default:
      return d.Fail(base::Errorf("json: cannot unmarshal into unsupported type %s", t.text()));
  }
}

}  // namespace

base::Error AppendJSON(std::string& out, const Type& t, const void* value) {
  Encoder e;
  // Encodes into its own buffer, and out grows only once Finish has succeeded.
  encode(e, t, value);
  base::Result<std::string> text = e.Finish();
  if (!text.ok()) return text.error();
  out += *text;
  return {};
}

base::Result<std::string> EncodeJSON(const Type& t, const void* value) {
  Encoder e;
  encode(e, t, value);
  return e.Finish();
}

base::Error DecodeJSON(std::string_view text, const Type& t, void* value) {
  base::json::DecodeOptions options;
  options.ExactKeys = true;
  options.DisallowDuplicateKeys = true;
  options.DisallowInvalidUTF8 = true;
  Decoder d(text, options);
  // The text is checked first, before decode writes anything, so {"name":1 without its closing
  // brace reports the unexpected end and not the number. Type errors show up only in decode, when
  // earlier fields may already hold new values.
  if (base::Error err = d.Check(true)) return err;
  decode(d, t, value);
  return d.Done();
}

}  // namespace bridge
