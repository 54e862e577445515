// The software renderer: walks a render tree with the current matrix and
// opacity, draws into premultiplied RGBA layers with dirty rectangles, turns
// fills and strokes into coverage through vec::Rasterizer, paints solid
// colours and gradients, applies clip paths and masks, and composites layers
// with integer arithmetic.
//
// A layer holds only the pixels its content can reach. The layers a draw
// holds at once stay within a budget: a node whose layers would pass it is
// drawn band by band, each band with layers of its own rows. Two budgets on
// drawn work (pixels, and coverage cells, path points and edges) bound a
// draw of a document whose instances multiply beyond what a picture can
// need. A draw plans before it draws: it measures what each node will cost
// in every band it is drawn in, and leaves out whole the nodes that do not
// fit what is left, so that a spent budget never cuts a picture off part of
// the way, and the caller learns that the picture was drawn in part.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "qelo/internal/svg/compile.h"
#include "qelo/internal/svg/geom.h"
#include "qelo/internal/svg/numeric.h"
#include "qelo/internal/svg/stroke.h"
#include "qelo/internal/vec/rasterizer.h"

namespace svg {

// A half-open integer rectangle; empty when x0 >= x1 or y0 >= y1.
struct irect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  int64_t pixels() const { return empty() ? 0 : static_cast<int64_t>(width()) * height(); }
  irect unite(const irect& o) const;
  irect intersect(const irect& o) const;
};

// An offscreen buffer for the canvas pixels of area, rows of area's width;
// every byte outside dirty is zero, so is every byte of pix past the area.
struct layer {
  std::vector<uint8_t> pix;
  irect area;
  irect dirty;

  uint8_t* at(int x, int y) { return pix.data() + offset(x, y); }
  const uint8_t* at(int x, int y) const { return pix.data() + offset(x, y); }

 private:
  size_t offset(int x, int y) const {
    return (static_cast<size_t>(y - area.y0) * static_cast<size_t>(area.width()) + static_cast<size_t>(x - area.x0)) * 4;
  }
};

// Bytes of layers one draw may hold at once. A free layer is reused for an
// area whose bytes it exceeds by at most one part in layerSlack.
inline constexpr int64_t maxLayerBytes = int64_t{32} << 20;
inline constexpr int64_t layerSlack = 8;

// Work one draw may do, in two parts. Pixel work is about one pixel
// painted, composited or masked, or one coverage cell cleared or summed: a
// fixed allowance and so much per canvas pixel, room for hundreds of layers
// over the whole canvas where pictures need some tens. Path work is about one
// cell an edge spans; a point of a flattened path, dash or stroke outline
// costs pointWork in every band that flattens it, an edge edgeRowWork in
// every band whose rows it meets and again for every row it crosses, and a
// node 1 in every band: a fixed allowance and so much per row and column,
// since an edge crosses more of them on a larger canvas. A unit of either
// takes about the same time.
inline constexpr int64_t baseDrawWork = int64_t{1} << 28;
inline constexpr int64_t drawWorkPerPixel = 2560;
inline constexpr int64_t pathWorkPerSide = int64_t{1} << 16;
inline constexpr int64_t pointWork = 4;
inline constexpr int64_t edgeRowWork = 16;
// A pixel of a gradient takes the time of so many units: its place is mapped
// back through the gradient's matrix and its colour looked up, a radial
// gradient's after solving for its circle.
inline constexpr int64_t linearPixelWork = 24;
inline constexpr int64_t radialPixelWork = 80;

// Units of work, adding up without overflow.
inline int64_t addWork(int64_t a, int64_t b) {
  int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}
inline int64_t mulWork(int64_t a, int64_t b) {
  int64_t product;
  return __builtin_mul_overflow(a, b, &product) ? INT64_MAX : product;
}

// The work of drawing something, in the two kinds the budgets count.
struct work {
  int64_t pixel = 0;
  int64_t path = 0;

