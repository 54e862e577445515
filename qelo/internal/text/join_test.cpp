/*
 * Draws runs of glyphs through a System with a test engine, then reads the composed image back
 * from the mask atlas or looks at the keys it is stored under. GlyphRun fetches the single glyphs
 * first, adds their coverages into one bitmap and puts that into the atlas. The cases check
 * refusals, sums, keys, the size limit and the ink test of Shares.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelo/internal/text/glyph_engine_test.h"
#include "qelo/internal/text/system.h"

namespace text {
namespace {

using testing::glyphSystem;

// The bytes of an image in its atlas, row after row.
std::vector<uint8_t> bytesOf(const scene::Atlas& a, const GlyphImage& g) {
  std::vector<uint8_t> out;
  for (int y = g.Y; y < g.Y + g.H; y++) {
    // Counts one byte a pixel, so it suits an atlas whose BPP is 1.
    for (int x = g.X; x < g.X + g.W; x++) out.push_back(a.Pix[size_t(y) * a.W + x]);
  }
  return out;
}

TEST(TextGlyphRuns, NoGlyphsOrMismatchedPens) {
  glyphSystem s;
  Font f;
  std::vector<uint32_t> ids = {1, 2, 3};
  std::vector<float> two = {0, 5};
  EXPECT_FALSE(s.sys->GlyphRun(&f, {}, {}, 1, 0, false).OK);
  EXPECT_FALSE(s.sys->GlyphRun(&f, ids, two, 1, 0, false).OK);
  // Two ids match the two pens here, so that only the missing font can refuse the run.
  EXPECT_FALSE(s.sys->GlyphRun(nullptr, std::span(ids).first(2), two, 1, 0, false).OK);
  EXPECT_FALSE(s.sys->JoinsGlyphs());
}

TEST(TextGlyphRuns, CoveragesAddUpToAtMostFull) {
  glyphSystem s;
  Font f;
  s.eng->sizes = {{1, {2, 1}}, {2, {2, 1}}, {3, {2, 1}}};
  s.eng->pixels = {{1, {200, 0}}, {2, {100, 0}}, {3, {100, 100}}};
  std::vector<float> same = {4, 4};
  struct Case {
    std::vector<uint32_t> ids;
    std::vector<uint8_t> want;
  } cases[] = {{{1, 2}, {255, 0}}, {{2, 3}, {200, 100}}};
  // Equal pens lay the images on top of one another: 200 + 100 is cut to 255, and 100 + 100 stays
  // 200.
  for (const Case& c : cases) {
    GlyphImage run = s.sys->GlyphRun(&f, c.ids, same, 1, 0, false);
    ASSERT_TRUE(run.OK);
    EXPECT_EQ(bytesOf(*s.sys->MaskAtlas, run), c.want);
    // Left counts from the floor of the first pen, so the pen at 4 does not show in it.
    EXPECT_EQ(run.Left, 1);
    EXPECT_EQ(run.Top, -1);
  }
}

TEST(TextGlyphRuns, ComposedOnceAFrameAndKeyedByPlacement) {
  glyphSystem s;
  Font f{.shaded = true};
  s.eng->phases = 3;
  s.eng->round = false;
  std::vector<uint32_t> ids = {36, 72};
  std::vector<float> xs = {10.3f, 18.9f};
  ASSERT_TRUE(s.sys->GlyphRun(&f, ids, xs, 2, 3, false).OK);
  // 512 is the scale key and 3 the shade. The pens floor to 10 and 18, hence offsets 0 and 8; with
  // three phases and no rounding, .3 falls in phase 0 and .9 in phase 2.
  EXPECT_EQ(systemTestPeer::runKeys(*s.sys), std::vector<std::string>{"5123 36@0+0 72@8+2"});
  uint64_t version = s.sys->MaskAtlas->Version();
  ASSERT_TRUE(s.sys->GlyphRun(&f, ids, xs, 2, 3, false).OK);
  EXPECT_EQ(s.sys->MaskAtlas->Version(), version) << "the second request is a hit";

  glyphSystem r;
  // With one phase and rounding, 10.9 is carried to the next pixel, so its offset is 1 and its
  // phase 0.
  std::vector<float> carried = {10.2f, 10.9f};
  r.eng->sizes[0] = {0, 0};  // glyph 0 has no image but keeps its place in the key
  ASSERT_TRUE(r.sys->GlyphRun(&f, std::vector<uint32_t>{5, 6}, carried, 1, 0, false).OK);
  ASSERT_TRUE(r.sys->GlyphRun(&f, std::vector<uint32_t>{0, 6}, carried, 1, 0, false).OK);
  auto keys = systemTestPeer::runKeys(*r.sys);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"2560 0@0+0 6@1+0", "2560 5@0+0 6@1+0"}));
}

TEST(TextGlyphRuns, AGlyphWithoutImageIsLeftOutOfTheBitmap) {
  glyphSystem s;
  Font f;
  s.eng->sizes = {{0, {0, 0}}, {1, {2, 1}}};
  GlyphImage run = s.sys->GlyphRun(&f, std::vector<uint32_t>{0, 1}, std::vector<float>{0, 3}, 1, 0, false);
  ASSERT_TRUE(run.OK);
  EXPECT_EQ(run.W, 2);
  EXPECT_EQ(run.Left, 4) << "3 from the base plus the glyph's own 1";
}

TEST(TextGlyphRuns, ARunTooWideForAnyAtlasIsNotMade) {
  glyphSystem s;
  Font f;
  std::vector<uint32_t> ids = {1, 1};
  // Glyphs of 8 pixels at 1 right of their pens: the run spans 1 to last + 9.
  GlyphImage hopeless = s.sys->GlyphRun(&f, ids, std::vector<float>{0, 4088}, 1, 0, false);
  EXPECT_FALSE(hopeless.OK);
  EXPECT_FALSE(s.sys->Full()) << "4096 columns and a padding column never fit";

  std::vector<float> widest = {0, 4087};
  // A last pen of 4087 makes the run 4095 wide, exactly the limit; it fails for want of room,
  // which Full reports and MakeRoom provides.
  EXPECT_FALSE(s.sys->GlyphRun(&f, ids, widest, 1, 0, false).OK);
  ASSERT_TRUE(s.sys->Full());
  s.sys->MakeRoom();
  GlyphImage run = s.sys->GlyphRun(&f, ids, widest, 1, 0, false);
  EXPECT_TRUE(run.OK);
  EXPECT_EQ(run.W, 4095);
}

TEST(TextGlyphRuns, InkInCommon) {
  glyphSystem s;
  Font f;
  s.eng->sizes = {{1, {2, 1}}, {2, {2, 1}}};
  s.eng->pixels = {{1, {0, 9}}, {2, {9, 0}}};
  s.eng->colored = {3};
  GlyphImage a = s.sys->Glyph(&f, 1, 1, 0, 0, false);  // ink in its right pixel
  GlyphImage b = s.sys->Glyph(&f, 2, 1, 0, 0, false);  // ink in its left pixel
  GlyphImage color = s.sys->Glyph(&f, 3, 1, 0, 0, false);
  struct Case {
    std::string name;
    GlyphImage a;
    float ax;
    GlyphImage b;
    float bx;
    bool shares;
  } cases[] = {
      {"ink over ink", a, 0, b, 1, true},
      {"ink over nothing", a, 0, b, 0, false},
      {"apart", a, 0, b, 5, false},
      {"truncated toward zero", a, 0, b, 1.9f, true},
      {"a colour image never shares", color, 0, color, 0, false},
      {"no image", GlyphImage{}, 0, b, 0, false},
  };
  // A pen of 1.9 cut to 1 shares the ink; rounded to 2, the boxes would not even meet.
  for (const Case& c : cases) EXPECT_EQ(s.sys->Shares(c.a, c.ax, 0, c.b, c.bx, 0), c.shares) << c.name;
  GlyphImage outside = a;
  // The overlap is worked out from pens and sizes and is still there, so only the check against
  // the atlas bounds stops the read.
  outside.X = 60000;
  EXPECT_FALSE(s.sys->Shares(outside, 0, 0, b, 1, 0)) << "an image that is not in the atlas reads nothing";
}

}  // namespace
}  // namespace text
