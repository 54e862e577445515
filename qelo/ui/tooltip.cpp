// Tooltips: the per-pass decision of which anchor's tooltip shows, its
// dismissal by presses and Escape, and the bubble built in the overlay layer.
#include "qelo/ui/tooltip.h"

#include <algorithm>

#include "qelo/ui/engine.h"
#include "qelo/ui/modifiers.h"

namespace ui {

namespace {

bool tipOf(const state* s) { return s && s->tip && !(s->flags & flagDisabled); }

// Whether the element pressed as id lies inside the anchor, or inside the
// element the anchor is attached to; presses in overlays attached to the
// anchor count as inside it.
bool pressedWithin(const engine& e, uint64_t id, uint64_t anchor, uint64_t attachedTo) {
  const state* s = e.stateOf(id);
  for (int steps = 0; s && steps < 1000; ++steps) {
    if (s->id == anchor || (attachedTo != 0 && s->id == attachedTo)) return true;
    s = e.stateOf(s->anchor != 0 ? s->anchor : s->parent);
  }
  return false;
}


// The built-in bubble: the theme's inverse colours, a text that wraps past
// 80 spacing units, above the anchor.
void bubble(node* tip, node* anchor, const std::string& text, const Theme& th) {
  Color bg = isUnset(th.Inverse) ? th.Text : th.Inverse;
  Color fg = isUnset(th.InverseText) ? th.Background : th.InverseText;
  float s = th.Space(1);
  tip->MaxWidth(80 * s);
  tip->Padding({1.25f * s, 2 * s, 1.25f * s, 2 * s});
  tip->Radius({1.25f * s});
  tip->Background(bg);
  tip->TextColor(fg);
  if (th.FontSize > 1) tip->FontSize(th.FontSize - 1);
  tip->Shadow(0, 2, 8, 0, Color{0, 0, 0, 51});
  tip->Margin({0, 0, 1.5f * s, 0});
  tip->Children([&] { tip->c->newElement(kindText)->text = text; });
  tip->AttachTo(anchor, 1, 7);
}

}  // namespace

uint64_t showTooltip(engine& e, context& c) {
  tooltips& t = e.tips;
  if (t.frame == e.frame && t.pass == e.pass) return t.shown;
  t.frame = e.frame;
  t.pass = e.pass;
  base::Time now = c.now;
  if (t.shown != 0) t.lastShown = now;

  uint64_t hover = 0;
  for (uint64_t id : e.hover) {
    if (tipOf(e.stateOf(id))) {
      hover = id;
      break;
    }
  }
  if (hover != t.hover) {
    t.hover = hover;
    t.hoverSince = now;
  }
  uint64_t focus = e.focusVisible && e.windowFocused && tipOf(e.stateOf(e.focused)) ? e.focused : 0;
  if (focus != t.focus) {
    t.focus = focus;
    t.focusSince = now;
  }
  if (t.dismissed != hover && t.dismissed != focus) t.dismissed = 0;
  if (e.pressed && hover != 0) t.dismissed = hover;

  t.shown = 0;
  t.byFocus = false;
  if (hover == t.dismissed) hover = 0;
  if (focus == t.dismissed) focus = 0;
  // Of hover and focus the one that began later wins, focus on a tie; a
  // focus tooltip has no delay.
  if (focus != 0 && (hover == 0 || !t.focusSince.Before(t.hoverSince))) {
    t.shown = focus;
    t.byFocus = true;
  } else if (hover != 0) {
    bool warm = !t.lastShown.IsZero() && t.hoverSince.Sub(t.lastShown) <= tooltipHandOver;
    base::Duration wait = tooltipDelay - now.Sub(t.hoverSince);
    if (wait > base::Duration() && !warm) {
      e.scheduleAt(now.Add(wait));
    } else {
      t.shown = hover;
    }
  }
  return t.shown;
}

std::pair<node*, bool> tooltipBase(context& c, node* anchor, const Func<void(node*)>& build) {
  anchor->flags |= flagHover;
  anchor->tip = true;
  engine* e = c.rt;
  if (!e || !anchor->st) return {nullptr, false};
  tooltips& t = e->tips;
  uint64_t attachedTo = anchor->st->anchor;
  bool pressed = anchor->st->clicks > 0 || std::any_of(e->downs.begin(), e->downs.end(), [&](uint64_t id) {
                   return pressedWithin(*e, id, anchor->id, attachedTo);
                 });
  if (pressed) t.dismissed = anchor->id;
  if (c.inert) return {nullptr, false};
  if (showTooltip(*e, c) != anchor->id || t.dismissed == anchor->id) return {nullptr, false};

  node* tip = nullptr;
  c.overlayRoot()->Children([&] {
    tip = c.newElement(kindBox);
    tip->flags |= flagAbsolute | flagPassThrough;
    tip->role = 17;
    build(tip);
    if (!tip->popover) tip->AttachTo(anchor, 1, 7);
    if (tip->OverlayShortcut(0, platform::KeyEscape)) t.dismissed = anchor->id;
  });
  return {tip, t.byFocus};
}

node* node::Tooltip(const std::string& text) {
  if (description.empty()) description = text;
  if (text.empty() || !c) return this;
  const Theme* th = c->theme ? c->theme : (c->rt ? c->rt->defaultTheme() : nullptr);
  if (!th) return this;
  Theme look = *th;
  node* self = this;
  tooltipBase(*c, this, [&](node* tip) { bubble(tip, self, text, look); });
  return this;
}

}  // namespace ui
