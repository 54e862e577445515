/*
 * Checks the blending routines and the painter against hand-computed values, with no scene drawn.
 * The blend tests run on small byte buffers and also look at pixels that must stay untouched. The
 * paint tests build an op with paintOp, pass it through newPainter and sample single points. Exact
 * comparison is used where the float arithmetic comes out exact, a tolerance where a power
 * function is involved.
 */
#include "qelo/internal/raster/paint.h"

#include <gtest/gtest.h>

#include <vector>

namespace raster {
namespace {

using Px = std::array<uint8_t, 4>;  // B, G, R, A

scene::Op paintOp(scene::Paint paint, scene::Color c1, scene::Color c2, std::array<float, 4> grad) {
  scene::Op op;
  op.Paint = paint;
  op.Color = c1;
  op.Color2 = c2;
  op.Gradient = grad;
  return op;
}

TEST(Blend, OnePixel) {
  struct Case {
    const char* name;
    Px before;
    scene::Color c;
    float k;
    Px want;
  } cases[] = {
      {"50% red over opaque white", {255, 255, 255, 255}, {255, 0, 0, 128}, 1, {127, 127, 255, 255}},
      {"transparent colour changes nothing", {10, 20, 30, 40}, {255, 255, 255, 0}, 1, {10, 20, 30, 40}},
      {"zero coverage changes nothing", {10, 20, 30, 40}, {255, 255, 255, 255}, 0, {10, 20, 30, 40}},
      {"opaque over anything", {10, 20, 30, 40}, {1, 2, 3, 255}, 1, {3, 2, 1, 255}},
  };
  for (const Case& c : cases) {
    Px p = c.before;
    blend(p.data(), c.c.Premul(1), c.k);
    EXPECT_EQ(p, c.want) << c.name;
  }
}

TEST(Blend, Span) {
  std::vector<uint8_t> row(4 * 9, 7);
  // Seven pixels, so a fill in steps of four also has to finish with single ones. Bytes 0 and 32
  // belong to the neighbours on either side.
  blendSpan(row.data(), 1, 8, scene::Color{1, 2, 3, 255}.Premul(1), 1);
  for (int x = 1; x < 8; x++) EXPECT_EQ((Px{row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]}), (Px{3, 2, 1, 255}));
  EXPECT_EQ(row[0], 7);
  EXPECT_EQ(row[32], 7);

