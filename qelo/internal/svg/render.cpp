// Traversal, layers, fills, strokes, coverage and compositing.
#include "qelo/internal/svg/render.h"

#include "qelo/internal/svg/pixels.h"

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

workBudget pixelWorkFor(int w, int h) {
  return {0, baseDrawWork + drawWorkPerPixel * (static_cast<int64_t>(std::max(w, 0)) * std::max(h, 0))};
}

workBudget pathWorkFor(int w, int h) {
  return {0, baseDrawWork + pathWorkPerSide * (static_cast<int64_t>(std::max(w, 0)) + std::max(h, 0))};
}

rgba8 premul(double r, double g, double b, double a, double alpha) {
  double A = std::max(std::min(a * alpha, 1.0), 0.0);
  auto channel = [&](double c) {
    double v = std::max(std::min(c, 1.0), 0.0);
    return static_cast<uint8_t>(clampToInt((v * A) * 255 + 0.5, 0, 255, 0));
  };
  return {channel(r), channel(g), channel(b), static_cast<uint8_t>(clampToInt(A * 255 + 0.5, 0, 255, 0))};
}

std::unique_ptr<layer> renderer::take() { return take(viewRect()); }

std::unique_ptr<layer> renderer::take(const irect& a) {
  const int64_t need = static_cast<int64_t>(canvasBytes(a.width(), a.height()));
  if (need == 0 || need > layerLimit - layerBytes) return nullptr;
  // The smallest free layer that holds the area with little to spare; its
  // bytes are all zero.
  auto best = free.end();
  for (auto it = free.begin(); it != free.end(); ++it) {
    const auto size = static_cast<int64_t>((*it)->pix.size());
    if (size >= need && size <= need + need / layerSlack &&
        (best == free.end() || size < static_cast<int64_t>((*best)->pix.size()))) {
      best = it;
    }
  }
  std::unique_ptr<layer> l;
  if (best != free.end() && static_cast<int64_t>((*best)->pix.size()) <= layerLimit - layerBytes) {
    l = std::move(*best);
    free.erase(best);
  } else {
    // Free layers count against the budget too: drop them to make room.
    int64_t owned = layerBytes;
    for (const auto& f : free) owned += static_cast<int64_t>(f->pix.size());
    while (owned + need > layerLimit && !free.empty()) {
      owned -= static_cast<int64_t>(free.back()->pix.size());
      free.pop_back();
    }
    l = std::make_unique<layer>();
    l->pix.assign(static_cast<size_t>(need), 0);
  }
  l->area = a;
  l->dirty = {};
  layerBytes += static_cast<int64_t>(l->pix.size());
  layerPeak = std::max(layerPeak, layerBytes);
  return l;
}

void renderer::release(std::unique_ptr<layer> l) {
  const irect& d = l->dirty;
  if (!d.empty()) {
    for (int y = d.y0; y < d.y1; y++) std::memset(l->at(d.x0, y), 0, static_cast<size_t>(d.width()) * 4);
  }
  l->dirty = {};
  layerBytes -= static_cast<int64_t>(l->pix.size());
  free.push_back(std::move(l));
}

irect renderer::inkArea(const svg::node& n, const matrix& m) const {
  const irect all = viewRect();
  if (!n.hasInk) return all;
  const box b = n.ink.transform(m);
  if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.w) || !std::isfinite(b.h)) return all;
  // Coverage reaches the column and row past the last point touched; two
  // more pixels absorb rounding between the box and the flattened points.
  auto lo = [](double v) { return static_cast<int>(clampToInt(std::floor(v) - 2, INT32_MIN / 2, INT32_MAX / 2, 0)); };
  auto hi = [](double v) { return static_cast<int>(clampToInt(std::ceil(v) + 3, INT32_MIN / 2, INT32_MAX / 2, 0)); };
  return irect{lo(b.x), lo(b.y), hi(b.x + b.w), hi(b.y + b.h)}.intersect(all);
}

