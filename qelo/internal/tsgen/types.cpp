/*
 * Works out what the generator needs to know about a described type: its printed name, its source
 * folder, its JSON fields and whether it can be encoded at all. structFields flattens embedded
 * records with Walker and then settles name clashes, and jsonFields keeps that result per type.
 * validate walks a type through its elements and fields, asking special first, because a type with
 * its own encoding is not looked into any further.
 */
#include "qelo/internal/tsgen/types.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "base/strings.h"

namespace tsgen {

bool IsNumberKind(Kind k) {
  switch (k) {
    case Kind::Int: case Kind::Int8: case Kind::Int16: case Kind::Int32: case Kind::Int64:
    case Kind::Uint: case Kind::Uint8: case Kind::Uint16: case Kind::Uint32: case Kind::Uint64:
    case Kind::Float32: case Kind::Float64:
      return true;
    default:
      return false;
  }
}

namespace detail {

std::string unqualified(std::string_view name) {
  // "app::Greeter" -> "Greeter"; template arguments keep their qualification.
  size_t bracket = name.find('<');
  // Only the part before the first < is searched, so "app::Box<app::Item>" becomes
  // "Box<app::Item>"; a search of the whole name would cut inside the arguments.
  std::string_view head = name.substr(0, bracket);
  size_t colon = head.rfind("::");
  if (colon != std::string_view::npos) name.remove_prefix(colon + 2);
  return std::string(name);
}

std::string basicName(Kind k) {
  switch (k) {
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Int8: return "int8";
    case Kind::Int16: return "int16";
    case Kind::Int32: return "int32";
    case Kind::Int64: return "int64";
    case Kind::Uint: return "uint";
    case Kind::Uint8: return "uint8";
    case Kind::Uint16: return "uint16";
    case Kind::Uint32: return "uint32";
    case Kind::Uint64: return "uint64";
    case Kind::Uintptr: return "uintptr";
    case Kind::Float32: return "float32";
    case Kind::Float64: return "float64";
    case Kind::Complex64: return "complex64";
    case Kind::Complex128: return "complex128";
    case Kind::String: return "string";
    default: return "";
  }
}

std::string textOf(const Type::Init& in) {
  if (in.channelValue) return in.pkgPath + "." + in.name + "[" + in.channelValue().text() + "]";
  // A named type stops here, so only unnamed ones are spelled out through their elements: an
  // unnamed list of app.User reads "[]app.User".
  if (!in.name.empty()) return in.pkgPath.empty() ? in.name : in.pkgPath + "." + in.name;
  switch (in.kind) {
    case Kind::Array: return "[" + std::to_string(in.len) + "]" + in.elem().text();
    case Kind::List: return "[]" + in.elem().text();
    case Kind::Map: return "map[" + in.key().text() + "]" + in.elem().text();
    case Kind::Pointer: return "*" + in.elem().text();
    case Kind::Queue: return "chan " + in.elem().text();
    case Kind::Func: return "func";
    case Kind::Interface: return "interface {}";
    case Kind::Record: return "struct {...}";
    default: return basicName(in.kind);
  }
}

}  // namespace detail

namespace {

// A file's path below the project root. A compiler cache shared between
// checkouts compiles with names relative to the build folder ("../qelo/x.h"),
// which name the same file below the root once the leading steps go.
std::string_view belowRoot(std::string_view file) {
  // The root has to end in a slash, since sourceFile joins it to the rest by plain concatenation.
  std::string_view root = QELO_TSGEN_ROOT;
  if (file.starts_with(root)) return file.substr(root.size());
  if (file.starts_with('/')) return file;
  while (file.starts_with("./") || file.starts_with("../")) file.remove_prefix(file.find('/') + 1);
  return file;
}

}  // namespace

std::string sourceFile(std::string_view file) {
  if (file.empty() || file.starts_with('/')) return std::string(file);
  return std::string(QELO_TSGEN_ROOT) + std::string(belowRoot(file));
}

std::string packagePath(std::string_view file) {
  file = belowRoot(file);
  size_t slash = file.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(file.substr(0, slash));
}

bool Tag::has(std::string_view option) const {
  return std::find(options.begin(), options.end(), option) != options.end();
}

Tag parseTag(std::string_view annotation) {
  Tag tag;
  size_t comma = annotation.find(',');
  std::string_view key = annotation.substr(0, comma);
  // Quotes let a field really be called "-": walk skips only the bare tag "-", while "'-'" gets
  // past that check and yields the key "-".
  if (key.size() >= 2 && key.front() == '\'' && key.back() == '\'') key = key.substr(1, key.size() - 2);
  tag.key = std::string(key);
  if (comma != std::string_view::npos && comma + 1 < annotation.size()) {
    for (std::string_view opt : base::Split(annotation.substr(comma + 1), ",")) tag.options.emplace_back(opt);
  }
  return tag;
}

namespace {

struct Walker {
  std::vector<Field> out;
  // Holds the records on the current path, not all those visited. A record that embeds itself
  // through a pointer is stopped, yet one reached by two separate branches is walked twice, so
  // that structFields sees the clash.
  std::set<const Type*> walking;

