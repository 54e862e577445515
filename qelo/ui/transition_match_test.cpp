/*
 * Checks how an element takes over the box and colours of another one with the same Match value,
 * by reading nodes, pixels and the engine's matched records after each frame. A string names the
 * elements each frame builds, so a test can swap the thumbnail for the large view, leave a gap or
 * show both. The record of a Match value is rewritten as each element registers, so the gap
 * between frames and the order within one both decide whether a match starts.
 */
#include <gtest/gtest.h>

#include "qelo/ui/motion_testing.h"
#include "qelo/ui/transition.h"

namespace ui {
namespace {

using namespace motiontest;

constexpr Color pureRed{255, 0, 0, 255}, pureBlue{0, 0, 255, 255};

// A thumbnail at (10, 10, 20, 20) and a large view at (50, 30, 100, 60),
// both carrying the Match value "photo"; each frame builds those the test
// names, in the order it names them.
struct Gallery {
  testkit::Window win;
  // Reads win's clock, so win has to be declared before it.
  base::Time t0 = win.clk.Now();
  std::string build = "thumb";  // 't' thumbnail, 'l' large view, in order
  ElementTransition t;
  Color thumbColor = pureRed, largeColor = pureBlue;
  bool instant = false;
  node* large = nullptr;
  node* thumb = nullptr;

  // The view captures this, so a Gallery must stay at the address where it was constructed.
  Gallery() {
    win.host->w = 200;
    win.host->h = 100;
    t.Match = "photo";
    win.view = [this](context& c) {
      large = thumb = nullptr;
      if (instant) c.DisableAnimations();
      for (char k : build) {
        bool big = k == 'l';
        c.nextKey = big ? "large" : "thumb";
        c.keySet = true;
        // Absolute boxes do not push each other, so \"lt\" and \"tl\" differ in registration order
        // but not in layout.
        node* n = c.newElement(kindBox)->Absolute();
        if (big) {
          n->Left(50)->Top(30)->Size(100, 60)->Background(largeColor);
          large = n;
        } else {
          n->Left(10)->Top(10)->Size(20, 20)->Background(thumbColor);
          thumb = n;
        }
        n->Transition(t);
      }
    };
  }
  void frameAt(int at, std::string what) {
    build = std::move(what);
    // at counts from t0, so the clock advances by the difference only: 16 after 0 adds 16 ms, and
    // a time already reached adds nothing.
    base::Duration d = t0.Add(ms(at)).Sub(win.clk.Now());
    if (d > base::Duration(0)) win.clk.Advance(d);
    win.frame();
  }
  Rect box(const node* n) const { return Rect{n->x, n->y, n->w, n->h}; }
};

void expectBox(Rect got, Rect want, const std::string& what) {
  EXPECT_NEAR(got.X, want.X, 1e-3) << what;
  EXPECT_NEAR(got.Y, want.Y, 1e-3) << what;
  EXPECT_NEAR(got.W, want.W, 1e-3) << what;
  EXPECT_NEAR(got.H, want.H, 1e-3) << what;
}

constexpr Rect thumbBox{10, 10, 20, 20}, largeBox{50, 30, 100, 60};

TEST(MatchTransition, ALargeViewStartsAtTheThumbnailAndGlidesToItsBox) {
  Gallery g;
  g.frameAt(0, "t");
  g.frameAt(16, "t");
  g.frameAt(32, "l");
  ASSERT_TRUE(g.large);
  expectBox(g.box(g.large), thumbBox, "first shown where the thumbnail was");
  EXPECT_TRUE(g.large->Transitioning());
  g.frameAt(132, "l");
  float e = EaseOut(0.5f);
  // The glide began at 32 ms, so 100 of 200 ms have passed and e is 0.875: the box is (45, 27.5,
  // 90, 55).
  expectBox(g.box(g.large),
            Rect{10 + 40 * e, 10 + 20 * e, 20 + 80 * e, 20 + 40 * e}, "half-way through the default 200 ms");
  g.frameAt(300, "l");
  expectBox(g.box(g.large), largeBox, "at its own box");
  EXPECT_FALSE(g.win.rt->animating);
  ASSERT_EQ(g.win.rt->matched.count(AnyKey("photo")), 1u);
  expectBox(g.win.rt->matched.at(AnyKey("photo"))->box, largeBox, "the record follows the element shown");
}

TEST(MatchTransition, StartsAtItsOwnBoxWithoutARecordOfThePreviousFrame) {
  struct row {
    const char* name;
    std::vector<std::string> frames;  // from 0 ms, 16 ms apart; the last builds the large view
    bool reduce = false, instant = false;
    bool matches;
  };
  // A match needs a record stamped with the previous frame. In \"lt\" the large view still finds
  // that one; in \"tl\" the thumbnail has already stamped it with the current frame, so the large
  // view starts at its own box.
  const row rows[] = {
      {"the thumbnail gone for a frame", {"t", "", "l"}, false, false, false},
      {"reduce motion", {"t", "t", "l"}, true, false, false},
      {"an instant frame", {"t", "t", "l"}, false, true, false},
      {"registered before the thumbnail that stays", {"t", "t", "lt"}, false, false, true},
      {"registered after the thumbnail that stays", {"t", "t", "tl"}, false, false, false},
  };
  for (const row& r : rows) {
    Gallery g;
    g.win.host->prefs.ReduceMotion = r.reduce;
    for (size_t i = 0; i < r.frames.size(); ++i) {
      g.instant = r.instant && i + 1 == r.frames.size();
      g.frameAt(int(16 * i), r.frames[i]);
    }
    ASSERT_TRUE(g.large) << r.name;
    expectBox(g.box(g.large), r.matches ? thumbBox : largeBox, r.name);
  }
}

TEST(MatchTransition, ColoursHandOverOnlyWhenTheyMayFade) {
  struct row {
    const char* name;
    bool position, colors;
    Color first;
  };
  for (const row& r : {row{"Colors", false, true, pureRed}, row{"zero options", false, false, pureRed},
                       row{"only Position", true, false, pureBlue}}) {
    Gallery g;
    g.t.Position = r.position;
    g.t.Colors = r.colors;
    g.frameAt(0, "t");
    g.frameAt(16, "t");
    g.frameAt(32, "l");
    ASSERT_TRUE(g.large) << r.name;
    EXPECT_EQ(g.large->bg, r.first) << r.name << ": the first paint of the large view";
    // The match moves the box whatever Position and Colors say, so in each row the large view
    // covers this point, which lies outside its own box. The blue channel tells the two colours
    // apart: 0 for red, 255 for blue.
    auto px = g.win.host->pixel(15, 15);
    EXPECT_EQ(px[2], r.first.B) << r.name << ": what the window shows at the thumbnail's place";
    g.frameAt(300, "l");
    EXPECT_EQ(g.large->bg, pureBlue) << r.name;
  }
}

TEST(MatchTransition, RecordsLastTwoFrames) {
  Gallery g;
  g.frameAt(0, "t");
  g.frameAt(16, "");
  EXPECT_EQ(g.win.rt->matched.size(), 1u) << "written in the previous frame";
  // Old records are erased before the step returns early for a frame without transitions, so even
  // an empty frame clears them.
  g.frameAt(32, "");
  EXPECT_TRUE(g.win.rt->matched.empty()) << "deleted in the second frame after the last write";
}

}  // namespace
}  // namespace ui
