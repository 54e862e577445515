#include <gmock/gmock.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "qelo/internal/gpu/metal/testing_test.h"
#include "qelo/internal/platform/library.h"
#include "testsupport/scoped_env.h"

namespace metal {
namespace {

using ::testing::ElementsAre;
using testing::Surface;

// Loading happens once per process, so these run in a child process of
// their own (the threadsafe style starts the test binary afresh).
void loadTwice() {
  base::Error first = load();
  base::Error second = load();
  // 1 is no real layer. It only has to pass the check for 0, since New() fails in load() before it
  // uses the layer.
  base::Result<std::unique_ptr<Renderer>> r = New(1);
  std::fprintf(stderr, "%s|%s|%s\n", first.Text().c_str(), second.Text().c_str(), r.error().Text().c_str());
  // Exit code 0 means that the second call returned the same error as the first.
  std::exit(first == second ? 0 : 1);
}

void wideWithoutTheColorSpace() {
  // Has to precede New(), which loads the libraries: the colour spaces are bound once, at load.
  standin::metal::SetExtendedColorSpace(false);
  standin::metal::SetDevice(true);
  void* pool = objc_autoreleasePoolPush();
  standin::id view =
      standin::send(standin::send(reinterpret_cast<standin::id>(standin::classNamed("CALayer")), "alloc"), "init");
  base::Result<std::unique_ptr<Renderer>> r = New(testing::handle(view));
  bool first = r.ok() && (*r)->SetWide(true);
  // Printed between the two calls, so the expected text also shows that the message comes with the
  // first call and is not repeated by the second.
  std::fprintf(stderr, "first=%d\n", first);
  bool second = r.ok() && (*r)->SetWide(true);
  std::fprintf(stderr, "second=%d\n", second);
  objc_autoreleasePoolPop(pool);
  std::exit(r.ok() ? 0 : 1);
}

TEST(LoadDeathTest, AMissingLibraryIsTheLoadersTextEveryTime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Set before EXPECT_EXIT, because the child takes its environment from this process.
  testsupport::ScopedEnv env("QELO_STANDIN_MAP", "libobjc.A.dylib=-");
  // The same message is expected three times, separated by bars: from both load() calls and from
  // New().
  EXPECT_EXIT(loadTwice(), ::testing::ExitedWithCode(0),
              "metal: cannot load /usr/lib/libobjc\\.A\\.dylib: /usr/lib/libobjc\\.A\\.dylib: cannot open shared object "
              "file.*\\|metal: cannot load /usr/lib/libobjc\\.A\\.dylib: .*\\|metal: cannot load /usr/lib/libobjc\\.A\\.dylib: ");
}

TEST(LoadDeathTest, AMissingSymbolIsTheLoadersText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // METAL_LACKING_LIB is a string literal that joins "Metal=". That library opens but has none of
  // the symbols, so the error names the symbol and not the file.
  testsupport::ScopedEnv env("QELO_STANDIN_MAP", "Metal=" METAL_LACKING_LIB);
  EXPECT_EXIT(loadTwice(), ::testing::ExitedWithCode(0),
              std::string("metal: ") + METAL_LACKING_LIB + ": undefined symbol: MTLCreateSystemDefaultDevice\\|");
}

TEST(LoadDeathTest, WithoutTheExtendedColorSpaceTheTargetStays8Bit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(wideWithoutTheColorSpace(), ::testing::ExitedWithCode(0),
              "metal: no extended sRGB color space: drawing the nearest sRGB colors\nfirst=0\nsecond=0\n");
}

// A CGRect result comes back through objc_msgSend_stret on x86-64 only:
// arm64 has no such function and returns it through objc_msgSend, so the
// loader binds the one its architecture has.
TEST(Load, ARectResultGoesThroughTheArchitecturesOwnSend) {
  struct row {
    arch a;
    std::string want;
  } rows[] = {{arch::x86_64, "objc_msgSend_stret"}, {arch::arm64, "objc_msgSend"}};
  for (const row& r : rows) EXPECT_EQ(rectSendSymbol(r.a), r.want);
  ASSERT_FALSE(load());
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so load() has to run first.
  // The handle counts as a reference, which dlclose() gives back.
  void* objc = dlopen(platform::SystemLibraryPath("/usr/lib/libobjc.A.dylib").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(objc, nullptr);
  EXPECT_EQ(sys().msgSendRect, dlsym(objc, rectSendSymbol(kArch)));
  dlclose(objc);
}

TEST(Need, NamesTheObjectOrItsFirstMissingSelector) {
  ASSERT_FALSE(load());
  void* pool = objc_autoreleasePoolPush();
  standin::id layer = standin::send(standin::send(reinterpret_cast<standin::id>(standin::classNamed("CALayer")), "alloc"), "init");
  EXPECT_EQ(need(0, "thing", {"init"}).Text(), "metal: no thing");
  // A plain CALayer has bounds but not nextDrawable. The search stops there, so noSuchThing goes
  // unmentioned.
  EXPECT_EQ(need(testing::handle(layer), "layer", {"bounds", "nextDrawable", "noSuchThing"}).Text(),
            "metal: layer has no nextDrawable");
  EXPECT_EQ(need(testing::handle(layer), "layer", {"frameOfNothing", "nextDrawable"}).Text(),
            "metal: layer has no frameOfNothing") << "selectors are tested in list order";
  EXPECT_FALSE(need(testing::handle(layer), "layer", {"bounds", "addSublayer:"}));
  EXPECT_EQ(describe(0), "unknown error");
  standin::releaseObj(layer);
  objc_autoreleasePoolPop(pool);
}

TEST_F(Surface, NewConfiguresTheLayerAndAddsIt) {
  Renderer& r = make();
  id layer = rendererPeer::layer(r);
  ASSERT_NE(layer, 0u);
  std::vector<std::string> setters;
  for (const std::string& c : standin::metal::Calls()) {
    // Cuts the class name off at the first space: "-[CAMetalLayer setOpaque:] 0" becomes
    // "setOpaque:] 0".
    if (c.rfind("-[CAMetalLayer set", 0) == 0) setters.push_back(c.substr(c.find(' ') + 1));
  }
  // Pins the order as well as the values, so a setter added to New() needs its entry at the
  // matching place.
  EXPECT_THAT(setters, ElementsAre("setDevice:]", "setPixelFormat:] 80", "setFramebufferOnly:] 0",
                                   "setMaximumDrawableCount:] 2", "setPresentsWithTransaction:] 1",
                                   "setColorspace:] kCGColorSpaceSRGB", "setOpaque:] 0", "setAutoresizingMask:] 18"));
  standin::id subs = standin::send(view_, "sublayers");
  EXPECT_EQ(standin::send<uint64_t>(subs, "count"), 1u);
  EXPECT_FALSE(standin::metal::Called("-[CAMetalLayer setDrawableSize:")) << "size waits for the first frame";
}

TEST_F(Surface, NewFailures) {
  struct row {
    const char* name;
    std::function<void()> inject;
    id layer;
    std::string want;
  } rows[] = {
      {"no layer", [] {}, 0, "metal: no layer"},
      {"no device", [] { standin::metal::SetDevice(false); }, 1, "metal: no Metal device"},
      {"a device without a selector", [] { standin::metal::Hide("MTLDevice", "newSamplerStateWithDescriptor:"); }, 1,
       "metal: Metal device has no newSamplerStateWithDescriptor:"},
      {"a layer without a colour space", [] { standin::metal::Hide("CAMetalLayer", "setColorspace:"); }, 1,
       "metal: CAMetalLayer has no setColorspace:"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Counted before the failure is injected, so whatever New() made on the way to its error has
    // to be gone again for the check below to hold.
    long live = standin::world::LiveObjects();
    r.inject();
    // The row's layer is only a flag: anything but 0 stands for the fixture's view layer.
    base::Result<std::unique_ptr<Renderer>> got = New(r.layer ? testing::handle(view_) : 0);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), r.want);
    EXPECT_LE(standin::world::LiveObjects(), live) << "a failed creation leaves nothing behind";
    EXPECT_EQ(standin::send<uint64_t>(standin::send(view_, "sublayers"), "count"), 0u);
    // Undoes the injected failure and restores the device and commit handling, so that the next
    // row meets only its own failure.
    standin::metal::Reset();
    standin::metal::SetDevice(true);
    cpuexec::RunCommits();
  }
}

// This selector is optional, unlike those in NewFailures: New() skips the call instead of
// returning an error.
TEST_F(Surface, ALayerWithoutADrawableLimitIsAccepted) {
  standin::metal::Hide("CAMetalLayer", "setMaximumDrawableCount:");
  make();
  EXPECT_FALSE(standin::metal::Called("-[CAMetalLayer setMaximumDrawableCount:"));
}

TEST_F(Surface, WithoutACommandQueueTheFrameFails) {
  standin::metal::FailQueues(true);
  // Succeeds although queues fail, because New() only takes the device. The queue is first asked
  // for when a frame is rendered.
  Renderer& r = make();
  EXPECT_EQ(r.Render(testing::sceneOf(8, 8)).Text(), "metal: no command queue");
  standin::metal::FailQueues(false);
  EXPECT_FALSE(r.Render(testing::sceneOf(8, 8)));
}

TEST_F(Surface, TheFirstFrameMakesTheDeviceObjects) {
  // Refuses only a 1 x 1 texture, the last object that initGPU() makes, so the queue and sampler
  // already exist when it fails.
  standin::metal::FilterTextures([](uint64_t, int w, int h, uint64_t) { return !(w == 1 && h == 1); });
  Renderer& r = make();
  EXPECT_EQ(r.Render(testing::sceneOf(8, 8)).Text(), "metal: cannot create a texture");
  standin::metal::FilterTextures(nullptr);
  EXPECT_FALSE(r.Render(testing::sceneOf(8, 8)));
  // The failed attempt released its queue and sampler, so the second frame makes both again.
  EXPECT_EQ(standin::metal::Count("-[MTLDevice newCommandQueue]"), 2) << "a failed set-up is tried again";
  EXPECT_EQ(standin::metal::Count("-[MTLDevice newSamplerStateWithDescriptor:] 1 1"), 2) << "linear both ways";
}

}  // namespace
}  // namespace metal
