/*
 * Drives a draggable box with pointer events and checks where it goes while pressed, after the
 * release and when the application writes its position. A test sets pos and opts on the window,
 * which the view reads at the next build, then sends events and runs frames, moving time with
 * after(). Results are read in three places: pos, which the drag writes; offset and transitioning,
 * which the view reads back while building; and rt->animating, which says whether motion is left.
 * A frame has to run between an event and a check on what the view saw.
 */
#include "qelo/ui/draggable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/motion_testing.h"

namespace ui {
namespace {

using inputtest::appWindow;
using motiontest::ms;
using motiontest::panicOf;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A 300 × 100 window holding one 40 × 40 draggable box at its top left,
// whose offset lives in pos; the pointer is driven through surface events.
struct draggableWindow : appWindow {
  Point pos;
  DraggableOptions opts;
  // Set to false, the view still builds the box but leaves out Draggable, so its record is not
  // renewed in that frame.
  bool draggable = true;
  Point offset;  // what the view read back this frame
  bool transitioning = false;  // and whether it was still in motion
  // Starts as NaN, so a Snap that is not called fails the EXPECT_NEAR on it instead of passing by
  // a leftover zero.
  Point snapped{nan, nan};
  uint64_t id = 0;

  draggableWindow() {
    host->w = 300;
    host->h = 100;
    // The view captures this, so the window must stay where it was constructed.
    app = [this](Context& c) {
      Element e = Column(c).Absolute().Left(0).Top(0).Size(40, 40);
      id = e.ID();
      if (draggable) e.Draggable(&pos, opts);
      // Read after Draggable, so that it gives the offset this same build has worked out.
      offset = e.DragOffset();
      transitioning = e.Transitioning();
    };
    // Builds the box once, so that the first press has an element to hit and id is set.
    frame();
  }
  void after(double millis) { clk.Advance(ms(millis)); }
  // Presses at (20, 20), moves by (dx, dy) in steps 10 ms apart, releases.
  void drag(float dx, float dy, int steps = 1, double restBeforeRelease = 0) {
    // (20, 20) is the middle of the box at offset zero, so a test that has moved the box far must
    // press for itself.
    press(20, 20);
    frame();
    // The last step lands on the full (dx, dy), so the release comes without a further move. With
    // dx = 100 and 10 steps the pointer covers 10 points in 10 ms, which is 1000 points per
    // second.
    for (int i = 1; i <= steps; ++i) {
      after(10);
      move(20 + dx * float(i) / float(steps), 20 + dy * float(i) / float(steps));
      frame();
    }
    // Time without movement before the release takes away its speed; the tests pass 200 ms to let
    // go from a standstill.
    if (restBeforeRelease > 0) after(restBeforeRelease);
    release(20 + dx, 20 + dy);
    frame();
  }
  state* st() { return rt->stateOf(id); }
};

TEST(Draggable, RefusesBadOptions) {
  Rect negative{0, 0, -1, 10}, notANumber{nan, 0, 10, 10};
  Animation delayed;
  delayed.Delay = -ms(1);
  struct {
    const char* name;
    DraggableOptions o;
    Point pos;
    const char* want;
  } cases[] = {
      {"axis 4", {.Axis = 4}, {}, "ui: Draggable's Axis must be Horizontal, Vertical or both"},
      {"NaN bounds", {.Bounds = notANumber}, {}, "ui: drag bounds values must be finite"},
      {"negative width", {.Bounds = negative}, {}, "ui: Draggable's Bounds must not have a negative size"},
      {"negative delay", {.Animation = delayed}, {}, "ui: animation durations must not be negative"},
      {"NaN position", {}, {nan, 0}, "ui: drag offset values must be finite"},
  };
  for (auto& c : cases) {
    draggableWindow w;
    w.opts = std::move(c.o);
    w.pos = c.pos;
    // The constructor's frame ran with default options, so the panic can come only from the frame
    // run here with the bad ones.
    EXPECT_EQ(panicOf([&] { w.frame(); }), c.want) << c.name;
  }
  draggableWindow w;
  w.opts.Snap = [](Point) { return Point{inf, 0}; };
  // Snap is asked about a landing point, which exists once a drag ends, so the whole drag is run
  // inside panicOf.
  EXPECT_EQ(panicOf([&] { w.drag(30, 0); }), "ui: drag offset values must be finite") << "a Snap answer";
}

TEST(Draggable, FollowsThePointerPastTheSlopOnItsAxes) {
  struct {
    const char* name;
    Orientation axis;
    float dx, dy;
    Point want;
  } cases[] = {
      {"3 pt stays inside the slop", 0, 3, 0, {5, 7}},
      {"both axes", 0, 30, -4, {35, 3}},
      {"horizontal keeps y", OrientationHorizontal, 30, 25, {35, 7}},
      {"vertical keeps x", OrientationVertical, 30, 25, {5, 32}},
  };
  for (const auto& c : cases) {
    draggableWindow w;
    // A start away from zero makes a fixed axis visible: its coordinate must stay 5 or 7, not fall
    // to 0.
    w.pos = {5, 7};
    w.opts.Axis = c.axis;
    w.frame();
    w.after(2000);  // settled at the new position
    w.frame();
    w.press(20, 20);
    w.frame();
    w.after(10);
    w.move(20 + c.dx, 20 + c.dy);
    w.frame();
    // The full pointer movement counts once the slop is passed, with nothing taken off for it: 5 +
    // 30 gives 35 and 7 - 4 gives 3.
    EXPECT_EQ(w.pos.X, c.want.X) << c.name;
    EXPECT_EQ(w.pos.Y, c.want.Y) << c.name;
    EXPECT_EQ(w.offset.X, c.want.X) << c.name;
    w.after(200);
    w.release(20 + c.dx, 20 + c.dy);
    w.frame();
    EXPECT_EQ(w.pos.X, c.want.X) << c.name << ", released";
    EXPECT_FALSE(w.rt->animating) << c.name << ": a slow release rests where it was let go";
  }
}

TEST(Draggable, ADragEndsWithoutAClickButATapClicks) {
  struct {
    const char* name;
    float dx;
    int clicks;
  } cases[] = {{"tap", 0, 1}, {"inside the slop", 2, 1}, {"drag released over the element", 15, 0}};
  // After a 15 point drag the box covers 15 to 55 and the pointer is at 35, still over it. The
  // missing click is therefore due to the drag and not to a release beside the element.
  for (const auto& c : cases) {
    draggableWindow w;
    int clicks = 0;
    w.app = [&](Context& ctx) {
      Element e = Column(ctx).Absolute().Left(0).Top(0).Size(40, 40);
      w.id = e.ID();
      e.Draggable(&w.pos, w.opts);
      if (e.Clicked()) ++clicks;
    };
    w.frame();
    w.drag(c.dx, 0);
    w.frame();
    EXPECT_EQ(clicks, c.clicks) << c.name;
  }
}

TEST(Draggable, ShowsTheOffsetAsATranslation) {
  draggableWindow w;
  w.drag(30, 10);
  // x is the laid-out position, while world includes the translation; a drag may change the second
  // alone.
  EXPECT_EQ(w.st()->x, 0) << "layout does not move";
  EXPECT_EQ(w.st()->world.X, 30);
  EXPECT_EQ(w.st()->world.Y, 10);
}

TEST(Draggable, StretchesPastItsBoundsAndSpringsBack) {
  for (bool rigid : {false, true}) {
    draggableWindow w;
    w.opts.Axis = OrientationHorizontal;
    w.opts.Bounds = Rect{0, 0, 100, 0};
    w.opts.Rigid = rigid;
    w.press(20, 20);
    w.frame();
    w.after(10);
    // The raw offset is 130, 30 past the edge at 100. For the rubber band, 30 × 0.55 / 300 is
    // 0.055, and (1 - 1 / 1.055) × 300 is about 15.64, so 115.64 is shown.
    w.move(150, 20);
    w.frame();
    // (1 - 1 / (30 × 0.55 / 300 + 1)) × 300 past the edge, the window being the parent.
    float want = rigid ? 100 : 100 + (1 - 1 / (30 * 0.55f / 300 + 1)) * 300;
    EXPECT_NEAR(w.offset.X, want, 1e-3) << (rigid ? "rigid" : "rubber band");
    EXPECT_NEAR(w.pos.X, want, 1e-3);
    if (!rigid) {
      EXPECT_NEAR(want, 115.64, 0.01);
    }
    w.after(200);
    w.release(150, 20);
    w.frame();
    // pos takes the target at the release, while the shown offset may still be on its way there.
    EXPECT_EQ(w.pos.X, 100) << "the application sees the resting point at once";
    EXPECT_EQ(w.rt->animating, !rigid) << "only the stretched element has a way to go";
    w.after(2000);
    w.frame();
    EXPECT_EQ(w.offset.X, 100);
  }
}

TEST(Draggable, SnapGetsTheProjectedLandingPoint) {
  struct {
    const char* name;
    std::optional<Rect> bounds;
    float want;
  } cases[] = {
      {"unbounded", std::nullopt, 599},
      {"clamped to narrower bounds", Rect{0, 0, 300, 0}, 300},
  };
  for (const auto& c : cases) {
    draggableWindow w;
    w.opts.Bounds = c.bounds;
    w.opts.Snap = [&w](Point p) {
      w.snapped = p;
      return Point{50, 999};
    };
    // 100 pt in 100 ms: released at x = 100 moving at 1000 pt/s.
    w.drag(100, 0, 10);
    // The projection adds 499 points to the 100 where the pointer let go. With bounds, the landing
    // point is clamped to 300 before Snap sees it.
    EXPECT_NEAR(w.snapped.X, c.want, 1e-3) << c.name;
    EXPECT_EQ(w.snapped.Y, 0) << c.name << ": no vertical speed";
    // The bounds have no height, so the answer's 999 is clamped to 0; its 50 lies within 0 to 300
    // and stays.
    float wantY = c.bounds ? 0 : 999;
    EXPECT_EQ(w.pos.X, 50) << c.name;
    EXPECT_EQ(w.pos.Y, wantY) << c.name << ": the answer, clamped to the bounds";
  }
}

TEST(Draggable, FlingVelocityIsCapped) {
  struct {
    float vx, vy;
    Point want;
  } cases[] = {
      {6000, 8000, {4800, 6400}},
      {-300, 400, {-300, 400}},
      {inf, 0, {0, 0}},
      {nan, 10, {0, 0}},
  };
  // (6000, 8000) has magnitude 10000, so both parts are scaled by 0.8, which keeps the direction.
  // (-300, 400) has magnitude 500 and passes unchanged. One non-finite part clears the other too,
  // as with NaN and 10.
  for (const auto& c : cases) {
    Point v = flingVelocity(c.vx, c.vy);
    EXPECT_FLOAT_EQ(v.X, c.want.X) << c.vx << ", " << c.vy;
    EXPECT_FLOAT_EQ(v.Y, c.want.Y) << c.vx << ", " << c.vy;
  }
}

TEST(Draggable, APressCatchesASettlingElement) {
  draggableWindow w;
  w.opts.Bounds = Rect{0, 0, 200, 100};
  w.opts.Snap = [](Point) { return Point{100, 0}; };
  w.drag(60, 0, 6);  // flung at 1000 pt/s: a spring from 60 to its rest at 100
  ASSERT_EQ(w.pos.X, 100);
  w.after(50);
  w.frame();
  float shown = w.offset.X;
  // These three checks make sure the box is caught in the middle of its motion; at 60 or 100 the
  // rest of the test would show nothing.
  ASSERT_TRUE(w.rt->animating);
  ASSERT_NE(shown, 100);
  ASSERT_NE(shown, 60);
  w.opts.Snap = nullptr;  // without a snap point a release rests where it is
  w.press(20 + shown, 20);
  w.frame();
  // The press replaces the target 100 in pos with the offset on screen, so the box does not jump
  // under the pointer.
  EXPECT_EQ(w.pos.X, shown) << "caught where it is shown";
  EXPECT_FALSE(w.rt->animating);
  w.release(20 + shown, 20);
  w.frame();
  EXPECT_EQ(w.pos.X, shown) << "inside the bounds it stays";
  EXPECT_FALSE(w.rt->animating);

  // Beyond the bounds it settles back, from a standstill.
  draggableWindow out;
  out.opts.Bounds = Rect{0, 0, 10, 10};
  out.opts.Animation.Duration = ms(100);
  out.drag(60, 0, 1, 200);
  out.after(20);
  out.frame();
  float caught = out.offset.X;
  // 20 ms into a 100 ms animation the box must still be outside the bounds, or there would be
  // nothing left to settle.
  ASSERT_GT(caught, 10);
  out.press(20 + caught, 20);
  out.frame();
  out.release(20 + caught, 20);
  out.frame();
  EXPECT_EQ(out.pos.X, 10);
  EXPECT_EQ(out.st()->dragRec->ch[0].velocity(), 0);
  EXPECT_TRUE(out.rt->animating);
}

TEST(Draggable, HeadsForPositionsTheApplicationWrites) {
  draggableWindow w;
  w.opts.Animation.Duration = ms(100);
  w.opts.Animation.Delay = ms(50);
  w.pos = {80, 0};
  w.frame();
  // With a 50 ms delay and a 100 ms duration, time 0 shows the start, time 100 is halfway through
  // the motion and time 200 is past its end at 150.
  EXPECT_EQ(w.offset.X, 0) << "waiting out the delay";
  EXPECT_TRUE(w.rt->animating);
  w.after(100);
  w.frame();
  EXPECT_GT(w.offset.X, 0);
  EXPECT_LT(w.offset.X, 80);
  // A copy, because the next frame works on the same record. pos still holds 80, and an unchanged
  // start shows that the build did not begin the motion anew.
  channel before = w.st()->dragRec->ch[0];
  w.frame();
  EXPECT_TRUE(w.st()->dragRec->ch[0].start == before.start) << "the same target again does not restart the motion";
  w.after(100);
  w.frame();
  EXPECT_EQ(w.offset.X, 80);
  EXPECT_FALSE(w.rt->animating);
}

TEST(Draggable, MovingByItsRecordIsTransitioning) {
  struct row {
    const char* name;
    std::function<void(draggableWindow&)> start;
  };
  for (const row& r : {
           row{"gliding to a written position",
               [](draggableWindow& w) {
                 w.pos = {80, 0};
                 w.frame();
               }},
           row{"settling after a release", [](draggableWindow& w) { w.drag(60, 0, 6); }},
       }) {
    draggableWindow w;
    w.opts.Animation.Duration = ms(100);
    // The drag is let go at 60 and projected beyond 40, so it settles at 100. The gliding row has
    // no release and does not use this.
    w.opts.Snap = [](Point p) { return p.X > 40 ? Point{100, 0} : Point{}; };
    r.start(w);
    w.after(16);
    w.frame();
    float x = w.offset.X;
    EXPECT_TRUE(w.transitioning) << r.name << ", at " << x;
    // A second sample shows that the flag went with real movement.
    w.after(16);
    w.frame();
    EXPECT_NE(w.offset.X, x) << r.name << ": the offset still moves";
    w.after(2000);
    w.frame();
    w.frame();
    EXPECT_FALSE(w.transitioning) << r.name << ": at rest";
  }
}

TEST(Draggable, InstantFramesJump) {
  for (bool reduce : {true, false}) {
    draggableWindow w;
    w.opts.Bounds = Rect{0, 0, 100, 0};
    if (reduce) {
      w.host->prefs.ReduceMotion = true;
      // The constructor's frame has already run, so the runtime must be made to read the changed
      // preference again.
      w.rt->prefsKnown = false;
    } else {
      // inner copies the old view before app is replaced, and animations are turned off before
      // that view builds the box.
      w.app = [&w, inner = w.app](Context& c) {
        c.DisableAnimations();
        inner(c);
      };
    }
    // No time passes between the release and the check, so 100 can only be reached by a jump.
    w.drag(200, 0, 1, 200);
    EXPECT_EQ(w.offset.X, 100) << (reduce ? "reduced motion" : "animations off") << ": back at the bound at once";
    w.pos = {20, 0};
    w.frame();
    EXPECT_EQ(w.offset.X, 20);
    EXPECT_FALSE(w.rt->animating);
  }
}

TEST(Draggable, AFrameWithoutDraggableStopsTheMotion) {
  draggableWindow w;
  w.opts.Snap = [](Point) { return Point{100, 0}; };
  w.drag(60, 0, 6);  // a spring from 60 to its rest at 100
  ASSERT_TRUE(w.rt->animating);
  w.draggable = false;
  w.frame();
  w.draggable = true;
  // If the last frame with Draggable was 7, frame 8 leaves it out and in frame 9 neither 7 nor 7 +
  // 1 matches, so the record is no longer current. 16 ms is also too short for the spring to have
  // come to rest by itself.
  w.after(16);
  w.frame();
  EXPECT_EQ(w.offset.X, 100) << "at rest at the application's point";
  EXPECT_FALSE(w.rt->animating);
}

TEST(Draggable, KeepsItsOwnOffsetWithoutAPoint) {
  draggableWindow w;
  w.app = [&w](Context& c) {
    Element e = Column(c).Absolute().Left(0).Top(0).Size(40, 40);
    w.id = e.ID();
    // Without a point the offset is kept in the element's own record, so it must outlast the
    // release and another build.
    e.Draggable(nullptr, w.opts);
    w.offset = e.DragOffset();
  };
  w.drag(25, 15, 1, 200);
  w.frame();
  EXPECT_EQ(w.offset.X, 25);
  EXPECT_EQ(w.offset.Y, 15);
  EXPECT_EQ(w.pos.X, 0) << "no application point to write";
}

}  // namespace
}  // namespace ui
