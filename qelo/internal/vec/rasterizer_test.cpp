/*
 * Draws small shapes whose coverage bytes, pixel areas or panic messages can be worked out by
 * hand, and compares them with what the rasteriser produces. A shape is a closure that replays
 * path calls into the rasteriser it is handed, so shapes can sit in tables and be chained. For
 * most shapes a helper sizes a fresh rasteriser, plays the closure and returns the mask bytes
 * under either fill rule. The flattening counts, the cell count and the saturating conversion are
 * also called directly, because the area checks rely on a known number of segments.
 */
#include "qelo/internal/vec/rasterizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "base/errors.h"
#include "qelo/internal/vec/rasterizer_internal.h"

namespace vec {
namespace {

using Draw = std::function<void(Rasterizer&)>;
using Bytes = std::vector<uint8_t>;

// A closed axis-aligned rectangle, clockwise on screen (y down) unless reversed.
Draw rect(float x0, float y0, float x1, float y1, bool reversed = false) {
  return [=](Rasterizer& z) {
    z.MoveTo(x0, y0);
    if (reversed) {
      // The other direction flips the sign of the accumulated area. The mask takes the absolute
      // sum, so this shows only where the rectangle shares pixels with another shape.
      z.LineTo(x0, y1), z.LineTo(x1, y1), z.LineTo(x1, y0);
    } else {
      z.LineTo(x1, y0), z.LineTo(x1, y1), z.LineTo(x0, y1);
    }
    // In the unreversed order this adds the left side, from (x0, y1) up to (x0, y0). It also
    // leaves no subpath open, so a following MoveTo adds nothing to the rectangle.
    z.ClosePath();
  };
}

// Plays a and then b into the same cells, so their signed areas add up before the fill rule is
// applied.
Draw both(Draw a, Draw b) {
  return [=](Rasterizer& z) { a(z), b(z); };
}

Bytes render(int w, int h, const Draw& draw, bool evenOdd) {
  Rasterizer z;
  z.Reset(w, h);
  draw(z);
  // The buffer starts as 0xEE, which none of the expected masks contain, so a pixel the mask call
  // failed to write shows up as a mismatch.
  Bytes out(size_t(w) * h, 0xEE);
  evenOdd ? z.MaskEvenOdd(out, w) : z.Mask(out, w);
  return out;
}

// Row by row, the 4 × 4 mask of a square from (1, 1) to (3, 3): two full pixels in each of the two
// middle rows.
const Bytes kSquare = {0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0};
const Bytes kNothing(16, 0);

// The bytes are area * 255 + 0.5, truncated. A square on pixel centres covers a quarter of four
// pixels: 63.75 + 0.5 gives 64. The edge four columns wide leaves 7/8, 5/8, 3/8 and 1/8 of the
// pixels in row 0, hence 223, 159, 96 and 32. Where two equally oriented squares overlap the sum
// is 2 in size, which is full for nonzero and empty for even-odd.
TEST(RasterizerCoverage, ShapesOnAFourByFourMask) {
  struct Case {
    std::string name;
    Draw draw;
    Bytes nonzero, evenOdd;
  } cases[] = {
      {"square", rect(1, 1, 3, 3), kSquare, kSquare},
      {"square drawn twice the same way", both(rect(1, 1, 3, 3), rect(1, 1, 3, 3)), kSquare, kNothing},
      {"square drawn both ways", both(rect(1, 1, 3, 3), rect(1, 1, 3, 3, true)), kNothing, kNothing},
      {"counter-clockwise square", rect(1, 1, 3, 3, true), kSquare, kSquare},
      {"square on pixel centres",
       rect(0.5f, 0.5f, 1.5f, 1.5f),
       {64, 64, 0, 0, 64, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {64, 64, 0, 0, 64, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"overlapping squares",
       both(rect(0, 0, 3, 3), rect(1, 1, 4, 4)),
       {255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 255, 255, 255},
       {255, 255, 255, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 255, 255}},
      {"square across the top edge",
       rect(1, -2, 3, 2),
       {0, 255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0, 255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"square across the bottom edge",
       rect(1, 2, 3, 6),
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255, 0},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255, 0}},
      {"square above the mask", rect(1, -3, 3, 0), kNothing, kNothing},
      {"square below the mask", rect(1, 4, 3, 6), kNothing, kNothing},
      {"rectangle beyond the left edge",
       rect(-2, 1, 1, 3),
       {0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0}},
      {"rectangle beyond the right edge",
       rect(3, 1, 6, 3),
       {0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0}},
      {"rectangle right of the mask", rect(4, 0, 6, 4), kNothing, kNothing},
      {"open subpath closed by the mask",
       [](Rasterizer& z) { z.MoveTo(1, 1), z.LineTo(3, 1), z.LineTo(3, 3), z.LineTo(1, 3); },
       kSquare, kSquare},
      {"subpath closed by the next MoveTo",
       [](Rasterizer& z) {
         z.MoveTo(1, 1), z.LineTo(3, 1), z.LineTo(3, 3), z.LineTo(1, 3);
         // This MoveTo supplies the first square's missing left side, so the inside sums to -2:
         // full for nonzero, empty for even-odd. Without that side the inside would sum to -1 and
         // column 3 to +1, painting a column right of the square.
         z.MoveTo(1, 1), z.LineTo(3, 1), z.LineTo(3, 3), z.LineTo(1, 3);
       },
       kSquare, kNothing},
      {"segments without MoveTo start at the origin",
       [](Rasterizer& z) { z.LineTo(2, 0), z.LineTo(2, 4), z.LineTo(0, 4), z.LineTo(0, 0); },
       {255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0},
       {255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0}},
      // Slopes of -1, -2 and -4 take the one-, two- and many-column paths of a row.
      {"diagonal half plane",
       [](Rasterizer& z) { z.MoveTo(0, 0), z.LineTo(4, 0), z.LineTo(0, 4); },
       {255, 255, 255, 128, 255, 255, 128, 0, 255, 128, 0, 0, 128, 0, 0, 0},
       {255, 255, 255, 128, 255, 255, 128, 0, 255, 128, 0, 0, 128, 0, 0, 0}},
      {"edge two columns wide per row",
       [](Rasterizer& z) { z.MoveTo(0, 0), z.LineTo(4, 0), z.LineTo(0, 2); },
       {255, 255, 191, 64, 191, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {255, 255, 191, 64, 191, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"edge four columns wide",
       [](Rasterizer& z) { z.MoveTo(0, 0), z.LineTo(4, 0), z.LineTo(0, 1); },
       {223, 159, 96, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {223, 159, 96, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"zero-length and horizontal segments",
       [](Rasterizer& z) { z.MoveTo(1, 1), z.LineTo(1, 1), z.LineTo(3, 1), z.LineTo(3, 1); },
       kNothing, kNothing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(4, 4, c.draw, false), c.nonzero) << c.name << " (nonzero)";
    EXPECT_EQ(render(4, 4, c.draw, true), c.evenOdd) << c.name << " (even-odd)";
  }
}

TEST(RasterizerCoverage, MaskWritesOnlyItsRowsAtTheStride) {
  Rasterizer z;
  z.Reset(4, 4);
  rect(1, 1, 3, 3)(z);
  // The smallest buffer accepted for four rows of 4 bytes at stride 6: the last row needs no
  // padding after it. The two bytes between rows must keep their 0xEE.
  Bytes out(3 * 6 + 4, 0xEE);
  z.Mask(out, 6);
  Bytes want(out.size(), 0xEE);
  for (int y = 0; y < 4; ++y) std::copy_n(kSquare.begin() + y * 4, 4, want.begin() + y * 6);
  EXPECT_EQ(out, want);
}

TEST(RasterizerCoverage, ResetClearsTheCellsAndReusesTheRasterizer) {
  Rasterizer z;
  z.Reset(4, 4);
  rect(0, 0, 4, 4)(z);
  Bytes out(16);
  z.Mask(out, 4);
  // If the first shape's cells survived, the middle rows would sum to -1, -2, -2, -1, and even-odd
  // would leave a hole exactly where the square is expected.
  z.Reset(4, 4);
  rect(1, 1, 3, 3)(z);
  z.MaskEvenOdd(out, 4);
  EXPECT_EQ(out, kSquare);
}

// The count grows with the curve's second difference. The quad bending 8 pixels has (0, -8), so
// sqrt(2 * 8) = 4. The cubic arch has (3, -3), of length 4.24, and sqrt(3 * 4.24) = 3.57 rounds up
// to 4. A NaN converts to 0 and is clamped to 1, while infinity saturates and is clamped to 100.
TEST(RasterizerFlattening, SegmentCounts) {
  struct Case {
    std::string name;
    std::vector<float> points;  // p0, controls, end point
    int want;
  } cases[] = {
      {"quad with its control at the chord's midpoint", {0, 0, 5, 5, 10, 10}, 1},
      {"quad bending 8 pixels", {0, 0, 2, 4, 4, 0}, 4},
      {"huge quad", {0, 0, 1e6f, 1e6f, 0, 2e6f}, 100},
      {"quad with a NaN control", {0, 0, NAN, 1, 4, 0}, 1},
      {"quad with an infinite control", {0, 0, INFINITY, 1, 4, 0}, 100},
      {"straight cubic", {0, 0, 1, 1, 2, 2, 3, 3}, 1},
      {"cubic arch", {0, 0, 0, 3, 3, 3, 3, 0}, 4},
      {"huge cubic", {0, 0, 0, 1e5f, 1e5f, 1e5f, 1e5f, 0}, 100},
  };
  for (const auto& c : cases) {
    const auto& p = c.points;
    // The length of points picks the function: six numbers are a quad, and every other row must
    // hold the eight of a cubic.
    int got = p.size() == 6 ? quadSegments(p[0], p[1], p[2], p[3], p[4], p[5])
                            : cubeSegments(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// The control is the exact midpoint of the chord, so the second difference is 0 and the count is
// clamped up to 1. That single step has t = 1 and u = 0 and lands exactly on the end point, so the
// bytes can be compared without a tolerance.
TEST(RasterizerFlattening, StraightCurvesMatchTheirChord) {
  Draw line = [](Rasterizer& z) { z.MoveTo(0.25f, 0.5f), z.LineTo(7.5f, 3.25f), z.LineTo(1, 7.75f); };
  Draw quad = [](Rasterizer& z) {
    z.MoveTo(0.25f, 0.5f), z.QuadTo(3.875f, 1.875f, 7.5f, 3.25f), z.LineTo(1, 7.75f);
  };
  EXPECT_EQ(render(8, 8, quad, false), render(8, 8, line, false));
}

// The region between a quadratic curve and its chord has 2/3 of the area of
// the triangle of its three points; n segments inscribe (1 - 1/n²) of that,
// which for n = 13 is 0.3 pixels more than for 12 and 0.25 less than for 14.
// Each pixel's byte rounds by up to half a level.
TEST(RasterizerFlattening, QuadraticSegmentAreaFollowsTheSamplePoints) {
  const float p0x = 2, p0y = 30, cx = 16, cy = -10, px = 30, py = 30;
  // The second difference is (0, 80), and sqrt(160) = 12.65 rounds up to 13. The expected area is
  // built from n, so a different count stops the test here.
  int n = quadSegments(p0x, p0y, cx, cy, px, py);
  ASSERT_EQ(n, 13);
  // The triangle has 560 square pixels; two thirds of it is 373.3, and 13 segments inscribe about
  // 371.1 of that.
  double triangle = std::abs((cx - p0x) * (py - p0y) - (px - p0x) * (cy - p0y)) / 2;
  double want = 2.0 / 3.0 * triangle * (1 - 1.0 / (double(n) * n));
  // The path is left open: the mask call closes it along the chord, which is horizontal and adds
  // no area itself.
  Bytes out = render(32, 32, [&](Rasterizer& z) { z.MoveTo(p0x, p0y), z.QuadTo(cx, cy, px, py); }, false);
  double area = 0;
  for (uint8_t b : out) area += b / 255.0;
  EXPECT_NEAR(area, want, 0.1);
}

// A circle of four cubics, each flattened into 5 segments: rows are closed
// (nothing leaks right of it), the inside is full, the outside empty, and the
// area is that of the inscribed 20-gon (16 and 24 corners differ by 6 and 3.5).
TEST(RasterizerFlattening, CubicCircle) {
  // k is how far each control lies from its arc's end point along the tangent, about 8.28 pixels
  // here. The circle spans 5 to 35 on both axes, so it stays inside the 40 × 40 mask.
  const float c = 20, r = 15, k = r * 0.5522847f;
  Draw circle = [&](Rasterizer& z) {
    z.MoveTo(c + r, c);
    z.CubeTo(c + r, c + k, c + k, c + r, c, c + r);
    z.CubeTo(c - k, c + r, c - r, c + k, c - r, c);
    z.CubeTo(c - r, c - k, c - k, c - r, c, c - r);
    z.CubeTo(c + k, c - r, c + r, c - k, c + r, c);
  };
  // The larger second difference is about 6.9 pixels long, and sqrt(3 * 6.9) = 4.55 rounds up to
  // 5. The other quarters are the same curve turned, so the whole outline has 20 corners.
  ASSERT_EQ(cubeSegments(c + r, c, c + r, c + k, c + k, c + r, c, c + r), 5);
  const double polygon = 0.5 * 20 * r * r * std::sin(2 * std::numbers::pi / 20);
  for (bool evenOdd : {false, true}) {
    Bytes out = render(40, 40, circle, evenOdd);
    double area = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        uint8_t b = out[y * 40 + x];
        area += b / 255.0;
        double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
        // The one-pixel margin skips pixels the outline may cross. A pixel's corner is at most
        // 0.71 from its centre, and a chord dips about 0.19 inside the circle, so pixels beyond
        // the margin are wholly in or out.
        if (d < r - 1) {
          EXPECT_EQ(b, 255) << x << "," << y;
        } else if (d > r + 1) {
          EXPECT_EQ(b, 0) << x << "," << y;
        }
      }
    }
    // The polygon has about 695.3 square pixels. A tolerance of 1 absorbs the byte rounding along
    // the rim and still tells 20 corners from 16 or 24.
    EXPECT_NEAR(area, polygon, 1.0);
  }
}

TEST(RasterizerMisuse, MaskChecksTheBuffer) {
  struct Case {
    std::string name;
    int w, h;
    size_t size;
    int stride;
    std::string panic;  // empty: accepted
  } cases[] = {
      {"exactly (h-1)*stride + w bytes", 4, 3, 2 * 6 + 4, 6, ""},
      {"one byte short", 4, 3, 2 * 6 + 3, 6,
       "vec: mask buffer of 15 bytes is too small: a 4x3 mask at stride 6 needs 16"},
      {"stride below the width", 4, 3, 100, 3, "vec: mask stride 3 is less than the mask width 4"},
      {"negative stride", 4, 3, 100, -4, "vec: mask stride -4 is less than the mask width 4"},
      // In 32 bits 2 * INT_MAX + 1 wraps to -1 and would pass.
      {"size beyond 32 bits", 1, 3, 64, INT_MAX,
       "vec: mask buffer of 64 bytes is too small: a 1x3 mask at stride 2147483647 needs 4294967295"},
      {"empty mask, empty buffer", 0, 3, 0, 0, ""},
  };
  for (const auto& c : cases) {
    for (bool evenOdd : {false, true}) {
      Rasterizer z;
      z.Reset(c.w, c.h);
      rect(0, 0, 1, 1)(z);
      Bytes out(c.size);
      try {
        evenOdd ? z.MaskEvenOdd(out, c.stride) : z.Mask(out, c.stride);
        // Reached only when nothing was thrown, so a case that should panic but doesn't fails
        // here. An accepted case that panics fails in the handler, where its message is compared
        // with the empty string.
        EXPECT_EQ(c.panic, "") << c.name;
      } catch (const base::PanicError& e) {
        EXPECT_EQ(e.message(), c.panic) << c.name;
      }
    }
  }
}

TEST(RasterizerMisuse, NegativeSizesCountAsZero) {
  // The product exceeds 32 bits, so it holds only if the multiplication itself is done in 64.
  EXPECT_EQ(cellCount(70000, 70000), 4'900'000'000);
  EXPECT_EQ(cellCount(-1, 5), 0);
  EXPECT_EQ(cellCount(5, INT_MIN), 0);
  Rasterizer z;
  z.Reset(-3, 5);
  // With a width of 0 there are no cells at all; LineTo must return before it computes a row
  // pointer.
  rect(-10, -10, 10, 10)(z);
  Bytes none;
  z.Mask(none, 0);
}

// Fractions are cut towards zero, so -3.7 gives -3. The last value, 2^30 - 64, is the largest
// float below the limit and must come through unchanged rather than saturated.
TEST(RasterizerNumbers, SaturatingConversion) {
  struct Case {
    float in;
    int want;
  } cases[] = {
      {NAN, 0},       {INFINITY, 1 << 30}, {-INFINITY, -(1 << 30)}, {1e30f, 1 << 30}, {-1e30f, -(1 << 30)},
      {3.7f, 3},      {-3.7f, -3},         {0.0f, 0},               {1073741760.0f, 1073741760},
  };
  for (const auto& c : cases) EXPECT_EQ(saturatingInt(c.in), c.want) << c.in;
}

TEST(RasterizerNumbers, NonFiniteSegmentsAddNothing) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float bad : {nan, inf, -inf}) {
    // Every segment of the second subpath touches the bad number, so only the square remains.
    std::pair<std::string, Draw> cases[] = {
        {"line end x", [=](Rasterizer& z) { z.MoveTo(0, 0), z.LineTo(bad, 3); }},
        {"line end y", [=](Rasterizer& z) { z.MoveTo(0, 0), z.LineTo(3, bad); }},
        {"move", [=](Rasterizer& z) { z.MoveTo(bad, 1), z.LineTo(bad, 3); }},
        {"quad control", [=](Rasterizer& z) { z.MoveTo(0, 0), z.QuadTo(bad, 2, 0, 4); }},
        {"cubic control", [=](Rasterizer& z) { z.MoveTo(0, 0), z.CubeTo(2, 0, 2, bad, 0, 4); }},
        {"cubic end", [=](Rasterizer& z) { z.MoveTo(0, 0), z.CubeTo(2, 0, 2, 4, 0, bad); }},
    };
    for (const auto& [name, draw] : cases) {
      // A bad control spoils the curve's last point too, since 0 times NaN or infinity is NaN. The
      // pen is then not finite, so the line that the mask call adds to close the subpath is
      // dropped as well.
      EXPECT_EQ(render(4, 4, both(rect(1, 1, 3, 3), draw), false), kSquare) << name << " " << bad;
    }
  }
}

TEST(RasterizerNumbers, HugeCoordinatesKeepTheirGeometry) {
  const float big = std::numeric_limits<float>::max();
  struct Case {
    std::string name;
    // same is a shape of modest size that must give the same bytes, since only the part inside the
    // 4 × 4 mask counts.
    Draw draw, same;
  } cases[] = {
      {"diagonal from far outside",
       [](Rasterizer& z) { z.MoveTo(-1e30f, -1e30f), z.LineTo(1e30f, 1e30f), z.LineTo(-1e30f, 1e30f); },
       [](Rasterizer& z) { z.MoveTo(-100, -100), z.LineTo(100, 100), z.LineTo(-100, 100); }},
      {"band wider than the float range", rect(-big, 1, big, 3), rect(-1, 1, 5, 3)},
      {"band beyond the int range", rect(-1e10f, 1, 1e10f, 3), rect(-1, 1, 5, 3)},
      // The slanted edge crosses rows 2 and 3 at x = 0 and runs billions of pixels per row.
      {"edge billions of columns wide",
       [](Rasterizer& z) { z.MoveTo(-5e9f, 0), z.LineTo(5e9f, 4), z.LineTo(-5e9f, 4); },
       rect(-1, 2, 5, 4)},
  };
  for (const auto& c : cases) {
    for (bool evenOdd : {false, true}) {
      // For the edge billions of columns wide the match relies on rounding: it moves 2.5e9 pixels
      // per row, so its slant takes only about a billionth of a pixel from the four visible
      // columns, far below half a level.
      EXPECT_EQ(render(4, 4, c.draw, evenOdd), render(4, 4, c.same, evenOdd)) << c.name;
    }
  }
}

}  // namespace
}  // namespace vec
