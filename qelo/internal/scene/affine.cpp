/*
 * Applies, composes and inverts the transforms, with a short float path for affine maps and a 3x3
 * matrix path in double for projective ones. Projective products and inverses go out through
 * matrixOf and come back through fromMatrix, which divides by the last element and records its
 * sign. Unset maps are answered first in nearly every method, so the stored coefficients, which
 * are all 0 then, are not read as a real map.
 */
#include "qelo/internal/scene/affine.h"

#include <cmath>
#include <limits>

#include "qelo/internal/scene/scene.h"

namespace scene {

namespace {

// The comparison is exact: a map that is off by one rounding step stays Set.
bool isIdentity(float a, float b, float c, float d, float x, float y) {
  return a == 1 && b == 0 && c == 0 && d == 1 && x == 0 && y == 0;
}

std::array<double, 9> matrixOf(const Affine& m) {
  if (!m.Set) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<double, 9> r = {m.A, m.C, m.X, m.B, m.D, m.Y, m.G, m.H, 1};
  // Puts back the sign that normalising removed, so a product or inverse still knows which side
  // the eye is on.
  if (m.Negated) {
    for (double& v : r) v = -v;
  }
  return r;
}

bool finite(double v) { return std::isfinite(v); }

}  // namespace

Vec2 Affine::Point(float x, float y) const {
  if (!Set) return {x, y};
  float x1 = A * x + C * y + X;
  float y1 = B * x + D * y + Y;
  if (G == 0 && H == 0) return {x1, y1};
  float w = G * x + H * y + 1;
  // Flipping the divisor and both numerators leaves the quotient alone but makes w positive in
  // front of the eye, which the bound below relies on.
  if (Negated) {
    w = -w;
    x1 = -x1;
    y1 = -y1;
  }
  // Written as a negated comparison so that a NaN divisor is replaced too.
  if (!(w >= 1e-6f)) w = 1e-6f;
  return {x1 / w, y1 / w};
}

float Affine::W(float x, float y) const {
  if (!Set) return 1;
  float w = G * x + H * y + 1;
  return Negated ? -w : w;
}

Vec2 Affine::VectorAt(float px, float py, float vx, float vy) const {
  if (!Set) return {vx, vy};
  if (G == 0 && H == 0) return {A * vx + C * vy, B * vx + D * vy};
  // With perspective the result depends on the position, so the vector is the difference of its
  // two mapped ends.
  Vec2 a = Point(px + vx, py + vy);
  Vec2 b = Point(px, py);
  return {a.X - b.X, a.Y - b.Y};
}

Affine Affine::Mul(const Affine& n) const {
  if (!Set) return n;
  if (!n.Set) return *this;
  if (G == 0 && H == 0 && n.G == 0 && n.H == 0) {
    Affine r;
    r.A = A * n.A + C * n.B;
    r.B = B * n.A + D * n.B;
    r.C = A * n.C + C * n.D;
    r.D = B * n.C + D * n.D;
    r.X = A * n.X + C * n.Y + X;
    r.Y = B * n.X + D * n.Y + Y;
    if (isIdentity(r.A, r.B, r.C, r.D, r.X, r.Y)) return {};
    r.Set = true;
    return r;
  }
  std::array<double, 9> a = matrixOf(*this), b = matrixOf(n), p{};
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      p[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    }
  }
  // Fails when the last element comes to 0: G = 1 after a shift of X = -1 gives 1 * -1 + 1 = 0.
  auto [r, ok] = fromMatrix(p);
  if (!ok) {
    Affine collapsed;
    collapsed.Set = true;
    return collapsed;
  }
  return r;
}

std::pair<Affine, bool> fromMatrix(const std::array<double, 9>& m) {
  double w = m[8];
  if (!finite(w) || std::fabs(w) < 1e-12) return {Affine{}, false};
  const double v[8] = {m[0] / w, m[3] / w, m[1] / w, m[4] / w, m[2] / w, m[5] / w, m[6] / w, m[7] / w};
  for (double e : v) {
    // The range is tested while the values are still double, so nothing beyond float's limits
    // reaches the casts below.
    if (std::isnan(e) || std::fabs(e) > 3.4028234663852886e+38) return {Affine{}, false};
  }
  Affine r{float(v[0]), float(v[1]), float(v[2]), float(v[3]), float(v[4]), float(v[5]), float(v[6]),
           float(v[7]), true, w < 0};
  // With G and H at 0 the divisor is -1 everywhere, so no point is in front of the eye.
  if (r.Negated && r.G == 0 && r.H == 0) return {Affine{0, 0, 0, 0, 0, 0, 0, 0, true}, true};
  if (isIdentity(r.A, r.B, r.C, r.D, r.X, r.Y) && r.G == 0 && r.H == 0) return {Affine{}, true};
  return {r, true};
}

