// The drawing operations that callbacks and materials use. They draw in the
// element's box coordinates and go through the same op builders as the
// element's own layers, so the element's transform, opacity and clip apply.
#include <cmath>

#include "qelo/ui/engine.h"
#include "qelo/ui/paint.h"

namespace ui {

namespace {

std::array<float, 4> all(float r) { return {r, r, r, r}; }

}  // namespace

void Painter::Fill(Rect r, Color c, float radius) { fill(r, all(radius), c, Color{}, 0); }

void Painter::Stroke(Rect r, Color c, float radius, float width) { fill(r, all(radius), Color{}, c, width); }

void Painter::StrokeDashed(Rect r, Color c, float radius, float width) {
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Continuous = true;
  op.Dashed = true;
  op.Rect = snap(r);
  op.Radii = {radius * scale, radius * scale, radius * scale, radius * scale};
  op.Border = borders(all(width));
  op.BorderColor = c.scene();
  op.Wide = wide(Color{}, Color{}, c);
  op.Opacity = opacity;
  add(op);
}

void Painter::FillGradient(Rect r, const LinearGradient& g, float radius) {
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Continuous = true;
  op.Rect = snap(r);
  op.Radii = {radius * scale, radius * scale, radius * scale, radius * scale};
  op.Opacity = opacity;
  gradient(g, &op);
  op.Wide = wide(g.From, g.To, Color{});
  add(op);
}

void Painter::Shadow(Rect r, float radius, float x, float y, float blur, float spread, Color c) {
  shadow(r, all(radius), ui::shadow{x, y, blur, spread, c, false});
}

void Painter::Line(float x0, float y0, float x1, float y1, float width, Color c) {
  float dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  float minX = std::min(x0, x1), minY = std::min(y0, y1);
  // A slanted line is drawn as the bar along its longer axis.
  if (dy > dx) {
    fill(Rect{minX - width / 2, minY, width, dy}, {}, c, Color{}, 0);
  } else {
    fill(Rect{minX, minY - width / 2, dx, width}, {}, c, Color{}, 0);
  }
}

void Painter::FocusRing(Rect r, std::array<float, 4> radii) {
  for (float& v : radii) v += 3;
  Color focus = Theme() ? Theme()->Focus : Color{};
  fill(Rect{r.X - 3, r.Y - 3, r.W + 6, r.H + 6}, radii, Color{}, focus, 2);
}

ui::Theme* Painter::Theme() const { return rt ? rt->c.theme : nullptr; }

std::pair<std::array<float, 4>, std::array<float, 4>> Painter::EffectColor(Color c) {
  std::array<float, 4> first{c.R / 255.0f, c.G / 255.0f, c.B / 255.0f, c.A / 255.0f};
  std::array<float, 4> second;
  if (!c.wideRGBA(second)) return {first, first};
  // The entry itself is unused: it marks the frame as one with wide colours.
  scene::WideColors w;
  w.Color = second;
  w.Set = scene::WideColor;
  addWide(w);
  return {first, second};
}

void Painter::Effect(const std::shared_ptr<scene::Effect>& e, Rect r, std::array<float, 4> radii, float blur,
                     const std::array<std::array<float, 4>, 5>& params) {
  if (!e || !(r.W > 0) || !(r.H > 0)) return;
  scene::Op op;
  op.Kind = scene::KindEffect;
  op.Continuous = true;
  op.Rect = snap(r);
  for (int i = 0; i < 4; ++i) op.Radii[i] = radii[i] * scale;
  op.Start = int32_t(s->Effects.size());
  op.Opacity = opacity;
  add(op);
  s->Effects.push_back(scene::EffectOp{e, blur, params});
}

}  // namespace ui

namespace ui {

node* node::Material(std::shared_ptr<ui::Material> m) {
  if (auto* b = dynamic_cast<nodeMaterialBuilder*>(m.get())) m = b->BuildMaterial(this);
  material = std::move(m);
  fill = 3;
  return this;
}

Element Element::Material(std::shared_ptr<ui::Material> m) const {
  node* n = resolve();
  if (!n) return {};
  if (auto* b = dynamic_cast<MaterialBuilder*>(m.get())) m = b->BuildMaterial(*this);
  n->Material(std::move(m));
  return elementOf(n);
}

}  // namespace ui
