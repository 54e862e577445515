// Absolute and attached placement: children out of flow placed by insets
// against the parent's padding box, by anchors on the parent, or beside a
// target anywhere in the window, flipped and kept 4 points inside it.
#include <algorithm>
#include <cmath>

#include "qelo/internal/text/text.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/state.h"

namespace ui {

namespace {

constexpr float edge = 4;  // the distance attached elements keep from the window's edges

// One axis of an inset-placed child: position from the two insets, margins
// (automatic as infinity), its size and the containing size.
float insetAxis(bool hasA, float a, bool hasB, float b, float mA, float mB, float size, float room) {
  // With both insets set, an automatic leading margin takes the free space, or half of it when the
  // trailing margin is automatic too. In a room of 200 with insets of 10 and a size of 100, 80 is
  // free, so the child starts at 10 + 40 = 50. Free space below 0 counts as 0, which keeps an
  // oversized child at its leading inset.
  if (hasA && hasB) {
    if (mA == unbounded) {
      float free = room - a - b - size - orZero(mA) - orZero(mB);
      return a + std::max(free, 0.0f) * (mB == unbounded ? 0.5f : 1.0f);
    }
    // A fixed leading margin settles the position by itself; the trailing inset then matters only
    // to the size, worked out by the caller.
    return a + mA;
  }
  if (hasA) return a + orZero(mA);
  if (hasB) return room - b - size - orZero(mB);
  return orZero(mA);
}

// The size of an attached element: its own lengths, else fitted to the room.
std::pair<float, float> attachedSize(node* n, float pw, float ph) {
  float w, h, v;
  // The width comes first because a height that does not resolve is measured at that width.
  w = resolveAt(n->width, pw, v) ? clampW(n, v, pw) : fitWidth(n, pw, pw);
  h = resolveAt(n->height, ph, v) ? clampH(n, v, ph) : heightAt(n, w, ph);
  return {w, h};
}

// The attachment packs two anchors as 1 + 9 * parent anchor + element anchor, which leaves 0 free
// to mean not attached. 41 gives 40 / 9 = 4 and 40 % 9 = 4, centre on centre; anchors count row by
// row from the top left.
std::pair<Anchor, Anchor> anchors(attachment a) { return {Anchor((a - 1) / 9), Anchor((a - 1) % 9)}; }

}  // namespace

// Reads n->w and n->h, so the parent's own size must be settled before this runs.
void layoutAbsolute(node* n) {
  float pw = n->w - n->border[1] - n->border[3], ph = n->h - n->border[0] - n->border[2];
  for (node* c = n->first; c; c = c->next) {
    if (!c->has(flagAbsolute) || c->leaving != 0) continue;
    if (c->attach) {
      if (c->popover) attachTo(c, n, pw, ph);
      else attach(c, n, pw, ph);
      continue;
    }
    float top = 0, right = 0, bottom = 0, left = 0, v = 0;
    bool hasT = resolveAt(c->inset[0], ph, top), hasR = resolveAt(c->inset[1], pw, right);
    bool hasB = resolveAt(c->inset[2], ph, bottom), hasL = resolveAt(c->inset[3], pw, left);
    float w, h;
    // A length of its own beats stretching between two insets, and stretching beats fitting to the
    // content. With insets of 10 in a padding box 200 wide, the stretched width is 180 less the
    // margins.
    if (resolveAt(c->width, pw, v)) w = clampW(c, v, pw);
    else if (hasL && hasR) w = clampW(c, pw - left - right - marginX(c), pw);
    else w = fitWidth(c, pw - marginX(c), pw);
    if (resolveAt(c->height, ph, v)) h = clampH(c, v, ph);
    else if (hasT && hasB) h = clampH(c, ph - top - bottom - marginY(c), ph);
    else h = heightAt(c, w, ph);
    float x = insetAxis(hasL, left, hasR, right, c->margin[3], c->margin[1], w, pw);
    float y = insetAxis(hasT, top, hasB, bottom, c->margin[0], c->margin[2], h, ph);
    // insetAxis counts from the padding box, while a child's position counts from the parent's
    // border box, hence the added border.
    c->x = x + n->border[3];
    c->y = y + n->border[0];
    layoutBox(c, w, h);
  }
}

// Puts the element's anchor point on the parent's. For a 20-point element centred in a padding box
// 200 wide behind a 2-point border, x is 0.5 * 200 + 2 - 0.5 * 20 = 92. The insets act only as an
// offset here, and nothing is flipped or clamped.
void attach(node* n, node* parent, float pw, float ph) {
  auto [w, h] = attachedSize(n, pw, ph);
  auto [a, b] = anchors(n->attach);
  auto [pax, pay] = anchorFractions(a);
  auto [sbx, sby] = anchorFractions(b);
  auto [dx, dy] = relative(n, pw, ph);
  n->x = pax * pw + parent->border[3] - sbx * w + dx;
  n->y = pay * ph + parent->border[0] - sby * h + dy;
  layoutBox(n, w, h);
}

// Works in the laid-out coordinates of the whole tree, since target and element may have different
// parents, and turns the result into a parent-relative position at the end. The target must
// already have its position. The inset offset is added after alongTarget has flipped and clamped.
void attachTo(node* n, node* parent, float pw, float ph) {
  auto [w, h] = attachedSize(n, pw, ph);
  auto [a, b] = anchors(n->attach);
  auto [tax, tay] = anchorFractions(a);
  auto [sbx, sby] = anchorFractions(b);
  Rect t = laidOutVisualBox(n->popover);
  float winW = 0, winH = 0;
  if (n->c) winW = n->c->w, winH = n->c->h;
  float x = alongTarget(t.X, t.W, tax, sbx, w, orZero(n->margin[3]) - orZero(n->margin[1]), winW);
  float y = alongTarget(t.Y, t.H, tay, sby, h, orZero(n->margin[0]) - orZero(n->margin[2]), winH);
  auto [dx, dy] = relative(n, pw, ph);
  auto [ox, oy] = laidOutOrigin(parent);
  n->x = x + dx - ox;
  n->y = y + dy - oy;
  layoutBox(n, w, h);
}

float alongTarget(float tPos, float tSize, float tFrac, float sFrac, float size, float margin, float limit) {
  // Sums how far the element passes the limits at both ends; 0 means it fits.
  auto overflow = [&](float p) { return std::max(0.0f, edge - p) + std::max(0.0f, p + size - (limit - edge)); };
  float pos = tPos + tFrac * tSize - sFrac * size + margin;
  if (overflow(pos) > 0) {
    // Flipping mirrors both fractions and the margin. A 200-point element below a target at 700 to
    // 730 would end at 930 in a window of 800; flipped, it starts at 700 - 200 = 500. A tie keeps
    // the requested side.
    float flipped = tPos + (1 - tFrac) * tSize - (1 - sFrac) * size - margin;
    if (overflow(flipped) < overflow(pos)) pos = flipped;
  }
  // An element touching the target's edge from outside is returned unclamped, because pushing it
  // back could cover the target.
  bool beside = (tFrac == 1 && sFrac == 0) || (tFrac == 0 && sFrac == 1);
  if (beside) return pos;
  // The outer max makes the leading edge win when the element is larger than the room.
  if (overflow(pos) > 0) pos = std::max(edge, std::min(pos, limit - edge - size));
  return pos;
}

std::pair<float, float> laidOutOrigin(const node* n) {
  float x = n->x, y = n->y;
  for (const node* c = n; c->parent; c = c->parent) {
    const node* p = c->parent;
    // Out-of-flow children do not move with the parent's scrolling, except while leaving is 1.
    if (!(c->has(flagAbsolute) && c->leaving != 1)) {
      if (p->followX && p->followX->st) x -= float(p->followX->st->scrollX);
      if (scrolls(p->flags) && p->st) {
        x -= float(p->st->scrollX);
        y -= float(p->st->scrollY - p->scrollBase);
      }
    }
    x += p->x;
    y += p->y;
  }
  return {x, y};
}

Rect laidOutBox(const node* n) {
  engine* e = engineOf(n);
  // Without state seen in this frame, or without a parent, the node's own bounds are the answer.
  if (!n->st || !e || n->st->seen != e->frame || !n->parent) return n->Bounds();
  if (n->parent->kind == kindText) {
    int64_t start = n->runes[0], end = n->runes[1];
    const node* t = n->parent;
    // A nested span counts its runes from the start of the span around it, so the starts are added
    // up to the outermost text node, which holds the layout. A span at 2 inside one at 5 starts at
    // 7.
    while (t->parent && t->parent->kind == kindText) {
      start += t->runes[0];
      end += t->runes[0];
      t = t->parent;
    }
    auto [ox, oy] = laidOutOrigin(t);
    ox += t->border[3] + t->pad[3];
    oy += t->border[0] + t->pad[0];
    if (!t->tl) return {ox, oy, 0, 0};
    auto* l = static_cast<text::Layout*>(t->tl.get());
    std::vector<text::Rect> rs = l->SelectionVisual(start, end, false);
    if (rs.empty()) return {};
    // A span broken over several lines yields several rectangles; the result is the smallest box
    // around them.
    float x0 = unbounded, y0 = unbounded, x1 = -unbounded, y1 = -unbounded;
    for (const text::Rect& r : rs) {
      x0 = std::min(x0, r.X), y0 = std::min(y0, r.Y);
      x1 = std::max(x1, r.X + r.W), y1 = std::max(y1, r.Y + r.H);
    }
    return {x0 + ox, y0 + oy, x1 - x0, y1 - y0};
  }
  auto [x, y] = laidOutOrigin(n);
  return {x, y, n->w, n->h};
}

}  // namespace ui
