// Solid colours and gradients painted through a coverage.
#include <cmath>

#include "qelo/internal/svg/render.h"

namespace svg {

std::pair<double, bool> gradientAt(const gradient& g, double x, double y) {
  double t;
  if (!g.radial) {
    double dx = g.x2 - g.x1, dy = g.y2 - g.y1;
    double d2 = dx * dx + dy * dy;
    if (d2 == 0) return {1, true};
    t = ((x - g.x1) * dx + (y - g.y1) * dy) / d2;
  } else {
    if (g.r <= 0) return {1, true};
    double cx = g.cx - g.fx, cy = g.cy - g.fy;
    double px = x - g.fx, py = y - g.fy;
    double dr = g.r - g.fr;
    double a = (cx * cx + cy * cy) - dr * dr;
    double b = (px * cx + py * cy) + g.fr * dr;
    double q = (px * px + py * py) - g.fr * g.fr;
    if (std::fabs(a) < 1e-12) {
      if (b == 0) return {0, false};
      t = q / (2 * b);
    } else {
      double disc = b * b - a * q;
      if (disc < 0) return {0, false};
      double s = std::sqrt(disc);
      double t1 = (b + s) / a, t2 = (b - s) / a;
      double hi = std::max(t1, t2), lo = std::min(t1, t2);
      if (g.fr + hi * dr >= 0) t = hi;
      else if (g.fr + lo * dr >= 0) t = lo;
      else return {0, false};
    }
  }
  switch (g.spread) {
    case 1:
      t = std::fmod(std::fabs(t), 2);
      if (t > 1) t = 2 - t;
      break;
    case 2:
      t = t - std::floor(t);
      break;
    default:
      t = fmax2(fmin2(t, 1), 0);
      break;
  }
  if (!(t >= 0 && t <= 1)) return {0, false};
  return {t, true};
}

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

// Calls fn(x, y, coverage, destination pixel) for every pixel of r whose
// coverage is not zero.
template <class Fn>
void forCovered(const irect& r, const std::vector<uint8_t>& cov, layer& dst, int canvasW, Fn fn) {
  const int W = r.width();
  for (int y = r.y0; y < r.y1; y++) {
    const uint8_t* v = cov.data() + static_cast<size_t>(y - r.y0) * W;
    uint8_t* d = dst.pix.data() + (static_cast<size_t>(y) * canvasW + r.x0) * 4;
    for (int x = r.x0; x < r.x1; x++, v++, d += 4) {
      if (*v != 0) fn(x, y, static_cast<uint32_t>(*v), d);
    }
  }
  dst.dirty = dst.dirty.unite(r);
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
  forCovered(r, cov, dst, w, [&](int, int, uint32_t cv, uint8_t* d) {
    if (cv == 255 && c[3] == 255) {
      d[0] = c[0], d[1] = c[1], d[2] = c[2], d[3] = 255;
      return;
    }
    over(d, div255(c[0] * cv), div255(c[1] * cv), div255(c[2] * cv), div255(c[3] * cv));
  });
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
  forCovered(r, cov, dst, w, [&](int x, int y, uint32_t cv, uint8_t* d) {
    point gp = inv.apply({x + 0.5, y + 0.5});
    auto [t, has] = gradientAt(g, gp.x, gp.y);
    if (!has) return;
    const rgba8& e = table[clampToInt(t * 255 + 0.5, 0, 255, 0)];
    over(d, div255(e[0] * cv), div255(e[1] * cv), div255(e[2] * cv), div255(e[3] * cv));
  });
}

}  // namespace svg
