// The select control and radio items. A select is a pop-up button: it shows
// the chosen value and a chevron, and opens a panel of options under itself;
// the arrow keys, Home and End move a highlight, Enter, Space or a click
// chooses, Escape or a press outside closes. A radio item stands for one
// value of a selection it shares with its siblings.
//
//   ui::Select(c, &settings.language, {"English", "简体中文"});
//
//   auto p = ui::coreSelectBase(c, &port);      // a select over ints
//   p.Trigger->Children([&] { ... });
//   p.Popup([&](ui::node* panel) { for (int v : ports) p.Item(v); });
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "qelo/internal/platform/surface.h"
#include "qelo/ui/base.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/local.h"
#include "qelo/ui/value_input.h"

namespace ui {

// A downward "V" in a box of 2.5 spacing units, stroked in TextMuted.
node* chevron(context& c);

// The string select: the trigger with the button look, its label and
// chevron, and one item per option.
node* coreSelect(context& c, std::string* value, const std::vector<std::string>& options);
Element Select(Context& c, std::string* value, const std::vector<std::string>& options);

// What one build of a select hands its caller: the trigger, and the pop-up
// and its items to build through Popup and Item.
template <class T>
struct selectParts {
  node* Trigger = nullptr;
  context* c = nullptr;
  T* selected = nullptr;
  bool* open = nullptr;
  int64_t* highlight = nullptr;
  std::vector<T>* values = nullptr;
  std::vector<T> next;  // the values of the items built so far in this pop-up build
  std::array<float, 2>* pointer = nullptr;
  T* shown = nullptr;
  bool* shows = nullptr;

  // Builds the panel under the trigger while the select is open; build adds
  // the items, in display order.
  void Popup(const Func<void(node*)>& build);
  // One option; meaningful only inside Popup's callback.
  node* Item(const T& v);
  // Moves the highlight to v's item of the last pop-up build.
  void Highlight(const T& v);
  bool Open() const { return *open; }
};

template <class T>
selectParts<T> coreSelectBase(context& c, T* selected);

// A radio item for value: a click makes it the shared selection.
template <class T>
node* coreRadioBase(context& c, T* selected, T value);

namespace selectDetail {

template <class T>
std::string text(const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string>) {
    return std::string(v);
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(v);
  } else {
    std::ostringstream o;
    o << v;
    return o.str();
  }
}

inline void afterInput(node* n, Func<void()> fn) {
  if (n->c && n->c->rt) n->c->rt->afterInputs.push_back(inputAction{n, std::move(fn)});
}

// The selection takes v; only a real change is stored and reported.
template <class T>
void choose(node* trigger, T* selected, const T& v, bool* open) {
  if (selected && !(*selected == v)) {
    *selected = v;
    reportChange(trigger->st);
  }
  *open = false;
  trigger->c->rt->consumed = true;
}

// Opening starts every time from the same place: no highlight, nothing
// revealed yet, and the pointer where it is now, so that a pointer resting
// over an item does not take the highlight until it moves.
template <class T>
void opened(const selectParts<T>& p) {
  *p.highlight = -1;
  *p.shows = false;
  *p.pointer = {p.c->rt->pointerX, p.c->rt->pointerY};
  p.c->rt->consumed = true;
}

// The trigger's reaction to the pass's input.
template <class T>
void triggerInput(const selectParts<T>& p) {
  node* t = p.Trigger;
  engine& e = *p.c->rt;
  if (t->Clicked()) {
    *p.open = !*p.open;
    opened(p);
  }
  if (!*p.open) {
    if (t->Shortcut(0, platform::KeyDown) || t->Shortcut(0, platform::KeyUp)) {
      *p.open = true;
      opened(p);
    }
    return;
  }
  int64_t n = int64_t(p.values->size());
  if (n == 0) return;
  int64_t& h = *p.highlight;
  auto moved = [&](int64_t to) {
    h = to;
    e.consumed = true;
  };
  if (t->Shortcut(0, platform::KeyDown)) {
    moved(std::max<int64_t>(std::min(h + 1, n - 1), 0));
  } else if (t->Shortcut(0, platform::KeyUp)) {
    moved(std::max<int64_t>(std::min(h - 1, n - 1), 0));
  } else if (t->Shortcut(0, platform::KeyHome)) {
    moved(0);
  } else if (t->Shortcut(0, platform::KeyEnd)) {
    moved(n - 1);
  } else if (t->Shortcut(0, platform::KeyEnter) || t->Shortcut(0, platform::KeySpace)) {
    e.consumed = true;
    if (h >= 0 && h < n) choose(t, p.selected, (*p.values)[size_t(h)], p.open);
  }
}

}  // namespace selectDetail

