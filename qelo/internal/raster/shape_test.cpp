#include "qelo/internal/raster/shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace raster {
namespace {

TEST(Shape, SquareCornersGiveTheExactArea) {
  struct Case {
    const char* name;
    scene::Rect r;
    float x, y, want;
  } cases[] = {
      {"a 0.3-wide sliver of one column", {10.2f, 0, 0.3f, 10}, 10.5f, 5.5f, 0.3f},
      {"a quarter of a pixel at a square corner", {10.5f, 10.5f, 20, 20}, 10.5f, 10.5f, 0.25f},
      {"fully inside", {0, 0, 10, 10}, 5.5f, 5.5f, 1},
      {"outside", {0, 0, 10, 10}, 11.5f, 5.5f, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(coverage(newShape(c.r, {}), c.x, c.y), c.want, 1e-6) << c.name;
  }
}

TEST(Shape, StraightEdgeOfARoundedShapeMatchesTheExactArea) {
  shape s = newShape({10.3f, 0, 50, 50}, {5, 5, 5, 5});
  EXPECT_NEAR(coverage(s, 10.5f, 25.5f), 0.7f, 1e-5);
  // A centre line belongs to the right and bottom halves: (25 + 10.3 ...) uses the bottom-right radius.
  shape centre = newShape({0, 0, 10, 10}, {0, 0, 4, 0});
  EXPECT_LT(coverage(centre, 9.5f, 9.5f), 1);      // bottom-right corner is round
  EXPECT_EQ(coverage(newShape({0, 0, 11, 11}, {0, 0, 4, 0}), 5.5f, 5.5f), 1);
  EXPECT_EQ(coverage(newShape({0, 0, 10, 10}, {0, 4, 0, 0}), 9.5f, 5.5f), 1);  // dy = 0: bottom half, square
}

TEST(Shape, ContinuousCornerParameters) {
  shape sq = newShape({0, 0, 100, 100}, {-10, -10, -10, -10});
  ASSERT_TRUE(sq.continuous);
  EXPECT_EQ(sq.corners[0].cx, 0);
  EXPECT_EQ(sq.corners[0].cy, 0);
  EXPECT_FLOAT_EQ(sq.corners[0].e, 15.28665f);
  EXPECT_EQ(sq.corners[0].eff, sq.corners[0].e);
  // On the diagonal the curve passes where the quarter circle of radius 10 does.
  float d = sq.corners[0].dist(2.9289f, 2.9289f);
  EXPECT_NEAR(d, 0, 0.01);

  shape tall = newShape({0, 0, 30, 100}, {-10, -10, -10, -10});
  EXPECT_NEAR(tall.corners[0].cx, (1.528665f - 1.5f) / 0.528665f, 1e-5);
  EXPECT_NEAR(tall.corners[0].eff, 15, 1e-4);
  shape narrow = newShape({0, 0, 20, 100}, {-10, -10, -10, -10});
  EXPECT_FLOAT_EQ(narrow.corners[0].cx, 1);
  EXPECT_FLOAT_EQ(narrow.corners[0].eff, 10);

  shape zero = opShape({0, 0, 10, 10}, {0, 0, 0, 0}, true);  // -0 is not negative
  EXPECT_FALSE(zero.continuous);
}

TEST(Shape, ContinuousCoverageNearTheCurve) {
  shape s = newShape({0, 0, 100, 100}, {-10, -10, -10, -10});
  // Deep inside the shape and far outside it need no samples.
  EXPECT_EQ(contCoverage(s, 50.5f, 50.5f), 1);
  EXPECT_EQ(contCoverage(s, 0.5f, 0.5f), 0);
  auto [d, curved] = s.contDist(4, 4);
  EXPECT_TRUE(curved);
  EXPECT_LT(std::fabs(d), 2);
}

TEST(Shape, SolidSpans) {
  shape plain = newShape({2.5f, 0, 5, 10}, {});
  EXPECT_EQ(solidSpan(plain, 3, 4), (std::pair<int, int>{3, 7}));
  EXPECT_EQ(solidSpan(plain, -1, 0), (std::pair<int, int>{0, 0}));   // starts above the top
  EXPECT_EQ(solidSpan(plain, 9.5f, 10.5f), (std::pair<int, int>{0, 0}));  // ends below the bottom
  shape round = newShape({0, 0, 20, 20}, {10, 10, 10, 10});
  auto [a, e] = solidSpan(round, 0, 1);
  EXPECT_GT(a, 3);
  EXPECT_LT(e, 17);
  contCorner c = newContCorner(10, 10, 10, 100, 100);
  EXPECT_EQ(c.inset(c.e), (std::pair<float, float>{0, 0}));
  EXPECT_EQ(newContCorner(0, 0, 0, 100, 100).inset(1), (std::pair<float, float>{0, 0}));
}

// Every pixel of a solid span is wholly inside: its coverage is 1 (for
// continuous corners nearly 1, as their ramp is an estimate near the curve).
TEST(Shape, SolidSpansLieInside) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> pos(0, 20), size(4, 60), radius(0, 30);
  for (int i = 0; i < 200; i++) {
    scene::Rect r{pos(rng), pos(rng), size(rng), size(rng)};
    shape s = opShape(r, {radius(rng), radius(rng), radius(rng), radius(rng)}, i % 2 == 1);
    float least = s.continuous ? 0.9f : 0.999f;
    for (int y = 0; y < 90; y++) {
      auto [a, e] = solidSpan(s, float(y), float(y) + 1);
      for (int x = a; x < e; x++) {
        EXPECT_GT(coverage(s, float(x) + 0.5f, float(y) + 0.5f), least) << i << " " << x << "," << y;
      }
    }
  }
}

// Square corners: each pixel's coverage is the area of the pixel inside the
// rectangle, here found as the product of two interval overlaps in double.
TEST(Shape, SquareCornersMatchTheAreaEverywhere) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> pos(-2, 6), size(0.1f, 12);
  for (int i = 0; i < 200; i++) {
    scene::Rect r{pos(rng), pos(rng), size(rng), size(rng)};
    shape s = newShape(r, {});
    for (int y = -3; y < 20; y++) {
      for (int x = -3; x < 20; x++) {
        double ox = std::max(0.0, std::min<double>(x + 1, double(r.X) + r.W) - std::max<double>(x, r.X));
        double oy = std::max(0.0, std::min<double>(y + 1, double(r.Y) + r.H) - std::max<double>(y, r.Y));
        EXPECT_NEAR(coverage(s, float(x) + 0.5f, float(y) + 0.5f), ox * oy, 2e-6) << i;
      }
    }
  }
}

