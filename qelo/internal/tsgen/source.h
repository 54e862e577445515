// The source reader: doc comments, parameter names and enumerations from the
// application's own source files, for the declarations the generator writes.
// Everything it offers is best effort; what it cannot find is empty, and the
// module then goes without that doc comment, name or enumeration.
//
// Files are parsed with libclang (loaded only when a run needs it), each with
// the flags the build's compile_commands.json gives it; a header takes those
// of a source file in its folder or the nearest folder above. The project
// root and the folder holding compile_commands.json are build settings;
// QELO_SOURCE_ROOT and QELO_COMPILE_COMMANDS override them.
#pragma once

#include <memory>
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
  sources();
  ~sources();
  sources(const sources&) = delete;
  sources& operator=(const sources&) = delete;

  // Where the method of a qualified name ("app::Greeter::Hello") is declared,
  // looked for among the files beside file; empty and 0 when unknown.
  methodSrc learnPC(const std::string& qualified, const std::string& file);
  // Finds the folders of packages not known yet.
  void resolvePackages(const std::vector<std::string>& packages);
  // The declaration of the function name whose lines hold line in file.
  std::optional<funcDeclInfo> funcDecl(const std::string& file, int line, const std::string& name);
  std::string typeDoc(const Type& t);
  // The doc of a class by its qualified name, looked for beside file.
  std::string typeDocOf(const std::string& qualified, const std::string& file);
  std::string fieldDoc(const Type& owner, const std::string& hostName);
  // The doc of the variable declaration whose lines hold line in file.
  std::string valueDoc(const std::string& file, int line);
  // The TypeScript literals of a named type's constants, in order; none
  // when it has no such set.
  std::vector<std::string> enumValues(const Type& t);

  // How many files were parsed so far (each is parsed at most once).
  int parses() const;

  struct state;

 private:
  std::unique_ptr<state> s_;
};

// Writes doc as a comment at indent; nothing for an empty doc.
void writeDoc(std::string& out, std::string_view indent, std::string_view doc);

// The doc text of the comment block that ends on the line above line (1-based)
// of a file's lines: markers, directive lines and surplus empty lines removed.
std::string docAbove(const std::vector<std::string>& lines, int line);

}  // namespace tsgen