// Planned with the spare bytes a reused layer may have, the layers nested in
// a band find room for rows as tall as the band: they need no bands of their
// own.
int renderer::bandRows(const irect& a, int layers) const {
  const int64_t rowBytes = static_cast<int64_t>(a.width()) * 4;
  const int64_t avail = layerLimit - layerBytes;
  if (a.empty() || rowBytes + rowBytes / layerSlack > avail) return 0;
  const int64_t rows = std::clamp<int64_t>(avail / ((rowBytes + rowBytes / layerSlack) * std::max(layers, 1)), 1, a.height());
  // Bands of one height, so that each band's layers fit the last one's.
  const int64_t bands = (a.height() + rows - 1) / rows;
  return static_cast<int>((a.height() + bands - 1) / bands);
}

void renderer::node(const svg::node& n, layer& dst, const matrix& m, double opacity) {
  if (masking > 0) {
    drawNode(n, dst, m, opacity);
    return;
  }
  const int64_t at = step;
  if (!std::binary_search(omitted.begin(), omitted.end(), at)) {
    step = at + 1;
    drawNode(n, dst, m, opacity);
  }
  step = at + n.steps;
}

void renderer::drawNode(const svg::node& n, layer& dst, const matrix& m, double opacity) {
  double op = opacity * n.opacity;
  if (op <= 0) return;
  matrix mn = m.mul(n.m);
  if (!n.ownLayer()) {
    content(n, dst, mn, op);
    return;
  }
  // A layer composited onto nothing is the layer itself, faded: draw in place.
  if (dst.dirty.empty()) {
    if (const uint8_t* values = isolated(n, dst, mn)) scale(dst, values);
    fade(dst, op);
    return;
  }
  // Every band draws the same children, counted from the same ordinal.
  const int64_t kids = step;
  const irect area = inkArea(n, mn).intersect(dst.area);
  const uint8_t* values = nullptr;
  banded(
      area, bandRows(area, n.layers),
      [&](layer& l) {
        step = kids;
        values = isolated(n, l, mn);
      },
      [&](const layer& l) { composite(dst, l, op, values); });
}

const uint8_t* renderer::isolated(const svg::node& n, layer& l, const matrix& m) {
  content(n, l, m, 1);
  if (l.dirty.empty()) return nullptr;
  const uint8_t* values = n.clip ? clipValues(l, *n.clip, m, n.bbox, n.hasBox) : nullptr;
  if (n.mask) {
    // Clip first, then mask, the layer rounded after each as it always was;
    // the clip's values are used before the mask's content, which may clip
    // too, replaces them.
    if (values != nullptr) scale(l, values);
    values = maskValuesOf(l, *n.mask, m, n.bbox, n.hasBox);
  }
  return values;
}

void renderer::fade(layer& l, double opacity) {
  const irect& d = l.dirty;
  const auto o = static_cast<uint32_t>(clampToInt(255 * std::max(std::min(opacity, 1.0), 0.0) + 0.5, 0, 255, 0));
  for (int y = d.y0; y < d.y1; y++) fadeRow(l.at(d.x0, y), d.width(), o);
}

void renderer::content(const svg::node& n, layer& dst, const matrix& m, double opacity) {
  if (!n.shape) {
    for (const auto& k : n.kids) node(*k, dst, m, opacity);
    return;
  }
  // A shape that cannot reach this layer's part of the band is not even
  // flattened.
  if (inkArea(n, m).intersect(dst.area).empty()) return;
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
  flatten(*s.p, m, true);
  auto [r, ok] = cover(flat, s.evenOdd, dst.area);
  if (!ok) return;
  paint(dst, r, s.fill, opacity * s.fillOpacity, bbox, m);
}

void renderer::flatten(const path& p, const matrix& m, bool map) {
  flat.reset();
  if (!p.flatten(m, map, flat)) partial |= cutFlattening;
}