  std::vector<uint8_t> white(8, 255);
  blendSpan(white.data(), 0, 2, scene::Color{255, 0, 0, 128}.Premul(1), 1);
  EXPECT_EQ((Px{white[0], white[1], white[2], white[3]}), (Px{127, 127, 255, 255}));
  std::vector<uint8_t> untouched(8, 9);
  // An empty span must write nothing, even with an opaque colour.
  blendSpan(untouched.data(), 2, 2, scene::Color{255, 0, 0, 255}.Premul(1), 1);
  EXPECT_EQ(untouched, std::vector<uint8_t>(8, 9));
}

// A translucent span gives each pixel the rounded integer source-over,
// whichever of the four-pixel steps or the tail it falls in.
TEST(Blend, TranslucentSpanPerPixel) {
  // Alphas 254 and 1 are the extremes that still blend: 254 keeps 1/255 of the old pixel, 1 keeps
  // 254/255.
  const scene::Color colours[] = {{34, 197, 94, 90}, {255, 255, 255, 254}, {0, 0, 0, 1}, {200, 10, 77, 128}};
  for (const scene::Color& c : colours) {
    std::vector<uint8_t> row(4 * 23);
    for (size_t i = 0; i < row.size(); i++) row[i] = uint8_t(i * 37 % 256);
    // One fully white pixel takes the sums to their upper end, where a carry out of a byte would
    // show.
    row[8] = row[9] = row[10] = row[11] = 255;
    std::vector<uint8_t> want = row;
    colorF f = c.Premul(1);
    uint32_t sa = uint32_t(f[3] * 255 + 0.5f), inv = 255 - sa;
    const uint32_t src[4] = {q(f[2]), q(f[1]), q(f[0]), sa};
    // Pixels 1 to 21 make five steps of four and a tail of one. Pixels 0 and 22 keep their bytes
    // in want, so comparing whole rows also catches writes outside the span.
    for (int x = 1; x < 22; x++) {
      for (int ch = 0; ch < 4; ch++) {
        uint8_t& b = want[size_t(4 * x + ch)];
        b = uint8_t(std::min<uint32_t>(255, src[ch] + div255(b * inv)));
      }
    }
    blendSpan(row.data(), 1, 22, f, 1);
    EXPECT_EQ(row, want) << int(c.A);
  }
}

TEST(Blend, Subpixel) {
  Px p = {255, 255, 255, 255};
  // Black with only red covered clears byte 2, the red one, and leaves alpha full.
  blendSubpixel(p.data(), {0, 0, 0}, {1, 0, 0}, 1);
  EXPECT_EQ(p, (Px{255, 255, 0, 255}));
  Px clear = {0, 0, 0, 0};
  blendSubpixel(clear.data(), {1, 1, 1}, {1, 0, 0}, 1);
  EXPECT_EQ(clear[3], q(1.0f / 3));
}

TEST(Paint, Gradients) {
  painter p = newPainter(paintOp(scene::PaintGradient, {0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 100, 0}), 1);
  EXPECT_EQ(p.at(-5, 3)[0], 0);
  EXPECT_EQ(p.at(150, 3)[0], 1);
  EXPECT_EQ(p.at(50, -40)[0], 0.5f);
  // Both end points coincide, so there is no direction to project on and the first colour fills
  // everything.
  painter point = newPainter(paintOp(scene::PaintGradient, {255, 0, 0, 255}, {0, 0, 255, 255}, {5, 5, 5, 5}), 1);
  EXPECT_EQ(point.at(100, 100), (colorF{1, 0, 0, 1}));

  // The green end has alpha 0, so its premultiplied colour is zero and no green shows up halfway.
  painter fade = newPainter(paintOp(scene::PaintGradient, {255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 10, 0}), 1);
  EXPECT_EQ(fade.at(5, 0), (colorF{0.5f, 0, 0, 0.5f}));

  // With both ends transparent, the mixed alpha is 0 and must not be divided by.
  painter clear = newPainter(paintOp(scene::PaintOklab, {255, 0, 0, 0}, {0, 0, 255, 0}, {0, 0, 10, 0}), 1);
  EXPECT_EQ(clear.at(5, 0), (colorF{0, 0, 0, 0}));

  painter lab = newPainter(paintOp(scene::PaintOklab, {0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 100, 0}), 1);
  colorF mid = lab.at(50, 0);
  // Halfway from black to white the lightness is 0.5; cubed that is 0.125 linear, which encodes to
  // about 0.3886. A plain gradient would give 0.5 here.
  EXPECT_NEAR(mid[0], 0.3886f, 0.0005f);
  EXPECT_EQ(q(mid[0]), 99);
  EXPECT_EQ(q(mid[1]), 99);
  EXPECT_EQ(q(mid[2]), 99);
}

TEST(Paint, Stripes) {
  scene::Op op = paintOp(scene::PaintStripes, {255, 0, 0, 255}, {0, 0, 255, 255}, {1, 0, 4, 10});
  painter p = newPainter(op, 1);
  struct Case {
    float x;
    // Band 0 to 4, repeating every 10: 4.0 lies on the edge and gets half, 9.75 is a quarter pixel
    // before the next band, and 12.5 repeats 2.5.
    float red;
  } cases[] = {{2.5f, 1}, {6.5f, 0}, {4.0f, 0.5f}, {9.75f, 0.25f}, {12.5f, 1}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(p.at(c.x, 0)[0], c.red) << c.x;

  // A pattern without a period is plain Color.
  for (float period : {0.0f, -3.0f, NAN}) {
    op.Gradient = {1, 0, 4, period};
    EXPECT_EQ(newPainter(op, 1).at(7.5f, 0), (colorF{1, 0, 0, 1})) << period;
  }
}

TEST(Paint, OpacityAndQuantisation) {
  painter p = newPainter(paintOp(scene::PaintSolid, {255, 255, 255, 255}, {}, {}), 0.5f);
  EXPECT_EQ(p.c1[3], 0.5f);
  EXPECT_EQ(q(NAN), 0);
  EXPECT_EQ(q(-1), 0);
  EXPECT_EQ(q(2), 255);
  EXPECT_EQ(q(0.5f), 128);
  // 127 and 128 lie either side of the first rounding step, and 32512 is 127 * 255 + 127, just
  // below a later one. No t falls on an exact half, since 255 is odd.
  for (uint32_t t : {0u, 1u, 127u, 128u, 255u, 32512u, 65025u}) EXPECT_EQ(div255(t), (t + 127) / 255) << t;
  EXPECT_NEAR(toSRGB(toLinear(0.7f)), 0.7f, 1e-6);
}

}  // namespace
}  // namespace raster
