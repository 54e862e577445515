// Stroke outlines and dashes. The stroker emits one small closed polygon per
// segment, join, cap and dot, all with a non-negative signed area, so that a
// nonzero fill of them all gives their union.
//
//   svg::stroker s{.hw = 2, .join = 1, .cap = 1, .miter = 4, .tol = 0.1, .out = &outline};
//   s.stroke(centreLine);
//   svg::dash(centreLine, {5, 5}, 0, dashed, 65536);
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "qelo/internal/svg/geom.h"

namespace svg {

// Outline points past which no further piece is emitted.
inline constexpr size_t maxOutlinePoints = size_t{1} << 21;
// Dashes the renderer lets one stroke make.
inline constexpr int64_t maxDashes = 65536;

struct stroker {
  double hw = 0.5;
  uint8_t join = 0;
  uint8_t cap = 0;
  double miter = 4;
  double tol = 0.1;
  polys* out = nullptr;
  std::vector<point> pts;
  // Whether a piece was left out because out held maxOutlinePoints.
  bool dropped = false;

  void stroke(const polys& in);
  void segment(point a, point b);
  void joinAt(point a, point b, point c);
  void capAt(point p, point q);
  void dot(point p);
  void wedge(point c, point v, double sweep);
  void polygon(std::initializer_list<point> ps);
  void finish();

 private:
  bool full() {
    if (out->pts.size() < maxOutlinePoints) return false;
    dropped = true;
    return true;
  }
  void subpath(bool closed);
};

// Where a stroke can show: the rectangle x0..x1 × y0..y1 of the space that m
// maps its centre line into (the canvas grown by the reach of the stroke's
// pieces and caps), and how much further the join at a corner reaches.
struct sight {
  matrix m;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double corner = 0;

  // The sides of the rectangle that p, already mapped, lies beyond: 1 left,
  // 2 right, 4 above, 8 below.
  uint8_t beyond(point p) const {
    return static_cast<uint8_t>((p.x < x0 ? 1 : 0) | (p.x > x1 ? 2 : 0) | (p.y < y0 ? 4 : 0) | (p.y > y1 ? 8 : 0));
  }
  // Whether a join at p, already mapped, may show.
  bool seesCorner(point p) const {
    return p.x >= x0 - corner && p.x <= x1 + corner && p.y >= y0 - corner && p.y <= y1 + corner;
  }
};

// Cuts every polyline of in into open dashes appended to out; false when
// the limit left some out. Only dashes the pattern finishes inside a segment
// count against the limit: a dash cut off by the end of its polyline, or by
// where near stops seeing, does not. With near given, only the part of each
// segment that near sees is dashed, with the dash that runs on round a
// corner whose join it sees: the pattern runs along the rest at the phase
// its length gives it, worked out whole periods at a time, and a dash ends
// where its segment leaves near, so dashes that cannot show are neither
// made nor counted.
bool dash(const polys& in, const std::vector<double>& dashes, double offset, polys& out, int64_t limit,
          const sight* near = nullptr);

// The polylines of in without the segments whose two points share a bit of
// away, appended to out: a polyline they cut becomes open pieces.
void keepNear(const polys& in, const uint8_t* away, polys& out);

}  // namespace svg
