#include <string>
#include <vector>

#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/scroll.h"
#include "qelo/ui/theme.h"

namespace ui {
namespace {

using namespace inputtest;

// One scroll box at the window's top left over a content block. The bars
// are 6 points thick, so a 300-point track holds a thumb of 296 · 300 /
// 1200 = 74 points over 1,200 points of content: the travel is 222 points
// for a range of 900.
struct barWindow : appWindow {
  bool horizontal = false;
  float content = 1200;
  uint64_t box = 0;
  ScrollState track;
  bool tracked = false;
  bool childClicked = false;  // in any pass since the window was made
  Theme theme = LightTheme();

  explicit barWindow(bool across = false) : horizontal(across) {
    host->w = 400;
    host->h = 400;
    theme.Scrollbar = Color{255, 0, 0, 255};
    theme.Background = Color{255, 255, 255, 255};
    app = [this](Context& c) {
      c.SetTheme(&theme);
      Element s = horizontal ? Box(c, 0, 0, 300, 100).Row() : Box(c, 0, 0, 100, 300);
      s.resolve()->flags |= (horizontal ? flagScrollX | flagClipX : flagScrollY | flagClipY) | flagHover;
      if (tracked) s.TrackScroll(&track);
      box = s.ID();
      s.Children([&] {
        Element inner = horizontal ? Column(c).Size(content, 100) : Column(c).Size(100, content);
        if (inner.Shrink(0).Clicked()) childClicked = true;
      });
    };
    frame();
  }
  state* st() { return rt->stateOf(box); }
  double offset() { return horizontal ? st()->scrollX : st()->scrollY; }
  void setOffset(double v) {
    (horizontal ? st()->scrollX : st()->scrollY) = v;
    (horizontal ? track.X : track.Y) = float(v);
    frame();
  }
  // A point on the bar at position p along it.
  std::pair<double, double> bar(double p) { return horizontal ? std::pair{p, 95.0} : std::pair{95.0, p}; }
  void pressBar(double p) {
    auto [x, y] = bar(p);
    move(x, y);
    press(x, y);
  }
  void dragTo(double p) {
    auto [x, y] = bar(p);
    move(x, y);
  }
  void releaseAt(double p) {
    auto [x, y] = bar(p);
    release(x, y);
    frame();
  }
};

TEST(ScrollBarPress, TheTrackPagesByNineTenthsOfTheBoxWithinTheContent) {
  struct row {
    const char* name;
    double from, at, want;
  };
  // The thumb at offset s starts at 2 + s · 222 / 900.
  std::vector<row> rows = {
      {"below the thumb", 0, 200, 270},
      {"above the thumb", 600, 20, 330},
      {"below, never past the end", 800, 290, 900},
      {"above, never before the start", 100, 10, 0},
  };
  for (const row& r : rows) {
    barWindow w;
    w.tracked = true;
    w.setOffset(r.from);
    w.pressBar(r.at);
    EXPECT_EQ(w.offset(), r.want) << r.name;
    EXPECT_EQ(w.track.Y, float(r.want)) << r.name << ": the bound state follows";
    EXPECT_EQ(w.rt->scrollDrag.id, 0u) << r.name << ": a page is no drag";
    w.releaseAt(r.at);
    EXPECT_FALSE(w.childClicked) << r.name << ": the press was the bar's";
  }
}

TEST(ScrollBarPress, DraggingTheThumbTheWholeTravelReachesTheEndExactly) {
  for (bool across : {false, true}) {
    SCOPED_TRACE(across ? "horizontal" : "vertical");
    barWindow w(across);
    w.pressBar(10);
    ASSERT_EQ(w.rt->scrollDrag.id, w.box);
    w.dragTo(10 + 111);
    EXPECT_EQ(w.offset(), 450) << "half the travel, half the range";
    w.dragTo(10 + 222);
    EXPECT_EQ(w.offset(), 900) << "the whole travel";
    w.dragTo(390);
    EXPECT_EQ(w.offset(), 900) << "beyond the end stays there";
    w.dragTo(-50);
    EXPECT_EQ(w.offset(), 0);
    w.releaseAt(-50);
    EXPECT_EQ(w.rt->scrollDrag.id, 0u) << "the release ends the drag";
    w.dragTo(121);
    EXPECT_EQ(w.offset(), 0) << "moves after the release scroll nothing";
  }
}

TEST(ScrollBarPress, AThumbDragFollowsThePointerWhileTheContentGrows) {
  barWindow w;
  w.setOffset(450);
  double thumbTop = 2 + 111;
  w.pressBar(thumbTop + 10);
  ASSERT_EQ(w.rt->scrollDrag.id, w.box);
  // The content doubles its range under the drag: the thumb keeps the
  // length it had at the press, and the pointer's fraction applies to the
  // range there is now.
  w.content = 2100;
  w.frame();
  w.dragTo(thumbTop + 10 + 55.5);
  EXPECT_EQ(w.offset(), 0.75 * 1800);
}

TEST(ScrollBarPress, HalfAPointOfOverflowShowsNoBar) {
  struct row {
    float content;
    bool bar;
  };
  for (row r : {row{300.5f, false}, row{301, true}}) {
    barWindow w;
    w.content = r.content;
    w.frame();
    w.pressBar(150);
    w.releaseAt(150);
    EXPECT_EQ(w.childClicked, !r.bar) << r.content << ": the press reaches the content under the bar's place";
  }
}

TEST(ScrollBarPress, AThumbDragEndsTheApplicationsGlideAndPagingDoesNot) {
  Animation slow;
  slow.Duration = std::chrono::seconds(10);
  slow.Ease = Linear;
  barWindow w;
  w.tracked = true;
  w.frame();
  w.track.ScrollTo(0, 900, slow);
  w.frame();
  ASSERT_TRUE(w.track.Scrolling());
  w.pressBar(280);
  EXPECT_TRUE(w.track.Scrolling()) << "a page";
  w.releaseAt(280);
  double thumb = 2 + w.offset() * 222 / 900;
  w.pressBar(thumb + 1);
  ASSERT_EQ(w.rt->scrollDrag.id, w.box);
  EXPECT_FALSE(w.track.Scrolling()) << "the user took the thumb";
}

TEST(ScrollBarPress, TheDraggedThumbIsPaintedWideWhereverThePointerGoes) {
  barWindow w;
  auto red = [&](int x, int y) {
    auto p = w.host->pixel(x, y);
    return p[0] == 255 && p[1] == 0 && p[2] == 0;
  };
  w.pressBar(10);
  w.dragTo(10);
  w.frame();
  // The thumb of a 6-point bar lies at x 91 to 97; dragged it gains 2
  // points towards the content.
  EXPECT_TRUE(red(92, 20));
  EXPECT_TRUE(red(89, 20)) << "widened while dragged";
  w.move(350, 10);
  w.frame();
  EXPECT_TRUE(red(89, 20)) << "still dragged with the pointer outside the box";
  w.releaseAt(10);
  w.move(350, 350);
  w.frame();
  EXPECT_FALSE(red(92, 20)) << "neither dragged nor hovered";
}

// The view stops building the box while its thumb is held: the frame that
// drops the box's state ends the drag with it.
TEST(ScrollBarPress, DroppingTheDraggedBoxEndsTheDrag) {
  struct row {
    const char* name;
    bool rebuild;  // the box comes back, under the same key, before the release
  };
  for (row r : {row{"hover resumes on the next move", false}, row{"a rebuilt box is not scrolled", true}}) {
    SCOPED_TRACE(r.name);
    bool shown = true;
    bool hovered = false;
    uint64_t box = 0;
    appWindow w;
    w.host->w = 400;
    w.host->h = 400;
    w.app = [&](Context& c) {
      if (shown) {
        Element s = Box(c, 0, 0, 100, 300).Key("scroller");
        s.resolve()->flags |= flagScrollY | flagClipY;
        box = s.ID();
        s.Children([&] { Column(c).Size(100, 1200).Shrink(0); });
      }
      hovered = Box(c, 200, 0, 100, 100).Hovered();
    };
    w.frame();
    w.move(95, 10);
    w.press(95, 10);
    ASSERT_EQ(w.rt->scrollDrag.id, box);
    shown = false;
    w.frame();
    EXPECT_EQ(w.rt->scrollDrag.id, 0u) << "the drag ended with its box";
    if (r.rebuild) {
      shown = true;
      w.frame();
      ASSERT_NE(w.rt->stateOf(box), nullptr);
      w.move(95, 250);
      w.frame();
      EXPECT_EQ(w.rt->stateOf(box)->scrollY, 0) << "the old drag does not reach the new box";
    } else {
      w.move(250, 50);
      w.frame();
      EXPECT_TRUE(hovered) << "the move went to hover, not to a drag";
      int before = w.host->calls(HeadlessHost::RequestFrame);
      w.move(250, 50);
      EXPECT_EQ(w.host->calls(HeadlessHost::RequestFrame), before) << "a move that changes nothing asks for no frame";
    }
    w.release(250, 50);
  }
}

TEST(Scrolling, APageOfASmallBoxIsHalfItsHeight) {
  appWindow w;
  uint64_t id = 0;
  w.app = [&](Context& c) {
    Element s = Scroll(c).Absolute().Left(0).Top(0).Size(100, 60);
    id = s.ID();
    s.Children([&] { Column(c).Size(100, 1000).Shrink(0); });
  };
  w.frame();
  w.move(50, 30);
  w.key(platform::KeyPageDown);
  EXPECT_EQ(w.rt->stateOf(id)->scrollY, 30) << "max(60 - 40, 60 / 2)";
}

}  // namespace
}  // namespace ui
