#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "base/task.h"
#include "qelo/internal/raster/drawer.h"
#include "qelo/internal/raster/testing_test.h"

namespace raster {
namespace {

using namespace raster::testing;

// An effect that paints its backdrop, counting how often it is made.
class mirrorPixels : public scene::EffectPixels {
 public:
  void Begin(const scene::EffectOp&, const scene::Rect&, const scene::Radii&) override { begun++; }
  std::array<float, 4> Color(float x, float y, const scene::BackdropImage* b) override {
    if (!b) return {0, 0, 1, 1};
    auto c = b->Sample(x, y);
    return {c[0], c[1], c[2], 1};
  }
  int begun = 0;
};

std::shared_ptr<scene::Effect> mirrorEffect(std::atomic<int>* made, bool backdrop = true) {
  auto e = std::make_shared<scene::Effect>();
  e->Name = "mirror";
  e->Backdrop = backdrop;
  e->Pixels = [made] {
    (*made)++;
    return std::make_shared<mirrorPixels>();
  };
  return e;
}

scene::Op effectOp(scene::Rect r, int32_t entry) {
  scene::Op op;
  op.Kind = scene::KindEffect;
  op.Rect = r;
  op.Start = entry;
  return op;
}

TEST(Frame, ImageRGBAAndResize) {
  Image img = makeImage(2, 1);
  const uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::copy(px, px + 8, img.Pix.begin());
  EXPECT_EQ(img.RGBA(), (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
  img.Resize(1, 1);
  EXPECT_EQ(img.Stride, 4);
  EXPECT_EQ(img.Pix[0], 1);  // kept
  img.Resize(-3, 2);
  EXPECT_EQ(img.W, 0);
  EXPECT_TRUE(img.Pix.empty());
}

// A frame larger than memory draws nothing and throws nothing: past the
// frame bound it asks for no memory at all, and memory the system does not
// give leaves the frame empty until one fits.
TEST(Frame, AFrameBeyondMemoryDrawsNothing) {
  scene::Op fill = fillOp({0, 0, 40, 40}, {200, 0, 0, 255});
  struct row {
    const char* name;
    int w, h;
  } rows[] = {
      {"a terabyte of pixels", 1 << 20, 1 << 20},
      {"sides near the int range", 1 << 30, 1 << 30},
      {"one pixel past the bound", 1 << 14, (1 << 14) + 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Renderer tracked;
    tracked.Render(sceneOf(64, 48, {fill}));
    EXPECT_TRUE(tracked.Render(sceneOf(r.w, r.h, {fill})).empty());
    EXPECT_EQ(tracked.Image.W, 0);
    EXPECT_TRUE(tracked.Image.Pix.empty());
    EXPECT_EQ(tracked.Render(sceneOf(64, 48, {fill})).size(), 1u) << "the next frame that fits is drawn whole";
    EXPECT_EQ(at(tracked.Image, 10, 10), (Bytes{0, 0, 200, 255}));

    Image img;
    img.Resize(r.w, r.h);
    EXPECT_EQ(img.W, 0);
    scene::Scene s = sceneOf(r.w, r.h, {fill});
    Render(&img, &s);
    EXPECT_TRUE(img.Pix.empty());
  }

  auto system = takePixels;
  takePixels = [](size_t, bool*) -> uint8_t* { return nullptr; };
  Renderer starved;
  EXPECT_TRUE(starved.Render(sceneOf(64, 48, {fill})).empty());
  EXPECT_EQ(starved.Image.W, 0);
  takePixels = system;
  EXPECT_EQ(starved.Render(sceneOf(64, 48, {fill})).size(), 1u);
  EXPECT_EQ(at(starved.Image, 10, 10), (Bytes{0, 0, 200, 255}));
}

TEST(Frame, RenderOverwritesEveryPixelAndClipsToTheImage) {
  Image img = makeImage(6, 4);
  std::fill(img.Pix.begin(), img.Pix.end(), 77);
  scene::Scene s = sceneOf(6, 4, {fillOp({-10, -10, 13, 100}, {0, 0, 0, 255})}, {10, 20, 30, 255});
  Render(&img, &s);
  EXPECT_EQ(at(img, 2, 0), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(at(img, 5, 3), (Bytes{30, 20, 10, 255}));
  drawer d;
  std::vector<scene::PixelRect> bounds = {scene::Pixels(0, 0, 6, 4)};
  std::fill(img.Pix.begin(), img.Pix.end(), 77);
  d.draw(&img, s, scene::Pixels(10, 10, 20, 20), bounds);  // outside the image
  EXPECT_EQ(at(img, 5, 3), (Bytes{77, 77, 77, 77}));
  pixels p;
  p.free();
  auto mem = allocPixels(100);
  mem->free();
  mem->free();  // harmless
}

TEST(Frame, EffectsSplitTheListAndReadWhatWasDrawn) {
  std::atomic<int> made{0};
  scene::Scene s = sceneOf(20, 10, {fillOp({0, 0, 10, 10}, {255, 0, 0, 255}), effectOp({0, 0, 20, 10}, 0)});
  s.Effects.push_back({mirrorEffect(&made), 0, {}});
  Image img = draw(s);
  EXPECT_EQ(at(img, 2, 5), (Bytes{0, 0, 255, 255}));      // the backdrop shows the red fill
  EXPECT_EQ(at(img, 15, 5), (Bytes{255, 255, 255, 255}));  // and the white clear beside it

  // Without a CPU implementation the op is skipped and does not split.
  auto none = std::make_shared<scene::Effect>();
  scene::Scene t = sceneOf(4, 4, {effectOp({0, 0, 4, 4}, 0), fillOp({0, 0, 2, 4}, {0, 0, 0, 255})});
  t.Effects.push_back({none, 0, {}});
  Image ti = draw(t);
  EXPECT_EQ(at(ti, 3, 1), (Bytes{255, 255, 255, 255}));
  EXPECT_EQ(at(ti, 0, 1), (Bytes{0, 0, 0, 255}));
  // An entry index outside the list draws nothing.
  scene::Scene u = sceneOf(4, 4, {effectOp({0, 0, 4, 4}, 3)});
  EXPECT_EQ(at(draw(u), 1, 1), (Bytes{255, 255, 255, 255}));
}

TEST(Frame, OneImplementationPerEffectAndRenderer) {
  std::atomic<int> made{0};
  auto effect = mirrorEffect(&made, false);
  scene::Scene s = sceneOf(8, 8, {effectOp({0, 0, 4, 4}, 0), effectOp({4, 4, 4, 4}, 1)});
  s.Effects.push_back({effect, 0, {}});
  s.Effects.push_back({effect, 0, {}});
  Renderer r;
  r.Render(s);
  r.Invalidate();
  r.Render(s);
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(at(r.Image, 1, 1), (Bytes{255, 0, 0, 255}));
}

TEST(Backdrop, ReadDownSamplesAndBlurs) {
  Image frame = makeImage(5, 3);
  for (int y = 0; y < 3; y++) {
    for (int x = 0; x < 5; x++) {
      uint8_t* p = frame.Pix.data() + (y * 5 + x) * 4;
      p[2] = uint8_t(x * 50);  // red
      p[3] = 255;
    }
  }
  backdrop bd;
  bd.read(&frame, scene::Backdrop{scene::Pixels(0, 0, 5, 3), 2, 0, 0});
  ASSERT_EQ(bd.img.W, 3);
  ASSERT_EQ(bd.img.H, 2);
  EXPECT_EQ(bd.img.Pix[0], float(q((0 + 50 + 0 + 50) / 255.0f / 4)) / 255);
  EXPECT_EQ(bd.img.Pix[8], 200.0f / 255);  // the last column averages column 4 with itself
  EXPECT_TRUE(bd.weights.empty());         // no blur: weights untouched

  // Sigma 0 and radius 2: a 5-tap box; a line of 3 repeats its ends.
  Image line = makeImage(3, 1);
  const uint8_t reds[3] = {0, 30, 255};
  for (int x = 0; x < 3; x++) {
    line.Pix[size_t(x) * 4 + 2] = reds[x];
    line.Pix[size_t(x) * 4 + 3] = 255;
  }
  bd.read(&line, scene::Backdrop{scene::Pixels(0, 0, 3, 1), 1, 0, 2});
  // Texel 0: 0, 0, 0, 30, 255 over 5.
  EXPECT_EQ(bd.img.Pix[0], float(q((0 + 0 + 0 + 30.0f / 255 + 1) / 5)) / 255);
  bd.read(&line, scene::Backdrop{scene::Pixels(0, 0, 3, 1), 1, 0, 4});
  // Texel 0 with radius 4: itself and four left neighbours repeat texel 0, then 30, 255, 255, 255.
  EXPECT_EQ(bd.img.Pix[0], float(q((30.0f / 255 + 3) / 9)) / 255);
}

TEST(Effect, OpaqueColourWritesItsBytes) {
  std::atomic<int> made{0};
  scene::Scene s = sceneOf(4, 4, {effectOp({0, 0, 4, 4}, 0)}, {1, 2, 3, 4});
  s.Effects.push_back({mirrorEffect(&made, false), 0, {}});
  EXPECT_EQ(at(draw(s), 2, 2), (Bytes{255, 0, 0, 255}));
}

// A scene with every kind of op, under clips and transforms, for checks that
// compare two ways of drawing the same thing.
scene::Scene busyScene(uint32_t seed, int w, int h, std::shared_ptr<scene::Effect> effect) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> px(-20, float(w)), py(-20, float(h)), size(1, 300), rad(0, 40), unit(0, 1);
  scene::Scene s = sceneOf(w, h, {}, {240, 240, 250, 255});
  s.MaskAtlas = scene::NewAtlas(1, 64, 64);
  for (uint8_t& b : s.MaskAtlas->Pix) b = uint8_t(rng());
  auto img = std::make_shared<scene::Image>(16, 16);
  for (uint8_t& b : img->Pix) b = uint8_t(rng() | 0x80);
  s.Effects.push_back({effect, 6, {}});
  auto color = [&] { return scene::Color{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng() | 0x40)}; };
  for (int i = 0; i < 120; i++) {
    scene::Op op;
    op.Kind = scene::Kind(rng() % 8);
    op.Rect = {px(rng), py(rng), size(rng), size(rng)};
    op.Radii = {rad(rng), rad(rng), rad(rng), rad(rng)};
    op.Continuous = rng() % 3 == 0;
    op.Color = color();
    op.Color2 = color();
    op.Paint = scene::Paint(rng() % 4);
    op.Gradient = {px(rng), py(rng), px(rng), py(rng)};
    if (op.Paint == scene::PaintStripes) op.Gradient = {0.6f, 0.8f, 4, 10};
    if (rng() % 3 == 0) {
      op.Border = {2, 3, 1, 4};
      op.BorderColor = color();
      op.Dashed = rng() % 2 == 0;
    }
    op.Blur = rng() % 2 ? 0 : 20 * unit(rng);
    op.Cast = {op.Rect.X + 5, op.Rect.Y + 5, op.Rect.W, op.Rect.H};
    op.Inset = rng() % 2 == 0;
    op.Opacity = rng() % 2 ? 0 : unit(rng);
    if (rng() % 5 == 0) op.Transform = scene::Rotation(40 * unit(rng)).Mul(translation(10, -5));
    if (op.Kind == scene::KindImage) {
      op.Image = img;
      op.Src = {0, 0, 16, 16};
      op.Grayscale = rng() % 4 == 0;
    }
    if (op.Kind == scene::KindGlyphs) {
      op.Start = int32_t(s.Glyphs.size());
      for (int g = 0; g < 6; g++) {
        scene::Glyph gl;
        gl.X = px(rng);
        gl.Y = py(rng);
        gl.U = uint16_t(rng() % 40);
        gl.V = uint16_t(rng() % 40);
        gl.UW = gl.W = 12;
        gl.VH = gl.H = 14;
        gl.Color = color();
        if (rng() % 4 == 0) gl.Color.A = 255;
        s.Glyphs.push_back(gl);
      }
      op.End = int32_t(s.Glyphs.size());
    }
    if (op.Kind == scene::KindEffect) op.Start = 0;
    s.Ops.push_back(op);
  }
  return s;
}

// The same frame drawn as one band by one member and in bands by a team of
// eight is the same, byte for byte, effects with their 16-row bands and
// backdrops included.
TEST(Frame, BandedOutputEqualsOneBand) {
  std::atomic<int> made{0};
  auto effect = mirrorEffect(&made);
  for (uint32_t seed : {1u, 2u, 3u}) {
    scene::Scene s = busyScene(seed, 1024, 768, effect);
    SetProcessors(1);
    Image one = draw(s);
    SetProcessors(8);
    Image team = draw(s);
    SetProcessors(0);
    ASSERT_TRUE(std::equal(one.Pix.begin(), one.Pix.end(), team.Pix.begin())) << seed;
  }
}

// One worker draws the whole damage rectangle as a single band on the
// calling thread: its band renderer's last band is the whole area, also
// in the range an effect opens, whose bands a team cuts to 16 rows.
TEST(Frame, OneWorkerDrawsTheAreaAsOneBand) {
  std::atomic<int> made{0};
  struct row {
    const char* name;
    int w, h, processors;
    bool effect;
  };
  const row rows[] = {
      {"300 x 300: under one worker's share of pixels", 300, 300, 8, false},
      {"1000 x 300 on one processor", 1000, 300, 1, false},
      {"300 x 300 with a range an effect opens", 300, 300, 8, true},
  };
  for (const row& r : rows) {
    scene::Scene s = sceneOf(r.w, r.h, {fillOp({10, 10, 200, 200}, {200, 0, 0, 255})});
    if (r.effect) {
      s.Effects.push_back({mirrorEffect(&made), 4, {}});
      s.Ops.push_back(effectOp({20, 20, 100, 100}, 0));
    }
    SetProcessors(r.processors);
    Renderer renderer;
    renderer.Render(s);
    SetProcessors(0);
    std::vector<raster::renderer>& members = rendererPeer::members(renderer);
    ASSERT_EQ(members.size(), 1u) << r.name;
    EXPECT_EQ(members[0].area, scene::Pixels(0, 0, r.w, r.h)) << r.name;
  }
}

// Two renderers on two threads share the one pool of workers: each frame
// still equals the one drawn alone.
TEST(Frame, TwoRenderersShareThePool) {
  std::atomic<int> made{0};
  auto effect = mirrorEffect(&made);
  scene::Scene scenes[2] = {busyScene(11, 900, 600, effect), busyScene(12, 900, 600, effect)};
  SetProcessors(1);
  Image want[2] = {draw(scenes[0]), draw(scenes[1])};
  SetProcessors(8);
  bool same[2] = {true, true};
  base::WaitGroup wg;
  for (int t = 0; t < 2; t++) {
    wg.Go([&, t] {
      Renderer r;
      for (int frame = 0; frame < 4; frame++) {
        r.Invalidate();
        r.Render(scenes[t]);
        same[t] = same[t] && std::equal(want[t].Pix.begin(), want[t].Pix.end(), r.Image.Pix.begin());
      }
    });
  }
  wg.Wait();
  SetProcessors(0);
  EXPECT_TRUE(same[0]);
  EXPECT_TRUE(same[1]);
}

}  // namespace
}  // namespace raster
