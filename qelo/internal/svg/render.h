// The software renderer: walks a render tree with the current matrix and
// opacity, draws into premultiplied RGBA layers with dirty rectangles, turns
// fills and strokes into coverage through vec::Rasterizer, paints solid
// colours and gradients, applies clip paths and masks, and composites layers
// with integer arithmetic.
#pragma once

#include <array>
#include <cstdint>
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
  irect unite(const irect& o) const;
  irect intersect(const irect& o) const;
};

// One full-canvas offscreen buffer; every byte outside dirty is zero.
struct layer {
  std::vector<uint8_t> pix;
  irect dirty;
};

// Source-over of a premultiplied source onto a 4-byte destination pixel.
inline void over(uint8_t* d, uint32_t r, uint32_t g, uint32_t b, uint32_t a);

using rgba8 = std::array<uint8_t, 4>;
// Straight colour times an extra alpha, premultiplied into bytes.
rgba8 premul(double r, double g, double b, double a, double alpha);

// The gradient parameter of a point in gradient space, spread applied.
std::pair<double, bool> gradientAt(const gradient& g, double x, double y);
// The 256 premultiplied colours of t = i / 255.
void gradientLUT(const gradient& g, std::array<rgba8, 256>& table, const rgba& current, double alpha);

// The bytes of a w × h × 4 canvas, or 0 when the product does not fit.
size_t canvasBytes(int w, int h);

class renderer {
 public:
  int w = 0;
  int h = 0;
  rgba current;
  vec::Rasterizer z;
  std::vector<uint8_t> cov;
  polys flat;
  polys dashed;
  polys outline;
  stroker strk;
  std::vector<std::unique_ptr<layer>> free;

  void node(const svg::node& n, layer& dst, const matrix& m, double opacity);
  void content(const svg::node& n, layer& dst, const matrix& m, double opacity);
  void fill(const shape& s, layer& dst, const matrix& m, const box& bbox, double opacity);
  void stroke(const shape& s, layer& dst, const matrix& m, const box& bbox, double opacity);
  std::pair<irect, bool> cover(const polys& p, bool evenOdd);
  void composite(layer& dst, const layer& src, double opacity) const;
  void scale(layer& l, const uint8_t* c) const;
  void release(std::unique_ptr<layer> l);
  std::unique_ptr<layer> take();

  void paint(layer& dst, const irect& r, const svg::paint& p, double alpha, const box& bbox, const matrix& m);

  void clip(layer& l, const clipDef& c, const matrix& m, const box& bbox, bool hasBox);
  std::vector<uint8_t> clipMask(const clipDef& c, const matrix& m, const box& bbox, bool hasBox, const irect& area);
  void clipNode(const svg::node& n, const matrix& m, const irect& area, std::vector<uint8_t>& out);
  void mask(layer& l, const maskDef& d, const matrix& m, const box& bbox, bool hasBox);

 private:
  void paintSolid(layer& dst, const irect& r, const rgba& color, double alpha);
  void paintGradient(layer& dst, const irect& r, const gradient& g, double alpha, const box& bbox, const matrix& m);
};

inline void over(uint8_t* d, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  uint32_t inv = 255 - a;
  d[0] = static_cast<uint8_t>(div255(d[0] * inv) + r);
  d[1] = static_cast<uint8_t>(div255(d[1] * inv) + g);
  d[2] = static_cast<uint8_t>(div255(d[2] * inv) + b);
  d[3] = static_cast<uint8_t>(div255(d[3] * inv) + a);
}

}  // namespace svg
