// A router shown in a window on the stand-in: how page changes look frame by
// frame, which pages are built, where focus goes, what is announced and
// which keys move the history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/router.h"
#include "qelo/ui/testkit/window.h"
#include "qelo/ui/window_host.h"
#include "standin/control/access.h"
#include "standin/control/input.h"
#include "standin/control/system.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using namespace std::chrono_literals;
using testsupport::UIWindow;
using Strings = std::vector<std::string>;

// Each test starts a window with a prepared history, navigates, then steps a virtual clock and
// checks pixels, the list of pages built, focus or keys. The routedApp's callbacks record what
// every build saw, and routedWindow clears the list of built pages before it draws, so the list
// describes just the latest change or step. Values recorded inside a page callback show the state
// before the router has placed focus, which is why the focus tests draw one more frame before they
// look.
const Color pageRed{220, 40, 40, 255};
const Color pageBlue{30, 60, 200, 255};
const Color green{40, 160, 90, 255};
const Color yellow{240, 200, 40, 255};

// Pages are plain colours, so pictures hold no text and no font.
Color colourOf(const std::string& path) {
  if (path == "/a") return pageRed;
  if (path == "/a/b") return pageBlue;
  if (path == "/b") return green;
  // Covers "/" and the numbered pages too, so those cannot be told apart by colour.
  return yellow;
}

// The root has an empty title, for which the router announces nothing.
std::string titleOf(const std::string& path) { return path == "/" ? "" : "Page " + path; }

// An application with a router filling its window, and an optional focusable
// sidebar beside it. The page callback records what the window built.
struct routedApp {
  Router nav;
  bool sidebar = false;
  Handle side;
  bool focusField = false;  // the next live build focuses the page's field
  bool instant = false;     // the next build disables animations
  base::Time now;
  Strings built;  // every page built, " leaving" added for an inert one
  std::map<std::string, uint64_t> born;        // the frame each page's state was made
  std::map<std::string, bool> pageFocused, fieldFocused;
  Color background;  // the window's, behind a fading page
  std::function<void(Context&, Route&)> nested;  // replaces the plain page when set
  Router* second = nullptr;  // a second router beside the first
  bool focusSecond = false;

  void view(Context& c) {
    // The clock and background are recorded on every build; after and shows compare against them.
    now = c.Now();
    background = c.Theme()->Background;
    // Must precede the router's view, which looks at whether animations are off when it starts a
    // change. It is cleared at once, so it holds for one build.
    if (instant) {
      c.DisableAnimations();
      instant = false;
    }
    Row(c).Fill().Children([&] {
      // 30 points wide, so a click at x = 5 hits the sidebar while the middle of the window stays
      // in the router.
      if (sidebar) Column(c).Width(30).FillHeight().Focusable().Bind(&side);
      nav.View(c, [&](Route& r) { page(c, r); });
      if (second) {
        second->View(c, [&](Route& r) {
          Column(c).Fill().Background(colourOf(r.Path())).Children([&] {
            Element field = Column(c).Size(10, 10).Focusable();
            if (focusSecond) field.Focus();
            // Cleared whether or not it was set, so the request is good for one build.
            focusSecond = false;
          });
        });
      }
    });
  }

  void page(Context& c, Route& r) {
    if (nested) {
      nested(c, r);
      return;
    }
    std::string path = r.Path();
    node* pg = r.Page().resolve();
    // The router sets the inert flag before it calls the page, so it can be read here.
    bool leaving = pg->has(flagInert);
    built.push_back(leaving ? path + " leaving" : path);
    r.Title(titleOf(path));
    Column(c).Fill().Background(colourOf(path)).Children([&] {
      Element field = Column(c).Size(10, 10).Focusable().Key("field");
      if (focusField && !leaving) {
        field.Focus();
        focusField = false;
      }
      if (!leaving) fieldFocused[path] = field.Focused();
    });
    // Leaving pages stop here, so the maps below hold what live pages reported and a page sliding
    // out does not overwrite them.
    if (leaving) return;
    born[path] = pg->st->born;
    // Read before the router places focus: after a change this is still false in the first frame.
    pageFocused[path] = r.Page().Focused();
  }
};

// A router window of 120 x 80 points on the virtual clock.
struct routedWindow {
  routedApp app;
  std::unique_ptr<UIWindow> w;

