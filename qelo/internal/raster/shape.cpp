/*
 * Builds rectangles with circular or continuous corners and answers how far a point is from the
 * outline, how much of a pixel is covered and which columns of a row are solid. The sign of the
 * radii carries the corner kind: signedRadii negates them for continuous corners, and newShape
 * reads the sign, stores magnitudes and prepares one contCorner per corner. Distances are negative
 * inside. Corners run top-left, top-right, bottom-right, bottom-left.
 */
#include "qelo/internal/raster/shape.h"

#include <algorithm>
#include <cmath>

namespace raster {

namespace {

constexpr int kHorizontal[4] = {1, 0, 3, 2};  // the corner sharing corner i's horizontal edge
constexpr int kVertical[4] = {3, 2, 1, 0};    // the corner sharing its vertical edge

}  // namespace

// The curve reaches 1.528665 r along each edge if there is room. cx and cy rise from 0 to 1 as a
// side shrinks from 1.528665 times the sum of its two radii to just that sum. With both radii 10,
// a width of 25 and ample height, cx is about 0.527 and eff 12.5, half the width.
contCorner newContCorner(float r, float rh, float rv, float w, float h) {
  contCorner c;
  c.r = r;
  c.e = 1.528665f * r;
  c.cx = scene::Clamp01((1.528665f - w / (r + rh)) / 0.528665f);
  c.cy = scene::Clamp01((1.528665f - h / (r + rv)) / 0.528665f);
  c.eff = c.e + (r - c.e) * std::max(c.cx, c.cy);
  return c;
}

namespace {

// The corner's value in float or in double; the constants are the float
// ones in both, so that both evaluate one curve.
template <class T>
T cornerValue(const contCorner& c, T u, T v) {
  T e = c.e;
  // a and b are 1 on the edges and 0 where the curve ends; t is 0 along an axis and 1 on the
  // diagonal.
  T a = std::max(T(0), 1 - u / e), b = std::max(T(0), 1 - v / e);
  T l = std::sqrt(a * a + b * b);
  T hi = std::max(a, b);
  T t = hi > 0 ? std::min(std::min(a, b) / hi, T(1)) : 0;
  T p = T(0.268531f) + t * (T(1.26803f) + t * (T(-3.64122f) + t * (T(3.15601f) - T(0.926054f) * t)));
  T f1 = l + 1 - 1 / (1 - t * t * std::min(l, T(1)) * p);
  // A and B equal 1 - u / r and 1 - v / r, so f2 describes the plain circular arc of radius r. fx
  // and fy move from the smooth curve f1 towards that arc as the sides get tight.
  T A = std::max(T(0), T(1.528665f) * a - T(0.528665f)), B = std::max(T(0), T(1.528665f) * b - T(0.528665f));
  T f2 = T(0.345834f) + T(0.654166f) * std::sqrt(A * A + B * B);
  T fx = f1 + (f2 - f1) * T(c.cx), fy = f1 + (f2 - f1) * T(c.cy);
  T s = b > a ? 1 : -1;
  // Weights fy against fx: 0 near the horizontal edge, 1 near the vertical one and 0.5 from both
  // sides on the diagonal, so the value does not jump there.
  T w = std::min(std::max(T(0.5f) - s + s * t, T(0)), T(1));
  return e * (fx + (fy - fx) * w - 1) + std::min(T(0), T(c.eff) - std::min(u, v));
}

template <class T>
std::pair<T, bool> shapeValue(const shape& s, T x, T y) {
  const scene::Rect& r = s.r;
  T left = x - T(r.X), right = T(r.X) + T(r.W) - x, top = y - T(r.Y), bottom = T(r.Y) + T(r.H) - y;
  T value = -std::min(std::min(left, right), std::min(top, bottom));
  bool curved = false;
  const T us[4] = {left, right, right, left};
  const T vs[4] = {top, top, bottom, bottom};
  for (int i = 0; i < 4; i++) {
    const contCorner& c = s.corners[i];
    // A corner counts only within its reach e on both axes; elsewhere the straight-edge distance
    // stands and curved stays false.
    if (c.r <= 0 || us[i] >= T(c.e) || vs[i] >= T(c.e)) continue;
    value = std::max(value, cornerValue(c, us[i], vs[i]));
    curved = true;
  }
  return {value, curved};
}

}  // namespace

float contCorner::dist(float u, float v) const { return cornerValue(*this, u, v); }

// Finds where the outline crosses depth v, which must not be negative, by false position between
// the arcs of radius r and e. For r 10 and v 2 the search starts between 4 and about 7.73. The
// first result is the best estimate; the second is the end of the bracket on the inner side.
std::pair<float, float> contCorner::inset(float v) const {
  if (v >= e || r <= 0) return {0, 0};
  float lo = v < r ? r - std::sqrt(v * (2 * r - v)) : 0;
  float hi = e - std::sqrt(v * (2 * e - v));
  float dlo = dist(lo, v), dhi = dist(hi, v);
  if (dlo <= 0) return {lo, lo};
  if (dhi >= 0) return {hi, hi};
  int side = 0;
  for (int i = 0; i < 5; i++) {
    float m = (lo * dhi - hi * dlo) / (dhi - dlo);
    float dm = dist(m, v);
    if (dm > 0) {
      lo = m;
      dlo = dm;
      // Halving the value of an end that stays put twice running keeps the search from creeping in
      // from one side only.
      if (side == 1) dhi /= 2;
      side = 1;
    } else {
      hi = m;
      dhi = dm;
      if (side == -1) dlo /= 2;
      side = -1;
    }
  }
  return {(lo * dhi - hi * dlo) / (dhi - dlo), hi};
}

shape newShape(const scene::Rect& r, const scene::Radii& radii) {
  shape s;
  s.r = r;
  s.radii = radii;
  // One negative radius makes all four corners continuous.
  if (!(radii[0] < 0 || radii[1] < 0 || radii[2] < 0 || radii[3] < 0)) return s;
  s.continuous = true;
  for (float& v : s.radii) v = std::fabs(v);
  for (int i = 0; i < 4; i++) {
    s.corners[i] = newContCorner(s.radii[i], s.radii[kHorizontal[i]], s.radii[kVertical[i]], r.W, r.H);
  }
  return s;
}

scene::Radii signedRadii(const scene::Rect& r, const scene::Radii& radii, bool continuous) {
  scene::Radii fitted = scene::FitRadii(r, radii);
  if (continuous) {
    for (float& v : fitted) v = -v;
  }
  return fitted;
}

shape opShape(const scene::Rect& r, const scene::Radii& radii, bool continuous) {
  return newShape(r, signedRadii(r, radii, continuous));
}

std::pair<float, bool> shape::contDist(float x, float y) const { return shapeValue(*this, x, y); }

std::pair<double, bool> shape::contDistPrecise(double x, double y) const { return shapeValue(*this, x, y); }

float rectArea(const scene::Rect& r, float x, float y) {
  // Overlap of the unit pixel centred on (x, y) with the rectangle. Clamping each axis first keeps
  // two negative overlaps from multiplying into a positive area.
  float cx = scene::Clamp01(std::min(r.X + r.W, x + 0.5f) - std::max(r.X, x - 0.5f));
  float cy = scene::Clamp01(std::min(r.Y + r.H, y + 0.5f) - std::max(r.Y, y - 0.5f));
  return cx * cy;
}

float coverage(const shape& s, float x, float y) {
  if (s.continuous) return contCoverage(s, x, y);
  const scene::Rect& r = s.r;
  float dx = x - r.X - r.W / 2, dy = y - r.Y - r.H / 2;
  float radius = dy < 0 ? (dx < 0 ? s.radii[0] : s.radii[1]) : (dx < 0 ? s.radii[3] : s.radii[2]);
  if (radius <= 0) return rectArea(r, x, y);
  float qx = std::fabs(dx) - r.W / 2 + radius, qy = std::fabs(dy) - r.H / 2 + radius;
  float d = qx > 0 && qy > 0 ? std::sqrt(qx * qx + qy * qy) - radius : std::max(qx, qy) - radius;
  // One-pixel ramp across the outline: 0.5 on it, 1 from half a pixel inside.
  return scene::Clamp01(0.5f - d);
}

float contCoverage(const shape& s, float x, float y) {
  auto [d, curved] = s.contDist(x, y);
  if (!curved) return rectArea(s.r, x, y);
  if (std::fabs(d) > 2) return d < 0 ? 1 : 0;
  // The continuous value is not a true distance, so it is divided by its slope, measured over 1/16
  // pixel steps; the floor avoids dividing by zero.
  float dx = s.contDist(x + 1.0f / 16, y).first;
  float dy = s.contDist(x, y + 1.0f / 16).first;
  return scene::Clamp01(0.5f - d * (1.0f / 16) / std::max(std::fabs(dx - d) + std::fabs(dy - d), 0.000001f));
}

// Uses the inner end of the bracket, so solidSpan does not count columns the curve still cuts.
float inset(const shape& s, int i, float v) {
  if (s.continuous) return s.corners[i].inset(v).second;
  float ri = s.radii[i];
  if (ri <= 0 || v >= ri) return 0;
  if (v <= 0) return ri;
  return ri - std::sqrt(ri * ri - (ri - v) * (ri - v));
}

// Columns wholly inside the shape for rows y0 to y1. Top corners are measured at y0 and bottom
// ones at y1, where they cut in deepest, and the ends round inwards. A 20 by 10 box at the origin
// with radius 4 gives [2, 18) for rows 1 to 2. The start can exceed the end in narrow shapes.
std::pair<int, int> solidSpan(const shape& s, float y0, float y1) {
  const scene::Rect& r = s.r;
  if (r.Y > y0 || y1 > r.Y + r.H) return {0, 0};
  float t = y0 - r.Y, b = r.Y + r.H - y1;
  float left = r.X + std::max(inset(s, 0, t), inset(s, 3, b));
  float right = r.X + r.W - std::max(inset(s, 1, t), inset(s, 2, b));
  return {scene::CeilInt(left), scene::FloorInt(right)};
}

}  // namespace raster
