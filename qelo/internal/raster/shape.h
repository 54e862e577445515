// Shapes and their antialiased coverage: an axis-aligned rectangle whose four
// corners are each square, a quarter circle or a continuous-curvature corner.
// Every area the software renderer draws or tests is one of these.
#pragma once

#include <array>
#include <utility>

#include "qelo/internal/scene/scene.h"

namespace raster {

// One continuous corner: a curve without a jump in curvature where it meets
// the edges, leaving each edge 1.528665 radii from the corner point.
struct contCorner {
  float r = 0;    // radius
  float e = 0;    // full extent, 1.528665 r
  float eff = 0;  // extent used after blending toward the circle
  float cx = 0;   // blend toward a quarter circle from the horizontal edge
  float cy = 0;   // the same from the vertical edge

  // About the signed distance to the curve (negative inside) of a point u
  // inward from the corner's vertical edge and v from its horizontal edge.
  float dist(float u, float v) const;
  // Where the curve crosses depth v: (secant estimate, last point inside).
  std::pair<float, float> inset(float v) const;
};

contCorner newContCorner(float r, float rh, float rv, float w, float h);

struct shape {
  scene::Rect r;
  scene::Radii radii{};  // non-negative after construction
  bool continuous = false;
  std::array<contCorner, 4> corners{};

  // The shape's value at a point and whether any corner curve reaches it.
  std::pair<float, bool> contDist(float x, float y) const;
  // The same in double precision.
  std::pair<double, bool> contDistPrecise(double x, double y) const;
  bool round() const { return radii[0] != 0 || radii[1] != 0 || radii[2] != 0 || radii[3] != 0; }
};

// Any negative radius makes all four corners continuous.
shape newShape(const scene::Rect& r, const scene::Radii& radii);
// The shape an op draws or clips to: radii fitted, continuous when asked.
shape opShape(const scene::Rect& r, const scene::Radii& radii, bool continuous);
// Fitted radii, negated when continuous: the sign marks continuous corners.
scene::Radii signedRadii(const scene::Rect& r, const scene::Radii& radii, bool continuous);

// Coverage in 0..1 of the pixel centred at (x, y).
float coverage(const shape& s, float x, float y);
float contCoverage(const shape& s, float x, float y);
// The exact area of the pixel centred at (x, y) inside the rectangle.
float rectArea(const scene::Rect& r, float x, float y);
// How far inward from corner i's vertical edge the boundary lies at depth v.
float inset(const shape& s, int i, float v);
// Columns [start, end) of the row from y0 to y1 lying wholly inside the shape.
std::pair<int, int> solidSpan(const shape& s, float y0, float y1);

}  // namespace raster
