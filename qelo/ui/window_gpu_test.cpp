/*
 * These tests check how a window host chooses between the GPU, a software GPU renderer and drawing
 * in memory, and when it tries the GPU again. A gpuScript, made before the window, gives each new
 * renderer the next spec in its list; once the list is used up, renderers work unless failAll is
 * set. Tests then move the window's clock by hand, tick, and read the frame path, the number of
 * attempts and the time of the next retry. No real time passes, so waits can be checked to the
 * millisecond.
 */
#include <gtest/gtest.h>

#include "qelo/ui/window_host_fixture_test.h"
#include "testsupport/scoped_env.h"

namespace ui {
namespace {

using hosttest::gpuScript;
using hosttest::hostWindow;
using hosttest::logCapture;
using hosttest::recSurface;
using hosttest::rendererSpec;

constexpr rendererSpec failing{.failingRenders = -1};

std::shared_ptr<recSurface> layered() {
  auto s = std::make_shared<recSurface>();
  s->layer = 7;
  return s;
}

void box(Context& c) { Column(c).Size(40, 40).Background(Color{10, 20, 30, 255}); }

// A window whose every renderer fails: each due retry makes two renderers
// (one more at once when the first fails) and then waits longer.
TEST(WindowGPU, FailingRenderersAreRetriedAfterDoublingWaits) {
  gpuScript gpu;
  // The first tick and seven retries use 2 + 7 × 2 = 16 renderers. The list must not run out, as
  // the next renderer would then work and end the waits.
  for (int i = 0; i < 40; ++i) gpu.specs.push_back(failing);
  hostWindow w(layered());
  w.app = box;
  w.tick();
  EXPECT_EQ(gpu.attempts, 2) << "one new renderer within the failing frame";
  EXPECT_EQ(w.host->framePath(), "drawn in memory");
  std::vector<int64_t> waits;
  for (int i = 0; i < 7; ++i) {
    base::Duration wait = w.host->retryAt().Sub(w.clk.Now());
    waits.push_back(wait.Milliseconds());
    int before = gpu.attempts;
    // Stops one millisecond short of the retry, then takes the last one, which pins the moment
    // from both sides.
    w.clk.Advance(wait - base::Millisecond);
    w.tick();
    EXPECT_EQ(gpu.attempts, before) << "not before the wait is over";
    w.clk.Advance(base::Millisecond);
    w.tick();
    EXPECT_EQ(gpu.attempts, before + 2);
  }
  // Doubles from one second; after 16 s the next would be 32 s, but the wait is capped at 30 s.
  EXPECT_EQ(waits, (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
}

TEST(WindowGPU, ARendererThatRanOverAMinuteRestartsTheWaits) {
  struct row {
    const char* name;
    base::Duration ran;
    int64_t wait;
  };
  for (row r : {row{"ran 10 s", 10 * base::Second, 4000}, row{"ran 61 s", 61 * base::Second, 1000}}) {
    gpuScript gpu;
    // Two failing frames bring the wait to 2 s; then a renderer works for a while.
    gpu.specs = {failing, failing, failing, failing};
    hostWindow w(layered());
    w.app = box;
    w.tick();
    w.clk.Advance(base::Second);
    w.tick();
    w.clk.Advance(2 * base::Second);
    w.tick();
    EXPECT_EQ(w.host->framePath(), "drawn on the GPU") << r.name;
    w.clk.Advance(r.ran);
    gpu.failAll = true;
    // Asks for a new frame, in which the working renderer runs and fails. After 10 s of work the
    // wait goes on doubling, from 2 s to 4 s; after 61 s it is back at 1 s.
    w.conn->Changed();
    w.tick();  // the working renderer fails now, and so does the next
    EXPECT_EQ(w.host->retryAt().Sub(w.clk.Now()).Milliseconds(), r.wait) << r.name;
  }
}

// Unlike a renderer that fails while drawing, one that cannot be made sets up no retry, so waiting
// does not help.
TEST(WindowGPU, AFirstRendererThatCannotBeMadeLeavesSoftwareUntilAReset) {
  gpuScript gpu;
  gpu.specs = {{.makeFails = true}};
  logCapture log;
  hostWindow w(layered());
  w.app = box;
  w.tick();
  // Each step is longer than the 30 s cap on waits, so a scheduled retry would have shown up as a
  // second attempt.
  for (int i = 0; i < 5; ++i) {
    w.clk.Advance(40 * base::Second);
    w.conn->Changed();
    w.tick();
  }
  EXPECT_EQ(gpu.attempts, 1);
  EXPECT_EQ(w.host->framePath(), "drawn in memory");
  EXPECT_EQ(log.count("qelo: drawing without the GPU: no device"), 1);
  int requests = w.surf->frameRequests;
  // The host treats this event as a reset: it drops any renderer, forgets that one was tried,
  // clears the retry time and asks for one frame.
  w.send(24);
  EXPECT_EQ(w.surf->frameRequests, requests + 1);
  w.tick();
  EXPECT_EQ(gpu.attempts, 2);
  EXPECT_EQ(w.host->framePath(), "drawn on the GPU");
}

TEST(WindowGPU, AResetDuringAWaitMakesARendererAtTheNextTick) {
  gpuScript gpu;
  gpu.specs = {failing, failing};
  hostWindow w(layered());
  w.app = box;
  w.tick();
  ASSERT_FALSE(w.host->retryAt().IsZero());
  // Only a tenth of the first one-second wait has gone by, so the third attempt can only come from
  // the reset.
  w.clk.Advance(100 * base::Millisecond);
  w.send(24);
  EXPECT_TRUE(w.host->retryAt().IsZero());
  w.tick();
  EXPECT_EQ(gpu.attempts, 3);
  EXPECT_EQ(w.host->framePath(), "drawn on the GPU");
}

TEST(WindowGPU, DegradedAndRecoveredAreEachLoggedOnce) {
  gpuScript gpu;
  // The first two specs are used within the first frame: one fails and a software renderer takes
  // over. The third replaces it after 1 s, and the fourth brings the GPU back after 2 s more.
  gpu.specs = {failing, {.software = true}, {.software = true}, {}};
  logCapture log;
  hostWindow w(layered());
  w.app = box;
  w.tick();
  EXPECT_EQ(w.host->framePath(), "drawn by the GPU renderer in software");
  w.clk.Advance(base::Second);
  w.conn->Changed();
  w.tick();
  EXPECT_EQ(w.host->framePath(), "drawn by the GPU renderer in software");
  // One release is the failed renderer, the other the first software one.
  EXPECT_EQ(gpu.releases, 2) << "the software renderer is dropped when the wait is over";
  w.clk.Advance(2 * base::Second);
  w.conn->Changed();
  w.tick();
  EXPECT_EQ(w.host->framePath(), "drawn on the GPU");
  EXPECT_EQ(log.count("qelo: drawing without the GPU: device lost"), 1);
  EXPECT_EQ(log.count("qelo: drawing in software until the GPU is back"), 1);
  EXPECT_EQ(log.count("qelo: drawing with the GPU again"), 1);
  // Readiness is counted once the posted work has run: three drawn frames still announce it only
  // once.
  w.runPosted();
  EXPECT_EQ(w.readies, 1);
}

TEST(WindowGPU, ABehindRendererSkipsAndAsksForAnotherFrame) {
  gpuScript gpu;
  gpu.specs = {{.behind = true}};
  hostWindow w(layered());
  w.app = box;
  // Read after the window is made, since attaching a host asks for a frame itself. The skipped
  // frame must ask for exactly one more, or its content would wait for some other cause to draw.
  int requests = w.surf->frameRequests;
  w.tick();
  EXPECT_EQ(w.host->framePath(), "skipped to catch up with the display");
  EXPECT_EQ(w.surf->frameRequests, requests + 1);
  EXPECT_EQ(w.surf->presents, 0);
}

TEST(WindowGPU, WideOutputFollowsWideColoursForTwoSeconds) {
  struct row {
    const char* name;
    bool wideGamut, refuses;
    // What the renderer was asked, in order: true to turn wide output on, false to turn it off.
    std::vector<bool> asked;
    bool onAfterWideFrame;
  };
  for (const row& r : {row{"wide display", true, false, {true, false}, true},
                       row{"narrow display", false, false, {}, false},
                       row{"refused: asked again while wanted", true, true, {true, true}, false}}) {
    gpuScript gpu;
    gpu.specs = {{.refusesWide = r.refuses}};
    auto s = layered();
    s->wideGamut = r.wideGamut;
    hostWindow w(s);
    scene::Scene narrow, wide;
    narrow.Reset(20, 20, {});
    wide.Reset(20, 20, {});
    // One entry is enough to make the scene count as wide.
    wide.Wide.push_back({});
    // Scenes go straight to the host, past the engine, so the test decides which frames are wide.
    w.host->presentFrame(&narrow);
    w.host->presentFrame(&wide);
    EXPECT_EQ(w.host->wide(), r.onAfterWideFrame) << r.name;
    w.clk.Advance(1999 * base::Millisecond);
    w.host->presentFrame(&narrow);
    EXPECT_EQ(w.host->wide(), r.onAfterWideFrame) << r.name << ": still within 2 s";
    w.clk.Advance(base::Millisecond);
    w.host->presentFrame(&narrow);
    EXPECT_FALSE(w.host->wide()) << r.name;
    EXPECT_EQ(gpu.wideAsked, r.asked) << r.name;
  }
}

TEST(WindowGPU, OnlyQeloGPUZeroSwitchesTheGPUOff) {
  struct row {
    const char* value;  // null: unset
    const char* path;
  };
  for (row r : {row{"0", "drawn in memory"}, row{"00", "drawn on the GPU"}, row{"false", "drawn on the GPU"},
                row{nullptr, "drawn on the GPU"}}) {
    // Declared before the window, so the variable is in place when the window is made and lasts
    // until it is gone.
    testsupport::ScopedEnv env("QELO_GPU", r.value);
    gpuScript gpu;
    hostWindow w(layered());
    w.app = box;
    w.tick();
    EXPECT_EQ(w.host->framePath(), r.path) << (r.value ? r.value : "unset");
  }
}

// No gpuScript is made here, so the window looks for a device by itself. Finding none must still
// bring a frame to the surface.
TEST(WindowGPU, TheStandInMetalHasNoDeviceSoWindowsDrawInSoftware) {
  logCapture log;
  hostWindow w(layered());
  w.app = box;
  w.tick();
  EXPECT_EQ(w.host->framePath(), "drawn in memory");
  EXPECT_EQ(w.surf->presents, 1);
}

}  // namespace
}  // namespace ui
