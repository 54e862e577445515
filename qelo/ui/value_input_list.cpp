// The value inputs of list rows: a click on a row selects through the
// list's frame and a double click submits the list. The list's own input
// (keys and reordering) lives with the selection code.
#include <any>

#include "qelo/ui/engine.h"
#include "qelo/ui/list.h"
#include "qelo/ui/modifiers.h"
#include "qelo/ui/value_input.h"

namespace ui {

namespace {

bool usable(node* n) { return n && n->live() && !disabledNow(n); }

}  // namespace

void listRowValueInput(node* row) {
  auto* b = row->st ? std::any_cast<listRowInput>(&row->st->valueBinding) : nullptr;
  if (!b || !b->f || !usable(row)) return;
  listFrame& f = *b->f;
  node* list = f.owner;
  if (!usable(list)) return;
  if (row->Clicked()) {
    f.click(b->i, row->st->clickMods);
    list->Focus();
  }
  // The list is what the application asks whether it was submitted, so a
  // double click on a row submits the list, not the row.
  if (row->DoubleClicked()) submitState(list->st);
}

Element Element::Selection(Selector* sel) const {
  node* n = resolve();
  if (!n || !n->st) return *this;
  if (auto* rec = std::any_cast<listSpec>(&n->st->valueBinding); rec && rec->state) rec->state->Selection = sel;
  return *this;
}

}  // namespace ui
