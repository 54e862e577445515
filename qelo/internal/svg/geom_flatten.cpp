// Exact path bounds and flattening into polylines.
#include <cmath>

#include "qelo/internal/svg/geom.h"
#include "qelo/internal/svg/numeric.h"

namespace svg {

void polys::reset() {
  pts.clear();
  starts.clear();
  closed.clear();
  building = false;
}

void polys::moveTo(point p) {
  // Must come before begin is set, because end() may drop a lone point and shrink pts.
  if (building) end(false);
  begin = static_cast<int64_t>(pts.size());
  building = true;
  pts.push_back(p);
}

void polys::end(bool isClosed) {
  if (!building) return;
  building = false;
  // A polyline needs two points; a lone move is cut from pts again and gets no entry in starts.
  if (static_cast<int64_t>(pts.size()) - begin < 2) {
    pts.resize(static_cast<size_t>(begin));
    return;
  }
  starts.push_back(begin);
  closed.push_back(isClosed);
}

// Needs 0 <= k < len(). The last polyline runs to the end of pts, so points of an unfinished one
// after it would be counted in.
std::pair<int64_t, int64_t> polys::span(int64_t k) const {
  int64_t last = k + 1 < len() ? starts[k + 1] : static_cast<int64_t>(pts.size());
  return {starts[k], last};
}

point bezier(point p0, point p1, point p2, point p3, double t) {
  double u = 1 - t;
  double w0 = (u * u) * u;
  double w1 = (u * (3 * u)) * t;
  double w2 = ((3 * u) * t) * t;
  double w3 = (t * t) * t;
  return {p0.x * w0 + p1.x * w1 + p2.x * w2 + p3.x * w3, p0.y * w0 + p1.y * w1 + p2.y * w2 + p3.y * w3};
}

// Solves a·t² + b·t + c = 0, a third of the derivative. For 0, 10, 10, 0 that is a = 0, b = -20, c
// = 10, so t = 0.5. Two roots come in no fixed order.
roots extrema(double p0, double p1, double p2, double p3) {
  double a = -p0 + 3 * p1 - 3 * p2 + p3;
  double b = 2 * (p0 - 2 * p1 + p2);
  double c = p1 - p0;
  double cand[2];
  int n = 0;
  if (std::fabs(a) < 1e-12) {
    if (b != 0) cand[n++] = -c / b;
  } else {
    double disc = b * b - 4 * a * c;
    if (disc >= 0) {
      double s = std::sqrt(disc);
      cand[n++] = (-b + s) / (2 * a);
      cand[n++] = (-b - s) / (2 * a);
    }
  }
  roots out;
  for (int i = 0; i < n; i++) {
    if (cand[i] > 0 && cand[i] < 1) out.t[out.n++] = cand[i];
  }
  return out;
}

// Sizes the count by the curve's second differences, so a curve four times as large needs about
// twice the segments. For (0, 0), (0, 10), (10, 10), (10, 0), dx = dy = 10, d is about 14.14 and
// sqrt(106.07) rounds up to 11.
int steps(point p0, point p1, point p2, point p3) {
  double ddx1 = p0.x - 2 * p1.x + p2.x, ddx2 = p1.x - 2 * p2.x + p3.x;
  double ddy1 = p0.y - 2 * p1.y + p2.y, ddy2 = p1.y - 2 * p2.y + p3.y;
  double dx = fmax2(std::fabs(ddx1), std::fabs(ddx2));
  double dy = fmax2(std::fabs(ddy1), std::fabs(ddy2));
  double d = std::hypot(dx, dy);
  // Fails just for NaN, which thus gives one segment.
  if (!(d >= 0)) return 1;
  return static_cast<int>(clampToInt(std::ceil(std::sqrt(7.5 * d)), 1, 1000, 1));
}

std::pair<box, bool> path::bounds() const {
  box b;
  bool any = false;
  auto enter = [&](point p) {
    box q{p.x, p.y, 0, 0};
    // The first point replaces the default box, which would otherwise add the origin.
    b = any ? b.union_(q) : q;
    any = true;
  };
  size_t k = 0;
  point cur;
  for (pathOp op : ops) {
    switch (op) {
      case opMove:
        cur = pts[k++];
        break;
      case opLine:
        enter(cur);
        cur = pts[k++];
        enter(cur);
        break;
      case opCube: {
        point c1 = pts[k], c2 = pts[k + 1], e = pts[k + 2];
        k += 3;
        enter(cur);
        enter(e);
        roots rx = extrema(cur.x, c1.x, c2.x, e.x);
        for (int i = 0; i < rx.n; i++) enter(bezier(cur, c1, c2, e, rx.t[i]));
        roots ry = extrema(cur.y, c1.y, c2.y, e.y);
        for (int i = 0; i < ry.n; i++) enter(bezier(cur, c1, c2, e, ry.t[i]));
        cur = e;
        break;
      }
      // The closing edge joins two points already entered, so it cannot widen the box.
      case opClose:
        break;
    }
  }
  if (!any) return {box{}, false};
  return {b, true};
}

bool path::flatten(const matrix& m, bool map, polys& out) const {
  bool whole = true;
  auto place = [&](point p) { return map ? m.apply(p) : p; };
  size_t k = 0;
  point cur;
  for (pathOp op : ops) {
    switch (op) {
      case opMove:
        cur = pts[k++];
        out.moveTo(place(cur));
        break;
      case opLine:
        cur = pts[k++];
        out.lineTo(place(cur));
        break;
      case opCube: {
        point c1 = pts[k], c2 = pts[k + 1], e = pts[k + 2];
        k += 3;
        // Measures the curve after m even when map is false, so points kept in user space get the
        // density of the mapped curve.
        int n = steps(m.apply(cur), m.apply(c1), m.apply(c2), m.apply(e));
        // A curve that is a single segment anyway loses nothing to the cap.
        if (n > 1 && out.pts.size() >= maxFlatPoints) {
          n = 1;
          whole = false;
        }
        for (int i = 1; i < n; i++) {
          out.lineTo(place(bezier(cur, c1, c2, e, static_cast<double>(i) / static_cast<double>(n))));
        }
        out.lineTo(place(e));
        cur = e;
        break;
      }
      case opClose:
        // Doubles a lone point so that end() keeps it: "M 5 5 Z" gives a closed polyline of two
        // equal points.
        if (out.building && static_cast<int64_t>(out.pts.size()) - out.begin == 1) {
          out.lineTo(out.pts.back());
        }
        out.end(true);
        break;
    }
  }
  out.end(false);
  return whole;
}

}  // namespace svg
