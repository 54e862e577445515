/*
 * Builds themed controls as nodes and gives button-like nodes and pop-up panels their looks. The
 * core functions work on a build context and return the node, while the public wrappers first
 * resolve a Context and give back an empty Element when that fails. Whatever depends on hover,
 * press, size or time is left to closures stored on the node, which run after the building
 * function has returned and therefore hold their colours by value.
 */
#include "qelo/ui/widgets.h"

#include <cmath>
#include <functional>

#include "qelo/ui/base.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/modifiers.h"
#include "qelo/ui/paint.h"

namespace ui {

namespace {

void setTextColor(node* n, Color col) {
  n->ts.color = col;
  n->ts.set |= textStyle::bitColor;
}

}  // namespace

void styleButton(context& c, node* n, bool primary) {
  const Theme& t = themeOf(c);
  bool segment = !primary && c.buttons.look == buttonsSegment;
  Color base, hover, pressed, text;
  float padY = t.Space(1.5f), padX = t.Space(3.5f), radius = t.Radius;
  if (primary) {
    base = t.Accent, hover = t.AccentHover, pressed = t.AccentPressed, text = t.AccentText;
  } else if (segment) {
    padY = t.Space(1), padX = t.Space(3);
    // A segment's corners are tighter by half a spacing unit, never below zero: radius 8 with
    // spacing 4 gives 6, radius 1 gives 0.
    radius = std::max(t.Radius - t.Space(0.5f), 0.f);
    base = Color{}, hover = t.SurfaceHover, pressed = t.SurfacePressed, text = t.Text;
    n->segment = true;
  } else {
    base = t.Surface, hover = t.SurfaceHover, pressed = t.SurfacePressed, text = t.Text;
    // An invisible border colour means no border: it would only take room.
    if (t.Border.A != 0) n->Border(1, t.Border);
  }
  n->pad = {padY, padX, padY, padX};
  n->gapX = n->gapY = t.Space(1.5f);
  corners(n, radius);
  n->Background(base);
  setTextColor(n, text);
  // The node's background is compared with the base captured here, so a later Background call
  // switches the hover and pressed colours off for this node. Pressed is tested before hovered
  // because a pressed button is usually hovered too.
  n->styleFn = [base, hover, pressed](node* m) {
    // A background the application set after styling wins over the looks.
    if (!(m->bg == base) || disabledNow(m)) return;
    if (m->Pressed()) {
      m->bg = pressed;
    } else if (m->Hovered()) {
      m->bg = hover;
    }
  };
}

node* button(context& c, std::string_view label, bool primary) {
  node* n = coreButtonBase(c);
  styleButton(c, n, primary);
  // With an empty label the button gets no text child, which leaves its content to the caller.
  if (!label.empty()) {
    n->Children([&] {
      node* text = c.newElement(kindText);
      text->text = label;
      text->SingleLine();
    });
  }
  return n;
}

node* coreSwitch(context& c, bool* value) {
  const Theme& t = themeOf(c);
  node* n = toggle(c, value, 8, "Switch");
  n->width = points(t.Space(9));
  n->height = points(t.Space(5));
  corners(n, t.Space(2.5f));
  // A null value shows as off. k runs from 0 to 1 and drives both the track's colour and the
  // knob's place, so the two stay in step.
  float k = n->AnimateTo("knob", value && *value ? 1.f : 0.f,
                         Animation{.Duration = 140 * base::Millisecond, .Ease = EaseOut});
  Color off = t.Border.Mix(t.Text, 0.15f);
  n->Background(off.Mix(t.Accent, k));
  float inset = t.Space(0.5f);
  // The knob travels by width minus height, which keeps the inset equal at both ends. With spacing
  // 4 the track is 36 by 20, the inset 2 and the knob 16 wide: its left edge goes from 2 to 18,
  // and 18 + 16 leaves 2 on the right.
  n->paintFn = [k, inset](Painter& p, Rect b) {
    float d = b.H - 2 * inset;
    Rect knob{b.X + inset + k * (b.W - b.H), b.Y + inset, d, d};
    p.Shadow(knob, d / 2, 0, 1, 3, 0, Color{0, 0, 0, 64});
    p.Fill(knob, Color{255, 255, 255, 255}, d / 2);
  };
  return n;
}

node* coreProgress(context& c, double value) {
  const Theme& t = themeOf(c);
  node* n = c.newElement(kindBox);
  float r = t.Space(0.75f);
  n->height = points(t.Space(1.5f));
  corners(n, r);
  n->Background(t.Border);
  n->flags |= flagClipX | flagClipY;
  n->role = 10;
  n->accRange = {0, 1, value};
  n->hasRange = true;
  Color accent = t.Accent;
  n->paintFn = [value, n, r, accent](Painter& p, Rect b) {
    if (value >= 0) {
      // Values above 1 fill the whole bar, though accRange keeps the number as given.
      float w = float(std::min(value, 1.0)) * b.W;
      float x = n->reverse ? b.X + b.W - w : b.X;
      if (w > 0) p.Fill(Rect{x, b.Y, w, b.H}, accent, r);
      return;
    }
    // Indeterminate (negative or NaN): only repaints, no rebuilds, and the
    // phase comes from the clock alone so every bar in the process runs in
    // step.
    p.AnimationFrame();
    float u = float(p.Now().UnixMilli() % 1400) / 1400.f;
    float s = 0.3f * b.W;
    // The segment starts and ends just outside the bar, so its jump back is not seen. For a width
    // of 100 it is 30 wide and x goes from -30 to 100, passing 35, the middle, at 700 ms.
    float x = n->reverse ? b.X + b.W - (b.W + s) * u : b.X - s + (b.W + s) * u;
    // A reference fits the clip callback's inline room: repaints stay free
    // of allocations.
    auto segment = [&] { p.Fill(Rect{x, b.Y, s, b.H}, accent, r); };
    p.Clip(b, r, std::cref(segment));
  };
  return n;
}

node* coreDivider(context& c) {
  const Theme& t = themeOf(c);
  // A grid's children get the horizontal rule even if the grid is also marked as a row.
  bool inRow = c.parent && c.parent->row && !c.parent->grid;
  node* n = c.newElement(kindBox);
  n->Background(t.Border);
  n->shrink = 0;
  n->self = AlignStretch;
  if (inRow) {
    n->width = points(1);
  } else {
    n->height = points(1);
  }
  return n;
}

void stylePanel(context& c, node* n) {
  const Theme& t = themeOf(c);
  n->margin = {t.Space(1), 0, 0, 0};
  float pad = t.Space(1);
  n->pad = {pad, pad, pad, pad};
  corners(n, t.Radius + 2);
  n->Background(t.Background);
  n->Border(1, t.Border);
  n->shadows.push_back(shadow{0, 6, 20, 0, Color{0, 0, 0, 46}, false});
}

namespace {

template <class F>
Element build(Context& c, F&& make) {
  context* bc = c.resolve();
  return bc ? elementOf(make(*bc)) : Element{};
}

}  // namespace

Element Switch(Context& c, bool* value) {
  return build(c, [&](context& bc) { return coreSwitch(bc, value); });
}

Element Divider(Context& c) {
  return build(c, [](context& bc) { return coreDivider(bc); });
}

}  // namespace ui