  work& operator+=(const work& o) {
    pixel = addWork(pixel, o.pixel);
    path = addWork(path, o.path);
    return *this;
  }
};

// Work counted against its limit.
struct workBudget {
  int64_t done = 0;
  int64_t limit = INT64_MAX;

  int64_t left() const { return done >= limit ? 0 : limit - done; }
  void add(int64_t units) { done = addWork(done, units); }
};

// The two limits of a draw into a w × h canvas.
workBudget pixelWorkFor(int w, int h);
workBudget pathWorkFor(int w, int h);

// Source-over of a premultiplied source onto a 4-byte destination pixel.
inline void over(uint8_t* d, uint32_t r, uint32_t g, uint32_t b, uint32_t a);

// The four bytes of a pixel as four 16-bit lanes of one word, so that one
// multiplication and one division by 255 serve all channels: a byte times a
// byte fits a lane, and div255's intermediate sums stay below 2^16.
using lanes = uint64_t;
inline constexpr lanes kLaneBytes = 0x00FF00FF00FF00FFull;
inline lanes spread(uint32_t v) {
  lanes x = v;
  x = (x | x << 16) & 0x0000FFFF0000FFFFull;
  return (x | x << 8) & kLaneBytes;
}
inline uint32_t gather(lanes x) {
  x &= kLaneBytes;  // a byte's wrap-around, as in a cast to uint8_t
  x = (x | x >> 8) & 0x0000FFFF0000FFFFull;
  return static_cast<uint32_t>(x | x >> 16);
}
inline lanes spread(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return spread(v);
}
inline lanes spread(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return static_cast<lanes>(r) | static_cast<lanes>(g) << 16 | static_cast<lanes>(b) << 32 |
         static_cast<lanes>(a) << 48;
}
// div255 of every lane; each lane holds at most 65025.
inline lanes div255Lanes(lanes t) {
  lanes u = t + 0x0080008000800080ull;
  return ((u + ((u >> 8) & kLaneBytes)) >> 8) & kLaneBytes;
}
// Source-over of premultiplied source lanes with alpha a.
inline void overLanes(uint8_t* d, lanes src, uint32_t a) {
  uint32_t v = gather(div255Lanes(spread(d) * (255 - a)) + src);
  std::memcpy(d, &v, 4);
}

// The values of the last clip path or mask evaluated, with what they were
// evaluated for: an evaluation with the same inputs gives the same values,
// so nested groups that apply one clip path or mask over the same area, as
// nested levels of a picture often do, make them once.
struct valuesMemo {
  const void* def = nullptr;
  matrix m;
  box bbox;
  bool hasBox = false;
  irect area;
  irect view;
  std::vector<uint8_t> values;

  bool holds(const void* d, const matrix& m, const box& bbox, bool hasBox, const irect& area, const irect& view) const;
  void keep(const void* d, const matrix& m, const box& bbox, bool hasBox, const irect& area, const irect& view);
};

// The matrix of a clip path's children when it applies with m to a node of
// box bbox; false when bounding-box units meet no usable box, which clips
// the node away.
std::pair<matrix, bool> clipFrame(const clipDef& c, const matrix& m, const box& bbox, bool hasBox);
// A mask's region and the matrix of its content when it applies with m to a
// node of box bbox; false when bounding-box units meet no usable box, which
// masks the node away.
bool maskFrame(const maskDef& d, const matrix& m, const box& bbox, bool hasBox, box& region, matrix& cm);

// Whether a mask's region, mapped by m, holds every pixel of area whole:
// each of them is then covered fully, and the region changes nothing there.
bool regionHolds(const box& region, const matrix& m, const irect& area);

using rgba8 = std::array<uint8_t, 4>;
// Straight colour times an extra alpha, premultiplied into bytes.
rgba8 premul(double r, double g, double b, double a, double alpha);

