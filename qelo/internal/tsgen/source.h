// The source reader: doc comments, parameter names and enumerations from the
// application's own source files, for the declarations the generator writes.
// Everything it offers is best effort; what it cannot find is empty, and the
// module then goes without that doc comment, name or enumeration.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qelo/internal/tsgen/types.h"

namespace tsgen {

// Where a method's implementation begins.
struct methodSrc {
  std::string file;
  int line = 0;
};

// What the generator takes from a function's declaration.
struct funcDeclInfo {
  std::vector<std::string> params;  // one entry per declared parameter; "" when unnamed
  std::string doc;
};

class sources {
 public:
  // Where the method of a qualified name ("app::Greeter::Hello") is declared.
  methodSrc learnPC(const std::string& qualified);
  // Finds the folders of packages not known yet.
  void resolvePackages(const std::vector<std::string>& packages);
  // The declaration of the function name whose lines hold line in file.
  std::optional<funcDeclInfo> funcDecl(const std::string& file, int line, const std::string& name);
  std::string typeDoc(const Type& t);
  // The doc of a service's bound type, by its qualified name.
  std::string typeDocOf(const std::string& qualified);
  std::string fieldDoc(const Type& owner, const std::string& hostName);
  // The doc of the variable declaration whose lines hold line in file.
  std::string valueDoc(const std::string& file, int line);
  // The TypeScript literals of a named type's constants, in order; none
  // when it has no such set.
  std::vector<std::string> enumValues(const Type& t);
};

// Writes doc as a comment at indent; nothing for an empty doc.
void writeDoc(std::string& out, std::string_view indent, std::string_view doc);

}  // namespace tsgen
