#include "qelo/ui/base.h"

#include "qelo/ui/engine.h"
#include "qelo/ui/local.h"
#include "qelo/ui/value_input.h"

namespace ui {

sliderSettings* sliderSettingsOf(node* n) {
  return coreLocal<sliderSettings>(n, AnyKey(sliderKey{}), [] { return sliderSettings{}; });
}

node* coreButtonBase(context& c) {
  node* n = c.newElement(kindBox);
  n->Row()->Center();
  n->flags |= flagClicks | flagFocusable | flagHover;
  n->shrink = 0;
  return n;
}

node* toggle(context& c, bool* value, Role role, const std::string& widget) {
  node* n = c.newElement(kindBox);
  // A switch lays its track out from the start: only the cross axis centres.
  n->Row();
  // Enter-deferring: a window's Enter shortcut wins over flipping the switch.
  n->flags |= flagClicks | flagFocusable | flagHover | flagToggle;
  n->shrink = 0;
  n->widget = widget;
  n->role = role;
  bindToggle(n, value);
  n->checked = value && *value ? 2 : 1;
  return n;
}

node* node::Step(double step) {
  if (step <= 0) return this;
  accStep = step;
  if (st && (widget == "Slider" || widget == "SliderBase")) sliderSettingsOf(this)->step = step;
  return this;
}

node* node::Vertical() {
  if (widget != "SliderBase") return this;
  if (st) sliderSettingsOf(this)->vertical = true;
  vertical = true;
  return this;
}

void coreOverlay(context& c, const Func<void()>& build) {
  node* saved = c.parent;
  node* root = c.overlayRoot();
  node* before = root->last;
  c.parent = root;
  struct restore {
    context& c;
    node* parent;
    ~restore() { c.parent = parent; }
  } guard{c, saved};
  build();
  if (c.inert) return;
  engine& rt = *c.rt;
  for (node* ch = before ? before->next : root->first; ch; ch = ch->next) {
    if (!ch->st || ch->st->born != rt.frame) continue;
    // The first frame's opener stays: focus moving inside the overlay later
    // must not change where it returns.
    rt.openers.emplace(ch->id, rt.focused);
  }
}

node* popover(context& c, node* anchor, bool* open, bool modal, const Func<void(node*)>& content) {
  if (!open || !*open) return nullptr;
  node* panel = nullptr;
  bool closed = false;
  coreOverlay(c, [&] {
    node* backdrop = nullptr;
    if (modal) {
      backdrop = c.newElement(kindBox);
      backdrop->flags |= flagAbsolute | flagClicks;
      for (length& l : backdrop->inset) l = length{0, unit::points};
      backdrop->popover = anchor;
    }
    panel = c.newElement(kindBox);
    panel->role = 16;
    // The panel's top-left corner sits on the anchor's bottom-left one.
    if (anchor) panel->AttachTo(anchor, AnchorBottomLeft, AnchorTopLeft);
    // Presses on the panel land on it, so they never count as outside.
    panel->flags |= flagClicks;
    panel->Children([&] {
      if (content) content(panel);
    });
    if (panel->OverlayShortcut(0, platform::KeyEscape)) {
      closed = true;
    } else if (modal) {
      closed = backdrop->Clicked();
    } else {
      closed = panel->PressedOutside();
    }
  });
  if (closed) *open = false;
  panel->dismissed = closed;
  return panel;
}

}  // namespace ui