  explicit routedWindow(const std::function<void(routedApp&)>& setup = nullptr) {
    // Runs before the window exists, so locations pushed here are history by the first build and
    // cause no transition.
    if (setup) setup(app);
    // The callback holds this, so a routedWindow must stay where it was made.
    w = std::make_unique<UIWindow>([this](Context& c) { app.view(c); }, testsupport::UIWindowOptions{120, 80});
    EXPECT_TRUE(w->NextFrame());
  }

  // Navigates on the main thread and draws the frame that notices it.
  void go(const std::function<void(Router&)>& fn) {
    w->Run([&] { fn(app.nav); });
    // Cleared after the navigation and before the frame, so that only builds showing the new
    // location are listed.
    app.built.clear();
    redraw();
  }
  // A frame of the same state, drawn on request.
  void redraw() {
    w->Window()->Invalidate();
    EXPECT_TRUE(w->NextFrame());
  }
  // The frame at d after the previous one. The stand-in's clock counts
  // seconds in a double, so a step lands within a tenth of a microsecond:
  // a microsecond more keeps a transition's last frame from falling short.
  void after(base::Duration d) {
    base::Time was = app.now;
    app.built.clear();
    base::Duration step = base::Duration(d) + base::Microsecond;
    w->AdvanceClocks(step);
    w->Window()->Invalidate();
    EXPECT_TRUE(w->NextFrame());
    // Checks that exactly one step passed between the two recorded builds; a stray frame in
    // between would shift every later progress value.
    EXPECT_NEAR(double(app.now.Sub(was).Nanoseconds()), double(step.Nanoseconds()), 500);
  }
  std::array<uint8_t, 4> pixel(int x, int y) const { return w->Pixel(x, y); }
  // Whether the middle of the window shows c at opacity p over the background.
  ::testing::AssertionResult shows(Color c, float p = 1) const {
    std::array<uint8_t, 4> got = pixel(60, 40);
    Color bg = app.background;
    // The expected colour is the page blended over the window's background: p = 0 gives the
    // background alone and p = 1 the page. Each channel may be off by 2 for rounding.
    const uint8_t want[3] = {mixByte(bg.R, c.R, p), mixByte(bg.G, c.G, p), mixByte(bg.B, c.B, p)};
    for (int i = 0; i < 3; ++i) {
      if (std::abs(int(got[i]) - int(want[i])) > 2) {
        return ::testing::AssertionFailure() << "pixel " << int(got[0]) << "," << int(got[1]) << "," << int(got[2])
                                             << " where " << int(want[0]) << "," << int(want[1]) << ","
                                             << int(want[2]) << " was due";
      }
    }
    return ::testing::AssertionSuccess();
  }
  // The difference is computed as int, so it may be negative: from 200 to 100 at 0.5 gives 150.
  static uint8_t mixByte(uint8_t a, uint8_t b, float p) { return uint8_t(std::lround(a + (b - a) * p)); }
  // Whether every page built since the last change was path's live page.
  bool onlyBuilt(const std::string& path) const {
    // The empty list must be refused separately, since all_of is true for it. Repeated builds of
    // the same page are allowed.
    return !app.built.empty() && std::all_of(app.built.begin(), app.built.end(), [&](auto& b) { return b == path; });
  }
};

std::array<uint8_t, 4> rgba(Color c) { return {c.R, c.G, c.B, c.A}; }

// The history already holds "/" and "/a" when the window opens, but only the entry shown is built.
TEST(RouterDisplay, TheFirstBuildShowsThePageAtOnce) {
  routedWindow rw([](routedApp& a) { a.nav.Push("/a"); });
  EXPECT_TRUE(rw.onlyBuilt("/a")) << "only the current page is built";
  EXPECT_EQ(rw.pixel(60, 40), rgba(pageRed));
  EXPECT_FALSE(rw.app.pageFocused["/a"]) << "the first display takes no focus";
}