  void walk(const Type& rec, int depth, bool inherited, std::vector<Field::Step>& path) {
    if (!walking.insert(&rec).second) return;
    for (const RecordMember& m : rec.members()) {
      if (m.tag == "-") continue;
      Tag tag = parseTag(m.tag);
      const Type& mt = m.type();
      if ((m.embedded && tag.key.empty()) || tag.has("embed")) {
        const Type* t = &mt;
        bool viaPointer = false;
        if (t->kind() == Kind::Pointer && t->name().empty()) {
          t = t->elem();
          viaPointer = true;
        }
        // A record with its own encoding, such as an embedded base::Time, isn't flattened but goes
        // on below as an ordinary field.
        if (t->kind() == Kind::Record && !special(*t).special) {
          path.push_back({&m, viaPointer});
          walk(*t, depth + 1, inherited || viaPointer, path);
          path.pop_back();
          continue;
        }
      }
      // Tested only after embedding, so an unexported embedded record still contributes its
      // exported members.
      if (!m.exported) continue;
      Field f;
      f.name = tag.key.empty() ? m.hostName : tag.key;
      f.typ = &mt;
      f.optional = inherited || tag.has("omitempty") || tag.has("omitzero");
      f.quoted = tag.has("string");
      f.hostName = m.hostName;
      f.owner = &rec;
      f.depth = depth;
      f.tagged = !tag.key.empty();
      f.path = path;
      f.path.push_back({&m, false});
      out.push_back(std::move(f));
    }
    walking.erase(&rec);
  }
};

}  // namespace

std::vector<Field> structFields(const Type& t) {
  if (&shapeOf(t) != &t) return structFields(shapeOf(t));
  if (t.kind() != Kind::Record) return {};
  Walker w;
  std::vector<Field::Step> path;
  w.walk(t, 0, false, path);
  // For each name the least depth wins. If several fields share that depth, a single tagged one
  // wins; otherwise the name is dropped entirely. Depths 0 and 1 keep the first, while two
  // untagged fields at depth 1 keep neither.
  std::map<std::string, std::vector<size_t>> groups;
  for (size_t i = 0; i < w.out.size(); ++i) groups[w.out[i].name].push_back(i);
  std::vector<bool> keep(w.out.size(), false);
  for (const auto& [name, idx] : groups) {
    int minDepth = w.out[idx[0]].depth;
    for (size_t i : idx) minDepth = std::min(minDepth, w.out[i].depth);
    std::vector<size_t> shallow, tagged;
    for (size_t i : idx) {
      if (w.out[i].depth != minDepth) continue;
      shallow.push_back(i);
      if (w.out[i].tagged) tagged.push_back(i);
    }
    if (shallow.size() == 1) {
      keep[shallow[0]] = true;
    } else if (tagged.size() == 1) {
      keep[tagged[0]] = true;
    }
  }
  std::vector<Field> fields;
  // Goes by index rather than by group, since the map is sorted by name and the fields must stay
  // in declaration order.
  for (size_t i = 0; i < w.out.size(); ++i) {
    if (keep[i]) fields.push_back(std::move(w.out[i]));
  }
  return fields;
}

const std::vector<Field>& Type::jsonFields() const {
  // Computed once even with concurrent callers. structFields must not call jsonFields on the same
  // type, as re-entering the call_once would deadlock.
  std::call_once(once_, [this] { fields_ = structFields(*this); });
  return fields_;
}

bool implements(const Type& t, Capability c) {
  if (t.has(c)) return true;
  // A capability found only on the pointer type counts for the value too; a pointer is not wrapped
  // again.
  const Type* p = t.kind() == Kind::Pointer ? nullptr : t.pointerTo();
  return p != nullptr && p->has(c);
}

Special special(const Type& t) {
  if (&t == &TypeOf<base::Time>()) return {"string", true};
  if (&t == &TypeOf<base::Duration>()) return {"number", true};
  if (&t == &TypeOf<base::json::RawMessage>()) return {"unknown", true};
  if (implements(t, kMarshalJSON) || implements(t, kEncodeJSON)) return {"unknown", true};
  if (implements(t, kMarshalText) || implements(t, kAppendText)) return {"string", true};
  // The shape is asked only after the type's own capabilities, so those win over the type it
  // stands for.
  if (&shapeOf(t) != &t) return special(shapeOf(t));
  if ((t.kind() == Kind::List || t.kind() == Kind::Array) && t.elem()->kind() == Kind::Uint8) {
    return {"string", true};
  }
  return {};
}

base::Error validate(const Type& t, std::set<const Type*>& seen) {
  // Ends the recursion on types that contain themselves. A type already in seen passes, even if
  // its first visit failed, so a set kept after an error won't report it again.
  if (!seen.insert(&t).second) return {};
  if (special(t).special) return {};
  if (&shapeOf(t) != &t) return validate(shapeOf(t), seen);
  switch (t.kind()) {
    case Kind::Complex64: case Kind::Complex128: case Kind::Queue: case Kind::Func: case Kind::RawAddress:
      return base::Errorf("type %s cannot be encoded as JSON", t.text());
    case Kind::Array: case Kind::Pointer: case Kind::List:
      return validate(*t.elem(), seen);
    case Kind::Map: {
      const Type& k = *t.key();
      if (k.kind() != Kind::String && !IsNumberKind(k.kind()) && !implements(k, kMarshalText) &&
          !implements(k, kAppendText)) {
        return base::Errorf("map key type %s cannot be encoded as JSON", k.text());
      }
      return validate(*t.elem(), seen);
    }
    case Kind::Record:
      // Members tagged "-", unexported or lost in a name clash aren't checked, as jsonFields
      // leaves them out. Nested errors add up to a path, such as "field Inner: field Ch: type chan
      // int cannot be encoded as JSON".
      for (const Field& f : t.jsonFields()) {
        if (base::Error err = validate(*f.typ, seen)) return base::Errorf("field %s: %w", f.hostName, err);
      }
      return {};
    default:
      return {};
  }
}

}  // namespace tsgen
