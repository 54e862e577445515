// Geometry and colour records shared by every part of the platform contract.
//
// All coordinates are in points with the origin at the top left of the primary
// display and y growing downwards; colours are 8-bit sRGB components.
//
//   platform::Rect work = platform::WorkAreaFor(anchor, screen->Displays());
//   if (platform::RectF{0, 0, w, h}.Contains(x, y)) ...
#pragma once

#include <cstdint>

namespace platform {

struct Point {
  int X = 0;
  int Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int Width = 0;
  int Height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Straight (not premultiplied) alpha.
struct Color {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  uint8_t A = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

// A rectangle with fractional coordinates (surfaces, text input, accessibility).
struct RectF {
  double X = 0;
  double Y = 0;
  double W = 0;
  double H = 0;

  // Left and top edges are inside, right and bottom edges outside.
  bool Contains(double x, double y) const { return X <= x && x < X + W && Y <= y && y < Y + H; }
  friend bool operator==(const RectF&, const RectF&) = default;
};

}  // namespace platform