template <class T>
selectParts<T> coreSelectBase(context& c, T* selected) {
  node* t = coreButtonBase(c);
  t->accValue = selected ? selectDetail::text(*selected) : std::string();
  t->widget = "Select";
  t->role = 18;
  selectParts<T> p;
  p.Trigger = t;
  p.c = &c;
  p.selected = selected;
  p.open = coreLocal<bool>(t, "open", [] { return false; });
  p.highlight = coreLocal<int64_t>(t, "highlight", [] { return int64_t(-1); });
  p.values = coreLocal<std::vector<T>>(t, "values", [] { return std::vector<T>{}; });
  p.pointer = coreLocal<std::array<float, 2>>(t, "pointer", [] { return std::array<float, 2>{}; });
  p.shown = coreLocal<T>(t, "shown", [] { return T{}; });
  p.shows = coreLocal<bool>(t, "shows", [] { return false; });
  selectParts<T> in = p;
  selectDetail::afterInput(t, [in] { selectDetail::triggerInput(in); });
  t->expanded = *p.open;
  return p;
}

template <class T>
void selectParts<T>::Popup(const Func<void(node*)>& build) {
  popover(*c, Trigger, open, true, [&](node* panel) {
    if (Trigger->st) panel->MinWidth(Trigger->Bounds().W);
    next.clear();
    if (build) build(panel);
    *values = next;
  });
}

template <class T>
node* selectParts<T>::Item(const T& v) {
  int64_t i = int64_t(next.size());
  next.push_back(v);
  node* n = c->newElement(kindBox);
  n->Row();
  n->flags |= flagClicks | flagHover;
  bool isSelected = selected && *selected == v;
  if (*highlight < 0 && isSelected) *highlight = i;
  engine* e = c->rt;
  if (e && n->Hovered()) {
    std::array<float, 2> at{e->pointerX, e->pointerY};
    if (at != *pointer) {
      *pointer = at;
      if (*highlight != i) {
        *highlight = i;
        e->consumed = true;
      }
    }
  }
  n->highlighted = *highlight == i;
  if (n->highlighted && (!*shows || !(*shown == v))) {
    *shown = v;
    *shows = true;
    if (n->st && e && !e->closed) c->reveal.push_back(n);
  }
  n->checked = isSelected ? 2 : 1;
  node* trigger = Trigger;
  T* sel = selected;
  bool* isOpen = open;
  selectDetail::afterInput(n, [n, trigger, sel, v, isOpen] {
    if (n->Clicked()) selectDetail::choose(trigger, sel, v, isOpen);
  });
  return n;
}

template <class T>
void selectParts<T>::Highlight(const T& v) {
  auto at = std::find(values->begin(), values->end(), v);
  if (at == values->end()) return;
  int64_t i = int64_t(at - values->begin());
  if (i == *highlight) return;
  *highlight = i;
  if (c->rt) c->rt->consumed = true;
}

template <class T>
node* coreRadioBase(context& c, T* selected, T value) {
  node* n = c.newElement(kindBox);
  n->Row();
  n->flags |= flagClicks | flagFocusable | flagHover | flagToggle;
  n->shrink = 0;
  n->widget = "Radio";
  n->role = 7;
  n->checked = selected && *selected == value ? 2 : 1;
  bindRadio(n, selected, std::move(value));
  return n;
}

}  // namespace ui
