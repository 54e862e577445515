/*
 * Checks where web views are placed, what covers them and how presses inside them are handled. A
 * test builds elements at fixed positions, runs a frame and reads the placement lists that the
 * headless host recorded, one list for each time the engine sent them. The tables pair a small
 * build function with the rectangles expected from it, in window points. The last tests look at
 * the painted hole itself and feed press events directly to the engine.
 */
#include <gtest/gtest.h>

#include <functional>

#include "qelo/internal/surface/conn.h"
#include "qelo/ui/gpu_parity_test.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout_testing.h"
#include "testsupport/golden.h"
#include "testsupport/scene_file.h"

namespace ui {
namespace {

// A web view of no window: the toolkit only places it.
class fakeWebView : public surface::WebView {
 public:
  std::shared_ptr<platform::WebView> SurfaceWebView(const std::shared_ptr<surface::Conn>&) override {
    return nullptr;
  }
};

// A 200 by 100 window with two web views to place. The view must be set before frame is called,
// since each build calls it without a check.
struct WebWindow {
  layouttest::Tree t{200, 100};
  fakeWebView a, b;
  std::function<void(context&)> view;

  void frame() {
    // Each build paints an opaque white background before the test's own elements.
    t.frame([&](context& c) {
      c.root->Background(Color{255, 255, 255, 255});
      view(c);
    });
  }
  // One entry for each time the host was given placements, so the length of the outer vector tells
  // whether a frame sent anything.
  const std::vector<std::vector<placedWebView>>& sent() { return t.win.host->placements; }
  const std::vector<placedWebView>& last() {
    // Static, because the function returns a reference and needs an empty list that outlives the
    // call.
    static const std::vector<placedWebView> none;
    return sent().empty() ? none : sent().back();
  }
};

// An absolutely placed element hosting v.
node* webBox(context& c, void* v, Rect r) {
  node* n = layouttest::box(c);
  n->Absolute()->Left(r.X)->Top(r.Y)->Size(r.W, r.H);
  n->webView = v;
  return n;
}

node* placedBox(context& c, Rect r) {
  node* n = layouttest::box(c);
  n->Absolute()->Left(r.X)->Top(r.Y)->Size(r.W, r.H);
  return n;
}

platform::RectF f(double x, double y, double w, double h) { return {x, y, w, h}; }

std::string text(const platform::RectF& r) {
  return "(" + std::to_string(r.X) + ", " + std::to_string(r.Y) + ", " + std::to_string(r.W) + ", " +
         std::to_string(r.H) + ")";
}

// Compares exactly, without a tolerance: the expected coordinates are whole or half points, which
// floats hold without rounding.
bool same(const platform::RectF& a, const platform::RectF& b) {
  return a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H;
}

::testing::AssertionResult rects(const std::vector<platform::RectF>& got, const std::vector<platform::RectF>& want) {
  bool ok = got.size() == want.size();
  for (size_t i = 0; ok && i < got.size(); ++i) ok = same(got[i], want[i]);
  if (ok) return ::testing::AssertionSuccess();
  std::string s = "got";
  for (const auto& r : got) s += " " + text(r);
  s += ", want";
  for (const auto& r : want) s += " " + text(r);
  return ::testing::AssertionFailure() << s;
}

TEST(WebViews, FramesAndClips) {
  struct row {
    const char* name;
    float scale;
    std::function<void(context&, void*)> build;
    bool placed;
    platform::RectF frame, clip;
  };
  // In the first row 10.3 at scale 2 is 20.6 device pixels, rounded to 21, or 10.5 points. The
  // right edge, 60.3, goes the same way to 60.5, so the width stays 50.
  const row rows[] = {
      {"snapped at scale 2", 2, [](context& c, void* v) { webBox(c, v, Rect{10.3f, 20, 50, 30}); }, true,
       f(10.5, 20, 50, 30), f(10.5, 20, 50, 30)},
      {"content box", 1,
       [](context& c, void* v) {
         // Border 1 and padding 4 take 5 from each side: the origin moves from 10 to 15, and 60 by
         // 40 shrinks to 50 by 30.
         webBox(c, v, Rect{10, 10, 60, 40})->Padding({4})->Border(1, Color{0, 0, 0, 255});
       },
       true, f(15, 15, 50, 30), f(15, 15, 50, 30)},
      {"half clipped", 1,
       [](context& c, void* v) {
         // The view spans 30 to 90 but its parent clips at 60, so the clip is 30 wide while the
         // frame keeps its full 60.
         placedBox(c, Rect{0, 0, 60, 100})->Clip()->Children([&] { webBox(c, v, Rect{30, 10, 60, 40}); });
       },
       true, f(30, 10, 60, 40), f(30, 10, 30, 40)},
      {"clipped away", 1,
       [](context& c, void* v) {
         // Starts at 70, beyond the parent's edge at 60: the clip is empty and noteWebView records
         // no placement.
         placedBox(c, Rect{0, 0, 60, 100})->Clip()->Children([&] { webBox(c, v, Rect{70, 10, 60, 40}); });
       },
       false, {}, {}},
      {"empty box", 1, [](context& c, void* v) { webBox(c, v, Rect{10, 10, 0, 40}); }, false, {}, {}},
      {"invisible", 1,
       [](context& c, void* v) { webBox(c, v, Rect{10, 10, 40, 40})->flags |= flagInvisible; }, false, {}, {}},
  };
  for (const row& r : rows) {
    WebWindow w;
    // Must be set before the frame, because snapping uses the scale of that frame.
    w.t.win.host->scale = r.scale;
    w.view = [&](context& c) { r.build(c, &w.a); };
    w.frame();
    if (!r.placed) {
      EXPECT_TRUE(w.sent().empty()) << r.name << ": nothing was ever shown, so nothing is sent";
      continue;
    }
    ASSERT_EQ(w.last().size(), 1u) << r.name;
    const placedWebView& p = w.last()[0];
    EXPECT_EQ(p.v, &w.a);
    EXPECT_TRUE(rects({p.frame, p.clip}, {r.frame, r.clip})) << r.name;
    EXPECT_TRUE(p.covers.empty()) << r.name;
  }
}

TEST(WebViews, CoversAreWhatIsPaintedAboveWhereItShows) {
  struct row {
    const char* name;
    std::function<void(context&, void*)> build;
    std::vector<platform::RectF> covers;
  };
  const row rows[] = {
      {"a later sibling and a child",
       [](context& c, void* v) {
         webBox(c, v, Rect{0, 0, 200, 100})->Children([&] { placedBox(c, Rect{10, 10, 20, 20}); });
         // Reaches past the window on both axes; cut to the web view's clip, 80 by 40 becomes 50
         // by 20.
         placedBox(c, Rect{150, 80, 80, 40});
       },
       {f(10, 10, 20, 20), f(150, 80, 50, 20)}},
      {"a child inside its parent adds nothing; the reverse order lists both",
       [](context& c, void* v) {
         webBox(c, v, Rect{0, 0, 200, 100});
         // The child lands at (110, 20), wholly inside its parent. Hits are walked from the lower
         // element up, so the parent is already listed and the child is skipped.
         placedBox(c, Rect{100, 10, 80, 80})->Children([&] { placedBox(c, Rect{10, 10, 20, 20}); });
         placedBox(c, Rect{10, 60, 10, 10});
         // Contains the 10 by 10 box before it, yet both are listed: a new rectangle is only
         // compared with earlier ones, and those are never removed.
         placedBox(c, Rect{0, 50, 40, 40});
       },
       {f(100, 10, 80, 80), f(10, 60, 10, 10), f(0, 50, 40, 40)}},
      // Covers once came from laid-out boxes: a scaled popover let clicks
      // through where it was drawn beyond its box.
      {"a scaled popover covers where it is drawn",
       [](context& c, void* v) {
         webBox(c, v, Rect{0, 0, 200, 100});
         // Doubling about the centre (100, 50) turns 40 by 20 into 80 by 40, with its corner at
         // (60, 30).
         placedBox(c, Rect{80, 40, 40, 20})->Scale(2, 2);
       },
       {f(60, 30, 80, 40)}},
      // ... and an element clipped away by its own ancestor blocked the page
      // where none of it showed.
      {"an element clipped away covers nothing",
       [](context& c, void* v) {
         webBox(c, v, Rect{0, 0, 200, 100});
         // The first child shows only from x 40 to 50, which lies inside the parent's own cover;
         // the second starts at 120 and shows nowhere. One cover remains.
         placedBox(c, Rect{0, 0, 50, 50})->Clip()->Children([&] {
           placedBox(c, Rect{40, 10, 60, 20});
           placedBox(c, Rect{120, 10, 30, 30});
         });
       },
       {f(0, 0, 50, 50)}},
      {"the web view's own element and what passes input through are not covers",
       [](context& c, void* v) {
         webBox(c, v, Rect{0, 0, 200, 100});
         placedBox(c, Rect{10, 10, 30, 30})->flags |= flagPassThrough;
       },
       {}},
  };
  for (const row& r : rows) {
    WebWindow w;
    w.view = [&](context& c) { r.build(c, &w.a); };
    w.frame();
    ASSERT_EQ(w.last().size(), 1u) << r.name;
    EXPECT_TRUE(rects(w.last()[0].covers, r.covers)) << r.name;
  }
}

TEST(WebViews, InertAndLivePlacements) {
  struct row {
    const char* name;
    std::function<void(context&, void*)> build;
    platform::RectF frame;
    // An inert view is still sent to the host with its frame, so the tests tell it from a live one
    // by its covers alone.
    bool inert;  // then the whole clip is the one cover, else there is none
  };
  const row rows[] = {
      {"an invisible ancestor keeps it placed, covered",
       [](context& c, void* v) {
         node* p = placedBox(c, Rect{0, 0, 200, 100});
         // The flag sits on the parent. On the web view's own element it would make noteWebView
         // return early and leave nothing placed.
         p->flags |= flagInvisible;
         p->Children([&] { webBox(c, v, Rect{10, 10, 50, 50}); });
       },
       f(10, 10, 50, 50), true},
      // A fully faded element punched no hole yet took the page's clicks.
      {"faded out", [](context& c, void* v) { webBox(c, v, Rect{10, 10, 50, 50})->Opacity(0); }, f(10, 10, 50, 50),
       true},
      {"half faded", [](context& c, void* v) { webBox(c, v, Rect{10, 10, 50, 50})->Opacity(0.5f); },
       f(10, 10, 50, 50), false},
      {"an inert placement gives way to a later live one",
       [](context& c, void* v) {
         node* p = placedBox(c, Rect{0, 0, 200, 100});
         p->flags |= flagInvisible;
         p->Children([&] { webBox(c, v, Rect{10, 10, 50, 50}); });
         // The same view is noted twice. The inert placement is picked first, then loses its pick
         // when this live one comes up.
         webBox(c, v, Rect{100, 10, 50, 50});
       },
       f(100, 10, 50, 50), false},
      {"the first of two live placements wins",
       [](context& c, void* v) {
         webBox(c, v, Rect{10, 10, 50, 50});
         // Both punch a hole, so the later one finds a live placement already picked and changes
         // nothing.
         webBox(c, v, Rect{100, 10, 50, 50});
       },
       f(10, 10, 50, 50), false},
      {"a live placement is not replaced by a later inert one",
       [](context& c, void* v) {
         webBox(c, v, Rect{10, 10, 50, 50});
         // At opacity 0 it punches no hole, so holeAt differs from the current paint count and the
         // placement counts as inert.
         webBox(c, v, Rect{100, 10, 50, 50})->Opacity(0);
       },
       f(10, 10, 50, 50), false},
  };
  for (const row& r : rows) {
    WebWindow w;
    w.view = [&](context& c) { r.build(c, &w.a); };
    w.frame();
    // However often a view is noted, exactly one placement of it is sent.
    ASSERT_EQ(w.last().size(), 1u) << r.name;
    const placedWebView& p = w.last()[0];
    EXPECT_TRUE(rects({p.frame}, {r.frame})) << r.name;
    EXPECT_TRUE(rects(p.covers, r.inert ? std::vector{p.clip} : std::vector<platform::RectF>{})) << r.name;
  }
}

TEST(WebViews, PaintOnlyFramesSendPlacementsToo) {
  WebWindow w;
  node* n = nullptr;
  w.view = [&](context& c) { n = webBox(c, &w.a, Rect{10, 10, 50, 50}); };
  w.frame();
  ASSERT_EQ(w.sent().size(), 1u);
  EXPECT_TRUE(w.last()[0].covers.empty());
  // The element fades out without a new build: the next paint punches no
  // hole, and the placement that follows it is inert.
  n->opacity = 0;
  // Set along with the value because no build runs here to do it, as the Opacity modifier would.
  n->opacitySet = true;
  // Paints the existing tree again, so n still points to a valid node and the earlier placement is
  // reused.
  w.t.rt().repaintFrame(200, 100, 1);
  ASSERT_EQ(w.sent().size(), 2u);
  EXPECT_TRUE(rects(w.last()[0].covers, {f(10, 10, 50, 50)}));
}

TEST(WebViews, OneEmptyListAfterTheLastWebViewGoes) {
  WebWindow w;
  bool shown = true;
  w.view = [&](context& c) {
    if (shown) {
      webBox(c, &w.a, Rect{10, 10, 50, 50});
      webBox(c, &w.b, Rect{100, 10, 50, 50});
    }
  };
  w.frame();
  ASSERT_EQ(w.sent().size(), 1u);
  EXPECT_EQ(w.last().size(), 2u);
  // Placements keep the order in which the elements were built.
  EXPECT_EQ(w.last()[1].v, &w.b);
  shown = false;
  // This frame sends an empty list, which tells the host to drop both views, and clears webShown.
  // The next one finds no places and nothing shown and sends nothing, so two lists exist in all.
  w.frame();
  w.frame();
  ASSERT_EQ(w.sent().size(), 2u);
  EXPECT_TRUE(w.last().empty());
}

TEST(WebViews, TheHoleFollowsTheRoundedContentBox) {
  WebWindow w;
  w.t.win.host->scale = 2;
  w.view = [&](context& c) {
    c.root->Background(Color{30, 64, 175, 255});
    // At scale 2 the box is (20, 20, 160, 80) in device pixels. Border 2 and padding 3 make an
    // inset of 10, which leaves (30, 30, 140, 60) for the hole.
    webBox(c, &w.a, Rect{10, 10, 80, 40})
        ->Radius({12})
        ->Border(2, Color{250, 204, 21, 255})
        ->Padding({3})
        ->Background(Color{226, 232, 240, 255});
    placedBox(c, Rect{120, 20, 60, 60})->Radius({30})->Background(Color{255, 255, 255, 255});
  };
  w.frame();
  const scene::Op* hole = nullptr;
  for (const scene::Op& op : w.t.rt().scene.Ops) {
    if (op.Kind == scene::KindHole) hole = &op;
  }
  ASSERT_NE(hole, nullptr);
  EXPECT_EQ(std::tie(hole->Rect.X, hole->Rect.Y, hole->Rect.W, hole->Rect.H), std::make_tuple(30.f, 30.f, 140.f, 60.f));
  EXPECT_EQ(hole->Radii[0], 14) << "24 device pixels less the 10 of border and padding";
  EXPECT_TRUE(hole->Continuous);
  EXPECT_EQ(hole->Opacity, 1);
  // (100, 60) is the centre of the hole, where alpha must be 0 although the element and the root
  // both have opaque backgrounds.
  EXPECT_EQ(w.t.win.host->pixel(100, 60)[3], 0) << "the page shows through";
  EXPECT_TRUE(testsupport::MatchesGolden(testsupport::FromBGRA(w.t.win.host->image), "paint_webview_hole.png",
                                         {.MaxDiff = 2, .Pixels = 0}));
  EXPECT_TRUE(DrawsAlikeOnTheGPU(w.t.win.rt->scene, "paint_webview_hole"));
}

// A press in the page: what lies under it is hovered and counts as pressed
// for press-outside checks; only the primary button takes the keyboard.
TEST(WebViews, APressInsideAWebView) {
  WebWindow w;
  uint64_t page = 0, field = 0;
  w.view = [&](context& c) {
    // Goes through the WebView modifier, where webBox sets the field directly, so this test covers
    // the modifier too.
    node* host = placedBox(c, Rect{10, 10, 100, 50})->WebView(&w.a);
    page = host->id;
    node* f = placedBox(c, Rect{150, 10, 40, 40});
    f->flags |= flagFocusable;
    field = f->id;
  };
  w.frame();
  ASSERT_NE(page, 0u);
  engine& rt = w.t.rt();
  ASSERT_EQ(rt.webPlaces.size(), 1u) << "the modifier places the web view";
  // Focus is set by hand on the other element, to show whether a press in the page takes it away.
  rt.focused = field;
  rt.focusVisible = true;

  struct row {
    int button;
    bool keepsFocus;
  };
  // The primary button, 0, comes last: it clears the focus, and the loop does not set it again for
  // a following row.
  for (row r : {row{1, true}, row{2, true}, row{0, false}}) {
    int asked = w.t.win.host->calls(testkit::HeadlessHost::RequestFrame);
    // Each press appends one entry, so clearing leaves just this press to compare.
    rt.downs.clear();
    platform::SurfaceEvent ev;
    ev.Kind = platform::EventWebViewPress;
    ev.X = 20;
    ev.Y = 20;
    ev.Button = r.button;
    rt.event(ev);
    ASSERT_FALSE(rt.hover.empty()) << r.button;
    EXPECT_EQ(rt.hover.front(), page) << r.button;
    EXPECT_EQ(rt.downs, std::vector<uint64_t>{page}) << r.button;
    EXPECT_TRUE(rt.pointerIn);
    EXPECT_EQ(rt.pointerX, 20);
    EXPECT_EQ(rt.focused, r.keepsFocus ? field : 0) << r.button;
    EXPECT_EQ(rt.focusVisible, r.keepsFocus) << r.button;
    EXPECT_GT(w.t.win.host->calls(testkit::HeadlessHost::RequestFrame), asked) << r.button;
  }

  // Nothing under the point: the press still counts, as a press on nothing.
  rt.downs.clear();
  platform::SurfaceEvent ev;
  ev.Kind = platform::EventWebViewPress;
  // The point lies outside the 200 by 100 window, so the hover chain is empty and webViewPress
  // records 0 in place of an element.
  ev.X = 250;
  ev.Y = 250;
  rt.event(ev);
  EXPECT_EQ(rt.downs, std::vector<uint64_t>{0});
}

}  // namespace
}  // namespace ui
