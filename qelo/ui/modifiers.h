// Element modifiers: each resolves its handle, writes the node in place and
// returns the handle rebuilt from the node, so calls chain. On a stale or
// zero handle they change nothing and return zero values.
//
//   ui::Row(c).Focusable().Label("Printers").Disabled(!online);
#pragma once

#include "qelo/ui/element.h"
#include "qelo/ui/node.h"

namespace ui {

namespace detail {
template <class F>
Element modify(const Element& e, F&& f) {
  node* n = e.resolve();
  if (!n) return {};
  f(n);
  return elementOf(n);
}
inline void setFlag(node* n, uint32_t bit, bool on) { n->flags = on ? (n->flags | bit) : (n->flags & ~bit); }
}  // namespace detail

// Node forms, which widgets call directly.
inline node* nodeDisabled(node* n, bool on) {
  detail::setFlag(n, flagDisabled, on);
  return n;
}
inline bool nodeIsDisabled(const node* n) {
  for (; n; n = n->parent) {
    if (n->has(flagDisabled)) return true;
  }
  return false;
}

Element Element::Disabled(bool on) const {
  return detail::modify(*this, [&](node* n) { nodeDisabled(n, on); });
}
bool Element::IsDisabled() const {
  node* n = resolve();
  return n && nodeIsDisabled(n);
}
Element Element::Focusable() const {
  return detail::modify(*this, [](node* n) { n->flags |= flagFocusable; });
}
Element Element::DragWindow() const {
  return detail::modify(*this, [](node* n) { n->flags |= flagDragWindow; });
}
Element Element::PassThrough() const {
  return detail::modify(*this, [](node* n) { n->flags |= flagPassThrough; });
}
Element Element::FocusRing(bool on) const {
  return detail::modify(*this, [&](node* n) { detail::setFlag(n, flagNoFocusRing, !on); });
}
Element Element::Debug() const {
  return detail::modify(*this, [](node* n) { n->flags |= flagDebug; });
}
Element Element::Invisible() const {
  return detail::modify(*this, [](node* n) { n->flags |= flagInvisible; });
}
Element Element::Draw(Func<void(Painter&, Rect)> fn) const {
  return detail::modify(*this, [&](node* n) { n->paintFn = std::move(fn); });
}
Element Element::DrawOver(Func<void(Painter&, Rect)> fn) const {
  return detail::modify(*this, [&](node* n) { n->paintAfterFn = std::move(fn); });
}
Element Element::Label(const std::string& text) const {
  return detail::modify(*this, [&](node* n) { n->label = text; });
}
Element Element::HandleInput(Func<bool(const InputEvent&)> fn) const {
  return detail::modify(*this, [&](node* n) { n->inputFn = std::move(fn); });
}
Element Element::TextCaret(Rect r) const {
  return detail::modify(*this, [&](node* n) {
    n->caret = r;
    n->takesText = true;
  });
}
// A handle of another window or a stale one clears the active descendant.
Element Element::ActiveDescendant(Element other) const {
  return detail::modify(*this, [&](node* n) {
    n->activeDescendant = other.owner == owner ? other.resolve() : nullptr;
  });
}

}  // namespace ui
