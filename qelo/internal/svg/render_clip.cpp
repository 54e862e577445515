// Clip paths and masks applied to a layer's dirty area.
#include <algorithm>

#include "qelo/internal/svg/render.h"

namespace svg {

void renderer::clip(layer& l, const clipDef& c, const matrix& m, const box& bbox, bool hasBox) {
  if (l.dirty.empty()) return;
  clipMaskInto(c, m, bbox, hasBox, l.dirty, maskA, maskB);
  scale(l, maskA.data());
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
    for (size_t j = 0; j < n; j++) out[j] = static_cast<uint8_t>(div255(own[j] * out[j]));
  }
}

void renderer::clipKids(const clipDef& c, const matrix& m, const box& bbox, bool hasBox, const irect& area,
                        std::vector<uint8_t>& out) {
  matrix cm = m.mul(c.m);
  if (c.bbox) {
    if (!hasBox || bbox.w == 0 || bbox.h == 0) return;
    cm = cm.mul({bbox.w, 0, 0, bbox.h, bbox.x, bbox.y});
  }
  for (const auto& k : c.kids) clipNode(*k, cm, area, out);
}

void renderer::clipNode(const svg::node& n, const matrix& m, const irect& area, std::vector<uint8_t>& out) {
  matrix mn = m.mul(n.m);
  if (!n.shape) {
    for (const auto& k : n.kids) clipNode(*k, mn, area, out);
    return;
  }
  flat.reset();
  n.shape->p->flatten(mn, true, flat);
  if (!charge(pathWork, pointWork * static_cast<int64_t>(flat.pts.size()))) return;
  auto [r, ok] = cover(flat, n.shape->evenOdd);
  if (!ok) return;
  irect both = r.intersect(area);
  if (both.empty()) return;
  pixelWork.add(static_cast<int64_t>(both.width()) * both.height());
  for (int y = both.y0; y < both.y1; y++) {
    for (int x = both.x0; x < both.x1; x++) {
      uint8_t& o = out[static_cast<size_t>(y - area.y0) * area.width() + (x - area.x0)];
      uint32_t v = cov[static_cast<size_t>(y - r.y0) * r.width() + (x - r.x0)];
      o = static_cast<uint8_t>(o + v - div255(o * v));
    }
  }
}

void renderer::mask(layer& l, const maskDef& d, const matrix& m, const box& bbox, bool hasBox) {
  const irect area = l.dirty;
  if (area.empty()) return;
  const size_t n = static_cast<size_t>(area.width()) * static_cast<size_t>(area.height());
  box region = d.region;
  matrix cm = m;
  if (d.units || d.content) {
    if (!hasBox || bbox.w == 0 || bbox.h == 0) {
      maskA.assign(n, 0);
      scale(l, maskA.data());
      return;
    }
    if (d.units) {
      region = {region.x * bbox.w + bbox.x, region.y * bbox.h + bbox.y, region.w * bbox.w, region.h * bbox.h};
    }
    if (d.content) cm = m.mul({bbox.w, 0, 0, bbox.h, bbox.x, bbox.y});
  }
  // Only the layer's dirty area reads the mask, so the content is drawn over
  // that area alone. Content that cannot get a layer masks everything out.
  std::unique_ptr<layer> scratch = take(area);
  if (scratch) {
    for (const auto& k : d.kids) node(*k, *scratch, cm, 1);
  }
  // Nothing below draws any more: the renderer's scratch can hold the values.
  std::vector<uint8_t>& values = maskA;
  values.assign(n, 0);
  if (scratch) {
    for (int y = area.y0; y < area.y1; y++) {
      const uint8_t* p = scratch->at(area.x0, y);
      uint8_t* v = values.data() + static_cast<size_t>(y - area.y0) * area.width();
      for (int x = area.x0; x < area.x1; x++, p += 4, v++) {
        if (d.alpha) *v = p[3];
        else *v = static_cast<uint8_t>(std::min<uint32_t>((54 * p[0] + 183 * p[1] + 19 * p[2] + 128) >> 8, 255));
      }
    }
    release(std::move(scratch));
  }
  regionPath.clear();
  regionPath.rect(region.x, region.y, region.w, region.h, 0, 0);
  flat.reset();
  regionPath.flatten(m, true, flat);
  auto [r, covered] = cover(flat, false);
  for (int y = area.y0; y < area.y1; y++) {
    uint8_t* v = values.data() + static_cast<size_t>(y - area.y0) * area.width();
    for (int x = area.x0; x < area.x1; x++, v++) {
      bool inside = covered && x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
      *v = inside ? static_cast<uint8_t>(div255(*v * cov[static_cast<size_t>(y - r.y0) * r.width() + (x - r.x0)])) : 0;
    }
  }
  scale(l, values.data());
}

}  // namespace svg