// The gradient parameter of a point in gradient space, spread applied.
inline std::pair<double, bool> gradientAt(const gradient& g, double x, double y);
// The 256 premultiplied colours of t = i / 255.
void gradientLUT(const gradient& g, std::array<rgba8, 256>& table, const rgba& current, double alpha);

// For each row of a buffer of a byte a pixel over area, zeroes the bytes
// outside in and calls inside(the row's byte at in.x0, y) on the rows in
// holds.
template <class Inside>
void rowsWithin(uint8_t* buf, const irect& area, const irect& in, Inside inside) {
  const auto W = static_cast<size_t>(area.width());
  for (int y = area.y0; y < area.y1; y++) {
    uint8_t* row = buf + static_cast<size_t>(y - area.y0) * W;
    if (in.empty() || y < in.y0 || y >= in.y1) {
      std::memset(row, 0, W);
      continue;
    }
    std::memset(row, 0, static_cast<size_t>(in.x0 - area.x0));
    inside(row + (in.x0 - area.x0), y);
    std::memset(row + (in.x1 - area.x0), 0, static_cast<size_t>(area.x1 - in.x1));
  }
}

// The bytes of a w × h × 4 canvas, or 0 when the product does not fit.
size_t canvasBytes(int w, int h);

class renderer {
 public:
  int w = 0;
  int h = 0;
  // The part of the canvas being drawn: a band, or empty for all of it.
  irect view;
  // The bytes of the layers in use, their most in this draw, and their limit.
  int64_t layerBytes = 0;
  int64_t layerPeak = 0;
  int64_t layerLimit = maxLayerBytes;
  // The work this draw plans to do, and its limits.
  workBudget pixelWork;
  workBudget pathWork;
  // What the last draw left out: a node whose work did not fit, a layer it
  // could not have, curves, dashes or outline points past their caps, a
  // shape it could not place.
  cuts partial = 0;
  rgba current;
  vec::Rasterizer z;
  std::vector<uint8_t> cov;
  polys flat;
  polys dashed;
  polys outline;
  // The part of a centre line whose stroke can reach the canvas, and for
  // each of its points which sides of the canvas, grown by the reach, it
  // lies beyond.
  polys kept;
  std::vector<uint8_t> sides;
  // Polylines with far points brought near the canvas.
  polys nearby;
  stroker strk;
  std::vector<std::unique_ptr<layer>> free;
  // The last clip path's and mask's values, and the scratch of a clip
  // chain's links, reused from draw to draw.
  valuesMemo clipMemo;
  valuesMemo maskMemo;
  std::vector<uint8_t> linkScratch;
  std::vector<const clipDef*> clipChain;
  path regionPath;

  // Draws a document's root with matrix m over the whole canvas, in bands
  // when it needs them, within the work limits; put(l) takes each band's
  // finished layer. False when the picture was drawn in part.
  template <class Put>
  bool draw(const svg::node& root, const matrix& m, Put put);
  void node(const svg::node& n, layer& dst, const matrix& m, double opacity);
  void content(const svg::node& n, layer& dst, const matrix& m, double opacity);
  void fill(const shape& s, layer& dst, const matrix& m, const box& bbox, double opacity);
  void stroke(const shape& s, layer& dst, const matrix& m, const box& bbox, double opacity);
  // Coverage of the polylines within limit (the view when not given).
  std::pair<irect, bool> cover(const polys& p, bool evenOdd);
  std::pair<irect, bool> cover(const polys& p, bool evenOdd, const irect& limit);
  // Blends src's dirty area over dst at opacity; values, when given, is a
  // coverage over src's dirty area that src takes first.
  void composite(layer& dst, const layer& src, double opacity, const uint8_t* values = nullptr);
  void scale(layer& l, const uint8_t* c);
  void release(std::unique_ptr<layer> l);
  // A cleared layer for the view, or for area; null when it would pass the
  // layer budget.
  std::unique_ptr<layer> take();
  std::unique_ptr<layer> take(const irect& area);

