/*
 * Checks stroking, dashing and the dropping of segments against small hand-worked paths. A
 * polyline is built, run through a fresh output, and the result is boiled down to something easy
 * to compare: point counts per piece, signed areas, or a bracketed string of coordinates. The
 * order of the pieces is part of what is compared, so a change that emits the same shapes in
 * another order fails here. Stroking tests look at geometry through half-width, join and cap
 * codes. Dashing tests also pin down how the limit is counted and what is skipped outside the
 * visible rectangle.
 */
#include "qelo/internal/svg/stroke.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace svg {
namespace {

constexpr double pi = 3.141592653589793;

// The first point opens the polyline and the rest extend it; end() finishes it with the closed
// flag. A closed shape is given without repeating its first point, unless a case wants that repeat
// on purpose.
polys line(std::initializer_list<point> ps, bool closed = false) {
  polys p;
  bool first = true;
  for (point q : ps) {
    if (first) p.moveTo(q);
    else p.lineTo(q);
    first = false;
  }
  p.end(closed);
  return p;
}

// Point counts in the order the pieces were emitted. A span is half open, [a, b), so b - a is the
// count.
std::vector<int64_t> pieceSizes(const polys& p) {
  std::vector<int64_t> out;
  for (int64_t k = 0; k < p.len(); k++) {
    auto [a, b] = p.span(k);
    out.push_back(b - a);
  }
  return out;
}

// Twice the signed area of piece k. Starting prev at the last point brings in the closing edge:
// the square (0,0), (1,0), (1,1), (0,1) sums to 0 + 0 + 1 + 1 = 2. The piece needs at least one
// point, since b - 1 is read first.
double shoelace(const polys& p, int64_t k) {
  auto [a, b] = p.span(k);
  double sum = 0;
  point prev = p.pts[b - 1];
  for (int64_t i = a; i < b; i++) {
    sum += prev.x * p.pts[i].y - prev.y * p.pts[i].x;
    prev = p.pts[i];
  }
  return sum;
}

polys strokeOf(const polys& in, double hw, uint8_t join, uint8_t cap, double miter = 4, double tol = 0.1) {
  polys out;
  stroker s{.hw = hw, .join = join, .cap = cap, .miter = miter, .tol = tol, .out = &out};
  s.stroke(in);
  return out;
}

// The sizes show both the kind and the order of pieces: a segment is a quad, a miter join has 4
// points and a bevel 3, and the segments come before the joins and caps. The closed square thus
// gives four quads and then four miters. A line of no length leaves nothing with butt caps but one
// square with square caps.
TEST(SvgStroker, Pieces) {
  struct Case {
    std::string what;
    polys in;
    double hw;
    uint8_t join, cap;
    std::vector<int64_t> sizes;
  } cases[] = {
      {"butt line", line({{0, 0}, {10, 0}}), 1, 0, 0, {4}},
      {"square caps", line({{0, 0}, {10, 0}}), 1, 0, 2, {4, 4, 4}},
      {"closed square, miters", line({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true), 1, 0, 0, {4, 4, 4, 4, 4, 4, 4, 4}},
      {"collinear: no join", line({{0, 0}, {5, 0}, {10, 0}}), 1, 0, 0, {4, 4}},
      {"repeated points", line({{0, 0}, {5, 0}, {5, 0}, {10, 0}}), 1, 0, 0, {4, 4}},
      {"dot, butt", line({{10, 10}, {10, 10}}), 1, 0, 0, {}},
      {"dot, square", line({{10, 10}, {10, 10}}), 1, 0, 2, {4}},
      {"reversal, miter: flat bevel", line({{0, 0}, {10, 0}, {0, 0}}), 5, 0, 0, {4, 4, 3}},
      {"two-point closed", line({{0, 0}, {10, 0}}, true), 1, 2, 0, {4, 4, 3, 3}},
      {"closed with repeated end", line({{0, 0}, {10, 0}, {10, 10}, {0, 0}}, true), 1, 2, 0, {4, 4, 4, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    polys out = strokeOf(c.in, c.hw, c.join, c.cap);
    EXPECT_EQ(pieceSizes(out), c.sizes) << c.what;
    // Pieces overlap, so one wound the other way would cancel its neighbours under a nonzero fill
    // and leave a hole.
    for (int64_t k = 0; k < out.len(); k++) {
      EXPECT_TRUE(out.closed[k]) << c.what;
      EXPECT_GE(shoelace(out, k), 0) << c.what << " piece " << k;
    }
  }
}

TEST(SvgStroker, SquareCapsReachBeyondTheEnds) {
  polys out = strokeOf(line({{0, 0}, {10, 0}}), 2, 0, 2);
  // Starting values outside the drawing, so the first point replaces both.
  double minX = 1e9, maxX = -1e9;
  for (point p : out.pts) minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
  EXPECT_EQ(minX, -2);
  EXPECT_EQ(maxX, 12);
}

TEST(SvgStroker, MiterTipsAndLimits) {
  polys square = strokeOf(line({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true), 1, 0, 0);
  bool tip = false;
  // With half-width 1 the outer edges at corner (10, 0) are y = -1 and x = 11, which meet at (11,
  // -1). The small tolerance allows for rounding in the computed tip.
  for (point p : square.pts) tip |= std::fabs(p.x - 11) < 1e-12 && std::fabs(p.y + 1) < 1e-12;
  EXPECT_TRUE(tip) << "the miter reaches the outer corner (11, -1)";

  // Two segments of length 10 whose direction turns by the given angle at the origin. The miter
  // ratio is 1 / cos(angle / 2), so with a limit of 4 the change from miter to bevel lies near a
  // turn of 151 degrees.
  auto turn = [](double degrees) {
    double a = degrees * pi / 180;
    return line({{-10, 0}, {0, 0}, {10 * std::cos(a), 10 * std::sin(a)}});
  };
  EXPECT_EQ(pieceSizes(strokeOf(turn(170), 1, 0, 0)), (std::vector<int64_t>{4, 4, 3})) << "ratio 11.47 > 4: bevel";
  EXPECT_EQ(pieceSizes(strokeOf(turn(10), 1, 0, 0)), (std::vector<int64_t>{4, 4, 4})) << "ratio 1.004: miter";
}

TEST(SvgStroker, RoundPartsFollowTheTolerance) {
  struct Case {
    double hw;
    int64_t capPoints;  // a partial fan of N segments has N + 2 points
  } cases[] = {{5, 10}, {100, 38}, {0.1, 3}};
  for (const Case& c : cases) {
    polys out = strokeOf(line({{0, 0}, {1000, 0}}), c.hw, 0, 1);
    std::vector<int64_t> sizes = pieceSizes(out);
    // One segment and two caps; the assertion stops the test before sizes[1] is read from a
    // shorter list.
    ASSERT_EQ(sizes.size(), 3u) << c.hw;
    EXPECT_EQ(sizes[1], c.capPoints) << c.hw;
  }
  // Butt caps add no pieces, so the last one is the join. It sweeps half a turn at hw 5, as the
  // first cap above does, and has the same 10 points.
  polys reversal = strokeOf(line({{0, 0}, {10, 0}, {0, 0}}), 5, 1, 0);
  EXPECT_EQ(pieceSizes(reversal).back(), 10) << "a half disc at the reversal";

  polys disc = strokeOf(line({{10, 10}, {10, 10}}), 0.5, 0, 1);
  ASSERT_EQ(disc.len(), 1);
  EXPECT_GE(pieceSizes(disc)[0], 8);
  polys big;
  // A radius of 1e6 with a tolerance of 1e-9 would ask for tens of millions of segments, so the
  // count here comes from the ceiling alone. A full circle has as many points as segments, without
  // the two extra of a partial fan.
  stroker s{.hw = 1e6, .cap = 1, .tol = 1e-9, .out = &big};
  s.dot({0, 0});
  EXPECT_EQ(pieceSizes(big)[0], 256) << "no fan has more than 256 segments";
}

TEST(SvgStroker, OutputBudget) {
  polys out;
  out.moveTo({0, 0});
  // Fills the output to one point below the mark. The first segment is still let in and adds 4
  // points, giving maxOutlinePoints + 3; the second finds the output full and adds nothing.
  for (size_t i = 1; i < maxOutlinePoints - 1; i++) out.lineTo({0, 0});
  out.end(true);
  stroker s{.hw = 1, .out = &out};
  s.segment({0, 0}, {1, 0});
  s.segment({0, 0}, {1, 0});
  EXPECT_EQ(out.pts.size(), maxOutlinePoints + 3) << "one piece may pass the mark";
}

// Every piece has a non-negative area, whatever the direction of travel.
TEST(SvgStroker, OrientationProperty) {
  for (int dir = 0; dir < 2; dir++) {
    for (uint8_t join = 0; join < 3; join++) {
      std::vector<point> pts;
      for (int i = 0; i < 12; i++) {
        // Steps of 2.3 radians, about 132 degrees, on a growing radius give sharp corners. Walking
        // the same points backwards swaps left turns for right ones, so both sides of the join
        // code are reached.
        double a = i * 2.3;
        pts.push_back({std::cos(a) * (10 + i), std::sin(a) * (7 + i)});
      }
      if (dir == 1) std::reverse(pts.begin(), pts.end());
      polys in;
      in.moveTo(pts[0]);
      for (size_t i = 1; i < pts.size(); i++) in.lineTo(pts[i]);
      in.end(false);
      polys out = strokeOf(in, 3, join, 1);
      for (int64_t k = 0; k < out.len(); k++) EXPECT_GE(shoelace(out, k), 0);
    }
  }
}

// One bracket per polyline, points separated by spaces. %g keeps six significant digits, so tiny
// rounding errors don't show in the compared text. Whether a polyline is closed doesn't show
// either.
std::string dashes(const polys& p) {
  std::string out;
  for (int64_t k = 0; k < p.len(); k++) {
    auto [a, b] = p.span(k);
    out += "[";
    for (int64_t i = a; i < b; i++) {
      char buf[48];
      snprintf(buf, sizeof buf, "%s%g,%g", i == a ? "" : " ", p.pts[i].x, p.pts[i].y);
      out += buf;
    }
    out += "]";
  }
  return out;
}

TEST(SvgDash, Patterns) {
  // The second moveTo starts another polyline without an end() in between; the pattern must start
  // again from its offset there.
  polys two;
  two.moveTo({0, 0});
  two.lineTo({20, 0});
  two.moveTo({0, 5});
  two.lineTo({20, 5});
  two.end(false);
  // In the closed square the dash of 15 turns the corner at (10, 0) and stops at (10, 5); the gap
  // of 10 runs to (5, 10), and the next dash uses up the remaining 15 back to the start. An offset
  // of -2 begins 2 before the end of a gap. An offset of exactly 5 stands at the end of the first
  // dash rather than in the gap, which yields a dash of no length at the start.
  struct Case {
    std::string what;
    polys in;
    std::vector<double> d;
    double offset;
    std::string want;
  } cases[] = {
      {"plain", line({{0, 0}, {20, 0}}), {5, 5}, 0, "[0,0 5,0][10,0 15,0]"},
      {"offset", line({{0, 0}, {20, 0}}), {5, 5}, 2, "[0,0 3,0][8,0 13,0][18,0 20,0]"},
      {"negative offset", line({{0, 0}, {20, 0}}), {5, 5}, -2, "[2,0 7,0][12,0 17,0]"},
      {"closed square", line({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true), {15, 10}, 0,
       "[0,0 10,0 10,5][5,10 0,10 0,0]"},
      {"each subpath afresh", two, {5, 5}, 0, "[0,0 5,0][10,0 15,0][0,5 5,5][10,5 15,5]"},
      {"zero-length dashes", line({{0, 0}, {12, 0}}), {0, 4}, 0, "[0,0 0,0][4,0 4,0][8,0 8,0]"},
      {"corner inside a dash", line({{0, 0}, {4, 0}, {4, 4}}), {6, 2}, 0, "[0,0 4,0 4,2]"},
      {"phase at an entry's end", line({{0, 0}, {20, 0}}), {5, 5}, 5, "[0,0 0,0][5,0 10,0][15,0 20,0]"},
  };
  for (const Case& c : cases) {
    polys out;
    dash(c.in, c.d, c.offset, out, 65536);
    EXPECT_EQ(dashes(out), c.want) << c.what;
    EXPECT_FALSE(out.building) << c.what;
  }
}

// Only the part of a segment within sight is dashed: the pattern reaches it
// at the phase the whole length before it gives, however long, and a dash
// ends where its segment leaves. Dashes out of sight are not made, nor
// counted against the limit: each row's limit is the dashes it makes. The
// sight is x -1..11.5, y -1..1 unless a row says otherwise.
TEST(SvgDash, DashesOnlyWhatItSees) {
  const sight near{identity, -1, -1, 11.5, 1};
  // For the line from x = 1000000002, the distance to the edge at 11.5 is 999999990.5, which is
  // 0.5 into the period of 5. So 2.5 of the dash of 3 remains, and it runs from 11.5 to 9.
  struct Case {
    std::string what;
    polys in;
    std::vector<double> d;
    double offset;
    // The rectangle is in mapped space while the dashes come out unmapped: under the scale of 2,
    // the sight -2..23 gives the same dashes as -1..11.5 without it.
    sight near;
    std::string want;
  } cases[] = {
      {"wholly seen", line({{0, 0}, {10, 0}}), {3, 2}, 0, near, "[0,0 3,0][5,0 8,0]"},
      {"coming from far away", line({{1000000002, 0}, {0, 0}}), {3, 2}, 0, near, "[11.5,0 9,0][7,0 4,0][2,0 0,0]"},
      {"with an offset", line({{1000000002, 0}, {0, 0}}), {3, 2}, 1, near, "[11.5,0 10,0][8,0 5,0][3,0 0,0]"},
      {"going far away", line({{0, 0}, {1e9, 0}}), {3, 2}, 0, near, "[0,0 3,0][5,0 8,0][10,0 11.5,0]"},
      {"both ends far away", line({{-1e9, 0}, {1e9, 0}}), {3, 2}, 0, near, "[0,0 3,0][5,0 8,0][10,0 11.5,0]"},
      {"closed, the pattern all the way round", line({{0, 0}, {1e9, 0}, {1e9, 4}, {0, 4}}, true), {3, 2}, 0,
       sight{identity, -1, -1, 11.5, 5}, "[0,0 3,0][5,0 8,0][10,0 11.5,0][11.5,4 11,4][9,4 6,4][4,4 1,4][0,3 0,0]"},
      {"zero-length dashes", line({{1000000001, 0}, {0, 0}}), {0, 4}, 0, near, "[9,0 9,0][5,0 5,0][1,0 1,0]"},
      {"seen through a scale", line({{1000000002, 0}, {0, 0}}), {3, 2}, 0, sight{{2, 0, 0, 2, 0, 0}, -2, -2, 23, 2},
       "[11.5,0 9,0][7,0 4,0][2,0 0,0]"},
      {"past a corner", line({{-10, 5}, {5, -10}}), {3, 2}, 0, near, ""},
      // The corner at (5, -4) lies 3 beyond the sight, where only its join
      // may show: the dash round it is drawn along both its segments.
      {"round a corner whose join it sees", line({{5, 0}, {5, -4}, {9, -4}}), {2, 1}, 0,
       sight{identity, -1, -1, 11.5, 1, 3}, "[5,0 5,-1][5,-3 5,-4 6,-4]"},
      {"round a corner beyond its join's reach", line({{5, 0}, {5, -4}, {9, -4}}), {2, 1}, 0,
       sight{identity, -1, -1, 11.5, 1, 2.9}, "[5,0 5,-1]"},
      {"a gap round the corner", line({{5, 0}, {5, -4}, {9, -4}}), {2, 1}, 1.5, sight{identity, -1, -1, 11.5, 1, 3},
       "[5,0 5,-0.5]"},
      {"a dash round two corners", line({{0, 0}, {0, -4}, {2, -4}, {2, 0}}), {7, 1}, 0,
       sight{identity, -1, -1, 11.5, 1, 3}, "[0,0 0,-4 2,-4 2,-3][2,-1 2,0]"},
      // Where a closed polyline began, its last dash and its first stay
      // apart: no join there.
      {"closed, no join where it began", line({{0, -4}, {2, -4}, {2, 0}, {0, 0}}, true), {3, 1}, 0.5,
       sight{identity, -1, -1, 11.5, 1, 3}, "[0,-4 2,-4 2,-3.5][2,-1 2,0 1.5,0][0.5,0 0,0 0,-1]"},
  };
  // The "past a corner" line has ends with no outside side in common, yet misses the rectangle, so
  // comparing the ends' sides is not enough to rule it out.
  for (const Case& c : cases) {
    polys out;
    // Each dash in the wanted text opens one bracket. Where nothing is seen the limit is 0, and
    // dash() must still report that nothing was left out.
    const auto made = static_cast<int64_t>(std::count(c.want.begin(), c.want.end(), '['));
    EXPECT_TRUE(dash(c.in, c.d, c.offset, out, made, &c.near)) << c.what;
    EXPECT_EQ(dashes(out), c.want) << c.what;
    EXPECT_FALSE(out.building) << c.what;
  }
}

// The pieces of a polyline between the segments that go: a closed one is
// walked from just after a segment that goes.
TEST(SvgDash, KeepsWhatIsNear) {
  struct Case {
    std::string what;
    polys in;
    // One byte per point, as sight::beyond gives them. A segment goes when the bytes of its two
    // ends share a bit: 8 and 8 drop it, while 1 and 2 keep it, since such a segment may cross the
    // view.
    std::vector<uint8_t> away;
    std::string want;
  } cases[] = {
      {"none away", line({{0, 0}, {1, 0}, {1, 1}}), {0, 0, 0}, "[0,0 1,0 1,1]"},
      {"the middle away", line({{0, 0}, {1, 0}, {1, 1}, {2, 1}}), {0, 8, 8, 0}, "[0,0 1,0][1,1 2,1]"},
      {"sides apart", line({{0, 0}, {1, 0}, {1, 1}}), {1, 2, 4}, "[0,0 1,0 1,1]"},
      {"closed, one away", line({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true), {0, 2, 2, 0}, "[1,1 0,1 0,0 1,0]"},
      {"closed, none away", line({{0, 0}, {1, 0}, {1, 1}}, true), {0, 0, 0}, "[0,0 1,0 1,1]"},
  };
  for (const Case& c : cases) {
    polys out;
    keepNear(c.in, c.away.data(), out);
    EXPECT_EQ(dashes(out), c.want) << c.what;
    // The text looks the same for an open and a closed polyline, so the flag is checked by itself.
    if (c.what == "closed, none away") EXPECT_TRUE(out.closed[0]);
  }
}

// Only dashes the pattern finishes inside a segment count towards the
// limit; a dash cut off by the end of its polyline does not. Once the limit
// is met, the next dash is not made; a pattern that asks for as many dashes
// as the limit allows is cut short of nothing.
TEST(SvgDash, StopsAtTheLimit) {
  // n horizontal lines, 2 apart, in one polys.
  auto lines = [](int n, double length) {
    polys p;
    for (int i = 0; i < n; i++) p.moveTo({0, 2.0 * i}), p.lineTo({length, 2.0 * i});
    p.end(false);
    return p;
  };
  // With {1, 1} and a limit of 2, a length of 4.5 asks for a third dash at 4, which is refused
  // although the end would have cut it off. The count carries over between polylines: in the last
  // row the dash at 0 of the first line counts, the one cut off at 2.5 does not, and the dash at 0
  // of the second line meets the limit.
  struct Case {
    std::string what;
    polys in;
    int64_t limit;
    bool whole;
    std::string want;
  } cases[] = {
      {"exactly the limit", line({{0, 0}, {4, 0}}), 2, true, "[0,0 1,0][2,0 3,0]"},
      {"one past the limit", line({{0, 0}, {4.5, 0}}), 2, false, "[0,0 1,0][2,0 3,0]"},
      {"dashes cut off by their polylines' ends", lines(3, 1), 2, true, "[0,0 1,0][0,2 1,2][0,4 1,4]"},
      {"dashes finished in several polylines", lines(3, 2.5), 2, false, "[0,0 1,0][2,0 2.5,0][0,2 1,2]"},
  };
  for (const Case& c : cases) {
    polys out;
    EXPECT_EQ(dash(c.in, {1, 1}, 0, out, c.limit), c.whole) << c.what;
    EXPECT_EQ(dashes(out), c.want) << c.what;
    EXPECT_FALSE(out.building) << c.what;
  }
  polys out;
  EXPECT_FALSE(dash(line({{0, 0}, {1e6, 0}}), {1, 1}, 0, out, maxDashes));
  EXPECT_EQ(out.len(), maxDashes);
  // Dash k covers 2k to 2k + 1, so the last of 65536 ends at 2 * 65535 + 1.
  EXPECT_EQ(out.pts.back().x, 131071);
  // More polylines than the limit, each one dash its end cuts off.
  out.reset();
  EXPECT_TRUE(dash(lines(70000, 4), {5, 5}, 0, out, maxDashes));
  EXPECT_EQ(out.len(), 70000);
}

}  // namespace
}  // namespace svg
