// Applying focus bindings in every build pass, and the engine steps that
// the typed bindings share.
#include "qelo/ui/focusbind.h"

#include "qelo/ui/engine.h"
#include "qelo/ui/modifiers.h"

namespace ui {

namespace fb {

int64_t focusHolder(const engine& e, const std::vector<uint64_t>& ids) {
  const state* s = e.stateOf(e.focused);
  for (size_t steps = 0; s && steps <= e.states.size(); ++steps) {
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == s->id) return int64_t(i);
    }
    s = e.stateOf(s->parent);
  }
  return -1;
}

bool focusMember(engine& e, const Element& el) {
  node* n = el.resolve();
  if (!n || !n->live() || n->c->rt != &e) return false;
  if (disabledNow(n)) return false;
  if (e.focused != n->id) {
    n->Focus();
    e.consumed = true;
  }
  return true;
}

void clearFocus(engine& e) { e.focused = 0; }
engine& engineOf(node* n) { return *n->c->rt; }
void markConsumed(engine& e) { e.consumed = true; }
bool passIs(const engine& e, uint64_t frame, int64_t pass) { return e.frame == frame && e.pass == pass; }
bool sameFrame(const engine& e, uint64_t frame) { return e.frame == frame; }
void stamp(const engine& e, focusField& f) {
  f.frame = e.frame;
  f.pass = e.pass;
}
void makeFocusable(const Element& el) {
  if (node* n = el.resolve()) n->flags |= flagFocusable;
}

focusField* findFocusField(engine& e, const focusKey& key) {
  auto it = e.focusFields.find(key);
  return it == e.focusFields.end() ? nullptr : it->second.get();
}

void addFocusField(engine& e, const focusKey& key, std::unique_ptr<focusField> f) {
  e.focusFields[key] = std::move(f);
}

}  // namespace fb

void engine::applyFocusBindings() {
  // A variable that no pass of the last full frame bound is forgotten, so
  // that a destroyed model object is never written; bound again, it starts
  // afresh and asks for focus as on its first binding.
  std::erase_if(focusFields, [&](const auto& f) { return f.second->frame + 1 < frame; });
  for (auto& [key, f] : focusFields) f->apply(*this);
}

}  // namespace ui