  irect viewRect() const { return view.empty() ? irect{0, 0, w, h} : view; }
  // The canvas pixels a node can paint when drawn with matrix m: its ink box
  // mapped and widened by the rasteriser's reach, within the view.
  irect inkArea(const svg::node& n, const matrix& m) const;
  // Draws into fresh layers over area, in bands of rows: draw(l) fills each
  // band's layer with the view narrowed to it, put(l) takes it.
  template <class Draw, class Put>
  void banded(const irect& area, int rows, Draw draw, Put put);
  // Rows per band for a layer over area among layers held at once (layers
  // of them, the first included); 0 when not even one row fits.
  int bandRows(const irect& area, int layers) const;

  // Plans a draw of root over area cut into bands of rows: decides, node by
  // node in the order they are drawn, which fit the budgets.
  void plan(const svg::node& root, const matrix& m, const irect& area, int rows);
  // The work of covering the polylines within limit in every band, and the
  // rectangle covered (empty when nothing is).
  std::pair<work, irect> coverWork(const polys& p, const irect& limit);
  // p's polylines brought within a pixel of r, in nearby, keeping the
  // coverage of every cell of r: for points too far from the canvas for
  // coverage to add up in single precision.
  const polys& placed(const polys& p, const irect& r);
  // The root bands a rectangle meets, and all of their rows.
  int64_t bandsOver(const irect& r) const;
  irect bandSpan(const irect& r) const;

  void paint(layer& dst, const irect& r, const svg::paint& p, double alpha, const box& bbox, const matrix& m);

  void clip(layer& l, const clipDef& c, const matrix& m, const box& bbox, bool hasBox);
  std::vector<uint8_t> clipMask(const clipDef& c, const matrix& m, const box& bbox, bool hasBox, const irect& area);
  void clipNode(const svg::node& n, const matrix& m, const irect& area, std::vector<uint8_t>& out);
  void mask(layer& l, const maskDef& d, const matrix& m, const box& bbox, bool hasBox);

 private:
  // Draws n with no decision left to make.
  void drawNode(const svg::node& n, layer& dst, const matrix& m, double opacity);
  // Draws n's content into l and applies its clip and mask, all but the
  // last coverage, which it answers (null when none is left to apply).
  const uint8_t* isolated(const svg::node& n, layer& l, const matrix& m);
  // The values of a clip path and of a mask over l's dirty area.
  const uint8_t* clipValues(const layer& l, const clipDef& c, const matrix& m, const box& bbox, bool hasBox);
  const uint8_t* maskValuesOf(const layer& l, const maskDef& d, const matrix& m, const box& bbox, bool hasBox);
  // What compositing l at opacity onto an empty layer gives, in place.
  void fade(layer& l, double opacity);
  // The clip mask over area into out, with own as scratch.
  void clipMaskInto(const clipDef& c, const matrix& m, const box& bbox, bool hasBox, const irect& area,
                    std::vector<uint8_t>& out, std::vector<uint8_t>& own);
  // The clip mask of one clip path's own children over area, into out.
  void clipKids(const clipDef& c, const matrix& m, const box& bbox, bool hasBox, const irect& area,
                std::vector<uint8_t>& out);
  // A mask's values over area into values; false, with all of them zero,
  // when its content could not have a layer.
  bool maskValues(const maskDef& d, const matrix& m, const box& bbox, bool hasBox, const irect& area,
                  std::vector<uint8_t>& values);
  // The stroke's outline, mapped to the canvas, in outline; false when the
  // shape has no stroke to draw. points counts the points made on the way.
  // Only the parts of the centre line whose stroke can reach the canvas are
  // dashed and outlined.
  bool strokeOutline(const shape& s, const matrix& m, int64_t& points);
  // Where the dashes of s, drawn with m, which stretches by at most k, may
  // show.
  sight dashSight(const shape& s, const matrix& m, double k) const;
  // p's polylines in flat, which is emptied first; a curve drawn as its
  // chord for the flattening cap is part of the picture left out.
  void flatten(const path& p, const matrix& m, bool map);
  // The sides of near's rectangle that each point of line, mapped, lies
  // beyond, in sides; null when no point lies beyond one, or when a point is
  // no finite number, which coverage must see to leave the whole outline out.
  const uint8_t* sidesBeyond(const polys& line, const sight& near);