// Where a dash may show: within the reach of a piece and its caps from the
// canvas, its join reaching further only at a corner. A round cap or join
// is drawn as a polygon whose corners lie at most about a quarter beyond
// its radius; the margin is for rounding alone.
sight renderer::dashSight(const shape& s, const matrix& m, double k) const {
  constexpr double round = 1.26, margin = 1.0 / 16;
  const double hw = 0.5 * s.width * k;
  const double piece = hw * (s.cap == 2 ? 1.4142135623730951 : s.cap == 1 ? round : 1) + margin;
  const double join = hw * (s.join == 0 ? std::max(s.miter, 1.0) : s.join == 1 ? round : 1) + margin;
  return {m, -piece, -piece, w + piece, h + piece, std::max(join - piece, 0.0)};
}

bool renderer::strokeOutline(const shape& s, const matrix& m, int64_t& points) {
  points = 0;
  if (s.stroke.kind == 0 || !(s.width > 0)) return false;
  double k = m.stretch();
  if (!(k > 0)) return false;
  flatten(*s.p, m, false);
  points += static_cast<int64_t>(flat.pts.size());
  const polys* line = &flat;
  if (s.dashes && !s.dashes->empty()) {
    dashed.reset();
    const sight near = dashSight(s, m, k);
    if (!dash(flat, *s.dashes, s.dashOffset, dashed, maxDashes, sidesBeyond(flat, near) != nullptr ? &near : nullptr)) {
      partial |= cutDashes;
    }
    points += static_cast<int64_t>(dashed.pts.size());
    line = &dashed;
  } else {
    const double grow = strokeReach(s) * k + 2;
    if (const uint8_t* away = sidesBeyond(flat, sight{m, -grow, -grow, w + grow, h + grow}); away != nullptr) {
      kept.reset();
      keepNear(flat, away, kept);
      points += static_cast<int64_t>(kept.pts.size());
      line = &kept;
    }
  }
  outline.reset();
  strk.hw = 0.5 * s.width;
  strk.join = s.join;
  strk.cap = s.cap;
  strk.miter = s.miter;
  strk.tol = 0.1 / k;
  strk.out = &outline;
  strk.dropped = false;
  strk.stroke(*line);
  if (strk.dropped) partial |= cutOutline;
  points += static_cast<int64_t>(outline.pts.size());
  for (point& p : outline.pts) p = m.apply(p);
  return true;
}

const uint8_t* renderer::sidesBeyond(const polys& line, const sight& near) {
  sides.resize(line.pts.size());
  bool any = false;
  for (size_t i = 0; i < line.pts.size(); i++) {
    const point p = near.m.apply(line.pts[i]);
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return nullptr;
    sides[i] = near.beyond(p);
    any = any || sides[i] != 0;
  }
  return any ? sides.data() : nullptr;
}

void renderer::stroke(const shape& s, layer& dst, const matrix& m, const box& bbox, double opacity) {
  int64_t points;
  if (!strokeOutline(s, m, points)) return;
  auto [r, ok] = cover(outline, false, dst.area);
  if (ok) paint(dst, r, s.stroke, opacity * s.strokeOpacity, bbox, m);
}

std::pair<irect, bool> renderer::cover(const polys& p, bool evenOdd) { return cover(p, evenOdd, viewRect()); }

namespace {

// Coverage adds up its cells in single precision from the corner of its
// rectangle; points this far from the canvas are first brought near it.
constexpr double nearBound = 16777216;

// The pixels a path's points touch, with the column and row past them that
// the rasteriser carries coverage into.
struct touch {
  irect r;
  bool finite = true;  // no point is NaN or infinite
  bool near = true;    // every point lies within ±nearBound
};

touch touchedBy(const polys& p) {
  double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
  touch t;
  for (const point& q : p.pts) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) {
      t.finite = t.near = false;
      return t;
    }
    t.near = t.near && q.x > -nearBound && q.x < nearBound && q.y > -nearBound && q.y < nearBound;
    minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
    minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
  }
  auto at = [](double v) { return static_cast<int>(clampToInt(v, INT32_MIN / 2, INT32_MAX / 2, 0)); };
  t.r = {at(std::floor(minX)), at(std::floor(minY)), at(std::ceil(maxX) + 1), at(std::ceil(maxY) + 1)};
  return t;
}

