// Transform values, their composition and flattening, the element setters
// and an element's map about its transform origin.
#include "qelo/ui/transform.h"

#include <cmath>
#include <limits>

#include "base/errors.h"
#include "qelo/ui/node.h"

namespace ui {

namespace {

// Joins the panics raised for refused arguments and for products that overflow, so both read alike
// to a caller.
constexpr const char* notFinite = "ui: transform values must be finite";

// NaN and both infinities are refused; the bound is the largest double so
// that the test reads the same for float and double arguments.
bool finite(double v) { return !std::isnan(v) && std::fabs(v) <= std::numeric_limits<double>::max(); }

void requireFinite(std::initializer_list<double> vs) {
  for (double v : vs) {
    if (!finite(v)) base::Panic(notFinite);
  }
}

double radians(float degrees) { return double(degrees) * M_PI / 180; }

// An exact identity comes back unset, so Scaling(1, 1) equals the zero Transform and transformAt
// can return early.
Transform planar(scene::Affine m) {
  if (m.A == 1 && m.B == 0 && m.C == 0 && m.D == 1 && m.X == 0 && m.Y == 0 && m.G == 0 && m.H == 0) return {};
  m.Set = true;
  return {m, nullptr};
}

mat4 identity4() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Keeps even an identity matrix, so RotationX(0) stays 3D and a later Then takes the 4x4 path.
Transform spatial(const mat4& m) { return {{}, std::make_shared<const mat4>(m)}; }

scene::Affine translate(float x, float y) {
  if (x == 0 && y == 0) return {};
  return scene::Affine{1, 0, 0, 1, x, y, 0, 0, true};
}

}  // namespace

Transform Translation(float x, float y) {
  requireFinite({x, y});
  return planar({1, 0, 0, 1, x, y, 0, 0, true});
}

Transform Scaling(float x, float y) {
  requireFinite({x, y});
  return planar({x, 0, 0, y, 0, 0, 0, 0, true});
}

Transform Rotation(float degrees) {
  requireFinite({degrees});
  return {scene::Rotation(degrees), nullptr};
}

Transform Skewing(float x, float y) {
  requireFinite({x, y});
  // Worked in double, the tangent of 90 degrees is about 1.6e16 rather than infinite, and so still
  // fits a float.
  float tx = float(std::tan(radians(x))), ty = float(std::tan(radians(y)));
  requireFinite({tx, ty});
  return planar({1, ty, tx, 1, 0, 0, 0, 0, true});
}

Transform RotationX(float degrees) {
  requireFinite({degrees});
  double a = radians(degrees);
  mat4 m = identity4();
  m[5] = float(std::cos(a));
  m[6] = float(-std::sin(a));
  m[9] = float(std::sin(a));
  m[10] = float(std::cos(a));
  return spatial(m);
}

Transform RotationY(float degrees) {
  requireFinite({degrees});
  double a = radians(degrees);
  mat4 m = identity4();
  m[0] = float(std::cos(a));
  m[2] = float(std::sin(a));
  m[8] = float(-std::sin(a));
  m[10] = float(std::cos(a));
  return spatial(m);
}

Transform Perspective(float distance) {
  requireFinite({distance});
  if (distance <= 0) base::Panic("ui: Perspective's distance must be positive");
  mat4 m = identity4();
  // Makes w = 1 - z / distance: with distance 500, a point at z = 250 gets w = 0.5 and is drawn
  // twice as large, while the plane z = 0 is unchanged.
  m[14] = -1 / distance;
  return spatial(m);
}

mat4 Transform::mat4() const {
  if (d3) return *d3;
  ui::mat4 r = identity4();
  if (m.Set) {
    r[0] = m.A, r[1] = m.C, r[3] = m.X;
    r[4] = m.B, r[5] = m.D, r[7] = m.Y;
    r[12] = m.G, r[13] = m.H;
    // The 2D entries are stored divided by w, which loses its sign; negating all sixteen brings
    // back w < 0 without moving the projected points.
    if (m.Negated) {
      for (float& v : r) v = -v;
    }
  }
  return r;
}

// Points of the element have z = 0 and their depth is not drawn, so row and column 2 drop out and
// the rest is divided by w. Perspective(500) alone differs from the identity only in column 2 and
// so flattens to unset.
scene::Affine Transform::flat() const {
  if (!d3) return m;
  const ui::mat4& t = *d3;
  float w = t[15];
  // A set map of zeros sends everything to the origin; an unset one would mean the identity and
  // show the element unmoved.
  if (w == 0 || std::isnan(w)) return scene::Affine{0, 0, 0, 0, 0, 0, 0, 0, true};
  // The sign of w stays with the map: where it is negative the plane's
  // origin lies behind the eye, and an affine map has every point there.
  scene::Affine r{t[0] / w, t[4] / w, t[1] / w, t[5] / w, t[3] / w, t[7] / w, t[12] / w, t[13] / w, true, w < 0};
  if (r.Negated && r.G == 0 && r.H == 0) return scene::Affine{0, 0, 0, 0, 0, 0, 0, 0, true};
  if (r.A == 1 && r.B == 0 && r.C == 0 && r.D == 1 && r.X == 0 && r.Y == 0 && r.G == 0 && r.H == 0) return {};
  return r;
}

// Multiplies next on the left, so this acts first. Two 2D values stay 2D; one 3D value lifts both
// to 4x4. An overflowing entry panics before a setter can assign the result, which leaves the
// node's transform as it was.
Transform Transform::Then(const Transform& next) const {
  if (d3 || next.d3) {
    ui::mat4 t = mat4(), n = next.mat4(), r;
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        float sum = n[i * 4] * t[j];
        for (int k = 1; k < 4; ++k) sum += n[i * 4 + k] * t[k * 4 + j];
        if (!finite(sum)) base::Panic(notFinite);
        r[i * 4 + j] = sum;
      }
    }
    return spatial(r);
  }
  scene::Affine p = next.m.Mul(m);
  requireFinite({p.A, p.B, p.C, p.D, p.X, p.Y, p.G, p.H});
  return {p, nullptr};
}

