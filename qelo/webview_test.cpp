/*
 * Checks child web views against a fake backend, from creation and placement to file drops,
 * colours and teardown. A test makes a window with native content through host(), then looks at
 * both sides: the handles the application holds, and the fake surface, whose webViews list records
 * what the platform was told. To play the platform it calls a fake web view's handler; to play the
 * content it calls the window's connection. Handles and fakes are matched by index, in creation
 * order.
 */
#include "qelo/webview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include "base/format.h"
#include "base/log.h"
#include "base/task.h"
#include "qelo/app_services.h"
#include "qelo/window_harness_test.h"
#include "testsupport/fake_backend.h"

namespace qelo {
namespace {

using wintest::WindowTest;

class WebViewTest : public WindowTest {
 protected:
  // A content window and n web views in it.
  std::shared_ptr<Window> host(std::vector<std::shared_ptr<WebView>>* views = nullptr, int n = 0) {
    // With n above 0 the caller must pass views, since it is dereferenced for each web view made.
    // A creation that fails is reported and skipped, leaving views shorter than n; ASSERT_TRUE
    // would not compile here, as it needs a function returning void.
    auto [w, content] = makeWithContent();
    contents.push_back(content);
    for (int i = 0; i < n; i++) {
      auto wv = w->NewWebView({});
      EXPECT_TRUE(wv.ok()) << wv.error().Text();
      if (wv.ok()) views->push_back(*wv);
    }
    return w;
  }
  std::shared_ptr<testsupport::FakeSurface> surfaceOf(const std::shared_ptr<Window>& w) { return fakeOf(w)->surface; }
  std::shared_ptr<surface::Conn> connOf(size_t i) { return contents[i]->conn; }
  std::vector<std::shared_ptr<wintest::testContent>> contents;
};

TEST_F(WebViewTest, OnlyNativeContentWindowsTakeWebViewsAndTheColourIsCheckedFirst) {
  auto page = make();
  auto r = page->NewWebView({});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "qelo: web views go in windows showing native UI (WindowOptions.Content)");
  // Both creations on a page window fail, so only the texts show the order of the checks: a bad
  // colour gives the same text as on a content window, not the one about native UI.
  auto bad = page->NewWebView({.BackgroundColor = "nonsense"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), host()->NewWebView({.BackgroundColor = "nonsense"}).error().Text());
  EXPECT_NE(bad.error().Text(), r.error().Text());

