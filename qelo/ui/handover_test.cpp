/*
 * Drives a window host with recording web views to check which placement lists reach the window
 * and how keyboard focus passes in and out of a page. A test builds placements, the host asks each
 * child view for its native view on the window's connection, and a changed list arrives in the
 * connection's callback, where it is stored. Tab-out events take the opposite way, from the
 * connection through the host to the runtime. The host recognises a tab-out by the list it last
 * placed, so a view has to be placed before its event has an effect.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qelo/internal/platform/window.h"
#include "qelo/ui/placed.h"
#include "qelo/ui/window_host_fixture_test.h"

namespace ui {
namespace {

using hosttest::hostWindow;

// A native web view that only records how keyboard focus enters it.
class pageView final : public platform::WebView {
 public:
  std::vector<bool> tabbedIn;  // the backward flag of each TabInto

  void CallAsyncFunction(const std::string&, platform::TextCallback) override {}
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  void CapturePage(platform::BytesCallback) override {}
  void Close() override {}
  void CloseDevTools() override {}
  std::vector<std::string> DroppedFiles() override { return {}; }
  void DeliverBatch(const std::string&) override {}
  void Eval(const std::string&) override {}
  void Focus() override {}
  void GoBack() override {}
  void GoForward() override {}
  bool IsDevToolsOpened() override { return false; }
  bool IsLoading() override { return false; }
  void LoadFile(const std::string&, const std::string&) override {}
  void LoadHTML(const std::string&, const std::string&) override {}
  void LoadURL(const std::string&) override {}
  void OpenDevTools() override {}
  void Print() override {}
  void PrintToPDF(platform::PDFOptions, platform::BytesCallback) override {}
  void Reload(bool) override {}
  void SetBackgroundColor(platform::Color) override {}
  void SetUserAgent(const std::string&) override {}
  void SetZoom(double) override {}
  void StopLoading() override {}
  // Keeps the calls in order, so a test can check both how many entries there were and their
  // directions.
  void TabInto(bool backwards) override { tabbedIn.push_back(backwards); }
  std::string URL() override { return ""; }
  std::string UserAgent() override { return ""; }
  uintptr_t WebViewHandle() override { return 0; }
  double Zoom() override { return 1; }
};

// A child web view of one window: it has a native view only for that
// window's connection.
class childView final : public surface::WebView {
 public:
  // Compared by pointer, so a different connection object counts as another window.
  std::shared_ptr<surface::Conn> owner;
  std::shared_ptr<pageView> page = std::make_shared<pageView>();
  std::shared_ptr<platform::WebView> SurfaceWebView(const std::shared_ptr<surface::Conn>& c) override {
    // A null result makes the host leave the view out of the list and ignore requests to tab into
    // it.
    return c == owner ? page : nullptr;
  }
};

// The connection's callback captures this, so the object must stay where it was constructed.
struct webWindow {
  hostWindow w;
  childView a, b, stranger;
  std::vector<int> sends;  // the length of each list handed to the window
  std::vector<std::vector<platform::WebViewPlacement>> lists;

  webWindow() {
    a.owner = b.owner = w.conn;
    // A connection of its own, so the stranger has no native view for this window.
    stranger.owner = std::make_shared<surface::Conn>();
    w.conn->PlaceWebViews = [this](std::vector<platform::WebViewPlacement> ps) { lists.push_back(ps); };
  }
  void place(std::vector<placedWebView> ps) {
    // The pointers refer to the elements of ps and end with this call. That is enough because the
    // host copies frames, clips and covers; what it keeps by pointer are the child views, which
    // live in this struct.
    std::vector<placedWebView*> ptrs;
    for (auto& p : ps) ptrs.push_back(&p);
    w.host->placeWebViews(ptrs);
  }
};

placedWebView at(childView& v, double x, std::vector<platform::RectF> covers = {}) {
  // The clip is 60 high and the frame 80, so a mix-up of the two would show in a check of the
  // height.
  return {&v, {x, 0, 100, 80}, {x, 0, 100, 60}, std::move(covers)};
}

TEST(WebViewHandOver, OnlyChangedPlacementsAreHandedToTheWindow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct row {
    const char* name;
    std::function<std::vector<placedWebView>(webWindow&)> next;
    // Whether the second list should reach the window, which makes two lists in total instead of
    // one.
    bool sent;
  };
  for (const row& r : {
           row{"the same again", [](webWindow& t) { return std::vector{at(t.a, 0, {{1, 1, 5, 5}}), at(t.b, 200)}; },
               false},
           row{"a cover moved", [](webWindow& t) { return std::vector{at(t.a, 0, {{1, 2, 5, 5}}), at(t.b, 200)}; },
               true},
           row{"a cover more", [](webWindow& t) {
                 return std::vector{at(t.a, 0, {{1, 1, 5, 5}, {9, 9, 1, 1}}), at(t.b, 200)};
               }, true},
           row{"order swapped", [](webWindow& t) { return std::vector{at(t.b, 200), at(t.a, 0, {{1, 1, 5, 5}})}; },
               true},
           row{"another window's view added",
               [](webWindow& t) { return std::vector{at(t.a, 0, {{1, 1, 5, 5}}), at(t.b, 200), at(t.stranger, 9)}; },
               false},
           row{"a NaN frame", [nan](webWindow& t) { return std::vector{at(t.a, nan, {{1, 1, 5, 5}}), at(t.b, 200)}; },
               true},
       }) {
    // A fresh window for each row, so the second list is always compared with the same first one.
    webWindow t;
    t.place({at(t.a, 0, {{1, 1, 5, 5}}), at(t.b, 200)});
    // The host starts with no placements, so a first list of two differs in length and must be
    // sent.
    ASSERT_EQ(t.lists.size(), 1u) << r.name;
    // The stranger is dropped before the comparison, so adding it leaves the same two entries and
    // nothing is sent. Swapping the order is a change, because entries are compared position by
    // position.
    t.place(r.next(t));
    EXPECT_EQ(t.lists.size(), r.sent ? 2u : 1u) << r.name;
  }
}

TEST(WebViewHandOver, ANaNPlacementIsHandedOverEveryTime) {
  webWindow t;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The three lists are alike, but NaN is not equal to itself, so the comparison fails each time
  // and all three are sent.
  for (int i = 0; i < 3; ++i) t.place({at(t.a, nan)});
  EXPECT_EQ(t.lists.size(), 3u);
}

TEST(WebViewHandOver, OneEmptyListFollowsTheLastWebView) {
  webWindow t;
  t.place({at(t.a, 0)});
  // One entry against none is a change, so an empty list goes out and tells the window to drop the
  // view. The next call compares empty with empty and sends nothing, leaving two lists in all.
  t.place({});
  t.place({});
  ASSERT_EQ(t.lists.size(), 2u);
  EXPECT_TRUE(t.lists[1].empty());
  EXPECT_EQ(t.lists[0][0].WebView, t.a.page);
  EXPECT_EQ(t.lists[0][0].Clip.H, 60);
}

TEST(WebViewHandOver, WithoutTheWindowsCallbackTheSurfaceTakesTheList) {
  webWindow t;
  // With the callback empty, the host passes the list to the connection's surface instead.
  t.w.conn->PlaceWebViews = nullptr;
  t.place({at(t.a, 0)});
  ASSERT_EQ(t.w.surf->placements.size(), 1u);
  EXPECT_EQ(t.w.surf->placements[0].size(), 1u);
}

TEST(WebViewHandOver, KeyboardFocusEntersAndLeavesWebContent) {
  webWindow t;
  uint64_t host = 0;
  t.w.app = [&](Context& c) { host = Column(c).Key("page").Size(100, 80).Focusable().resolve()->id; };
  t.w.tick();
  // The tick has to come first, as it creates the state for the element's ID; at would throw
  // without it.
  state* st = t.w.rt()->states.at(host).get();
  // Ties the web view to the element directly, so the runtime can find the host element from the
  // view.
  st->webView = &t.a;

  platform::SurfaceEvent out;
  out.Kind = platform::EventWebViewTabOut;
  out.WebView = t.a.page;
  out.Mods = platform::ModShift;
  EXPECT_FALSE(t.w.conn->Event(out));
  EXPECT_EQ(t.w.rt()->focused, 0u) << "a web view that was never placed is ignored";

  // Now the event's native view matches the first placement, and the child view at the same index
  // is handed to the runtime. The Shift bit becomes the backward flag, hence the true recorded by
  // the page.
  t.place({at(t.a, 0)});
  EXPECT_FALSE(t.w.conn->Event(out));
  EXPECT_EQ(t.w.rt()->focused, host) << "with nothing else focusable, Shift-Tab goes round to the host";
  EXPECT_EQ(t.a.page->tabbedIn, std::vector<bool>{true}) << "and into its page from the end";

  t.w.host->tabIntoWebView(&t.a, false);
  // The stranger yields no native view for this connection, so the call does nothing and just one
  // false is added.
  t.w.host->tabIntoWebView(&t.stranger, false);
  EXPECT_EQ(t.a.page->tabbedIn, (std::vector<bool>{true, false}));
  EXPECT_EQ(t.w.host->platformWebView(&t.a), t.a.page);
  EXPECT_EQ(t.w.host->platformWebView(&t.stranger), nullptr);
}

}  // namespace
}  // namespace ui
