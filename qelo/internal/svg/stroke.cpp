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

namespace {

// x ≥ 0 less the whole periods p it holds, exact as fmod is, without fmod's
// cost for the few periods a segment mostly holds. The quotient rounded to
// an integer below 2^52 is the whole periods or one more, since rounding
// keeps the order of x / p and the integers; fma takes them off x in one
// rounding, of a difference within a period of 0 that a double holds
// exactly.
double lessPeriods(double x, double p) {
  const double n = x / p;
  if (!(n < 0x1p52)) return std::fmod(x, p);
  const double r = std::fma(-static_cast<double>(static_cast<int64_t>(n)), p, x);
  return r < 0 ? r + p : r;
}

// The part of segment A→B (mapped, with the sides they lie beyond, not both
// beyond one) that a sight sees: from where it enters (its start when it
// does not) to where it leaves (its end when it does not); none when it
// passes a corner outside.
struct seen {
  bool any = true;
  bool enters = false, leaves = false;
  crossing in, out;
};

seen seenPart(const sight& near, point A, point B, uint8_t sa, uint8_t sb) {
  seen s;
  auto side = [&](uint8_t bit, bool across, double at) {
    if ((sa & bit) != 0) {
      const crossing c(A, B, across, at);
      if (!s.enters || s.in.before(c)) s.in = c;
      s.enters = true;
    } else if ((sb & bit) != 0) {
      const crossing c(A, B, across, at);
      if (!s.leaves || c.before(s.out)) s.out = c;
      s.leaves = true;
    }
  };
  side(1, true, near.x0);
  side(2, true, near.x1);
  side(4, false, near.y0);
  side(8, false, near.y1);
  // Past a corner: it leaves one side before it enters another.
  if (s.enters && s.leaves && !s.in.before(s.out)) s.any = false;
  return s;
}

// Cuts polylines into dashes, one polyline at a time.
class dasher {
 public:
  dasher(const std::vector<double>& d, polys& out, int64_t limit, const sight* near)
      : d(d), count(d.size()), out(out), limit(limit), near(near) {
    for (double v : d) total += v;
  }

  // Dashes polyline k of in from phase0; false when the limit was met.
  bool polyline(const polys& in, int64_t k, double phase0) {
    auto [first, last] = in.span(k);
    at.i = 0;
    double phi = phase0;
    while (phi > d[at.i]) {
      phi -= d[at.i];
      at.i = (at.i + 1) % count;
    }
    at.r = d[at.i] - phi;
    at.on = at.i % 2 == 0;
    if (at.on) out.moveTo(in.pts[first]);
    const int64_t segments = last - first - 1 + (in.closed[k] ? 1 : 0);
    point a = in.pts[first];
    mapped ma = map(a);
    for (int64_t s = 0; s < segments; s++) {
      const point b = in.pts[first + s + 1 < last ? first + s + 1 : first];
      const mapped mb = map(b);
      const double l = std::hypot(b.x - a.x, b.y - a.y);
      const uint8_t both = ma.sides & mb.sides & beyondMask;
      // Only a dash that runs on round a corner has a join there; where the
      // corner lies beyond the sight, only that join may show. The
      // polyline's first point is no corner, and neither is a closed one's
      // last, its dashes staying apart there.
      bool cornerA = false, cornerB = false;
      if (((ma.sides | mb.sides) & joinSeen) != 0) {
        cornerA = s > 0 && (ma.sides & joinSeen) != 0 && at.on;
        cornerB = s + 1 < segments && (mb.sides & joinSeen) != 0;
      }
      bool whole = true;
      if (cornerA || cornerB) {
        seen part;
        if (both != 0) part.any = false;
        else part = seenPart(*near, ma.at, mb.at, ma.sides & beyondMask, mb.sides & beyondMask);
        whole = walkCorners(a, b, l, part, cornerA, cornerB);
      } else if (both != 0) {
        passTo(b, l);
      } else if ((ma.sides | mb.sides) == 0) {
        whole = walk(a, b, l);
      } else if (const seen part = seenPart(*near, ma.at, mb.at, ma.sides & beyondMask, mb.sides & beyondMask);
                 !part.any) {
        passTo(b, l);
      } else {
        whole = walkSeen(a, b, l, part);
      }
      if (!whole) return false;
      a = b;
      ma = mb;
    }
    out.end(false);
    return true;
  }

  double period() const { return total; }

 private:
  const std::vector<double>& d;
  const size_t count;
  polys& out;
  const int64_t limit;
  const sight* near;
  double total = 0;
  // Dashes the pattern has finished inside a segment: only these count
  // against the limit, so a dash cut off by the end of its polyline never
  // keeps another from being made.
  int64_t finished = 0;
  // The place in the pattern: entry i, r of it left, drawn or not.
  struct place {
    size_t i = 0;
    double r = 0;
    bool on = true;
  } at;

  // A point of a polyline: where near maps it, and the sides it lies beyond
  // there, with joinSeen when near sees a join there all the same.
  struct mapped {
    point at;
    uint8_t sides = 0;
  };
  static constexpr uint8_t beyondMask = 15, joinSeen = 16;

