#include "qelo/internal/svg/stroke.h"

#include <algorithm>
#include <cmath>

#include "qelo/internal/svg/numeric.h"

namespace svg {

namespace {


point add(point a, point b) { return {a.x + b.x, a.y + b.y}; }
point sub(point a, point b) { return {a.x - b.x, a.y - b.y}; }
bool same(point a, point b) { return a.x == b.x && a.y == b.y; }

point unit(point from, point to) {
  point d = sub(to, from);
  double l = std::sqrt(d.x * d.x + d.y * d.y);
  return {d.x / l, d.y / l};
}

}  // namespace

void stroker::stroke(const polys& in) {
  for (int64_t k = 0; k < in.len(); k++) {
    auto [first, last] = in.span(k);
    pts.clear();
    for (int64_t i = first; i < last; i++) {
      if (pts.empty() || !same(pts.back(), in.pts[i])) pts.push_back(in.pts[i]);
    }
    bool closed = in.closed[k];
    if (closed && pts.size() > 1 && same(pts.front(), pts.back())) pts.pop_back();
    if (pts.size() == 1) dot(pts[0]);
    else if (pts.size() >= 2) subpath(closed);
  }
}

void stroker::subpath(bool closed) {
  const size_t n = pts.size();
  size_t segments = closed ? n : n - 1;
  for (size_t k = 0; k < segments; k++) segment(pts[k], pts[(k + 1) % n]);
  if (closed) {
    for (size_t k = 0; k < n; k++) joinAt(pts[(k + n - 1) % n], pts[k], pts[(k + 1) % n]);
    return;
  }
  for (size_t k = 1; k + 1 < n; k++) joinAt(pts[k - 1], pts[k], pts[k + 1]);
  capAt(pts[0], pts[1]);
  capAt(pts[n - 1], pts[n - 2]);
}

void stroker::segment(point a, point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double l = std::sqrt(dx * dx + dy * dy);
  point n{hw * (-dy / l), (dx / l) * hw};
  polygon({add(a, n), add(b, n), sub(b, n), sub(a, n)});
}

void stroker::joinAt(point a, point b, point c) {
  point u1 = unit(a, b), u2 = unit(b, c);
  double cross = u1.x * u2.y - u1.y * u2.x;
  double dot = u1.x * u2.x + u1.y * u2.y;
  if (std::fabs(cross) < 1e-12 && dot > 0) return;
  double h = cross > 0 ? -hw : hw;
  point n1{-u1.y * h, u1.x * h};
  point n2{-u2.y * h, u2.x * h};
  point p1 = add(b, n1), p2 = add(b, n2);
  if (join == 2) return polygon({b, p1, p2});
  if (join == 1) {
    double theta = std::atan2(std::fabs(cross), dot);
    if (tol > hw * (1 - std::cos(theta / 2))) return polygon({b, p1, p2});
    return wedge(b, n1, std::atan2(n1.x * n2.y - n1.y * n2.x, n1.x * n2.x + n1.y * n2.y));
  }
  double ch = std::sqrt(fmax2(0.5 * (1 + dot), 0));
  if (miter * ch < 1) return polygon({b, p1, p2});
  point s = add(n1, n2);
  double sl = std::sqrt(s.x * s.x + s.y * s.y);
  double reach = hw / ch;
  point tip{b.x + (s.x / sl) * reach, b.y + (s.y / sl) * reach};
  polygon({b, p1, tip, p2});
}

void stroker::capAt(point p, point q) {
  point u = unit(q, p);
  point n{u.y * hw, -u.x * hw};
  if (cap == 1) return wedge(p, n, kPi);
  if (cap == 2) {
    point ext{hw * u.x, hw * u.y};
    polygon({add(p, n), add(add(p, n), ext), add(sub(p, n), ext), sub(p, n)});
  }
}

void stroker::dot(point p) {
  if (cap == 1) return wedge(p, {hw, 0}, kTwoPi);
  if (cap == 2) polygon({{p.x - hw, p.y - hw}, {p.x + hw, p.y - hw}, {p.x + hw, p.y + hw}, {p.x - hw, p.y + hw}});
}

void stroker::wedge(point c, point v, double sweep) {
  if (full()) return;
  double smax = 2 * (kPi / 2 - std::asin(fmax2(1 - tol / hw, -1)));
  double span = std::fabs(sweep);
  bool circle = span >= kTwoPi;
  int64_t n = 1;
  if (smax > 0) n = clampToInt(std::ceil(span / smax), 1, 256, 1);
  if (circle) n = std::max<int64_t>(n, 8);
  double a0 = std::atan2(v.y, v.x);
  double step = span / static_cast<double>(n);
  double inner = hw * std::sqrt(step / std::sin(step));
  auto around = [&](int64_t i) {
    double a = (static_cast<double>(i) * sweep) / static_cast<double>(n) + a0;
    return point{c.x + inner * std::cos(a), c.y + inner * std::sin(a)};
  };
  if (circle) {
    out->moveTo({(v.x * inner) / hw + c.x, (v.y * inner) / hw + c.y});
  } else {
    out->moveTo(c);
    out->lineTo(add(c, v));
  }
  for (int64_t i = 1; i < n; i++) out->lineTo(around(i));
  if (!circle) out->lineTo({c.x + hw * std::cos(a0 + sweep), c.y + hw * std::sin(a0 + sweep)});
  finish();
}

void stroker::polygon(std::initializer_list<point> ps) {
  if (full()) return;
  auto it = ps.begin();
  out->moveTo(*it);
  for (++it; it != ps.end(); ++it) out->lineTo(*it);
  finish();
}

void stroker::finish() {
  int64_t begin = out->begin;
  out->end(true);
  if (out->len() == 0 || out->starts.back() != begin) return;
  auto first = out->pts.begin() + begin;
  auto last = out->pts.end();
  double sum = 0;
  point prev = *(last - 1);
  for (auto p = first; p != last; ++p) {
    sum += prev.x * p->y - prev.y * p->x;
    prev = *p;
  }
  if (sum < 0) std::reverse(first, last);
}

bool dash(const polys& in, const std::vector<double>& d, double offset, polys& out, int64_t limit,
          const uint8_t* away) {
  const size_t count = d.size();
  double total = 0;
  for (double v : d) total += v;
  double phase0 = std::fmod(offset, total);
  if (phase0 < 0) phase0 += total;
  const int64_t before = out.len();
  // Adds p to the dash in progress; false, with that dash dropped, when its
  // second point would make it one dash past the limit.
  auto extend = [&](point p) {
    if (out.building && static_cast<int64_t>(out.pts.size()) - out.begin == 1 && out.len() - before >= limit) {
      out.end(false);
      return false;
    }
    out.lineTo(p);
    return true;
  };
  for (int64_t k = 0; k < in.len(); k++) {
    auto [first, last] = in.span(k);
    size_t i = 0;
    double phi = phase0;
    while (phi > d[i]) {
      phi -= d[i];
      i = (i + 1) % count;
    }
    double r = d[i] - phi;
    bool on = i % 2 == 0;
    // Runs the pattern along a length without making dashes. Whole periods
    // leave it where it was: the list has an even count.
    auto pass = [&](double len) {
      if (len > r) {
        len -= r;
        i = (i + 1) % count;
        r = d[i];
        on = !on;
        if (len > total) len = std::max(len - std::floor(len / total) * total, 0.0);
        while (len > r) {
          len -= r;
          i = (i + 1) % count;
          r = d[i];
          on = !on;
        }
      }
      r -= len;
    };
    if (on) out.moveTo(in.pts[first]);
    int64_t segments = last - first - 1 + (in.closed[k] ? 1 : 0);
    for (int64_t s = 0; s < segments; s++) {
      const int64_t ia = first + s, ib = first + s + 1 < last ? first + s + 1 : first;
      point a = in.pts[ia];
      point b = in.pts[ib];
      double l = std::hypot(b.x - a.x, b.y - a.y);
      if (away != nullptr && (away[ia] & away[ib]) != 0) {
        out.end(false);
        pass(l);
        if (on) out.moveTo(b);
        continue;
      }
      double t = 0;
      while (l - t > r) {
        t += r;
        double f = t / l;
        point p{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)};
        if (on) {
          if (!extend(p)) return false;
          out.end(false);
        } else {
          out.moveTo(p);
        }
        i = (i + 1) % count;
        r = d[i];
        on = !on;
      }
      r -= l - t;
      if (on && !extend(b)) return false;
    }
    out.end(false);
  }
  return true;
}

void keepNear(const polys& in, const uint8_t* away, polys& out) {
  for (int64_t k = 0; k < in.len(); k++) {
    const auto [begin, end] = in.span(k);
    const int64_t first = begin, last = end, n = last - first;
    const int64_t segments = in.closed[k] ? n : n - 1;
    auto gone = [&](int64_t s) { return (away[first + s] & away[first + (s + 1) % n]) != 0; };
    // A closed polyline that loses a segment is walked from just after it.
    int64_t start = 0;
    if (in.closed[k]) {
      while (start < segments && !gone(start)) start++;
      if (start == segments) {
        out.moveTo(in.pts[first]);
        for (int64_t j = first + 1; j < last; j++) out.lineTo(in.pts[j]);
        out.end(true);
        continue;
      }
      start++;
    }
    bool open = false;
    for (int64_t j = 0; j < segments; j++) {
      const int64_t s = (start + j) % n;
      if (gone(s)) {
        out.end(false);
        open = false;
        continue;
      }
      if (!open) out.moveTo(in.pts[first + s]);
      open = true;
      out.lineTo(in.pts[first + (s + 1) % n]);
    }
    out.end(false);
  }
}

}  // namespace svg
