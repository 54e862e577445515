// Clip paths and masks applied to a layer's dirty area.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "qelo/internal/svg/pixels.h"
#include "qelo/internal/svg/render.h"

namespace svg {

void renderer::clip(layer& l, const clipDef& c, const matrix& m, const box& bbox, bool hasBox) {
  if (!l.dirty.empty()) scale(l, clipValues(l, c, m, bbox, hasBox));
}

const uint8_t* renderer::clipValues(const layer& l, const clipDef& c, const matrix& m, const box& bbox, bool hasBox) {
  if (!clipMemo.holds(&c, m, bbox, hasBox, l.dirty, viewRect())) {
    clipMemo.def = nullptr;
    clipMaskInto(c, m, bbox, hasBox, l.dirty, clipMemo.values, linkScratch);
    clipMemo.keep(&c, m, bbox, hasBox, l.dirty, viewRect());
  }
  return clipMemo.values.data();
}

// A clip path clipped by its own clip path is its mask times the other's,
// and so on down the chain. The chain is evaluated from its innermost clip
// path outwards, each product taken in the order a nested evaluation takes
// it, with two buffers however long the chain.
std::vector<uint8_t> renderer::clipMask(const clipDef& c, const matrix& m, const box& bbox, bool hasBox,
                                        const irect& area) {
  std::vector<uint8_t> out, own;
  clipMaskInto(c, m, bbox, hasBox, area, out, own);
  return out;
}

void renderer::clipMaskInto(const clipDef& c, const matrix& m, const box& bbox, bool hasBox, const irect& area,
                            std::vector<uint8_t>& out, std::vector<uint8_t>& own) {
  const size_t n = static_cast<size_t>(area.width()) * static_cast<size_t>(area.height());
  clipChain.clear();
  for (const clipDef* k = &c; k != nullptr; k = k->clip.get()) clipChain.push_back(k);
  out.assign(n, 0);
  clipKids(*clipChain.back(), m, bbox, hasBox, area, out);
  for (size_t i = clipChain.size() - 1; i-- > 0;) {
    own.assign(n, 0);
    clipKids(*clipChain[i], m, bbox, hasBox, area, own);
    productRow(out.data(), own.data(), static_cast<int>(n));
  }
}

std::pair<matrix, bool> clipFrame(const clipDef& c, const matrix& m, const box& bbox, bool hasBox) {
  const matrix cm = m.mul(c.m);
  if (!c.bbox) return {cm, true};
  if (!hasBox || bbox.w == 0 || bbox.h == 0) return {cm, false};
  return {cm.mul({bbox.w, 0, 0, bbox.h, bbox.x, bbox.y}), true};
}

bool maskFrame(const maskDef& d, const matrix& m, const box& bbox, bool hasBox, box& region, matrix& cm) {
  region = d.region;
  cm = m;
  if (!d.units && !d.content) return true;
  if (!hasBox || bbox.w == 0 || bbox.h == 0) return false;
  if (d.units) region = {region.x * bbox.w + bbox.x, region.y * bbox.h + bbox.y, region.w * bbox.w, region.h * bbox.h};
  if (d.content) cm = m.mul({bbox.w, 0, 0, bbox.h, bbox.x, bbox.y});
  return true;
}

void renderer::clipKids(const clipDef& c, const matrix& m, const box& bbox, bool hasBox, const irect& area,
                        std::vector<uint8_t>& out) {
  auto [cm, usable] = clipFrame(c, m, bbox, hasBox);
  if (!usable) return;
  for (const auto& k : c.kids) clipNode(*k, cm, area, out);
}

void renderer::clipNode(const svg::node& n, const matrix& m, const irect& area, std::vector<uint8_t>& out) {
  matrix mn = m.mul(n.m);
  if (!n.shape) {
    for (const auto& k : n.kids) clipNode(*k, mn, area, out);
    return;
  }
  flatten(*n.shape->p, mn, true);
  auto [r, ok] = cover(flat, n.shape->evenOdd);
  if (!ok) return;
  irect both = r.intersect(area);
  if (both.empty()) return;
  for (int y = both.y0; y < both.y1; y++) {
    unionRow(out.data() + static_cast<size_t>(y - area.y0) * area.width() + (both.x0 - area.x0),
             cov.data() + static_cast<size_t>(y - r.y0) * r.width() + (both.x0 - r.x0), both.width());
  }
}

void renderer::mask(layer& l, const maskDef& d, const matrix& m, const box& bbox, bool hasBox) {
  if (!l.dirty.empty()) scale(l, maskValuesOf(l, d, m, bbox, hasBox));
}

const uint8_t* renderer::maskValuesOf(const layer& l, const maskDef& d, const matrix& m, const box& bbox,
                                      bool hasBox) {
  const irect area = l.dirty;
  if (!maskMemo.holds(&d, m, bbox, hasBox, area, viewRect())) {
    maskMemo.def = nullptr;
    if (maskValues(d, m, bbox, hasBox, area, maskMemo.values)) maskMemo.keep(&d, m, bbox, hasBox, area, viewRect());
  }
  return maskMemo.values.data();
}

bool renderer::maskValues(const maskDef& d, const matrix& m, const box& bbox, bool hasBox, const irect& area,
                          std::vector<uint8_t>& values) {
  const int W = area.width();
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(area.height());
  box region;
  matrix cm;
  if (!maskFrame(d, m, bbox, hasBox, region, cm)) {
    values.assign(n, 0);
    return true;
  }
  // Only the layer's dirty area reads the mask, so the content is drawn over
  // that area alone. Content that cannot get a layer masks everything out.
  std::unique_ptr<layer> scratch = take(area);
  if (!scratch) {
    partial |= cutWork;
    values.assign(n, 0);
    return false;
  }
  masking++;
  for (const auto& k : d.kids) node(*k, *scratch, cm, 1);
  masking--;
  // The content has drawn whatever masks of its own it has: values is free.
  values.resize(n);
  for (int y = area.y0; y < area.y1; y++) {
    uint8_t* v = values.data() + static_cast<size_t>(y - area.y0) * W;
    if (d.alpha) alphaRow(v, scratch->at(area.x0, y), W);
    else lumaRow(v, scratch->at(area.x0, y), W);
  }
  release(std::move(scratch));
  // A region that holds every pixel of the area covers each one fully.
  if (regionHolds(region, m, area)) return true;
  regionPath.clear();
  regionPath.rect(region.x, region.y, region.w, region.h, 0, 0);
  flatten(regionPath, m, true);
  // A pair, not a structured binding: clang before 16 cannot capture one in
  // the row lambda below.
  const std::pair<irect, bool> covered = cover(flat, false);
  const irect r = covered.first;
  const irect in = covered.second ? r.intersect(area) : irect{};
  rowsWithin(values.data(), area, in, [&](uint8_t* v, int y) {
    productRow(v, cov.data() + static_cast<size_t>(y - r.y0) * r.width() + (in.x0 - r.x0), in.width());
  });
  return true;
}

bool regionHolds(const box& region, const matrix& m, const irect& area) {
  if (m.b != 0 || m.c != 0) return false;
  // The corners as the region's path has them, mapped as flattening maps them.
  const double r = region.x + region.w, b = region.y + region.h;
  const point corners[] = {m.apply({region.x, region.y}), m.apply({r, region.y}), m.apply({r, b}),
                           m.apply({region.x, b})};
  double x0 = corners[0].x, y0 = corners[0].y, x1 = x0, y1 = y0;
  for (const point& p : corners) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  return x0 <= area.x0 && x1 >= area.x1 && y0 <= area.y0 && y1 >= area.y1;
}

bool valuesMemo::holds(const void* d, const matrix& mm, const box& b, bool hb, const irect& a, const irect& v) const {
  auto same = [](const irect& p, const irect& q) { return p.x0 == q.x0 && p.y0 == q.y0 && p.x1 == q.x1 && p.y1 == q.y1; };
  return def != nullptr && def == d && m.a == mm.a && m.b == mm.b && m.c == mm.c && m.d == mm.d && m.e == mm.e &&
         m.f == mm.f && bbox == b && hasBox == hb && same(area, a) && same(view, v);
}

void valuesMemo::keep(const void* d, const matrix& mm, const box& b, bool hb, const irect& a, const irect& v) {
  def = d, m = mm, bbox = b, hasBox = hb, area = a, view = v;
}

}  // namespace svg
