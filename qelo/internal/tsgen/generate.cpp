#include "qelo/internal/tsgen/generate.h"

#include <map>
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "qelo/internal/tsgen/source.h"

namespace tsgen {
namespace {

bool numberKind(const Type& t) { return IsNumberKind(t.kind()); }

// Names the module itself uses: what it imports ("call", "event" and the type
// "Channel"), what it exports besides the services ("events"), and the global
// types its declarations are written with ("Record", "Promise"). A host type
// or service of such a name would break the module, so it is given another.
constexpr std::string_view kUsedTypes[] = {"Channel", "Promise", "Record"};
constexpr std::string_view kUsedValues[] = {"call", "event", "events", "Channel"};

// name, or name with "_" appended until it is not in used; then marked used.
template <class Set>
std::string unused(std::string name, Set& used) {
  while (used.count(name) != 0) name += "_";
  used.insert(name);
  return name;
}

// The key of an object member that must differ from the keys before it: an
// identifier gets "_" appended, a quoted key gets it inside its quotes.
std::string unusedKey(std::string key, std::set<std::string>& used) {
  while (used.count(key) != 0) key.insert(key.ends_with('"') ? key.size() - 1 : key.size(), "_");
  used.insert(key);
  return key;
}

// One generation run's state; names and declarations only grow.
class generator {
 public:
  std::string ts(const Type& t);
  std::string services(const std::vector<Service>& list);
  std::string events(const std::vector<Event>& list);

  sources src;
  std::map<const Type*, std::string> names;
  std::map<std::string, const Type*> taken;
  std::map<std::string, std::string> decls;  // ordered by name, as the module lists them
  std::set<const Type*> declaring;
  std::map<const Method*, methodSrc> where;  // learnt before packages are resolved
  bool channels = false;  // some parameter is a page channel

  generator() {
    for (std::string_view name : kUsedTypes) taken[std::string(name)] = nullptr;
  }

