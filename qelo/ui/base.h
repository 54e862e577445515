// Widget cores: the elements that buttons, switches, sliders, selects and
// pop-ups start from. Each core makes one element in the current build pass
// with the layout, behaviour flags, accessibility data and value binding of
// its kind of control; the widget adds its children and looks.
//
//   node* b = ui::coreButtonBase(c);            // a centred, clickable row
//   ui::popover(c, b, &open, false, [&](node* panel) { ... });
#pragma once

#include <ostream>
#include <string>

#include "qelo/ui/context.h"
#include "qelo/ui/func.h"

namespace ui {

// The key of a slider's settings among its element locals.
struct sliderKey {};
inline std::ostream& operator<<(std::ostream& o, const sliderKey&) { return o; }

struct sliderSettings {
  double step = 0;  // 0: continuous
  bool vertical = false;
};

// The slider settings kept in n's state, made on first use.
sliderSettings* sliderSettingsOf(node* n);

// A horizontal row centring its content on both axes; clickable, focusable,
// hover-tracked and never shrunk below its content.
node* coreButtonBase(context& c);

// A checkable row bound to *value: a click flips the bool that the latest
// pass handed in and reports the change.
node* toggle(context& c, bool* value, Role role, const std::string& widget);

// Builds build's elements on top of the window's content in this pass and
// records, for each element that just appeared, the element focused before
// it, so that focus returns there when the overlay goes.
void coreOverlay(context& c, const Func<void()>& build);

// A pop-up panel below anchor while *open holds; Escape, a backdrop click
// (modal) or a press outside the panel and its anchor (non-modal) writes
// false into *open. Null when closed.
node* popover(context& c, node* anchor, bool* open, bool modal, const Func<void(node*)>& content);

}  // namespace ui