// A rectangle of doubles, for clamping.
struct span2 {
  double x0, y0, x1, y1;
  point clamp(point p) const { return {std::clamp(p.x, x0, x1), std::clamp(p.y, y0, y1)}; }
};

// Appends segment a→b clamped into c, a at its start already: the segment is
// cut where it crosses c's sides, so that each piece clamps to a straight
// line.
void clampSegment(point a, point b, const span2& c, polys& out) {
  std::array<crossing, 4> hits;
  int n = 0;
  auto cross = [&](bool across, double side) {
    if (((across ? a.x : a.y) < side) != ((across ? b.x : b.y) < side)) hits[n++] = crossing(a, b, across, side);
  };
  cross(true, c.x0);
  cross(true, c.x1);
  cross(false, c.y0);
  cross(false, c.y1);
  std::sort(hits.begin(), hits.begin() + n, [](const crossing& p, const crossing& q) { return p.before(q); });
  for (int i = 0; i < n; i++) out.lineTo(c.clamp(hits[i].p));
  out.lineTo(c.clamp(b));
}

}  // namespace

// Each point clamped into c, once every segment, the closing ones included,
// is cut where it crosses c's sides: every point inside c keeps its winding
// number, since the straight way from any point to its clamped place never
// enters c, so every cell inside c keeps its coverage. Coverage closes every
// polyline, so coming out closed changes nothing.
const polys& renderer::placed(const polys& p, const irect& r) {
  const span2 c{r.x0 - 1.0, r.y0 - 1.0, r.x1 + 1.0, r.y1 + 1.0};
  nearby.reset();
  for (int64_t k = 0; k < p.len(); k++) {
    auto [first, last] = p.span(k);
    nearby.moveTo(c.clamp(p.pts[first]));
    for (int64_t i = first + 1; i < last; i++) clampSegment(p.pts[i - 1], p.pts[i], c, nearby);
    clampSegment(p.pts[last - 1], p.pts[first], c, nearby);
    nearby.end(true);
  }
  return nearby;
}

namespace {

// The pixel rectangle a single axis-aligned rectangle covers wholly, when
// each of its sides lies on a pixel edge or outside r: the rasteriser then
// gives 255 inside it and 0 elsewhere, as whole numbers of cells add up.
std::pair<irect, bool> alignedRect(const polys& p, const irect& r) {
  if (p.len() != 1 || p.pts.size() != 4) return {{}, false};
  const point* q = p.pts.data();
  const bool across = q[0].y == q[1].y && q[1].x == q[2].x && q[2].y == q[3].y && q[3].x == q[0].x;
  const bool down = q[0].x == q[1].x && q[1].y == q[2].y && q[2].x == q[3].x && q[3].y == q[0].y;
  if (!across && !down) return {{}, false};
  const double x0 = std::min(q[0].x, q[2].x), x1 = std::max(q[0].x, q[2].x);
  const double y0 = std::min(q[0].y, q[2].y), y1 = std::max(q[0].y, q[2].y);
  auto side = [](double v, int lo, int hi, int& out) {
    if (v <= lo) out = lo;
    else if (v >= hi) out = hi;
    else if (v == std::floor(v)) out = static_cast<int>(v);
    else return false;
    return true;
  };
  irect in;
  if (!side(x0, r.x0, r.x1, in.x0) || !side(x1, r.x0, r.x1, in.x1) || !side(y0, r.y0, r.y1, in.y0) ||
      !side(y1, r.y0, r.y1, in.y1)) {
    return {{}, false};
  }
  return {in, true};
}

}  // namespace