 private:
  std::string alias(const Type& t, const std::string& base);
  std::string structural(const Type& t);
  std::string nameFor(const Type& t);
  std::string declareStruct(const Type& t);
  std::string object(const Type& t, const std::string& indent);
  std::string inlineObject(const Type& t);
  std::pair<std::string, std::string> fieldType(const Field& f);
  void method(std::string& out, const Service& s, const Method& m);
  std::set<std::string> members;  // of the service being written
};

std::string generator::ts(const Type& t) {
  if (t.kind() == Kind::Pointer) {
    std::string target = t.elem() ? ts(*t.elem()) : "unknown";
    return target.ends_with(" | null") ? target : target + " | null";
  }
  if (Special sp = special(t); sp.special) return sp.ts;
  switch (t.kind()) {
    case Kind::Bool:
      return alias(t, "boolean");
    case Kind::Int: case Kind::Int8: case Kind::Int16: case Kind::Int32: case Kind::Int64:
    case Kind::Uint: case Kind::Uint8: case Kind::Uint16: case Kind::Uint32: case Kind::Uint64:
    case Kind::Float32: case Kind::Float64:
      return alias(t, "number");
    case Kind::String:
      return alias(t, "string");
    case Kind::Array: case Kind::List: case Kind::Map:
      return alias(t, "");
    case Kind::Record:
      return t.name().empty() ? inlineObject(t) : declareStruct(t);
    default:
      return "unknown";
  }
}

std::string generator::alias(const Type& t, const std::string& base) {
  if (t.name().empty() || t.pkgPath().empty()) return base.empty() ? structural(t) : base;
  if (auto it = names.find(&t); it != names.end()) return it->second;
  std::string name = nameFor(t);
  declaring.insert(&t);
  std::vector<std::string> literals = src.enumValues(t);
  std::string body = !literals.empty() ? base::Join(literals, " | ") : !base.empty() ? base : structural(t);
  std::string decl;
  writeDoc(decl, "", src.typeDoc(t));
  decl += base::Sprintf("export type %s = %s;\n", name, body);
  decls[name] = std::move(decl);
  return name;
}

std::string generator::structural(const Type& named) {
  const Type& t = shapeOf(named);
  switch (t.kind()) {
    case Kind::Array:
    case Kind::List:
      return arrayOf(t.elem() ? ts(*t.elem()) : "unknown");
    case Kind::Map: {
      const Type* key = t.key();
      std::string keyText = key && numberKind(*key) && !special(*key).special ? "number" : "string";
      return "Record<" + keyText + ", " + (t.elem() ? ts(*t.elem()) : "unknown") + ">";
    }
    default:
      return "unknown";
  }
}

std::string generator::nameFor(const Type& t) {
  if (auto it = names.find(&t); it != names.end()) return it->second;
  std::string candidate = typeName(t.name());
  if (auto it = taken.find(candidate); it != taken.end() && it->second != &t) {
    std::vector<std::string> parts = base::Split(t.pkgPath(), "/");
    std::string base = typeName(parts.back()) + candidate;
    candidate = base;
    for (int n = 2; taken.count(candidate) != 0; n++) candidate = base::Sprintf("%s%d", base, n);
  }
  taken[candidate] = &t;
  names[&t] = candidate;
  return candidate;
}

std::string generator::declareStruct(const Type& t) {
  std::string name = nameFor(t);
  if (decls.count(name) != 0 || declaring.count(&t) != 0) return name;
  declaring.insert(&t);
  std::string decl;
  writeDoc(decl, "", src.typeDoc(t));
  decl += base::Sprintf("export interface %s %s\n", name, object(t, ""));
  decls[name] = std::move(decl);
  return name;
}

std::string generator::object(const Type& t, const std::string& indent) {
  const std::vector<Field>& fields = t.jsonFields();
  if (fields.empty()) return "{}";
  std::string out = "{\n";
  for (const Field& f : fields) {
    auto [type, mark] = fieldType(f);
    if (f.owner) writeDoc(out, indent + "  ", src.fieldDoc(*f.owner, f.hostName));
    out += base::Sprintf("%s  %s%s: %s;\n", indent, propertyName(f.name), mark, type);
  }
  return out + indent + "}";
}

std::string generator::inlineObject(const Type& t) {
  const std::vector<Field>& fields = t.jsonFields();
  if (fields.empty()) return "{}";
  std::vector<std::string> entries;
  for (const Field& f : fields) {
    auto [type, mark] = fieldType(f);
    entries.push_back(propertyName(f.name) + mark + ": " + type);
  }
  return "{ " + base::Join(entries, "; ") + " }";
}

std::pair<std::string, std::string> generator::fieldType(const Field& f) {
  std::string type = f.typ ? ts(*f.typ) : "unknown";
  if (f.quoted && f.typ && numberKind(*f.typ)) type = "string";
  if (!f.optional) return {type, ""};
  if (type.ends_with(" | null")) type.resize(type.size() - 7);
  return {type, "?"};
}

void generator::method(std::string& out, const Service& s, const Method& m) {
  const methodSrc& at = where[&m];
  std::vector<std::string> declared;
  std::string doc;
  if (std::optional<funcDeclInfo> d = src.funcDecl(at.file, at.line, m.Name)) {
    declared = d->params;
    for (std::string& n : declared) {
      if (n == "_") n.clear();
    }
    if (m.HasCtx && !declared.empty()) declared.erase(declared.begin());
    doc = d->doc;
  }
  std::set<std::string> used;
  std::vector<std::string> params, args;
  for (size_t i = 0; i < m.Params.size(); i++) {
    std::string name = i < declared.size() && !declared[i].empty() ? declared[i] : base::Sprintf("arg%d", i);
    name = safeName(name);
    // The body calls the imported call function; no parameter may hide it.
    if (name == "call") name += "_";
    name = unused(std::move(name), used);
    const Type& t = *m.Params[i];
    if (m.Variadic && i + 1 == m.Params.size()) {
      params.push_back("..." + name + ": " + arrayOf(t.elem() ? ts(*t.elem()) : "unknown"));
      args.push_back("..." + name);
      continue;
    }
    std::string type = ts(t);
    if (i < m.Channels.size() && m.Channels[i]) {
      type = "Channel<" + type + ">";
      channels = true;
    }
    params.push_back(name + ": " + type);
    args.push_back(name);
  }
  std::string result = m.Result ? ts(*m.Result) : "void";
  std::string target = quote(s.Name + "." + m.Name);
  std::string callArgs = args.empty() ? target : target + ", " + base::Join(args, ", ");
  writeDoc(out, "  ", doc);
  // Host names that differ only in their capitals (ID and Id) meet here.
  std::string member = unusedKey(camel(m.Name), members);
  out += base::Sprintf("  %s(%s): Promise<%s> {\n    return call(%s);\n  },\n", member,
                       base::Join(params, ", "), result, callArgs);
}

std::string generator::services(const std::vector<Service>& list) {
  std::string out;
  std::set<std::string> exported(std::begin(kUsedValues), std::end(kUsedValues));
  for (const Service& s : list) {
    writeDoc(out, "", src.typeDocOf(s.TypeText, s.File));
    // Any identifier may name a service; the module's own names and the
    // language's reserved words cannot name a constant. The calls keep the
    // service's own name.
    out += base::Sprintf("export const %s = {\n", unused(safeName(s.Name), exported));
    members.clear();
    for (const Method& m : s.Methods) method(out, s, m);
    out += "} as const;\n\n";
  }
  return out;
}

std::string generator::events(const std::vector<Event>& list) {
  if (list.empty()) return "";
  std::string out =
      "/** Events sent by the host side. Subscribe with `events.name.on(listener)`. */\n"
      "export const events = {\n";
  std::set<std::string> keys;
  for (const Event& e : list) {
    writeDoc(out, "  ", src.valueDoc(e.File, e.Line));
    // Names that differ only in their separators ("job:done", "job-done") meet here.
    out += base::Sprintf("  %s: event<%s>(%s),\n", unusedKey(eventKey(e.Name), keys),
                         e.Type ? ts(*e.Type) : "unknown", quote(e.Name));
  }
  return out + "} as const;\n";
}

void visit(const Type* t, std::set<const Type*>& seen, std::set<std::string>& out) {
  if (!t || !seen.insert(t).second) return;
  if (!t->pkgPath().empty()) out.insert(t->pkgPath());
  if (special(*t).special) return;
  switch (t->kind()) {
    case Kind::Array: case Kind::List: case Kind::Pointer:
      visit(t->elem(), seen, out);
      break;
    case Kind::Map:
      visit(t->key(), seen, out);
      visit(t->elem(), seen, out);
      break;
    case Kind::Record:
      for (const Field& f : t->jsonFields()) {
        visit(f.owner, seen, out);
        visit(f.typ, seen, out);
      }
      break;
    default:
      break;
  }
}

}  // namespace

std::vector<std::string> collectPackages(const std::vector<Service>& services, const std::vector<Event>& events) {
  std::set<const Type*> seen;
  std::set<std::string> out;
  for (const Service& s : services) {
    for (const Method& m : s.Methods) {
      for (const Type* p : m.Params) visit(p, seen, out);
      visit(m.Result, seen, out);
    }
  }
  for (const Event& e : events) visit(e.Type, seen, out);
  return {out.begin(), out.end()};
}

std::string Generate(const std::vector<Service>& services, const std::vector<Event>& events) {
  generator g;
  for (const Service& s : services) {
    for (const Method& m : s.Methods) g.where[&m] = g.src.learnPC(m.PC, s.File);
  }
  g.src.resolvePackages(collectPackages(services, events));
  std::string servicesText = g.services(services);
  std::string eventsText = g.events(events);

  std::string out = "// Code generated by `qelo generate`. DO NOT EDIT.\n\n";
  std::vector<std::string> imports;
  if (!servicesText.empty()) imports.push_back("call");
  if (!eventsText.empty()) imports.push_back("event");
  if (g.channels) imports.push_back("type Channel");
  if (!imports.empty()) out += "import { " + base::Join(imports, ", ") + " } from \"qelo-runtime\";\n";
  if (!g.decls.empty()) {
    out += "\n// ---- Types ----\n\n";
    for (const auto& [name, decl] : g.decls) out += decl + "\n";
  }
  if (!servicesText.empty()) {
    if (g.decls.empty()) out += "\n";
    out += "// ---- Services ----\n\n" + servicesText;
  }
  if (!eventsText.empty()) out += "// ---- Events ----\n\n" + eventsText;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace tsgen
