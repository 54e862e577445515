// Visual transforms of elements and the geometry that maps points between an
// element's laid-out box, where it is painted and where it is hit. Layout
// never sees a transform: it only moves what is painted and hit.
//
//   n->RotateY(30)->Perspective(500);   // foreshortened about the centre
//   scene::Affine m = transformAt(n, n->x, n->y);
#pragma once

#include <array>

#include "qelo/internal/platform/geometry.h"
#include "qelo/ui/neighbours.h"
#include "qelo/ui/types.h"

namespace ui {

struct node;
struct state;

// Constructors; each panics on a value that is not finite.
Transform Translation(float x, float y);
Transform Scaling(float x, float y);
Transform Rotation(float degrees);
Transform Skewing(float x, float y);
Transform RotationX(float degrees);
Transform RotationY(float degrees);
// A perspective seen from distance points in front of the plane.
Transform Perspective(float distance);

// Whether the transformed plane shows its back; 2D maps never do.
bool facesAway(const Transform& t);

// The node's own map about its origin, for its box laid out at (x, y).
scene::Affine transformAt(const node* n, float x, float y);
// The bounding box of r mapped by m; a corner at or behind the eye gives a
// box larger than any window.
Rect transformRect(const scene::Affine& m, Rect r);
// Whether (x, y) lies in r with the given corner radii (top-left, top-right,
// bottom-right, bottom-left); the outline is inside.
bool roundedContains(Rect r, const std::array<float, 4>& radii, float x, float y);
// The node's painted box for the accessibility tree.
platform::RectF accessBounds(const node* n);

}  // namespace ui
