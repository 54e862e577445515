// Deferred actions: callbacks that the view attaches to elements (click,
// change, submit, shortcut) are recorded during the build and run between
// the view function and the end of the pass, never inside the view.
#include "qelo/ui/engine.h"
#include "qelo/ui/modifiers.h"

namespace ui {

namespace {

// Whether an action of n may run: the node belongs to an open engine, and
// neither it, an ancestor, nor its last commit is disabled.
bool enabled(const node* n) {
  if (!n || !n->c || !n->c->rt || n->c->rt->closed || !n->st) return false;
  return !disabledNow(n);
}

}  // namespace

void engine::addAction(node* n, actionKind k, Modifiers m, ui::Key key, Func<void()> fn) {
  if (k == actionClick) n->flags |= flagClicks;
  actions.push_back(action{elementOf(n), nullptr, k, m, key, std::move(fn), false, nullptr});
}

node* engine::actionNode(const action& a) {
  if (a.handle) {
    refState* r = bindingOf(a.handle.get(), this);
    return r && !r->closed ? r->element.resolve() : nullptr;
  }
  if (a.element.owner != arena) return nullptr;
  return a.element.resolve();
}

void engine::runNoticeActions() {
  // By index over the count at the start: callbacks may register more.
  size_t count = actions.size();
  for (size_t i = 0; i < count; ++i) {
    if (closing) return;
    action& a = actions[i];
    a.ready = false;
    if (a.kind != actionChange && a.kind != actionSubmit) continue;
    node* n = actionNode(a);
    if (!enabled(n)) continue;
    const state* st = n->st;
    a.ready = a.kind == actionChange ? st->changed && !st->changeDelivered : st->submitted && !st->submitDelivered;
  }
  // Every ready flag is settled before any notice is marked taken, so all
  // actions one element registered run for the same notice.
  for (size_t i = 0; i < count; ++i) {
    const action& a = actions[i];
    if (!a.ready) continue;
    if (node* n = actionNode(a)) (a.kind == actionChange ? n->st->changeDelivered : n->st->submitDelivered) = true;
  }
  for (size_t i = 0; i < count; ++i) {
    if (closing) return;
    if (!actions[i].ready) continue;
    Func<void()> fn = actions[i].fn;
    consumed = true;
    fn();
  }
}

void engine::runActions() {
  size_t count = actions.size();
  for (size_t i = 0; i < count; ++i) {
    if (closing) return;
    action a = actions[i];
    bool fires = false;
    switch (a.kind) {
      case actionWindowShortcut:
        fires = a.window && a.window->Shortcut(a.mods, a.key);
        break;
      case actionClick:
      case actionShortcut: {
        node* n = actionNode(a);
        if (!enabled(n)) break;
        fires = a.kind == actionClick ? n->Clicked() : n->Shortcut(a.mods, a.key);
        break;
      }
      default:
        break;
    }
    if (!fires) continue;
    consumed = true;
    a.fn();
  }
}

void Element::on(uint8_t k, Modifiers m, ui::Key key, Func<void()> fn) const {
  node* n = resolve();
  if (!n || !fn) return;
  n->c->rt->addAction(n, k, m, key, std::move(fn));
}

Element Element::OnClick(Func<void()> fn) const {
  on(actionClick, 0, 0, std::move(fn));
  return elementOf(resolve());
}
Element Element::OnChange(Func<void()> fn) const {
  on(actionChange, 0, 0, std::move(fn));
  return elementOf(resolve());
}
Element Element::OnSubmit(Func<void()> fn) const {
  on(actionSubmit, 0, 0, std::move(fn));
  return elementOf(resolve());
}
Element Element::OnShortcut(Modifiers m, ui::Key key, Func<void()> fn) const {
  on(actionShortcut, m, key, std::move(fn));
  return elementOf(resolve());
}

void Context::OnShortcut(ui::Modifiers m, ui::Key key, Func<void()> fn) const {
  if (!Valid() || !fn) return;
  context& c = rt->c;
  if (c.parent && c.parent != c.root) {
    rt->addAction(c.parent, actionShortcut, m, key, std::move(fn));
    return;
  }
  rt->actions.push_back(action{Element{}, this, actionWindowShortcut, m, key, std::move(fn), false, nullptr});
}

}  // namespace ui
