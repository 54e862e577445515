#include "qelo/internal/scene/affine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qelo/internal/scene/scene.h"

namespace scene {
namespace {

Affine translate(float x, float y) { return Affine{1, 0, 0, 1, x, y, 0, 0, true}; }

TEST(Affine, ZeroValueIsTheIdentity) {
  Affine m;
  Vec2 p = m.Point(3.5f, -2);
  EXPECT_EQ(p.X, 3.5f);
  EXPECT_EQ(p.Y, -2);
  auto [inv, ok] = m.Inverse();
  EXPECT_TRUE(ok);
  EXPECT_FALSE(inv.Set);
  EXPECT_EQ(m.W(100, 100), 1);
}

TEST(Affine, ExactIdentitiesComeBackUnset) {
  EXPECT_FALSE(translate(10, 0).Mul(translate(-10, 0)).Set);
  EXPECT_FALSE(Rotation(90).Mul(Rotation(-90)).Set);
  auto [inv, ok] = translate(0, 0).Inverse();
  EXPECT_TRUE(ok);
  EXPECT_FALSE(inv.Set);
}

TEST(Affine, MulAppliesTheArgumentFirst) {
  Affine m = translate(5, 0).Mul(Rotation(90));
  Vec2 p = m.Point(1, 0);  // rotate to (0, 1), then move to (5, 1)
  EXPECT_EQ(p.X, 5);
  EXPECT_EQ(p.Y, 1);
}

TEST(Affine, RotationTable) {
  struct Case {
    float degrees;
    Affine want;
  } cases[] = {
      {90, {0, 1, -1, 0, 0, 0, 0, 0, true}},    {450, {0, 1, -1, 0, 0, 0, 0, 0, true}},
      {-270, {0, 1, -1, 0, 0, 0, 0, 0, true}},  {-90, {0, -1, 1, 0, 0, 0, 0, 0, true}},
      {270, {0, -1, 1, 0, 0, 0, 0, 0, true}},   {180, {-1, 0, 0, -1, 0, 0, 0, 0, true}},
      {-180, {-1, 0, 0, -1, 0, 0, 0, 0, true}}, {0, {}},
      {360, {}},
  };
  for (const Case& c : cases) {
    Affine m = Rotation(c.degrees);
    EXPECT_EQ(m.Set, c.want.Set) << c.degrees;
    EXPECT_EQ(m.A, c.want.A) << c.degrees;
    EXPECT_EQ(m.B, c.want.B) << c.degrees;
    EXPECT_EQ(m.C, c.want.C) << c.degrees;
    EXPECT_EQ(m.D, c.want.D) << c.degrees;
  }
  Vec2 p = Rotation(90).Point(1, 0);
  EXPECT_EQ(p.X, 0);
  EXPECT_EQ(p.Y, 1);
  Affine r45 = Rotation(45);
  EXPECT_EQ(r45.A, float(std::cos(M_PI / 4)));
  EXPECT_EQ(r45.D, r45.A);
  EXPECT_EQ(r45.B, float(std::sin(M_PI / 4)));
  EXPECT_EQ(r45.C, -r45.B);
}

TEST(Affine, SingularMapsDoNotInvert) {
  Affine zero{0, 0, 0, 0, 0, 0, 0, 0, true};
  EXPECT_FALSE(zero.Inverse().second);
  Affine flat{1, 0, 0, 0, 3, 4, 0, 0, true};  // scales y by 0
  EXPECT_FALSE(flat.Inverse().second);
  // Its last adjugate element, A D - B C, is 0: the inverse cannot be normalised.
  Affine projective{1, 1, 1, 1, 0, 0, 0.5f, 0, true};
  EXPECT_FALSE(projective.Inverse().second);
  Affine huge{1e-39f, 0, 0, 1e-39f, 0, 0, 0, 0, true};  // the inverse overflows float
  EXPECT_FALSE(huge.Inverse().second);
}

TEST(Affine, PointBehindTheEye) {
  Affine m{1, 0, 0, 1, 0, 0, -1, 0, true};  // w = 1 - x, 0 at x = 1
  EXPECT_EQ(m.W(1, 0), 0);
  Vec2 p = m.Point(1, 0);
  EXPECT_EQ(p.X, 1 / 1e-6f);
  Rect b = m.Bounds(Rect{0, 0, 2, 2});
  EXPECT_EQ(b.X, -1000000);
  EXPECT_EQ(b.Y, -1000000);
  EXPECT_EQ(b.W, 2000000);
  EXPECT_EQ(b.H, 2000000);
}

TEST(Affine, BoundsOfARotatedRectangle) {
  Rect b = Rotation(90).Bounds(Rect{0, 0, 10, 4});
  EXPECT_EQ(b.X, -4);
  EXPECT_EQ(b.Y, 0);
  EXPECT_EQ(b.W, 4);
  EXPECT_EQ(b.H, 10);
  Rect same = Affine{}.Bounds(Rect{1, 2, 3, 4});
  EXPECT_EQ(same.X, 1);
  EXPECT_EQ(same.H, 4);
}

TEST(Affine, PixelsConjugatesByTheScale) {
  Affine t = translate(5, 7).Pixels(2);
  EXPECT_EQ(t.X, 10);
  EXPECT_EQ(t.Y, 14);
  Affine p{1, 0, 0, 1, 0, 0, 0.01f, 0, true};
  EXPECT_EQ(p.Pixels(2).G, 0.005f);
  EXPECT_FALSE(Affine{}.Pixels(2).Set);
}

TEST(Affine, VectorAtDependsOnThePointOnlyInPerspective) {
  Affine affine{2, 0, 0, 3, 7, 7, 0, 0, true};
  Vec2 a = affine.VectorAt(0, 0, 1, 1), b = affine.VectorAt(100, 50, 1, 1);
  EXPECT_EQ(a.X, 2);
  EXPECT_EQ(a.Y, 3);
  EXPECT_EQ(b.X, a.X);
  EXPECT_EQ(b.Y, a.Y);
  Affine persp{1, 0, 0, 1, 0, 0, 0.01f, 0, true};
  EXPECT_NE(persp.VectorAt(0, 0, 1, 0).X, persp.VectorAt(50, 0, 1, 0).X);
}

TEST(Affine, CollapsedProductWhenTheProjectiveProductCannotBeNormalised) {
  Affine p{1, 0, 0, 1, 0, 0, 1, 0, true};   // w = x + 1
  Affine n{1, 0, 0, 1, -1, 0, 0, 0, true};  // x - 1: the product's last element is 0
  Affine r = p.Mul(n);
  EXPECT_TRUE(r.Set);
  for (float v : {r.A, r.B, r.C, r.D, r.X, r.Y, r.G, r.H}) EXPECT_EQ(v, 0);
}

// An element turned in perspective about its own origin o keeps its front
// in front wherever o lies, also where the frame's origin is behind the eye
// (G ox + H oy > 1) or beyond the horizon (G ox + H oy < -1).
TEST(Affine, MapsAboutAFarOriginKeepTheirFront) {
  const double a = 35 * M_PI / 180, d = 200;
  const float c = float(std::cos(a)), g = float(std::sin(a) / d);
  struct row {
    const char* name;
    Affine turn;  // about (0, 0)
    float ox, oy;
    bool negated;  // the composed matrix's last element, 1 - G ox - H oy, is negative
  } rows[] = {
      {"turned about y, near", {c, 0, 0, 1, 0, 0, g, 0, true}, 50, 50, false},
      {"turned about y, far right", {c, 0, 0, 1, 0, 0, g, 0, true}, 430, 50, true},
      {"turned the other way, far right", {c, 0, 0, 1, 0, 0, -g, 0, true}, 430, 50, false},
      {"turned about x, far down", {1, 0, 0, c, 0, 0, 0, g, true}, 50, 430, true},
      {"turned about x the other way, far down", {1, 0, 0, c, 0, 0, 0, -g, true}, 50, 430, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Affine m = translate(r.ox, r.oy).Mul(r.turn).Mul(translate(-r.ox, -r.oy));
    EXPECT_EQ(m.Negated, r.negated);
    auto [inv, ok] = m.Inverse();
    ASSERT_TRUE(ok);
    Affine moved = translate(7, -3).Mul(m);  // as by a parent
    for (auto [dx, dy] : {std::pair{-30.f, -30.f}, {30.f, -30.f}, {0.f, 0.f}, {-30.f, 30.f}, {30.f, 30.f}}) {
      float x = r.ox + dx, y = r.oy + dy;
      EXPECT_GT(m.W(x, y), 0) << dx << "," << dy;
      EXPECT_GT(moved.W(x, y), 0) << dx << "," << dy;
      Vec2 p = m.Point(x, y), want = r.turn.Point(dx, dy);
      EXPECT_NEAR(p.X, r.ox + want.X, 1e-3) << dx << "," << dy;
      EXPECT_NEAR(p.Y, r.oy + want.Y, 1e-3) << dx << "," << dy;
      EXPECT_GT(inv.W(p.X, p.Y), 0) << dx << "," << dy;
      Vec2 back = inv.Point(p.X, p.Y);
      EXPECT_NEAR(back.X, x, 1e-3) << dx << "," << dy;
      EXPECT_NEAR(back.Y, y, 1e-3) << dx << "," << dy;
    }
    Rect b = m.Bounds(Rect{r.ox - 30, r.oy - 30, 60, 60});
    EXPECT_LT(b.W, 100);
    EXPECT_LT(b.H, 100);
    // Past the horizon, where the turn's own divisor is -0.5, the plane is
    // behind the eye.
    float k = -1.5f / (r.turn.G * r.turn.G + r.turn.H * r.turn.H);
    EXPECT_LT(m.W(r.ox + k * r.turn.G, r.oy + k * r.turn.H), 0);
    // Taken back about the origin, the map is the turn it started from.
    Affine back = translate(-r.ox, -r.oy).Mul(m).Mul(translate(r.ox, r.oy));
    EXPECT_FALSE(back.Negated);
    EXPECT_NEAR(back.G, r.turn.G, 1e-9);
    EXPECT_NEAR(back.H, r.turn.H, 1e-9);
  }
}

TEST(Affine, AMatrixAndItsNegationShareTheirNumbersButNotTheirEye) {
  std::array<double, 9> m = {0.8, 0.1, 20, -0.05, 1.1, 6, 0.004, 0.002, 1};
  std::array<double, 9> n = m;
  for (double& v : n) v = -v;
  auto [p, pok] = fromMatrix(m);
  auto [q, qok] = fromMatrix(n);
  ASSERT_TRUE(pok && qok);
  EXPECT_FALSE(p.Negated);
  EXPECT_TRUE(q.Negated);
  for (float v : {p.A - q.A, p.B - q.B, p.C - q.C, p.D - q.D, p.X - q.X, p.Y - q.Y, p.G - q.G, p.H - q.H}) EXPECT_EQ(v, 0);
  EXPECT_EQ(p.W(10, 10), -q.W(10, 10));
  // The point is in front of the one map's eye and behind the other's.
  Vec2 a = p.Point(10, 10), b = q.Point(10, 10);
  EXPECT_FLOAT_EQ(a.X, float((8 + 1 + 20) / 1.06));
  EXPECT_EQ(b.X, -(p.A * 10 + p.C * 10 + p.X) / 1e-6f);
  // An affine matrix with a negative last element has no point in front.
  auto [behind, ok] = fromMatrix({2, 0, 1, 0, 2, 1, 0, 0, -1});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(behind.Set);
  for (float v : {behind.A, behind.B, behind.C, behind.D, behind.X, behind.Y, behind.G, behind.H}) EXPECT_EQ(v, 0);
}

// Random affine and projective maps composed with their inverses give back
// the points they started from.
TEST(Affine, RandomMapsInvertBack) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coef(-2, 2), shift(-100, 100), persp(-0.002f, 0.002f), pt(-50, 50);
  int checked = 0;
  for (int i = 0; i < 2000; i++) {
    bool projective = i % 2 == 1;
    Affine m{coef(rng), coef(rng), coef(rng), coef(rng), shift(rng), shift(rng),
             projective ? persp(rng) : 0, projective ? persp(rng) : 0, true};
    double det = double(m.A) * m.D - double(m.B) * m.C;
    if (std::fabs(det) < 0.05) continue;
    auto [inv, ok] = m.Inverse();
    ASSERT_TRUE(ok);
    float x = pt(rng), y = pt(rng);
    if (m.W(x, y) < 0.2f) continue;
    Vec2 p = m.Point(x, y);
    // A point in front of the eye is seen from a frame point in front of
    // the inverse's eye, whatever the signs of its last element and its
    // determinant.
    ASSERT_GT(inv.W(p.X, p.Y), 0) << i;
    Vec2 back = inv.Point(p.X, p.Y);
    float tol = 2e-3f * (1 + std::fabs(x) + std::fabs(y));
    EXPECT_NEAR(back.X, x, tol) << i;
    EXPECT_NEAR(back.Y, y, tol) << i;
    Vec2 round = m.Mul(inv).Point(x, y);
    EXPECT_NEAR(round.X, x, tol) << i;
    EXPECT_NEAR(round.Y, y, tol) << i;
    checked++;
  }
  EXPECT_GT(checked, 1000);
}

}  // namespace
}  // namespace scene