std::pair<irect, bool> renderer::cover(const polys& shape, bool evenOdd, const irect& limit) {
  if (shape.len() == 0) return {{}, false};
  const touch t = touchedBy(shape);
  if (!t.finite) {
    // Where such a shape lies cannot be known: it is left out, and said to be.
    partial |= cutPlacement;
    return {{}, false};
  }
  irect r = t.r.intersect({0, 0, w, h}).intersect(limit).intersect(viewRect());
  if (r.empty()) return {{}, false};
  const int W = r.width(), H = r.height();
  cov.resize(static_cast<size_t>(W) * static_cast<size_t>(H));
  if (auto [in, aligned] = alignedRect(shape, r); aligned) {
    const auto inside = static_cast<size_t>(in.width());
    rowsWithin(cov.data(), r, in, [&](uint8_t* row, int) { std::memset(row, 255, inside); });
    return {r, true};
  }
  const polys& p = t.near ? shape : placed(shape, r);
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
  if (evenOdd) z.MaskEvenOdd(cov, W);
  else z.Mask(cov, W);
  return {r, true};
}

// What covering costs: the cells cleared and summed, and per edge the
// rows it crosses and the cells it spans within the rectangle, and the edge
// itself in each band whose rows it meets. Outside them the rasteriser drops
// it at once or folds it into the first column, which its point's own
// charge covers.
std::pair<work, irect> renderer::coverWork(const polys& shape, const irect& limit) {
  if (shape.len() == 0) return {};
  const touch t = touchedBy(shape);
  if (!t.finite) return {};
  const irect r = t.r.intersect({0, 0, w, h}).intersect(limit);
  if (r.empty()) return {};
  // A rectangle on pixel edges is written straight into the coverage.
  if (alignedRect(shape, r).second) return {{r.pixels(), 0}, r};
  const polys& p = t.near ? shape : placed(shape, r);
  const double X0 = r.x0, X1 = r.x1, Y0 = r.y0, Y1 = r.y1;
  auto within = [](double u, double v, double lo, double hi) {
    return std::max(std::min(std::max(u, v), hi) - std::max(std::min(u, v), lo), 0.0);
  };
  int64_t cost = 0;
  for (int64_t k = 0; k < p.len(); k++) {
    auto [first, last] = p.span(k);
    for (int64_t i = first; i < last; i++) {
      const point& a = p.pts[i];
      const point& b = p.pts[i + 1 < last ? i + 1 : first];
      const irect rows{r.x0, static_cast<int>(std::floor(std::min(a.y, b.y))), r.x1,
                       static_cast<int>(std::ceil(std::max(a.y, b.y))) + 1};
      cost += static_cast<int64_t>(edgeRowWork * within(a.y, b.y, Y0, Y1) + within(a.x, b.x, X0, X1)) +
              edgeRowWork * bandsOver(rows.intersect(r));
    }
  }
  return {{mulWork(2, r.pixels()), cost}, r};
}

void renderer::composite(layer& dst, const layer& src, double opacity, const uint8_t* values) {
  const irect d = src.dirty.intersect(dst.area);
  if (d.empty()) return;
  const auto o = static_cast<uint32_t>(clampToInt(255 * std::max(std::min(opacity, 1.0), 0.0) + 0.5, 0, 255, 0));
  for (int y = d.y0; y < d.y1; y++) {
    if (values != nullptr) {
      const uint8_t* v = values + static_cast<size_t>(y - src.dirty.y0) * src.dirty.width() + (d.x0 - src.dirty.x0);
      overRowMasked(dst.at(d.x0, y), src.at(d.x0, y), d.width(), v, o);
    } else if (o == 255) {
      overRow(dst.at(d.x0, y), src.at(d.x0, y), d.width());
    } else {
      overRowScaled(dst.at(d.x0, y), src.at(d.x0, y), d.width(), o);
    }
  }
  dst.dirty = dst.dirty.unite(d);
}

void renderer::scale(layer& l, const uint8_t* c) {
  const irect& d = l.dirty;
  for (int y = d.y0; y < d.y1; y++, c += d.width()) scaleRow(l.at(d.x0, y), c, d.width());
}

}  // namespace svg
