// The router's history and matching without a window: how locations
// resolve, what the history keeps, how patterns bind and how queries decode.
#include "qelo/ui/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/testkit/window.h"

namespace ui {
namespace {

using Strings = std::vector<std::string>;

// A router whose history holds / and then each of the locations pushed.
Router pushed(const Strings& locs) {
  // The first push makes the / entry beneath its own, so n pushes to differing locations leave n +
  // 1 entries and the last one current.
  Router r;
  for (const std::string& l : locs) r.Push(l);
  return r;
}

// Reads entries directly, since asking a router for its location would itself make the root entry.
// A router that nothing has touched gives an empty list.
Strings locations(const Router& r) {
  Strings out;
  for (const auto& e : r.entries) out.push_back(e->loc);
  return out;
}

// The root entry is made on demand, so the order of the checks matters: the empty history has to
// be seen before the first call of Location. The three getters then share one entry, and Back and
// Forward have nowhere to go from it.
TEST(RouterHistory, AFreshRouterShowsTheRoot) {
  Router r;
  EXPECT_FALSE(r.CanGoBack());
  EXPECT_FALSE(r.CanGoForward());
  EXPECT_TRUE(r.entries.empty()) << "asking whether it can move makes no entry";
  EXPECT_EQ(r.Location(), "/");
  EXPECT_EQ(r.Path(), "/");
  EXPECT_EQ(r.Title(), "");
  EXPECT_EQ(r.entries.size(), 1u);
  r.Back();
  r.Forward();
  EXPECT_EQ(r.at, 0);
}

TEST(RouterHistory, LocationsResolveAgainstTheCurrentOne) {
  struct row {
    const char* name;
    const char* from;
    const char* push;
    const char* want;  // the current location after the push
    size_t entries;    // 2 when the push added an entry, 1 when it did nothing
  };
  // Rows that expect 1 entry either resolve to the location already current or do not parse. For
  // "/../../b/./c/.." the two leading climbs stop at the root, "." adds nothing and the last ".."
  // removes c, which leaves /b. A relative path drops the last segment first: from /users/7,
  // "details" joins /users/.
  const row rows[] = {
      {"a relative path replaces the last segment", "/users/7", "details", "/users/details", 2},
      {"dot-dot climbs", "/users/7", "../x", "/x", 2},
      {"a query alone keeps the path", "/users/7", "?tab=2", "/users/7?tab=2", 2},
      {"the empty text", "/users/7?tab=2", "", "/users/7?tab=2", 1},
      {"only a fragment", "/users/7?tab=2", "#top", "/users/7?tab=2", 1},
      {"the current location", "/users/7", "/users/7", "/users/7", 1},
      {"a trailing slash is the same location", "/a", "/a/", "/a", 1},
      {"an absolute URL gives its path and query", "/a", "https://example.com/p/q?x=1#frag", "/p/q?x=1", 2},
      {"a malformed escape is ignored", "/a", "/b%zz", "/a", 1},
      {"a control character is ignored", "/a", "/b\x01", "/a", 1},
      {"dots never climb above the root", "/a", "/../../b/./c/..", "/b", 2},
      {"doubled slashes collapse", "/a", "/x//y///", "/x/y", 2},
      {"bytes outside the path set are escaped", "/a", "/a b/\xc3\xbc/$&+,:;=@~", "/a%20b/%C3%BC/$&+,:;=@~", 2},
      {"an encoded slash separates segments", "/a", "/x%2Fy", "/x/y", 2},
      {"the query stays as written", "/a", "/b?q=a%20b+c&z", "/b?q=a%20b+c&z", 2},
      {"a lone question mark adds no query", "/a", "/b?", "/b", 2},
  };
  for (const row& r : rows) {
    Router nav;
    // Replace on an empty router leaves one entry, so a count of 2 after the push can only come
    // from the push.
    nav.Replace(r.from);
    nav.Push(r.push);
    EXPECT_EQ(nav.Location(), r.want) << r.name;
    EXPECT_EQ(nav.entries.size(), r.entries) << r.name;
  }
}

// The location keeps its escapes while the path and the segments are decoded. A plus sign stays a
// plus here; only queries read it as a space.
TEST(RouterHistory, PathAndSegmentsAreDecoded) {
  Router nav;
  nav.Push("/a%20b/c+d/100%25");
  EXPECT_EQ(nav.Location(), "/a%20b/c+d/100%25");
  EXPECT_EQ(nav.Path(), "/a b/c+d/100%");
  EXPECT_EQ(segmentsOf(nav.Location()), (Strings{"a b", "c+d", "100%"}));
  EXPECT_EQ(nav.entries.back()->segments, segmentsOf(nav.Location())) << "what the entry keeps is what parsing gives";
  EXPECT_EQ(segmentsOf("/x%zz"), Strings{}) << "a location that does not parse has no segments";
  // Slashes at either end are dropped but an empty part between two others is kept, so pathParts
  // alone does not collapse doubled slashes.
  EXPECT_EQ(pathParts("//a//b/"), (Strings{"a", "", "b"}));
  EXPECT_EQ(pathParts("///"), Strings{});
}

// The root counts towards the hundred: 99 pushes fill the history exactly, and the 100th drops /.
// base counts the entries dropped from the front, while at indexes the entries still held, so it
// stays at 99 once the history is full.
TEST(RouterHistory, AtMostAHundredEntriesAreKept) {
  struct row {
    int pushes;
    size_t entries;
    int64_t base;
    const char* first;
  };
  for (row w : {row{99, 100, 0, "/"}, row{100, 100, 1, "/p1"}, row{101, 100, 2, "/p2"}}) {
    Router nav;
    for (int i = 1; i <= w.pushes; ++i) nav.Push("/p" + std::to_string(i));
    EXPECT_EQ(nav.entries.size(), w.entries) << w.pushes;
    EXPECT_EQ(nav.base, w.base) << w.pushes;
    EXPECT_EQ(nav.entries.front()->loc, w.first) << w.pushes;
    EXPECT_EQ(nav.Location(), "/p" + std::to_string(w.pushes)) << w.pushes;
    EXPECT_EQ(nav.at, int64_t(w.entries) - 1) << w.pushes;
  }
}

TEST(RouterHistory, PushFromTheMiddleDropsWhatLiesAheadReplaceKeepsIt) {
  Router nav = pushed({"/a", "/b", "/c"});
  // Three pushes leave at on 3, so two steps back reach index 1, which is /a. Replace swaps that
  // entry in place; Push removes /b and /c before it appends.
  nav.Go(-2);
  EXPECT_EQ(nav.Location(), "/a");
  EXPECT_TRUE(nav.CanGoForward());
  nav.Replace("/x");
  EXPECT_EQ(locations(nav), (Strings{"/", "/x", "/b", "/c"}));
  nav.Push("/y");
  EXPECT_EQ(locations(nav), (Strings{"/", "/x", "/y"}));
  EXPECT_FALSE(nav.CanGoForward());
}

TEST(RouterHistory, GoIsClampedToTheHistory) {
  Router nav = pushed({"/a", "/b"});
  nav.Go(-100);
  EXPECT_EQ(nav.Location(), "/");
  nav.Go(100);
  EXPECT_EQ(nav.Location(), "/b");
  // The extremes of int64_t clamp like any other step. INT64_MIN has no positive counterpart in
  // the type, so a Go that negated its argument would overflow here.
  nav.Go(INT64_MIN);
  EXPECT_EQ(nav.at, 0);
  nav.Go(INT64_MAX);
  EXPECT_EQ(nav.at, 2);
}

TEST(RouterHistory, ReplacingOnlyTheQueryKeepsTitleAndPages) {
  Router nav;
  nav.Push("/a?x=1");
  nav.entries.back()->title = "A";
  nav.pageOf(*nav.entries.back(), 0);
  // A copy, so that the comparison after Replace is with the pages as they were before it.
  std::vector<uint64_t> pages = nav.entries.back()->pages;
  nav.Replace("/a?x=2");
  EXPECT_EQ(nav.Location(), "/a?x=2");
  EXPECT_EQ(nav.Query("x"), "2");
  EXPECT_EQ(nav.Title(), "A");
  EXPECT_EQ(nav.entries.back()->pages, pages);
  nav.Replace("/b");
  EXPECT_EQ(nav.Title(), "") << "another path starts without a title";
  EXPECT_TRUE(nav.entries.back()->pages.empty()) << "and gets a fresh page";
  EXPECT_EQ(nav.entries.size(), 2u);
}

TEST(RouterHistory, ReplaceOnAnEmptyRouterMakesTheOnlyEntry) {
  Router nav;
  // With no entry to resolve against, a relative location resolves against the root. Unlike a
  // first Push, Replace puts no / entry beneath the new one.
  nav.Replace("settings");
  EXPECT_EQ(locations(nav), Strings{"/settings"});
  // A location that does not parse leaves the current entry as it was.
  nav.Replace("/b%zz");
  EXPECT_EQ(locations(nav), Strings{"/settings"});
}

TEST(RouterHistory, NestedLevelsKeepTheirPagesWhileTheirPrefixHolds) {
  routeEntry e;
  e.path = "/settings/network";
  e.pages = {5, 6, 7};
  e.layouts = {1, 2};  // level 0 routed /settings, level 1 /settings/network
  struct row {
    const char* path;
    std::vector<uint64_t> pages;
    std::vector<int64_t> layouts;
  };
  // Each layout is the number of leading segments its level routed. A level keeps its page while
  // those segments are unchanged: for /settings/network/proxy, the first one and the first two
  // still agree, so pages 5 and 6 stay. Page 7 has no layout of its own and stays only when the
  // whole path is the same.
  const row rows[] = {
      {"/settings/network", {5, 6, 7}, {1, 2}},
      {"/settings/network/proxy", {5, 6}, {1, 2}},
      {"/settings/printers", {5}, {1}},
      {"/help", {}, {}},
      {"/", {}, {}},
  };
  for (const row& r : rows) {
    auto [pages, layouts] = shared(e, r.path);
    EXPECT_EQ(pages, r.pages) << r.path;
    EXPECT_EQ(layouts, r.layouts) << r.path;
  }
  // Level 1's two segments still agree here, yet nothing is kept: sharing stops at the first level
  // that fails, so no inner page outlives its outer one.
  e.layouts = {-1, 2};
  EXPECT_TRUE(shared(e, "/settings/network/x").first.empty()) << "an unreported level is not shared";
}

// A route at level 0 over the segments of loc.
Route routeAt(const char* loc) {
  Route r;
  // The segments are decoded by the parse, so /a%20b gives the single segment "a b".
  r.segments = segmentsOf(loc);
  return r;
}

TEST(RouteMatch, PatternsBindNamesAndRests) {
  using Params = std::vector<routeParam>;
  struct row {
    const char* pattern;
    const char* loc;
    bool match;
    Params params;
    int64_t rest;
  };
  // rest is the index of the segment where a {name...} begins, or -1 without one; /files/a/b/c
  // gives 1 and binds "a/b/c". A rest may also be empty, as /files shows. Pattern text is compared
  // as written with decoded segments, so "/a b" matches /a%20b and "/a%20b" does not.
  const row rows[] = {
      {"", "/", true, {}, -1},
      {"/", "/", true, {}, -1},
      {"/", "/a", false, {}, -1},
      {"/users/{id}", "/users/42", true, {{"id", "42"}}, -1},
      {"/users/{id}", "/users", false, {}, -1},
      {"/users/{id}", "/users/42/edit", false, {}, -1},
      {"/Users/{id}", "/users/42", false, {}, -1},
      {"/files/{path...}", "/files", true, {{"path", ""}}, 1},
      {"/files/{path...}", "/files/a/b/c", true, {{"path", "a/b/c"}}, 1},
      {"/{...}", "/x/y", true, {{"", "x/y"}}, 0},
      {"/{}", "/x", true, {{"", "x"}}, -1},
      {"/a b", "/a%20b", true, {}, -1},
      {"/a%20b", "/a%20b", false, {}, -1},
      {"/{a}/{a}", "/1/2", true, {{"a", "1"}, {"a", "2"}}, -1},
  };
  for (const row& w : rows) {
    // A fresh route for each row, because a failed match keeps earlier bindings and would show
    // those of the row before.
    Route r = routeAt(w.loc);
    EXPECT_EQ(r.Match(w.pattern), w.match) << w.pattern << " on " << w.loc;
    EXPECT_EQ(r.params, w.params) << w.pattern << " on " << w.loc;
    EXPECT_EQ(r.rest, w.rest) << w.pattern << " on " << w.loc;
  }
}

TEST(RouteMatch, ARestThatDoesNotEndThePatternStopsTheProgram) {
  Route r = routeAt("/x/b");
  // A rest takes every segment left, so nothing could remain for /b. FAIL is reached only if Match
  // returns normally.
  try {
    r.Match("/{a...}/b");
    FAIL() << "no panic";
  } catch (const base::PanicError& e) {
    EXPECT_EQ(e.message(), "ui: {a...} does not end the pattern /{a...}/b");
  }
}

TEST(RouteMatch, ParamsPreferTheLevelsOwnAndLaterBindings) {
  Route r = routeAt("/7/9");
  // base holds what outer levels bound. Param looks through the route's own params first and then
  // base, with the later of two equal names winning in both.
  r.base = {{"id", "outer"}, {"org", "acme"}, {"org", "later"}};
  EXPECT_EQ(r.Param("id"), "outer");
  // Binds id to 7 and then to 9, so the lookup below gives 9 and no longer sees "outer".
  ASSERT_TRUE(r.Match("/{id}/{id}"));
  EXPECT_EQ(r.Param("id"), "9");
  EXPECT_EQ(r.Param("org"), "later");
  EXPECT_EQ(r.Param("none"), "");
  EXPECT_FALSE(r.Match("/{x}"));
  EXPECT_EQ(r.Param("id"), "9") << "a failed match keeps the earlier bindings";
  EXPECT_EQ(r.Path(), "/7/9");
  EXPECT_EQ(Route().Path(), "/");
}

TEST(RouteQuery, FormDecodingSkipsBrokenPairs) {
  struct row {
    const char* loc;
    const char* key;
    const char* want;
  };
  // The first intact pair with the key wins. A pair with a raw semicolon or a broken escape is
  // dropped whole, so the search goes on to the next. A key without a value, a missing key and a
  // location that does not parse all give the empty text.
  const row rows[] = {
      {"/a?x=1&x=2", "x", "1"},
      {"/a?x=a+b%21", "x", "a b!"},
      {"/a?x;y=1&x=2", "x", "2"},
      {"/a?x=%zz&x=3", "x", "3"},
      {"/a?&&x=4", "x", "4"},
      {"/a?flag", "flag", ""},
      {"/a", "x", ""},
      {"/a%zz?x=1", "x", ""},
  };
  for (const row& r : rows) EXPECT_EQ(queryOf(r.loc, r.key), r.want) << r.loc;
}

// The router in a headless window: what a navigation asks of the window.
TEST(RouterHistory, NavigationAsksForABuildOnlyWhenItChangesSomething) {
  testkit::Window w;
  Router nav;
  auto content = View([&](Context& c) { nav.View(c, [](Route&) {}); });
  w.view = [&](context& c) { content->view(c); };
  nav.Push("/before");  // never shown: nothing to ask
  w.frame();
  // The baseline is taken after the first frame, so that only requests made by the navigation
  // below are counted.
  int asked = w.host->calls(testkit::HeadlessHost::RequestFrame);
  // Of these six calls only the first Back and the first Forward move, from /before to / and back
  // again. The others meet an end of the history or resolve to the current location.
  nav.Push("/before#x");
  nav.Back();
  nav.Back();
  nav.Forward();
  nav.Forward();
  nav.Replace("/before");
  EXPECT_EQ(w.host->calls(testkit::HeadlessHost::RequestFrame), asked + 2) << "the back and the forward that moved";
  w.rt->close();
  // The history still grows after the close; only the request to the window is left out.
  nav.Push("/after");
  EXPECT_EQ(w.host->calls(testkit::HeadlessHost::RequestFrame), asked + 2) << "a closed window is left alone";
  // The router outlives the engine it was shown in, so navigating must not reach for it. Back
  // returns from /after to /before.
  w.rt.reset();
  nav.Back();
  EXPECT_EQ(nav.Location(), "/before");
}

}  // namespace
}  // namespace ui