  mapped map(point p) const {
    mapped q;
    if (near == nullptr) return q;
    q.at = near->m.apply(p);
    q.sides = near->beyond(q.at);
    if (q.sides != 0 && near->seesCorner(q.at)) q.sides |= joinSeen;
    return q;
  }

  // Adds p to the dash in progress; false, with that dash dropped, when it
  // would be one dash past the limit.
  bool extend(point p) {
    if (out.building && static_cast<int64_t>(out.pts.size()) - out.begin == 1 && finished >= limit) {
      out.end(false);
      return false;
    }
    out.lineTo(p);
    return true;
  }

  void next(place& p) const {
    p.i = (p.i + 1) % count;
    p.r = d[p.i];
    p.on = !p.on;
  }

  // Moves p a length further on. Whole periods leave it where it was, the
  // list having an even count: only the rest is walked.
  void advance(place& p, double len) const {
    len = lessPeriods(len, total);
    while (len > p.r) {
      len -= p.r;
      next(p);
    }
    p.r -= len;
  }

  place after(place p, double len) const {
    advance(p, len);
    return p;
  }

  // Runs the pattern along a length without making dashes.
  void pass(double len) { advance(at, len); }

  // Passes a segment ending at b, of length l, that cannot show.
  void passTo(point b, double l) {
    out.end(false);
    pass(l);
    if (at.on) out.moveTo(b);
  }

  // The length along a segment of length l up to c on it, less whole
  // periods: taken from the end c is reckoned from, so that a place near the
  // end far from the start has its phase as exact as its distance from that
  // end.
  double upTo(const crossing& c, double l) const {
    const double share = lessPeriods(c.t * l, total);
    if (c.fromA) return share;
    const double rest = lessPeriods(l, total) - share;
    return rest < 0 ? rest + total : rest;
  }

  // Dashes a→b of length l; false when the limit was met.
  bool walk(point a, point b, double l) {
    double t = 0;
    while (l - t > at.r) {
      t += at.r;
      double f = t / l;
      point p{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)};
      if (at.on) {
        if (!extend(p)) return false;
        out.end(false);
        finished++;
      } else {
        out.moveTo(p);
      }
      next(at);
    }
    at.r -= l - t;
    return !at.on || extend(b);
  }

  // Dashes the part of a→b (of length l) that near sees, from where the
  // pattern is at a, or from a itself when fromA, to where it leaves, or to
  // b itself when toB; false when the limit was met. Where it stops short
  // of b, the dash in progress ends there and the pattern is left as at b.
  bool walkSeen(point a, point b, double l, const seen& part, bool fromA = false, bool toB = false) {
    const place atA = at;
    point from = a, to = b;
    if (part.enters && !fromA) {
      out.end(false);
      pass(upTo(part.in, l));
      from = part.in.on(a, b);
      if (at.on) out.moveTo(from);
    }
    if (part.leaves && !toB) to = part.out.on(a, b);
    if (!walk(from, to, std::hypot(to.x - from.x, to.y - from.y))) return false;
    if (part.leaves && !toB) {
      at = atA;
      passTo(b, l);
    }
    return true;
  }

  // The length from a of where c lies on a segment of length l.
  static double along(const crossing& c, double l) { return c.fromA ? c.t * l : l - c.t * l; }

  // Dashes a→b (of length l) where a or b is a corner whose join near may
  // see though its dashes' bodies cannot: the dash in progress at such a
  // corner is drawn along this segment up to its end or to the part near
  // sees, the dash that runs on round b from where it begins; the rest as
  // walkSeen does. False when the limit was met.
  bool walkCorners(point a, point b, double l, seen part, bool cornerA, bool cornerB) {
    const place atA = at;
    if (atA.on && !(l > atA.r)) return walk(a, b, l);
    const place atB = after(atA, l);
    cornerB = cornerB && atB.on;
    // Where the dash round b begins, reckoned from b.
    const double sinceB = std::min(d[atB.i] - atB.r, l);
    bool fromA = false, toB = false;
    if (part.any) {
      fromA = cornerA && (!part.enters || !(along(part.in, l) > atA.r));
      toB = cornerB && (!part.leaves || !(along(part.out, l) < l - sinceB));
    }
    if (cornerA && !fromA) {
      const double f = atA.r / l;
      if (!walk(a, {a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)}, atA.r)) return false;
      out.end(false);
      at = atA;
    }
    if (part.any) {
      if (!walkSeen(a, b, l, part, fromA, toB)) return false;
      if (toB || !part.leaves) return true;
    }
    out.end(false);
    at = atB;
    if (!cornerB) {
      if (at.on) out.moveTo(b);
      return true;
    }
    const double f = sinceB / l;
    out.moveTo({b.x + f * (a.x - b.x), b.y + f * (a.y - b.y)});
    return extend(b);
  }
};

}  // namespace

bool dash(const polys& in, const std::vector<double>& d, double offset, polys& out, int64_t limit, const sight* near) {
  dasher cut(d, out, limit, near);
  double phase0 = std::fmod(offset, cut.period());
  if (phase0 < 0) phase0 += cut.period();
  for (int64_t k = 0; k < in.len(); k++) {
    if (!cut.polyline(in, k, phase0)) return false;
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
