// The SVG document tree: a lenient XML reader that builds `elem` records, the
// document's style sheets, and the cascade that leaves on every element its
// ordered style declarations.
//
//   base::Result<std::unique_ptr<svg::elem>> root = svg::parseXML(bytes);
//   if (!root.ok()) return root.error();        // "svg: no svg element", ...
//   for (const svg::decl* d : (*root)->props) ...  // lowest precedence first
//
// Nothing is fetched or expanded: entities other than the five predefined
// ones stay literal and document types are skipped unread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.h"
#include "qelo/internal/svg/svg.h"

namespace svg {

// One style declaration: a property of the 22 the engine reads, and its value.
struct decl {
  std::string name;
  std::string value;
};

// One compound selector: tag, id and classes.
struct selector {
  std::string tag;
  std::string id;
  std::vector<std::string> classes;
  int64_t spec = 0;

  bool match(const struct elem& e) const;
};

// The rules of one selector list share their declarations.
struct rule {
  selector sel;
  std::shared_ptr<const std::vector<decl>> decls;
};

struct elem {
  std::string name;
  std::unordered_map<std::string, std::string> attrs;
  std::vector<std::unique_ptr<elem>> kids;
  elem* parent = nullptr;
  std::string text;
  // Declarations in cascade order, lowest precedence first. They point into
  // `own` and into the sheet declarations the root keeps in `sheets`, so a
  // sheet rule applied to many elements costs one pointer each.
  std::vector<const decl*> props;
  std::vector<decl> own;
  std::vector<std::shared_ptr<const std::vector<decl>>> sheets;
  // On the root: what reading the tree and the cascade left out for their
  // limits (elements nested too deep, style rules or sheet declarations past
  // those used).
  cuts truncated = 0;

  // The attribute's value, or null when absent.
  const std::string* attr(std::string_view key) const;
};

// Limits of the tree, whatever the input.
inline constexpr int maxDepth = 256;
inline constexpr int64_t maxElements = 262144;
inline constexpr size_t maxRules = 4096;
// Sheet declarations copied onto elements in one document.
inline constexpr int64_t maxSheetDecls = 4194304;

base::Result<std::unique_ptr<elem>> parseXML(std::string_view data);
base::Result<std::unique_ptr<elem>> finishDOM(std::unique_ptr<elem> root);
// The rest of the input as UTF-8 text for an XML declaration's encoding label.
std::string charsetReader(std::string_view label, std::string_view rest);
void walk(elem& e, const std::function<void(elem&)>& visit);

void cascade(elem& root);
std::vector<rule> parseCSS(std::string_view sheet);
std::string stripComments(std::string_view text);
bool parseSelector(std::string_view text, selector& out);
std::vector<decl> parseDecls(std::string_view text);

// Whether the name is one of the 22 style properties.
bool isStyleProp(std::string_view name);

}  // namespace svg
