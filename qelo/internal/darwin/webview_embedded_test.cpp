#include <gtest/gtest.h>

#include <algorithm>

#include "qelo/internal/darwin/harness_test.h"
#include "qelo/internal/darwin/surface.h"
#include "standin/control/input.h"
#include "standin/control/web.h"

namespace darwin {
namespace {

namespace web = standin::web;

// The web views share the host's native window and its surface, so the tests watch keyboard focus
// and surface events on the host, not on a or b.
class Embedded : public QuietBackend {
 protected:
  // The order matters: the surface is taken from the shown host, and embed() calls through s.
  // Embedding a before b gives the initial back-to-front order that stacking() is compared with.
  void SetUp() override {
    QuietBackend::SetUp();
    platform::WindowOptions o;
    o.Title = "Host";
    o.Width = 400;
    o.Height = 300;
    o.UseContentSize = true;
    o.Opacity = 1;
    o.Surface = true;
    h = std::make_shared<WindowRecorder>();
    host = asWindow(*backend().NewWindow(&o, h));
    host->Show();
    s = host->surface;
    a = embed();
    b = embed();
  }
  // Closing the host comes before settle(), so work the close leaves pending runs while the
  // backend of the base fixture is still up.
  void TearDown() override {
    host->Close();
    settle();
    QuietBackend::TearDown();
  }

  // Creation goes through the surface, not the backend. The recorder passed here is not kept by
  // the fixture, because the events under test arrive at the host's recorder h.
  std::shared_ptr<window> embed() {
    platform::WindowOptions o;
    o.BackgroundColor = platform::Color{255, 255, 255, 255};
    auto made = s->NewWebView(&o, std::make_shared<WindowRecorder>());
    EXPECT_TRUE(made.ok());
    return std::dynamic_pointer_cast<window>(*made);
  }

  // Uses one rectangle as both frame and clip, so the page is not scrolled under its clip. Covers
  // are in surface coordinates like the clip, not relative to it.
  static platform::WebViewPlacement at(const std::shared_ptr<window>& w, platform::RectF clip,
                                       std::vector<platform::RectF> covers = {}) {
    return {w, clip, clip, std::move(covers)};
  }

  // The clip views among the host content view's subviews, back to front.
  std::vector<window*> stacking() {
    std::vector<window*> out;
    for (objc::ID v : arrayItems(sendID(host->view, "subviews"))) {
      for (window* e : {a.get(), b.get()}) {
        if (v == e->clip) out.push_back(e);
      }
      // A null entry marks the surface's own view, so one comparison shows the order of the web
      // views and that they lie beneath the drawn content.
      if (v == s->view) out.push_back(nullptr);
    }
    return out;
  }

  objc::ID firstResponder() { return sendID(host->win, "firstResponder"); }

