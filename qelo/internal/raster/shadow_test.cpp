#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qelo/internal/raster/band.h"
#include "qelo/internal/raster/drawer.h"
#include "qelo/internal/raster/testing_test.h"

namespace raster {
namespace {

using namespace raster::testing;

scene::Op shadowOp(scene::Rect r, float blur, scene::Rect cast = {}) {
  scene::Op op;
  op.Kind = scene::KindShadow;
  op.Rect = r;
  op.Radii = {4, 4, 4, 4};
  op.Blur = blur;
  op.Cast = cast;
  op.Color = {0, 0, 0, 255};
  return op;
}

TEST(Shadow, SharpShadowsAreFills) {
  scene::Op sharp = shadowOp({3.5f, 2, 20, 10}, 0.8f);
  scene::Op fill = fillOp({3.5f, 2, 20, 10}, {0, 0, 0, 255}, {4, 4, 4, 4});
  Image a = draw(sceneOf(30, 16, {sharp})), b = draw(sceneOf(30, 16, {fill}));
  EXPECT_TRUE(std::equal(a.Pix.begin(), a.Pix.end(), b.Pix.begin()));

  scene::Op cut = shadowOp({0, 0, 20, 10}, 0, {5, 0, 20, 10});
  Image c = draw(sceneOf(30, 16, {cut}));
  EXPECT_EQ(at(c, 2, 5), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(at(c, 7, 5), (Bytes{255, 255, 255, 255}));  // under the caster
}

// A negative Blur is a sharp shadow wherever it is read: drawn whole across
// the 64-row band edge, bounded by all it paints (so a move leaves nothing
// behind) and equal to the same shadow with Blur 0.
TEST(Shadow, ANegativeBlurIsASharpShadow) {
  scene::Op inset = shadowOp({40, 50, 20, 20}, -20, {30, 40, 60, 60});
  inset.Inset = true;
  struct row {
    const char* name;
    scene::Op op;
  } rows[] = {
      {"outer", shadowOp({30, 40, 60, 60}, -20)},
      {"outer with its caster", shadowOp({30, 40, 60, 60}, -20, {44, 54, 20, 20})},
      {"outer under a map", [] {
         scene::Op op = shadowOp({0, 0, 60, 60}, -20);
         op.Transform = translation(30.5f, 40);
         return op;
       }()},
      {"inner", inset},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    scene::Op sharp = r.op;
    sharp.Blur = 0;
    scene::Scene s = sceneOf(120, 160, {r.op}), want = sceneOf(120, 160, {sharp});
    EXPECT_EQ(rendererPeer::opBounds(s), rendererPeer::opBounds(want));
    SetProcessors(1);
    Image drawn = draw(s), sharpDrawn = draw(want);
    SetProcessors(0);
    EXPECT_TRUE(std::equal(drawn.Pix.begin(), drawn.Pix.end(), sharpDrawn.Pix.begin())) << "cut at a band edge";

    Renderer tracked;
    tracked.Render(s);
    s.Ops[0].Rect.Y += 30;
    s.Ops[0].Cast.Y += 30;
    tracked.Render(s);
    Image fresh = draw(s);
    EXPECT_TRUE(std::equal(fresh.Pix.begin(), fresh.Pix.end(), tracked.Image.Pix.begin())) << "stale pixels after a move";
  }
}

TEST(Shadow, BlurredOuterShadow) {
  scene::Op op = shadowOp({20, 20, 40, 40}, 8, {20, 20, 40, 40});
  Image img = draw(sceneOf(80, 80, {op}));
  EXPECT_EQ(at(img, 40, 40), (Bytes{255, 255, 255, 255}));  // never under the caster
  EXPECT_LT(at(img, 18, 40)[0], 255);                         // beside it
  EXPECT_EQ(at(img, 7, 40), (Bytes{255, 255, 255, 255}));     // beyond 3 sigma
  scene::Op noCast = shadowOp({20, 20, 40, 40}, 8);
  Bytes deep = at(draw(sceneOf(80, 80, {noCast})), 40, 40);
  EXPECT_EQ(deep, (Bytes{0, 0, 0, 255}));
}

TEST(Shadow, InnerShadow) {
  scene::Op op = shadowOp({}, 6, {0, 0, 40, 40});
  op.Inset = true;
  Image full = draw(sceneOf(40, 40, {op}));
  EXPECT_EQ(at(full, 20, 20), (Bytes{0, 0, 0, 255}));  // an empty hole shades the whole box
  op.Rect = {4, 4, 32, 32};
  Image img = draw(sceneOf(40, 40, {op}));
  EXPECT_EQ(at(img, 20, 20), (Bytes{255, 255, 255, 255}));
  EXPECT_LT(at(img, 1, 20)[0], 128);
}

TEST(Transformed, CoverageUnderMaps) {
  shape sq = newShape({0, 0, 100, 100}, {});
  scene::Affine rot = scene::Rotation(45);
  backMap inv = backMap::of(rot);
  for (int y = -5; y < 150; y += 3) {
    for (int x = -80; x < 80; x += 3) {
      float c = transformedCoverage(sq, rot, inv, float(x) + 0.5f, float(y) + 0.5f);
      EXPECT_EQ(c * 16, std::floor(c * 16)) << x << "," << y;
    }
  }
  scene::Affine move = translation(0.3f, 0);
  backMap back = backMap::of(move);
  EXPECT_EQ(transformedCoverage(sq, move, back, 3.0f, 50.5f), 1);    // 2.7 inside: beyond the reach of 2
  EXPECT_EQ(transformedCoverage(sq, move, back, -2.5f, 50.5f), 0);
  EXPECT_EQ(transformedCoverage(sq, move, back, 0.5f, 50.5f), 0.75f);  // sampled
}

// A supersample a few millionths of a pixel off an edge falls on the side
// the map itself puts it (the counts were worked out in long double, from
// the map's own matrix), and a perspective whose horizon runs between the
// frame's top-left corner and the shape leaves the shape in front of the eye.
TEST(Transformed, SamplesFallOnTheSideTheExactMapPutsThem) {
  struct row {
    const char* name;
    shape s;
    scene::Affine m;
    int x, y;
    float want;
  };
  const row rows[] = {
      {"a slanted glyph quad, one sample 1.9e-6 px past its right edge", newShape({33, 9, 5, 8}, {}),
       {1, 0, -0.214584708f, 1, -9.58835888f, -1.52625537f, 0, 0, true}, 25, 12, 6.0f / 16},
      {"a rounded fill in perspective, one sample 1.4e-6 px outside",
       opShape({30.0632668f, -4.59159327f, 56.64748f, 6.11601305f},
               {4.33856583f, 4.33856583f, 4.33856583f, 4.33856583f}, false),
       {1.28405738f, -0.0262202322f, 0.0279312432f, 1.36784911f, 35.8206329f, 54.0094528f, 0.000757694244f,
        -0.00575028267f, true},
       71, 47, 0},
      {"the frame's corner behind the eye, the shape in front",
       newShape({33.7655182f, 1.46030331f, 48.2754288f, 38.2693291f}, {}),
       {0.658008754f, 0.0384882055f, -0.0520476773f, 0.889826536f, 87.9710159f, 72.3611984f, 0.00526782963f,
        0.00599886663f, true},
       93, 58, 1},
  };
  for (const row& r : rows) {
    EXPECT_EQ(transformedCoverage(r.s, r.m, backMap::of(r.m), float(r.x) + 0.5f, float(r.y) + 0.5f), r.want) << r.name;
  }
}

TEST(Transformed, DegenerateAndProjectiveMaps) {
  scene::Op flat = fillOp({0, 0, 10, 10}, {0, 0, 0, 255});
  flat.Transform = scene::Affine{0, 0, 0, 1, 0, 0, 0, 0, true};
  EXPECT_EQ(at(draw(sceneOf(10, 10, {flat})), 0, 5), (Bytes{255, 255, 255, 255}));
  scene::Op persp = fillOp({0, 0, 40, 10}, {0, 0, 0, 255});
  persp.Transform = scene::Affine{1, 0, 0, 1, 0, 0, -0.05f, 0, true};  // behind the eye from x = 20
  Image img = draw(sceneOf(40, 10, {persp}));
  EXPECT_EQ(at(img, 5, 5), (Bytes{0, 0, 0, 255}));
}

// Fills and images moved by a translation through the transformed path stay
// within 1/8 coverage and one level of the same op drawn directly along their
// edges. Corner pixels are left out: there 16 samples of a two-dimensional
// area and the direct path's area or distance ramp differ by more.
TEST(Transformed, TranslationsMatchTheDirectPath) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> pos(2, 20), size(4, 30), rad(0, 1), frac(0, 1);
  auto img = std::make_shared<scene::Image>(8, 8);
  for (uint8_t& b : img->Pix) b = uint8_t(rng());
  for (size_t i = 3; i < img->Pix.size(); i += 4) img->Pix[i] = 255;
  for (int i = 0; i < 300; i++) {
    scene::Op op;
    scene::Rect r{pos(rng), pos(rng), size(rng), size(rng)};
    float half = std::min(r.W, r.H) / 2;
    scene::Radii radii = {rad(rng) * half, rad(rng) * half, rad(rng) * half, rad(rng) * half};
    if (i % 2 == 0) {
      op = fillOp(r, {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255}, radii);
    } else {
      op.Kind = scene::KindImage;
      op.Image = img;
      op.Rect = r;
      op.Src = {0, 0, 8, 8};
      op.Radii = radii;
    }
    float dx = frac(rng) * 8, dy = frac(rng) * 8;
    scene::Op direct = op, mapped = op;
    direct.Rect.X += dx;
    direct.Rect.Y += dy;
    mapped.Transform = translation(dx, dy);
    Image a = draw(sceneOf(64, 64, {direct}, {0, 0, 0, 255})), b = draw(sceneOf(64, 64, {mapped}, {0, 0, 0, 255}));
    const scene::Rect& d = direct.Rect;
    float corner = half + 2;
    for (int y = 0; y < 64; y++) {
      for (int x = 0; x < 64; x++) {
        float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
        bool nearX = cx < d.X + corner || cx > d.X + d.W - corner;
        bool nearY = cy < d.Y + corner || cy > d.Y + d.H - corner;
        if (nearX && nearY) continue;
        Bytes pa = at(a, x, y), pb = at(b, x, y);
        for (int c = 0; c < 4; c++) {
          ASSERT_LE(std::abs(int(pa[c]) - int(pb[c])), 255 / 8 + 1) << i << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(ClipMask, SizesVersionsAndCoverage) {
  scene::ClipShape shape{{2, 0, 4, 4}, {}, {}, false};
  auto mask = ClipMask(nullptr, {&shape, 1}, scene::Pixels(0, 0, 8, 4));
  ASSERT_EQ(mask->W, 8);
  EXPECT_EQ(mask->Version(), 2u);
  EXPECT_EQ(mask->Pix[4 * 3 + 3], 255);
  EXPECT_EQ(mask->Pix[4 * 7 + 3], 0);
  EXPECT_EQ(mask->Pix[4 * 3], 0);
  uint64_t v = mask->Version();
  auto same = ClipMask(mask, {&shape, 1}, scene::Pixels(0, 0, 8, 4));
  EXPECT_EQ(same->Version(), v + 1);
  auto other = ClipMask(mask, {}, scene::Pixels(0, 0, 2, 2));
  EXPECT_EQ(other->Version(), v + 3);
  EXPECT_EQ(other->Pix, (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
}

TEST(Contains, HitTest) {
  scene::Rect r{0, 0, 10, 10};
  EXPECT_FALSE(Contains(r, {}, false, 10, 5));
  EXPECT_TRUE(Contains(r, {}, false, 0, 0));
  EXPECT_FALSE(Contains(r, {4, 4, 4, 4}, false, 0, 0));
  EXPECT_FALSE(Contains(r, {4, 4, 4, 4}, true, 0, 0));
  EXPECT_TRUE(Contains(r, {4, 4, 4, 4}, true, 5, 5));
}

}  // namespace
}  // namespace raster
