#include "qelo/ui/scroll.h"

#include <gtest/gtest.h>

#include <limits>

#include "qelo/ui/motion_testing.h"

namespace ui {
namespace {

using namespace motiontest;

void expectRect(Rect got, Rect want, const char* what) {
  EXPECT_FLOAT_EQ(got.X, want.X) << what;
  EXPECT_FLOAT_EQ(got.Y, want.Y) << what;
  EXPECT_FLOAT_EQ(got.W, want.W) << what;
  EXPECT_FLOAT_EQ(got.H, want.H) << what;
}

TEST(ScrollBars, Geometry) {
  std::array<float, 4> none{};
  // 300 points of box over 1000 of content: the thumb is 296 · 300 / 1000 long.
  scrollGeometry g = scrollBars(flagScrollY, 10, 20, 100, 300, 100, 1000, 0, 0, 6, none);
  ASSERT_TRUE(g.vShown);
  EXPECT_FALSE(g.hShown) << "the element does not scroll across";
  EXPECT_NEAR(g.vThumb.H, 88.8f, 1e-4);
  EXPECT_FLOAT_EQ(g.vThumb.Y, 20 + 2);
  EXPECT_FLOAT_EQ(g.vThumb.X, 10 + 100 - 6 - 3);
  EXPECT_FLOAT_EQ(g.vThumb.W, 6);
  expectRect(g.vTrack, Rect{10 + 100 - 12, 20, 12, 300}, "track");
  g = scrollBars(flagScrollY, 10, 20, 100, 300, 100, 1000, 0, 700, 6, none);
  EXPECT_NEAR(g.vThumb.Y, 20 + 209.2f, 1e-3);
  g = scrollBars(flagScrollY, 10, 20, 100, 300, 100, 100000, 0, 0, 6, none);
  EXPECT_FLOAT_EQ(g.vThumb.H, 24) << "the shortest thumb";

  struct row {
    const char* name;
    float extra;
    bool shown;
  };
  for (row r : {row{"0.4 taller", 0.4f, false}, row{"0.6 taller", 0.6f, true}}) {
    g = scrollBars(flagScrollX | flagScrollY, 0, 0, 100, 300, 100 + r.extra, 300 + r.extra, 0, 0, 6, none);
    EXPECT_EQ(g.vShown, r.shown) << r.name;
    EXPECT_EQ(g.hShown, r.shown) << r.name;
  }
  scrollGeometry one = scrollBars(flagScrollX | flagScrollY, 0, 0, 200, 300, 200, 1000, 0, 0, 6, none);
  scrollGeometry both = scrollBars(flagScrollX | flagScrollY, 0, 0, 200, 300, 1000, 1000, 0, 0, 6, none);
  EXPECT_FLOAT_EQ(one.vTrack.H - both.vTrack.H, 9) << "room for the other bar in the corner";
  EXPECT_FLOAT_EQ(both.hTrack.W, 200 - 9);

  std::array<float, 4> insets{4, 5, 6, 7};
  g = scrollBars(flagScrollY, 0, 0, 100, 300, 100, 1000, 0, 0, 6, insets);
  expectRect(g.vTrack, Rect{100 - 5 - 12, 4, 12, 300 - 10}, "inset track");
}

// A 100 x 300 vertical scroller over rows of 20 points, tracked by s.
struct Scroller {
  Scene scene;
  ScrollState s;
  int rows = 50;
  uint64_t box = 0;
  std::function<void(context&, int)> row = [](context& c, int) { c.newElement(kindBox)->Height(20); };