  auto w = host();
  surfaceOf(w)->failNextWebView = base::NewError("no web kit");
  EXPECT_EQ(w->NewWebView({}).error().Text(), "qelo: cannot create a web view: no web kit");
  w->Destroy();
  EXPECT_EQ(w->NewWebView({}).error().Text(), "qelo: window has been destroyed");
}

TEST_F(WebViewTest, AWebViewIsAPageOfItsOwnWithTheBridgeAndItsURLResolved) {
  auto w = host();
  WebViewOptions o{.URL = "help.html", .BackgroundColor = "#102030"};
  o.Page.PreloadScript = "window.pre = 1";
  auto wv = w->NewWebView(o);
  ASSERT_TRUE(wv.ok());
  auto web = surfaceOf(w)->webViews.at(0);
  EXPECT_EQ(web->loads, std::vector<std::string>{"url qelo://localhost/help.html"});
  ASSERT_EQ(web->options.UserScripts.size(), 2u);
  EXPECT_TRUE(web->options.UserScripts[0].Source.starts_with("(function(__QELO_CONFIG__){\n"));
  EXPECT_EQ(web->options.UserScripts[1].Source, "window.pre = 1");
  ASSERT_TRUE(web->options.BackgroundColor.has_value());
  auto p = (*wv)->Page();
  // Its page sees its host's window, and posts with its own secret.
  Window& child = *pageAccess::window(*p);
  // The child has a window record with an ID and a secret of its own; its bridge script names the
  // host's ID but the child's secret.
  ASSERT_NE(child.ID(), w->ID());
  const std::string& bridge = web->options.UserScripts[0].Source;
  EXPECT_NE(bridge.find("\"windowId\":" + std::to_string(w->ID()) + ","), std::string::npos) << bridge.substr(bridge.size() - 120);
  EXPECT_NE(bridge.find("\"secret\":\"" + windowAccess::secret(child) + "\""), std::string::npos);
  EXPECT_NE(windowAccess::secret(child), windowAccess::secret(*w));
  EXPECT_EQ(p->Window(), w);
  EXPECT_EQ(p->WebView(), *wv);
  EXPECT_EQ((*wv)->Window(), w);
  EXPECT_EQ(p->URL(), "qelo://localhost/help.html");
  // A page title never renames the host; bounds are the host's.
  fakeOf(w)->title = "Host";
  web->handler->TitleChanged("Child page");
  EXPECT_EQ(fakeOf(w)->title, "Host");
  fakeOf(w)->bounds = {10, 20, 300, 200};
  auto native = windowAccess::native(*p->Window());
  EXPECT_EQ(native->Bounds(), (platform::Rect{10, 20, 300, 200}));
  // An empty URL shows nothing until its page loads something.
  auto blank = w->NewWebView({.Transparent = true});
  ASSERT_TRUE(blank.ok());
  EXPECT_TRUE(surfaceOf(w)->webViews.at(1)->loads.empty());
  EXPECT_FALSE(surfaceOf(w)->webViews.at(1)->options.BackgroundColor.has_value());
}

TEST_F(WebViewTest, AWebViewsBackgroundFollowsTheAppearanceLikeAWindows) {
  auto w = host();
  ASSERT_TRUE(w->NewWebView({.BackgroundColor = "light-dark(#ffffff, #000000)"}).ok());
  auto web = surfaceOf(w)->webViews.at(0);
  EXPECT_EQ(web->options.BackgroundColor, (platform::Color{255, 255, 255, 255}));
  fake()->SetSystemDark(true);
  updateBackgrounds();
  // Switching back without a second updateBackgrounds() leaves the web view as the one update set
  // it, so the check still finds black, the dark half of the pair.
  fake()->SetSystemDark(false);
  EXPECT_EQ(web->options.BackgroundColor, (platform::Color{0, 0, 0, 255}));
}

TEST_F(WebViewTest, OnlyTheHostsContentGetsThePlatformWebViewAndTheWarningComesOnce) {
  std::vector<std::shared_ptr<WebView>> views;
  auto w1 = host(&views, 1);
  auto w2 = host();
  std::vector<std::string> lines;
  auto sink = base::StdLogger().AddSink([&](std::string_view line) {
    lines.emplace_back(line);
    return base::Error();
  });
  EXPECT_EQ(views[0]->SurfaceWebView(connOf(0)), surfaceOf(w1)->webViews[0]);
  // connOf(1) belongs to w2, whose content does not host this web view. Asking twice gives none
  // both times but logs one warning, counted below by its text, which names w2 before w1.
  EXPECT_EQ(views[0]->SurfaceWebView(connOf(1)), nullptr);
  EXPECT_EQ(views[0]->SurfaceWebView(connOf(1)), nullptr);
  base::StdLogger().RemoveSink(sink);
  int warned = 0;
  for (const auto& l : lines) {
    if (l.find(base::Sprintf("qelo: the content of window %d shows a web view of window %d", w2->ID(), w1->ID())) !=
        std::string::npos) {
      warned++;
    }
  }
  EXPECT_EQ(warned, 1);
  views[0]->Destroy();
  EXPECT_EQ(views[0]->SurfaceWebView(connOf(0)), nullptr);
}

TEST_F(WebViewTest, PlacementsReachTheSurface) {
  std::vector<std::shared_ptr<WebView>> views;
  auto w = host(&views, 2);
  auto surf = surfaceOf(w);
  auto web0 = views[0]->SurfaceWebView(connOf(0));
  // Two web views exist but one is placed: the surface gets just the list the content gave. The
  // empty list further down must reach it too.
  connOf(0)->PlaceWebViews({{web0, {1, 2, 30, 40}, {0, 0, 100, 100}, {}}});
  ASSERT_EQ(surf->webViewPlacements.size(), 1u);
  EXPECT_EQ(surf->webViewPlacements[0].size(), 1u);
  connOf(0)->PlaceWebViews({});
  EXPECT_TRUE(surf->webViewPlacements.back().empty());
}

// A drop on a child web view reaches the host's listeners in the host content's
// coordinates, and the child's page when that page is trusted.
TEST_F(WebViewTest, FilesDroppedOnAWebViewReachTheHostAndATrustedPage) {
  std::vector<std::shared_ptr<WebView>> views;
  auto w = host(&views, 1);
  auto web = surfaceOf(w)->webViews[0];
  connOf(0)->PlaceWebViews({{views[0]->SurfaceWebView(connOf(0)), {100.9, 50.2, 300, 200}, {0, 0, 800, 600}, {}}});
  std::vector<FileDropEvent> drops;
  w->OnFileDrop([&](const FileDropEvent& ev) { drops.push_back(ev); });
  const std::string secret = windowAccess::secret(*pageAccess::window(*views[0]->Page()));
  web->droppedFiles = {"/tmp/a.txt"};
  // The same drop is sent from an untrusted document and then from the application's own. The
  // host's listener hears both, the page only the second.
  for (std::string url : {"https://elsewhere.example/", "qelo://localhost/"}) {
    web->handler->NavigationCommitted(url);
    // Application events are held until the document reports ready, so without this message the
    // drop event would not be in the batches. They are cleared next to leave only what the drop
    // adds.
    web->handler->Message(secret + R"({"t":"dom-ready"})");
    web->batches.clear();
    // The web view sits at 100.9, 50.2 and the drop at 10.9, 3 within it. Fractions go before the
    // sum, so x is 100 + 10 = 110 and y is 50 + 3 = 53; adding first would turn 111.8 into 111.
    web->handler->Message(secret + R"({"t":"drop","x":10.9,"y":3})");
    drain();
    bool told = false;
    for (const auto& e : web->batches) told = told || e.find(R"({"t":"event","n":"qelo:file-drop","p":{"paths":["/tmp/a.txt"],"x":110,"y":53}})") != std::string::npos;
    EXPECT_EQ(told, url.starts_with("qelo:")) << url;
  }
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_EQ(drops[0].X, 110);
  EXPECT_EQ(drops[0].Y, 53);
  EXPECT_TRUE(fakeOf(w)->evals.empty());  // the host shows native content: nothing for a page of its own

  // A page may report any position; moved into the host's content it stays within the integers.
  drops.clear();
  // With the offset of 100, x would pass the largest int and stops there instead of wrapping; y
  // moves up by 50 and still fits, so it is not clamped.
  web->handler->Message(secret + R"({"t":"drop","x":2147483647,"y":-2147483648})");
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].X, std::numeric_limits<int>::max());
  EXPECT_EQ(drops[0].Y, std::numeric_limits<int>::min() + 50);
}

