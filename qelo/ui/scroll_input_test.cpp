/*
 * These tests send wheel and key events to a window and check which container moves and how far.
 * Most read the offset from the engine's state for the container, and those that bind a scroll
 * state check that it agrees or acts on the same element. The pointer has to be moved over a list
 * before the keys can fall back to it, and a frame has to run before offsets can change, because
 * the limits come from layout.
 */
#include <vector>

#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/scroll.h"

namespace ui {
namespace {

using namespace inputtest;

// An outer list 100 x 300 high over 1,000 points of content, holding an
// inner list 100 x 100 over 200 points; the pointer rests on the inner one.
struct listsWindow : appWindow {
  uint64_t outer = 0, inner = 0;
  // While set, every build of the view asks for focus on the outer list again.
  bool focusOuter = false;
  listsWindow() {
    host->h = 400;
    app = [this](Context& c) {
      Element o = Scroll(c).Absolute().Left(0).Top(0).Size(100, 300);
      outer = o.ID();
      o.Children([&] {
        Element i = Scroll(c).Size(100, 100).Shrink(0);
        inner = i.ID();
        i.Children([&] { Column(c).Size(100, 200).Shrink(0); });
        Column(c).Size(100, 900).Shrink(0);
      });
      if (focusOuter) o.Focusable().Focus();
    };
    frame();
    // Inside the inner list, which covers y 0 to 100 until the outer one scrolls.
    move(50, 50);
  }
  double y(uint64_t id) { return rt->stateOf(id)->scrollY; }
  double x(uint64_t id) { return rt->stateOf(id)->scrollX; }
  // Sends the event at the resting pointer and runs a frame, so the next event is hit-tested
  // against the moved lists.
  void wheel(double dx, double dy, platform::Modifiers m = 0) {
    send({.Kind = platform::EventScroll, .X = 50, .Y = 50, .DX = dx, .DY = dy, .Mods = m});
    frame();
  }
};

// The ranges are 200 - 100 = 100 points for the inner list and 1,000 - 300 = 700 for the outer
// one.
TEST(Scrolling, WheelChainsFromTheInnerListOutwardsAcrossEvents) {
  listsWindow w;
  ASSERT_EQ(w.rt->stateOf(w.inner)->contentH, 200);
  w.wheel(0, 80);
  EXPECT_EQ(w.y(w.inner), 80);
  // 80 + 80 is cut to 100, and the 60 points left over are dropped.
  w.wheel(0, 80);
  EXPECT_EQ(w.y(w.inner), 100) << "clamped at the end of its content";
  EXPECT_EQ(w.y(w.outer), 0) << "one event moves one list";
  w.wheel(0, 80);
  EXPECT_EQ(w.y(w.outer), 80) << "the inner list at its bound passes the event on";
  // With the outer offset at 80 the inner list covers y -80 to 20, so the pointer at 50 is over
  // the block below it. Only the outer list can take the event, although the inner one has room to
  // scroll back.
  w.wheel(0, -30);
  EXPECT_EQ(w.y(w.outer), 50) << "the inner list scrolled away from under the pointer";
  EXPECT_EQ(w.y(w.inner), 100);
}

// A wheel turned during an application's glide takes the list over: the
// glide stops where the wheel left the offset and no later frame moves it.
TEST(Scrolling, AWheelEventEndsAScrollToGlide) {
  appWindow w;
  ScrollState s;
  uint64_t id = 0;
  w.app = [&](Context& c) {
    Element e = Scroll(c).Absolute().Left(0).Top(0).Size(100, 300).TrackScroll(&s);
    id = e.ID();
    e.Children([&] { Column(c).Size(100, 1000).Shrink(0); });
  };
  w.frame();
  w.move(50, 50);
  Animation a;
  a.Duration = std::chrono::milliseconds(300);
  a.Ease = Linear;
  s.ScrollTo(0, 600, a);
  w.frame();
  w.clk.Advance(std::chrono::milliseconds(150));
  w.frame();
  // The wheel must arrive in mid-glide, or the test would pass without anything being stopped.
  ASSERT_TRUE(s.Scrolling());
  ASSERT_GT(s.Y, 0);
  ASSERT_LT(s.Y, 600);
  const double at = s.Y;
  w.send({.Kind = platform::EventScroll, .X = 50, .Y = 50, .DY = 40});
  w.frame();
  EXPECT_FALSE(s.Scrolling());
  EXPECT_DOUBLE_EQ(s.Y, at + 40) << "the wheel moves from where the glide was";
  // These 300 ms run past the time at which the glide would have arrived at 600, so one that was
  // still alive would show.
  for (int i = 0; i < 3; ++i) {
    w.clk.Advance(std::chrono::milliseconds(100));
    w.frame();
  }
  EXPECT_DOUBLE_EQ(s.Y, at + 40);
  EXPECT_DOUBLE_EQ(w.rt->stateOf(id)->scrollY, at + 40);
}

TEST(Scrolling, ShiftTurnsTheWheelSideways) {
  appWindow w;
  uint64_t id = 0;
  w.app = [&](Context& c) {
    Element s = Box(c, 0, 0, 100, 100);
    s.resolve()->flags |= flagScrollX | flagClipX;
    s.resolve()->row = true;
    id = s.ID();
    s.Children([&] { Column(c).Size(400, 50).Shrink(0); });
  };
  w.frame();
  w.move(50, 50);
  // No frame is needed before the checks: the offset changes while the event is handled.
  w.send({.Kind = platform::EventScroll, .X = 50, .Y = 50, .DY = 30, .Mods = platform::ModShift});
  EXPECT_EQ(w.rt->stateOf(id)->scrollX, 30);
  EXPECT_EQ(w.rt->stateOf(id)->scrollY, 0);
}

TEST(Scrolling, KeysScrollTheFocusedListFirstByTheirDistances) {
  listsWindow w;
  w.focusOuter = true;
  w.frame();
  // The steps share one window, so each starts at the offset the last one left: 0 + 40, 40 + 260,
  // 300 - 40, 260 - 260, then the two ends.
  struct step {
    platform::Key k;
    platform::Modifiers m;
    double outer;
  };
  // A page of a 300-point list is max(300 - 40, 150) = 260; the content
  // ends at 1,000 - 300 = 700.
  std::vector<step> steps = {
      {platform::KeyDown, 0, 40},
      {platform::KeyPageDown, 0, 300},
      {platform::KeyUp, 0, 260},
      {platform::KeySpace, platform::ModShift, 0},
      {platform::KeyEnd, 0, 700},
      {platform::KeyHome, platform::ModCommand, 0},
      {platform::KeyDown, platform::ModCommand, 700},
  };
  for (const step& s : steps) {
    w.key(s.k, s.m);
    EXPECT_EQ(w.y(w.outer), s.outer) << "key " << s.k << " mods " << int(s.m);
  }
  EXPECT_EQ(w.y(w.inner), 0) << "the hovered inner list waits while a focused list scrolls";
  // Cleared directly on the engine, since the view still asks for focus whenever it is built.
  w.rt->focused = 0;
  w.key(platform::KeyDown);
  EXPECT_EQ(w.y(w.inner), 40) << "without a focused list, the one under the pointer";
  EXPECT_FALSE(w.rt->scrollKey(platform::ModOption, platform::KeyDown)) << "not a scroll key";
}

// The application reaches a scroll container through its scroll state as
// through any handle: resolve it, measure it, focus it, give it shortcuts.
TEST(Scrolling, AScrollStateIsAHandleOnItsContainer) {
  appWindow w;
  ScrollState s;
  uint64_t id = 0, resolved = 0;
  Rect bounds;
  int fired = 0;
  w.app = [&](Context& c) {
    // Takes the focus at the start, so that s.Focus() has to move it to the container.
    Box(c, 0, 0, 10, 10).Focusable().AutoFocus();
    id = Scroll(c).Absolute().Left(20).Top(30).Size(100, 200).Focusable().TrackScroll(&s).ID();
    resolved = c.Resolve(s).ID();
    bounds = s.Bounds(c);
    s.OnShortcut(c, ModCommand, platform::KeyA, [&] { ++fired; });
  };
  w.frame();
  // Bounds is read while the view is being built, before that frame's layout; the second frame
  // lets it report what the first one laid out.
  w.frame();
  EXPECT_EQ(resolved, id);
  EXPECT_EQ(bounds.X, 20);
  EXPECT_EQ(bounds.Y, 30);
  EXPECT_EQ(bounds.W, 100);
  EXPECT_EQ(bounds.H, 200);
  s.Focus();
  w.frame();
  EXPECT_EQ(w.rt->focused, id);
  w.key(platform::KeyA, platform::ModCommand);
  w.frame();
  // The shortcut is registered again in every build, yet one key press must run the callback once.
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace ui
