// An element's box layers: background (plain, gradient, stripes or a
// material) with its border in one op, a border alone when it must lie above
// the children, dividers between children, and outer and inner shadows.
#include <cmath>

#include "qelo/ui/engine.h"
#include "qelo/ui/paint.h"

namespace ui {

namespace {

constexpr double degrees = 3.14159265358979323846 / 180;

bool anyAbove0(const std::array<float, 4>& v) { return v[0] > 0 || v[1] > 0 || v[2] > 0 || v[3] > 0; }

scene::Radii scaled(const std::array<float, 4>& r, float s) { return {r[0] * s, r[1] * s, r[2] * s, r[3] * s}; }

// Shared start of the box ops: the rect is snapped to device pixels, the radii are only scaled,
// and the painter's current opacity is copied in. Callers add colours, border and Wide before they
// add the op.
scene::Op boxOp(const Painter& p, Rect r, const std::array<float, 4>& radii) {
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Continuous = true;
  op.Rect = p.snap(r);
  op.Radii = scaled(radii, p.scale);
  op.Opacity = p.opacity;
  return op;
}

}  // namespace

// Turns border widths in points into whole device pixels, at least 1 for a positive width, so a
// hairline never rounds away: 0.3 at scale 2 is 0.6 and becomes 1. Zero and negative widths come
// back unscaled.
std::array<float, 4> Painter::borders(std::array<float, 4> b) const {
  for (float& v : b) {
    if (v > 0) v = std::max(1.0f, std::round(v * scale));
  }
  return b;
}

void Painter::fill(Rect r, std::array<float, 4> radii, Color c, Color borderC, float width) {
  scene::Op op = boxOp(*this, r, radii);
  op.Color = c.scene();
  op.BorderColor = borderC.scene();
  if (width > 0) op.Border = borders({width, width, width, width});
  op.Wide = wide(c, Color{}, width > 0 ? borderC : Color{});
  add(op);
}

// With withBorder false the border is left out, and the caller has to paint it later through
// border(). No op is added when neither the fill nor the border would show.
void Painter::background(Rect r, node* n, bool withBorder) {
  bool hasBorder = withBorder && anyAbove0(n->border) && n->borderC.A > 0;
  if (n->fill == 3) {
    // Without a material there is nothing to paint but the border.
    if (n->material) n->material->PaintMaterial(*this, r, n->radius);
    // A material paints itself, so the border cannot share its op and follows as a second one on
    // top.
    if (hasBorder) border(r, n);
    return;
  }
  bool paint = false;
  switch (n->fill) {
    case 0: paint = n->bg.A > 0; break;
    case 1: paint = n->grad.From.A > 0 || n->grad.To.A > 0; break;
    case 2: paint = n->bg.A > 0 || n->stripes.c.A > 0; break;
    default: break;
  }
  if (!paint && !hasBorder) return;
  scene::Op op = boxOp(*this, r, n->radius);
  op.Color = n->bg.scene();
  if (hasBorder) {
    op.Border = borders(n->border);
    op.BorderColor = n->borderC.scene();
    op.Dashed = n->borderStyle == BorderDashed;
  }
  Color c1 = n->bg, c2;
  if (n->fill == 1) {
    gradient(n->grad, &op);
    c1 = n->grad.From;
    c2 = n->grad.To;
  } else if (n->fill == 2) {
    op.Paint = scene::PaintStripes;
    // Here Color is the stripe and Color2 the ground between stripes, so bg moves out of the slot
    // it has in a plain fill.
    op.Color = n->stripes.c.scene();
    op.Color2 = n->bg.scene();
    double th = n->stripes.angle * degrees;
    float w = std::max(n->stripes.width * scale, 0.5f);
    // Holds the unit direction, the stripe width and the period, the last two in pixels. Width 0.1
    // and gap -3 at scale 2 give 0.5 and 0.5, so the period cannot reach 0.
    op.Gradient = {float(std::cos(th)), float(std::sin(th)), w, w + std::max(n->stripes.gap * scale, 0.0f)};
    c1 = n->stripes.c;
    c2 = n->bg;
  }
  op.Wide = wide(c1, c2, hasBorder ? n->borderC : Color{});
  add(op);
}

void Painter::border(Rect r, node* n) {
  scene::Op op = boxOp(*this, r, n->radius);
  op.Border = borders(n->border);
  op.BorderColor = n->borderC.scene();
  op.Dashed = n->borderStyle == BorderDashed;
  op.Wide = wide(Color{}, Color{}, n->borderC);
  add(op);
}

// Reads op->Rect, so the rect must be set before the call. Angle 0 points up and 90 to the right.
// Wide stays with the caller.
void Painter::gradient(const LinearGradient& g, scene::Op* op) const {
  double th = g.Angle * degrees;
  float s = float(std::sin(th)), c = float(std::cos(th));
  const scene::Rect& r = op->Rect;
  // The box's extent along the gradient's direction, so the line reaches as far as the corners do:
  // a 100x50 box gives 100 at 90 degrees and about 106 at 45.
  float L = std::abs(r.W * s) + std::abs(r.H * c);
  float cx = r.X + r.W / 2, cy = r.Y + r.H / 2;
  float ux = s, uy = -c;
  float p0x = cx - L / 2 * ux, p0y = cy - L / 2 * uy;
  float p1x = cx + L / 2 * ux, p1y = cy + L / 2 * uy;
  float start = g.Start, end = g.End;
  if (start == 0 && end == 0) end = 1;
  op->Paint = g.Oklab ? scene::PaintOklab : scene::PaintGradient;
  op->Color = g.From.scene();
  op->Color2 = g.To.scene();
  float a0x = p0x + (p1x - p0x) * start, a0y = p0y + (p1y - p0y) * start;
  float a1x = p0x + (p1x - p0x) * end, a1y = p0y + (p1y - p0y) * end;
  // An End below Start lands here too, since the difference is then negative. The floor of 1 keeps
  // an empty box from dividing by 0.
  if (0.5f / std::max(L, 1.0f) > end - start) {
    // A ramp shorter than half a pixel becomes a hard edge.
    a1x = a0x + 0.5f * ux;
    a1y = a0y + 0.5f * uy;
  }
  op->Gradient = {a0x, a0y, a1x, a1y};
}

void Painter::dividers(node* n) {
  const ui::dividers* d = nullptr;
  for (const ui::dividers& e : n->c->dividers) {
    if (e.e == n) {
      d = &e;
      break;
    }
  }
  if (!d) return;
  // A list stacks its rows downwards, so its dividers stay horizontal even when row is set.
  bool vertical = n->row && !n->list;
  float lo = vertical ? n->y + n->border[0] : n->x + n->border[3];
  float hi = vertical ? n->y + n->h - n->border[2] : n->x + n->w - n->border[1];
  // Along the main axis M and the cross axis C of each child.
  auto mStart = [&](const node* c) { return vertical ? c->x : c->y; };
  auto mEnd = [&](const node* c) { return vertical ? c->x + c->w : c->y + c->h; };
  auto cStart = [&](const node* c) { return vertical ? c->y : c->x; };
  auto cEnd = [&](const node* c) { return vertical ? c->y + c->h : c->x + c->w; };
  const node* prev = nullptr;
  for (node* c = n->first; c; c = c->next) {
    // Skipped children do not become prev, so the line falls between the two neighbours that take
    // up room.
    if (c->has(flagAbsolute) || c->collapsed) continue;
    if (n->list) {
      // The row's index decides, not a following sibling. The last row gets no line below it.
      if (c->listRow && c->rowIndex < listRows(n) - 1) {
        divider(c->y + c->h + std::max(n->gapY, 0.0f) / 2, false, std::min(lo, c->x), std::max(hi, c->x + c->w),
                d->width, d->color);
      }
      continue;
    }
    if (prev) {
      // In a wrapping container two children share a line only if their cross spans overlap; spans
      // 0 to 10 and 10 to 20 merely touch and get no divider.
      bool sameLine = !n->wrap || (cEnd(c) > cStart(prev) && cEnd(prev) > cStart(c));
      if (sameLine) {
        // In a reversed container prev lies after c, so the gap runs from c's end to prev's start.
        float pos = mStart(prev) > mStart(c) ? (mStart(prev) + mEnd(c)) / 2 : (mEnd(prev) + mStart(c)) / 2;
        divider(pos, vertical, std::min({lo, cStart(prev), cStart(c)}), std::max({hi, cEnd(prev), cEnd(c)}),
                d->width, d->color);
      }
    }
    prev = c;
  }
}

void Painter::divider(float pos, bool vertical, float from, float to, float width, Color c) {
  float t = std::max(1.0f, std::round(width * scale));
  // Centres the line on pos and then snaps it: pos 10 with a 1-pixel line gives 9.5, which rounds
  // to 10.
  float at = std::round(pos * scale - t / 2);
  float a = std::round(from * scale), b = std::round(to * scale);
  scene::Rect px;
  Rect test;
  if (vertical) {
    px = {at, a, t, b - a};
    test = {at / scale, from, t / scale, to - from};
  } else {
    px = {a, at, b - a, t};
    test = {from, at / scale, to - from, t / scale};
  }
  if (!visible(test, 0)) return;
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Rect = px;
  op.Color = c.scene();
  op.Wide = wide(c, Color{}, Color{});
  op.Opacity = opacity;
  add(op);
}

void Painter::shadow(Rect r, std::array<float, 4> radii, const ui::shadow& sh) {
  Rect shape{r.X + sh.x - sh.spread, r.Y + sh.y - sh.spread, r.W + 2 * sh.spread, r.H + 2 * sh.spread};
  std::array<float, 4> sr = radii;
  // Rounded corners grow or shrink with the spread, down to 0, while square ones stay square:
  // radius 8 with spread 4 becomes 12.
  for (float& v : sr) {
    if (v > 0) v = std::max(v + sh.spread, 0.0f);
  }
  scene::Op op;
  op.Kind = scene::KindShadow;
  op.Continuous = true;
  op.Rect = snap(shape);
  op.Radii = scaled(sr, scale);
  op.Color = sh.color.scene();
  op.Wide = wide(sh.color, Color{}, Color{});
  op.Blur = scene::ShadowBlur(sh.blur * scale);
  op.Cast = snap(r);
  op.CastRadii = scaled(radii, scale);
  op.Opacity = opacity;
  add(op);
}

// Unlike shadow(), this works in device pixels from the start. Cast is the area inside the border,
// and Rect is that area moved by the offset and shrunk by the spread.
void Painter::insetShadow(Rect r, std::array<float, 4> radii, std::array<float, 4> borderW, const ui::shadow& sh) {
  scene::Rect b = snap(r);
  scene::Radii rr = scene::FitRadii(b, scaled(radii, scale));
  scene::Rect box = b;
  // Uses the same rounded widths as the painted border, so the shadow begins exactly at the
  // border's inner edge.
  if (anyAbove0(borderW)) std::tie(box, rr) = scene::InnerRadii(b, rr, borders(borderW));
  // Written as negations so that a NaN size also returns here.
  if (!(box.W > 0) || !(box.H > 0)) return;
  float sp = sh.spread * scale, ox = std::round(sh.x * scale), oy = std::round(sh.y * scale);
  scene::Op op;
  op.Kind = scene::KindShadow;
  op.Continuous = true;
  op.Inset = true;
  // A spread larger than the box leaves an empty rect: 40 pixels wide with a spread of 60 gives 0,
  // not -80.
  op.Rect = {box.X + ox + sp, box.Y + oy + sp, std::max(box.W - 2 * sp, 0.0f), std::max(box.H - 2 * sp, 0.0f)};
  for (int i = 0; i < 4; ++i) op.Radii[i] = rr[i] > 0 ? std::max(rr[i] - sp, 0.0f) : rr[i];
  op.Color = sh.color.scene();
  op.Wide = wide(sh.color, Color{}, Color{});
  op.Blur = scene::ShadowBlur(sh.blur * scale);
  op.Cast = box;
  op.CastRadii = rr;
  op.Opacity = opacity;
  add(op);
}

}  // namespace ui
