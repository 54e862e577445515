/*
 * Renders small hand-built scenes and judges each frame by the Metal calls recorded for it, in one
 * test also by the presented pixels. A test makes a renderer, sets up a fault or a delay where it
 * needs one, renders, and then counts or matches call strings. Two helpers condense the record
 * into load actions and into the way a frame was presented. The record runs on until it is
 * cleared, so a test that asks about one frame clears it first.
 */
#include <gmock/gmock.h>

#include "qelo/internal/gpu/cpuexec/effects.h"
#include "qelo/internal/gpu/metal/testing_test.h"

namespace metal {
namespace {

using ::testing::ElementsAre;
using testing::fillOp;
using testing::sceneOf;
using testing::Surface;

// The load actions of the render passes of the calls so far, in order.
std::vector<std::string> loadActions() {
  std::vector<std::string> out;
  for (const std::string& c : standin::metal::Calls()) {
    // Searching backwards from position 0 makes this a plain prefix test. The value follows the
    // last space, so a call that ends in " 2" yields "2", which is kLoadClear.
    if (c.rfind("-[MTLRenderPassColorAttachmentDescriptor setLoadAction:]", 0) == 0) out.push_back(c.substr(c.rfind(' ') + 1));
  }
  return out;
}

// How the calls since the last clear presented a frame: "transaction"
// (commit, wait until scheduled, then the drawable's present) or "command
// buffer" (presentDrawable: on it before the commit).
std::string presentation() {
  std::vector<std::string> steps;
  for (const std::string& c : standin::metal::Calls()) {
    for (const char* s : {"-[MTLCommandBuffer presentDrawable:]", "-[MTLCommandBuffer commit]",
                          "-[MTLCommandBuffer waitUntilScheduled]", "-[CAMetalDrawable present]"}) {
      if (c.rfind(s, 0) == 0) steps.push_back(s);
    }
  }
  // Steps after the commit are tolerated here, while the transaction case needs exactly three. Two
  // transaction frames in one record make six steps and read as "none", so the record must be
  // cleared before each frame.
  if (steps.size() >= 2 && steps[0] == "-[MTLCommandBuffer presentDrawable:]" && steps[1] == "-[MTLCommandBuffer commit]") {
    return "command buffer";
  }
  if (steps.size() == 3 && steps[0] == "-[MTLCommandBuffer commit]" && steps[1] == "-[MTLCommandBuffer waitUntilScheduled]" &&
      steps[2] == "-[CAMetalDrawable present]") {
    return "transaction";
  }
  return "none";
}

TEST_F(Surface, AnEmptySceneTouchesNothing) {
  Renderer& r = make();
  standin::metal::ClearCalls();
  EXPECT_FALSE(r.Render(sceneOf(0, 0)));
  EXPECT_FALSE(r.Render(sceneOf(10, -1)));
  // Each side is 1,048,576, so the area is 2^40, more than a 32-bit int holds.
  EXPECT_FALSE(r.Render(sceneOf(1 << 20, 1 << 20))) << "a frame past the size any renderer draws";
  EXPECT_THAT(standin::metal::Calls(), ElementsAre());
  EXPECT_FALSE(rendererPeer::trimArmed(r));
}

// The rows share one renderer and must run in this order, because each depends on what the last
// one left: the frame after a hole still needs a transaction, and only the next returns to the
// command buffer.
TEST_F(Surface, FramesPresentWithATransactionWhenTheLayerChangesOrAHoleIsNear) {
  Renderer& r = make();
  scene::Scene plain = sceneOf(64, 48, {fillOp({0, 0, 10, 10}, {255, 0, 0, 255})});
  scene::Scene holed = plain;
  holed.Ops.push_back({.Kind = scene::KindHole, .Rect = {2, 2, 4, 4}});
  struct step {
    const char* name;
    std::function<void()> before;
    const scene::Scene* s;
    std::string want;
  } steps[] = {
      {"the first frame", [] {}, &plain, "transaction"},
      {"an unchanged frame", [] {}, &plain, "command buffer"},
      {"a frame with a hole", [] {}, &holed, "transaction"},
      {"the frame after a hole", [] {}, &plain, "transaction"},
      {"then plain again", [] {}, &plain, "command buffer"},
      {"after the view was resized", [this] { setViewSize(60, 40); }, &plain, "transaction"},
      {"steady", [] {}, &plain, "command buffer"},
      {"after switching to float16", [&r] { r.SetWide(true); }, &plain, "transaction"},
      {"steady on float16", [] {}, &plain, "command buffer"},
  };
  for (const step& st : steps) {
    SCOPED_TRACE(st.name);
    st.before();
    // Nine rows advance the clock by 0.9 s in all, short of the 2 s of idleness after which a trim
    // would bring in a transaction of its own.
    advance(0.1);
    standin::metal::ClearCalls();
    ASSERT_FALSE(r.Render(*st.s));
    EXPECT_EQ(presentation(), st.want);
  }
}

// Time carries over from row to row. The fifth row comes 20 ms after its predecessor, just like
// the skipped second one, but is drawn because that skip is only about 80 ms old. The 2 s of the
// sixth row put the skip more than a second back, so the seventh can be skipped again.
TEST_F(Surface, ABackedUpFrameIsSkippedAtMostOnceASecond) {
  Renderer& r = make();
  scene::Scene s = sceneOf(64, 48, {fillOp({0, 0, 10, 10}, {255, 0, 0, 255})});
  ASSERT_FALSE(r.Render(s));  // the first frame presents with a transaction and never counts as waiting
  standin::metal::SetDrawableWait(0.005);
  struct step {
    const char* name;
    double after;  // seconds after the previous frame was committed
    bool skipped;
  } steps[] = {
      {"a frame that waits 5 ms for its drawable", 0.1, false},
      {"20 ms later: skipped", 0.02, true},
      {"the very next frame: drawn, nothing waited", 0, false},
      {"60 ms later: drawn", 0.06, false},
      {"20 ms later, within a second of the skip: drawn", 0.02, false},
      {"2 s later, after one that waited: drawn", 2, false},
      {"20 ms later: skipped again", 0.02, true},
  };
  for (const step& st : steps) {
    SCOPED_TRACE(st.name);
    standin::clock::Advance(st.after);
    standin::metal::ClearCalls();
    // A skip is not an error, so the caller learns of it from Behind() alone. It must be decided
    // before nextDrawable, the call that can block.
    ASSERT_FALSE(r.Render(s));
    EXPECT_EQ(r.Behind(), st.skipped);
    EXPECT_EQ(standin::metal::Called("-[CAMetalLayer nextDrawable]"), !st.skipped);
  }
}

// The effect sits between two fills, so the first must be finished before it can be read. The pass
// on the target ends, the backdrop is prepared in passes of its own, and a second pass on the
// target draws the effect and the last fill.
TEST_F(Surface, ABackdropSplitsThePass) {
  Renderer& r = make();
  scene::Scene s = sceneOf(64, 48, {fillOp({0, 0, 64, 48}, {200, 0, 0, 255}),
                                    {.Kind = scene::KindEffect, .Rect = {8, 8, 40, 30}, .Start = 0},
                                    fillOp({10, 10, 4, 4}, {0, 0, 0, 255})});
  s.Effects.push_back({cpuexec::TintEffect(), 6, {}});
  // Load action 2 clears, 0 does not care and 1 loads. The last pass has to load, or the red fill
  // from the first would be lost.
  ASSERT_FALSE(r.Render(s));
  // Clear, the down pass, two blur passes, then the rest of the frame on what was drawn.
  EXPECT_THAT(loadActions(), ElementsAre("2", "0", "0", "0", "1"));
  EXPECT_EQ(standin::metal::Count("-[MTLRenderCommandEncoder drawPrimitives:vertexStart:vertexCount:instanceCount:]"), 6);

  standin::metal::ClearCalls();
  s.Effects[0].Blur = 0;
  ASSERT_FALSE(r.Render(s));
  EXPECT_THAT(loadActions(), ElementsAre("2", "0", "1")) << "no blur passes without a radius";
}

TEST_F(Surface, AnEffectWithoutAPipelineReadsNoBackdrop) {
  // Only the effect's source fails to compile, so the renderer still works. The effect is left out
  // without an error, and as nothing reads the backdrop, the frame stays one pass with the fill as
  // its single draw.
  standin::metal::FailCompile("float4 effect(", "no effects today");
  Renderer& r = make();
  scene::Scene s = sceneOf(64, 48, {{.Kind = scene::KindEffect, .Rect = {8, 8, 40, 30}, .Start = 0},
                                    fillOp({10, 10, 4, 4}, {0, 0, 0, 255})});
  s.Effects.push_back({cpuexec::TintEffect(), 6, {}});
  ASSERT_FALSE(r.Render(s));
  EXPECT_THAT(loadActions(), ElementsAre("2"));
  EXPECT_EQ(standin::metal::Count("-[MTLRenderCommandEncoder drawPrimitives:"), 1);
}

TEST_F(Surface, AtlasesUploadWhatChanged) {
  Renderer& r = make();
  auto mask = scene::NewAtlas(1, 32, 16);
  scene::Scene s = sceneOf(64, 48);
  s.MaskAtlas = mask;
  const std::string upload = "-[MTLTexture replaceRegion:mipmapLevel:withBytes:bytesPerRow:]";
  ASSERT_FALSE(r.Render(s));
  EXPECT_EQ(standin::metal::Count("-[MTLDevice newTextureWithDescriptor:] 10 32x16 usage 1"), 1);
  EXPECT_EQ(standin::metal::Count(upload + " 0,0 32x16 stride 32"), 1) << "a new texture gets the whole atlas";

  std::optional<scene::Point> at = mask->Alloc(3, 2);
  ASSERT_TRUE(at);
  std::vector<uint8_t> pix(6, 200);
  // The patch is 3 x 2 bytes with a stride of 3. The upload expected for it is 4 x 3 from the same
  // corner, one column and one row more.
  mask->Put(at->X, at->Y, 3, 2, pix, 3);
  standin::metal::ClearCalls();
  ASSERT_FALSE(r.Render(s));
  EXPECT_EQ(standin::metal::Count(upload), 1);
  EXPECT_TRUE(standin::metal::Called(upload + " " + std::to_string(at->X) + "," + std::to_string(at->Y) + " 4x3 stride 32"))
      << "the change with its margin, rows of the whole atlas";

  standin::metal::ClearCalls();
  ASSERT_FALSE(r.Render(s));
  EXPECT_EQ(standin::metal::Count(upload), 0) << "an unchanged atlas uploads nothing";

  // The size does not change, so it is the new generation that must make the renderer replace the
  // texture and upload all of it.
  mask->Reset();
  standin::metal::ClearCalls();
  ASSERT_FALSE(r.Render(s));
  EXPECT_EQ(standin::metal::Count("-[MTLDevice newTextureWithDescriptor:] 10 32x16"), 1) << "a new generation";
  EXPECT_EQ(standin::metal::Count(upload + " 0,0 32x16 stride 32"), 1);
}

// Another atlas object of the same size and generation is a new atlas: its
// texture is made anew, so no glyph of the last one stays on the GPU.
TEST_F(Surface, AnotherAtlasIsUploadedWhole) {
  Renderer& r = make();
  scene::Scene s = sceneOf(64, 48);
  s.Glyphs = {{.X = 4, .Y = 4, .UW = 8, .VH = 8, .Color = {0, 0, 0, 255}}};
  s.Ops = {{.Kind = scene::KindGlyphs, .Start = 0, .End = 1}};
  // Two different levels make a stale texture visible: if the second frame still sampled the first
  // atlas, its glyph would be drawn at 255 instead of 90.
  for (uint8_t level : {255, 90}) {
    auto mask = scene::NewAtlas(1, 16, 16);
    std::fill(mask->Pix.begin(), mask->Pix.end(), level);
    s.MaskAtlas = mask;
    standin::metal::ClearCalls();
    ASSERT_FALSE(r.Render(s));
    EXPECT_EQ(standin::metal::Count("-[MTLDevice newTextureWithDescriptor:] 10 16x16"), 1) << int(level);
    raster::Image want;
    want.Resize(64, 48);
    // The software renderer supplies the reference. A difference of 2 per channel is allowed, far
    // less than a stale atlas would cause.
    raster::Render(&want, &s);
    raster::Image got = presented(r);
    EXPECT_TRUE(std::equal(want.Pix.begin(), want.Pix.end(), got.Pix.begin(), [](uint8_t a, uint8_t b) {
      return std::abs(int(a) - int(b)) <= 2;
    })) << int(level);
  }
}

TEST_F(Surface, WithoutAtlasesTheirSlotsHoldTheEmptyTexture) {
  Renderer& r = make();
  std::vector<int> widths;
  // Runs at the commit, when the draws are recorded. The single fill gives one draw and thus five
  // widths; a slot with nothing bound would show as -1.
  standin::metal::OnCommit([&](const standin::metal::CommandBufferRecord& cb) {
    for (const auto& d : cb.passes[0].draws) {
      for (int slot : {0, 1, 2, 3, 4}) widths.push_back(d.fragmentTextures[size_t(slot)] ? d.fragmentTextures[size_t(slot)]->w : -1);
    }
  });
  ASSERT_FALSE(r.Render(sceneOf(64, 48, {fillOp({0, 0, 10, 10}, {255, 0, 0, 255})})));
  EXPECT_THAT(widths, ElementsAre(1, 1, 1, 1, 1));
}

TEST_F(Surface, AFailedCommandBufferStaysTheAnswer) {
  Renderer& r = make();
  scene::Scene s = sceneOf(64, 48, {fillOp({0, 0, 10, 10}, {255, 0, 0, 255})});
  // Only one command buffer is made to fail, yet both renders in the loop must report it: the
  // error is kept, and later frames return it before asking for a drawable.
  standin::metal::FailCommands(1, "GPU hang");
  EXPECT_FALSE(r.Render(s)) << "the failure shows when the next frame waits for it";
  for (int i = 0; i < 2; i++) {
    standin::metal::ClearCalls();
    EXPECT_EQ(r.Render(s).Text(), "metal: a frame failed: GPU hang");
    EXPECT_FALSE(standin::metal::Called("-[CAMetalLayer nextDrawable]"));
  }
}

TEST_F(Surface, AFailureWithoutDescriptionIsAnUnknownError) {
  Renderer& r = make();
  scene::Scene s = sceneOf(64, 48);
  standin::metal::FailCommands(1, "");
  ASSERT_FALSE(r.Render(s));
  EXPECT_EQ(r.Render(s).Text(), "metal: a frame failed: unknown error");
}

TEST_F(Surface, NoDrawableDropsTheFrame) {
  Renderer& r = make();
  standin::metal::WithholdDrawables(1);
  EXPECT_FALSE(r.Render(sceneOf(64, 48)));
  EXPECT_FALSE(standin::metal::Called("-[MTLCommandBuffer commit]"));
  // The record was not cleared, but the check above found no commit up to here, so the one found
  // below belongs to this second frame.
  EXPECT_FALSE(r.Render(sceneOf(64, 48)));
  EXPECT_TRUE(standin::metal::Called("-[MTLCommandBuffer commit]"));
}

// Every frame failure's text; each is tried again at the next frame.
TEST_F(Surface, FrameFailures) {
  auto backdropScene = [] {
    scene::Scene s = sceneOf(64, 48, {{.Kind = scene::KindEffect, .Rect = {8, 8, 40, 30}, .Start = 0}});
    s.Effects.push_back({cpuexec::TintEffect(), 6, {}});
    return s;
  };
  auto atlasScene = [] {
    scene::Scene s = sceneOf(64, 48);
    s.MaskAtlas = scene::NewAtlas(1, 16, 16);
    return s;
  };
  // The backdrop filter refuses usage 5, which is kUsageShaderRead plus kUsageRenderTarget (1 +
  // 4), except for textures 64 wide like the scene. The atlas filter refuses format 10, kR8Unorm.
  struct row {
    const char* name;
    std::function<void()> inject;
    std::function<scene::Scene()> make;
    std::string want;
  } rows[] = {
      {"instance buffer", [] { standin::metal::FilterBuffers([](uint64_t) { return false; }); },
       [] { return sceneOf(64, 48, {fillOp({0, 0, 4, 4}, {0, 0, 0, 255})}); }, "metal: cannot create the instance buffer"},
      {"backdrop texture",
       [] { standin::metal::FilterTextures([](uint64_t, int w, int, uint64_t usage) { return !(usage == 5 && w != 64); }); },
       backdropScene, "metal: cannot create a backdrop texture"},
      {"atlas texture", [] { standin::metal::FilterTextures([](uint64_t f, int, int, uint64_t) { return f != 10; }); },
       atlasScene, "metal: cannot create an atlas texture"},
      {"command buffer", [] { standin::metal::Hide("MTLCommandBuffer", "blitCommandEncoder"); },
       [] { return sceneOf(64, 48); }, "metal: command buffer has no blitCommandEncoder"},
      {"render encoder", [] { standin::metal::Hide("MTLRenderCommandEncoder", "setScissorRect:"); },
       [] { return sceneOf(64, 48); }, "metal: render encoder has no setScissorRect:"},
      {"shader", [] { standin::metal::FailCompile("fragment PSOut ps(", "expected ';'"); },
       [] { return sceneOf(64, 48); }, "metal: cannot compile the shader: expected ';'"},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    rw.inject();
    Renderer& r = make();
    standin::metal::ClearCalls();
    scene::Scene s = rw.make();
    EXPECT_EQ(r.Render(s).Text(), rw.want);
    EXPECT_FALSE(standin::metal::Called("-[MTLCommandBuffer commit]")) << "nothing of a failed frame is committed";
    // Lifts the fault and provides a device again. The same renderer must then succeed, unlike
    // after a failed command buffer, whose error it keeps.
    standin::metal::Reset();
    standin::metal::SetDevice(true);
    cpuexec::RunCommits();
    EXPECT_FALSE(r.Render(s)) << "the next frame tries again";
  }
}

// The image op is dropped and the fill after it drawn alone.
TEST_F(Surface, ImagesWithoutATextureAreLeftOut) {
  struct row {
    std::string name;
    bool refused;  // the device makes no texture of the image's size
    // 7 x 5 pixels of 4 bytes make 140; the short row holds 139.
    size_t pix;    // bytes of pixels the image holds
  };
  for (const row& c : {row{"the device refuses it", true, 7 * 5 * 4}, row{"its pixels are short", false, 7 * 5 * 4 - 1},
                       row{"its pixels are whole", false, 7 * 5 * 4}}) {
    SCOPED_TRACE(c.name);
    standin::metal::Reset();
    standin::metal::SetDevice(true);
    Renderer& r = make();
    auto img = std::make_shared<scene::Image>(7, 5);
    img->Pix.resize(c.pix);
    scene::Scene s = sceneOf(64, 48, {{.Kind = scene::KindImage, .Rect = {0, 0, 7, 5}, .Image = img, .Src = {0, 0, 7, 5}},
                                      fillOp({20, 20, 4, 4}, {0, 0, 0, 255})});
    if (c.refused) standin::metal::FilterTextures([](uint64_t, int w, int h, uint64_t) { return !(w == 7 && h == 5); });
    EXPECT_FALSE(r.Render(s));
    bool drawn = !c.refused && c.pix == 7 * 5 * 4;
    // The arguments are kTriangleStrip (4), first vertex 0, 4 vertices and the instance count.
    // Image and fill share one draw call, so leaving out the image turns 2 instances into 1.
    EXPECT_EQ(standin::metal::Count("-[MTLRenderCommandEncoder drawPrimitives:vertexStart:vertexCount:instanceCount:] 4 0 4 " +
                                    std::to_string(drawn ? 2 : 1)),
              1);
  }
}

TEST_F(Surface, TheInstanceBufferGrowsByHalfAgain) {
  Renderer& r = make();
  scene::Scene s = sceneOf(64, 48);
  for (int i = 0; i < 1100; i++) s.Ops.push_back(fillOp({float(i % 60), float(i % 40), 2, 2}, {0, 0, 0, 255}));
  // Each fill takes one instance, so 1100 are needed and room is made for 1100 * 1.5 = 1650. At
  // 224 bytes each that is 369,600 bytes.
  ASSERT_FALSE(r.Render(s));
  EXPECT_TRUE(standin::metal::Called("-[MTLDevice newBufferWithLength:options:] " + std::to_string(1650 * 224) + " options 0"));
  s.Ops.resize(10);
  standin::metal::ClearCalls();
  ASSERT_FALSE(r.Render(s));
  EXPECT_FALSE(standin::metal::Called("-[MTLDevice newBufferWithLength:options:]")) << "it never shrinks";
}

}  // namespace
}  // namespace metal
