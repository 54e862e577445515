/*
 * Turns SVG bytes into a Doc by compiling a parsed element tree; only the tree step returns
 * errors.
 */
#include "qelo/internal/svg/svg.h"

#include "qelo/internal/svg/compile.h"
#include "qelo/internal/svg/dom.h"

namespace svg {

base::Result<Doc> Parse(std::string_view data) {
  base::Result<std::unique_ptr<elem>> root = parseXML(data);
  if (!root.ok()) return root.error();
  return compiler(**root).doc();
}

}  // namespace svg