  Scroller() {
    scene.win.host->w = 200;
    scene.win.host->h = 400;
  }
  void frameAt(base::Duration at, std::function<void(node*)> extra = {}) {
    scene.frameAt(at, [&](node* n) {
      n->Size(100, 300);
      n->flags |= flagScrollY;
      n->TrackScroll(&s);
      box = n->id;
      n->Children([&] {
        for (int i = 0; i < rows; ++i) row(*n->c, i);
      });
      if (extra) extra(n);
    });
  }
  state* st() { return scene.st(); }
};

TEST(ScrollState, ScrollToGlidesAndArrives) {
  Scroller sc;
  sc.frameAt(ms(0));
  ASSERT_FLOAT_EQ(sc.s.MaxY, 700);
  Animation a;
  a.Duration = ms(300);
  a.Ease = Linear;
  sc.s.ScrollTo(0, 900, a);
  EXPECT_TRUE(sc.s.Scrolling());
  sc.frameAt(ms(16));
  EXPECT_EQ(sc.s.Y, 0);
  sc.frameAt(ms(166));
  EXPECT_FLOAT_EQ(sc.s.Y, 350) << "half-way to the clamped target";
  EXPECT_EQ(sc.st()->scrollY, 350);
  EXPECT_TRUE(sc.scene.rt().animating);
  sc.frameAt(ms(316));
  EXPECT_FLOAT_EQ(sc.s.Y, 700);
  EXPECT_FALSE(sc.s.Scrolling());
}

// User scrolling ends a glide: the wheel and bar presses stop it when they
// move the element, and the offset stays where the user put it.
TEST(ScrollState, UserScrollCancelsAGlide) {
  Scroller sc;
  sc.frameAt(ms(0));
  Animation a;
  a.Duration = ms(300);
  a.Ease = Linear;
  sc.s.ScrollTo(0, 600, a);
  sc.frameAt(ms(16));
  sc.frameAt(ms(166));
  ASSERT_FLOAT_EQ(sc.s.Y, 300);
  // What wheel input does to the element it scrolls.
  sc.st()->scrollY = 320;
  sc.s.Y = 320;
  stopGlide(sc.st());
  EXPECT_FALSE(sc.s.Scrolling());
  sc.frameAt(ms(250));
  sc.frameAt(ms(400));
  EXPECT_EQ(sc.s.Y, 320);
  EXPECT_EQ(sc.st()->scrollY, 320);
}

TEST(ScrollState, ApplicationWritesAreAdoptedAndClamped) {
  Scroller sc;
  sc.frameAt(ms(0));
  sc.s.Y = 200;
  sc.frameAt(ms(16));
  EXPECT_EQ(sc.st()->scrollY, 200);
  sc.s.Y = 5000;
  sc.frameAt(ms(32));
  EXPECT_EQ(sc.st()->scrollY, 700);
  EXPECT_EQ(sc.s.Y, 700) << "the state reads back the limit";
  // Content shrinking below the offset pulls the offset back with it.
  sc.rows = 20;
  sc.frameAt(ms(48));
  EXPECT_FLOAT_EQ(sc.s.MaxY, 100);
  EXPECT_EQ(sc.s.Y, 100);
  EXPECT_EQ(sc.st()->scrollY, 100);
}

// A request made before the container was ever laid out waits for the
// limits instead of clamping to zero.
TEST(ScrollState, ScrollToBeforeTheFirstLayoutKeepsItsTarget) {
  Scroller sc;
  Animation a;
  a.Duration = ms(100);
  sc.s.ScrollTo(0, 500, a);
  sc.frameAt(ms(0));
  EXPECT_TRUE(sc.scene.rt().animating) << "the request asks for frames while it waits";
  for (int t = 16; t <= 200; t += 16) sc.frameAt(ms(t));
  EXPECT_FLOAT_EQ(sc.s.Y, 500);
  EXPECT_FALSE(sc.s.Scrolling());

  Scroller small;
  small.rows = 20;
  small.s.ScrollTo(0, 500, {});
  for (int t = 0; t <= 2000; t += 16) small.frameAt(ms(t));
  EXPECT_FLOAT_EQ(small.s.Y, 100) << "min(500, MaxY)";
}

// A state tracked by an element that does not scroll has limits of 0: a
// ScrollTo on it ends in its first frame. (It used to wait for a layout that
// never gave it limits, asking for a frame in every frame for ever.)
TEST(ScrollState, ScrollToOnAnElementThatDoesNotScrollEnds) {
  Scene scene;
  ScrollState s;
  Animation a;
  a.Duration = ms(300);
  s.ScrollTo(0, 500, a);
  int idle = 0;
  for (int i = 0; i < 100; ++i) {
    scene.frameAt(ms(16 * i), [&](node* n) { n->TrackScroll(&s); });
    idle += !scene.rt().animating;
  }
  EXPECT_EQ(idle, 100) << "no frame asks for another";
  EXPECT_FALSE(s.Scrolling());
  EXPECT_EQ(s.Y, 0);
}

TEST(ScrollState, ReduceMotionJumpsInTheNextFrame) {
  Scroller sc;
  sc.frameAt(ms(0));
  sc.scene.reduceMotion(true);
  Animation a;
  a.Duration = ms(300);
  sc.s.ScrollTo(0, 400, a);
  sc.frameAt(ms(16));
  EXPECT_EQ(sc.s.Y, 400);
  EXPECT_FALSE(sc.s.Scrolling());
}

// Bad requests fail at the call, not half-way through the next frame.
TEST(ScrollState, BadRequestsPanicAtTheCall) {
  ScrollState s;
  Animation neg, badSpring;
  neg.Delay = -ms(1);
  badSpring.Spring.Bounce = 2;
  EXPECT_EQ(panicOf([&] { s.ScrollTo(std::numeric_limits<float>::quiet_NaN(), 0, {}); }),
            "ui: scroll values must be finite");
  EXPECT_EQ(panicOf([&] { s.ScrollTo(0, INFINITY, {}); }), "ui: scroll values must be finite");
  EXPECT_EQ(panicOf([&] { s.ScrollTo(0, 10, neg); }), "ui: animation durations must not be negative");
  EXPECT_EQ(panicOf([&] { s.ScrollTo(0, 10, badSpring); }), "ui: spring Bounce must be between -1 and 1");
  EXPECT_FALSE(s.Scrolling()) << "nothing was requested";

  Scroller sc;
  sc.frameAt(ms(0));
  int views = sc.scene.views;
  EXPECT_NE(panicOf([&] { sc.s.ScrollTo(0, 10, badSpring); }), "");
  sc.frameAt(ms(16));
  EXPECT_EQ(sc.scene.views, views + 1) << "the next frame runs whole";
  EXPECT_EQ(sc.s.Y, 0);
}

TEST(Reveal, ScrollsJustEnoughThroughNestedContainers) {
  Scroller sc;
  int target = -1;
  uint64_t tid = 0;
  sc.row = [&](context& c, int i) {
    node* r = c.newElement(kindBox)->Height(20);
    if (i == target) {
      tid = r->id;
      r->ScrollIntoView();
    }
  };
  sc.frameAt(ms(0));
  struct step {
    int row;
    double want;
  };
  // Row 25 lies at 500: its bottom is aligned; row 5 at 100: its top.
  for (step s : {step{25, 220}, step{25, 220}, step{5, 100}, step{49, 700}}) {
    target = s.row;
    sc.frameAt(ms(16 * (s.row + 1)));
    EXPECT_EQ(sc.st()->scrollY, s.want) << "row " << s.row;
    EXPECT_EQ(sc.s.Y, float(s.want)) << "row " << s.row;
  }

  // A target taller than the box is aligned at its top.
  Scroller tall;
  tall.row = [&](context& c, int i) {
    node* r = c.newElement(kindBox)->Height(i == 10 ? 400 : 20);
    if (i == 10) r->ScrollIntoView();
  };
  tall.frameAt(ms(0));
  EXPECT_EQ(tall.st()->scrollY, 200);

  // An absolutely placed target does not scroll its container.
  Scroller abs;
  abs.row = [&](context& c, int i) {
    node* r = c.newElement(kindBox)->Height(20);
    if (i == 0) r->Absolute()->Top(600)->ScrollIntoView();
  };
  abs.frameAt(ms(0));
  EXPECT_EQ(abs.st()->scrollY, 0);
}

TEST(Reveal, NestedContainersBothScroll) {
  Scene s;
  s.win.host->w = 300;
  s.win.host->h = 400;
  uint64_t innerID = 0;
  s.frameAt(ms(0), [&](node* outer) {
    outer->Size(100, 200);
    outer->flags |= flagScrollY;
    context& c = *outer->c;
    outer->Children([&] {
      c.newElement(kindBox)->Height(300);
      node* inner = c.newElement(kindBox);
      innerID = inner->id;
      inner->Height(100);
      inner->flags |= flagScrollY;
      inner->Children([&] {
        c.newElement(kindBox)->Height(250);
        c.newElement(kindBox)->Height(20)->ScrollIntoView();
      });
    });
  });
  EXPECT_EQ(s.rt().states.at(innerID)->scrollY, 170) << "the inner row's bottom at the inner box's bottom";
  EXPECT_EQ(s.st()->scrollY, 200) << "the outer box brings the inner one into view";
}

TEST(ScrollBars, PaintedOnlyWhileHovered) {
  Scroller sc;
  Theme theme;
  sc.frameAt(ms(0), [&](node* n) {
    theme = *n->c->theme;
    theme.Scrollbar = Color{255, 0, 0, 255};
    n->c->theme = &theme;
  });
  auto red = [&] {
    auto p = sc.scene.win.host->pixel(100 - 6, 20);
    return p[0] == 255 && p[1] == 0 && p[2] == 0;
  };
  EXPECT_FALSE(red());
  sc.scene.rt().hover = {sc.box};
  sc.frameAt(ms(16), [&](node* n) { n->c->theme = &theme; });
  EXPECT_TRUE(red()) << "the thumb shows while the pointer is over the box";
}

}  // namespace
}  // namespace ui
