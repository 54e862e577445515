// Stroke outlines: each subpath becomes closed contours at half the stroke
// width on either side, with round joins on the outer side of every turn and
// round caps, filled by the rasteriser with the nonzero rule.
#include <cmath>

#include "qelo/ui/path.h"

namespace ui {

namespace {

struct edge {
  float dx = 0, dy = 0, nx = 0, ny = 0;
};

edge edgeOf(fpt p, fpt q, float hw) {
  float len = dist(p, q);
  edge e;
  e.dx = (q[0] - p[0]) / len;
  e.dy = (q[1] - p[1]) / len;
  e.nx = hw * -e.dy;
  e.ny = hw * e.dx;
  return e;
}

}  // namespace

void offsetLoop(vec::Rasterizer& r, std::span<const fpt> p, float hw) {
  size_t n = p.size();
  edge e = edgeOf(p[0], p[1 % n], hw);
  r.MoveTo(p[0][0] + e.nx, p[0][1] + e.ny);
  // No chord of a join strays more than 0.02 pixels from its arc.
  double q = std::max(1.0 - 0.02 / double(hw), -1.0);
  double step = 2 * std::acos(q);
  for (size_t i = 0; i < n; ++i) {
    size_t j = (i + 1) % n, k = (j + 1) % n;
    const fpt& pj = p[j];
    r.LineTo(pj[0] + e.nx, pj[1] + e.ny);
    edge e2 = edgeOf(pj, p[k], hw);
    float cross = e.dx * e2.dy - e.dy * e2.dx, dot = e.dx * e2.dx + e.dy * e2.dy;
    if (cross > 0) {
      r.LineTo(pj[0], pj[1]);
      r.LineTo(pj[0] + e2.nx, pj[1] + e2.ny);
    } else if (cross < 0 || dot < 0) {
      double a0 = std::atan2(double(e.ny), double(e.nx));
      double sweep = cross == 0 ? -3.14159265358979323846 : std::atan2(double(cross), double(dot));
      int m = step > 0 ? int(std::ceil(std::abs(sweep) / step)) : 1;
      m = std::max(m, 1);
      for (int s = 1; s <= m; ++s) {
        double a = a0 + s * sweep / m;
        r.LineTo(pj[0] + float(std::cos(a)) * hw, pj[1] + float(std::sin(a)) * hw);
      }
    }
    e = e2;
  }
  r.ClosePath();
}

void disc(vec::Rasterizer& r, float cx, float cy, float radius) {
  float k = radius * kappa;
  r.MoveTo(cx + radius, cy);
  r.CubeTo(cx + radius, cy + k, cx + k, cy + radius, cx, cy + radius);
  r.CubeTo(cx - k, cy + radius, cx - radius, cy + k, cx - radius, cy);
  r.CubeTo(cx - radius, cy - k, cx - k, cy - radius, cx, cy - radius);
  r.CubeTo(cx + k, cy - radius, cx + radius, cy - k, cx + radius, cy);
  r.ClosePath();
}

void strokeInto(vec::Rasterizer& r, std::vector<fpt>& loop, const flatPath& f, float hw, float x0, float y0) {
  for (int64_t i = 0; i < f.polys(); ++i) {
    loop.clear();
    for (const fpt& v : f.poly(i)) {
      fpt q{v[0] - x0, v[1] - y0};
      if (loop.empty() || loop.back() != q) loop.push_back(q);
    }
    bool closed = f.closed[size_t(i)] != 0;
    if (closed && loop.size() > 2 && loop.back() == loop.front()) loop.pop_back();
    if (loop.size() == 1) {
      disc(r, loop[0][0], loop[0][1], hw);
    } else if (closed && loop.size() > 2) {
      offsetLoop(r, loop, hw);
      std::reverse(loop.begin(), loop.end());
      offsetLoop(r, loop, hw);
    } else {
      // Out along the polyline and back: the turn at each end is a round cap.
      size_t n = loop.size();
      for (size_t k = n - 1; k-- > 1;) loop.push_back(loop[k]);
      offsetLoop(r, loop, hw);
    }
  }
  loop.clear();
}

void fillInto(vec::Rasterizer& r, const flatPath& f, float x0, float y0) {
  for (int64_t i = 0; i < f.polys(); ++i) {
    std::span<const fpt> p = f.poly(i);
    r.MoveTo(p[0][0] - x0, p[0][1] - y0);
    for (size_t k = 1; k < p.size(); ++k) r.LineTo(p[k][0] - x0, p[k][1] - y0);
    r.ClosePath();
  }
}

}  // namespace ui
