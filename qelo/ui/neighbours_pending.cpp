// Interim forms of what other parts of the toolkit will fill in.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/strings.h"
#include "qelo/ui/engine.h"

namespace ui {

void inlineText(node* n) {
  n->ownText = n->text;
  for (node* ch = n->first; ch; ch = ch->next) n->text += ch->text;
  n->paragraph = true;
}

}  // namespace ui

namespace ui {

void placeInline(node*) {}

}  // namespace ui

namespace ui {

node* button(context& c, const std::string& label, bool primary) {
  node* n = c.newElement(kindBox);
  n->flags |= flagClicks | flagFocusable | flagHover;
  if (primary) n->bg = c.theme ? c.theme->Accent : Color{};
  if (!label.empty()) {
    n->Children([&] { c.newElement(kindText)->text = label; });
  }
  return n;
}

node* coreProgress(context& c, double) { return c.newElement(kindBox); }

}  // namespace ui