// /a/b begins with all of /a and is longer, so the way there goes deeper and Back goes shallower.
// The default slide lasts 250 ms, checked here at its start, middle and end.
TEST(RouterDisplay, ADeeperPageSlidesInAndGoingBackSlidesItOut) {
  routedWindow rw([](routedApp& a) { a.nav.Push("/a"); });
  rw.go([](Router& r) { r.Push("/a/b"); });
  EXPECT_EQ(rw.app.built, (Strings{"/a leaving", "/a/b"})) << "the leaving page is built first, inert";
  EXPECT_TRUE(rw.w->MatchesGolden("router_slide_0ms.png", {.MaxDiff = 1}));
  rw.after(125ms);
  EXPECT_TRUE(rw.w->MatchesGolden("router_slide_125ms.png", {.MaxDiff = 1}));
  rw.after(125ms);
  EXPECT_TRUE(rw.w->MatchesGolden("router_slide_250ms.png", {.MaxDiff = 1}));
  EXPECT_TRUE(rw.onlyBuilt("/a/b")) << "the slide has ended";

  rw.go([](Router& r) { r.Back(); });
  EXPECT_EQ(rw.app.built, (Strings{"/a/b leaving", "/a"}));
  // At the start of the way back p = 0 and q = 1, so the leaving page sits at the left edge and
  // covers everything.
  EXPECT_EQ(rw.pixel(5, 40), rgba(pageBlue)) << "the leaving page still covers the window";
  rw.after(125ms);
  // q = 1 - 0.875: the leaving page is 87.5 % of the way out to the right.
  EXPECT_EQ(rw.pixel(110, 40), rgba(pageBlue));
  // The leaving page begins at 105 of 120 points, so x = 60 shows the page below. Its scrim has an
  // opacity of 0.06 * 0.125 = 0.0075, which takes red from 220 to about 218.
  EXPECT_NEAR(rw.pixel(60, 40)[0], 218, 1) << "the page underneath is uncovered, its scrim nearly gone";
  rw.after(125ms);
  EXPECT_EQ(rw.pixel(110, 40), rgba(pageRed));
}

// Neither of /a and /b begins with the other, so the change fades over 150 ms, and a fade builds
// only the new page.
TEST(RouterDisplay, ASiblingFadesInWithoutTheOldPage) {
  routedWindow rw([](routedApp& a) { a.nav.Push("/a"); });
  rw.go([](Router& r) { r.Push("/b"); });
  EXPECT_EQ(rw.app.built, Strings{"/b"});
  EXPECT_TRUE(rw.shows(green, 0));
  rw.after(75ms);
  EXPECT_TRUE(rw.onlyBuilt("/b")) << "the old page is no longer built";
  // 75 ms is half of the fade, so the opacity is the easing's value at 0.5, not 0.5 itself.
  EXPECT_TRUE(rw.shows(green, EaseOut(0.5)));
  rw.after(75ms);
  EXPECT_TRUE(rw.shows(green));
}

// The user's reduce-motion preference, for one test, passed on to the
// window as the application passes on the system's notice of it.
struct reducedMotion {
  UIWindow& w;
  explicit reducedMotion(UIWindow& win) : w(win) { set(true); }
  // Restores the setting so that it does not carry over into the next test.
  ~reducedMotion() { set(false); }
  void set(bool on) {
    standin::system::SetAccessibilityDisplay(on, false);
    w.Run([&] { w.Host()->themeChanged(); });
  }
};

TEST(RouterDisplay, ReducedMotionTurnsSlidesIntoFades) {
  routedWindow rw([](routedApp& a) { a.nav.Push("/a"); });
  // Declared after the window and so destroyed before it, while the window can still be told of
  // the restored setting.
  reducedMotion reduced(*rw.w);
  rw.go([](Router& r) { r.Push("/a/b"); });
  // The path goes deeper, yet no leaving page is built: that is what tells the fade from a slide.
  // It also ends after 150 ms instead of 250.
  EXPECT_EQ(rw.app.built, Strings{"/a/b"});
  EXPECT_TRUE(rw.shows(pageBlue, 0));
  rw.after(150ms);
  EXPECT_TRUE(rw.shows(pageBlue));
}