  std::shared_ptr<WindowRecorder> h;
  std::shared_ptr<window> host, a, b;
  std::shared_ptr<surface> s;
};

TEST_F(Embedded, CreatedHiddenBelowTheSurface) {
  EXPECT_TRUE(sendBool(a->clip, "isHidden"));
  EXPECT_EQ(stacking(), (std::vector<window*>{a.get(), b.get(), nullptr}));
  EXPECT_EQ(a->win, host->win);
  EXPECT_EQ(host->webViews.size(), 2u);
}

TEST_F(Embedded, PlacementsMoveClipAndShow) {
  s->PlaceWebViews({{a, {0, 0, 200, 100}, {10, 20, 100, 50}, {}}});
  EXPECT_FALSE(sendBool(a->clip, "isHidden"));
  EXPECT_TRUE(sendBool(b->clip, "isHidden"));
  // AppKit measures the clip from the bottom of the 300-point content view: a top of 20 and a
  // height of 50 give y = 230. Inside the clip the page is offset top-down, 0 - 10 and 0 - 20;
  // measured from the bottom it would be 50 + 20 - 100 = -30.
  EXPECT_EQ(msgGetRect(a->clip, sel("frame")), (NSRect{{10, 300 - 20 - 50}, {100, 50}}));
  EXPECT_EQ(msgGetRect(a->web, sel("frame")), (NSRect{{-10, -20}, {200, 100}}));
}

TEST_F(Embedded, RestackingFollowsThePlacementOrderAndKeepsTheKeyboard) {
  s->PlaceWebViews({at(a, {0, 0, 100, 100})});
  EXPECT_EQ(stacking(), (std::vector<window*>{a.get(), b.get(), nullptr}));
  s->PlaceWebViews({at(a, {0, 0, 100, 100}), at(b, {50, 50, 100, 100})});
  EXPECT_EQ(stacking(), (std::vector<window*>{a.get(), b.get(), nullptr}));

  // The page holds the keyboard before the swap because moving a view among its siblings can cost
  // it first responder status.
  send(host->win, "makeFirstResponder:", a->web);
  s->PlaceWebViews({at(b, {50, 50, 100, 100}), at(a, {0, 0, 100, 100})});
  EXPECT_EQ(stacking(), (std::vector<window*>{b.get(), a.get(), nullptr}));
  EXPECT_EQ(firstResponder(), a->web);
}

TEST_F(Embedded, ADroppedWebViewHidesAndGivesTheKeyboardBack) {
  s->PlaceWebViews({at(a, {0, 0, 100, 100})});
  send(host->win, "makeFirstResponder:", a->web);
  // An empty list drops both web views. The keyboard must go to the surface view, or a hidden page
  // would go on receiving keys.
  s->PlaceWebViews({});
  EXPECT_TRUE(sendBool(a->clip, "isHidden"));
  EXPECT_EQ(firstResponder(), s->view);
}

TEST_F(Embedded, WebViewAtPoints) {
  s->PlaceWebViews({at(a, {10, 10, 100, 100}, {{60, 60, 10, 10}, {90, 90, 10, 10}}),
                    at(b, {50, 50, 100, 100}, {{60, 60, 10, 10}, {80, 80, 5, 5}})});
  // Rectangles are half-open: a spans 10 up to but not including 110. At (82, 82) b is on top, but
  // its cover from 80 to 85 makes it step aside, and a has no cover there, so a is hit. At (65,
  // 65) both are covered and the result is null.
  struct Row {
    const char* name;
    double x, y;
    window* want;
  } rows[] = {
      {"left and top edges belong to it", 10, 10, a.get()},
      {"right edge does not", 110, 30, nullptr},
      {"bottom edge does not", 30, 110, nullptr},
      {"the overlap goes to the later placement", 55, 55, b.get()},
      {"a cover of the later one lets the earlier show", 82, 82, a.get()},
      {"covered in both: drawn content", 65, 65, nullptr},
      {"a cover of the earlier one outside the later", 95, 40, a.get()},
  };
  for (const Row& r : rows) EXPECT_EQ(s->webViewAt(r.x, r.y).get(), r.want) << r.name;
}

TEST_F(Embedded, ClicksGoThroughAndAreReported) {
  s->PlaceWebViews({at(a, {10, 10, 100, 100})});
  // Emptied after the placement so that the count of one below belongs to the press alone.
  h->surfaceEvents.clear();
  standin::input::Button(host->win.v, 1, standin::input::Phase::Press, 30, 40, 1, 0x40000);
  ASSERT_EQ(h->surfaceEvents.size(), 1u);
  const auto& ev = h->surfaceEvents[0];
  EXPECT_EQ(ev.Kind, platform::EventWebViewPress);
  EXPECT_EQ(ev.Button, 1);
  EXPECT_EQ(ev.X, 30);
  EXPECT_EQ(ev.Y, 40);
  EXPECT_EQ(ev.Mods, platform::ModControl);
  auto heard = web::Pointer(a->WebViewHandle());
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].rfind("rightMouseDown:", 0), 0u) << "the page still gets the click";

  h->surfaceEvents.clear();
  standin::input::Button(host->win.v, 0, standin::input::Phase::Press, 200, 200);
  EXPECT_TRUE(std::any_of(h->surfaceEvents.begin(), h->surfaceEvents.end(),
                          [](const platform::SurfaceEvent& e) { return e.Kind == platform::EventPointerDown; }))
      << "outside, the drawn content";
  EXPECT_EQ(web::Pointer(a->WebViewHandle()).size(), 1u);
}

