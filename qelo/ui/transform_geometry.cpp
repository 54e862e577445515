// Mapping points between an element's local coordinates and the window, and
// the hit test of a window point against an element under its clipping
// ancestors. Input between frames is tested against what was last committed.
#include <cmath>

#include "qelo/internal/raster/raster.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/transform.h"

namespace ui {

Rect transformRect(const scene::Affine& m, Rect r) {
  scene::Rect b = m.Bounds(scene::Rect{r.X, r.Y, r.W, r.H});
  return {b.X, b.Y, b.W, b.H};
}

bool roundedContains(Rect r, const std::array<float, 4>& radii, float x, float y) {
  if (!r.Contains(Point{x, y})) return false;
  return raster::Contains(scene::Rect{r.X, r.Y, r.W, r.H}, radii, true, x, y);
}

platform::RectF accessBounds(const node* n) {
  Rect b = transformRect(n->world, Rect{n->x, n->y, n->w, n->h});
  return {b.X, b.Y, b.W, b.H};
}

Point node::LocalToWindow(float x, float y) const {
  if (!live()) return {};
  scene::Vec2 p = st->world.Point(x + st->x, y + st->y);
  return {p.X, p.Y};
}

std::tuple<float, float, bool> node::WindowToLocal(float x, float y) const {
  if (!live()) return {0, 0, false};
  auto [inv, ok] = st->world.Inverse();
  if (!ok) return {0, 0, false};
  scene::Vec2 p = inv.Point(x, y);
  return {p.X - st->x, p.Y - st->y, true};
}

Point state::local(float x, float y) const {
  auto [inv, ok] = world.Inverse();
  if (!ok) return {};
  scene::Vec2 p = inv.Point(x, y);
  return {p.X - this->x, p.Y - this->y};
}

Point state::vector(float x, float y, float dx, float dy) const {
  auto [inv, ok] = world.Inverse();
  if (!ok) return {};
  scene::Vec2 d = inv.VectorAt(x, y, dx, dy);
  return {d.X, d.Y};
}

bool engine::contains(const state* st, Rect r, float x, float y) const {
  auto [inv, ok] = st->world.Inverse();
  if (!ok) return false;
  scene::Vec2 p = inv.Point(x, y);
  if (!r.Contains(Point{p.X, p.Y})) return false;
  // Each clipping ancestor through its own map, so that transformed and
  // nested clips combine rather than only the nearest one counting.
  for (uint64_t id = st->parent; id != 0;) {
    auto it = states.find(id);
    if (it == states.end() || !it->second) break;
    const state* a = it->second.get();
    if (a->clips) {
      auto [ainv, aok] = a->world.Inverse();
      if (!aok) return false;
      scene::Vec2 q = ainv.Point(x, y);
      if (!roundedContains(a->clipRect, a->clipRadii, q.X, q.Y)) return false;
    }
    id = a->parent;
  }
  HostSize size = host->size();
  return 0 <= x && x < size.w && 0 <= y && y < size.h;
}

namespace {

// The world map from the current layout, before the commit writes one.
scene::Affine laidOutWorld(const node* n) {
  float x, y;
  if (inlineChild(n)) {
    Rect b = laidOutBox(n);
    x = b.X, y = b.Y;
  } else {
    std::tie(x, y) = laidOutOrigin(n);
  }
  scene::Affine m = transformAt(n, x, y);
  if (!n->parent || n->id == overlayID) return m;
  return laidOutWorld(n->parent).Mul(m);
}

}  // namespace

Rect laidOutVisualBox(const node* n) {
  Rect r = laidOutBox(n);
  engine* e = engineOf(n);
  if (!n->st || !e || n->st->seen != e->frame) return n->Bounds();
  return transformRect(laidOutWorld(n), r);
}

}  // namespace ui
