// Menus, tooltips, form messages, the selected state and ranged controls.
// The menus, tooltips, forms and sliders that act on these live with the
// widgets; Selected styles the element itself with the pass's accent.
#include "qelo/ui/engine.h"
#include "qelo/ui/modifiers.h"

namespace ui {

Element Element::ContextMenu(Func<void(ui::Menu&)> build) const {
  return detail::modify(*this, [&](node* n) {
    n->flags |= flagContextMenu;
    n->buildMenu(false, build);
  });
}

Element Element::Menu(Func<void(ui::Menu&)> build) const {
  return detail::modify(*this, [&](node* n) { n->Menu(build); });
}

Element Element::Tooltip(const std::string& text) const {
  return detail::modify(*this, [&](node* n) { n->Tooltip(text); });
}

Element Element::Description(const std::string& text) const {
  return detail::modify(*this, [&](node* n) { n->Description(text); });
}

Element Element::Error(const std::string& text) const {
  return detail::modify(*this, [&](node* n) { n->Error(text); });
}

Element Element::Selected(bool on) const {
  return detail::modify(*this, [&](node* n) {
    if (!on) {
      // Selectable but not selected; colours set earlier in the pass stay.
      n->checked = 1;
      return;
    }
    n->checked = 2;
    const Theme* th = n->c->theme;
    n->bg = th ? th->Accent : Color{};
    // A gradient would hide the accent; stripes and materials keep their
    // kind, stripes showing the accent between them.
    if (n->fill == 1) n->fill = 0;
    n->ts.color = th ? th->AccentText : Color{};
    n->ts.set |= textStyle::bitColor;
  });
}

bool Element::Highlighted() const {
  node* n = resolve();
  return n && n->highlighted;
}

Element Element::Step(double step) const {
  return detail::modify(*this, [&](node* n) { n->Step(step); });
}

Element Element::Vertical() const {
  return detail::modify(*this, [](node* n) { n->Vertical(); });
}

}  // namespace ui
