/*
 * Checks when the renderer gives up GPU memory and that it can draw again after a trim. The tests
 * move a virtual clock past the idle limit or render numbered frames, then look at the renderer's
 * private state through rendererPeer and at the counts of live textures, buffers and objects. The
 * scene that uses every kind of resource serves both the trim and the release test.
 */
#include <gmock/gmock.h>

#include "qelo/internal/gpu/cpuexec/effects.h"
#include "qelo/internal/gpu/metal/testing_test.h"

namespace metal {
namespace {

using testing::fillOp;
using testing::sceneOf;
using testing::Surface;

// A frame that needs every kind of re-makable resource: atlas, image,
// instance buffer and backdrop textures.
scene::Scene busyScene(const std::shared_ptr<scene::Image>& img) {
  scene::Scene s = sceneOf(64, 48, {fillOp({0, 0, 64, 48}, {0, 90, 0, 255}),
                                    {.Kind = scene::KindImage, .Rect = {2, 2, 8, 8}, .Image = img, .Src = {0, 0, 4, 4}},
                                    {.Kind = scene::KindEffect, .Rect = {20, 10, 30, 20}, .Start = 0}});
  s.MaskAtlas = scene::NewAtlas(1, 16, 16);
  s.Effects.push_back({cpuexec::TintEffect(), 4, {{{1, 0, 0, 0.25f}}}});
  return s;
}

TEST_F(Surface, AnIdleRendererGivesItsMemoryBack) {
  auto img = std::make_shared<scene::Image>(4, 4);
  scene::Scene s = busyScene(img);
  Renderer& r = make();
  ASSERT_FALSE(r.Render(s));
  raster::Image before = presented(r);
  EXPECT_GT(standin::metal::LiveTextures(), 2);
  EXPECT_EQ(standin::metal::LiveBuffers(), 1);

  // The two steps straddle the 2 s limit: nothing may happen at 1.9 s, and the trim must have run
  // by 2.1 s.
  advance(1.9);
  EXPECT_FALSE(rendererPeer::trimmed(r));
  standin::metal::ClearCalls();
  advance(0.2);
  ASSERT_TRUE(rendererPeer::trimmed(r));
  EXPECT_TRUE(standin::metal::Called("-[CAMetalLayer setDrawableSize:] 1 1"));
  EXPECT_EQ(standin::metal::LiveBuffers(), 0);
  EXPECT_EQ(standin::metal::LiveTextures(), 2) << "the empty texture and the drawable's";

  standin::metal::ClearCalls();
  advance(5);
  EXPECT_TRUE(standin::metal::Calls().empty()) << "no second firing before a new frame arms the timer";

  ASSERT_FALSE(r.Render(s));
  EXPECT_TRUE(standin::metal::Called("-[CAMetalDrawable present]")) << "the first frame after a trim uses a transaction";
  EXPECT_TRUE(standin::metal::Called("-[MTLTexture replaceRegion:mipmapLevel:withBytes:bytesPerRow:] 0,0 16x16"))
      << "and uploads its atlas whole";
  // Everything freed was made anew, so the pixels must match the first frame exactly.
  raster::Image after = presented(r);
  EXPECT_TRUE(std::equal(before.Pix.begin(), before.Pix.end(), after.Pix.begin(), after.Pix.end()));
}

TEST_F(Surface, ARendererThatKeepsDrawingIsNeverTrimmed) {
  Renderer& r = make();
  scene::Scene s = sceneOf(64, 48, {fillOp({0, 0, 10, 10}, {255, 0, 0, 255})});
  // Twelve steps of 0.5 s make 6 s, three times the idle limit. The timer does come due in that
  // time, but finds a recent frame and has to put itself off.
  for (int i = 0; i < 12; i++) {
    ASSERT_FALSE(r.Render(s));
    advance(0.5);
    EXPECT_FALSE(rendererPeer::trimmed(r)) << i;
  }
}

TEST_F(Surface, ImagesNotDrawnFor240FramesAreSwept) {
  Renderer& r = make();
  auto img = std::make_shared<scene::Image>(4, 4);
  scene::Scene plain = sceneOf(64, 48, {fillOp({0, 0, 10, 10}, {255, 0, 0, 255})});
  scene::Scene withImage = plain;
  withImage.Ops.push_back({.Kind = scene::KindImage, .Rect = {2, 2, 8, 8}, .Image = img, .Src = {0, 0, 4, 4}});
  for (uint64_t frame = 1; frame <= 360; frame++) {
    standin::clock::Advance(0.1);
    ASSERT_FALSE(r.Render(frame == 100 ? withImage : plain));
    ASSERT_EQ(rendererPeer::frame(r), frame);
    // At frame 240 the image has gone undrawn for 140 frames, which is within the limit. At 359 it
    // is past the limit with 259, but stays until a sweep runs, which happens at frame 360.
    if (frame == 100 || frame == 240 || frame == 359) {
      EXPECT_TRUE(rendererPeer::cachesImage(r, img->ID())) << frame;
    }
  }
  EXPECT_FALSE(rendererPeer::cachesImage(r, img->ID())) << "released at frame 360, 260 frames after its last use";
}

TEST_F(Surface, ReleaseFreesEverythingOnce) {
  auto img = std::make_shared<scene::Image>(4, 4);
  // Taken before the renderer exists and compared only after the pool has drained, since
  // autoreleased objects would otherwise count as leaks.
  long live = standin::world::LiveObjects();
  // What New autoreleases lives until this pool drains.
  void* pool = objc_autoreleasePoolPush();
  Renderer& r = make();
  ASSERT_FALSE(r.Render(busyScene(img)));
  r.Release();
  r.Release();
  EXPECT_EQ(standin::send<uint64_t>(standin::send(view_, "sublayers"), "count"), 0u);
  EXPECT_EQ(standin::metal::LiveTextures(), 0);
  EXPECT_EQ(standin::metal::LiveBuffers(), 0);
  standin::metal::ClearCalls();
  EXPECT_FALSE(r.Render(busyScene(img)));
  // Three seconds exceed the idle limit, so a timer that survived Release would fire here and
  // leave calls in the record.
  advance(3);
  EXPECT_TRUE(standin::metal::Calls().empty()) << "a released renderer draws nothing and no timer reaches it";
  objc_autoreleasePoolPop(pool);
  EXPECT_LE(standin::world::LiveObjects(), live);
}

}  // namespace
}  // namespace metal