// Each row changes something that makes the router skip the transition, so the very first frame
// must show the new page at full strength.
TEST(RouterDisplay, SomeChangesSwitchAtOnce) {
  struct row {
    const char* name;
    std::function<void(routedApp&)> setup;
    const char* to;
    const char* path;
    bool samePage;
  };
  const row rows[] = {
      {"TransitionNone", [](routedApp& a) { a.nav.Transition = TransitionNone; }, "/a/b", "/a/b", false},
      {"a frame after DisableAnimations", [](routedApp& a) { a.instant = true; }, "/a/b", "/a/b", false},
      {"only the query changes", [](routedApp&) {}, "/a?x=2", "/a", true},
  };
  for (const row& r : rows) {
    routedWindow rw([](routedApp& a) { a.nav.Push("/a?x=1"); });
    // Taken before the change, because the next live build of /a writes the map again.
    uint64_t born = rw.app.born["/a"];
    rw.go([&](Router& nav) {
      // The setup runs together with the navigation, so the flag for animations is used up by the
      // build that notices the new location.
      r.setup(rw.app);
      nav.Push(r.to);
    });
    EXPECT_TRUE(rw.onlyBuilt(r.path)) << r.name;
    EXPECT_TRUE(rw.shows(colourOf(r.path))) << r.name;
    if (r.samePage) {
      EXPECT_EQ(rw.app.born["/a"], born) << r.name << ": the page keeps its state";
    }
  }
}

// One sibling and one deeper path: the router's own animation replaces both default durations.
TEST(RouterDisplay, TheRoutersAnimationTimesEveryChange) {
  for (const char* to : {"/b", "/a/b"}) {
    routedWindow rw([](routedApp& a) {
      a.nav.Push("/a");
      a.nav.Animation = std::make_shared<Animation>(Animation{.Duration = 400ms, .Ease = &Linear});
    });
    rw.go([&](Router& r) { r.Push(to); });
    rw.after(250ms);
    // At 250 ms both defaults would be over, but of 400 ms only 0.625 has passed. A fade fails on
    // the colour and a slide on the list of built pages, so the two are tested together.
    EXPECT_FALSE(rw.onlyBuilt(to) && rw.shows(colourOf(to))) << to << ": still changing at 250 ms";
    // 250 + 150 ms reaches the end of the 400.
    rw.after(150ms);
    EXPECT_TRUE(rw.onlyBuilt(to)) << to;
    EXPECT_TRUE(rw.shows(colourOf(to))) << to;
  }
}

TEST(RouterDisplay, FocusReturnsToWhereItWasInThePage) {
  routedWindow rw([](routedApp& a) {
    a.nav.Transition = TransitionNone;
    a.nav.Push("/a");
    // The field is focused during the first build, so focus is inside the router before any
    // change.
    a.focusField = true;
  });
  EXPECT_TRUE(rw.app.fieldFocused["/a"]);
  rw.go([](Router& r) { r.Push("/a/b"); });
  // The first frame records focus before the router gives it to the page; this second one sees the
  // result.
  rw.redraw();
  EXPECT_TRUE(rw.app.pageFocused["/a/b"]) << "focus was inside the router: the new page takes it";
  // The entry of /a remembered the field when it was left, and the field is built again in this
  // frame, so it is preferred to the page.
  rw.go([](Router& r) { r.Back(); });
  rw.redraw();
  EXPECT_TRUE(rw.app.fieldFocused["/a"]) << "back to the element that had it";
  EXPECT_FALSE(rw.app.pageFocused["/a"]);
  // Set before the Push, so the new page focuses its field while it is built and the router then
  // leaves focus alone.
  rw.app.focusField = true;
  rw.go([](Router& r) { r.Push("/b"); });
  rw.redraw();
  EXPECT_TRUE(rw.app.fieldFocused["/b"]) << "a page that focused an element while built keeps that focus";
  EXPECT_FALSE(rw.app.pageFocused["/b"]);
}

TEST(RouterDisplay, FocusOutsideTheRouterStaysAndTheTitleIsAnnounced) {
  routedWindow rw([](routedApp& a) {
    a.nav.Transition = TransitionNone;
    a.nav.Push("/a");
    a.sidebar = true;
  });
  (void)rw.w->Accessibility();
  rw.w->Run([&] { rw.app.side.Focus(); });
  rw.redraw();
  // Drops earlier notes, so the list compared below starts with the navigation.
  standin::access::Clear();
  rw.go([](Router& r) { r.Push("/b"); });
  rw.redraw();
  rw.redraw();
  EXPECT_FALSE(rw.app.pageFocused["/b"]);
  Strings said;
  for (const auto& n : standin::access::Notes()) {
    if (!n.announcement.empty()) said.push_back(n.announcement);
  }
  // The whole list is compared: the title must be announced once, not again in the later frames.
  EXPECT_EQ(said, Strings{"Page /b"});
}

