/*
 * Checks the value types and helpers behind a drawn scene by comparing their results with figures
 * worked out by hand. The early tests cover pure geometry, colour and coverage functions. The
 * middle ones build a Scene or an Image and watch what survives a reset or a resize, and the last
 * follow a backdrop blur from its geometry to sampling. The tests share no fixture, so they can
 * run in any order. Many expectations compare floats exactly, so rearranging the arithmetic in a
 * helper can fail a test though the result is as good.
 */
#include "qelo/internal/scene/scene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace scene {
namespace {

// The radii run clockwise from the top left, so the left side joins entries 0 and 3. In the first
// case 30 + 30 = 60 exceeds the height 40, and 30 × 40 / 60 = 20.
TEST(Radii, FitScalesAdjacentCornersToTheShortestSide) {
  struct Case {
    Rect r;
    Radii in, want;
  } cases[] = {
      {{0, 0, 100, 40}, {30, 30, 30, 30}, {20, 20, 20, 20}},  // left side: 40 / 60
      {{0, 0, 100, 40}, {10, 5, 10, 5}, {10, 5, 10, 5}},      // already fit
      {{0, 0, 100, 40}, {-5, 5, 5, 5}, {0, 5, 5, 5}},         // negative comes back 0
      {{0, 0, 10, 100}, {10, 10, 0, 0}, {5, 5, 0, 0}},        // top side: 10 / 20
  };
  for (const Case& c : cases) EXPECT_EQ(FitRadii(c.r, c.in), c.want);
}

// The widths are top, right, bottom, left: x moves by 8, y by 2, the width becomes 100 - 4 - 8 =
// 88 and the height 100 - 2 - 6 = 92. A corner loses the larger of the two widths that meet there,
// so the top left keeps 10 - max(2, 8) = 2.
TEST(Radii, InnerEdgeOfABorder) {
  auto [r, radii] = InnerRadii({0, 0, 100, 100}, {10, 10, 10, 10}, {2, 4, 6, 8});
  EXPECT_EQ(r.X, 8);
  EXPECT_EQ(r.Y, 2);
  EXPECT_EQ(r.W, 88);
  EXPECT_EQ(r.H, 92);
  EXPECT_EQ(radii, (Radii{2, 6, 4, 2}));
  // Negative radii keep their sign while their size shrinks: -10 with a width of 8 gives -2.
  auto [cr, cradii] = InnerRadii({0, 0, 100, 100}, {-10, -10, -10, -10}, {2, 4, 6, 8});
  EXPECT_EQ(cr.W, 88);
  EXPECT_EQ(cradii, (Radii{-2, -6, -4, -2}));
  auto [wr, wradii] = InnerRadii({0, 0, 100, 100}, {10, 10, 10, 10}, {12, 0, 0, 0});
  EXPECT_EQ(wradii[0], 0);  // a border wider than the radius
  // The bottom right corner touches only sides of width 0, so its radius is untouched.
  EXPECT_EQ(wradii[2], 10);
}

TEST(Rect, IntersectAndContains) {
  // Disjoint rectangles give a zero size, not a negative one, placed at the larger of the two
  // origins.
  Rect d = Rect{0, 0, 10, 10}.Intersect({20, 30, 5, 5});
  EXPECT_EQ(d.X, 20);
  EXPECT_EQ(d.Y, 30);
  EXPECT_EQ(d.W, 0);
  EXPECT_EQ(d.H, 0);
  // The overlap runs from x = 5 to 10 and from y = 2 to 5, hence 5 by 3.
  Rect o = Rect{0, 0, 10, 10}.Intersect({5, 2, 10, 3});
  EXPECT_EQ(o.X, 5);
  EXPECT_EQ(o.W, 5);
  EXPECT_EQ(o.H, 3);
  Rect r{1, 2, 3, 4};
  EXPECT_TRUE(r.Contains(1, 2));
  // The right edge, 1 + 3 = 4, lies outside: a rectangle owns its left and top edges, so
  // neighbours never both claim a point.
  EXPECT_FALSE(r.Contains(4, 2));
  // Comparisons with NaN are false, so a test for W <= 0 alone would call this rectangle
  // non-empty.
  Rect nan{0, 0, NAN, 5};
  EXPECT_TRUE(nan.Empty());
  EXPECT_TRUE((Rect{0, 0, NAN, 5}).Empty());
}

TEST(Color, PremulAppliesOpacity) {
  auto c = Color{255, 0, 51, 255}.Premul(0.5f);
  EXPECT_EQ(c[0], 0.5f);
  // 51 / 255 = 0.2, then halved; the opacity scales the colour channels and alpha alike.
  EXPECT_EQ(c[2], 0.2f * 0.5f);
  EXPECT_EQ(c[3], 0.5f);
}

// A zero opacity stands for a field nobody set, so it reads as 1, and -0.0 equals zero and does
// the same. The smallest step below zero gives 0 instead, and so does NaN.
TEST(Op, OpacityIsHeldToZeroToOneAndZeroIsOpaque) {
  struct row {
    float opacity, want;
  };
  const row rows[] = {{0, 1},    {-0.0f, 1}, {0.5f, 0.5f}, {1, 1},        {1.5f, 1},     {INFINITY, 1},
                      {-0.5f, 0}, {-1e-30f, 0}, {-INFINITY, 0}, {NAN, 0}, {1e-30f, 1e-30f}};
  for (row r : rows) {
    Op op;
    op.Opacity = r.opacity;
    EXPECT_EQ(OpacityOf(op), r.want) << r.opacity;
  }
}

TEST(TextCoverage, ZeroParametersLeaveCoverageAlone) {
  std::array<float, 4> g{};
  // Exact equality matters here: with no contrast, boost or gamma the coverage must come back
  // unchanged.
  for (float a : {0.0f, 0.25f, 0.5f, 1.0f}) EXPECT_EQ(TextCoverage(a, {0, 0, 0}, 0, 0, g), a);
  // White text gets no contrast: k = 0.
  EXPECT_EQ(TextCoverage(0.5f, {1, 1, 1}, 1, 0, g), 0.5f);
  // Dark text gets the full contrast: e = a (1 + k) / (1 + k a) with k = 1.
  EXPECT_FLOAT_EQ(TextCoverage(0.5f, {0, 0, 0}, 1, 0, g), 1.0f / 1.5f);
  // A thin glyph's boost applies without any contrast.
  EXPECT_FLOAT_EQ(TextCoverage(0.5f, {1, 1, 1}, 0, 0.5f, g), 0.75f / 1.25f);
  // The three subpixels go through the same curve one by one; the ends 0 and 1 stay fixed while
  // 0.5 rises to 1 / 1.5.
  auto sub = SubpixelCoverage({1, 0.5f, 0}, {0, 0, 0}, 1, 0, g);
  EXPECT_EQ(sub[0], 1);
  EXPECT_FLOAT_EQ(sub[1], 1.0f / 1.5f);
  EXPECT_EQ(sub[2], 0);
}

TEST(Scene, ResetKeepsScaleTextAtlasesAndStorage) {
  Scene s;
  s.Scale = 2;
  s.Text.Contrast = 0.5f;
  s.MaskAtlas = NewAtlas(1, 4, 4);
  s.ColorAtlas = NewAtlas(4, 1, 1);
  auto img = std::make_shared<Image>(1, 1);
  s.Ops.resize(10);
  // The op now shares ownership of the image, so the count of 1 below shows that Reset destroyed
  // the op and did not merely hide it.
  s.Ops[3].Image = img;
  s.Effects.resize(2);
  s.Glyphs.resize(5);
  // Keeping the capacity lets the next frame fill the list without allocating again.
  size_t capacity = s.Ops.capacity();
  s.Reset(10, 20, {1, 2, 3, 4});
  EXPECT_EQ(s.Width, 10);
  EXPECT_EQ(s.Height, 20);
  EXPECT_EQ(s.Clear, (Color{1, 2, 3, 4}));
  EXPECT_TRUE(s.Ops.empty());
  EXPECT_TRUE(s.Glyphs.empty());
  EXPECT_TRUE(s.Effects.empty());
  EXPECT_EQ(s.Ops.capacity(), capacity);
  EXPECT_EQ(img.use_count(), 1);  // the scene holds no reference to the image any more
  EXPECT_EQ(s.Scale, 2);
  EXPECT_EQ(s.Text.Contrast, 0.5f);
  EXPECT_TRUE(s.MaskAtlas && s.ColorAtlas);
}

TEST(Scene, HasTransformsLooksAtOpsAndGlyphs) {
  Scene s;
  s.Ops.resize(2);
  s.Glyphs.resize(2);
  EXPECT_FALSE(s.HasTransforms());
  // Only the last glyph is turned, so the search must go past the ops and the first glyph to find
  // it.
  s.Glyphs[1].Transform = Rotation(30);
  EXPECT_TRUE(s.HasTransforms());
}

TEST(Image, IdsAreUniqueAndVersionsRise) {
  auto a = std::make_shared<Image>(2, 2);
  auto b = NewImage(Picture{.Format = PixelFormat::Gray, .Bounds = Pixels(0, 0, 1, 1), .Stride = 1, .Pix = {7}});
  EXPECT_NE(a->ID(), b->ID());
  EXPECT_GT(a->ID(), 0u);
  EXPECT_EQ(a->Version(), 1u);
  a->Pix[0] = 9;
  // The address is kept to prove that shrinking from 16 bytes to 4 reuses the buffer.
  const uint8_t* mem = a->Pix.data();
  a->Resize(1, 1);
  EXPECT_EQ(a->Version(), 2u);
  EXPECT_EQ(a->Pix.data(), mem);  // smaller: same memory, same contents
  EXPECT_EQ(a->Pix[0], 9);
  EXPECT_EQ(a->Pix.size(), 4u);
  a->Resize(3, 3);
  EXPECT_EQ(a->Version(), 3u);
  // Growing to 3 × 3 × 4 = 36 bytes clears everything, including the 9 written before.
  EXPECT_EQ(a->Pix, std::vector<uint8_t>(36));
  a->Resize(-2, 5);  // negative sizes count as 0
  EXPECT_EQ(a->W, 0);
  EXPECT_TRUE(a->Pix.empty());
  a->Changed();
  // The resize to a negative size counted as version 4, and Changed adds one more.
  EXPECT_EQ(a->Version(), 5u);
}

TEST(Image, NewImageSharesPremultipliedMemoryAndConvertsTheRest) {
  std::vector<uint8_t> pix = {1, 2, 3, 4, 5, 6, 7, 8};
  // Moving a vector keeps its buffer, so equal addresses show that the pixels were never copied.
  const uint8_t* mem = pix.data();
  auto shared = NewImage(Picture{.Format = PixelFormat::RGBA, .Bounds = Pixels(0, 0, 2, 1), .Stride = 8, .Pix = std::move(pix)});
  EXPECT_EQ(shared->Pix.data(), mem);
  EXPECT_EQ(shared->W, 2);

  struct Case {
    const char* name;
    PixelFormat format;
    PixelRect bounds;
    int stride;
    std::vector<uint8_t> pix, want;
  } cases[] = {
      {"straight alpha is premultiplied", PixelFormat::NRGBA, Pixels(0, 0, 1, 1), 4, {255, 128, 0, 128}, {128, 64, 0, 128}},
      {"rgb is opaque", PixelFormat::RGB, Pixels(0, 0, 1, 1), 3, {1, 2, 3}, {1, 2, 3, 255}},
      {"gray is opaque", PixelFormat::Gray, Pixels(0, 0, 1, 1), 1, {9}, {9, 9, 9, 255}},
      {"gray with alpha", PixelFormat::GrayAlpha, Pixels(0, 0, 1, 1), 2, {255, 51}, {51, 51, 51, 51}},
      {"alpha is white coverage", PixelFormat::Alpha, Pixels(0, 0, 1, 1), 1, {77}, {77, 77, 77, 77}},
      {"bounds off the origin are copied to it", PixelFormat::RGBA, Pixels(5, 5, 6, 6), 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"a loose stride is made tight", PixelFormat::RGBA, Pixels(0, 0, 1, 2), 8, {1, 1, 1, 1, 0, 0, 0, 0, 2, 2, 2, 2},
       {1, 1, 1, 1, 2, 2, 2, 2}},
      {"a picture shorter than its bounds leaves the rest clear", PixelFormat::Gray, Pixels(0, 0, 2, 1), 2, {9},
       {9, 9, 9, 255, 0, 0, 0, 0}},
  };
  // Straight alpha rounds to the nearest byte: 128 × 128 / 255 = 64.25 gives 64.
  for (const Case& c : cases) {
    auto img = NewImage(Picture{.Format = c.format, .Bounds = c.bounds, .Stride = c.stride, .Pix = c.pix});
    EXPECT_EQ(img->Pix, c.want) << c.name;
    EXPECT_EQ(img->Version(), 1u) << c.name;
  }
}

TEST(Backdrop, GeometryTable) {
  // Shape bounds (10, 20, 40, 20) in a 100 x 100 frame.
  struct Case {
    float sigma;
    int down, radius;
    // Shrinking by down already blurs with a variance of down² / 12, so that is taken off first
    // and the rest is measured in shrunken pixels.
    float sigmaOut;
    // The bounds grow by (radius + 1) × down and are cut to the frame: for sigma 4 that is 7 × 2 =
    // 14, so the right edge is 50 + 14 = 64 and the left stops at 0.
    PixelRect area;
  } cases[] = {
      {0, 1, 0, 0, Pixels(9, 19, 51, 41)},  // the bounds grown by one pixel
      {3.9f, 1, 12, std::sqrt(3.9f * 3.9f - 1.0f / 12), Pixels(0, 7, 63, 53)},
      {4, 2, 6, std::sqrt(16 - 4.0f / 12) / 2, Pixels(0, 6, 64, 54)},  // margin 14
      {40, 8, 15, std::sqrt(1600 - 64.0f / 12) / 8, Pixels(0, 0, 100, 100)},
      // Past 128 frame pixels the blur stays at 128, so its taps stay few.
      {128, 8, 48, std::sqrt(16384 - 64.0f / 12) / 8, Pixels(0, 0, 100, 100)},
      {3e4f, 8, 48, std::sqrt(16384 - 64.0f / 12) / 8, Pixels(0, 0, 100, 100)},
      {1e30f, 8, 48, std::sqrt(16384 - 64.0f / 12) / 8, Pixels(0, 0, 100, 100)},
      {INFINITY, 8, 48, std::sqrt(16384 - 64.0f / 12) / 8, Pixels(0, 0, 100, 100)},
      {-5, 1, 0, 0, Pixels(9, 19, 51, 41)},
  };
  for (const Case& c : cases) {
    Backdrop b = BackdropOf(100, 100, {10, 20, 40, 20}, c.sigma);
    EXPECT_EQ(b.Down, c.down) << c.sigma;
    EXPECT_EQ(b.Radius, c.radius) << c.sigma;
    EXPECT_EQ(b.Sigma, c.sigmaOut) << c.sigma;
    EXPECT_EQ(b.Area, c.area) << c.sigma;
  }
  EXPECT_TRUE(BackdropOf(100, 100, {200, 200, 10, 10}, 2).Area.Empty());
  EXPECT_EQ(BackdropOf(100, 100, {NAN, 0, 10, 10}, NAN).Down, 1);  // NaN reaches no int unchecked
  Backdrop w{.Area = Pixels(0, 0, 10, 5), .Down = 4};
  // Sizes round up so that the last partial texel is kept: 10 / 4 gives 3 and 5 / 4 gives 2.
  EXPECT_EQ(w.Size(), (std::pair<int, int>{3, 2}));
}

TEST(Backdrop, BlurWeights) {
  EXPECT_EQ(BlurWeight(0, 3), 1);
  // A zero in either argument gives weight 1, so no blur must not end in a division by zero.
  EXPECT_EQ(BlurWeight(3, 0), 1);
  EXPECT_EQ(BlurWeight(1, 1), float(std::exp(-0.5)));
}

TEST(Backdrop, SampleIsBilinearWithRepeatingEdges) {
  BackdropImage b;
  // Four by two frame pixels shrunk by 2 make two texels of four floats.
  b.Area = Pixels(10, 20, 14, 22);
  b.Down = 2;
  b.W = 2;
  b.H = 1;
  b.Pix = {0.2f, 0.4f, 0.6f, 1, 1, 1, 1, 1};
  auto at = b.Sample(11, 21);  // the centre of texel (0, 0)
  EXPECT_EQ(at, (std::array<float, 3>{0.2f, 0.4f, 0.6f}));
  // Points left of the area take the colour of the edge texel.
  auto left = b.Sample(0, 21);
  EXPECT_EQ(left, at);
  // (12 - 10) / 2 = 1 lies midway between the centres 0.5 and 1.5, so red is (0.2 + 1) / 2 = 0.6.
  auto mid = b.Sample(12, 21);
  EXPECT_FLOAT_EQ(mid[0], 0.6f);
}

TEST(Backdrop, SignedDistanceOfARoundedRectangle) {
  Radii none{};
  // Distances are negative inside; the centre is 25 from the nearest side.
  EXPECT_EQ(SDRoundRect({0, 0, 100, 50}, none, 50, 25), -25);
  EXPECT_EQ(SDRoundRect({0, 0, 100, 50}, none, 100, 25), 0);
  EXPECT_FLOAT_EQ(SDRoundRect({0, 0, 100, 50}, none, 110, 60), std::sqrt(200.0f));
  // The corner circle is centred on (10, 10), which is 10√2 from the point, less the radius of 10.
  EXPECT_NEAR(SDRoundRect({0, 0, 100, 50}, {10, 0, 0, 0}, 0, 0), 10 * std::sqrt(2.0f) - 10, 1e-5);
}

}  // namespace
}  // namespace scene
