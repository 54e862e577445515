// The one transform type of the rendering engine: a 2D affine map with an
// optional projective row. The zero value is the identity, and every operation
// that produces an exact identity returns the zero value again, so renderers
// keep their axis-aligned fast paths whenever Set is false.
//
//   scene::Affine m = scene::Rotation(90);        // (1, 0) -> (0, 1)
//   auto [inv, ok] = m.Inverse();
//   if (!ok) return;                               // the zero value alone reads as identity
//   scene::Vec2 p = inv.Point(px, py);
#pragma once

#include <array>
#include <utility>

#include "qelo/internal/scene/geometry.h"

namespace scene {

struct Rect;

// x' = (A x + C y + X) / w, y' = (B x + D y + Y) / w, w = G x + H y + 1.
//
// A map and its negation move every point alike but put the eye on opposite
// sides of the plane's horizon, so a projective map keeps the sign its
// matrix had when it was divided by the last element: Negated says that
// matrix was -(A C X; B D Y; G H 1), and points are in front of the eye
// where G x + H y + 1 is negative. Affine maps are never negated.
struct Affine {
  float A = 0, B = 0, C = 0, D = 0, X = 0, Y = 0, G = 0, H = 0;
  bool Set = false;
  bool Negated = false;

  // The mapped point; a point at or behind the eye is taken to lie 1e-6 in
  // front of it, so it lands far away instead of flipping sides.
  Vec2 Point(float x, float y) const;
  // The projective divisor of the map's own matrix, positive in front of the
  // eye, without the lower bound of Point.
  float W(float x, float y) const;
  bool Perspective() const { return Set && (G != 0 || H != 0); }
  // The vector (vx, vy) at the point (px, py), mapped.
  Vec2 VectorAt(float px, float py, float vx, float vy) const;
  // Applies n first and then this map. An unnormalisable projective product
  // gives the collapsed map (all zero, Set), which covers no area.
  Affine Mul(const Affine& n) const;
  // The inverse and whether it exists; callers must test the flag.
  std::pair<Affine, bool> Inverse() const;
  // The axis-aligned box of the mapped rectangle; a corner at or behind the
  // eye gives a box that covers any frame.
  Rect Bounds(const Rect& r) const;
  // The same map between pixel spaces, for a map between point spaces and s
  // pixels per point.
  Affine Pixels(float s) const;
};

// Rotation about the origin; with y down a positive angle turns clockwise.
Affine Rotation(float degrees);

// A map from a 3x3 matrix given row by row, normalised by its last element
// and keeping its sign. An affine matrix whose last element is negative has
// every point behind the eye: it gives the collapsed map.
std::pair<Affine, bool> fromMatrix(const std::array<double, 9>& m);

}  // namespace scene
