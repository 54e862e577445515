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

// Cuts every polyline of in into open dashes appended to out, at most limit
// of them; false when the limit left some out. With away given (a byte a
// point of in), a segment whose two points share a bit of it makes no
// dashes, though the pattern runs along it as before: the bits say which
// side of a region a point lies beyond, and such a segment stays outside.
bool dash(const polys& in, const std::vector<double>& dashes, double offset, polys& out, int64_t limit,
          const uint8_t* away = nullptr);

// The polylines of in without the segments whose two points share a bit of
// away, appended to out: a polyline they cut becomes open pieces.
void keepNear(const polys& in, const uint8_t* away, polys& out);

}  // namespace svg
