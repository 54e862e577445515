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
    // The inverse is normalised by its last element, so where that element's
    // sign differs from the determinant's the inverse's divisor is negative at
    // every visible point: such points are behind the inverse's eye.
    if (inv.W(p.X, p.Y) < 0.2f) continue;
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
