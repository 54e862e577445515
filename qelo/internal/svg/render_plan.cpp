// Planning a draw. Before anything is drawn, the renderer walks the tree as
// the draw will and measures what each node costs in every band it will be
// drawn in; a node whose work does not fit what is left of the budgets is
// left out whole, with everything under it. Every band then draws what the
// plan kept, so a node is drawn in all of its bands or in none: a spent
// budget never cuts a picture off part of the way. A node's layer, clip path
// and mask (with all of the mask's content) are measured before its
// children, and go with it.
#include <algorithm>

#include "qelo/internal/svg/render.h"

namespace svg {

namespace {

bool fits(const work& w, const work& cap) { return w.pixel <= cap.pixel && w.path <= cap.path; }

// The work of one pixel of a paint.
int64_t paintWork(const svg::paint& p) {
  if (p.kind != 3) return 1;
  if (!p.grad) return 0;
  return p.grad->radial ? radialPixelWork : linearPixelWork;
}

}  // namespace

int64_t renderer::bandsOver(const irect& r) const {
  const irect in = r.intersect(bandArea);
  if (in.empty() || bandHeight <= 0) return 0;
  return (in.y1 - 1 - bandArea.y0) / bandHeight - (in.y0 - bandArea.y0) / bandHeight + 1;
}

irect renderer::bandSpan(const irect& r) const {
  const irect in = r.intersect(bandArea);
  if (in.empty() || bandHeight <= 0) return {};
  const int first = (in.y0 - bandArea.y0) / bandHeight, last = (in.y1 - 1 - bandArea.y0) / bandHeight;
  return {bandArea.x0, bandArea.y0 + first * bandHeight, bandArea.x1,
          static_cast<int>(std::min<int64_t>(bandArea.y1, bandArea.y0 + (int64_t{last} + 1) * bandHeight))};
}

void renderer::plan(const svg::node& root, const matrix& m, const irect& area, int rows) {
  pixelWork.done = pathWork.done = 0;
  bandArea = area;
  bandHeight = rows;
  omitted.clear();
  step = 0;
  masking = 0;
  clipMemo.def = maskMemo.def = nullptr;
  planNode(root, m, 1, area);
}

void renderer::planNode(const svg::node& n, const matrix& m, double opacity, const irect& within) {
  const int64_t at = step;
  step = at + 1;
  // Every band meets the node, whatever becomes of it.
  planned(1);
  pathWork.add(bandsOver(bandArea));
  const double op = opacity * n.opacity;
  if (op > 0) {
    const matrix mn = m.mul(n.m);
    const bool own = n.ownLayer();
    const irect a = own ? inkArea(n, mn).intersect(within) : within;
    work need;
    // With nothing left, nothing is measured either.
    if (pixelWork.left() > 0 && pathWork.left() > 0 && ownWork(n, mn, a, need, {pixelWork.left(), pathWork.left()}) &&
        fits(need, {pixelWork.left(), pathWork.left()})) {
      pixelWork.add(need.pixel);
      pathWork.add(need.path);
      if (!n.shape) {
        for (const auto& k : n.kids) planNode(*k, mn, own ? 1 : op, a);
      }
    } else {
      omitted.push_back(at);
      partial |= cutWork;
    }
  }
  step = at + n.steps;
}

bool renderer::measureNode(const svg::node& n, const matrix& m, double opacity, const irect& within, int64_t reach,
                           work& total, const work& cap) {
  planned(1);
  total.path = addWork(total.path, reach);
  const double op = opacity * n.opacity;
  if (op <= 0) return fits(total, cap);
  const matrix mn = m.mul(n.m);
  const bool own = n.ownLayer();
  const irect a = own ? inkArea(n, mn).intersect(within) : within;
  if (!ownWork(n, mn, a, total, cap)) return false;
  if (!n.shape) {
    for (const auto& k : n.kids) {
      if (!measureNode(*k, mn, own ? 1 : op, a, reach, total, cap)) return false;
    }
  }
  return true;
}

bool renderer::ownWork(const svg::node& n, const matrix& m, const irect& a, work& total, const work& cap) {
  if (n.ownLayer()) {
    // Composited, or faded in place.
    total.pixel = addWork(total.pixel, a.pixels());
    if (n.clip) total += clipWork(*n.clip, m, n.bbox, n.hasBox, a);
    if (n.mask && !maskWork(*n.mask, m, n.bbox, n.hasBox, a, total, cap)) return false;
  }
  if (n.shape) total += shapeWork(n, m, a);
  return fits(total, cap);
}

work renderer::shapeWork(const svg::node& n, const matrix& m, const irect& within) {
  const shape& s = *n.shape;
  work total;
  // The bands that flatten the shape: those its ink reaches.
  const int64_t bands = bandsOver(inkArea(n, m).intersect(within));
  if (bands == 0) return total;
  auto add = [&](const polys& p, int64_t points, const svg::paint& paint) {
    planned(mulWork(pointWork, points));
    total.path = addWork(total.path, mulWork(mulWork(pointWork, points), bands));
    auto [covering, r] = coverWork(p, within);
    total += covering;
    total.pixel = addWork(total.pixel, mulWork(r.pixels(), paintWork(paint)));
  };
  if (s.fill.kind != 0) {
    flatten(*s.p, m, true);
    add(flat, static_cast<int64_t>(flat.pts.size()), s.fill);
  }
  int64_t points;
  if (strokeOutline(s, m, points)) add(outline, points, s.stroke);
  return total;
}

work renderer::clipWork(const clipDef& c, const matrix& m, const box& bbox, bool hasBox, const irect& a) {
  work total;
  const int64_t bands = bandsOver(a);
  for (const clipDef* k = &c; k != nullptr; k = k->clip.get()) {
    planned(1);
    // The link's mask cleared, and past the first multiplied into the chain's.
    total.pixel = addWork(total.pixel, mulWork(k == &c ? 1 : 2, a.pixels()));
    auto [cm, usable] = clipFrame(*k, m, bbox, hasBox);
    if (!usable) continue;
    for (const auto& kid : k->kids) total += clipNodeWork(*kid, cm, a, bands);
  }
  // The layer scaled by it.
  total.pixel = addWork(total.pixel, a.pixels());
  return total;
}

work renderer::clipNodeWork(const svg::node& n, const matrix& m, const irect& a, int64_t bands) {
  const matrix mn = m.mul(n.m);
  work total;
  if (!n.shape) {
    for (const auto& k : n.kids) total += clipNodeWork(*k, mn, a, bands);
    return total;
  }
  flatten(*n.shape->p, mn, true);
  const auto points = static_cast<int64_t>(flat.pts.size());
  planned(mulWork(pointWork, points));
  total.path = mulWork(mulWork(pointWork, points), bands);
  // A clip path is rasterised over the whole of each band.
  auto [covering, r] = coverWork(flat, bandSpan(a));
  total += covering;
  total.pixel = addWork(total.pixel, r.intersect(a).pixels());
  return total;
}

bool renderer::maskWork(const maskDef& d, const matrix& m, const box& bbox, bool hasBox, const irect& a,
                        work& total, const work& cap) {
  // The layer scaled by the mask.
  total.pixel = addWork(total.pixel, a.pixels());
  box region;
  matrix cm;
  if (!maskFrame(d, m, bbox, hasBox, region, cm)) return fits(total, cap);
  // The values read from the content, and the region applied to them
  // unless it holds the whole area.
  total.pixel = addWork(total.pixel, a.pixels());
  const int64_t bands = bandsOver(a);
  if (!regionHolds(region, m, a)) {
    total.pixel = addWork(total.pixel, a.pixels());
    regionPath.clear();
    regionPath.rect(region.x, region.y, region.w, region.h, 0, 0);
    flatten(regionPath, m, true);
    const auto points = static_cast<int64_t>(flat.pts.size());
    planned(mulWork(pointWork, points));
    total.path = addWork(total.path, mulWork(mulWork(pointWork, points), bands));
    total += coverWork(flat, bandSpan(a)).first;
  }
  // The content is drawn whole in every band the node is drawn in, or the
  // node is left out.
  for (const auto& k : d.kids) {
    if (!measureNode(*k, cm, 1, a, bands, total, cap)) return false;
  }
  return fits(total, cap);
}

}  // namespace svg