std::pair<Affine, bool> Affine::Inverse() const {
  if (!Set) return {Affine{}, true};
  if (G == 0 && H == 0) {
    // Double keeps small determinants that float would lose: 1e-39 * 1e-39 is 1e-78, not 0.
    double det = double(A) * double(D) - double(B) * double(C);
    if (det == 0 || !finite(det)) return {Affine{}, false};
    Affine r;
    r.A = float(double(D) / det);
    r.B = float(-double(B) / det);
    r.C = float(-double(C) / det);
    r.D = float(double(A) / det);
    // Undoes the shift through the inverted linear part, so A to D must be ready first. For scale
    // 2 and X = 10, r.A is 0.5 and r.X is -5.
    r.X = -r.A * X - r.C * Y;
    r.Y = -r.B * X - r.D * Y;
    if (isIdentity(r.A, r.B, r.C, r.D, r.X, r.Y)) return {Affine{}, true};
    for (float e : {r.A, r.B, r.C, r.D, r.X, r.Y}) {
      if (!std::isfinite(e)) return {Affine{}, false};
    }
    r.Set = true;
    return {r, true};
  }
  std::array<double, 9> m = matrixOf(*this);
  // These are the cofactors already transposed, which is why the determinant below pairs the first
  // row of m with elements 0, 3 and 6.
  std::array<double, 9> adj = {
      m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
      m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
      m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  double det = m[0] * adj[0] + m[1] * adj[3] + m[2] * adj[6];
  if (!finite(det) || std::fabs(det) < 1e-12) return {Affine{}, false};
  // The inverse is the adjugate over the determinant: normalising takes the
  // scale away but not the determinant's sign, which says where the eye is.
  if (det < 0) {
    for (double& v : adj) v = -v;
  }
  return fromMatrix(adj);
}

Rect Affine::Bounds(const Rect& r) const {
  if (!Set) return r;
  const float xs[4] = {r.X, r.X + r.W, r.X, r.X + r.W};
  const float ys[4] = {r.Y, r.Y, r.Y + r.H, r.Y + r.H};
  // The divisor is linear in x and y, so its smallest value over the rectangle is at a corner.
  // Once the four corners pass, the whole rectangle is in front and the corners alone give its
  // box.
  if (Perspective()) {
    for (int i = 0; i < 4; i++) {
      if (W(xs[i], ys[i]) <= 1e-6f) return Rect{-1000000, -1000000, 2000000, 2000000};
    }
  }
  Vec2 p = Point(xs[0], ys[0]);
  float x0 = p.X, x1 = p.X, y0 = p.Y, y1 = p.Y;
  for (int i = 1; i < 4; i++) {
    p = Point(xs[i], ys[i]);
    x0 = std::min(x0, p.X);
    x1 = std::max(x1, p.X);
    y0 = std::min(y0, p.Y);
    y1 = std::max(y1, p.Y);
  }
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

// Shifts grow with s while G and H shrink, so G * x stays the same: for s = 2, X = 5 becomes 10
// and G = 0.01 becomes 0.005. s must not be 0.
Affine Affine::Pixels(float s) const {
  if (!Set) return *this;
  Affine r = *this;
  r.X *= s;
  r.Y *= s;
  r.G /= s;
  r.H /= s;
  return r;
}

Affine Rotation(float degrees) {
  // Wraps to -180..180, so 450 becomes 90 and 270 becomes -90. Half turns can come out with either
  // sign. The right angles get exact coefficients because cos and sin of a rounded pi would leave
  // tiny remainders.
  double r = std::remainder(double(degrees), 360.0);
  Affine m;
  m.Set = true;
  if (r == 0) return {};
  if (r == 90) {
    m.B = 1;
    m.C = -1;
    return m;
  }
  if (r == -90) {
    m.B = -1;
    m.C = 1;
    return m;
  }
  if (r == 180 || r == -180) {
    m.A = -1;
    m.D = -1;
    return m;
  }
  double t = r * M_PI / 180;
  m.A = float(std::cos(t));
  m.B = float(std::sin(t));
  m.C = float(-std::sin(t));
  m.D = float(std::cos(t));
  if (m.A == 1 && m.B == 0 && m.C == 0 && m.D == 1) return {};
  return m;
}

}  // namespace scene
