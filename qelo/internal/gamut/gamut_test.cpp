/*
 * Checks colour conversion and gamut mapping against known values, round trips and random inputs.
 * The transfer curve and the Oklab conversions come first, because the mapping cases build their
 * inputs with them: a colour goes to Lab, then to lightness, chroma and hue, and through Map back
 * to components. Space 0 is sRGB and space 1 is Display P3 in these cases. The random tests use
 * fixed seeds, so a failure comes back on the next run.
 */
#include "qelo/internal/gamut/gamut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/random.h"
#include "qelo/internal/gamut/gamut_internal.h"

namespace gamut {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// With a tolerance of 0 this demands equality, as the white and black mapping cases do; a NaN
// component fails at any tolerance.
void expectNear(const RGB& got, const RGB& want, double tolerance, const std::string& what) {
  EXPECT_NEAR(got.r, want.r, tolerance) << what;
  EXPECT_NEAR(got.g, want.g, tolerance) << what;
  EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

TEST(GamutTransfer, Curve) {
  // The break points belong to the straight segment, so a plain division or multiplication must
  // match to the last bit.
  EXPECT_EQ(Decode(0.04045), 0.04045 / 12.92);
  EXPECT_EQ(Encode(0.0031308), 0.0031308 * 12.92);
  EXPECT_EQ(Decode(0), 0);
  EXPECT_NEAR(Decode(1), 1, 1e-15);
  EXPECT_NEAR(Decode(0.5), 0.21404114048223255, 1e-15);
  EXPECT_NEAR(Encode(0.5), 0.7353569830524495, 1e-15);
  for (double x : {0.001, 0.04045, 0.5, 1.0, 1.7}) {
    EXPECT_EQ(Decode(-x), -Decode(x)) << x;
    EXPECT_EQ(Encode(-x), -Encode(x)) << x;
  }
}

TEST(GamutTransfer, RoundTrips) {
  // 1/64 is exact in binary, so x lands on 0 and on both ends without drift.
  for (double x = -2; x <= 2; x += 1.0 / 64) {
    EXPECT_NEAR(Encode(Decode(x)), x, 1e-12) << x;
    EXPECT_NEAR(Decode(Encode(x)), x, 1e-12) << x;
  }
}

TEST(GamutOklab, KnownValues) {
  Lab white = Oklab(1, 1, 1);
  EXPECT_NEAR(white.L, 1, 1e-8);
  EXPECT_NEAR(white.a, 0, 1e-7);
  EXPECT_NEAR(white.b, 0, 1e-7);
  Lab black = Oklab(0, 0, 0);
  EXPECT_EQ(black.L, 0);
  // Published reference: linear sRGB red is Oklab (0.627955, 0.224863, 0.125846).
  Lab red = Oklab(1, 0, 0);
  EXPECT_NEAR(red.L, 0.627955, 1e-6);
  EXPECT_NEAR(red.a, 0.224863, 1e-6);
  EXPECT_NEAR(red.b, 0.125846, 1e-6);
}

TEST(GamutOklab, Hue) {
  // Hue is in degrees from 0 up to 360: (0, -1) has an arctangent of -90 and must come out as 270.
  struct Case {
    double a, b, C, h;
  } cases[] = {
      {0, -1, 1, 270}, {1, 0, 1, 0}, {-1, 0, 1, 180}, {0, 0.5, 0.5, 90}, {3, 4, 5, 53.13010235415598},
  };
  for (const auto& c : cases) {
    Lch lch = Oklch(0.5, c.a, c.b);
    EXPECT_EQ(lch.L, 0.5);
    EXPECT_NEAR(lch.C, c.C, 1e-12) << c.a << "," << c.b;
    EXPECT_NEAR(lch.h, c.h, 1e-12) << c.a << "," << c.b;
  }
}

// Extended components included: the cube roots and their inverse are odd.
TEST(GamutOklab, RoundTrips) {
  base::Rand rnd(123);
  // Components run from -0.5 to 1.5, past the 0..1 range on both sides.
  auto component = [&] { return rnd.Float64() * 2 - 0.5; };
  for (int i = 0; i < 1000; ++i) {
    double r = component(), g = component(), b = component();
    Lab lab = Oklab(r, g, b);
    expectNear(LinearSRGB(lab.L, lab.a, lab.b), {r, g, b}, 1e-6, "sRGB via Oklab");
    for (int space : {0, 1}) {
      Lab in = fromSpace(space, r, g, b);
      expectNear(toSpace(space, in.L, in.a, in.b), {r, g, b}, 1e-6, "space " + std::to_string(space));
    }
  }
}

TEST(GamutMap, Cases) {
  Lab teal = Oklab(0.2, 0.5, 0.7);
  Lch tealLch = Oklch(teal.L, teal.a, teal.b);
  // Red exceeds 1 by 5e-6 while the case below wants 1 to within 1e-6, so the excess has to go
  // while green and blue stay put.
  Lab nearWhite = Oklab(1.000005, 0.5, 0.2);
  Lch nearWhiteLch = Oklch(nearWhite.L, nearWhite.a, nearWhite.b);
  Lab p3Green = fromSpace(1, 0, 1, 0);
  Lch p3GreenLch = Oklch(p3Green.L, p3Green.a, p3Green.b);
  struct Case {
    std::string name;
    int space;
    double L, C, h;
    RGB want;
    double tolerance;
  } cases[] = {
      {"lightness above 1", 0, 1.2, 0.4, 30, {1, 1, 1}, 0},
      {"lightness 1 in Display P3", 1, 1, 0.9, 200, {1, 1, 1}, 0},
      {"lightness 0", 0, 0, 0.4, 30, {0, 0, 0}, 0},
      {"negative lightness", 1, -0.5, 0.2, 0, {0, 0, 0}, 0},
      {"NaN lightness", 0, kNaN, 0.3, 120, {0, 0, 0}, 0},
      {"in gamut", 0, tealLch.L, tealLch.C, tealLch.h, {0.2, 0.5, 0.7}, 1e-6},
      {"within the tolerance", 0, nearWhiteLch.L, nearWhiteLch.C, nearWhiteLch.h, {1, 0.5, 0.2}, 1e-6},
      {"Display P3 green in sRGB", 0, p3GreenLch.L, p3GreenLch.C, p3GreenLch.h, {0, 0.968, 0.022}, 0.002},
      {"Display P3 green in Display P3", 1, p3GreenLch.L, p3GreenLch.C, p3GreenLch.h, {0, 1, 0}, 1e-6},
  };
  for (const auto& c : cases) expectNear(Map(c.space, c.L, c.C, c.h), c.want, c.tolerance, c.name);
  EXPECT_NEAR(p3GreenLch.L, 0.849, 0.001);
  EXPECT_NEAR(p3GreenLch.C, 0.369, 0.001);
  EXPECT_NEAR(p3GreenLch.h, 145.6, 0.1);
}

TEST(GamutMap, OutOfRangeArgumentsAreHeld) {
  // Each row pairs an odd argument with the plain one it must act as, such as a hue of 400 with
  // 40, or a chroma of 7 with 1.
  struct Case {
    std::string name;
    int space;
    double L, C, h;
    int sameSpace;
    double sameL, sameC, sameH;
  } cases[] = {
      {"NaN hue", 0, 0.7, 0.3, kNaN, 0, 0.7, 0.3, 0},
      {"infinite hue", 1, 0.6, 0.4, -kInf, 1, 0.6, 0.4, 0},
      {"negative chroma", 0, 0.5, -0.2, 40, 0, 0.5, 0, 40},
      {"NaN chroma", 0, 0.5, kNaN, 40, 0, 0.5, 0, 40},
      {"chroma above 1", 1, 0.5, 7, 300, 1, 0.5, 1, 300},
      {"unknown space", 5, 0.7, 0.35, 145, 0, 0.7, 0.35, 145},
      {"hue past a turn", 0, 0.6, 0.3, 400, 0, 0.6, 0.3, 40},
  };
  for (const auto& c : cases) {
    RGB same = Map(c.sameSpace, c.sameL, c.sameC, c.sameH);
    expectNear(Map(c.space, c.L, c.C, c.h), same, 1e-12, c.name);
  }
}

// Whatever goes in, the result lies in 0..1, and mapping keeps the colour
// within a just-noticeable difference of its lightness.
TEST(GamutMap, ResultsStayInRange) {
  base::Rand rnd(99);
  const double specials[] = {kNaN, kInf, -kInf, 0, 1};
  // About one draw in ten is a special value, so NaN and the infinities also turn up in
  // combination.
  auto value = [&](double lo, double hi) {
    return rnd.Intn(10) == 0 ? specials[rnd.Intn(5)] : lo + (hi - lo) * rnd.Float64();
  };
  for (int i = 0; i < 3000; ++i) {
    int space = rnd.Intn(2);
    double L = value(-0.2, 1.2), C = value(-0.1, 0.6), h = value(-720, 720);
    RGB m = Map(space, L, C, h);
    for (double v : {m.r, m.g, m.b}) {
      // Written as two comparisons joined by &&, the check also fails on NaN.
      ASSERT_TRUE(v >= 0 && v <= 1) << "space " << space << " L " << L << " C " << C << " h " << h << ": " << v;
    }
    // NaN fails this condition too, and lightness at or beyond 0 and 1 maps to black or white, so
    // only inner values are compared.
    if (L > 0 && L < 1) {
      Lab back = fromSpace(space, m.r, m.g, m.b);
      EXPECT_NEAR(back.L, L, 0.02) << "space " << space << " L " << L << " C " << C << " h " << h;
    }
  }
}

}  // namespace
}  // namespace gamut
