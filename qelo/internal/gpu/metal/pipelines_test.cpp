#include <gmock/gmock.h>

#include "qelo/internal/gpu/cpuexec/effects.h"
#include "qelo/internal/gpu/metal/testing_test.h"

namespace metal {
namespace {

using ::testing::ElementsAre;
using testing::fillOp;
using testing::sceneOf;
using testing::Surface;

// Drawn in full, this scene takes five draws: the fill, down, two blurs and the effect. With the
// effect left out only the fill remains, and the tests below tell the two cases apart by that
// count.
scene::Scene effectScene(const std::shared_ptr<scene::Effect>& fx) {
  scene::Scene s = sceneOf(64, 48, {fillOp({0, 0, 64, 48}, {0, 0, 200, 255}),
                                    {.Kind = scene::KindEffect, .Rect = {8, 8, 40, 30}, .Start = 0}});
  s.Effects.push_back({fx, 2, {{{1, 1, 1, 0.5f}}}});
  return s;
}

// A precompiled library as the stand-in takes one: "MTLB" and the text.
std::vector<uint8_t> precompiledOf(std::string_view text) {
  std::string bytes = "MTLB" + std::string(text);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Puts the built-in library back after each test. storedLibrary() is shared by the whole process,
// so a swapped one would otherwise decide how the next test's renderer gets its shader.
class Pipelines : public Surface {
 protected:
  void TearDown() override {
    storedLibrary() = builtLibrary();
    Surface::TearDown();
  }
};

// The program carries the shader's library, built from the very source it
// holds, and the first frame loads it instead of compiling.
TEST_F(Pipelines, TheStoredLibraryIsLoaded) {
  precompiled built = builtLibrary();
  EXPECT_EQ(built.sum, gpu::SourceSum(gpu::ShaderSource()));
  EXPECT_EQ(std::string(built.library.begin(), built.library.end()), "MTLB" + std::string(gpu::ShaderSource()));
  Renderer& r = make();
  ASSERT_FALSE(r.Render(sceneOf(64, 48)));
  // The matching digest sends the frame down the data path, and the second count shows that no
  // source compile ran beside it.
  EXPECT_EQ(standin::metal::Count("-[MTLDevice newLibraryWithData:error:]"), 1);
  EXPECT_EQ(standin::metal::Count("-[MTLDevice newLibraryWithSource:options:error:]"), 0);
}

TEST_F(Pipelines, FourPipelinesPerFormat) {
  Renderer& r = make();
  ASSERT_FALSE(r.Render(sceneOf(64, 48)));
  std::vector<std::string> functions;
  for (const std::string& c : standin::metal::Calls()) {
    // The argument follows the last space of a log entry, so "... setFragmentFunction:] ps" yields
    // "ps".
    if (c.rfind("-[MTLRenderPipelineDescriptor setFragmentFunction:]", 0) == 0) functions.push_back(c.substr(c.rfind(' ') + 1));
  }
  EXPECT_THAT(functions, ElementsAre("ps", "ps", "down", "blur"));
  // The two ps pipelines share their destination factors and differ in the source RGB factor: 0
  // for the holes, 1 for the other.
  EXPECT_EQ(standin::metal::Count("-[MTLRenderPipelineColorAttachmentDescriptor setSourceRGBBlendFactor:] 0"), 1) << "holes";
  EXPECT_EQ(standin::metal::Count("-[MTLRenderPipelineColorAttachmentDescriptor setSourceRGBBlendFactor:] 1"), 1);
  EXPECT_EQ(standin::metal::Count("-[MTLRenderPipelineColorAttachmentDescriptor setDestinationRGBBlendFactor:] 16"), 2);
  EXPECT_EQ(standin::metal::Count("-[MTLRenderPipelineColorAttachmentDescriptor setDestinationAlphaBlendFactor:] 18"), 2);
  EXPECT_EQ(standin::metal::Count("-[MTLRenderPipelineColorAttachmentDescriptor setBlendingEnabled:]"), 2)
      << "the pass pipelines do not blend";
  // 80 is kBGRA8Unorm, the format the layer starts with. The two pass pipelines target it as well,
  // hence four.
  EXPECT_EQ(standin::metal::Count("-[MTLRenderPipelineColorAttachmentDescriptor setPixelFormat:] 80"), 4);
}

TEST_F(Pipelines, APrecompiledLibraryIsUsedOnlyForItsOwnSource) {
  std::vector<uint8_t> lib = precompiledOf(gpu::ShaderSource());
  std::string sum = gpu::SourceSum(gpu::ShaderSource());
  std::string otherSum = sum;
  // Changes one hex digit, which keeps the digest well formed but wrong: a '0' becomes '1', and
  // any other digit becomes '0'.
  otherSum[10] = otherSum[10] == '0' ? '1' : '0';
  struct row {
    const char* name;
    std::string sum;
    bool fromData;
  } rows[] = {
      {"the digest of the shader", sum, true},
      {"another source's digest", otherSum, false},
      {"no digest", "", false},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    // The bytes are the same in each row, so the digest alone decides between loading them and
    // compiling the source.
    storedLibrary() = {lib, rw.sum};
    standin::metal::ClearCalls();
    Renderer& r = make();
    ASSERT_FALSE(r.Render(sceneOf(64, 48)));
    EXPECT_EQ(standin::metal::Called("-[MTLDevice newLibraryWithData:error:]"), rw.fromData);
    EXPECT_EQ(standin::metal::Called("-[MTLDevice newLibraryWithSource:options:error:]"), !rw.fromData);
  }
}

// Each row breaks one stage of pipeline creation and checks the message, then lifts the failure to
// show that the same renderer recovers.
TEST_F(Pipelines, LibraryAndPipelineFailures) {
  struct row {
    const char* name;
    std::function<void()> inject;
    std::string want;
  } rows[] = {
      {"a library without the function",
       [] {
         std::string text = "vertex VSOut vs(uint vid) {}\nfragment float4 down() {}\n";
         // Static so that the bytes outlive this lambda: the renderer reads the stored library
         // later, while rendering.
         static std::vector<uint8_t> lib;
         lib = precompiledOf(text);
         // The digest is the real shader's, so the bytes are accepted and the failure comes from
         // looking up the functions in them.
         storedLibrary() = {lib, gpu::SourceSum(gpu::ShaderSource())};
       },
       "metal: the shader has no vs or ps"},
      {"a pass function missing",
       [] {
         // vs and ps are present here, so the lookup gets as far as the pass functions before it
         // fails.
         std::string text = "vertex VSOut vs(uint vid) {}\nfragment PSOut ps() {}\n";
         static std::vector<uint8_t> lib;
         lib = precompiledOf(text);
         storedLibrary() = {lib, gpu::SourceSum(gpu::ShaderSource())};
       },
       "metal: the shader has no passVS or down"},
      {"the hole pipeline",
       [] {
         // A source RGB factor of 0 picks out the hole pipeline. It is built on ps, which is why
         // the message names ps.
         standin::metal::FailPipelines([](const standin::metal::PipelineRecord& p) { return p.srcRGB == 0; },
                                       "blend factor unsupported");
       },
       "metal: cannot create the ps pipeline: blend factor unsupported"},
      {"the blur pipeline",
       [] {
         // An empty error text is reported as "unknown error". blur is last in the creation order,
         // so this row also covers a failure after other pipelines were made.
         standin::metal::FailPipelines([](const standin::metal::PipelineRecord& p) { return p.fragment.name == "blur"; },
                                       "");
       },
       "metal: cannot create the blur pipeline: unknown error"},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    rw.inject();
    Renderer& r = make();
    EXPECT_EQ(r.Render(sceneOf(64, 48)).Text(), rw.want);
    EXPECT_FALSE(rendererPeer::pipelinesMade(r, 0)) << "none of the four is kept";
    storedLibrary() = builtLibrary();
    // Reset() is followed by the same device and commit set-up as in SetUp(). The log is cleared
    // after that, so the count of 4 belongs to the retry alone.
    standin::metal::Reset();
    standin::metal::SetDevice(true);
    cpuexec::RunCommits();
    standin::metal::ClearCalls();
    EXPECT_FALSE(r.Render(sceneOf(64, 48))) << "the next frame makes all four";
    EXPECT_EQ(standin::metal::Count("-[MTLDevice newRenderPipelineStateWithDescriptor:error:]"), 4);
  }
}

TEST_F(Pipelines, AnEffectThatDoesNotCompileIsReportedOnceAndLeftOut) {
  // The pattern is part of the effect's function, so the effect's library fails while the
  // renderer's own still loads.
  standin::metal::FailCompile("float4 effect(", "use of undeclared identifier 'tint'");
  Renderer& r = make();
  auto fx = cpuexec::TintEffect();
  for (int i = 0; i < 3; i++) {
    standin::metal::ClearCalls();
    EXPECT_FALSE(r.Render(effectScene(fx)));
    EXPECT_EQ(standin::metal::Count("-[MTLRenderCommandEncoder drawPrimitives:"), 1) << "the fill alone";
  }
  EXPECT_THAT(lines_, ElementsAre("metal: cannot compile the effect tint: use of undeclared identifier 'tint'\n"));
  // The log was cleared at the start of the third frame, so this leaves out the first frame, where
  // the one failed attempt was made.
  EXPECT_EQ(standin::metal::Count("-[MTLDevice newLibraryWithSource:options:error:]"), 0) << "never tried again";
}

// The compiled bytes stand for the effect spliced into the shader and template, so the digest has
// to cover all of that text. A digest of the effect's source alone would not notice a change in
// the code around it.
TEST_F(Pipelines, AnEffectsCompiledBytesNeedTheDigestOfItsWholeLibrary) {
  auto fx = cpuexec::TintEffect();
  std::string library = EffectSource(fx->Metal.Source);
  struct row {
    const char* name;
    std::string sum;
    bool fromData;
  } rows[] = {
      {"the digest of the library text", gpu::SourceSum(library), true},
      {"the digest of the effect's own source", gpu::SourceSum(fx->Metal.Source), false},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    auto e = cpuexec::TintEffect();
    e->Metal.Compiled = precompiledOf(library);
    e->Metal.Sum = rw.sum;
    Renderer& r = make();
    // Rendering once without the effect gets the renderer's own library out of the way, so the log
    // below shows only the load or compile that the effect causes.
    ASSERT_FALSE(r.Render(sceneOf(64, 48))) << "the renderer's own library first";
    standin::metal::ClearCalls();
    ASSERT_FALSE(r.Render(effectScene(e)));
    EXPECT_EQ(standin::metal::Called("-[MTLDevice newLibraryWithData:error:]"), rw.fromData);
    // The effect is drawn in both rows: a refused digest costs a compile, not the effect.
    EXPECT_EQ(standin::metal::Count("-[MTLRenderCommandEncoder drawPrimitives:"), 5) << "fill, down, blur, blur, effect";
  }
}

// An effect freed and replaced by a new one at the same address must not
// inherit the old one's pipeline entry: the cache holds the effects it keys.
TEST_F(Pipelines, ANewEffectNeverTakesAFreedOnesPipeline) {
  standin::metal::FailCompile("broken", "broken on purpose");
  Renderer& r = make();
  {
    auto broken = cpuexec::TintEffect();
    // The added comment line puts the word that FailCompile looks for into this effect's source.
    broken->Metal.Source = "// broken\n" + broken->Metal.Source;
    ASSERT_FALSE(r.Render(effectScene(broken)));
  }
  // The test has let go of the broken effect by now. If the cache did not hold it, this one could
  // get the same address and be skipped as already failed.
  auto good = cpuexec::TintEffect();
  standin::metal::ClearCalls();
  ASSERT_FALSE(r.Render(effectScene(good)));
  EXPECT_EQ(standin::metal::Count("-[MTLRenderCommandEncoder drawPrimitives:"), 5) << "the new effect is drawn";
  // The failed effect keeps its entry beside the new one, and that is what keeps its address
  // taken.
  EXPECT_EQ(rendererPeer::effects(r, 0), 2u);
}

TEST(EffectSource, SplicesTheEffectBetweenHeadAndTail) {
  EXPECT_EQ(effectSource("head\n// effect\ntail", "SHADER", "EFFECT()"), "#define EFFECT\nSHADER\nhead\nEFFECT()\ntail");
  // Without a marker the whole template counts as the head and the tail is empty, which leaves the
  // newline after E at the end.
  EXPECT_EQ(effectSource("all of it", "S", "E"), "#define EFFECT\nS\nall of it\nE\n") << "without the marker";
  EXPECT_EQ(effectSource("a\n// effect\nb\n// effect\nc", "S", "E"), "#define EFFECT\nS\na\nE\nb\n// effect\nc")
      << "split at the first marker";
}

TEST_F(Pipelines, Float16TargetOnOffOn) {
  Renderer& r = make();
  EXPECT_TRUE(r.SetWide(true));
  // The result says whether the target is wide now, so false is the expected answer to switching
  // it off.
  EXPECT_FALSE(r.SetWide(false));
  EXPECT_TRUE(r.SetWide(true));
  // 115 is kRGBA16Float. Four rather than eight, because the pipelines are kept while the wide
  // target is off.
  EXPECT_EQ(standin::metal::Count("-[MTLRenderPipelineColorAttachmentDescriptor setPixelFormat:] 115"), 4)
      << "the float16 pipelines are made once";
  standin::metal::ClearCalls();
  ASSERT_FALSE(r.Render(sceneOf(64, 48)));
  // The log was cleared after SetWide(), so these calls show the layer being switched as part of
  // the next frame.
  EXPECT_TRUE(standin::metal::Called("-[CAMetalLayer setPixelFormat:] 115"));
  EXPECT_TRUE(standin::metal::Called("-[CAMetalLayer setColorspace:] kCGColorSpaceExtendedSRGB"));
  EXPECT_TRUE(standin::metal::Called("+[CATransaction begin]"));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(Pipelines, WithoutTheExtendedColorSpaceTheTargetStays8Bit) {
  // The colour spaces are made once per process at load, so the missing one
  // is played by pipelines that cannot be made for the float16 format.
  standin::metal::FailPipelines([](const standin::metal::PipelineRecord& p) { return p.format == 115; }, "no half floats");
  Renderer& r = make();
  EXPECT_FALSE(r.SetWide(true));
  EXPECT_FALSE(r.SetWide(true));
  EXPECT_THAT(lines_, ElementsAre("metal: cannot create the ps pipeline: no half floats: drawing the nearest sRGB colors\n"));
  // One attempt over two calls: creation stops at the first pipeline that fails, and the second
  // SetWide() does not start it again.
  EXPECT_EQ(standin::metal::Count("-[MTLDevice newRenderPipelineStateWithDescriptor:error:]"), 1) << "no second attempt";
  ASSERT_FALSE(r.Render(sceneOf(64, 48)));
  EXPECT_FALSE(standin::metal::Called("-[CAMetalLayer setPixelFormat:] 115"));
}

}  // namespace
}  // namespace metal
