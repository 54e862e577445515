#include <gtest/gtest.h>

#include "qelo/internal/raster/band.h"
#include "qelo/internal/raster/testing_test.h"

namespace raster {
namespace {

using namespace raster::testing;

TEST(Fill, OpacityBordersAndInteriors) {
  scene::Op half = fillOp({0, 0, 4, 4}, {0, 0, 0, 255});
  half.Opacity = 0.5f;
  EXPECT_EQ(at(draw(sceneOf(4, 4, {half})), 1, 1), (Bytes{127, 127, 127, 255}));
  EXPECT_EQ(at(draw(sceneOf(4, 4, {fillOp({0, 0, 4, 4}, {1, 2, 3, 255})}, {9, 9, 9, 9})), 2, 2), (Bytes{3, 2, 1, 255}));

  scene::Op bordered = fillOp({0, 0, 10, 10}, {0, 0, 255, 255});
  bordered.Border = {2, 2, 2, 2};
  bordered.BorderColor = {255, 0, 0, 255};
  Image img = draw(sceneOf(10, 10, {bordered}));
  for (int y = 0; y < 10; y++) {
    for (int x = 0; x < 10; x++) {
      bool ring = x < 2 || x >= 8 || y < 2 || y >= 8;
      EXPECT_EQ(at(img, x, y), ring ? (Bytes{0, 0, 255, 255}) : (Bytes{255, 0, 0, 255})) << x << "," << y;
    }
  }

  scene::Op onlyBorder = bordered;
  onlyBorder.Color = {0, 0, 255, 0};
  Image ob = draw(sceneOf(10, 10, {onlyBorder}));
  EXPECT_EQ(at(ob, 0, 0), (Bytes{0, 0, 255, 255}));
  EXPECT_EQ(at(ob, 5, 5), (Bytes{255, 255, 255, 255}));

  scene::Op noBorder = bordered;
  noBorder.BorderColor.A = 0;
  EXPECT_EQ(at(draw(sceneOf(10, 10, {noBorder})), 0, 0), (Bytes{255, 0, 0, 255}));
}

// A gradient along x gives every row the same colours, and one along y one
// colour per row, but a translucent one still meets a different pixel below
// on every row: each pixel must be its own blend, not a copy.
TEST(Fill, GradientsOverChangingRows) {
  const std::array<float, 4> directions[] = {{1, 0, 11, 0}, {0, 1, 0, 7}, {1, 1, 11, 7}};
  for (const std::array<float, 4>& direction : directions) {
    for (uint8_t alpha : {255, 180}) {
      std::vector<scene::Op> ops;
      for (int y = 0; y < 8; y++) ops.push_back(fillOp({0, float(y), 12, 1}, {uint8_t(30 * y), 90, 200, 255}));
      scene::Op grad = fillOp({1, 1, 10, 6}, {249, 115, 22, alpha}, {2, 2, 2, 2});
      grad.Paint = scene::PaintGradient;
      grad.Color2 = {168, 85, 247, alpha};
      grad.Gradient = direction;
      Image below = draw(sceneOf(12, 8, ops));
      ops.push_back(grad);
      Image img = draw(sceneOf(12, 8, ops));
      painter paint = newPainter(grad, 1);
      raster::shape s = opShape(grad.Rect, grad.Radii, false);
      for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 12; x++) {
          float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
          Bytes want = at(below, x, y);
          float cov = coverage(s, cx, cy);
          if (cov > 0) blend(want.data(), paint.at(cx, cy), cov);
          EXPECT_EQ(at(img, x, y), want) << direction[2] << " " << int(alpha) << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(Fill, Dashes) {
  scene::Rect side{0, 0, 100, 50};
  std::array<float, 4> widths = {2, 2, 2, 2};
  float seg = 100.0f / 17;  // 9 dashes and 8 gaps along the top
  EXPECT_EQ(dash(side, 0.5f, 1, widths), 1);           // the first dash starts at the corner
  EXPECT_EQ(dash(side, seg * 1.5f, 1, widths), 0);      // the middle of the first gap
  EXPECT_EQ(dash(side, 99.5f, 1, widths), 1);          // the last dash ends at the corner
  EXPECT_EQ(dash(side, seg, 1, widths), 0.5f);         // a dash end
  EXPECT_EQ(dash({0, 0, 2, 2}, 1, 0.5f, widths), 1);   // too short for a gap: one dash
  // (1.5 below the top, 3 left of the right edge) with widths (1, 4, 1, 1): the right side (0.75 < 1.5).
  std::array<float, 4> mixed = {1, 4, 1, 1};
  float nearRight = dash({0, 0, 100, 100}, 97, 1.5f, mixed);
  float rightSide = dash({0, 0, 100, 100}, 99, 1.5f, mixed);
  EXPECT_EQ(nearRight, rightSide);
  // A hairline on a long side asks for more dashes than an int holds: the
  // count saturates and the pattern is still a dash or a gap everywhere.
  for (float x : {0.5f, 250.25f, 999.5f}) {
    float d = dash({0, 0, 1000, 10}, x, 1e-9f, {1e-9f, 1e-9f, 1e-9f, 1e-9f});
    EXPECT_TRUE(d >= 0 && d <= 1) << x;
  }
}

TEST(Hole, ClearsTowardTransparent) {
  scene::Op hole;
  hole.Kind = scene::KindHole;
  hole.Rect = {1, 1, 3, 3};
  Image img = draw(sceneOf(5, 5, {hole}));
  EXPECT_EQ(at(img, 2, 2), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(at(img, 0, 0), (Bytes{255, 255, 255, 255}));
  hole.Rect = {1.5f, 1, 3, 3};
  Image edge = draw(sceneOf(5, 5, {hole}));
  EXPECT_EQ(at(edge, 1, 2), (Bytes{128, 128, 128, 128}));  // half covered
  hole.Rect = {0, 0, 5, 5};
  hole.Opacity = 0.5f;
  EXPECT_EQ(at(draw(sceneOf(5, 5, {hole})), 2, 2), (Bytes{128, 128, 128, 128}));
}

}  // namespace
}  // namespace raster
