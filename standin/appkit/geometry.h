// AppKit's geometry records as the stand-in passes them by value: doubles,
// origin at the bottom left, y upwards (NSPoint, NSSize, NSRect).
#pragma once

#include "standin/appkit/appkit.h"

namespace standin {

struct SizeD {
  double width = 0;
  double height = 0;
  friend bool operator==(const SizeD&, const SizeD&) = default;
};

struct RectD {
  PointD origin;
  SizeD size;

  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  // Lower edges inside, upper edges outside, as NSMouseInRect of an unflipped view.
  bool contains(PointD p) const { return p.x >= minX() && p.y >= minY() && p.x < maxX() && p.y < maxY(); }
  friend bool operator==(const RectD& a, const RectD& b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size == b.size;
  }
};

inline RectD rectOf(double x, double y, double w, double h) { return RectD{{x, y}, {w, h}}; }

}  // namespace standin
