/*
 * Checks how the engine places and shades glyph bitmaps, where outlines meet a horizontal band,
 * and how curve points are computed, without drawing a real glyph. Plain functions answer the Core
 * Text and Core Graphics calls from globals that a test fills first, and note what the engine
 * asked for. A scriptedTable puts them in place and has to exist before makeCoreText, which binds
 * the table of that moment. The engine, declared later, is destroyed first and so still releases
 * through the same table.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qelo/internal/text/coretext.h"
#include "qelo/internal/text/coretext_script_test.h"

namespace text {
namespace {

using testing::fn;
using testing::scriptedTable;

// ---- a bitmap context that records what the engine asks of it
constexpr cfType kContext = 77;

// box and traits are replies set beforehand; the rest is what the engine passed. gray starts at
// -1, which no row expects, so a fill that never happens fails the comparison.
struct drawing {
  cgRect box;
  uint32_t traits = 0;
  // recorded
  int contexts = 0;
  uint64_t w = 0, h = 0, rowBytes = 0;
  uint32_t info = 0;
  bool smoothing = false;
  double gray = -1, scale = 0;
  cgPoint at;
};
drawing d;

cgRect box(cfType, uint32_t, const uint16_t*, cgRect* rects, int64_t n) {
  for (int64_t i = 0; i < n; i++) rects[i] = d.box;
  return d.box;
}
uint32_t traits(cfType) { return d.traits; }
cfType context(void*, uint64_t w, uint64_t h, uint64_t, uint64_t rowBytes, cfType, uint32_t info) {
  d.contexts++;
  d.w = w;
  d.h = h;
  d.rowBytes = rowBytes;
  d.info = info;
  return kContext;
}
void flag(cfType, bool) {}
void smoothFonts(cfType, bool on) { d.smoothing = on; }
void scaleCTM(cfType, double sx, double) { d.scale = sx; }
void fill(cfType, double r, double, double, double) { d.gray = r; }
void draw(cfType, const uint16_t*, const cgPoint* at, uint64_t, cfType) { d.at = at[0]; }
void release(cfType) {}

// Names not listed still resolve through the system loader. fn() erases each function's type, so
// the compiler cannot tell when a signature stops matching the engine's call.
testing::tableScript recordingContext() {
  return {.answers = {{"CTFontGetBoundingRectsForGlyphs", fn(&box)},
                      {"CTFontGetSymbolicTraits", fn(&traits)},
                      {"CGBitmapContextCreate", fn(&context)},
                      {"CGContextSetShouldAntialias", fn(&flag)},
                      {"CGContextSetShouldSmoothFonts", fn(&smoothFonts)},
                      {"CGContextSetAllowsFontSubpixelPositioning", fn(&flag)},
                      {"CGContextSetShouldSubpixelPositionFonts", fn(&flag)},
                      {"CGContextSetAllowsFontSubpixelQuantization", fn(&flag)},
                      {"CGContextSetShouldSubpixelQuantizeFonts", fn(&flag)},
                      {"CGContextScaleCTM", fn(&scaleCTM)},
                      {"CGContextSetRGBFillColor", fn(&fill)},
                      {"CTFontDrawGlyphs", fn(&draw)},
                      {"CGContextRelease", fn(&release)}}};
}

TEST(CoreTextGlyphImages, PlacementMarginsAndShading) {
  scriptedTable table(recordingContext());
  auto e = testing::makeCoreText();
  ASSERT_TRUE(e);
  // At scale 2 and subX 0.25 this box spans x 2.25 to 14.25 and y -4 to 14, rounded out to 13 by
  // 18 pixels. A margin of one makes that 15 by 20, with left 1 and top -15. The drawing position
  // is in unscaled units: x = (0.25 - 1) / 2 = -0.375 and y = (-15 + 20) / 2 = 2.5.
  const cgRect glyphBox{1, -2, 6, 9};
  struct row {
    const char* name;
    cgRect box;
    bool shaded;
    Shade shade;
    uint32_t traits;
    float scale, subX;
    // want
    int64_t left, top, w, h;
    bool smoothing;
    double gray;
    cgPoint at;
    bool color;
  };
  // Shade 4 turns smoothing on for a font not marked shaded and shade 5 turns it off for one that
  // is; the margin follows the smoothing used, not the font's flag. In the last row 2046 plus two
  // margins is exactly 2048, still drawn.
  const std::vector<row> rows = {
      {"no smoothing: a margin of one", glyphBox, false, 0, 0, 2, 0.25f, 1, -15, 15, 20, false, 0, {-0.375, 2.5}, false},
      {"smoothing: a margin of two", glyphBox, true, 0, 0, 2, 0.25f, 0, -16, 17, 22, true, 0, {0.125, 3}, false},
      {"smoothing greys by shade", glyphBox, true, 1, 0, 2, 0.25f, 0, -16, 17, 22, true, 0.5370987, {0.125, 3}, false},
      {"shade 3", glyphBox, true, 3, 0, 2, 0.25f, 0, -16, 17, 22, true, 0.8808250, {0.125, 3}, false},
      {"thickening shade on a plain font: white fill", glyphBox, false, 4, 0, 2, 0.25f, 0, -16, 17, 22, true, 1,
       {0.125, 3}, false},
      {"shade 5 switches a shaded font's smoothing off", glyphBox, true, 5, 0, 2, 0.25f, 1, -15, 15, 20, false, 0,
       {-0.375, 2.5}, false},
      {"colour glyphs: four bytes a pixel", glyphBox, false, 0, 1u << 13, 2, 0.25f, 1, -15, 15, 20, false, 0,
       {-0.375, 2.5}, true},
      {"2048 wide is drawn", {0, 0, 2046, 10}, false, 0, 0, 1, 0, -1, -11, 2048, 12, false, 0, {1, 1}, false},
  };
  for (const row& r : rows) {
    d = drawing{.box = r.box, .traits = r.traits};
    Font f{.Size = 16, .native = 1, .shaded = r.shaded};
    bitmap b = e->glyph(f, 3, r.scale, r.subX, r.shade, false);
    EXPECT_EQ(std::tie(b.left, b.top, b.w, b.h), std::tie(r.left, r.top, r.w, r.h)) << r.name;
    EXPECT_EQ(b.color, r.color) << r.name;
    EXPECT_FALSE(b.subpixel) << r.name;
    const int64_t bpp = r.color ? 4 : 1;
    EXPECT_EQ(b.pix.size(), static_cast<size_t>(r.w * r.h * bpp)) << r.name;
    EXPECT_EQ(d.w, static_cast<uint64_t>(r.w)) << r.name;
    EXPECT_EQ(d.h, static_cast<uint64_t>(r.h)) << r.name;
    EXPECT_EQ(d.rowBytes, static_cast<uint64_t>(r.w * bpp)) << r.name;
    // 16385 is 16384 + 1, big-endian 32-bit pixels with premultiplied alpha last; 7 is alpha only,
    // one byte a pixel.
    EXPECT_EQ(d.info, r.color ? 16385u : 7u) << r.name;
    EXPECT_EQ(d.smoothing, r.smoothing) << r.name;
    EXPECT_NEAR(d.gray, r.gray, 5e-7) << r.name;
    EXPECT_EQ(d.scale, r.scale) << r.name;
    EXPECT_DOUBLE_EQ(d.at.x, r.at.x) << r.name;
    EXPECT_DOUBLE_EQ(d.at.y, r.at.y) << r.name;
  }
}

// The margins count towards the limit: 2047 + 2 = 2049 is refused in either direction. The context
// count shows that the engine gives up before making a bitmap context, not after.
TEST(CoreTextGlyphImages, EmptyOrOversizedGlyphsDrawNothing) {
  scriptedTable table(recordingContext());
  auto e = testing::makeCoreText();
  ASSERT_TRUE(e);
  struct row {
    const char* name;
    cgRect box;
    float scale;
  };
  for (const row& r : std::vector<row>{{"a space", {0, 0, 0, 0}, 1},
                                       {"no height", {0, 0, 5, 0}, 1},
                                       {"2049 wide", {0, 0, 2047, 10}, 1},
                                       {"2049 high", {0, 0, 10, 2047}, 1},
                                       {"scale 0", {0, 0, 5, 5}, 0}}) {
    d = drawing{.box = r.box};
    bitmap b = e->glyph(Font{.Size = 16, .native = 1}, 3, r.scale, 0, 0, false);
    EXPECT_EQ(b.w * b.h, 0) << r.name;
    EXPECT_TRUE(b.pix.empty()) << r.name;
    EXPECT_EQ(d.contexts, 0) << r.name;
  }
}

// ---- outlines: a path of scripted elements
std::vector<std::vector<cgPoint>> pathPoints;
// Entry i belongs with entry i of pathPoints, which must be at least as long. The values are Core
// Graphics element types: 0 move, 1 line, 2 quadratic curve, 4 close.
std::vector<int32_t> pathKinds;
int pathsMade = 0;

// Counts the request even when the glyph has no outline and the result is 0.
cfType makePath(cfType, uint16_t, const void*) {
  pathsMade++;
  return pathKinds.empty() ? 0 : 55;
}
void applyPath(cfType, void* info, void (*callback)(void*, const cgPathElement*)) {
  for (size_t i = 0; i < pathKinds.size(); i++) {
    cgPathElement e{pathKinds[i], pathPoints[i].data()};
    callback(info, &e);
  }
}
void releasePath(cfType) {}

testing::tableScript scriptedPaths() {
  return {.answers = {{"CTFontCreatePathForGlyph", fn(&makePath)},
                      {"CGPathApply", fn(&applyPath)},
                      {"CGPathRelease", fn(&releasePath)}}};
}

// A 10-point square from three lines and a close: the left edge comes from the close alone.
void square() {
  pathKinds = {0, 1, 1, 1, 4};
  pathPoints = {{{0, -10}}, {{10, -10}}, {{10, 0}}, {{0, 0}}, {}};
}

TEST(CoreTextOutlines, ClosingEdgesAndCurvesMeetTheBand) {
  scriptedTable table(scriptedPaths());
  auto e = testing::makeCoreText();
  ASSERT_TRUE(e);
  Font f{.Size = 16, .native = 1};
  square();
  // The band misses the horizontal edges at -10 and 0 and crosses only x = 10, a drawn line, and x
  // = 0, the closing edge. Were the close ignored, lo would be 10.
  auto [lo, hi, ink] = e->inkInBand(f, 1, -6, -4);
  EXPECT_TRUE(ink);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 10);

  // A quadratic bulging to x = 10 between y -10 and 0: at its middle the
  // flattened curve reaches 10 (t = 1/2 is one of its sixteen points).
  pathKinds = {0, 2, 4};
  pathPoints = {{{0, -10}}, {{20, -5}, {0, 0}}, {}};
  auto [qlo, qhi, qink] = e->inkInBand(f, 2, -5.01f, -4.99f);
  EXPECT_TRUE(qink);
  EXPECT_EQ(qlo, 0);
  EXPECT_NEAR(qhi, 10, 0.01);

  // Glyph 3 is asked about the same band as glyph 1; under id 1 the cached square would answer
  // instead of the empty path.
  pathKinds.clear();
  auto [nlo, nhi, none] = e->inkInBand(f, 3, -6, -4);
  EXPECT_FALSE(none) << "no outline, no ink";
}

TEST(CoreTextOutlines, BandsAreFlattenedOnceUntilTheCacheFills) {
  scriptedTable table(scriptedPaths());
  auto e = testing::makeCoreText();
  ASSERT_TRUE(e);
  Font f{.Size = 16, .native = 1};
  square();
  // The counter is global, so an earlier test may have raised it.
  pathsMade = 0;
  e->inkInBand(f, 1, -6, -4);
  e->inkInBand(f, 1, -6, -4);
  EXPECT_EQ(pathsMade, 1);
  for (uint32_t g = 2; g <= 4096; g++) e->inkInBand(f, g, -6, -4);
  EXPECT_EQ(pathsMade, 4096);
  e->inkInBand(f, 1, -6, -4);
  EXPECT_EQ(pathsMade, 4096) << "4,096 entries: still a hit";
  e->inkInBand(f, 4097, -6, -4);  // the 4,097th key empties the cache
  e->inkInBand(f, 1, -6, -4);
  // 4,096 so far, one for glyph 4097 and one for glyph 1, which went when the cache was emptied;
  // had it stayed, the count would be 4,097.
  EXPECT_EQ(pathsMade, 4098);
}

TEST(CoreTextOutlines, BezierByRepeatedInterpolation) {
  const std::vector<cgPoint> cubic{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  struct row {
    double t;
    cgPoint want;
  };
  // At t = 1/16 the two points with x = 10 weigh 45/4096 and 1/4096, so x = 460/4096 =
  // 0.1123046875.
  for (const row& r : std::vector<row>{{0, {0, 0}}, {0.5, {5, 7.5}}, {1, {10, 0}}, {1.0 / 16, {0.1123046875, 1.7578125}}}) {
    cgPoint p = bezier(cubic, r.t);
    EXPECT_DOUBLE_EQ(p.x, r.want.x) << r.t;
    EXPECT_DOUBLE_EQ(p.y, r.want.y) << r.t;
  }
  EXPECT_DOUBLE_EQ(bezier(std::vector<cgPoint>{{3, 4}}, 0.7).x, 3);
}

}  // namespace
}  // namespace text
