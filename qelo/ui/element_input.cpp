// Handle forms of the input queries. Queries that report an input apply the
// pending value inputs first, so a callback's effect is seen in the pass.
#include "qelo/ui/engine.h"

namespace ui {

namespace {

// Resolves the handle, then has the engine apply its pending value inputs before the caller asks
// the node anything. A handle that no longer resolves skips that step and yields null, so each
// caller still tests the pointer. The node is looked up once, before the inputs are applied, and
// not again afterwards.
node* resolveApplied(const Element& e) {
  node* n = e.resolve();
  if (n) n->c->rt->applyInputs();
  return n;
}

}  // namespace

bool Element::Clicked() const {
  node* n = resolveApplied(*this);
  return n && n->Clicked();
}
int64_t Element::Clicks() const {
  node* n = resolveApplied(*this);
  return n ? n->Clicks() : 0;
}
// Resolves without applying pending inputs, unlike the click queries around it, so calling this
// alone does not bring them forward.
Modifiers Element::ClickModifiers() const {
  node* n = resolve();
  return n ? n->ClickModifiers() : 0;
}
bool Element::DoubleClicked() const {
  node* n = resolveApplied(*this);
  return n && n->DoubleClicked();
}
bool Element::RightClicked() const {
  node* n = resolveApplied(*this);
  return n && n->RightClicked();
}
bool Element::Hovered() const {
  node* n = resolve();
  return n && n->Hovered();
}
bool Element::Pressed() const {
  node* n = resolve();
  return n && n->Pressed();
}
// The final false tells a dead handle's 0, 0 from a real position at the origin.
std::tuple<float, float, bool> Element::PointerPosition() const {
  node* n = resolve();
  return n ? n->PointerPosition() : std::tuple<float, float, bool>{0, 0, false};
}
std::tuple<float, float, bool> Element::Dragged() const {
  node* n = resolve();
  return n ? n->Dragged() : std::tuple<float, float, bool>{0, 0, false};
}
// Has no validity flag: a dead handle gives 0, 0, the same as a drag that is not moving.
std::pair<float, float> Element::DragVelocity() const {
  node* n = resolve();
  return n ? n->DragVelocity() : std::pair<float, float>{0, 0};
}
std::tuple<float, float, bool> Element::DragEnded() const {
  node* n = resolve();
  return n ? n->DragEnded() : std::tuple<float, float, bool>{0, 0, false};
}
bool Element::Shortcut(Modifiers m, ui::Key k) const {
  node* n = resolveApplied(*this);
  return n && n->Shortcut(m, k);
}
bool Element::OverlayShortcut(Modifiers m, ui::Key k) const {
  node* n = resolveApplied(*this);
  return n && n->OverlayShortcut(m, k);
}
bool Element::Focused() const {
  node* n = resolve();
  return n && n->Focused();
}
bool Element::FocusVisible() const {
  node* n = resolve();
  return n && n->FocusVisible();
}
bool Element::FocusWithin() const {
  node* n = resolve();
  return n && n->FocusWithin();
}
// The node's result is turned back into a handle by elementOf, which stores serial 5 as slot 4,
// for example. A dead handle comes back as the zero handle, so modifiers chained after it do
// nothing.
Element Element::Focus() const {
  node* n = resolve();
  return n ? elementOf(n->Focus()) : Element{};
}
Element Element::AutoFocus() const {
  node* n = resolve();
  return n ? elementOf(n->AutoFocus()) : Element{};
}
Element Element::Modal() const {
  node* n = resolve();
  return n ? elementOf(n->Modal()) : Element{};
}
Element Element::FocusGroup(Orientation o) const {
  node* n = resolve();
  return n ? elementOf(n->FocusGroup(o)) : Element{};
}
// False also covers a handle that no longer resolves, so it does not prove that a press landed
// inside.
bool Element::PressedOutside() const {
  node* n = resolve();
  return n && n->PressedOutside();
}

}  // namespace ui