// At /p12 the ten nearest entries are /p11 down to /p2. /p1 and "/" had already lost their places,
// so walking back finds them made anew.
TEST(RouterDisplay, TenNearbyPagesKeepTheirState) {
  routedWindow rw([](routedApp& a) { a.nav.Transition = TransitionNone; });
  for (int i = 1; i <= 12; ++i) rw.go([&](Router& r) { r.Push("/p" + std::to_string(i)); });
  // A copy, because every page shown on the way back writes its frame into the map again.
  std::map<std::string, uint64_t> first = rw.app.born;
  for (int i = 11; i >= 0; --i) {
    rw.go([](Router& r) { r.Back(); });
    std::string path = i == 0 ? "/" : "/p" + std::to_string(i);
    if (i >= 2) {
      // The same birth frame means the state survived without being built in between.
      EXPECT_EQ(rw.app.born[path], first[path]) << path << " was kept";
    } else {
      EXPECT_GT(rw.app.born[path], first[path]) << path << " was more than ten steps away";
    }
  }
}

TEST(RouterDisplay, OnlyTheFirstRouterAnswersKeysFromOutside) {
  // Declared before the window, whose view uses it through a pointer, so it outlives the window.
  Router second;
  second.Transition = TransitionNone;
  second.Push("/x");
  second.Push("/y");
  routedWindow rw([&](routedApp& a) {
    a.nav.Transition = TransitionNone;
    a.nav.Push("/a");
    a.nav.Push("/b");
    a.sidebar = true;
    a.second = &second;
  });
  // Focus is now outside both routers, so neither container can claim the key, and only the first
  // router asks the whole context.
  rw.w->Run([&] { rw.app.side.Focus(); });
  rw.redraw();
  constexpr uint64_t command = 0x100000;
  constexpr uint16_t leftBracket = 33;
  auto sideBack = [&] {
    standin::input::Button(rw.w->Handle(), 3, standin::input::Phase::Press, 5, 5);
    standin::input::Button(rw.w->Handle(), 3, standin::input::Phase::Release, 5, 5);
    rw.w->Settle();
  };
  sideBack();
  rw.redraw();
  // The first history is "/", "/a", "/b", so one step back from /b gives /a, and the bracket below
  // takes the next step to "/".
  EXPECT_EQ(rw.app.nav.Location(), "/a");
  EXPECT_EQ(second.Location(), "/y");
  rw.w->Key(leftBracket, "[", command);
  rw.redraw();
  EXPECT_EQ(rw.app.nav.Location(), "/");
  EXPECT_EQ(second.Location(), "/y");

  // The field is focused by the build of this frame, so the key that follows finds focus inside
  // the second router.
  rw.app.focusSecond = true;
  rw.redraw();
  rw.w->Key(leftBracket, "[", command);
  rw.redraw();
  EXPECT_EQ(second.Location(), "/x") << "focus inside the second router: its own keys";
  EXPECT_EQ(rw.app.nav.Location(), "/");
}

// A page that routes /settings/... one level deeper.
struct settingsApp {
  std::map<std::string, std::string> seen;  // what the inner route reported
  uint64_t outerBorn = 0;
  Strings outerBuilt;
  // When false, the pattern still matches a path of two segments but leaves no rest for the nested
  // view.
  bool withRest = true;

  void page(Context& c, Route& r) {
    if (!r.Match(withRest ? "/settings/{rest...}" : "/settings/{section}")) return;
    node* pg = r.Page().resolve();
    outerBuilt.push_back(pg->has(flagInert) ? "leaving" : "live");
    if (!pg->has(flagInert)) outerBorn = pg->st->born;
    r.Title("Settings");
    r.View(c, [&](Route& in) {
      // Inert inner pages record nothing, so seen describes the live one even if both are built.
      if (in.Page().resolve()->has(flagInert)) return;
      seen["level"] = std::to_string(in.level);
      seen["path"] = in.Path();
      // rest is bound by the outer level; the inner one reads it through its enclosing bindings.
      seen["rest"] = in.Param("rest");
      // Match must run before section is read, here and for the colour below, since it makes the
      // binding.
      seen["section"] = in.Match("/{section}") ? in.Param("section") : "none";
      Column(c).Fill().Background(in.Param("section") == "network" ? pageBlue : green);
    });
  }
};