  // The plan. Each node of the tree drawn outside mask content has an
  // ordinal, counted in tree order (node::steps); omitted holds, ascending,
  // those the plan left out, and step the ordinal of the next node met.
  std::vector<int64_t> omitted;
  int64_t step = 0;
  // While above 0, the nodes drawn are a mask's content: planned with it.
  int masking = 0;
  // How the root's area is cut into bands.
  irect bandArea;
  int bandHeight = 0;

  // Plans n, drawn with matrix m and opacity into layers over within.
  void planNode(const svg::node& n, const matrix& m, double opacity, const irect& within);
  // Adds the work of drawing n and everything under it, in reach bands,
  // into total; false as soon as it passes cap.
  bool measureNode(const svg::node& n, const matrix& m, double opacity, const irect& within, int64_t reach,
                   work& total, const work& cap);
  // Adds the work of n's own layer over a with its clip and mask, and of its
  // shape, into total; false as soon as it passes cap.
  bool ownWork(const svg::node& n, const matrix& m, const irect& a, work& total, const work& cap);
  work shapeWork(const svg::node& n, const matrix& m, const irect& within);
  work clipWork(const clipDef& c, const matrix& m, const box& bbox, bool hasBox, const irect& area);
  work clipNodeWork(const svg::node& n, const matrix& m, const irect& area, int64_t bands);
  bool maskWork(const maskDef& d, const matrix& m, const box& bbox, bool hasBox, const irect& area, work& total,
                const work& cap);
  // Work the planning itself has done: it counts whatever becomes of the node.
  void planned(int64_t pathUnits) { pathWork.add(pathUnits); }

  void paintSolid(layer& dst, const irect& r, const rgba& color, double alpha);
  void paintGradient(layer& dst, const irect& r, const gradient& g, double alpha, const box& bbox, const matrix& m);
};

inline void over(uint8_t* d, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  overLanes(d, spread(r, g, b, a), a);
}

template <class Put>
bool renderer::draw(const svg::node& root, const matrix& m, Put put) {
  view = {0, 0, w, h};
  layerPeak = 0;
  partial = 0;
  // The root's layer covers what the root can paint.
  const irect area = inkArea(root, m);
  const int rows = bandRows(area, root.layers + 1);
  if (rows == 0) {
    // Not one row of the layers it needs fits: nothing can be drawn.
    if (!area.empty()) partial |= cutWork;
    view = {};
    return partial == 0;
  }
  plan(root, m, area, rows);
  banded(
      area, rows,
      [&](layer& l) {
        step = 0;
        node(root, l, m, 1);
      },
      put);
  view = {};
  return partial == 0;
}

template <class Draw, class Put>
void renderer::banded(const irect& area, int rows, Draw draw, Put put) {
  if (area.empty()) return;
  if (rows == 0) {
    partial |= cutWork;
    return;
  }
  const irect saved = view;
  for (int y = area.y0; y < area.y1; y += rows) {
    const irect band{area.x0, y, area.x1, std::min(area.y1, y + rows)};
    view = band;
    std::unique_ptr<layer> l = take(band);
    if (!l) {
      partial |= cutWork;
      break;
    }
    draw(*l);
    put(*l);
    release(std::move(l));
  }
  view = saved;
}

inline std::pair<double, bool> gradientAt(const gradient& g, double x, double y) {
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

}  // namespace svg
