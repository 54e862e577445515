// The source reader. This build reads no source files yet, which is the
// reader's own answer when it finds none: no docs, positional parameter
// names, and named types declared as their base type.
#include "qelo/internal/tsgen/source.h"

#include "base/strings.h"

namespace tsgen {

methodSrc sources::learnPC(const std::string&) { return {}; }
void sources::resolvePackages(const std::vector<std::string>&) {}
std::optional<funcDeclInfo> sources::funcDecl(const std::string&, int, const std::string&) { return std::nullopt; }
std::string sources::typeDoc(const Type&) { return {}; }
std::string sources::typeDocOf(const std::string&) { return {}; }
std::string sources::fieldDoc(const Type&, const std::string&) { return {}; }
std::string sources::valueDoc(const std::string&, int) { return {}; }
std::vector<std::string> sources::enumValues(const Type&) { return {}; }

void writeDoc(std::string& out, std::string_view indent, std::string_view doc) {
  std::string text = base::TrimSpace(doc);
  if (text.empty()) return;
  // A "*/" inside would end the comment early.
  text = base::ReplaceAll(text, "*/", "*\\/");
  std::vector<std::string> lines = base::Split(text, "\n");
  if (lines.size() == 1) {
    out.append(indent).append("/** ").append(lines[0]).append(" */\n");
    return;
  }
  out.append(indent).append("/**\n");
  for (const std::string& line : lines) {
    out.append(indent).append(line.empty() ? " *\n" : " * " + line + "\n");
  }
  out.append(indent).append(" */\n");
}

}  // namespace tsgen