TEST_F(Embedded, ThePagesCursorStaysOverItsWebView) {
  s->PlaceWebViews({at(a, {10, 10, 100, 100}, {{60, 60, 10, 10}})});
  standin::input::MovePointer(host->win.v, 30, 30);
  send(nsCursor(platform::CursorCrosshair), "set");  // what the page under the pointer shows
  // Over the page the surface only remembers its cursor. The crosshair survives this call and the
  // move to (40, 40); the text cursor appears once the pointer reaches the cover at (65, 65).
  s->SetCursor(platform::CursorText);
  EXPECT_EQ(standin::input::Cursor(), "crosshairCursor") << "the content's cursor, set over the page";
  standin::input::MovePointer(host->win.v, 40, 40);
  EXPECT_EQ(standin::input::Cursor(), "crosshairCursor") << "the surface's cursor update over the page";
  standin::input::MovePointer(host->win.v, 65, 65);
  EXPECT_EQ(standin::input::Cursor(), "IBeamCursor") << "drawn content covers the page there";
  send(nsCursor(platform::CursorCrosshair), "set");
  standin::input::MovePointer(host->win.v, 200, 200);
  EXPECT_EQ(standin::input::Cursor(), "IBeamCursor") << "outside the page";
}

TEST_F(Embedded, MovingOntoACoverGivesOneSyntheticExit) {
  s->PlaceWebViews({at(a, {0, 0, 200, 200}, {{100, 0, 100, 200}})});
  uintptr_t view = a->WebViewHandle();
  standin::input::MovePointer(host->win.v, 50, 50);
  size_t before = web::Pointer(view).size();
  EXPECT_GT(before, 0u);
  EXPECT_TRUE(a->pointerIn);
  // The cover takes the right half, from x = 100. The first move onto it sends the page one exit
  // at coordinates far outside its view, and pointerIn turning false keeps the second move from
  // sending another.
  standin::input::MovePointer(host->win.v, 150, 50);
  standin::input::MovePointer(host->win.v, 160, 60);
  auto heard = web::Pointer(view);
  ASSERT_EQ(heard.size(), before + 1);
  EXPECT_EQ(heard.back(), "mouseExited: -100000,-100000");
  EXPECT_FALSE(a->pointerIn);
  standin::input::MovePointer(host->win.v, 60, 60);
  EXPECT_GT(web::Pointer(view).size(), before + 1) << "uncovered again: the page hears it";
}

TEST_F(Embedded, TabHandsFocusBothWays) {
  s->PlaceWebViews({at(a, {0, 0, 100, 100})});
  a->TabInto(false);
  EXPECT_EQ(firstResponder(), a->web);

  objc::ID whenTold;
  std::vector<platform::SurfaceEvent> tabs;
  h->onSurfaceEvent = [&](const platform::SurfaceEvent& e) {
    if (e.Kind != platform::EventWebViewTabOut) return;
    // Focus is sampled inside the callback, since reading it afterwards could not show that the
    // surface view had the keyboard before the handler was told.
    whenTold = firstResponder();
    tabs.push_back(e);
  };
  for (bool backward : {false, true}) {
    tabs.clear();
    send(host->win, "makeFirstResponder:", a->web);
    send(host->win, backward ? "selectKeyViewPrecedingView:" : "selectKeyViewFollowingView:", a->web);
    ASSERT_EQ(tabs.size(), 1u) << backward;
    const auto& ev = tabs[0];
    EXPECT_EQ(ev.Kind, platform::EventWebViewTabOut);
    EXPECT_EQ(ev.Key, platform::KeyTab);
    EXPECT_EQ(ev.Mods, backward ? platform::ModShift : 0);
    EXPECT_EQ(ev.WebView, std::static_pointer_cast<platform::WebView>(a));
    EXPECT_EQ(whenTold, s->view) << "the surface view has the keyboard first";
  }
  // The callback captures locals of this test by reference and must not be reachable when TearDown
  // closes the host.
  h->onSurfaceEvent = nullptr;

  a->TabInto(true);
  EXPECT_EQ(firstResponder(), a->web);
}

TEST_F(Embedded, ClosingTwiceIsHarmlessAndLaterPlacementsIgnoreIt) {
  s->PlaceWebViews({at(a, {0, 0, 100, 100}), at(b, {0, 0, 50, 50})});
  a->Close();
  a->Close();
  EXPECT_EQ(host->webViews.size(), 1u);
  EXPECT_EQ(s->placed.size(), 1u);
  // The point (70, 70) lay in a only, as b ends at 50, so null shows that the closed web view left
  // the hit test at once.
  EXPECT_EQ(s->webViewAt(70, 70), nullptr);
  // Naming the closed a places nothing, yet the list still replaces the old one, so b is hidden
  // for being absent from it.
  s->PlaceWebViews({at(a, {0, 0, 100, 100})});
  EXPECT_EQ(s->webViewAt(10, 10), nullptr);
  EXPECT_TRUE(sendBool(b->clip, "isHidden"));
}

}  // namespace
}  // namespace darwin
