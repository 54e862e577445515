// Solid colours and gradients painted through a coverage.
#include <algorithm>
#include <cmath>

#include "qelo/internal/svg/pixels.h"
#include "qelo/internal/svg/render.h"

namespace svg {

void gradientLUT(const gradient& g, std::array<rgba8, 256>& table, const rgba& current, double alpha) {
  const auto& stops = g.stops;
  const size_t n = stops.size();
  auto colorOf = [&](const stop& s) {
    rgba c = s.current ? current : s.color;
    c.a *= s.opacity;
    return c;
  };
  size_t k = 0;
  for (int i = 0; i < 256; i++) {
    double t = i / 255.0;
    while (k + 1 < n && stops[k + 1].offset <= t) k++;
    rgba c;
    if (stops[0].offset >= t) {
      c = colorOf(stops[0]);
    } else if (k == n - 1) {
      c = colorOf(stops[k]);
    } else {
      rgba c0 = colorOf(stops[k]), c1 = colorOf(stops[k + 1]);
      double f = (t - stops[k].offset) / (stops[k + 1].offset - stops[k].offset);
      c = {c0.r + (c1.r - c0.r) * f, c0.g + (c1.g - c0.g) * f, c0.b + (c1.b - c0.b) * f, c0.a + (c1.a - c0.a) * f};
    }
    table[i] = premul(c.r, c.g, c.b, c.a, alpha);
  }
}

namespace {

// Calls fn(x, destination pixel, coverage) for every pixel of row y of r
// whose coverage is not zero, after row(y) once.
template <class Row, class Fn>
void forCovered(const irect& r, const std::vector<uint8_t>& cov, layer& dst, Row row, Fn fn) {
  const int W = r.width();
  for (int y = r.y0; y < r.y1; y++) {
    const uint8_t* v = cov.data() + static_cast<size_t>(y - r.y0) * W;
    uint8_t* d = dst.at(r.x0, y);
    row(y);
    for (int x = r.x0; x < r.x1; x++, v++, d += 4) {
      if (*v != 0) fn(x, d, static_cast<uint32_t>(*v));
    }
  }
  dst.dirty = dst.dirty.unite(r);
}

// Paints one premultiplied colour through a coverage: fully covered opaque
// pixels are copied, the others blended.
inline void paintPixel(uint8_t* d, uint32_t cv, uint32_t word, lanes src, uint32_t a) {
  if (cv == 255) {
    if (a == 255) std::memcpy(d, &word, 4);
    else overLanes(d, src, a);
    return;
  }
  lanes s = div255Lanes(src * cv);
  overLanes(d, s, static_cast<uint32_t>(s >> 48));
}

}  // namespace

void renderer::paint(layer& dst, const irect& r, const svg::paint& p, double alpha, const box& bbox, const matrix& m) {
  if (p.kind == 1) paintSolid(dst, r, p.color, alpha);
  else if (p.kind == 2) paintSolid(dst, r, current, alpha);
  else if (p.kind == 3 && p.grad) paintGradient(dst, r, *p.grad, alpha, bbox, m);
}

void renderer::paintSolid(layer& dst, const irect& r, const rgba& color, double alpha) {
  rgba8 c = premul(color.r, color.g, color.b, color.a, alpha);
  if (c[3] == 0) return;
  uint32_t word;
  std::memcpy(&word, c.data(), 4);
  const int W = r.width();
  for (int y = r.y0; y < r.y1; y++) paintRow(dst.at(r.x0, y), cov.data() + static_cast<size_t>(y - r.y0) * W, W, word);
  dst.dirty = dst.dirty.unite(r);
}

void renderer::paintGradient(layer& dst, const irect& r, const gradient& g, double alpha, const box& bbox,
                             const matrix& m) {
  matrix gm = m;
  if (g.bbox) {
    if (bbox.w == 0 || bbox.h == 0) return;
    gm = gm.mul({bbox.w, 0, 0, bbox.h, bbox.x, bbox.y});
  }
  gm = gm.mul(g.m);
  const std::pair<matrix, bool> inverted = gm.invert();
  if (!inverted.second) return;
  const matrix inv = inverted.first;
  std::array<rgba8, 256> table;
  gradientLUT(g, table, current, alpha);
  std::array<uint32_t, 256> words;
  std::array<lanes, 256> srcs;
  for (size_t i = 0; i < 256; i++) {
    std::memcpy(&words[i], table[i].data(), 4);
    srcs[i] = spread(words[i]);
  }
  // The point's gradient-space place is inv.apply({x + 0.5, y + 0.5}); the
  // terms of y are the same along a row, and are summed in the same order.
  double cy = 0, dy = 0;
  auto row = [&](int y) {
    cy = inv.c * (y + 0.5);
    dy = inv.d * (y + 0.5);
  };
  const double gdx = g.x2 - g.x1, gdy = g.y2 - g.y1, d2 = gdx * gdx + gdy * gdy;
  if (!g.radial && g.spread == 0 && d2 != 0) {
    // The common linear gradient with padding, as gradientAt computes it
    // with the clamping and table index written out: NaN paints nothing.
    forCovered(r, cov, dst, row, [&](int x, uint8_t* d, uint32_t cv) {
      const double px = x + 0.5;
      const double t = ((inv.a * px + cy + inv.e - g.x1) * gdx + (inv.b * px + dy + inv.f - g.y1) * gdy) / d2;
      size_t i;
      if (t > 0) i = t < 1 ? static_cast<size_t>(std::min(t * 255 + 0.5, 255.0)) : 255;
      else if (t <= 0) i = 0;
      else return;
      paintPixel(d, cv, words[i], srcs[i], table[i][3]);
    });
    return;
  }
  forCovered(
      r, cov, dst, row,
      [&](int x, uint8_t* d, uint32_t cv) {
        const double px = x + 0.5;
        auto [t, has] = gradientAt(g, inv.a * px + cy + inv.e, inv.b * px + dy + inv.f);
        if (!has) return;
        const auto i = static_cast<size_t>(clampToInt(t * 255 + 0.5, 0, 255, 0));
        paintPixel(d, cv, words[i], srcs[i], table[i][3]);
      });
}

}  // namespace svg
