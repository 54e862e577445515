// Clip paths and masks applied to a layer's dirty area.
#include "qelo/internal/svg/render.h"

namespace svg {

void renderer::clip(layer& l, const clipDef& c, const matrix& m, const box& bbox, bool hasBox) {
  if (l.dirty.empty()) return;
  std::vector<uint8_t> mk = clipMask(c, m, bbox, hasBox, l.dirty);
  scale(l, mk.data());
}

std::vector<uint8_t> renderer::clipMask(const clipDef& c, const matrix& m, const box& bbox, bool hasBox,
                                        const irect& area) {
  std::vector<uint8_t> out(static_cast<size_t>(area.width()) * static_cast<size_t>(area.height()), 0);
  matrix cm = m.mul(c.m);
  if (c.bbox) {
    if (!hasBox || bbox.w == 0 || bbox.h == 0) return out;
    cm = cm.mul({bbox.w, 0, 0, bbox.h, bbox.x, bbox.y});
  }
  for (const auto& k : c.kids) clipNode(*k, cm, area, out);
  if (c.clip) {
    std::vector<uint8_t> inner = clipMask(*c.clip, m, bbox, hasBox, area);
    for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<uint8_t>(div255(out[i] * inner[i]));
  }
  return out;
}

void renderer::clipNode(const svg::node& n, const matrix& m, const irect& area, std::vector<uint8_t>& out) {
  matrix mn = m.mul(n.m);
  if (!n.shape) {
    for (const auto& k : n.kids) clipNode(*k, mn, area, out);
    return;
  }
  flat.reset();
  n.shape->p.flatten(mn, true, flat);
  auto [r, ok] = cover(flat, n.shape->evenOdd);
  if (!ok) return;
  irect both = r.intersect(area);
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
  std::vector<uint8_t> values(static_cast<size_t>(area.width()) * static_cast<size_t>(area.height()), 0);
  box region = d.region;
  matrix cm = m;
  if (d.units || d.content) {
    if (!hasBox || bbox.w == 0 || bbox.h == 0) {
      scale(l, values.data());
      return;
    }
    if (d.units) {
      region = {region.x * bbox.w + bbox.x, region.y * bbox.h + bbox.y, region.w * bbox.w, region.h * bbox.h};
    }
    if (d.content) cm = m.mul({bbox.w, 0, 0, bbox.h, bbox.x, bbox.y});
  }
  std::unique_ptr<layer> scratch = take();
  for (const auto& k : d.kids) node(*k, *scratch, cm, 1);
  for (int y = area.y0; y < area.y1; y++) {
    const uint8_t* p = scratch->pix.data() + (static_cast<size_t>(y) * w + area.x0) * 4;
    uint8_t* v = values.data() + static_cast<size_t>(y - area.y0) * area.width();
    for (int x = area.x0; x < area.x1; x++, p += 4, v++) {
      if (d.alpha) *v = p[3];
      else *v = static_cast<uint8_t>(std::min<uint32_t>((54 * p[0] + 183 * p[1] + 19 * p[2] + 128) >> 8, 255));
    }
  }
  release(std::move(scratch));
  path rect;
  rect.rect(region.x, region.y, region.w, region.h, 0, 0);
  flat.reset();
  rect.flatten(m, true, flat);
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
