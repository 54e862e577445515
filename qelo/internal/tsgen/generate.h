// The TypeScript module that gives page scripts typed access to the host: one
// object per bound service, one object of declared events, and declarations
// of the named types their signatures reach.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qelo/internal/tsgen/types.h"

namespace tsgen {

struct Method {
  std::string Name;                  // the host method name
  std::vector<const Type*> Params;   // JSON-visible parameters; a channel's as the values it carries
  std::vector<bool> Channels;        // per parameter: a page channel (empty when none is)
  bool Variadic = false;             // the last parameter collects the remaining arguments
  const Type* Result = nullptr;      // none: resolves with no value
  bool HasCtx = false;               // the first declared parameter is the call context
  std::string PC;                    // where the source reader finds it: "app::Greeter::Hello"
};

struct Service {
  std::string Name;      // the name its methods are called under
  std::string TypeText;  // the bound type's qualified name, for its doc comment
  std::string File;      // a source file beside the type, which tells its package's folder
  std::vector<Method> Methods;
};

struct Event {
  std::string Name;  // the wire name
  const tsgen::Type* Type = nullptr;
  std::string File;  // where it is declared; empty when unknown
  int Line = 0;
};

// The module text, without a final line feed. Never fails: what the sources
// cannot tell only costs doc comments, parameter names and enumerations.
std::string Generate(const std::vector<Service>& services, const std::vector<Event>& events);

// ---- naming rules

bool isIdentifier(std::string_view s);
std::string arrayOf(std::string_view elem);
std::string safeName(std::string_view s);
std::string propertyName(std::string_view s);
std::string camel(std::string_view s);
std::string eventKey(std::string_view s);
std::string typeName(std::string_view s);
std::string quote(std::string_view s);

// The package paths of the types services and events use, sorted.
std::vector<std::string> collectPackages(const std::vector<Service>& services, const std::vector<Event>& events);

}  // namespace tsgen
