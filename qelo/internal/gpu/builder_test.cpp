#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "qelo/internal/gpu/gpu.h"
#include "qelo/internal/raster/shape.h"

namespace gpu {

// Reads a count that the builder's public lists do not show. It stands outside the unnamed
// namespace, so that gpu::builderPeer is one type that other code can name.
struct builderPeer {
  static size_t maskSlots(const Builder& b) { return b.maskSlots_.size(); }
};

namespace {

using ::testing::ElementsAre;

// Hands out texture numbers for images, 100 and up, one per image id, and
// counts how often each was asked for.
struct textures {
  // The number is worked out before the entry goes in, so the first image gets 100 and the second
  // 101; asking again for a known id returns its old number.
  std::map<uint64_t, Texture> ids;
  // Holds the version seen at the latest call for each image, which is how the mask tests tell a
  // redrawn image from a kept one.
  std::map<uint64_t, uint64_t> versions;
  int calls = 0;
  // The function captures this, so a copy of the struct would still write to the original's maps;
  // tests keep the object in place and pass fn by reference.
  ImageTextureFn fn = [this](const scene::Image& img) -> Texture {
    calls++;
    versions[img.ID()] = img.Version();
    auto [it, fresh] = ids.emplace(img.ID(), Texture(100 + ids.size()));
    return it->second;
  };
};

scene::Scene sceneOf(std::vector<scene::Op> ops, int w = 200, int h = 100) {
  scene::Scene s;
  s.Reset(w, h, {255, 255, 255, 255});
  s.Ops = std::move(ops);
  return s;
}

scene::Op fill(scene::Rect r, scene::Radii radii = {}) {
  return {.Kind = scene::KindFill, .Rect = r, .Radii = radii, .Color = {10, 20, 30, 255}};
}
// The default map has Set off, so a clip made without a map counts as untransformed.
scene::Op clipOp(scene::Rect r, scene::Radii radii = {}, scene::Affine m = {}) {
  return {.Kind = scene::KindPushClip, .Rect = r, .Transform = m, .Radii = radii};
}
scene::Op pop() { return {.Kind = scene::KindPopClip}; }
scene::Op hole(scene::Rect r) { return {.Kind = scene::KindHole, .Rect = r}; }
scene::Op image(const std::shared_ptr<scene::Image>& img, scene::Rect r) {
  return {.Kind = scene::KindImage, .Rect = r, .Image = img, .Src = {0, 0, float(img->W), float(img->H)}};
}
scene::Op glyphRun(int32_t start, int32_t end) { return {.Kind = scene::KindGlyphs, .Start = start, .End = end}; }
scene::Op effectOp(scene::Rect r, int32_t entry) { return {.Kind = scene::KindEffect, .Rect = r, .Start = entry}; }
// The order is A, B, C, D, X, Y, G, H, Set. The builder looks at Set and not at the values, so
// even translate(0, 0) would count as a transform.
scene::Affine translate(float x, float y) { return {1, 0, 0, 1, x, y, 0, 0, true}; }

std::shared_ptr<scene::Image> opaqueImage(int w, int h) {
  auto img = std::make_shared<scene::Image>(w, h);
  std::fill(img->Pix.begin(), img->Pix.end(), 255);
  return img;
}

std::shared_ptr<scene::Effect> backdropEffect() {
  auto fx = std::make_shared<scene::Effect>();
  fx->Backdrop = true;
  return fx;
}

float4 r4(float a, float b, float c, float d) { return {a, b, c, d}; }
// The fourth component of the first vector is 0 when the op has no map, and that of the second is
// the clip mode, 0 for analytic clipping.
constexpr float4 kNoTransform0{1, 0, 0, 0};
constexpr float4 kNoTransform1{0, 1, 0, 0};
constexpr float4 kNoTransform2{0, 0, 1, 0};
// The base entry's rectangle lies far outside any frame used here, so it cuts nothing; the scissor
// is what limits drawing to the frame.
constexpr float4 kBaseClip{-1000000, -1000000, 2000000, 2000000};

// Every instance kind's 224 bytes, field by field, from one op each.
TEST(Builder, InstanceFieldsByKind) {
  auto mask = scene::NewAtlas(1, 64, 32);
  auto color = scene::NewAtlas(4, 32, 16);
  auto img = opaqueImage(8, 4);
  auto fx = backdropEffect();
  const scene::Color c{51, 102, 153, 255};
  const float4 cf{0.2f, 0.4f, 0.6f, 1};
  struct row {
    const char* name;
    scene::Op op;
    Instance want;
  };
  // Worked values: a radius of 30 is fitted to 10 in a 10 by 10 box, and continuous corners carry
  // a minus sign. Blur 1 gives sigma 0.5, which is kept, while 0.9 gives 0.45, which becomes 0.
  // Source {2, 1, 4, 2} in an 8 by 4 image ends at 6/8 and 3/4. The effect's area starts 28 pixels
  // before its box, at (22, 12), and measures 76 by 66, or 19 by 17 texels at a quarter of the
  // size.
  row rows[] = {
      {"fill with a dashed border on continuous corners",
       {.Kind = scene::KindFill, .Rect = {10, 20, 40, 30}, .Radii = {8, 8, 8, 8}, .Continuous = true, .Color = c,
        .Paint = scene::PaintOklab, .Color2 = {255, 0, 0, 128}, .Gradient = {1, 2, 3, 4}, .Border = {2, 1, 2, 1},
        .BorderColor = {0, 0, 255, 255}, .Dashed = true, .Opacity = 0.5f},
       {.Rect = r4(10, 20, 40, 30), .Radii = r4(-8, -8, -8, -8), .Inner = r4(-6, -6, -6, -6), .Color = cf,
        .Color2 = r4(1, 0, 0, 128.0f / 255), .Border = r4(0, 0, 1, 1), .Grad = r4(1, 2, 3, 4), .UV = r4(2, 1, 2, 1),
        .Clip = kBaseClip, .Params = r4(0, 1, 2, 0.5f), .Transform0 = kNoTransform0, .Transform1 = kNoTransform1, .Transform2 = kNoTransform2}},
      {"fill whose border colour is transparent has no border",
       {.Kind = scene::KindFill, .Rect = {0, 0, 10, 10}, .Radii = {30, 0, 0, 0}, .Color = c, .Border = {3, 3, 3, 3},
        .BorderColor = {9, 9, 9, 0}},
       {.Rect = r4(0, 0, 10, 10), .Radii = r4(10, 0, 0, 0), .Color = cf, .Border = r4(9.0f / 255, 9.0f / 255, 9.0f / 255, 0),
        .Clip = kBaseClip, .Params = r4(0, 0, 0, 1), .Transform0 = kNoTransform0, .Transform1 = kNoTransform1, .Transform2 = kNoTransform2}},
      {"outer shadow cut out by its box",
       {.Kind = scene::KindShadow, .Rect = {10, 12, 40, 30}, .Radii = {4, 4, 4, 4}, .Color = c, .Blur = 1,
        .Cast = {10, 10, 40, 30}, .CastRadii = {6, 6, 6, 6}},
       {.Rect = r4(10, 12, 40, 30), .Radii = r4(4, 4, 4, 4), .Inner = r4(6, 6, 6, 6), .Color = cf,
        .UV = r4(10, 10, 40, 30), .Clip = kBaseClip, .Params = r4(1, 0, 0.5f, 1), .Transform0 = kNoTransform0,
        .Transform1 = kNoTransform1, .Transform2 = kNoTransform2}},
      {"inner shadow with a hard edge",
       {.Kind = scene::KindShadow, .Rect = {14, 14, 20, 10}, .Color = c, .Inset = true, .Blur = 0.9f,
        .Cast = {10, 10, 40, 30}, .CastRadii = {5, 5, 5, 5}},
       {.Rect = r4(10, 10, 40, 30), .Radii = r4(5, 5, 5, 5), .Color = cf, .UV = r4(14, 14, 20, 10), .Clip = kBaseClip,
        .Params = r4(1, 1, 0, 1), .Transform0 = kNoTransform0, .Transform1 = kNoTransform1, .Transform2 = kNoTransform2}},
      {"image from a source rectangle",
       {.Kind = scene::KindImage, .Rect = {5, 6, 16, 8}, .Radii = {2, 2, 2, 2}, .Image = img, .Src = {2, 1, 4, 2},
        .Grayscale = true, .Opacity = 0.25f},
       {.Rect = r4(5, 6, 16, 8), .Radii = r4(2, 2, 2, 2), .Inner = r4(2, 1, 6, 3), .UV = r4(0.25f, 0.25f, 0.75f, 0.75f),
        .Clip = kBaseClip,
        .Params = r4(4, 1, 0, 0.25f), .Transform0 = kNoTransform0, .Transform1 = kNoTransform1, .Transform2 = kNoTransform2}},
      {"hole",
       {.Kind = scene::KindHole, .Rect = {1, 2, 3, 4}, .Radii = {1, 1, 1, 1}, .Color = c, .Opacity = 0.5f},
       {.Rect = r4(1, 2, 3, 4), .Radii = r4(1, 1, 1, 1), .Color = r4(0, 0, 0, 1), .Clip = kBaseClip,
        .Params = r4(0, 0, 0, 0.5f), .Transform0 = kNoTransform0, .Transform1 = kNoTransform1, .Transform2 = kNoTransform2}},
      {"effect reading a backdrop",
       {.Kind = scene::KindEffect, .Rect = {50, 40, 20, 10}, .Radii = {3, 3, 3, 3}, .Start = 0},
       {.Rect = r4(50, 40, 20, 10), .Radii = r4(3, 3, 3, 3), .Inner = r4(1, 2, 3, 4), .Color = r4(5, 6, 7, 8),
        .Color2 = r4(9, 10, 11, 12), .Border = r4(13, 14, 15, 16), .Grad = r4(17, 18, 19, 20),
        .UV = r4(22, 12, 19, 17), .Clip = kBaseClip, .Params = r4(6, 0, 4, 1), .Transform0 = kNoTransform0,
        .Transform1 = kNoTransform1, .Transform2 = kNoTransform2}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    scene::Scene s = sceneOf({r.op});
    s.MaskAtlas = mask;
    s.ColorAtlas = color;
    // The 8 is the blur radius. The five parameter vectors hold distinct numbers, so one copied to
    // the wrong instance field shows up.
    s.Effects.push_back({fx, 8, {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}, {17, 18, 19, 20}}}});
    textures t;
    Builder b;
    b.Build(&s, t.fn);
    // Fatal on purpose, since the next line indexes the list.
    ASSERT_EQ(b.Instances.size(), 1u);
    const Instance& got = b.Instances[0];
    // Reads the instance as an array of 16-byte vectors, 14 of them in 224 bytes, so a field added
    // later is compared as well. This holds while each member is a float4 without padding; the
    // vector number in a failure follows declaration order.
    for (size_t f = 0; f < sizeof(Instance) / sizeof(float4); f++) {
      const float4& g = reinterpret_cast<const float4*>(&got)[f];
      const float4& w = reinterpret_cast<const float4*>(&r.want)[f];
      for (size_t i = 0; i < 4; i++) EXPECT_FLOAT_EQ(g[i], w[i]) << "vector " << f << " component " << i;
    }
  }
}

TEST(Builder, GlyphInstances) {
  auto mask = scene::NewAtlas(1, 64, 32);
  auto color = scene::NewAtlas(4, 32, 16);
  scene::Scene s = sceneOf({});
  s.MaskAtlas = mask;
  s.ColorAtlas = color;
  s.Text = {.GammaRatios = {0.1f, 0.2f, 0.3f, 0.4f}, .Contrast = 0.5f, .SubpixelContrast = 0.25f};
  // The first glyph sits on half pixels of both signs to pin the rounding. Its atlas cell runs
  // from (8, 4) to (14, 14), which gives the UV once divided by 64 and 32.
  s.Glyphs = {
      {.X = -2.5f, .Y = 2.5f, .U = 8, .V = 4, .UW = 6, .VH = 10, .Color = {255, 0, 0, 128}, .Thin = true},
      {.X = 3, .Y = 4, .U = 0, .V = 0, .UW = 4, .VH = 4, .Color = {0, 0, 0, 255}, .Colored = true},
      {.X = 3, .Y = 4, .U = 4, .V = 8, .UW = 4, .VH = 8, .Color = {0, 0, 0, 255}, .Subpixel = true},
  };
  // Stripes are no gradient paint, so this run takes the branch where each glyph brings its own
  // colour and an opacity of 1.
  scene::Op solid = glyphRun(0, 3);
  solid.Paint = scene::PaintStripes;
  solid.Opacity = 0.5f;
  // Covers the same three glyphs again, so instances 3 to 5 can be set against 0 to 2.
  scene::Op gradient = glyphRun(0, 3);
  gradient.Paint = scene::PaintGradient;
  gradient.Color = {0, 255, 0, 255};
  gradient.Color2 = {0, 0, 255, 255};
  gradient.Gradient = {0, 0, 10, 0};
  gradient.Opacity = 0.5f;
  s.Ops = {solid, gradient};
  textures t;
  Builder b;
  b.Build(&s, t.fn);
  ASSERT_EQ(b.Instances.size(), 6u);
  const Instance& thin = b.Instances[0];
  // Halves round away from zero: -2.5 becomes -3 and 2.5 becomes 3. Rounding halves up would give
  // -2 for the first.
  EXPECT_EQ(thin.Rect, r4(-3, 3, 6, 10));
  EXPECT_EQ(thin.Radii, r4(0.1f, 0.2f, 0.3f, 0.4f));
  EXPECT_EQ(thin.Inner, r4(0.5f, 0.5f, 0, 0));
  EXPECT_EQ(thin.UV, r4(8.0f / 64, 4.0f / 32, 14.0f / 64, 14.0f / 32));
  EXPECT_EQ(thin.Color, r4(1, 0, 0, 128.0f / 255));
  EXPECT_EQ(thin.Params, r4(KindMaskGlyph, 0, 0, 1)) << "stripes reach no glyph, nor does the opacity";
  EXPECT_EQ(b.Instances[1].Params, r4(KindColorGlyph, 0, 0, 1));
  EXPECT_EQ(b.Instances[1].UV, r4(0, 0, 4.0f / 32, 4.0f / 16)) << "colour glyphs read the colour atlas";
  EXPECT_EQ(b.Instances[2].Params, r4(KindSubpixelGlyph, 0, 0, 1));
  // The contrast is the subpixel one, 0.25, and not the 0.5 that the mask glyph got; the second
  // value is 0 because this glyph is not thin.
  EXPECT_EQ(b.Instances[2].Inner, r4(0.25f, 0, 0, 0));
  // A gradient run: mask and subpixel glyphs take the op's paint and opacity,
  // colour glyphs keep their own colour.
  EXPECT_EQ(b.Instances[3].Params, r4(KindMaskGlyph, 0, 1, 0.5f));
  EXPECT_EQ(b.Instances[3].Color, r4(0, 1, 0, 1));
  EXPECT_EQ(b.Instances[3].Color2, r4(0, 0, 1, 1));
  EXPECT_EQ(b.Instances[3].Grad, r4(0, 0, 10, 0));
  EXPECT_EQ(b.Instances[4].Params, r4(KindColorGlyph, 0, 0, 1));
  EXPECT_EQ(b.Instances[4].Color, r4(0, 0, 0, 1));
  EXPECT_EQ(b.Instances[5].Params, r4(KindSubpixelGlyph, 0, 1, 0.5f));
  EXPECT_EQ(b.Batches.size(), 1u) << "glyphs of both runs share one draw";
}

TEST(Builder, WideColors) {
  scene::Scene s = sceneOf({});
  // Color2 has a value here but its bit is missing from Set, so the test can tell a value that is
  // ignored from one that is absent.
  s.Wide = {{.Color = {1.2f, -0.1f, 0.5f, 1}, .Color2 = {2, 2, 2, 1}, .Border = {0, 1.5f, 0, 1}, .Set = scene::WideColor | scene::WideBorder}};
  scene::Op op = fill({0, 0, 10, 10});
  op.Color2 = {255, 255, 255, 255};
  // The index counts from 1, with 0 meaning no wide colours: 1 is the only entry of this list and
  // 2 already lies past its end.
  op.Wide = 1;
  scene::Op outOfRange = op;
  outOfRange.Wide = 2;
  s.Ops = {op, outOfRange};
  textures t;
  Builder b;
  b.Build(&s, t.fn);
  EXPECT_EQ(b.Instances[0].Color, r4(10.0f / 255, 20.0f / 255, 30.0f / 255, 1)) << "an 8-bit target ignores wide colours";
  // Build leaves Wide alone and clears the instances, so the same builder can be switched and run
  // again on the same scene.
  b.Wide = true;
  b.Build(&s, t.fn);
  EXPECT_EQ(b.Instances[0].Color, r4(1.2f, -0.1f, 0.5f, 1));
  EXPECT_EQ(b.Instances[0].Color2, r4(1, 1, 1, 1)) << "a colour whose flag is clear stays 8-bit";
  EXPECT_EQ(b.Instances[0].Border, r4(0, 1.5f, 0, 1));
  EXPECT_EQ(b.Instances[1].Color, r4(10.0f / 255, 20.0f / 255, 30.0f / 255, 1)) << "index past the list";
}

// Which ops share a draw call, as (start, count, image, hole, backdrop) per batch.
TEST(Builder, Batching) {
  auto a = opaqueImage(2, 2), bImg = opaqueImage(2, 2);
  auto mask = scene::NewAtlas(1, 16, 16);
  auto fx = backdropEffect();
  // The backdrop number counts from 1, and 0 means the batch reads none.
  struct want {
    int start, count;
    Texture image;
    bool hole;
    int backdrop;
    bool effect;
  };
  struct row {
    const char* name;
    std::vector<scene::Op> ops;
    std::vector<want> batches;
    size_t backdrops = 0;
  };
  // An op can join only the last batch, so after a pop the outer scissor returns but a new batch
  // starts, which keeps the paint order. An image of 0 means the batch has no texture yet and can
  // take one. An op that is dropped leaves no gap: the fills on either side of the off-frame
  // effect share a batch. The last row's map has determinant 1 * 4 - 2 * 2 = 0.
  row rows[] = {
      {"an image then glyphs: the glyphs join the image's batch",
       {image(a, {0, 0, 4, 4}), glyphRun(0, 2)},
       {{0, 3, 100, false, 0, false}}},
      {"glyphs then an image: the glyphs' batch adopts the texture",
       {glyphRun(0, 2), image(a, {0, 0, 4, 4}), fill({0, 0, 3, 3})},
       {{0, 4, 100, false, 0, false}}},
      {"two textures: two batches", {image(a, {0, 0, 4, 4}), image(bImg, {4, 0, 4, 4})},
       {{0, 1, 100, false, 0, false}, {1, 1, 101, false, 0, false}}},
      {"two holes share a hole batch", {hole({0, 0, 5, 5}), hole({6, 0, 5, 5})}, {{0, 2, 0, true, 0, false}}},
      {"a fill between holes splits them", {hole({0, 0, 5, 5}), fill({0, 0, 5, 5}), hole({6, 0, 5, 5})},
       {{0, 1, 0, true, 0, false}, {1, 1, 0, false, 0, false}, {2, 1, 0, true, 0, false}}},
      {"an effect keeps its batch to itself", {effectOp({10, 10, 20, 20}, 0), fill({0, 0, 5, 5})},
       {{0, 1, 0, false, 1, true}, {1, 1, 0, false, 0, false}}, 1},
      {"the second backdrop is number 2", {effectOp({10, 10, 20, 20}, 0), effectOp({40, 10, 20, 20}, 0)},
       {{0, 1, 0, false, 1, true}, {1, 1, 0, false, 2, true}}, 2},
      {"an effect whose backdrop lies outside the frame adds nothing",
       {fill({0, 0, 5, 5}), effectOp({500, 500, 20, 20}, 0), fill({0, 0, 5, 5})},
       {{0, 2, 0, false, 0, false}}},
      {"a clip splits by scissor; after its pop ops join a new batch",
       {fill({0, 0, 5, 5}), clipOp({10, 10, 20, 20}), fill({0, 0, 50, 50}), pop(), fill({0, 0, 5, 5})},
       {{0, 1, 0, false, 0, false}, {1, 1, 0, false, 0, false}, {2, 1, 0, false, 0, false}}},
      {"a clip outside its parent drops everything inside it until its pop",
       {clipOp({0, 0, 50, 50}), clipOp({60, 0, 10, 10}), fill({60, 0, 5, 5}), pop(), fill({0, 0, 5, 5}), pop()},
       {{0, 1, 0, false, 0, false}}},
      {"a pop with only the base entry is ignored; pushes need no pops",
       {pop(), fill({0, 0, 5, 5}), clipOp({0, 0, 5, 5}), fill({0, 0, 5, 5})},
       {{0, 1, 0, false, 0, false}, {1, 1, 0, false, 0, false}}},
      {"a singular transform drops its op",
       {{.Kind = scene::KindFill, .Rect = {0, 0, 5, 5}, .Transform = {1, 2, 2, 4, 0, 0, 0, 0, true}}}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    scene::Scene s = sceneOf(r.ops);
    s.MaskAtlas = mask;
    // Two plain mask glyphs, which is why a glyph run adds 2 to a batch's count.
    s.Glyphs = {{.UW = 4, .VH = 4, .Color = {0, 0, 0, 255}}, {.X = 4, .UW = 4, .VH = 4, .Color = {0, 0, 0, 255}}};
    s.Effects.push_back({fx, 2, {}});
    // A new callback object for each row restarts the texture numbers at 100.
    textures t;
    Builder b;
    b.Build(&s, t.fn);
    // Fatal on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(b.Batches.size(), r.batches.size());
    for (size_t i = 0; i < r.batches.size(); i++) {
      const Batch& got = b.Batches[i];
      const want& w = r.batches[i];
      EXPECT_EQ(got.Start, w.start) << i;
      EXPECT_EQ(got.Count, w.count) << i;
      EXPECT_EQ(got.Image, w.image) << i;
      EXPECT_EQ(got.Hole, w.hole) << i;
      EXPECT_EQ(got.Backdrop, w.backdrop) << i;
      EXPECT_EQ(got.Effect != nullptr, w.effect) << i;
    }
    EXPECT_EQ(b.Backdrops.size(), r.backdrops);
  }
}

TEST(Builder, EmptyScene) {
  scene::Scene s = sceneOf({});
  textures t;
  Builder b;
  b.Build(&s, t.fn);
  EXPECT_TRUE(b.Instances.empty());
  EXPECT_TRUE(b.Batches.empty());
  EXPECT_TRUE(b.Backdrops.empty());
  // With no backdrops the maximum starts and stays at 0 by 0.
  EXPECT_EQ(b.BackdropSize(), std::make_pair(0, 0));
}

TEST(Builder, BackdropSizeIsTheLargestOfTheFrame) {
  auto fx = backdropEffect();
  // The first box is wide and blurred and the second is tall and sharp, so the largest width and
  // the largest height come from different backdrops.
  scene::Scene s = sceneOf({effectOp({10, 10, 30, 10}, 0), effectOp({10, 40, 10, 40}, 1)}, 400, 300);
  s.Effects = {{fx, 8, {}}, {fx, 0, {}}};
  textures t;
  Builder b;
  b.Build(&s, t.fn);
  ASSERT_EQ(b.Backdrops.size(), 2u);
  EXPECT_EQ(b.Backdrops[0].Down, 4);
  // Blur 8: Down 4, radius 6, margin 28: (-18..68) clipped to 0..68 and
  // (-18..48) to 0..48, so 17 x 12 texels; blur 0: a 12 x 42 area.
  EXPECT_EQ(b.Backdrops[0].Area, scene::Pixels(0, 0, 68, 48));
  EXPECT_EQ(b.Backdrops[1].Area, scene::Pixels(9, 39, 21, 81));
  // 17 is the first backdrop's width and 42 the second's height; neither backdrop measures 17 by
  // 42 itself.
  EXPECT_EQ(b.BackdropSize(), std::make_pair(17, 42));
  // The first two values are the area's corner in frame pixels, while the last two are its size in
  // texels after scaling down: 68 / 4 and 48 / 4.
  EXPECT_EQ(b.Instances[0].UV, r4(0, 0, 17, 12));
  EXPECT_EQ(b.Instances[0].Params[2], 4);
}

TEST(Builder, ScissorsFollowTheClipStack) {
  scene::Scene s = sceneOf({clipOp({10.5f, 20.25f, 30, 40}), clipOp({0, 0, 20, 100}), fill({0, 0, 100, 100})});
  textures t;
  Builder b;
  b.Build(&s, t.fn);
  ASSERT_EQ(b.Batches.size(), 1u);
  // The clips meet in x 10.5 to 20 and y 20.25 to 60.25. The near sides are rounded down and the
  // far sides up, giving 10, 20, 20 and 61, so partly covered pixels stay inside.
  EXPECT_EQ(b.Batches[0].Scissor, (Scissor{10, 20, 20, 61}));
}

// Clip modes: rounded clips go through masks only in a scene with a transform.
TEST(Builder, ClipModes) {
  scene::Affine rotate = scene::Rotation(30);
  // Mode 0 clips by the rectangle and radii in the instance. Mode 1 reads a mask, and clip then
  // holds the scissor as x, y, width and height. Mode 2 clips by the op's own local rectangle,
  // while the ancestors' mask is described by its scissor in clipRadii.
  struct row {
    const char* name;
    std::vector<scene::Op> ops;
    float mode;
    float4 clip;
    float4 clipRadii;
    bool mask;
  };
  // In the corner row, pixel (12, 12) has its centre 9.5 from the corner's centre both ways, about
  // 13.4 in all, which is beyond the radius of 12. In the row with the edge at 10.5, the child's
  // scissor starts at column 10 but the parent's whole pixels start at 11. The rotated fills come
  // last and outside the clip: whether a scene has transforms is settled before its first op is
  // handled.
  row rows[] = {
      {"no transform anywhere: a rounded clip is analytic",
       {clipOp({10, 10, 50, 40}, {6, 6, 6, 6}), fill({0, 0, 100, 100})}, 0, r4(10, 10, 50, 40), r4(6, 6, 6, 6), false},
      {"one transformed op anywhere: the rounded clip becomes a mask",
       {clipOp({10, 10, 50, 40}, {6, 6, 6, 6}), fill({0, 0, 100, 100}), pop(),
        {.Kind = scene::KindFill, .Rect = {0, 0, 5, 5}, .Transform = rotate}},
       1, r4(10, 10, 50, 40), r4(0, 0, 0, 0), true},
      {"a square clip without a transform stays analytic in a transformed scene",
       {clipOp({10, 10, 50, 40}), fill({0, 0, 100, 100}), pop(),
        {.Kind = scene::KindFill, .Rect = {0, 0, 5, 5}, .Transform = rotate}},
       0, r4(10, 10, 50, 40), r4(0, 0, 0, 0), false},
      {"a clip well inside another stays analytic",
       {clipOp({10, 10, 50, 40}, {6, 6, 6, 6}), clipOp({20, 15, 20, 20}, {2, 2, 2, 2}), fill({0, 0, 100, 100})}, 0,
       r4(20, 15, 20, 20), r4(2, 2, 2, 2), false},
      {"a clip that reaches into its parent's rounded corner goes through a mask",
       {clipOp({10, 10, 50, 40}, {12, 12, 12, 12}), clipOp({12, 12, 40, 20}), fill({0, 0, 100, 100})}, 1,
       r4(12, 12, 40, 20), r4(0, 0, 0, 0), true},
      {"so does one whose edge meets a parent edge between pixels",
       {clipOp({10.5f, 10, 50, 40}), clipOp({10.5f, 20, 20, 20}), fill({0, 0, 100, 100})}, 1, r4(10, 20, 21, 20),
       r4(0, 0, 0, 0), true},
      {"and one that meets its parent's edge on whole pixels does not",
       {clipOp({10, 10, 50, 40}, {4, 4, 4, 4}), clipOp({10, 20, 20, 20}), fill({0, 0, 100, 100})}, 0,
       r4(10, 20, 20, 20), r4(0, 0, 0, 0), false},
      {"a transformed container inside a masked clip clips its content in local space",
       {clipOp({10, 10, 50, 40}, {6, 6, 6, 6}), clipOp({0, 0, 20, 20}, {}, translate(20, 15)),
        {.Kind = scene::KindFill, .Rect = {0, 0, 30, 30}, .Transform = translate(20, 15)}},
       2, r4(0, 0, 20, 20), r4(10, 10, 50, 40), true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    scene::Scene s = sceneOf(r.ops);
    textures t;
    Builder b;
    b.Build(&s, t.fn);
    ASSERT_FALSE(b.Instances.empty());
    // The first instance is the clipped fill; a rotated one after it is there just to make the
    // scene a transformed one.
    const Instance& in = b.Instances[0];
    EXPECT_EQ(in.Transform1[3], r.mode);
    EXPECT_EQ(in.Clip, r.clip);
    EXPECT_EQ(in.ClipRadii, r.clipRadii);
    EXPECT_EQ(b.Batches[0].ClipMask != 0, r.mask);
  }
}

// Whether a nested clip may clip alone, decided the slow way: every pixel of
// the parent's corner squares that the child touches, the parent must cover
// fully.
bool coversEveryPixel(const scene::Op& parent, const scene::Op& child, const Scissor& sc) {
  const scene::Rect& p = parent.Rect;
  scene::PixelRect s = scene::Pixels(sc.Left, sc.Top, sc.Right, sc.Bottom);
  // Rounded inwards, so a column that the parent's edge cuts through does not count as inside.
  scene::PixelRect inside = scene::Pixels(scene::CeilInt(p.X), scene::CeilInt(p.Y), scene::FloorInt(double(p.X) + p.W),
                                          scene::FloorInt(double(p.Y) + p.H));
  if (!s.In(inside)) return false;
  raster::shape ps = raster::opShape(p, parent.Radii, parent.Continuous);
  raster::shape cs = raster::opShape(child.Rect, child.Radii, child.Continuous);
  // Goes through the whole scissor, edges and middle included, so the answer does not lean on the
  // corner geometry that the builder uses to save work.
  for (int y = s.Min.Y; y < s.Max.Y; y++) {
    for (int x = s.Min.X; x < s.Max.X; x++) {
      float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
      if (raster::coverage(cs, cx, cy) > 0 && raster::coverage(ps, cx, cy) < 1) return false;
    }
  }
  return true;
}

// The builder decides a nested clip from the rows of its parent's corners;
// it comes to the same answer as testing every pixel, for circular and
// continuous corners, small and large, children in corners and along edges.
TEST(Builder, NestedClipsAgreeWithEveryPixel) {
  // The engine's sequence is fixed by the seed, but the standard leaves the distribution's method
  // to the library, so the cases may differ between standard libraries.
  std::mt19937 rng(58);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  int masked = 0, plain = 0;
  for (int i = 0; i < 1500; i++) {
    // Values in a braced list are evaluated from left to right, so the draws are taken in a set
    // order; as plain function arguments they would not be.
    scene::Op parent = clipOp({uniform(0, 20), uniform(0, 20), uniform(40, 260), uniform(40, 180)});
    // Half of the shorter side is the most that two corners can share, so the drawn radii fit
    // without being scaled down.
    float big = std::min(parent.Rect.W, parent.Rect.H) / 2;
    for (float& r : parent.Radii) r = rng() % 5 == 0 ? 0 : uniform(0, big);
    parent.Continuous = rng() % 2;
    // The child may start up to 2 pixels outside the parent's left or top edge, and may run past
    // its right or bottom edge.
    scene::Op child = clipOp({parent.Rect.X + uniform(-2, parent.Rect.W / 2), parent.Rect.Y + uniform(-2, parent.Rect.H / 2),
                              uniform(2, parent.Rect.W), uniform(2, parent.Rect.H)});
    // About a third of the children sit one pixel inside the parent all round. With radii up to 4
    // smaller than the parent's, these give the close calls at the corners.
    if (rng() % 3 == 0) child.Rect = {parent.Rect.X + 1, parent.Rect.Y + 1, parent.Rect.W - 2, parent.Rect.H - 2};
    if (rng() % 2 == 0) {
      for (int k = 0; k < 4; k++) child.Radii[k] = std::max(parent.Radii[k] - uniform(0, 4), 0.0f);
    }
    child.Continuous = rng() % 2 ? parent.Continuous : !parent.Continuous;
    // Moves some children onto whole pixels, though their width and height stay fractional.
    if (rng() % 4 == 0) child.Rect.X = std::round(child.Rect.X), child.Rect.Y = std::round(child.Rect.Y);
    // No op here has a map, so rounded corners alone cause no mask: one can come only from the
    // decision about the nested clip.
    scene::Scene s = sceneOf({parent, child, fill({0, 0, 300, 220})}, 300, 220);
    textures t;
    Builder b;
    b.Build(&s, t.fn);
    // Where the two clips do not overlap, the fill is dropped and there is no decision to compare.
    if (b.Batches.empty()) continue;
    bool mask = b.Batches[0].ClipMask != 0;
    bool covers = coversEveryPixel(parent, child, b.Batches[0].Scissor);
    ASSERT_EQ(mask, !covers) << i << ": parent " << parent.Rect.X << "," << parent.Rect.Y << " " << parent.Rect.W
                             << "x" << parent.Rect.H << " child " << child.Rect.X << "," << child.Rect.Y << " "
                             << child.Rect.W << "x" << child.Rect.H;
    (mask ? masked : plain)++;
  }
  // Both answers have to occur often, or the agreement above could come from a run of one-sided
  // cases.
  EXPECT_GT(masked, 100);
  EXPECT_GT(plain, 100);
}

// A nested clip's decision is kept while it and its parent stay put, and
// made again when either moves.
TEST(Builder, NestedDecisionsFollowTheirClips) {
  scene::Scene s = sceneOf({clipOp({10, 10, 80, 60}, {20, 20, 20, 20}), clipOp({20, 20, 60, 40}), fill({0, 0, 100, 100})});
  textures t;
  Builder b;
  // Repeated values let a kept decision answer the second time, for a yes as well as a no, and the
  // return to 20 checks that the older answer does not linger. At 10.5 the child touches pixel
  // (10, 20), about 21.7 from the corner's centre and so beyond the radius of 20; at 20 its
  // nearest pixel is about 13.4 away.
  for (float x : {20.0f, 20.0f, 10.5f, 10.5f, 20.0f}) {
    s.Ops[1].Rect.X = x;
    b.Build(&s, t.fn);
    ASSERT_EQ(b.Batches.size(), 1u);
    EXPECT_EQ(b.Batches[0].ClipMask != 0, x < 20) << "child at " << x << ": in the parent's corner it needs a mask";
  }
}

TEST(Builder, MasksAreKeptAcrossFrames) {
  // Its rotation is what sends the two rounded clips through masks; without it they would be
  // clipped analytically and no mask image would be made.
  scene::Op rotated{.Kind = scene::KindFill, .Rect = {0, 0, 5, 5}, .Transform = scene::Rotation(30)};
  scene::Scene s = sceneOf({clipOp({10, 10, 50, 40}, {6, 6, 6, 6}), fill({0, 0, 100, 100}), pop(),
                            clipOp({60, 10, 30, 30}, {4, 4, 4, 4}), fill({0, 0, 100, 100}), pop(), rotated});
  textures t;
  Builder b;
  b.Build(&s, t.fn);
  ASSERT_EQ(t.versions.size(), 2u);
  std::map<uint64_t, uint64_t> first = t.versions;
  EXPECT_EQ(builderPeer::maskSlots(b), 2u);

  // The callback is asked about the masks again in each frame, so equal versions show that the
  // images were kept, not that the call was skipped.
  b.Build(&s, t.fn);
  EXPECT_EQ(t.versions, first) << "the same clips draw no mask the second time";

  // Op 3 is the second clip, so just the second slot has to be redrawn.
  s.Ops[3].Rect.X = 61;
  b.Build(&s, t.fn);
  // Still two ids: the slot hands its old image back to be drawn over, which keeps the id, and so
  // the texture, while the version rises.
  EXPECT_EQ(t.ids.size(), 2u) << "a changed clip redraws its slot's image";
  // The last map entry has the highest id, which the test takes to be the second clip's mask, as
  // that one is made later.
  EXPECT_GT(t.versions.rbegin()->second, first.rbegin()->second);

  // Removes ops 3 to 5: the second clip, its fill and its pop. The rotated fill stays, so the
  // first clip still needs its mask.
  s.Ops.erase(s.Ops.begin() + 3, s.Ops.begin() + 6);
  b.Build(&s, t.fn);
  EXPECT_EQ(builderPeer::maskSlots(b), 1u) << "slots a frame leaves unused are released";
}

TEST(Builder, ReleaseReturnsToTheZeroState) {
  scene::Scene s = sceneOf({clipOp({10, 10, 50, 40}, {6, 6, 6, 6}), fill({0, 0, 100, 100}), pop(),
                            {.Kind = scene::KindFill, .Rect = {0, 0, 5, 5}, .Transform = scene::Rotation(30)}});
  textures t;
  Builder b;
  // Set so that the reset can be seen; a caller that goes on using the builder after Release has
  // to set Wide again.
  b.Wide = true;
  b.Build(&s, t.fn);
  b.Release();
  EXPECT_TRUE(b.Instances.empty());
  EXPECT_TRUE(b.Batches.empty());
  EXPECT_FALSE(b.Wide);
  EXPECT_EQ(builderPeer::maskSlots(b), 0u);
}

TEST(Builder, NonFiniteGeometryIsDropped) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // One bad value each: a position, a blur and a map drop their own op, while the clip of infinite
  // width hides the fill inside it until its pop. The clip of 1e30 is large but finite, so it
  // stays usable, and it is left open at the end.
  scene::Scene s = sceneOf({
      fill({nan, 0, 10, 10}),
      {.Kind = scene::KindShadow, .Rect = {0, 0, 10, 10}, .Blur = inf},
      {.Kind = scene::KindFill, .Rect = {0, 0, 10, 10}, .Transform = {1, 0, 0, 1, inf, 0, 0, 0, true}},
      clipOp({0, 0, inf, 10}),
      fill({0, 0, 10, 10}),
      pop(),
      clipOp({0, 0, 1e30f, 1e30f}),
      fill({0, 0, 10, 10}),
  });
  textures t;
  Builder b;
  b.Build(&s, t.fn);
  ASSERT_EQ(b.Batches.size(), 1u) << "only the fill inside the huge but finite clip is drawn";
  // The clip is cut to the frame's bounds while still in floats, so 1e30 is not what gets rounded
  // to an integer.
  EXPECT_EQ(b.Batches[0].Scissor, (Scissor{0, 0, 200, 100}));
}

// A frame past the size renderers draw builds nothing, not even a clip
// mask of its own size.
TEST(Builder, AFrameBeyondMemoryBuildsNothing) {
  scene::Op rotated{.Kind = scene::KindFill, .Rect = {0, 0, 5, 5}, .Transform = scene::Rotation(30)};
  // A side of 1 << 20 makes 2^40 pixels. The rounded clip covers the whole frame and the rotated
  // op calls for a mask, so handling these ops would mean a mask of that size.
  scene::Scene s = sceneOf({clipOp({0, 0, 1e9f, 1e9f}, {6, 6, 6, 6}), fill({0, 0, 100, 100}), rotated}, 1 << 20, 1 << 20);
  textures t;
  Builder b;
  b.Build(&s, t.fn);
  EXPECT_TRUE(b.Instances.empty());
  EXPECT_TRUE(b.Batches.empty());
  EXPECT_EQ(t.calls, 0);
}

// A clip whose bounds come to nothing under its map empties every clip
// pushed inside it: nothing inside is drawn and no mask reaches past the
// frame (found by the scene fuzzer).
TEST(Builder, AClipInsideAnEmptyClipStaysEmpty) {
  scene::Affine huge{2.62f, 1e30f, 1e30f, 0.36f, 8, 8, 0.0008f, 1e30f, true};
  scene::Op rotated{.Kind = scene::KindFill, .Rect = {0, 0, 5, 5}, .Transform = scene::Rotation(30)};
  // The outer clip has a huge corner and a negative size under an extreme map. Were its bounds
  // NaN, std::max and std::min would return their first argument, and the inner clip would keep
  // its full span from -1e6 to 1e6 although the frame is 27 by 25.
  scene::Scene s = sceneOf({clipOp({1e30f, 1e30f, -64, -64}, {2, 2, 1, 40}, huge), clipOp({-1e6f, -1e6f, 2e6f, 2e6f}, {4, 4, 4, 4}),
                            fill({0, 0, 100, 100}), pop(), pop(), rotated},
                           27, 25);
  textures t;
  Builder b;
  b.Build(&s, t.fn);
  ASSERT_EQ(b.Batches.size(), 1u) << "only the fill after the clips";
  // This component is 1 just for an instance whose op has a map, which tells the rotated fill from
  // the clipped one.
  EXPECT_EQ(b.Instances[0].Transform0[3], 1) << "the rotated fill";
  EXPECT_EQ(t.calls, 0) << "no clip mask is made";
}

TEST(Builder, ImagesTheCallbackCannotMakeAreDropped) {
  auto img = opaqueImage(4, 4);
  auto shortPix = opaqueImage(4, 4);
  // Cut to 40 values, the buffer no longer fills 4 by 4 pixels, so the image is turned away before
  // a texture is asked for.
  shortPix->Pix.resize(40);
  scene::Scene s = sceneOf({image(img, {0, 0, 4, 4}), image(shortPix, {0, 0, 4, 4})});
  Builder b;
  int asked = 0;
  // A return of 0 means that no texture could be made, and the builder then skips the image
  // without adding an instance.
  ImageTextureFn none = [&](const scene::Image&) -> Texture {
    asked++;
    return 0;
  };
  b.Build(&s, none);
  EXPECT_TRUE(b.Instances.empty());
  EXPECT_EQ(asked, 1) << "an image with too few pixels never reaches the callback";
}

TEST(SourceSum, LineEndsAndDigest) {
  // The well-known SHA-256 digest of "abc", written in lower-case hex.
  EXPECT_EQ(SourceSum("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A carriage return before a line feed does not count, so a checkout with Windows line ends
  // gives the same sum.
  EXPECT_EQ(SourceSum("a\r\nb\r\n"), SourceSum("a\nb\n"));
  EXPECT_NE(SourceSum("a\rb"), SourceSum("ab")) << "a lone carriage return stays";
  std::string shader(ShaderSource());
  EXPECT_EQ(SourceSum(shader), SourceSum(std::string(ShaderSource())));
  // Flips the lowest bit of the middle byte, the smallest change a source can have, and the sum
  // must differ.
  shader[shader.size() / 2] ^= 1;
  EXPECT_NE(SourceSum(shader), SourceSum(ShaderSource()));
}

}  // namespace
}  // namespace gpu
