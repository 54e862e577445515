/*
 * Checks the commands that build paths, and the path-data reader, by comparing recorded ops and
 * points. Whole paths are compared as text through describe(), while curves are mostly checked
 * point by point, with a small tolerance where rounding enters. In pts a move or line holds one
 * point and a cubic three, which the indices rely on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qelo/internal/svg/geom.h"

namespace svg {
namespace {

// A path written as its ops and points, for comparing whole paths at a glance.
std::string describe(const path& p) {
  std::string out;
  size_t k = 0;
  auto pt = [&](const point& q) {
    char buf[64];
    // %g keeps six significant digits, so tiny rounding differences seldom show in the text.
    snprintf(buf, sizeof buf, " %g,%g", q.x, q.y);
    out += buf;
  };
  for (pathOp op : p.ops) {
    switch (op) {
      case opMove: out += "M"; pt(p.pts[k++]); break;
      case opLine: out += "L"; pt(p.pts[k++]); break;
      case opCube: out += "C"; pt(p.pts[k]); pt(p.pts[k + 1]); pt(p.pts[k + 2]); k += 3; break;
      case opClose: out += "Z"; break;
    }
    out += " ";
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// A fault keeps the part before it: in "M10,20,L30,40" the comma after 20 is read as leading to
// another number, which L is not, and the flag 2 in the last case rejects the whole arc.
TEST(SvgPathData, Commands) {
  struct Case {
    std::string d;
    std::string want;
  } cases[] = {
      {"M10 20 30 40", "M 10,20 L 30,40"},
      {"m10 20 30 40", "M 10,20 L 40,60"},
      {"L10 20", ""},
      {",M10 20", ""},
      {"", ""},
      {"M10 20 L30", "M 10,20"},
      {"M10 20 30", "M 10,20"},
      {"M10 20 L30 40 x 50 60", "M 10,20 L 30,40"},
      {"M10,20,L30,40", "M 10,20"},
      {"M10 20 L30 40 Z 50 60", "M 10,20 L 30,40 Z"},
      {"M0 0 L 1 1 Z Z", "M 0,0 L 1,1 Z"},
      {"M10 20 z l 5 5", "M 10,20 Z M 10,20 L 15,25"},
      {"M.5.5.5", "M 0.5,0.5"},
      {"M10-20-30-40", "M 10,-20 L -30,-40"},
      {"M1 2 C 3 4 5 6 7 8 S 9 10 11 12", "M 1,2 C 3,4 5,6 7,8 C 9,10 9,10 11,12"},
      {"M1 2 s 3 4 5 6", "M 1,2 C 1,2 4,6 6,8"},
      {"M0 0 H 5 V 7 h 1 v 1", "M 0,0 L 5,0 L 5,7 L 6,7 L 6,8"},
      {"M0 0 A 5 5 0 0 1 0 0", "M 0,0"},
      {"M0 0 A 0 5 0 0 1 3 4", "M 0,0 L 3,4"},
      {"M0 0 A10 10 0 2 1 20 0", "M 0,0"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(parsePath(c.d)), c.want) << c.d;
}

TEST(SvgPathData, QuadraticsBecomeCubics) {
  path p = parsePath("M0 0 Q 10 0 10 10 T 20 20");
  ASSERT_EQ(p.ops.size(), 3u);
  // T mirrors (10, 0) about (10, 10) into (10, 20), from which the last three points follow.
  const point want[] = {{20.0 / 3, 0}, {10, 10.0 / 3}, {10, 10}, {10, 50.0 / 3}, {40.0 / 3, 20}, {20, 20}};
  for (int i = 0; i < 6; i++) {
    EXPECT_NEAR(p.pts[1 + i].x, want[i].x, 1e-12) << i;
    EXPECT_NEAR(p.pts[1 + i].y, want[i].y, 1e-12) << i;
  }
}

TEST(SvgPathData, ArcsAgreeWhateverTheSpelling) {
  path a = parsePath("M0 0 A 10 10 0 0 1 20 0");
  ASSERT_EQ(a.ops.size(), 3u) << "two cubics";
  // pts[3] ends the first of two quarter turns, the middle of the half circle.
  EXPECT_NEAR(a.pts[3].x, 10, 1e-12);
  EXPECT_NEAR(a.pts[3].y, -10, 1e-12);
  EXPECT_EQ(a.pts.back().x, 20);
  EXPECT_EQ(a.pts.back().y, 0);
  EXPECT_EQ(describe(parsePath("M0 0 a10,10,0,0,1,20,0")), describe(a));
  EXPECT_EQ(describe(parsePath("M0 0 A10 10 0 0120 0")), describe(a)) << "flags packed";
}

TEST(SvgPathData, ArcRadiiGrowToReach) {
  // Radii of 5 grow to 50, half the distance. Being equal, they make the angle of 30 irrelevant,
  // and the arc's middle lies at (50, 50).
  path p = parsePath("M0 0 A 5 5 30 0 0 100 0");
  ASSERT_EQ(p.ops.size(), 3u);
  EXPECT_NEAR(p.pts[3].x, 50, 1e-9);
  EXPECT_NEAR(p.pts[3].y, 50, 1e-9);
}

// The ends nearly meet, so the large arc is almost a full turn and needs four cubics after the
// move.
TEST(SvgPathData, TinyLargeArcIsFourCubics) {
  path p;
  p.moveTo({0, 0});
  p.arcTo(10, 10, 0, true, false, 1e-9, 0);
  EXPECT_EQ(p.ops.size(), 5u);
}

TEST(SvgShapes, EllipseAndRect) {
  path e;
  e.ellipse(100, 200, 10, 20);
  EXPECT_EQ(e.ops.size(), 6u);
  EXPECT_EQ(e.pts.size(), 13u);
  EXPECT_EQ(describe(e).substr(0, 9), "M 110,200");
  EXPECT_EQ(e.pts[3].x, 100);
  EXPECT_EQ(e.pts[3].y, 220);
  EXPECT_EQ(e.pts[6].x, 90);
  EXPECT_EQ(e.pts[9].y, 180);

  path r;
  r.rect(1000, 2000, 300, 500, 7, 11);
  EXPECT_EQ(r.pts[0].x, 1007);
  EXPECT_EQ(r.pts[0].y, 2000);
  int lines = 0, cubes = 0;
  for (pathOp op : r.ops) lines += op == opLine, cubes += op == opCube;
  EXPECT_EQ(lines, 4);
  EXPECT_EQ(cubes, 4);
  // The handles come from kappa: 1300 - 7 + 0.5523 · 7 here and 2000 + 11 - 0.5523 · 11 below.
  EXPECT_NEAR(r.pts[2].x, 1296.8659932487856, 1e-9);
  EXPECT_NEAR(r.pts[3].y, 2004.924867751863, 1e-9);
  EXPECT_EQ(r.pts[4].y, 2011);

  path plain;
  plain.rect(0, 0, 3, 4, 0, 5);
  EXPECT_EQ(describe(plain), "M 0,0 L 3,0 L 3,4 L 0,4 Z");
}

TEST(SvgPath, DrawingAfterCloseStartsAtTheClosedStart) {
  path p;
  p.moveTo({1, 1});
  p.lineTo({5, 1});
  p.close();
  p.lineTo({9, 9});
  EXPECT_EQ(describe(p), "M 1,1 L 5,1 Z M 1,1 L 9,9");
  path fresh;
  // With no move given, cur is still the origin.
  fresh.lineTo({3, 3});
  EXPECT_EQ(describe(fresh), "M 0,0 L 3,3");
}

}  // namespace
}  // namespace svg
