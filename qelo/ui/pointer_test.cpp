/*
 * Drives a headless window with synthetic pointer input and checks what comes back: click counts,
 * release velocity, handler events, host calls, focus and pixels. The window tests set app, the
 * function that builds the elements, and run a frame before the first input so that there are
 * boxes to hit. Input changes the engine's state at once, and the next frame is the pass in which
 * queries such as Clicked read it. Tests that depend on timing advance the window's clock by hand,
 * so the intervals are exact. The drag tracker is also tested alone, without a window.
 */
#include <cmath>
#include <vector>

#include "qelo/ui/input_fixture_test.h"

namespace ui {
namespace {

using namespace inputtest;

// One clickable box at (20, 20) 60 x 40 whose click results each pass
// gathers; the click counts of the presses come from lastPress.
struct clickWindow : appWindow {
  int clicked = 0, doubles = 0, rights = 0;
  uint64_t id = 0;
  // The lambda captures this, so a copied window would still add to the counters of the first. The
  // frame at the end lays the box out before a test sends input.
  clickWindow() {
    app = [this](Context& c) {
      Element b = Box(c, 20, 20, 60, 40);
      id = b.ID();
      clicked += b.Clicked();
      doubles += b.DoubleClicked();
      rights += b.RightClicked();
    };
    frame();
  }
};

TEST(Pointer, ClickCountsFollowTimeDistanceAndTarget) {
  struct press {
    // Time since the previous press of the row, not since its start.
    base::Duration after;
    double x, y;
    int button;
  };
  struct row {
    const char* name;
    std::vector<press> presses;
    std::vector<int64_t> counts;
    int doubles;
  };
  // From (30, 30) to (33, 33) is about 4.2 points and still counts on, while 5 points along either
  // axis starts over. A third press raises the count to 3 without being another double click, and
  // a change of button does not break the run.
  std::vector<row> rows = {
      {"400 ms and 3 pt", {{0ms, 30, 30, 0}, {400ms, 33, 33, 0}}, {1, 2}, 1},
      {"600 ms apart", {{0ms, 30, 30, 0}, {600ms, 30, 30, 0}}, {1, 1}, 0},
      {"5 pt apart", {{0ms, 30, 30, 0}, {100ms, 35, 30, 0}}, {1, 1}, 0},
      {"5 pt down", {{0ms, 30, 30, 0}, {100ms, 30, 35, 0}}, {1, 1}, 0},
      {"a third press", {{0ms, 30, 30, 0}, {200ms, 30, 30, 0}, {200ms, 31, 30, 0}}, {1, 2, 3}, 1},
      {"right then primary", {{0ms, 30, 30, 1}, {300ms, 30, 30, 0}}, {1, 2}, 1},
  };
  for (const row& r : rows) {
    clickWindow w;
    std::vector<int64_t> counts;
    for (const press& p : r.presses) {
      w.clk.Advance(p.after);
      w.click(p.x, p.y, p.button);
      // The count is read straight after the press; the frame that follows lets the build gather
      // the clicks before the next press arrives.
      counts.push_back(w.rt->lastPress.clicks);
      w.frame();
    }
    EXPECT_EQ(counts, r.counts) << r.name;
    EXPECT_EQ(w.doubles, r.doubles) << r.name;
  }
}

TEST(Pointer, AClickCountsOnlyWhenReleasedOverTheElement) {
  struct row {
    const char* name;
    std::vector<std::pair<double, double>> moves;  // between press and release
    int clicks;
  };
  std::vector<row> rows = {
      {"released inside", {}, 1},
      {"released outside", {{150, 90}}, 0},
      {"out and back inside", {{150, 90}, {40, 30}}, 1},
  };
  for (const row& r : rows) {
    clickWindow w;
    w.move(30, 30);
    w.press(30, 30);
    double x = 30, y = 30;
    // x and y follow the moves so that the release happens where the pointer last was.
    for (auto [mx, my] : r.moves) {
      w.move(mx, my);
      x = mx;
      y = my;
    }
    w.release(x, y);
    w.frame();
    EXPECT_EQ(w.clicked, r.clicks) << r.name;
  }
}

TEST(Pointer, ClickedIsSeenInOnePassOnly) {
  clickWindow w;
  int reads = 0, seen = 0;
  // Replacing app after the constructor's frame keeps reads at 0 until the frame that follows the
  // click.
  w.app = [&](Context& c) {
    Element b = Box(c, 20, 20, 60, 40);
    ++reads;
    seen += b.Clicked();
    // Asking again in the same pass gives the same answer, because a query does not clear the
    // click; hence seen is 2 after one click.
    seen += b.Clicked();
  };
  w.click(30, 30);
  w.frame();
  // The query consumed the pass, so a second pass ran and saw it cleared.
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(seen, 2);
  w.frame();
  EXPECT_EQ(seen, 2);
}

TEST(Pointer, ReleaseVelocityComesFromTheLastHundredMilliseconds) {
  struct row {
    const char* name;
    base::Duration rest;
    float vx;
  };
  // 20 points every 10 ms make 2000 points per second. With the rest, the newest move is 60 ms old
  // at the release, and the expected velocity is 0.
  for (const row& r : std::vector<row>{{"flick released at once", 0ms, 2000}, {"rest of 60 ms", 60ms, 0}}) {
    appWindow w;
    std::tuple<float, float, bool> ended{};
    w.app = [&](Context& c) {
      auto e = Box(c, 0, 0, 200, 100).DragEnded();
      // Keeps the answer of the pass that saw the release; a later pass answers zeros and would
      // overwrite it.
      if (std::get<2>(e)) ended = e;
    };
    w.frame();
    w.move(10, 50);
    w.press(10, 50);
    for (int i = 1; i <= 5; ++i) {
      w.clk.Advance(10ms);
      w.move(10 + 20 * i, 50);
    }
    w.clk.Advance(r.rest);
    w.release(110, 50);
    w.frame();
    ASSERT_TRUE(std::get<2>(ended)) << r.name;
    EXPECT_NEAR(std::get<0>(ended), r.vx, 1) << r.name;
    EXPECT_EQ(std::get<1>(ended), 0) << r.name;
  }
}

TEST(Pointer, FarIsSetByTheTotalMovementFromThePress) {
  dragTrack t;
  base::Time at = base::Now();
  t.reset(at, 0, 0);
  // The steps +2 and -2 cancel out. Summing path lengths instead would give 4, whose square
  // already reaches the limit of 16.
  t.move(at, 2, 0, 2, 0);
  t.move(at, -2, 0, -2, 0);
  EXPECT_FALSE(t.far) << "2 points and back";
  t.move(at, 3, 3, 3, 3);
  EXPECT_TRUE(t.far) << "3 right and 3 down: 18 >= 16";
  t.move(at, -3, -3, -3, -3);
  EXPECT_TRUE(t.far) << "moving back does not reset it";
  // The start sample and the four moves above make 5, so this one must add nothing.
  t.move(at, 0, 0, 0, 0);
  EXPECT_EQ(t.n, 5) << "a sample without window movement is ignored";
}

TEST(Pointer, DragAreaZoomsOnDoubleClickAndDragsOtherwise) {
  appWindow w;
  w.app = [&](Context& c) { Box(c, 0, 0, 200, 30).DragWindow(); };
  w.frame();
  // No frame runs between the clicks, so the host calls come from the input itself. The presses
  // count 1, 2 and 3, and just the second is a title bar double click.
  w.click(50, 10);
  EXPECT_EQ(w.host->calls(HeadlessHost::StartDrag), 1);
  w.clk.Advance(100ms);
  w.click(50, 10);
  EXPECT_EQ(w.host->calls(HeadlessHost::TitleBarDoubleClicked), 1);
  w.clk.Advance(100ms);
  w.click(50, 10);
  EXPECT_EQ(w.host->calls(HeadlessHost::StartDrag), 2) << "a third press drags again";
  EXPECT_EQ(w.host->calls(HeadlessHost::TitleBarDoubleClicked), 1);
}

TEST(Pointer, AHandlerTakingThePressCountsNoClick) {
  appWindow w;
  std::vector<InputKind> got;
  int clicks = 0;
  w.app = [&](Context& c) {
    Element b = Box(c, 0, 0, 100, 100).HandleInput([&](const InputEvent& ev) {
      got.push_back(ev.Kind);
      // True for the press alone: the handler takes it, while moves and the release pass through
      // unclaimed.
      return ev.Kind == InputPointerDown;
    });
    clicks += b.Clicked();
  };
  w.frame();
  w.move(10, 10);
  w.press(10, 10);
  // Taking the press still makes the element the pressed one, which is why the later move and
  // release are delivered to it.
  EXPECT_EQ(w.rt->pressed, w.rt->stateOf(w.rt->hover.front()));
  w.move(12, 10);
  w.release(12, 10);
  w.frame();
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(got, (std::vector<InputKind>{InputPointerMove, InputPointerDown, InputPointerMove, InputPointerUp}))
      << "the first move reaches the hovered handler, the rest the press";
}

TEST(Pointer, ADisabledButtonHidesItsClickableParent) {
  appWindow w;
  int parent = 0, child = 0;
  w.app = [&](Context& c) {
    Element p = Box(c, 0, 0, 200, 100).OnClick([&] { ++parent; });
    p.Children([&] { Box(c, 10, 10, 50, 30).OnClick([&] { ++child; }).Disabled(true); });
  };
  w.frame();
  // (20, 20) lies in the child, which spans 10 to 60 across and 10 to 40 down. Disabled, it still
  // covers the parent; (150, 80) below hits the parent alone.
  w.click(20, 20);
  w.frame();
  EXPECT_EQ(parent, 0);
  EXPECT_EQ(child, 0);
  w.click(150, 80);
  w.frame();
  EXPECT_EQ(parent, 1);
}

TEST(Pointer, LosingWindowFocusMidPressSendsOnePointerUpAndNoClick) {
  appWindow w;
  int ups = 0, clicks = 0;
  int64_t upClicks = 0;
  w.app = [&](Context& c) {
    Element b = Box(c, 0, 0, 100, 100).HandleInput([&](const InputEvent& ev) {
      if (ev.Kind == InputPointerUp) {
        ++ups;
        upClicks = ev.Clicks;
      }
      return false;
    });
    clicks += b.Clicked();
  };
  w.frame();
  w.press(10, 10);
  ASSERT_NE(w.rt->pressed, nullptr);
  // The focus loss has to end the press itself: the handler gets its pointer up with the click
  // count of the press, and pressed is cleared.
  w.send({.Kind = platform::EventFocusOut});
  EXPECT_EQ(w.rt->pressed, nullptr);
  w.release(10, 10);
  w.frame();
  EXPECT_EQ(ups, 1) << "the release after the focus loss belongs to no press";
  EXPECT_EQ(upClicks, 1);
  EXPECT_EQ(clicks, 0);
}

TEST(Pointer, APrimaryPressMovesFocusAndClearsItOnEmptyArea) {
  appWindow w;
  uint64_t field = 0;
  w.app = [&](Context& c) { field = Box(c, 0, 0, 50, 50).Focusable().ID(); };
  w.frame();
  w.click(10, 10);
  EXPECT_EQ(w.rt->focused, field);
  w.click(10, 10, 1);
  EXPECT_EQ(w.rt->focused, field) << "a secondary press leaves focus";
  // (150, 80) is outside the 50 x 50 field, so the press lands on nothing focusable.
  w.click(150, 80);
  EXPECT_EQ(w.rt->focused, 0u);
}

TEST(Pointer, ABoxRecolouredOnClickShowsInThePresentedPixels) {
  appWindow w;
  bool on = false;
  w.app = [&](Context& c) {
    Element b = Box(c, 0, 0, 100, 100).OnClick([&] { on = !on; });
    b.Background(on ? Color{255, 0, 0, 255} : Color{0, 0, 255, 255});
  };
  w.frame();
  EXPECT_EQ(w.host->pixel(50, 50), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  w.click(50, 50);
  // A single frame after the click must be enough to present the new colour.
  w.frame();
  EXPECT_EQ(w.host->pixel(50, 50), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

}  // namespace
}  // namespace ui