TEST_F(WebViewTest, DestroyingKeepsTheOthersInOrderAndClosingTheHostEndsThemAll) {
  std::vector<std::shared_ptr<WebView>> views;
  auto w = host(&views, 3);
  auto surf = surfaceOf(w);
  base::Context ctx0 = windowAccess::pageContext(*pageAccess::window(*views[0]->Page()));
  views[1]->Destroy();
  views[1]->Destroy();
  EXPECT_TRUE(views[1]->IsDestroyed());
  EXPECT_TRUE(surf->webViews[1]->closed);
  EXPECT_FALSE(surf->webViews[0]->closed);
  // The destroyed one's page does nothing and its evaluation fails at once.
  EXPECT_EQ(views[1]->Page()->URL(), "");
  EXPECT_EQ(views[1]->CapturePage().error().Text(), "qelo: window has been destroyed");
  EXPECT_EQ(views[1]->Page()->Eval("1").error().Text(), "qelo: window has been destroyed");

  // A pending evaluation in a live one ends when the host closes.
  std::atomic<bool> done = false;
  std::string got;
  // Eval blocks its caller, so it runs in a task while this thread closes the host. The error is
  // the same whether Eval is already waiting by then or starts afterwards. done is set after got
  // is written, so got can be read once done is seen.
  base::Go([&] {
    auto r = views[2]->Page()->Eval("1");
    got = r.ok() ? "ok" : r.error().Text();
    done = true;
  });
  EXPECT_FALSE(ctx0.Err());
  w->Destroy();
  ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
  EXPECT_TRUE(got == "qelo: window has been destroyed") << got;
  EXPECT_TRUE(ctx0.Err());
  for (int i : {0, 2}) {
    EXPECT_TRUE(views[i]->IsDestroyed());
    EXPECT_TRUE(surf->webViews[i]->closed);
  }
  views[0]->Focus();
  EXPECT_EQ(surf->webViews[0]->focuses, 0);
}

TEST_F(WebViewTest, ADestroyedWebViewIsFreedWithItsLastHandle) {
  std::vector<std::shared_ptr<WebView>> views;
  auto w = host(&views, 2);
  std::weak_ptr<WebView> gone = views[0], kept = views[1];
  // Going from handle to page and back must yield the same object and leave no extra reference, or
  // the expiry checks at the end would fail.
  EXPECT_EQ(views[1]->Page()->WebView(), views[1]);
  views[0]->Destroy();
  views.clear();
  drain();
  EXPECT_TRUE(gone.expired());
  // A live one stays, held by its host, until the host goes.
  ASSERT_FALSE(kept.expired());
  EXPECT_FALSE(kept.lock()->IsDestroyed());
  w->Destroy();
  w.reset();
  drain();
  EXPECT_TRUE(kept.expired());
}

}  // namespace
}  // namespace qelo
