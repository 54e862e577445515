/*
 * Checks the band renderer through the pixels it leaves, read back as B, G, R, A bytes. Drawing
 * tests build a small scene, render it and look at single pixels. The clip tests first render an
 * empty range, which gives the renderer its target and bounds, and then call push, pop,
 * clipCoverage and clipSolid directly. One table test compares the per-op pixel bounds used for
 * damage. The last two put non-finite numbers and out-of-range opacities into several op kinds.
 */
#include "qelo/internal/raster/band.h"

#include <gtest/gtest.h>

#include "qelo/internal/raster/testing_test.h"

namespace raster {
namespace {

using namespace raster::testing;

// Runs ops from..to-1 of s through one band renderer over the whole image.
Image band(const scene::Scene& s, int from, std::vector<scene::PixelRect> bounds = {}) {
  Image img = makeImage(s.Width, s.Height);
  // Bounds are looked up by op index, so there is one per op; the whole frame for each means that
  // no op is skipped.
  if (bounds.empty()) bounds.assign(s.Ops.size(), scene::Pixels(0, 0, s.Width, s.Height));
  renderer r;
  r.render(&img, &s, scene::Pixels(0, 0, s.Width, s.Height), from, int(s.Ops.size()), bounds, nullptr, nullptr);
  return img;
}

TEST(Band, FirstRangeClearsToThePremultipliedClearColour) {
  // Half-transparent red: premultiplied, 255 * 128 / 255 = 128, which lands in the third byte
  // because pixels are stored B, G, R, A.
  scene::Scene s = sceneOf(3, 2, {}, {255, 0, 0, 128});
  Image img = band(s, 0);
  EXPECT_EQ(at(img, 2, 1), (Bytes{0, 0, 128, 128}));
  Image later = band(sceneOf(3, 2, {fillOp({0, 0, 3, 2}, {0, 0, 0, 255})}), 1);
  EXPECT_EQ(at(later, 0, 0), (Bytes{0, 0, 0, 0}));  // a later range does not clear
}

TEST(Band, ClipsAreReplayedFromTheFirstOp) {
  scene::Scene s = sceneOf(10, 2, {clipOp({0, 0, 5, 2}), fillOp({0, 0, 10, 2}, {0, 0, 0, 255})});
  // The range starts after the clip, yet the clip must still cut the fill at column 5. That column
  // reads zero, not white, because a range from 1 does not clear.
  Image img = band(s, 1);
  EXPECT_EQ(at(img, 4, 0), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(at(img, 5, 0), (Bytes{0, 0, 0, 0}));
}

TEST(Band, UnmatchedPopAndUninvertibleClips) {
  scene::Scene s = sceneOf(4, 1, {popOp(), fillOp({0, 0, 4, 1}, {0, 0, 0, 255})});
  EXPECT_EQ(at(band(s, 0), 3, 0), (Bytes{0, 0, 0, 255}));

  scene::Op flat = clipOp({0, 0, 4, 1});
  // The matrix has determinant 0 * 1 - 0 * 0 = 0, so no inverse exists to carry a pixel back into
  // the clip's space.
  flat.Transform = scene::Affine{0, 0, 0, 1, 0, 0, 0, 0, true};  // zero width
  scene::Scene t = sceneOf(4, 1, {flat, fillOp({0, 0, 4, 1}, {0, 0, 0, 255}), popOp(),
                                  fillOp({0, 0, 1, 1}, {0, 0, 255, 255})});
  // The clip has to stay on the stack although nothing passes it: if push dropped it, the black
  // fill would show at column 3. After the pop the blue fill draws again.
  Image img = band(t, 0);
  EXPECT_EQ(at(img, 3, 0), (Bytes{255, 255, 255, 255}));  // nothing until the pop
  EXPECT_EQ(at(img, 0, 0), (Bytes{255, 0, 0, 255}));
}

TEST(Band, RectangleClipCoverageBoundsAndSolidSpan) {
  scene::Scene s = sceneOf(40, 10, {});
  Image img = makeImage(40, 10);
  renderer r;
  // Range 0..0 draws no op, but it sets the target and the full 40 x 10 bounds that push narrows
  // and pop restores.
  r.render(&img, &s, scene::Pixels(0, 0, 40, 10), 0, 0, {}, nullptr, nullptr);
  r.push(clipOp({10.25f, 0, 20, 10}));
  // The clip runs from x = 10.25 to 30.25: column 10 is covered from 10.25 to 11, which is 0.75,
  // and column 30 from 30 to 30.25, which is 0.25. The bounds take in both partial columns,
  // 10..31, while the solid span leaves them out, 11..30.
  EXPECT_EQ(r.clipCoverage(10, 3), 0.75f);
  EXPECT_EQ(r.clipCoverage(30, 3), 0.25f);
  for (int x = 11; x < 30; x++) EXPECT_EQ(r.clipCoverage(x, 3), 1) << x;
  EXPECT_EQ(r.x0, 10);
  EXPECT_EQ(r.x1, 31);
  EXPECT_EQ(r.clipSolid(3), (std::pair<int, int>{11, 30}));
  // In covered, an empty span sends each pixel of the row through clipCoverage, which is what a
  // slanted edge needs.
  scene::Op turned = clipOp({0, 0, 40, 10});
  turned.Transform = scene::Rotation(1);
  r.push(turned);
  auto [lo, hi] = r.clipSolid(3);
  EXPECT_LE(hi, lo);  // a transformed clip has no fully-inside span
  r.pop();
  r.pop();
  EXPECT_EQ(r.x0, 0);
  EXPECT_EQ(r.x1, 40);
}

TEST(Band, ContinuousClipRowCacheMatchesTheShape) {
  scene::Scene s = sceneOf(40, 40, {});
  Image img = makeImage(40, 40);
  renderer r;
  r.render(&img, &s, scene::Pixels(0, 0, 40, 40), 0, 0, {}, nullptr, nullptr);
  scene::Op c = clipOp({2, 2, 30, 30}, {10, 10, 10, 10});
  c.Continuous = true;
  r.push(c);
  shape sh = opShape(c.Rect, c.Radii, true);
  for (int pass = 0; pass < 2; pass++) {  // computed, then from the cache
    for (int y = 0; y < 40; y++) {
      auto [a, e] = solidSpan(sh, float(y), float(y) + 1);
      auto [lo, hi] = r.clipSolid(y);
      // Rows with no wholly inside column need only give an empty range; where that empty range
      // lies does not matter.
      if (e > a) {
        EXPECT_EQ(lo, a) << y;
        EXPECT_EQ(hi, e) << y;
      } else {
        EXPECT_LE(hi, lo) << y;
      }
    }
  }
}

TEST(Band, OpsOutsideTheBandAreNotDrawn) {
  // The fill would cover the pixel if drawn; it stays white because render goes by the given
  // bounds, not by the op's own rectangle.
  scene::Scene s = sceneOf(4, 4, {fillOp({0, 0, 4, 4}, {0, 0, 0, 255})});
  Image img = band(s, 0, {scene::Pixels(10, 10, 20, 20)});  // bounds say it lies elsewhere
  EXPECT_EQ(at(img, 1, 1), (Bytes{255, 255, 255, 255}));
}


TEST(Bounds, PixelBoundsTable) {
  scene::Op outer;
  outer.Kind = scene::KindShadow;
  outer.Rect = {50, 50, 10, 10};
  outer.Blur = 10;
  scene::Op inset = outer;
  inset.Inset = true;
  // An inset shadow is bounded by its cast, not by its rectangle: 40.5 - 1 = 39.5 gives column 39
  // and 70.5 + 1 = 71.5 gives column 72.
  inset.Cast = {40.5f, 40, 30, 30};
  scene::Op glyphsEmpty;
  glyphsEmpty.Kind = scene::KindGlyphs;
  scene::Op glyphsOutside = glyphsEmpty;
  glyphsOutside.End = 5;  // the scene holds one glyph
  scene::Op nan = fillOp({NAN, 0, 5, 5}, {});
  scene::Scene s = sceneOf(200, 200, {outer, inset, fillOp({10.5f, 10.5f, 5, 5}, {}), popOp(), clipOp({100, 100, 300, 50}),
                                      fillOp({0, 0, 200, 200}, {}), clipOp({500, 500, 10, 10}), fillOp({0, 0, 10, 10}, {}),
                                      popOp(), popOp(), glyphsEmpty, glyphsOutside, nan});
  s.Glyphs.resize(1);
  std::vector<scene::PixelRect> want = {
      scene::Pixels(33, 33, 77, 77),    // 16 beyond the rect, plus the pixel margin
      scene::Pixels(39, 39, 72, 71),    // the cast plus the margin
      scene::Pixels(9, 9, 17, 17),      //
      {},                               // unmatched pop
      scene::Pixels(99, 99, 200, 151),  // a push is its clip within the enclosing one
      scene::Pixels(99, 99, 200, 151),  //
      {},                               // a clip outside the frame
      {},                               //
      {},                               // pops
      {},                               //
      {},                               // empty run
      {},                               // a run leaving the glyph list
      {},                               // a NaN rectangle
  };
  // The table has an entry for each op, pops and undrawable ops included, since callers find an
  // op's bounds by its index.
  EXPECT_EQ(rendererPeer::opBounds(s), want);
}

}  // namespace
}  // namespace raster

namespace raster {
namespace {

using namespace raster::testing;

// Ops that carry a NaN or an infinity in a field they read draw nothing, and
// no such number reaches an int conversion.
TEST(Band, NonFiniteOpsDrawNothing) {
  const float bad[] = {NAN, INFINITY, -INFINITY};
  // The ops for one bad value share one scene, so a single pixel that is not white means that at
  // least one of them drew.
  for (float v : bad) {
    std::vector<scene::Op> ops;
    scene::Op f = fillOp({0, 0, 8, 8}, {0, 0, 0, 255});
    for (int field = 0; field < 4; field++) {
      scene::Op o = f;
      (field == 0 ? o.Rect.X : field == 1 ? o.Radii[2] : field == 2 ? o.Opacity : o.Transform.G) = v;
      if (field == 3) o.Transform.Set = true;
      ops.push_back(o);
    }
    scene::Op stripes = f;
    stripes.Paint = scene::PaintStripes;
    stripes.Gradient = {1, 0, v, 4};
    ops.push_back(stripes);
    scene::Op shadow = f;
    shadow.Kind = scene::KindShadow;
    shadow.Blur = v;
    ops.push_back(shadow);
    scene::Op image = f;
    image.Kind = scene::KindImage;
    image.Image = std::make_shared<scene::Image>(1, 1);
    image.Src = {0, 0, v, 1};
    ops.push_back(image);
    scene::Op glyphs;
    glyphs.Kind = scene::KindGlyphs;
    glyphs.End = 1;
    ops.push_back(glyphs);
    scene::Scene s = sceneOf(8, 8, ops);
    s.MaskAtlas = scene::NewAtlas(1, 4, 4);
    std::fill(s.MaskAtlas->Pix.begin(), s.MaskAtlas->Pix.end(), 255);
    // The glyph op itself holds finite numbers; the bad one sits in its glyph, so the check has to
    // reach the glyphs of the run.
    s.Glyphs.push_back({.X = v, .UW = 4, .VH = 4, .Color = {0, 0, 0, 255}});
    Image img = draw(s);
    for (int y = 0; y < 8; y++) {
      for (int x = 0; x < 8; x++) EXPECT_EQ(at(img, x, y), (Bytes{255, 255, 255, 255})) << v << " at " << x << "," << y;
    }
    // A clip of such numbers clips everything until its pop.
    scene::Scene c = sceneOf(8, 8, {clipOp({v, 0, 4, 4}), fillOp({0, 0, 8, 8}, {0, 0, 0, 255}), popOp(),
                                    fillOp({0, 0, 1, 1}, {0, 0, 0, 255})});
    Image ci = draw(c);
    EXPECT_EQ(at(ci, 5, 5), (Bytes{255, 255, 255, 255})) << v;
    EXPECT_EQ(at(ci, 0, 0), (Bytes{0, 0, 0, 255})) << v;
  }
}

}  // namespace
}  // namespace raster

namespace raster {
namespace {

using namespace raster::testing;

// An opacity outside 0..1 draws as the nearer end of the range: above 1 as
// opaque (never brighter), below 0 as nothing (never a negative amount of
// colour, nor a hole that adds to what it should clear).
TEST(Band, OpacityOutsideZeroToOneIsHeldToIt) {
  scene::Op back = fillOp({0, 0, 12, 12}, {40, 90, 200, 200});
  scene::Op plain = fillOp({2, 2, 8, 8}, {200, 60, 20, 180}, {3, 3, 3, 3});
  plain.Border = {1, 1, 1, 1};
  plain.BorderColor = {0, 0, 0, 150};
  scene::Op gradient = plain;
  gradient.Paint = scene::PaintOklab;
  gradient.Color2 = {20, 200, 60, 120};
  gradient.Gradient = {2, 2, 10, 10};
  scene::Op shadow = fillOp({3, 3, 6, 6}, {0, 0, 0, 160}, {2, 2, 2, 2});
  shadow.Kind = scene::KindShadow;
  shadow.Blur = 4;
  scene::Op image = fillOp({1.5f, 1.5f, 9, 9}, {}, {2, 2, 2, 2});
  image.Kind = scene::KindImage;
  image.Image = std::make_shared<scene::Image>(2, 2);
  // Premultiplied texels: no colour byte exceeds its alpha.
  image.Image->Pix = {200, 0, 0, 200, 0, 120, 0, 160, 0, 0, 90, 255, 30, 30, 30, 60};
  image.Src = {0, 0, 2, 2};
  scene::Op hole = fillOp({2.5f, 2.5f, 7, 7}, {}, {2, 2, 2, 2});
  hole.Kind = scene::KindHole;
  scene::Op rotated = plain;
  rotated.Transform = scene::Rotation(20);
  rotated.Transform.X = 3;
  scene::Op glyphs;
  glyphs.Kind = scene::KindGlyphs;
  glyphs.Paint = scene::PaintGradient;
  glyphs.Color = {255, 0, 0, 200};
  glyphs.Color2 = {0, 0, 255, 255};
  glyphs.Gradient = {0, 0, 12, 0};
  glyphs.End = 1;

  struct row {
    const char* name;
    scene::Op op;
  };
  const row rows[] = {{"plain fill with a border", plain}, {"gradient fill", gradient}, {"shadow", shadow},
                      {"image", image},                    {"hole", hole},              {"transformed fill", rotated},
                      {"gradient glyphs", glyphs}};
  struct level {
    float opacity, as;  // as < 0: the op draws nothing
  };
  // 1e30 and -1e-30 are the extremes: a huge value must not spoil the blend, and a value just
  // below 0 must already draw nothing.
  const level levels[] = {{1.5f, 1}, {1e30f, 1}, {-0.5f, -1}, {-1e-30f, -1}};
  for (const row& r : rows) {
    for (level l : levels) {
      auto make = [&](float opacity, bool with) {
        scene::Op op = r.op;
        op.Opacity = opacity;
        scene::Scene s = sceneOf(12, 12, with ? std::vector<scene::Op>{back, op} : std::vector<scene::Op>{back});
        s.MaskAtlas = scene::NewAtlas(1, 8, 8);
        std::fill(s.MaskAtlas->Pix.begin(), s.MaskAtlas->Pix.end(), 200);
        s.Glyphs.push_back({.X = 2, .Y = 2, .UW = 8, .VH = 8, .Color = {0, 0, 0, 255}});
        return draw(s);
      };
      // For 1.5 the reference is the op at opacity 1; for -0.5 it is the background fill alone,
      // without the op.
      Image got = make(l.opacity, true), want = make(l.as, l.as >= 0);
      // Differing pixels are counted so that a mismatch is reported once per op and level, not up
      // to 144 times.
      int differ = 0;
      for (int y = 0; y < 12; y++) {
        for (int x = 0; x < 12; x++) differ += at(got, x, y) != at(want, x, y);
      }
      EXPECT_EQ(differ, 0) << r.name << " at opacity " << l.opacity << ": pixels unlike the nearer end of 0..1";
    }
  }
}

}  // namespace
}  // namespace raster