// For RotationY(180), m[0] and m[10] are -1, so det is 1 and the ratio -1: the back shows.
// Dividing by det cancels a mirroring in x, which negates both terms.
bool facesAway(const Transform& t) {
  if (!t.d3) return false;
  const mat4& m = *t.d3;
  float det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
              m[2] * (m[4] * m[9] - m[5] * m[8]);
  if (det == 0) return false;
  // The depth of the transformed normal: the (2, 2) entry of the block's inverse.
  return (m[0] * m[5] - m[1] * m[4]) / det < 0;
}

scene::Affine transformAt(const node* n, float x, float y) {
  scene::Affine m = n->poseM.Mul(n->transform.flat());
  if (!m.Set) return {};
  // The origin is a fraction of the box, by default its centre: x = 50 and w = 100 give ox = 100.
  float ox = x + (n->originSet ? n->originX : 0.5f) * n->w;
  float oy = y + (n->originSet ? n->originY : 0.5f) * n->h;
  return translate(ox, oy).Mul(m).Mul(translate(-ox, -oy));
}

node* node::Transform(const ui::Transform& t) {
  transform = t;
  return this;
}
node* node::Translate(float x, float y) {
  transform = transform.Then(Translation(x, y));
  return this;
}
node* node::Scale(float x, float y) {
  transform = transform.Then(Scaling(x, y));
  return this;
}
node* node::Skew(float x, float y) {
  transform = transform.Then(Skewing(x, y));
  return this;
}
// An icon turns its picture inside its box; anything else turns as a whole.
node* node::Rotate(float degrees) {
  // Built before the branch so that an icon's angle is checked as finite too. An icon's angle
  // replaces the earlier one, where other kinds accumulate turns.
  ui::Transform turn = Rotation(degrees);
  if (kind == kindIcon) {
    rotate = degrees;
  } else {
    transform = transform.Then(turn);
  }
  return this;
}
node* node::RotateX(float degrees) {
  transform = transform.Then(RotationX(degrees));
  return this;
}
node* node::RotateY(float degrees) {
  transform = transform.Then(RotationY(degrees));
  return this;
}
node* node::Perspective(float distance) {
  transform = transform.Then(ui::Perspective(distance));
  return this;
}
node* node::TransformOrigin(float ox, float oy) {
  // Both values are checked before either is written, and originSet tells an explicit (0, 0) from
  // the default centre.
  requireFinite({ox, oy});
  originX = ox;
  originY = oy;
  originSet = true;
  return this;
}
node* node::BackfaceHidden() {
  backface = true;
  return this;
}

}  // namespace ui
