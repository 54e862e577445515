#include "qelo/internal/darwin/surface.h"

#include <gtest/gtest.h>

#include "qelo/internal/darwin/harness_test.h"
#include "standin/control/clock.h"
#include "standin/control/input.h"
#include "standin/control/pixels.h"
#include "standin/control/windows.h"
#include "standin/control/world.h"

namespace darwin {
namespace {

platform::WindowOptions drawn() {
  platform::WindowOptions o;
  o.Title = "Drawn";
  o.X = 100;
  o.Y = 100;
  o.Width = 200;
  o.Height = 100;
  o.Closable = true;
  o.Resizable = true;
  o.Movable = true;
  o.Opacity = 1.0;
  o.Surface = true;
  return o;
}

class Surfaces : public QuietBackend {
 protected:
  void SetUp() override {
    QuietBackend::SetUp();
    standin::input::Reset();
  }
  void TearDown() override {
    if (w_) w_->Close();
    w_.reset();
    standin::input::Reset();
    QuietBackend::TearDown();
  }

  // Opens and shows a drawn window; the profile must be set before.
  std::shared_ptr<surface> open(bool show = true) {
    h_ = std::make_shared<WindowRecorder>();
    auto made = backend().NewWindow(&opts_, h_);
    EXPECT_TRUE(made.ok());
    w_ = asWindow(*made);
    if (show) w_->Show();
    settle();
    h_->surfaceEvents.clear();
    return w_->surface;
  }

  // The kinds of the surface events since the last call, as "0 1 0".
  std::string kinds() {
    std::string out;
    for (const auto& e : h_->surfaceEvents) out += (out.empty() ? "" : " ") + std::to_string(int(e.Kind));
    h_->surfaceEvents.clear();
    return out;
  }
  int frames() {
    int n = 0;
    for (const auto& e : h_->surfaceEvents) n += e.Kind == platform::EventFrame;
    h_->surfaceEvents.clear();
    return n;
  }
  void steps(int n) {
    for (int i = 0; i < n; i++) backend().Step();
  }
  bool needsDisplay(const std::shared_ptr<surface>& s) { return sendBool(s->view, "needsDisplay"); }

