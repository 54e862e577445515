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

// A plane tilted away by degrees about its horizontal axis (or its vertical
// one) and seen from distance pixels, its origin put at (x, y) of the frame.
scene::Affine tiltedPlane(float degrees, float distance, bool vertical, float x, float y) {
  float a = degrees * float(M_PI) / 180, c = std::cos(a), s = std::sin(a) / distance;
  scene::Affine tilt{1, 0, 0, c, 0, 0, 0, -s, true};
  if (vertical) tilt = {c, 0, 0, 1, 0, 0, s, 0, true};
  return translation(x, y).Mul(tilt);
}

// Coverage under a map as the steps define it, each point mapped back on
// its own: the centre decides alone when its distance to the outline
// exceeds the pixel's reach, else sixteen samples are counted.
float eachSample(const shape& s, const scene::Affine& m, float px, float py) {
  backMap back = backMap::of(m);
  auto distance = [&](localPoint l) {
    return s.continuous ? s.contDistPrecise(l.x, l.y).first : scene::SDRoundRectPrecise(s.r, s.radii, l.x, l.y);
  };
  localPoint l = back.at(px, py);
  if (!std::isfinite(l.x) || !std::isfinite(l.y) || double(m.G) * l.x + double(m.H) * l.y + 1 <= 0) return 0;
  localPoint a = back.at(double(px) + 0.5, double(py) + 0.5), b = back.at(double(px) + 0.5, double(py) - 0.5);
  double reach = 2 * std::max(std::fabs(a.x - l.x) + std::fabs(a.y - l.y), std::fabs(b.x - l.x) + std::fabs(b.y - l.y));
  double d = distance(l);
  if (d < -reach) return 1;
  if (d > reach) return 0;
  int count = 0;
  for (int j = 0; j < 4; j++) {
    for (int i = 0; i < 4; i++) count += distance(back.at(px - 0.375 + 0.25 * i, py - 0.375 + 0.25 * j)) <= 0;
  }
  return float(count) / 16;
}

// A fill under a map is drawn in runs of pixels that lie wholly inside or
// outside its shape and pixel by pixel near its outline; every pixel still
// takes the coverage that mapping its centre and each of its supersamples
// back one by one gives. The maps: planes tilted towards a horizon inside
// the frame, their far part behind the eye, and steep perspectives,
// rotations and skews; the fills with square, round and continuous corners,
// with and without a border.
TEST(Transformed, FillsTakeTheCoverageOfEachPixelsOwnSamples) {
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> u(0, 1);
  auto r = [&](float lo, float hi) { return lo + (hi - lo) * u(rng); };
  const int w = 64, h = 48;
  int nearHorizon = 0;
  for (int i = 0; i < 240; i++) {
    scene::Op op = fillOp({r(-60, 40), r(-300, 30), r(4, 90), r(4, 320)}, {200, 40, 30, 255});
    switch (i % 4) {
      case 0:
      case 1:
        op.Transform = tiltedPlane(r(40, 85), r(20, 200), i % 8 == 1, r(0, w), r(h / 2, h));
        break;
      case 2:
        op.Rect = {r(-30, 30), r(-30, 30), r(4, 60), r(4, 60)};
        op.Transform = {r(0.3f, 1.5f), r(-0.5f, 0.5f), r(-0.5f, 0.5f), r(0.3f, 1.5f), r(0, w), r(0, h),
                        r(-0.04f, 0.04f), r(-0.04f, 0.04f), true};
        break;
      default:
        op.Rect = {r(-30, 30), r(-30, 30), r(4, 60), r(4, 60)};
        op.Transform = scene::Rotation(r(-180, 180)).Mul({1, 0, r(-1, 1), 1, 0, 0, 0, 0, true});
        op.Transform.X = r(0, w), op.Transform.Y = r(0, h);
        break;
    }
    float half = std::min(op.Rect.W, op.Rect.H) / 2;
    if (i % 3) op.Radii = {r(0, half), r(0, half), r(0, half), r(0, half)};
    op.Continuous = i % 3 == 2;
    if (i % 2) op.Border = {r(0.5f, 5), r(0.5f, 5), r(0.5f, 5), r(0.5f, 5)}, op.BorderColor = {20, 30, 220, 200};
    if (!op.Transform.Inverse().second) continue;
    Image got = draw(sceneOf(w, h, {op}, {0, 0, 0, 0}));

    Image want = makeImage(w, h);
    scene::Radii radii = signedRadii(op.Rect, op.Radii, op.Continuous);
    shape outer = newShape(op.Rect, radii);
    auto [innerRect, innerRadii] = scene::InnerRadii(op.Rect, radii, op.Border);
    shape inner = newShape(innerRect, innerRadii);
    bool ringed = op.BorderColor.A > 0 && innerRect.W > 0 && innerRect.H > 0;
    backMap back = backMap::of(op.Transform);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
        float cov = eachSample(outer, op.Transform, cx, cy);
        if (cov <= 0) continue;
        localPoint l = back.at(cx, cy), corner = back.at(double(cx) + 0.5, double(cy) + 0.5);
        if (std::fabs(corner.x - l.x) + std::fabs(corner.y - l.y) > 4) nearHorizon++;
        uint8_t* p = want.Pix.data() + y * want.Stride + x * 4;
        blend(p, op.Color.Premul(1), cov);
        if (op.BorderColor.A == 0) continue;
        float in = ringed ? eachSample(inner, op.Transform, cx, cy) : 0;
        blend(p, op.BorderColor.Premul(1), std::max(cov - in, 0.0f));
      }
    }
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) ASSERT_EQ(at(got, x, y), at(want, x, y)) << "fill " << i << " at " << x << "," << y;
    }
  }
  // Pixels drawn where half a pixel spans more than 4 units of the plane.
  EXPECT_GT(nearHorizon, 1000);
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
