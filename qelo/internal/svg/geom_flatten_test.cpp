/*
 * Checks how many points flattening yields, where it splits and closes polylines, and which box
 * bounds() finds. Paths come from parsePath(), so its reading of the data is exercised as well.
 * One arch-shaped cubic serves several tests, while steps(), extrema() and bezier() are also
 * called directly for their edge cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qelo/internal/svg/geom.h"

namespace svg {
namespace {

const char* const kArch = "M0 0 C 0 10 10 10 10 0";

TEST(SvgFlatten, SegmentCountFollowsTheDeviceSize) {
  polys out;
  parsePath(kArch).flatten(identity, true, out);
  ASSERT_EQ(out.len(), 1);
  ASSERT_EQ(out.pts.size(), 12u) << "11 segments";
  EXPECT_FALSE(out.closed[0]);
  // Flattening evaluates the same bezier() at 1 / 11, so the comparison can be exact.
  point mid = bezier({0, 0}, {0, 10}, {10, 10}, {10, 0}, 1.0 / 11);
  EXPECT_EQ(out.pts[1].x, mid.x);
  EXPECT_EQ(out.pts[1].y, mid.y);
  EXPECT_EQ(out.pts.back().x, 10);
  EXPECT_EQ(out.pts.back().y, 0);

  // Twice the size gives sqrt(7.5 · 28.28), about 14.6, hence 15 segments and 16 points.
  matrix m{2, 0, 0, 2, 100, 0};
  polys mapped;
  parsePath(kArch).flatten(m, true, mapped);
  ASSERT_EQ(mapped.pts.size(), 16u);
  EXPECT_EQ(mapped.pts.back().x, 120);
  polys user;
  // With map false the matrix still sets the count, but the points stay unmapped: the end is x =
  // 10, not 120.
  parsePath(kArch).flatten(m, false, user);
  ASSERT_EQ(user.pts.size(), 16u);
  EXPECT_EQ(user.pts.back().x, 10);

  // The mapped points fall together, so steps() gives its minimum of 1 and just the start and the
  // end remain.
  polys zero;
  parsePath(kArch).flatten(matrix{0, 0, 0, 0, 0, 0}, false, zero);
  EXPECT_EQ(zero.pts.size(), 2u);
}

TEST(SvgFlatten, Steps) {
  EXPECT_EQ(steps({0, 0}, {0, 1e9}, {1e9, -1e9}, {0, 0}), 1000);
  EXPECT_EQ(steps({0, 0}, {0, INFINITY}, {1, 1}, {0, 0}), 1000);
  EXPECT_EQ(steps({0, 0}, {NAN, 0}, {1, 1}, {0, 0}), 1);
  // Evenly spaced points in a line have zero second differences, and the count of 0 is raised to
  // 1.
  EXPECT_EQ(steps({0, 0}, {1, 1}, {2, 2}, {3, 3}), 1);
}

// Past the cap a curve adds only its end, and the flattening says it was
// cut short; a curve that is one segment anyway loses nothing, and one that
// starts just under the cap is subdivided in full however far past the cap
// that takes the points.
TEST(SvgFlatten, SubdivisionStopsAtTheCap) {
  struct Case {
    std::string name;
    size_t before;  // points already in the output
    std::string d;
    size_t added;
    double curveEnd;
    bool whole;
  } cases[] = {
      {"a curve past the cap", maxFlatPoints - 1, "M0 0 C 0 10 10 10 10 0 L 20 20", 3, 10, false},
      {"a straight curve past the cap", maxFlatPoints - 1, "M0 0 C 1 1 2 2 3 3 L 20 20", 3, 3, true},
      {"a curve starting under the cap", maxFlatPoints - 2, "M0 0 C 0 10 10 10 10 0 L 20 20", 13, 10, true},
  };
  for (const Case& c : cases) {
    polys out;
    out.pts.reserve(c.before + c.added);
    // Filler points bring the output near the cap. The path's move then adds one, so a fill of
    // maxFlatPoints - 1 has the curve start at the cap, and a fill of maxFlatPoints - 2 just under
    // it.
    out.pts.resize(c.before);
    out.starts = {0};
    out.closed = {false};
    EXPECT_EQ(parsePath(c.d).flatten(identity, true, out), c.whole) << c.name;
    EXPECT_EQ(out.pts.size(), c.before + c.added) << c.name;
    EXPECT_EQ(out.pts.back().x, 20) << c.name;
    EXPECT_EQ(out.pts[out.pts.size() - 2].x, c.curveEnd) << c.name;
  }
  polys out;
  EXPECT_TRUE(parsePath(kArch).flatten(identity, true, out)) << "a curve far under the cap";
}

TEST(SvgFlatten, Subpaths) {
  struct Case {
    std::string d;
    std::vector<int64_t> starts;
    std::vector<bool> closed;
    size_t points;
  } cases[] = {
      {"M1 2 M3 4 L5 6", {0}, {false}, 2},
      {"M 5 5 Z", {0}, {true}, 2},
      {"M 5 5", {}, {}, 0},
      {"M0 0 L 1 1 Z M 2 2 L 3 3", {0, 2}, {true, false}, 4},
  };
  for (const Case& c : cases) {
    polys out;
    parsePath(c.d).flatten(identity, true, out);
    EXPECT_EQ(out.starts, c.starts) << c.d;
    EXPECT_EQ(out.closed, c.closed) << c.d;
    EXPECT_EQ(out.pts.size(), c.points) << c.d;
  }
}

// The leading move to (-5, -5) draws nothing and must not widen the box. In the last case x turns
// at about 3.62 and 1.38, inside the ends 0 and 5.
TEST(SvgBounds, ExactBoxes) {
  struct Case {
    std::string d;
    bool ok;
    box want;
  } cases[] = {
      {kArch, true, {0, 0, 10, 7.5}},
      {"M0 0 A 10 10 0 0 1 20 0", true, {0, -10, 20, 10}},
      {"M-5 -5 M10 20 L30 5", true, {10, 5, 20, 15}},
      {"M 5 5 Z", false, {0, 0, 0, 0}},
      {"", false, {0, 0, 0, 0}},
      {"M0 0 C 10 0 -5 0 5 0", true, {0, 0, 5, 0}},
  };
  for (const Case& c : cases) {
    auto [b, ok] = parsePath(c.d).bounds();
    EXPECT_EQ(ok, c.ok) << c.d;
    EXPECT_NEAR(b.x, c.want.x, 1e-9) << c.d;
    EXPECT_NEAR(b.y, c.want.y, 1e-9) << c.d;
    EXPECT_NEAR(b.w, c.want.w, 1e-9) << c.d;
    EXPECT_NEAR(b.h, c.want.h, 1e-9) << c.d;
  }
}

TEST(SvgBounds, CurveHelpers) {
  roots r = extrema(0, 10, -5, 5);
  ASSERT_EQ(r.n, 2);
  EXPECT_NEAR(r.t[0], 0.7236067977, 1e-9);
  EXPECT_NEAR(r.t[1], 0.2763932023, 1e-9);
  roots linear = extrema(0, 10, 10, 0);
  ASSERT_EQ(linear.n, 1);
  EXPECT_EQ(linear.t[0], 0.5);
  // The roots here are 0 and 1, which the open interval leaves out.
  EXPECT_EQ(extrema(0, 0, 10, 10).n, 0);
  point p = bezier({0, 0}, {0, 10}, {10, 10}, {10, 0}, 0.5);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 7.5);
}

}  // namespace
}  // namespace svg
