#include <gtest/gtest.h>

#include "qelo/internal/raster/band.h"
#include "qelo/internal/raster/testing_test.h"

namespace raster {
namespace {

using namespace raster::testing;

// A scene with one glyph op over a mask atlas of 4 x 1 texels (255, 128, 0, 64)
// and a colour atlas whose first texel is (255, 0, 0, 255).
scene::Scene textScene(scene::Glyph g, scene::Op op = {}) {
  scene::Scene s = sceneOf(8, 2, {});
  s.MaskAtlas = scene::NewAtlas(1, 4, 1);
  s.MaskAtlas->Pix = {255, 128, 0, 64};
  s.ColorAtlas = scene::NewAtlas(4, 2, 1);
  s.ColorAtlas->Pix = {255, 0, 0, 255, 0, 0, 0, 0};
  s.Glyphs.push_back(g);
  op.Kind = scene::KindGlyphs;
  op.Start = 0;
  op.End = 1;
  s.Ops.push_back(op);
  return s;
}

scene::Glyph maskGlyph(float x, scene::Color c = {0, 0, 0, 255}) {
  scene::Glyph g;
  g.X = x;
  g.UW = 4;
  g.VH = 1;
  g.W = 4;
  g.H = 1;
  g.Color = c;
  return g;
}

TEST(Glyphs, OpaqueTextTakesTheFastPath) {
  Image img = draw(textScene(maskGlyph(0)));
  EXPECT_EQ(at(img, 0, 0), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(at(img, 1, 0), (Bytes{127, 127, 127, 255}));
  EXPECT_EQ(at(img, 2, 0), (Bytes{255, 255, 255, 255}));
}

// Runs of a glyph mask are drawn several pixels at a time or with a result
// kept from the pixel before; every pixel must still equal the same mask value
// drawn alone. Each value appears twice in a row over a background of one colour.
TEST(Glyphs, WideMasksBlendAsSinglePixelsDo) {
  auto maskScene = [](int w, scene::Color c, uint16_t u, uint16_t width) {
    scene::Scene s = sceneOf(w, 1, {});
    s.Clear = {30, 60, 90, 200};
    s.MaskAtlas = scene::NewAtlas(1, 512, 1);
    for (int i = 0; i < 512; i++) s.MaskAtlas->Pix[size_t(i)] = uint8_t(i / 2);
    scene::Glyph g;
    g.X = w == 1 ? 0 : 1;
    g.U = u, g.UW = width, g.VH = 1, g.W = width, g.H = 1;
    g.Color = c;
    s.Glyphs.push_back(g);
    s.Ops.push_back({.Kind = scene::KindGlyphs, .Start = 0, .End = 1});
    return s;
  };
  for (scene::Color c : {scene::Color{200, 90, 40, 255}, scene::Color{200, 90, 40, 128}}) {
    Image wide = draw(maskScene(520, c, 0, 512));
    for (int k = 0; k < 256; k++) {
      Image alone = draw(maskScene(1, c, uint16_t(2 * k), 1));
      ASSERT_EQ(at(wide, 1 + 2 * k, 0), at(alone, 0, 0)) << "mask " << k << ", alpha " << int(c.A);
      ASSERT_EQ(at(wide, 2 + 2 * k, 0), at(alone, 0, 0)) << "mask " << k << ", alpha " << int(c.A);
    }
  }
}

TEST(Glyphs, PlacedAtRoundedPositions) {
  EXPECT_EQ(at(draw(textScene(maskGlyph(1.5f))), 2, 0), (Bytes{0, 0, 0, 255}));   // 1.5 -> 2
  EXPECT_EQ(at(draw(textScene(maskGlyph(-0.5f))), 0, 0), (Bytes{127, 127, 127, 255}));  // -0.5 -> -1
}

TEST(Glyphs, PaintsAndOpacity) {
  scene::Op striped;
  striped.Paint = scene::PaintStripes;
  striped.Opacity = 0.5f;
  EXPECT_EQ(at(draw(textScene(maskGlyph(0), striped)), 0, 0), (Bytes{0, 0, 0, 255}));  // own colour, opacity ignored

  scene::Op gradient;
  gradient.Paint = scene::PaintGradient;
  gradient.Color = {255, 0, 0, 255};
  gradient.Color2 = {255, 0, 0, 255};
  gradient.Gradient = {0, 0, 8, 0};
  EXPECT_EQ(at(draw(textScene(maskGlyph(0), gradient)), 0, 0), (Bytes{0, 0, 255, 255}));
  scene::Glyph colored = maskGlyph(0);
  colored.Colored = true;
  colored.UW = 1;
  EXPECT_EQ(at(draw(textScene(colored, gradient)), 0, 0), (Bytes{0, 0, 255, 255}));  // keeps its own texels
}

TEST(Glyphs, CoverageCorrection) {
  scene::Scene thin = textScene(maskGlyph(0));
  thin.Glyphs[0].Thin = true;
  EXPECT_LT(at(draw(thin), 1, 0)[0], 127);  // boosted even with zero parameters

  scene::Glyph sub = maskGlyph(0);
  sub.Subpixel = true;
  sub.UW = 1;
  EXPECT_EQ(at(draw(textScene(sub)), 0, 0), (Bytes{255, 255, 0, 255}));
}

TEST(Glyphs, OutOfRangeRectanglesAndRunsDrawNothing) {
  scene::Glyph wide = maskGlyph(0);
  wide.UW = 5;  // one texel past the atlas
  EXPECT_EQ(at(draw(textScene(wide)), 0, 0), (Bytes{255, 255, 255, 255}));
  scene::Op run;
  run.End = 3;  // the scene holds one glyph
  scene::Scene s = textScene(maskGlyph(0));
  s.Ops[0].End = 3;
  EXPECT_EQ(at(draw(s), 0, 0), (Bytes{255, 255, 255, 255}));
  s.Ops[0].Start = -1;
  s.Ops[0].End = 1;
  EXPECT_EQ(at(draw(s), 0, 0), (Bytes{255, 255, 255, 255}));
  scene::Scene noAtlas = textScene(maskGlyph(0));
  noAtlas.MaskAtlas.reset();
  EXPECT_EQ(at(draw(noAtlas), 0, 0), (Bytes{255, 255, 255, 255}));
}

scene::Op imageOp(std::shared_ptr<scene::Image> img, scene::Rect r, scene::Rect src) {
  scene::Op op;
  op.Kind = scene::KindImage;
  op.Image = std::move(img);
  op.Rect = r;
  op.Src = src;
  return op;
}

// A 2 x 2 image: red channel 0, 40 / 80, 120; opaque.
std::shared_ptr<scene::Image> quad() {
  auto img = std::make_shared<scene::Image>(2, 2);
  img->Pix = {0, 0, 0, 255, 40, 0, 0, 255, 80, 0, 0, 255, 120, 0, 0, 255};
  return img;
}

TEST(Images, BilinearSamplingRepeatsTheEdges) {
  Image img = draw(sceneOf(4, 4, {imageOp(quad(), {0, 0, 4, 4}, {0, 0, 2, 2})}));
  // Source points 0.25, 0.75, 1.25, 1.75 in x: edge texels repeat, inner ones mix 3:1.
  const uint8_t row0[4] = {0, 10, 30, 40};
  for (int x = 0; x < 4; x++) EXPECT_EQ(at(img, x, 0)[2], row0[x]) << x;
  EXPECT_EQ(at(img, 0, 3)[2], 80);
}

TEST(Images, DegenerateImagesDrawNothing) {
  Bytes white{255, 255, 255, 255};
  auto shortPix = quad();
  shortPix->Pix.resize(8);  // fewer bytes than 4 W H
  for (const scene::Op& op : {imageOp(nullptr, {0, 0, 4, 4}, {0, 0, 2, 2}), imageOp(quad(), {0, 0, 4, 4}, {0, 0, 0, 2}),
                              imageOp(shortPix, {0, 0, 4, 4}, {0, 0, 2, 2})}) {
    EXPECT_EQ(at(draw(sceneOf(4, 4, {op})), 1, 1), white);
  }
}

TEST(Images, SourceLimitsStayInsideTheImageOnEverySide) {
  // A source rectangle left of and above the image samples its first texel.
  Image img = draw(sceneOf(2, 2, {imageOp(quad(), {0, 0, 2, 2}, {-5, -5, 2, 2})}));
  EXPECT_EQ(at(img, 1, 1)[2], 0);
  Image far = draw(sceneOf(2, 2, {imageOp(quad(), {0, 0, 2, 2}, {7, 7, 2, 2})}));
  EXPECT_EQ(at(far, 0, 0)[2], 120);
}

// Icons drawn many times share their samples only where they sample
// alike: each placement in one frame equals that placement drawn alone.
TEST(Images, RepeatedPlacementsEqualEachDrawnAlone) {
  auto pattern = [](uint8_t seed) {
    auto img = std::make_shared<scene::Image>(6, 6);
    for (size_t i = 0; i < img->Pix.size(); i += 4) {
      uint8_t a = i / 4 % 5 == 0 ? 0 : uint8_t(80 + i * seed % 176);
      img->Pix[i] = uint8_t(i * 7 * seed % (a + 1)), img->Pix[i + 1] = uint8_t(i * 3 % (a + 1));
      img->Pix[i + 2] = uint8_t(i * seed % (a + 1)), img->Pix[i + 3] = a;
    }
    return img;
  };
  auto one = pattern(3), twin = pattern(5);  // same size, other pixels
  std::vector<scene::Op> ops;
  auto add = [&](std::shared_ptr<scene::Image> img, float dx, float dy, float size, bool gray, float radius) {
    float x = float(ops.size() % 6) * 12 + dx, y = float(ops.size() / 6) * 12 + dy;
    scene::Op op = imageOp(std::move(img), {x, y, size, size}, {0, 0, 6, 6});
    op.Grayscale = gray;
    op.Radii = {radius, radius, radius, radius};
    ops.push_back(op);
  };
  for (int round = 0; round < 2; round++) {
    add(one, 1, 1, 9, false, 0);
    add(one, 1, 1, 9, false, 3);  // the same samples under another shape
    // Another phase or scale over the same pixel rectangle samples other texels.
    add(one, 1.25f, 1, 8.75f, false, 0);
    add(one, 1, 1.5f, 8.5f, false, 0);
    add(one, 1, 1, 8.5f, false, 0);
    add(one, 1, 1, 9, true, 0);
    add(twin, 1, 1, 9, false, 0);
    add(twin, 2, 2, 9, false, 0);
  }
  Image all = draw(sceneOf(72, 36, ops));
  for (size_t i = 0; i < ops.size(); i++) {
    Image alone = draw(sceneOf(72, 36, {ops[i]}));
    int x0 = int(i % 6) * 12, y0 = int(i / 6) * 12;
    for (int y = y0; y < y0 + 12; y++) {
      for (int x = x0; x < x0 + 12; x++) ASSERT_EQ(at(all, x, y), at(alone, x, y)) << "op " << i << " at " << x << "," << y;
    }
  }
}

TEST(Images, GrayscaleKeepsAlpha) {
  auto img = std::make_shared<scene::Image>(1, 1);
  img->Pix = {100, 0, 0, 128};
  scene::Op op = imageOp(img, {0, 0, 1, 1}, {0, 0, 1, 1});
  op.Grayscale = true;
  Image out = draw(sceneOf(1, 1, {op}, {0, 0, 0, 0}));
  Bytes p = at(out, 0, 0);
  EXPECT_EQ(p[3], 128);
  EXPECT_EQ(p[0], p[2]);
  EXPECT_EQ(p[2], q(0.2126f * 100 / 255));
}

}  // namespace
}  // namespace raster
