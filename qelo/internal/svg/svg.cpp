#include "qelo/internal/svg/svg.h"

#include "qelo/internal/svg/compile.h"
#include "qelo/internal/svg/dom.h"

namespace svg {

base::Result<Doc> Parse(std::string_view data) {
  base::Result<std::unique_ptr<elem>> root = parseXML(data);
  if (!root.ok()) return root.error();
  compiled c = compiler(**root).doc();
  Doc d;
  d.root = std::move(c.root);
  d.view = c.view;
  d.par = c.par;
  d.w = c.w;
  d.h = c.h;
  d.current = c.current;
  return d;
}

}  // namespace svg
