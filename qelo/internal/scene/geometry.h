// Pixel geometry shared by the display list and its renderers: pixel
// rectangles (maximum exclusive), the one saturating conversion from float to
// int that every renderer uses, so that NaN or huge coordinates never reach
// an int conversion undefined, and the one clamp of coverages, colour
// channels and gradient positions to 0..1.
//
//   scene::PixelRect r = scene::Pixels(0, 0, 10, 10).Intersect(band);
//   if (r.Empty()) return;
//   int x0 = scene::FloorInt(rect.X - 1);   // NaN gives 0, huge values ±2^30
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace scene {

struct Point {
  int X = 0;
  int Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A float point or vector.
struct Vec2 {
  float X = 0;
  float Y = 0;
};

// An integer rectangle from Min to Max, Max exclusive.
struct PixelRect {
  Point Min;
  Point Max;

  int Dx() const { return Max.X - Min.X; }
  int Dy() const { return Max.Y - Min.Y; }
  bool Empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }
  // Width times height in 64 bits; 0 when empty.
  int64_t Area() const { return Empty() ? 0 : int64_t(Dx()) * int64_t(Dy()); }

  // An empty side gives the other one.
  PixelRect Union(const PixelRect& o) const {
    if (Empty()) return o;
    if (o.Empty()) return *this;
    return {{std::min(Min.X, o.Min.X), std::min(Min.Y, o.Min.Y)},
            {std::max(Max.X, o.Max.X), std::max(Max.Y, o.Max.Y)}};
  }
  // An empty intersection is the all-zero rectangle.
  PixelRect Intersect(const PixelRect& o) const {
    PixelRect r{{std::max(Min.X, o.Min.X), std::max(Min.Y, o.Min.Y)},
                {std::min(Max.X, o.Max.X), std::min(Max.Y, o.Max.Y)}};
    if (r.Empty()) return {};
    return r;
  }
  bool Overlaps(const PixelRect& o) const {
    return !Empty() && !o.Empty() && Min.X < o.Max.X && o.Min.X < Max.X && Min.Y < o.Max.Y &&
           o.Min.Y < Max.Y;
  }
  // Every point of this rectangle lies in o (an empty rectangle lies anywhere).
  bool In(const PixelRect& o) const {
    if (Empty()) return true;
    return o.Min.X <= Min.X && Max.X <= o.Max.X && o.Min.Y <= Min.Y && Max.Y <= o.Max.Y;
  }
  PixelRect Grow(int n) const { return {{Min.X - n, Min.Y - n}, {Max.X + n, Max.Y + n}}; }

  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

inline PixelRect Pixels(int x0, int y0, int x1, int y1) { return {{x0, y0}, {x1, y1}}; }

// Coordinates never leave ±2^30, so sums of two of them stay inside int.
inline constexpr int kIntLimit = 1 << 30;

// Truncates toward zero; NaN becomes 0 and magnitudes beyond 2^30 saturate.
inline int ToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= kIntLimit) return kIntLimit;
  if (v <= -kIntLimit) return -kIntLimit;
  return static_cast<int>(v);
}
inline int FloorInt(double v) { return ToInt(std::floor(v)); }
inline int CeilInt(double v) { return ToInt(std::ceil(v)); }

// v held to 0..1. NaN and -0 come back as they were: the renderers' vector
// forms clamp in the same order, so both give the same bytes.
inline float Clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

}  // namespace scene