TEST(RouterDisplay, ANestedViewRoutesTheRestOfThePath) {
  settingsApp s;
  routedWindow rw([&](routedApp& a) {
    a.nav.Push("/settings/network");
    a.nested = [&](Context& c, Route& r) { s.page(c, r); };
  });
  // The outer match consumes one segment, so level 1 begins at offset 1 and sees just network,
  // with the path /network.
  EXPECT_EQ(s.seen, (std::map<std::string, std::string>{
                        {"level", "1"}, {"path", "/network"}, {"rest", "network"}, {"section", "network"}}));
  EXPECT_EQ(rw.app.nav.entries.back()->layouts, std::vector<int64_t>{1});
  EXPECT_EQ(rw.pixel(60, 40), rgba(pageBlue));
  uint64_t born = s.outerBorn;
  s.outerBuilt.clear();
  rw.go([](Router& r) { r.Push("/settings/printers"); });
  EXPECT_EQ(s.seen["section"], "printers");
  // Both locations keep the outer page's identifier, so only the nested level notices a change:
  // network to printers is a fade, over after 150 ms.
  EXPECT_EQ(s.outerBorn, born) << "the outer page stays while /settings holds";
  EXPECT_EQ(s.outerBuilt, Strings{"live"}) << "and has no change of its own";
  rw.after(150ms);
  EXPECT_EQ(rw.pixel(60, 40), rgba(green));
}

TEST(RouterDisplay, ANestedViewWithoutARestStopsTheProgram) {
  settingsApp s;
  s.withRest = false;
  testkit::Window w;
  Router nav;
  nav.Push("/settings/network");
  auto content = View([&](Context& c) { nav.View(c, [&](Route& r) { s.page(c, r); }); });
  w.view = [&](context& c) { content->view(c); };
  try {
    // The frame is drawn directly in the test, so the panic thrown inside the page callback
    // reaches the catch below.
    w.frame();
    FAIL() << "no panic";
  } catch (const base::PanicError& e) {
    EXPECT_EQ(e.message(), "ui: Route.View with no {name...} in the pattern matched");
  }
}

// The inner block closes the window while the router still remembers its engine. Navigation must
// then change the history alone: Push to /a, back to "/" and forward to /a.
TEST(RouterDisplay, NavigatingAfterTheWindowClosedAsksNothing) {
  Router nav;
  {
    UIWindow w([&](Context& c) { nav.View(c, [&](Route& r) { Column(c).Fill().Background(colourOf(r.Path())); }); });
    ASSERT_TRUE(w.NextFrame());
  }
  nav.Push("/a");
  nav.Back();
  nav.Forward();
  EXPECT_EQ(nav.Location(), "/a");
}

// In both rows the page on screen is no longer an entry of the history when the next frame comes.
// The display's own shared pointer keeps it for the slide.
TEST(RouterDisplay, LeavingEntriesOutOfTheHistoryStillSlideOut) {
  struct row {
    const char* name;
    std::function<void(Router&)> before;  // run and drawn first
    std::function<void(Router&)> change;  // run before the next frame
    Strings built;
    const char* path;
  };
  const row rows[] = {
      {"Replace by a deeper path", [](Router&) {}, [](Router& r) { r.Replace("/a/b"); },
       {"/a leaving", "/a/b"}, "/a/b"},
      {"a Push after Back", [](Router& r) { r.Push("/a/b"); },
       [](Router& r) {
         // Both steps run before any frame, so /a is never displayed. The display compares /a/b
         // with /a/b/c and slides deeper.
         r.Back();
         r.Push("/a/b/c");
       },
       {"/a/b leaving", "/a/b/c"}, "/a/b/c"},
  };
  for (const row& r : rows) {
    routedWindow rw([](routedApp& a) { a.nav.Push("/a"); });
    rw.go(r.before);
    // Lets the slide from the preparing step finish, so the change under test starts from a page
    // at rest.
    rw.after(250ms);
    rw.go(r.change);
    EXPECT_EQ(rw.app.built, r.built) << r.name;
    // Halfway through the slide the dropped entry is still built, and it is gone after the second
    // half.
    rw.after(125ms);
    EXPECT_EQ(rw.app.built, r.built) << r.name;
    rw.after(125ms);
    EXPECT_TRUE(rw.onlyBuilt(r.path)) << r.name;
    EXPECT_TRUE(rw.shows(colourOf(r.path))) << r.name;
  }
}

}  // namespace
}  // namespace ui