  platform::WindowOptions opts_ = drawn();
  std::shared_ptr<WindowRecorder> h_;
  std::shared_ptr<window> w_;
};

TEST_F(Surfaces, FrameIntervalFollowsTheScreenRate) {
  auto s = open();
  struct row {
    int fps;
    int64_t interval;
  };
  for (row r : {row{120, 8333333}, row{24, 33333333}, row{0, 16666666}, row{60, 16666666}}) {
    standin::input::SetScreenRate(r.fps);
    EXPECT_EQ(s->refresh(), r.interval) << r.fps << " fps";
  }
}

TEST_F(Surfaces, FirstRequestOnAVisibleWindowDrawsInTheNextDisplayPass) {
  auto s = open();
  ASSERT_TRUE(s->link);
  s->RequestFrame();
  EXPECT_TRUE(needsDisplay(s));
  EXPECT_FALSE(s->linkRunning);
  backend().Step();
  EXPECT_EQ(frames(), 1);
}

TEST_F(Surfaces, FirstRequestOnAnOccludedWindowStartsTheLink) {
  auto s = open();
  standin::windows::SetOccluded(w_->Handle(), true);
  s->RequestFrame();
  EXPECT_TRUE(s->linkRunning);
  EXPECT_FALSE(needsDisplay(s));
  backend().Step();
  EXPECT_EQ(frames(), 1);
}

TEST_F(Surfaces, RequestsCoalesceAndTheLinkPausesOneTickAfterTheLast) {
  auto s = open();
  standin::windows::SetOccluded(w_->Handle(), true);
  s->RequestFrame();
  s->RequestFrame();
  EXPECT_TRUE(s->linkRunning);
  standin::clock::Advance(1.0 / 60);  // the first tick: the frame
  backend().Step();
  EXPECT_EQ(frames(), 1);
  EXPECT_FALSE(s->linkRunning);  // the next tick found nothing due and paused the link
  steps(2);
  EXPECT_EQ(frames(), 0);
}

TEST_F(Surfaces, ATickWhileTheLayerNeedsDisplayLeavesTheFrameToUpdateLayer) {
  auto s = open();
  standin::windows::SetOccluded(w_->Handle(), true);
  s->RequestFrame();
  standin::windows::SetOccluded(w_->Handle(), false);
  send(s->view, "setNeedsDisplay:", true);
  standin::clock::Advance(1.0 / 60);  // the tick comes before the display pass
  backend().Step();
  EXPECT_EQ(frames(), 1);
}

TEST_F(Surfaces, TwoLayerUpdatesInOnePassGiveOneFrameOutsideLiveResize) {
  auto s = open();
  send(s->view, "updateLayer");
  send(s->view, "updateLayer");
  EXPECT_EQ(frames(), 1);
  EXPECT_TRUE(s->linkRunning || needsDisplay(s));  // re-requested

  standin::input::SetLiveResize(w_->Handle(), true);
  backend().Step();
  frames();
  send(s->view, "updateLayer");
  send(s->view, "updateLayer");
  EXPECT_EQ(frames(), 2);
}

TEST_F(Surfaces, ASizeChangeSendsKindOneBeforeTheNextFrame) {
  auto s = open();
  msgSetSize(s->view, sel("setFrameSize:"), NSSize{300, 150});
  EXPECT_TRUE(s->resized);
  backend().Step();
  EXPECT_EQ(kinds(), "1 0");
  EXPECT_FALSE(s->resized);
  auto [width, height, scale] = s->Size();
  EXPECT_EQ(width, 300);
  EXPECT_EQ(height, 150);
  EXPECT_EQ(scale, 2);
}

TEST_F(Surfaces, WithoutADisplayLinkATimerAbsorbsFurtherRequests) {
  standin::world::Reset(13);
  auto s = open();
  ASSERT_FALSE(s->link);
  s->RequestFrame();  // nothing drawn yet: at once
  EXPECT_TRUE(needsDisplay(s));
  send(s->view, "updateLayer");
  EXPECT_EQ(frames(), 1);
  s->RequestFrame();  // within the interval: a timer
  EXPECT_TRUE(s->timing);
  s->RequestFrame();
  steps(3);
  EXPECT_FALSE(s->timing);
  EXPECT_EQ(frames(), 1);
}

TEST_F(Surfaces, PresentedBytesReadBackUnchanged) {
  auto s = open();
  std::vector<uint8_t> px(16 * 2);
  for (size_t i = 0; i < px.size(); i++) px[i] = static_cast<uint8_t>(i * 7);
  s->PresentPixels(px, 3, 2, 16);
  auto f = standin::pixels::Presented(s->view.v);
  EXPECT_EQ(f.bgra, px);
  EXPECT_EQ(f.width, 3);
  EXPECT_EQ(f.height, 2);
  EXPECT_EQ(f.stride, 16);
  EXPECT_EQ(f.scale, 2);
  EXPECT_EQ(f.bitmapInfo, 0x2002u);
}

TEST_F(Surfaces, PixelsThatDoNotFitTheSizesShowNothing) {
  auto s = open();
  struct row {
    const char* what;
    size_t bytes;
    int width, height, stride;
  };
  const row rows[] = {
      {"one byte short", 19999, 100, 50, 400},
      {"stride below four bytes a pixel", 20000, 100, 50, 399},
      {"negative stride", 20000, 100, 50, -400},
      {"stride times height overflows int", 64, 1, 0x40000000, 0x40000000},
      {"zero width", 20000, 0, 50, 400},
      {"negative height", 20000, 100, -50, 400},
  };
  for (const row& r : rows) {
    std::vector<uint8_t> px(r.bytes, 0xff);
    s->PresentPixels(px, r.width, r.height, r.stride);
    EXPECT_TRUE(standin::pixels::Presented(s->view.v).bgra.empty()) << r.what;
  }
  std::vector<uint8_t> px(20000, 0xff);
  s->PresentPixels(px, 100, 50, 400);
  EXPECT_EQ(standin::pixels::Presented(s->view.v).width, 100);
}

TEST_F(Surfaces, CursorsFollowTheSystemRelease) {
  struct row {
    int release;
    platform::Cursor cursor;
    std::string shown;
  };
  const row rows[] = {
      {13, platform::CursorColumnResize, "resizeLeftRightCursor"},
      {15, platform::CursorColumnResize, "columnResizeCursor"},
      {15, platform::CursorResizeNWSE, "frameResize:3:3"},
      {14, platform::CursorResizeNWSE, "_windowResizeNorthWestSouthEastCursor"},
      {15, platform::CursorNone, "image"},
      {15, 99, "arrowCursor"},
      {15, platform::CursorText, "IBeamCursor"},
  };
  for (const row& r : rows) {
    standin::world::Reset(r.release);
    send(nsCursor(r.cursor), "set");
    EXPECT_EQ(standin::input::Cursor(), r.shown) << "cursor " << int(r.cursor) << " on " << r.release;
  }
}

TEST_F(Surfaces, ACursorSetOutsideWaitsForThePointerToEnter) {
  auto s = open();
  standin::input::MovePointer(w_->Handle(), 500, 500);
  s->SetCursor(platform::CursorText);
  EXPECT_EQ(standin::input::Cursor(), "arrowCursor");
  standin::input::MovePointer(w_->Handle(), 10, 10);
  EXPECT_EQ(standin::input::Cursor(), "IBeamCursor");
}

TEST_F(Surfaces, ClosingGivesBackEveryObject) {
  standin::world::Reset(15);
  w_.reset();
  long before = standin::world::LiveObjects();
  withPool([&] {
    auto s = open();
    s->RequestFrame();
    std::vector<uint8_t> px(4 * 4 * 4, 0x80);
    s->PresentPixels(px, 4, 4, 16);
    w_->Close();
    w_.reset();
    settle();
  });
  settle();
  EXPECT_EQ(standin::world::LiveObjects(), before);
}

}  // namespace
}  // namespace darwin