// The coverage of a pixel by rounded corners stays near the area found by
// 32 x 32 supersampling of the true rounded rectangle.
TEST(Shape, RoundCornersStayNearASupersampledOracle) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> pos(0, 4), size(20, 40), radius(1, 10);
  constexpr int kSub = 32;
  float worst = 0;
  for (int i = 0; i < 20; i++) {
    scene::Rect r{pos(rng), pos(rng), size(rng), size(rng)};
    float rad = radius(rng);
    shape s = opShape(r, {rad, rad, rad, rad}, false);
    for (int y = 0; y < 48; y++) {
      for (int x = 0; x < 48; x++) {
        float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
        if (std::fabs(scene::SDRoundRect(r, s.radii, cx, cy)) > 1.5f) continue;
        int inside = 0;
        for (int j = 0; j < kSub; j++) {
          for (int k = 0; k < kSub; k++) {
            float px = float(x) + (float(k) + 0.5f) / kSub, py = float(y) + (float(j) + 0.5f) / kSub;
            if (scene::SDRoundRect(r, s.radii, px, py) <= 0) inside++;
          }
        }
        float oracle = float(inside) / (kSub * kSub);
        worst = std::max(worst, std::fabs(coverage(s, cx, cy) - oracle));
      }
    }
  }
  // A ramp over the distance at the centre: within 0.08 of the true area for radii of 1 and more.
  EXPECT_LT(worst, 0.08f);
}

}  // namespace
}  // namespace raster
