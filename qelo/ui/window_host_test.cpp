/*
 * Drives a window host through its connection's callbacks and checks what reaches a recording
 * surface. A hostWindow attaches the host on a manual clock; the app function is replaced
 * afterwards and is read when a frame is built. From there a test moves by hand: tick delivers a
 * frame event, Advance moves the clock and runPosted runs the main thread's queue. Work that goes
 * through Post, such as the ready notice and the idle release, has no effect until runPosted, so
 * the order of these calls is part of what is tested.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "base/chan.h"
#include "base/task.h"
#include "qelo/internal/platform/backend.h"
#include "qelo/ui/window_host_fixture_test.h"
#include "testsupport/golden.h"
#include "testsupport/scoped_env.h"

namespace ui {
namespace {

using hosttest::damageSurface;
using hosttest::gpuScript;
using hosttest::hostWindow;
using hosttest::logCapture;
using hosttest::recSurface;
using hosttest::rendererSpec;

// Both are opaque, so a pixel has the same bytes whether or not its colour is multiplied by alpha,
// and tests can compare px directly.
const Color hostRed{220, 40, 40, 255};
const Color hostBlue{30, 60, 200, 255};

// Two boxes on the window's background: red at (0, 0), blue beside it.
void boxes(Context& c) {
  // Red ends at x = 100 and blue is 60 wide, so a pixel at x = 130 falls well inside blue.
  Row(c).Children([&] {
    Column(c).Size(100, 80).Background(hostRed);
    Column(c).Size(60, 80).Background(hostBlue);
  });
}

TEST(WindowHost, TheFirstFrameIsDrawnAtTheNextTickAndReadyIsPostedOnce) {
  hostWindow w;
  w.app = boxes;
  EXPECT_EQ(w.surf->frameRequests, 1) << "attaching asks for the first frame";
  EXPECT_EQ(w.surf->presents, 0);
  w.tick();
  ASSERT_EQ(w.surf->presents, 1);
  EXPECT_EQ(w.host->framePath(), "drawn in memory");
  EXPECT_EQ(w.surf->pw, 320);
  EXPECT_EQ((w.surf->px(10, 10)), (std::array<int, 4>{220, 40, 40, 255}));
  EXPECT_EQ((w.surf->px(130, 10)), (std::array<int, 4>{30, 60, 200, 255}));
  EXPECT_EQ(w.readies, 0) << "Ready goes through Post";
  w.runPosted();
  EXPECT_EQ(w.readies, 1);
  // Later ticks draw again, but the host has already noted its first drawn frame and posts nothing
  // more.
  for (int i = 0; i < 3; ++i) w.tick();
  w.runPosted();
  EXPECT_EQ(w.readies, 1);
}

// The frame as the surface got it, straight RGBA.
testsupport::RGBAImage shown(const recSurface& s) {
  testsupport::RGBAImage img{s.pw, s.ph, std::vector<uint8_t>(size_t(s.pw) * s.ph * 4)};
  for (int y = 0; y < s.ph; ++y) {
    for (int x = 0; x < s.pw; ++x) {
      auto p = s.px(x, y);
      int a = p[3];
      // Divides the alpha back out, rounding to nearest: a stored 120 at alpha 128 gives (30600 +
      // 64) / 128 = 239. Alpha 0 gives black instead of a division by zero.
      for (int i = 0; i < 3; ++i) p[i] = a ? std::min(255, (p[i] * 255 + a / 2) / a) : 0;
      // Rows are packed here at 4 bytes a pixel, while px steps by the surface's stride, so any
      // row padding is dropped.
      std::copy(p.begin(), p.end(), img.Pix.begin() + (size_t(y) * s.pw + x) * 4);
    }
  }
  return img;
}

TEST(WindowHost, ColouredBoxesMatchTheGoldenPicture) {
  hostWindow w;
  w.app = [](Context& c) {
    Column(c).Children([&] {
      Column(c).Size(120, 70).Background(hostRed);
      Column(c).Size(80, 50).Background(hostBlue);
      Column(c).Size(200, 40).Background(Color{40, 160, 90, 255});
      Column(c).Size(150, 30).Background(Color{240, 200, 40, 128});
    });
  };
  w.tick();
  ASSERT_EQ(w.surf->presents, 1);
  EXPECT_TRUE(testsupport::MatchesGolden(shown(*w.surf), "window_boxes.png", {.MaxDiff = 1, .Pixels = 0}));
}

TEST(WindowHost, ReadyIsPostedOnceAcrossAGPUFallback) {
  // Declared before the window so that it outlives it: the scripted renderers count into it
  // through a bare pointer.
  gpuScript gpu;
  // One tick uses up two renderers: the first fails, its replacement fails too, and the frame is
  // drawn in memory. Two ticks therefore need four, and a shorter list would hand out a working
  // one.
  gpu.specs = {{.failingRenders = -1}, {.failingRenders = -1}, {.failingRenders = -1}, {.failingRenders = -1}};
  auto s = std::make_shared<recSurface>();
  // A non-zero layer gives the surface a native handle. With the default 0 the host would not call
  // the factory at all.
  s->layer = 7;
  hostWindow w(s);
  w.app = boxes;
  w.tick();
  w.runPosted();
  EXPECT_EQ(w.host->framePath(), "drawn in memory");
  // The first wait is 1 s, and a retry is due at exactly that moment, so this tick makes renderers
  // three and four.
  w.clk.Advance(base::Second);
  w.tick();
  w.runPosted();
  EXPECT_EQ(gpu.attempts, 4);
  EXPECT_EQ(w.readies, 1);
}

TEST(WindowHost, TheSoftwarePathHandsDamageToSurfacesThatTakeIt) {
  auto s = std::make_shared<damageSurface>();
  hostWindow w(s);
  bool wide = true;
  w.app = [&](Context& c) { Column(c).Size(wide ? 100 : 40, 20).Background(hostRed); };
  w.tick();
  ASSERT_EQ(s->damages.size(), 1u);
  ASSERT_EQ(s->damages[0].size(), 1u);
  EXPECT_EQ(s->damages[0][0], (platform::Rect{0, 0, 320, 240})) << "the first frame is drawn whole";
  // The app holds this flag by reference; Changed then makes the next tick build the narrower box.
  wide = false;
  w.conn->Changed();
  w.tick();
  ASSERT_EQ(s->damages.size(), 2u);
  ASSERT_FALSE(s->damages[1].empty());
  // The box shrinks from 100 to 40, so the damage has to reach the old edge. The limits 101 and 21
  // leave one pixel of slack around the 100 by 20 box.
  for (const platform::Rect& r : s->damages[1]) {
    EXPECT_LE(r.X + r.Width, 101) << "only around the box is drawn again";
    EXPECT_LE(r.Y + r.Height, 21);
  }
}

TEST(WindowHost, APresentOutsideATickKeepsTheSceneAndAsksForATick) {
  hostWindow w;
  w.app = boxes;
  // Runs the engine without a frame event, so present only stores the scene and requests a tick.
  // That request and the one from attaching make 2.
  w.rt()->runFrame();
  EXPECT_EQ(w.surf->presents, 0);
  EXPECT_EQ(w.surf->frameRequests, 2);
  EXPECT_EQ(w.host->framePath(), "");
  w.runPosted();
  EXPECT_EQ(w.readies, 0) << "nothing was drawn yet";
}

TEST(WindowHost, CaptureDrawsTheLastSceneAndRunsAFrameWhenThereIsNone) {
  hostWindow w;
  w.app = boxes;
  auto [width, height, bytes] = w.conn->Capture();
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  ASSERT_EQ(bytes.size(), 320u * 240 * 4);
  EXPECT_EQ(bytes[0], 220) << "RGBA order";
  EXPECT_EQ(bytes[2], 40);
  EXPECT_EQ(w.surf->presents, 0) << "capture leaves the window's renderers alone";
  EXPECT_EQ(w.surf->frameRequests, 2) << "the frame it ran asked for a tick";

  auto empty = std::make_shared<recSurface>();
  empty->w = empty->h = 0;
  hostWindow e(empty);
  auto [ew, eh, ebytes] = e.conn->Capture();
  EXPECT_EQ(ew, 0);
  EXPECT_EQ(eh, 0);
  EXPECT_TRUE(ebytes.empty());
}

TEST(WindowHost, SoftwarePixelsAreFreedTwoSecondsAfterTheLastFrame) {
  auto s = std::make_shared<damageSurface>();
  hostWindow w(s);
  w.app = boxes;
  w.tick();
  w.runPosted();
  w.clk.Advance(1500 * base::Millisecond);
  w.tick();  // the release moves 2 s past this frame
  // The clock is now at 2.1 s: past the first frame's 2 s, but short of 3.5 s, where the second
  // frame moved the release.
  w.clk.Advance(600 * base::Millisecond);
  w.runPosted();
  EXPECT_EQ(s->idles, 0);
  EXPECT_FALSE(w.host->software().Image.Pix.empty());
  // At 3.6 s the timer has fired, but it only posts; the pixels go when runPosted runs the
  // release.
  w.clk.Advance(1500 * base::Millisecond);
  w.runPosted();
  EXPECT_EQ(s->idles, 1);
  EXPECT_TRUE(w.host->software().Image.Pix.empty());
  w.conn->Changed();
  w.tick();
  ASSERT_EQ(s->damages.back().size(), 1u);
  EXPECT_EQ(s->damages.back()[0], (platform::Rect{0, 0, 320, 240})) << "the next frame is drawn whole";
  EXPECT_EQ((s->px(10, 10)), (std::array<int, 4>{220, 40, 40, 255}));
}

TEST(WindowHost, AReleasePostedBeforeDetachDoesNothing) {
  auto s = std::make_shared<recSurface>();
  hostWindow w(s);
  w.app = boxes;
  w.tick();
  // Clears the ready notice out of the queue, so the count below is the idle release alone.
  w.runPosted();
  w.clk.Advance(3 * base::Second);
  ASSERT_EQ(w.postedCount(), 1u) << "the idle release is posted";
  w.conn->Detach();
  // The fixture still holds the host, so the posted release does reach it. What stops it is the
  // host's detached flag, not an expired pointer.
  w.runPosted();
  EXPECT_EQ(s->idles, 0);
}

// A change posted before detach used to ask the detached surface for a frame.
TEST(WindowHost, ChangesAndThemeChangesAfterDetachDoNothing) {
  hostWindow w;
  w.app = boxes;
  w.tick();
  // Copied before Detach, so the test can call them late whatever detaching does to the
  // connection's slots.
  auto changed = w.conn->Changed;
  auto theme = w.conn->ThemeChanged;
  // Queues a change that is still waiting when the host detaches; runPosted then delivers it late.
  w.host->invalidate();
  w.conn->Detach();
  int before = w.surf->frameRequests;
  w.runPosted();
  changed();
  theme();
  EXPECT_EQ(w.surf->frameRequests, before);
  EXPECT_EQ(w.invalidates, 1) << "Invalidate still reaches the window";
}

// These used to be called without a check and threw on an empty callback.
TEST(WindowHost, MissingDragAndInvalidateCallbacksAreSkipped) {
  hostWindow w;
  // Cleared after attaching, so the host has to check the slot at the time of the call.
  w.conn->Invalidate = nullptr;
  w.conn->CancelDataDrag = nullptr;
  w.conn->StartDataDrag = nullptr;
  EXPECT_NO_THROW(w.host->invalidate());
  EXPECT_NO_THROW(w.host->cancelDataDrag());
  transfer::Data data;
  transfer::DragOptions opts;
  // Starting a drag has a result to give back, so a missing callback shows up as an error, where
  // the two calls above just do nothing.
  base::Error err = w.host->startDataDrag(&data, {}, &opts, 1, 2);
  EXPECT_TRUE(base::Is(err, platform::ErrUnsupported)) << err.Text();
}

TEST(WindowHost, AThemeChangeAsksForAppearanceAgainAndRedraws) {
  hostWindow w;
  int darkAsked = 0;
  w.conn->IsDark = [&] {
    ++darkAsked;
    return true;
  };
  w.app = [](Context& c) { Column(c).Size(10, 10); };
  w.tick();
  w.tick();
  EXPECT_EQ(darkAsked, 1) << "the appearance is kept between frames";
  int requests = w.surf->frameRequests;
  w.conn->ThemeChanged();
  EXPECT_EQ(w.surf->frameRequests, requests + 1);
  w.tick();
  EXPECT_EQ(darkAsked, 2);
}

// The last reference to a closed window's host may be a worker's: a
// service call on its way when the window went. The host is destroyed on
// the UI thread all the same, through the window's queue. (It used to be
// destroyed on the worker, with its idle timer and renderers.)
TEST(WindowHost, AHostLastHeldByAWorkerGoesOnTheUIThread) {
  hostWindow w;
  // Filled while the frame is built and used later from the worker, outside any frame.
  Services services;
  w.app = [&](Context& c) { services = c.Services(); };
  w.tick();
  w.runPosted();
  base::Signal inside, release, done;
  // Blocks inside the host's call, so the worker still holds the host while the main thread lets
  // go of it. The waits are bounded so that a failure ends the test and does not hang it.
  w.conn->Invalidate = [&] {
    inside.Notify();
    release.WaitFor(5 * base::Second);
  };
  // The host keeps a copy of the window's Post for as long as it lives.
  std::weak_ptr<int> hostAlive = w.postCopies;
  // Drops the test's own count, leaving the copies inside the Post closures. The weak pointer then
  // expires once the connection and the host are both gone.
  w.postCopies.reset();
  base::Go([&] {
    services.Invalidate();
    // Signalled after Invalidate has returned, when the worker has given up what it held during
    // the call.
    done.Notify();
  });
  ASSERT_TRUE(inside.WaitFor(5 * base::Second));
  // The window goes: its content detaches and it lets its connection go.
  w.conn->Detach();
  w.host.reset();
  // An empty connection, not null: the fixture's destructor still looks at its Detach slot.
  w.conn = std::make_shared<surface::Conn>();
  release.Notify();
  ASSERT_TRUE(done.WaitFor(5 * base::Second));
  EXPECT_FALSE(hostAlive.expired()) << "not destroyed on the worker";
  w.runPosted();
  EXPECT_TRUE(hostAlive.expired()) << "destroyed when the UI thread ran the window's queue";
}

TEST(WindowHost, ServicesReachTheConnectionFromAWorker) {
  hostWindow w;
  struct clip : platform::Clipboard {
    // Locked because the clipboard is called on the worker's thread, not the main one.
    std::mutex mu;
    std::string text;
    std::vector<std::string> AvailableFormats() override { return {}; }
    void Clear() override {}
    void Close() override {}
    base::Error Flush() override { return {}; }
    std::vector<transfer::Format> Formats() override { return {}; }
    base::Result<transfer::Data> ReadData(const std::vector<transfer::Format>&) override {
      return platform::ErrUnsupported;
    }
    std::string ReadHTML() override { return ""; }
    std::vector<uint8_t> ReadImage() override { return {}; }
    std::string ReadText() override {
      std::lock_guard l(mu);
      return text;
    }
    void WriteText(const std::string& t) override {
      std::lock_guard l(mu);
      text = t;
    }
    void WriteHTML(const std::string&) override {}
    base::Error WriteImage(const std::vector<uint8_t>&) override { return {}; }
    base::Error WriteData(transfer::Data, std::function<void()>) override { return {}; }
  };
  auto cb = std::make_shared<clip>();
  w.conn->Clipboard = cb;
  std::mutex mu;
  std::vector<std::string> opened;
  w.conn->OpenURL = [&](std::string url, std::function<void(base::Error)>) {
    std::lock_guard l(mu);
    opened.push_back(url);
  };
  Services services;
  w.app = [&](Context& c) { services = c.Services(); };
  w.tick();
  // Empties the queue, so the count after the worker has run covers its invalidations alone.
  w.runPosted();
  int before = w.invalidates;
  std::string read;
  std::thread t([&] {
    // All five calls reach Invalidate, but the first leaves a change pending and the other four
    // return without queueing another.
    for (int i = 0; i < 5; ++i) services.Invalidate();
    services.WriteClipboard("job 17");
    read = services.ReadClipboard();
    services.OpenURL("https://example.invalid/help");
  });
  // Joining comes before reading the plain string that the worker fills.
  t.join();
  EXPECT_EQ(read, "job 17");
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.invalid/help"});
  EXPECT_EQ(w.invalidates - before, 5);
  EXPECT_EQ(w.postedCount(), 1u) << "the window coalesces the invalidations into one change";
  int frames = int(w.rt()->frame);
  int presents = w.surf->presents;
  EXPECT_EQ(w.runPosted(), 1);
  EXPECT_EQ(int(w.rt()->frame), frames) << "the change only asks for a frame";
  w.tick();
  EXPECT_EQ(w.surf->presents, presents + 1);
  EXPECT_EQ(int(w.rt()->frame), frames + 1) << "one rebuild";
}

}  // namespace
}  // namespace ui
