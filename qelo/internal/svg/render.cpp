// Traversal, layers, fills, strokes, coverage and compositing.
#include "qelo/internal/svg/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace svg {

irect irect::unite(const irect& o) const {
  if (empty()) return o;
  if (o.empty()) return *this;
  return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

irect irect::intersect(const irect& o) const {
  return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
}

size_t canvasBytes(int w, int h) {
  if (w <= 0 || h <= 0) return 0;
  int64_t px = 0, bytes = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(w), static_cast<int64_t>(h), &px)) return 0;
  if (__builtin_mul_overflow(px, int64_t{4}, &bytes)) return 0;
  return static_cast<size_t>(bytes);
}

rgba8 premul(double r, double g, double b, double a, double alpha) {
  double A = std::max(std::min(a * alpha, 1.0), 0.0);
  auto channel = [&](double c) {
    double v = std::max(std::min(c, 1.0), 0.0);
    return static_cast<uint8_t>(clampToInt((v * A) * 255 + 0.5, 0, 255, 0));
  };
  return {channel(r), channel(g), channel(b), static_cast<uint8_t>(clampToInt(A * 255 + 0.5, 0, 255, 0))};
}

std::unique_ptr<layer> renderer::take() {
  if (!free.empty()) {
    std::unique_ptr<layer> l = std::move(free.back());
    free.pop_back();
    return l;
  }
  auto l = std::make_unique<layer>();
  l->pix.assign(canvasBytes(w, h), 0);
  return l;
}

void renderer::release(std::unique_ptr<layer> l) {
  const irect& d = l->dirty;
  if (!d.empty()) {
    for (int y = d.y0; y < d.y1; y++) {
      std::memset(l->pix.data() + (static_cast<size_t>(y) * w + d.x0) * 4, 0, static_cast<size_t>(d.width()) * 4);
    }
  }
  l->dirty = {};
  free.push_back(std::move(l));
}

void renderer::node(const svg::node& n, layer& dst, const matrix& m, double opacity) {
  double op = opacity * n.opacity;
  if (op <= 0) return;
  matrix mn = m.mul(n.m);
  if (!n.clip && !n.mask && (n.opacity >= 1 || n.single)) {
    content(n, dst, mn, op);
    return;
  }
  std::unique_ptr<layer> l = take();
  content(n, *l, mn, 1);
  if (n.clip) clip(*l, *n.clip, mn, n.bbox, n.hasBox);
  if (n.mask) mask(*l, *n.mask, mn, n.bbox, n.hasBox);
  composite(dst, *l, op);
  release(std::move(l));
}

void renderer::content(const svg::node& n, layer& dst, const matrix& m, double opacity) {
  if (!n.shape) {
    for (const auto& k : n.kids) node(*k, dst, m, opacity);
    return;
  }
  const shape& s = *n.shape;
  if (s.strokeFirst) {
    stroke(s, dst, m, n.bbox, opacity);
    fill(s, dst, m, n.bbox, opacity);
  } else {
    fill(s, dst, m, n.bbox, opacity);
    stroke(s, dst, m, n.bbox, opacity);
  }
}

void renderer::fill(const shape& s, layer& dst, const matrix& m, const box& bbox, double opacity) {
  if (s.fill.kind == 0) return;
  flat.reset();
  s.p.flatten(m, true, flat);
  auto [r, ok] = cover(flat, s.evenOdd);
  if (!ok) return;
  paint(dst, r, s.fill, opacity * s.fillOpacity, bbox, m);
}

void renderer::stroke(const shape& s, layer& dst, const matrix& m, const box& bbox, double opacity) {
  if (s.stroke.kind == 0 || !(s.width > 0)) return;
  double k = m.stretch();
  if (!(k > 0)) return;
  flat.reset();
  s.p.flatten(m, false, flat);
  const polys* line = &flat;
  if (s.dashes && !s.dashes->empty()) {
    dashed.reset();
    dash(flat, *s.dashes, s.dashOffset, dashed, 65536);
    line = &dashed;
  }
  outline.reset();
  strk.hw = 0.5 * s.width;
  strk.join = s.join;
  strk.cap = s.cap;
  strk.miter = s.miter;
  strk.tol = 0.1 / k;
  strk.out = &outline;
  strk.stroke(*line);
  for (point& p : outline.pts) p = m.apply(p);
  auto [r, ok] = cover(outline, false);
  if (ok) paint(dst, r, s.stroke, opacity * s.strokeOpacity, bbox, m);
}

std::pair<irect, bool> renderer::cover(const polys& p, bool evenOdd) {
  if (p.len() == 0) return {{}, false};
  constexpr double limit = 16777216;
  double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
  for (const point& q : p.pts) {
    if (!(q.x > -limit && q.x < limit && q.y > -limit && q.y < limit)) return {{}, false};
    minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
    minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
  }
  irect touched{static_cast<int>(std::floor(minX)), static_cast<int>(std::floor(minY)),
              static_cast<int>(std::ceil(maxX)) + 1, static_cast<int>(std::ceil(maxY)) + 1};
  irect r = touched.intersect({0, 0, w, h});
  if (r.empty()) return {{}, false};
  const int W = r.width(), H = r.height();
  z.Reset(W, H);
  for (int64_t k = 0; k < p.len(); k++) {
    auto [first, last] = p.span(k);
    auto at = [&](int64_t i) {
      return std::pair{static_cast<float>(p.pts[i].x - r.x0), static_cast<float>(p.pts[i].y - r.y0)};
    };
    auto [sx, sy] = at(first);
    z.MoveTo(sx, sy);
    for (int64_t i = first + 1; i < last; i++) {
      auto [x, y] = at(i);
      z.LineTo(x, y);
    }
    z.ClosePath();
  }
  cov.resize(static_cast<size_t>(W) * static_cast<size_t>(H));
  if (evenOdd) z.MaskEvenOdd(cov, W);
  else z.Mask(cov, W);
  return {r, true};
}

void renderer::composite(layer& dst, const layer& src, double opacity) const {
  const irect& d = src.dirty;
  if (d.empty()) return;
  uint32_t o = static_cast<uint32_t>(clampToInt(255 * std::max(std::min(opacity, 1.0), 0.0) + 0.5, 0, 255, 0));
  for (int y = d.y0; y < d.y1; y++) {
    size_t row = (static_cast<size_t>(y) * w + d.x0) * 4;
    const uint8_t* s = src.pix.data() + row;
    uint8_t* t = dst.pix.data() + row;
    for (int x = d.x0; x < d.x1; x++, s += 4, t += 4) {
      if (s[3] == 0) continue;
      if (o == 255) over(t, s[0], s[1], s[2], s[3]);
      else over(t, div255(s[0] * o), div255(s[1] * o), div255(s[2] * o), div255(s[3] * o));
    }
  }
  dst.dirty = dst.dirty.unite(d);
}

void renderer::scale(layer& l, const uint8_t* c) const {
  const irect& d = l.dirty;
  for (int y = d.y0; y < d.y1; y++) {
    uint8_t* p = l.pix.data() + (static_cast<size_t>(y) * w + d.x0) * 4;
    for (int x = d.x0; x < d.x1; x++, p += 4, c++) {
      uint32_t v = *c;
      if (v == 255) continue;
      for (int i = 0; i < 4; i++) p[i] = v == 0 ? 0 : static_cast<uint8_t>(div255(p[i] * v));
    }
  }
}

}  // namespace svg
