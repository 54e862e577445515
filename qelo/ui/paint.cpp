// The paint pass: one walk of the laid-out tree that appends each element's
// layers to the frame's display list in a fixed order, culls against a
// conservative clip, and tracks opaque areas so text knows when subpixel
// glyphs are safe.
#include "qelo/ui/paint.h"

#include <cmath>

#include "qelo/internal/text/system.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/richtext.h"

namespace ui {

namespace {

// For an axis that clipRectOf leaves open: from -1000000 to 1000000, so intersecting with it
// leaves any clip within that range unchanged.
constexpr float unboundedLo = -1000000, unboundedSpan = 2000000;
// The float32 nearest to 0.001: anything this faint is not painted at all.
constexpr float faintest = 0.001f;

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
float roundAway(float v) { return std::round(v); }

// Rectangles that merely touch count as empty. The negated tests also send a NaN that reaches them
// to the empty result, and an empty result has both sizes zero, so callers may test W and H alone.
Rect intersect(Rect a, Rect b) {
  float x0 = std::max(a.X, b.X), y0 = std::max(a.Y, b.Y);
  float x1 = std::min(a.X + a.W, b.X + b.W), y1 = std::min(a.Y + a.H, b.Y + b.H);
  if (!(x1 > x0) || !(y1 > y0)) return Rect{x0, y0, 0, 0};
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

bool opaqueFill(const node* n) { return n->fill == 0 && n->bg.A == 255; }

// Restores what an element changes in the painter on every way out, also
// when a callback throws.
struct elementScope {
  Painter& p;
  scene::Affine transform;
  node* inline_;
  float opacity;
  bool opaque;
  size_t under;
  Rect clip;
  explicit elementScope(Painter& p)
      : p(p), transform(p.transform), inline_(p.inline_), opacity(p.opacity), opaque(p.opaque),
        under(p.under.size()), clip(p.clip) {}
  ~elementScope() {
    p.transform = transform;
    p.inline_ = inline_;
    p.opacity = opacity;
    p.opaque = opaque;
    // Drops the boxes pushed by this element and its descendants, so a later sibling can't count
    // them as its backdrop. The list of holes is left alone, because a hole still shows through
    // the ancestors' boxes.
    p.under.resize(under);
    p.clip = clip;
  }
};

}  // namespace

void engine::paint(node* root, float w, float h, float scale) {
  ++paints;
  float pw = w * scale, ph = h * scale;
  // Rounded up so that a partly covered last pixel is kept: 100.5 points at scale 1.5 are 150.75
  // pixels, giving 151.
  scene.Reset(int(std::ceil(double(pw))), int(std::ceil(double(ph))), scene::Color{});
  scene.Scale = scale;
  if (text) {
    scene.MaskAtlas = text->MaskAtlas;
    scene.ColorAtlas = text->ColorAtlas;
    scene.Text = text->TextParams();
  }
  bool opaqueRoot = root && opaqueFill(root) && (!root->opacitySet || root->opacity >= 1);
  Painter& p = painter;
  p.rt = this;
  p.s = &scene;
  p.scale = scale;
  p.opacity = 1;
  p.clip = Rect{0, 0, w, h};
  p.transform = {};
  p.inline_ = nullptr;
  p.opaque = opaqueRoot;
  // The painter borrows the engine's vectors to reuse their capacity from frame to frame; handBack
  // returns them emptied, also when a callback throws.
  p.under.swap(under);
  p.holes.swap(holes);
  p.under.clear();
  p.holes.clear();
  if (opaqueRoot) p.under.push_back(opaqueBox{Rect{0, 0, w, h}, 0});
  struct handBack {
    engine& e;
    ~handBack() {
      e.painter.under.clear();
      e.painter.holes.clear();
      e.under.swap(e.painter.under);
      e.holes.swap(e.painter.holes);
    }
  } back{*this};
  if (root) p.element(root);
  paintDrag(p, w, h);
}

void Painter::element(node* n) {
  elementScope scope(*this);
  transform = n->world;
  inline_ = nullptr;
  // Runs ahead of the tests below, so what it changes on the node already counts in this frame.
  if (n->styleFn) n->styleFn(n);
  animateColors(n);
  if (n->has(flagInvisible)) return;
  if (n->backface && facesAway(n->transform)) return;
  if (inlineChild(n)) {
    paintInline(n);
    return;
  }
  // The factors multiply into the inherited opacity, which descendants start from: a half-opaque
  // child of a disabled parent is painted at 0.25.
  if (n->has(flagDisabled)) opacity *= 0.5f;
  if (n->opacitySet) opacity *= n->opacity;
  if (n->poseFade > 0) opacity *= 1 - n->poseFade;
  if (opacity <= faintest) return;

  Rect box{n->x, n->y, n->w, n->h};
  // Pushed before the covered call so that an element's own fill can back its own text. The hole
  // count records which holes came earlier and so lie beneath this fill.
  if (opaqueFill(n) && opacity >= 1) under.push_back(opaqueBox{box, int64_t(holes.size())});
  opaque = covered(intersect(box, clip));
  // The boxes in under are untransformed, so they can't vouch for what lies behind a transformed
  // element.
  if (n->world.Set) opaque = false;

  float reach = 0;
  for (const ui::shadow& sh : n->shadows) {
    // An upper bound on how far a shadow leaves the box: offset (0, 4), blur 12 and spread 2 give
    // 18. Inset shadows are left out because they add nothing outside it.
    if (!sh.inset) reach = std::max(reach, std::abs(sh.x) + std::abs(sh.y) + sh.blur + sh.spread);
  }
  bool clips = (n->flags & clipsOrScrolls) != 0;
  bool hasBorder = false;
  for (float b : n->border) hasBorder = hasBorder || b > 0;
  // With clipped children the border waits until they are painted, so that they can't cover it.
  bool deferBorder = clips && n->first && hasBorder && n->borderC.A > 0;

  bool vis = visible(box, 4 + reach);
  // Inline fragments can be in view while the text element's own box is not.
  if (!vis && n->kind == kindText && n->first) vis = inlineVisible(n);
  if (vis) {
    for (const ui::shadow& sh : n->shadows) {
      if (!sh.inset) shadow(box, n->radius, sh);
    }
    background(box, n, !deferBorder);
    if (n->webView) hole(n);
    for (const ui::shadow& sh : n->shadows) {
      if (sh.inset) insetShadow(box, n->radius, n->border, sh);
    }
    if (n->paintFn) n->paintFn(*this, box);
    switch (n->kind) {
      case kindText: {
        textStyle st = resolvedText(n);
        float ox = n->x + n->border[3] + n->pad[3], oy = n->y + n->border[0] + n->pad[0];
        inline_ = n;
        const spanPaint* spans = textEditing().spans ? textEditing().spans(n) : paintSpans(n, spanScratch);
        if (!(n->contentSet && contentText(n, ox, oy, spans, st))) {
          textLayout(st.color, st, static_cast<text::Layout*>(n->tl.get()), ox, oy, spans);
        }
        inline_ = nullptr;
        break;
      }
      case kindImage:
        if (!(n->contentSet && contentImage(n))) image(n);
        break;
      case kindInput:
        paintInput(n);
        break;
      case kindIcon: {
        Color c = resolvedText(n).color;
        if (n->gray) c = c.gray();
        Rect cb = contentBox(n);
        if (!(n->contentSet && contentIcon(n, cb, c))) drawIcon(n->svg.get(), cb, n->rotate, c);
        break;
      }
      default:
        break;
    }
  }

  Rect outer = clip;
  bool children = true;
  if (clips) {
    auto [r, radii] = clipRectOf(n);
    pushClip(r, radii);
    // An empty clip skips the children, but the pushed clip op is still popped below to keep the
    // list balanced.
    children = clip.W > 0 && clip.H > 0;
  }
  if (children) {
    // Leaving children go beneath the others, and absolute ones come last, above the dividers.
    // Without ghosts, a leaving child is not painted at all.
    if (n->ghosts) {
      for (node* c = n->first; c; c = c->next) {
        if (c->leaving != 0) element(c);
      }
    }
    for (node* c = n->first; c; c = c->next) {
      if (!c->has(flagAbsolute) && c->leaving == 0) element(c);
    }
    if (n->has(flagDividers) && !n->grid) dividers(n);
    for (node* c = n->first; c; c = c->next) {
      if (c->has(flagAbsolute) && c->leaving == 0) element(c);
    }
  }
  if (clips) {
    popClip();
    // popClip only appends an op. The culling rectangle must be put back here, since the
    // scrollbars, border and focus ring below belong to the outer clip.
    clip = outer;
  }
  if (scrolls(n->flags) && vis) scrollbars(n);
  if (vis && deferBorder) border(box, n);
  if (vis && n->paintAfterFn) n->paintAfterFn(*this, box);
  // debug walks the whole subtree itself, so a flagged child of a flagged parent would be outlined
  // twice.
  if (n->has(flagDebug) && !(n->parent && n->parent->has(flagDebug))) debug(n);
  // The mask passes only when the focusable bit is set and the no-ring bit is clear.
  if (vis && n->kind != kindInput && (n->flags & (flagNoFocusRing | flagFocusable)) == flagFocusable &&
      n->id == rt->focused && rt->focusVisible && rt->windowFocused) {
    FocusRing(box, n->radius);
  }
}

void Painter::add(scene::Op op) {
  scene::Affine t = transform.Set ? transform.Pixels(scale) : scene::Affine{};
  op.Transform = t.Mul(op.Transform);
  s->Ops.push_back(op);
}

// Rounds edges, not sizes, so neighbours keep a shared edge. At scale 1.5, spans 1 to 2 and 2 to 3
// become 2 to 3 and 3 to 5, without a gap.
scene::Rect Painter::snap(Rect r) const {
  float x0 = roundAway(r.X * scale), y0 = roundAway(r.Y * scale);
  float x1 = roundAway((r.X + r.W) * scale), y1 = roundAway((r.Y + r.H) * scale);
  return scene::Rect{x0, y0, x1 - x0, y1 - y0};
}

bool Painter::visible(Rect r, float m) const {
  Rect b = transformRect(transform, r);
  return b.X - m < clip.X + clip.W && b.Y - m < clip.Y + clip.H && b.X + b.W + m > clip.X &&
         b.Y + b.H + m > clip.Y;
}

// Searches from the newest box back, and the first one containing r decides. Hole counts never
// fall along the list, so a hole that spoils this box would spoil every older one too. With a
// count of 2 and three holes, only the third is checked. An empty r counts as covered.
bool Painter::covered(Rect r) const {
  if (!(r.W > 0) || !(r.H > 0)) return true;
  for (size_t i = under.size(); i-- > 0;) {
    const opaqueBox& b = under[i];
    if (r.X >= b.r.X && r.Y >= b.r.Y && b.r.X + b.r.W >= r.X + r.W && b.r.Y + b.r.H >= r.Y + r.H) {
      for (size_t h = size_t(b.holes); h < holes.size(); ++h) {
        Rect o = intersect(holes[h], r);
        if (o.W > 0 && o.H > 0) return false;
      }
      return true;
    }
  }
  return false;
}

std::pair<Rect, std::array<float, 4>> clipRectOf(const node* n) {
  const std::array<float, 4>& b = n->border;
  Rect r{n->x + b[3], n->y + b[0], n->w - b[1] - b[3], n->h - b[0] - b[2]};
  std::array<float, 4> radii{};
  bool both = (n->flags & (flagClipX | flagClipY)) == (flagClipX | flagClipY);
  // Inner radii are the outer ones less the wider adjoining border: radius 10 between a top border
  // of 2 and a left border of 4 leaves 6. Clipping on a single axis keeps square corners.
  if (scrolls(n->flags) || both) {
    // Each corner sits between two sides: top-left between top and left, and so on.
    for (int i = 0; i < 4; ++i) radii[i] = std::max(0.0f, n->radius[i] - std::max(b[i], b[(i + 3) % 4]));
    return {r, radii};
  }
  if (!n->has(flagClipX)) {
    r.X = unboundedLo;
    r.W = unboundedSpan;
  }
  if (!n->has(flagClipY)) {
    r.Y = unboundedLo;
    r.H = unboundedSpan;
  }
  return {r, radii};
}

// Narrows the culling clip in transformed space, while the op takes the untransformed rectangle
// because add applies the transform. The caller must save clip beforehand and restore it after
// popClip.
void Painter::pushClip(Rect r, std::array<float, 4> radii) {
  clip = intersect(clip, transformRect(transform, r));
  scene::Op op;
  op.Kind = scene::KindPushClip;
  op.Rect = snap(r);
  for (int i = 0; i < 4; ++i) op.Radii[i] = radii[i] * scale;
  op.Continuous = true;
  add(op);
}

void Painter::popClip() {
  scene::Op op;
  op.Kind = scene::KindPopClip;
  s->Ops.push_back(op);
}

void Painter::Clip(Rect r, float radius, const std::function<void()>& fn) {
  Rect outer = clip;
  pushClip(r, {radius, radius, radius, radius});
  struct restore {
    Painter& p;
    Rect clip;
    ~restore() { p.clip = clip; }
  } guard{*this, outer};
  fn();
  popClip();
}

// The size is not clamped: 12 points of border and padding on each side of a 20-point box give a
// width of -4.
Rect contentBox(const node* n) {
  const std::array<float, 4>&b = n->border, &p = n->pad;
  return Rect{n->x + p[3] + b[3], n->y + p[0] + b[0], n->w - (p[1] + p[3] + b[1] + b[3]),
              n->h - (p[0] + p[2] + b[0] + b[2])};
}

void Painter::debug(node* root) {
  float saved = opacity;
  opacity = 1;
  struct restore {
    Painter& p;
    float v;
    ~restore() { p.opacity = v; }
  } guard{*this, saved};
  auto outline = [&](Rect r, Color c) { fill(r, {}, Color{}, c, 1); };
  auto walk = [&](auto& self, node* n) -> void {
    if (n->has(flagInvisible)) return;
    float mx = marginX(n), my = marginY(n);
    if (mx > 0 || my > 0) {
      // An infinite margin has no drawable length, so it shifts the outline by nothing.
      auto side = [](float v) { return std::isinf(v) ? 0.0f : v; };
      outline(Rect{n->x - side(n->margin[3]), n->y - side(n->margin[0]), n->w + mx, n->h + my},
              Color{249, 115, 22, 204});
    }
    const std::array<float, 4>&b = n->border, &p = n->pad;
    if (p[1] + p[3] + b[1] + b[3] > 0 || p[0] + p[2] + b[0] + b[2] > 0) outline(contentBox(n), Color{34, 197, 94, 204});
    outline(Rect{n->x, n->y, n->w, n->h}, Color{59, 130, 246, 230});
    for (node* c = n->first; c; c = c->next) self(self, c);
  };
  walk(walk, root);
}

base::Time Painter::Now() const { return rt->c.now; }

void Painter::AnimationFrame() { rt->repainting = true; }

void Painter::After(base::Duration d) {
  base::Time at = rt->c.now.Add(d);
  // The earliest request wins: asking for 500 ms and then 200 ms wakes after 200 ms.
  if (rt->repaintAt.IsZero() || at.Before(rt->repaintAt)) rt->repaintAt = at;
}

bool Painter::inlineTransforms() const {
  if (!inline_) return false;
  auto any = [](auto& self, const node* n) -> bool {
    for (const node* c = n->first; c; c = c->next) {
      if (c->transform.m.Set || c->transform.d3 || self(self, c)) return true;
    }
    return false;
  };
  return any(any, inline_);
}

// Finds the deepest inline node holding code point i; each node's range is half-open and relative
// to its parent. For i = 7, a child at 5 to 10 moves base to 5, and its own child at 1 to 4 then
// covers 6 to 8.
scene::Affine Painter::inlineTransform(int64_t i) const {
  if (!inline_) return {};
  const node* cur = inline_;
  int64_t base = 0;
  for (;;) {
    const node* hit = nullptr;
    for (const node* c = cur->first; c; c = c->next) {
      if (i >= base + c->runes[0] && i < base + c->runes[1]) {
        hit = c;
        break;
      }
    }
    if (!hit) break;
    base += hit->runes[0];
    cur = hit;
  }
  auto [inv, ok] = inline_->world.Inverse();
  if (!ok) return {};
  // The text element's world transform is already the painter's while its text is painted, so it
  // is divided out here to avoid applying it twice.
  return inv.Mul(cur->world);
}

bool Painter::inlineVisible(node* n) const {
  for (node* c = n->first; c; c = c->next) {
    for (const Rect& f : c->frags) {
      // Each fragment is tested with its own node's transform, which may carry it into view apart
      // from the surrounding text.
      Rect b = intersect(transformRect(c->world, f), clip);
      if (b.W > 0 && b.H > 0) return true;
    }
    if (inlineVisible(c)) return true;
  }
  return false;
}

}  // namespace ui
