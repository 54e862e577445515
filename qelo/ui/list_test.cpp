/*
 * Drives a List through whole frames in a test window and checks which rows get built, where they
 * land and what the ListState remembers; header lookup alone is called straight on a ListState. A
 * test changes the data, the state or the scroll offset and then runs a frame, since the effect
 * shows only once the list is laid out again. Positions are read back from the rows of the last
 * frame, by index or by key. Expected positions come from row and viewport heights, so many tests
 * fix the row height at 20 or 30 points.
 */
#include "qelo/ui/list.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <numeric>
#include <optional>

#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/motion_testing.h"
#include "qelo/ui/scroll.h"

namespace ui {
namespace {

using inputtest::appWindow;
using motiontest::panicOf;

// A 400 × 300 list filling the window. Row i shows data[i], a key whose
// row is 20 + 4 × (key mod 5) points tall unless the test fixes the height.
// Every frame is checked: the placed rows touch, and the scroll offset lies
// within the content.
struct listWindow : appWindow {
  ListState s;
  std::vector<int64_t> data;
  std::optional<float> fixed;
  float gap = 0, pad = 0, boxW = 400, boxH = 300;
  Align justify = AlignStart;
  // Written while the app callback runs, so st() can find the list only after a first frame.
  uint64_t listID = 0;

  // The callbacks hold this and read the fields anew in each frame. A test may therefore change
  // data, gap or the box between frames, but a copied or moved listWindow would still act on the
  // old one.
  explicit listWindow(int64_t n, bool keyed = true) {
    host->w = 400;
    host->h = 300;
    data.resize(size_t(n));
    std::iota(data.begin(), data.end(), 0);
    if (keyed) s.Key = [this](int64_t i) { return AnyKey(data[size_t(i)]); };
    app = [this](Context& c) {
      Element l = List(c, &s, int64_t(data.size())).Size(boxW, boxH).GapY(gap).Justify(justify).PaddingY(pad);
      listID = l.ID();
      l.Rows([this](ListRow r) { Column(*r.Context).Height(heightOf(data[size_t(r.Index)])); });
    };
  }
  // Key 7 gives 20 + 4 × 2 = 28. The remainder keeps the sign of the key, so the inserted keys -1,
  // -2 and -3 give 16, 12 and 8.
  float heightOf(int64_t key) const { return fixed ? *fixed : 20 + 4 * float(key % 5); }
  state* st() { return rt->stateOf(listID); }

  // A callback that is expected to panic is run through appWindow::frame() instead, which skips
  // the check.
  void frame() {
    appWindow::frame();
    check();
  }
  // The window y of each built row's top, by key.
  std::map<int64_t, float> tops() {
    std::map<int64_t, float> out;
    for (const listRow& r : s.frame.rows) out[data[size_t(r.i)]] = r.e->y;
    return out;
  }
  // Empty when row i was not built, which tells such a row from one placed off screen. After an
  // insert an index names another row, while the keys of tops() still name the same one.
  std::optional<float> topOfRow(int64_t i) {
    for (const listRow& r : s.frame.rows) {
      if (r.i == i) return r.e->y;
    }
    return std::nullopt;
  }
  // s.last is itself a visible row, so the loop stops before it and compares each row with its
  // successor. A failed ASSERT leaves only this function, and the calling test goes on.
  void check() {
    state* ls = st();
    ASSERT_NE(ls, nullptr);
    EXPECT_GE(ls->scrollY, 0);
    EXPECT_LE(ls->scrollY, std::max(0.0, ls->contentH - double(ls->h)) + 1e-9);
    for (int64_t i = s.first; i < s.last; ++i) {
      // A pinned header has left its place in the flow, so the next row need not start where it
      // ends.
      if (pinned(i)) continue;
      auto a = topOfRow(i), b = topOfRow(i + 1);
      ASSERT_TRUE(a && b) << "visible row " << i << " is built";
      EXPECT_FLOAT_EQ(*b, *a + heightOf(data[size_t(i)]) + gap) << "rows " << i << " and " << i + 1 << " touch";
    }
  }
  // Whether row i is the section header pinned out of its place.
  bool pinned(int64_t i) {
    for (const listRow& r : s.frame.rows) {
      if (r.i == i) return r.e->has(flagAbsolute);
    }
    return false;
  }
  void scrollBy(float dy) {
    ui::scrollBy(st(), 0, dy);
    frame();
  }
};

TEST(List, RequestsPlaceTheirRow) {
  struct {
    const char* name;
    std::function<void(ListState&)> before, request;
    int64_t row;
    float top;
  } cases[] = {
      {"ScrollTo start", nullptr, [](ListState& s) { s.ScrollTo(50, AlignStart); }, 50, 0},
      {"ScrollTo centre", nullptr, [](ListState& s) { s.ScrollTo(50, AlignCenter); }, 50, 130},
      {"ScrollTo end", nullptr, [](ListState& s) { s.ScrollTo(50, AlignEnd); }, 50, 260},
      {"ScrollTo the last row clamps to the end", nullptr, [](ListState& s) { s.ScrollTo(99, AlignStart); }, 99, 260},
      {"ScrollTo past the end clamps the row", nullptr, [](ListState& s) { s.ScrollTo(500, AlignStart); }, 99, 260},
      {"ScrollTo centre near the start clamps", nullptr, [](ListState& s) { s.ScrollTo(1, AlignCenter); }, 1, 30},
      {"ScrollToEnd", nullptr, [](ListState& s) { s.ScrollToEnd(); }, 99, 260},
      {"into view: visible stays", nullptr, [](ListState& s) { s.ScrollIntoView(5); }, 5, 150},
      {"into view: partly below", nullptr, [](ListState& s) { s.ScrollIntoView(9); }, 9, 260},
      {"into view: far below", nullptr, [](ListState& s) { s.ScrollIntoView(60); }, 60, 260},
      {"into view: above", [](ListState& s) { s.ScrollTo(50, AlignStart); }, [](ListState& s) { s.ScrollIntoView(45); },
       45, 0},
  };
  // The content is 100 × 30 = 3000 tall in a viewport of 290. Centring gives (290 - 30) / 2 = 130
  // and end alignment 290 - 30 = 260. Row 99 starts at 2970 and the offset stops at 2710, so it
  // lands at 260 too. Centring row 1 would need an offset of 30 - 130 = -100, which clamps to 0
  // and leaves the row at 30.
  for (const auto& c : cases) {
    listWindow w(100);
    w.fixed = 30;
    w.boxH = 290;  // row 9 pokes out below the bottom edge
    w.frame();
    // The setup needs a frame of its own: row 45 is above the view only once the move to row 50
    // has been laid out.
    if (c.before) {
      c.before(w.s);
      w.frame();
    }
    c.request(w.s);
    w.frame();
    auto top = w.topOfRow(c.row);
    ASSERT_TRUE(top) << c.name;
    EXPECT_FLOAT_EQ(*top, c.top) << c.name;
    EXPECT_FALSE(w.s.req.set) << c.name << ": one layout consumes the request";
  }
}

TEST(List, RowsThatFitFollowTheJustification) {
  struct {
    Align justify;
    float pad;
    float first;
  } cases[] = {
      {AlignStart, 0, 0},
      {AlignStart, 10, 10},
      {AlignCenter, 0, 75},
      {AlignEnd, 0, 150},
      {AlignEnd, 10, 140},  // the last row rests on the bottom inset line
  };
  // Five rows take 150 of 300 points, so centring leaves 75 above and end alignment 150, or 140
  // with an inset of 10.
  for (const auto& c : cases) {
    listWindow w(5);
    w.fixed = 30;
    w.justify = c.justify;
    w.pad = c.pad;
    w.frame();
    EXPECT_FLOAT_EQ(*w.topOfRow(0), c.first) << "justify " << int(c.justify) << ", padding " << c.pad;
    EXPECT_EQ(w.st()->scrollY, 0);
    // The content height is never below the viewport height, so short content leaves no scroll
    // range and counts as being at the end.
    EXPECT_EQ(w.st()->contentH, 300);
    EXPECT_TRUE(w.s.AtEnd());
  }
}

TEST(List, FollowsTheEndOfALog) {
  listWindow w(200);
  w.fixed = 20;
  w.s.FollowEnd = true;
  w.frame();
  EXPECT_FLOAT_EQ(*w.topOfRow(199), 280) << "starts at the end";
  w.data.push_back(200);
  w.frame();
  EXPECT_FLOAT_EQ(*w.topOfRow(200), 280) << "a new entry comes into view";
  EXPECT_TRUE(w.s.AtEnd());

  w.scrollBy(-0.4f);
  EXPECT_TRUE(w.s.following) << "within half a point of the end still follows";
  // Either 1 or 1.4 points from the end by now, which is past the half point in both cases.
  w.scrollBy(-1);
  EXPECT_FALSE(w.s.following) << "scrolled away";
  auto before = w.tops();
  w.data.push_back(201);
  w.frame();
  EXPECT_EQ(w.tops().at(190), before.at(190)) << "the view stays put";
  EXPECT_FALSE(w.s.AtEnd());
  // Far more than the distance left, so this also relies on the offset being clamped to the end.
  w.scrollBy(1000);
  EXPECT_TRUE(w.s.following) << "back at the end";
  w.data.push_back(202);
  w.frame();
  EXPECT_FLOAT_EQ(*w.topOfRow(202), 280);
}

TEST(List, InsertsAboveKeepTheRowsOnScreenStill) {
  for (bool keyed : {true, false}) {
    listWindow w(1000, keyed);
    w.frame();
    w.s.ScrollTo(500, AlignStart);
    w.frame();
    // Row 499 is 36 tall, so row 500 moves to 37, row 499 to 1, and row 498 shows just its last
    // point.
    w.scrollBy(-37);  // an anchor inset part-way into a row
    auto before = w.tops();
    int64_t first = w.s.first, last = w.s.last;
    float anchorTop = *w.topOfRow(first);
    w.data.insert(w.data.begin(), {-1, -2, -3});
    w.frame();
    auto after = w.tops();
    if (keyed) {
      // Before the insert data[i] equals i, so the old visible indices serve as keys here. The
      // same rows now sit three indices further down.
      for (int64_t key = first; key <= last; ++key) {
        ASSERT_TRUE(after.count(key)) << "row with key " << key;
        EXPECT_EQ(after.at(key), before.at(key)) << "row with key " << key;
      }
    } else {
      EXPECT_EQ(*w.topOfRow(first), anchorTop) << "without keys the index holds its place";
    }
  }
}

TEST(List, UserScrollWithinTwoViewportsMovesTheInset) {
  listWindow w(1000);
  w.fixed = 30;
  w.frame();
  // 500 is under two viewports of 300, while the later 20000 is far over. All rows being 30 tall,
  // the estimate for unmeasured rows is exact and both offsets can be compared exactly.
  w.scrollBy(500);
  EXPECT_FLOAT_EQ(*w.topOfRow(16), 480 - 500);
  EXPECT_EQ(w.st()->scrollY, 500);
  w.scrollBy(20000);
  EXPECT_EQ(w.st()->scrollY, 20500) << "a long jump becomes an offset request";
  EXPECT_FLOAT_EQ(*w.topOfRow(683), 20490 - 20500);
}

TEST(List, ANewWidthForgetsEveryHeight) {
  listWindow w(1000);
  w.frame();
  w.s.ScrollTo(500, AlignStart);
  w.frame();
  ASSERT_EQ(w.s.heights.ids.front(), 0) << "the first rows were measured";
  w.boxW = 300;
  w.frame();
  int64_t measured = 0;
  // Each set bit of known stands for one measured row, so the sum over the blocks counts the
  // heights still remembered.
  for (const auto& b : w.s.heights.blocks) measured += std::popcount(b->known);
  // The view is near row 500, so nothing measures the first rows again and their block stays gone.
  EXPECT_NE(w.s.heights.ids.front(), 0);
  EXPECT_EQ(measured, int64_t(w.s.frame.rows.size())) << "only the rows built at the new width";
  double sum = 0;
  for (const listRow& r : w.s.frame.rows) sum += w.heightOf(w.data[size_t(r.i)]);
  EXPECT_DOUBLE_EQ(w.s.heights.estimate(), sum / double(w.s.frame.rows.size()));
  EXPECT_EQ(w.s.width, 300);
}

TEST(List, RevealingAnElementInARowReanchorsOnThatRow) {
  listWindow w(1000);
  w.fixed = 30;
  bool reveal = false;
  w.app = [&](Context& c) {
    Element l = List(c, &w.s, int64_t(w.data.size())).Size(400, 300);
    w.listID = l.ID();
    l.Rows([&](ListRow r) {
      Element e = Column(*r.Context).Height(30);
      // The request comes from an element inside the row, so it can be made only if row 11 is
      // built while still out of view.
      if (r.Index == 11 && reveal) e.ScrollIntoView();
    });
  };
  w.frame();
  ASSERT_TRUE(w.topOfRow(11)) << "built as overscan below the viewport";
  reveal = true;
  w.frame();
  // Row 11 spans 330 to 360, so the offset must grow by 60 to end it at 300. Offset 60 is the top
  // of row 2, the new anchor.
  EXPECT_FLOAT_EQ(*w.topOfRow(11), 270) << "just enough to show it";
  EXPECT_EQ(w.st()->scrollY, 60);
  EXPECT_EQ(w.s.anchor, 2);
  reveal = false;
  w.frame();
  EXPECT_FLOAT_EQ(*w.topOfRow(11), 270) << "and it stays";
}

TEST(List, PinsTheSectionHeader) {
  listWindow w(100);
  w.fixed = 30;
  w.s.Header = [](int64_t i) { return i % 10 == 0; };
  w.frame();
  auto pinned = [&](int64_t row) { return w.pinned(row); };
  EXPECT_FALSE(pinned(0)) << "a header in its place is not marked";
  // Row 10 starts at 300 and would sit at -15 if it scrolled along with the others.
  w.scrollBy(315);
  EXPECT_FLOAT_EQ(*w.topOfRow(10), 0) << "pinned at the top edge";
  EXPECT_TRUE(pinned(10));
  w.scrollBy(270);  // 585: header 20 is 15 pt below the top
  // Header 20 is at 600 - 585 = 15, and the 30 pt header 10 must end there: 15 - 30 = -15.
  EXPECT_FLOAT_EQ(*w.topOfRow(10), -15) << "pushed up by the next header";
  EXPECT_FLOAT_EQ(*w.topOfRow(20), 15);
  w.s.ScrollTo(25, AlignStart);
  w.frame();
  EXPECT_FLOAT_EQ(*w.topOfRow(25), 30) << "a requested row rests below its section's header";
  EXPECT_FLOAT_EQ(*w.topOfRow(20), 0);
}

TEST(List, HeaderLookupIsBoundedAndCached) {
  ListState s;
  int64_t calls = 0;
  s.Header = [&](int64_t i) {
    ++calls;
    return i == 5;
  };
  EXPECT_EQ(s.headerAbove(50, 1000000), 5);
  // Rows 50 down to 5 are asked, both ends included.
  EXPECT_EQ(calls, 46);
  calls = 0;
  EXPECT_EQ(s.headerAbove(60, 1000000), 5);
  EXPECT_EQ(calls, 10 + 1) << "only the rows scrolled past, and the cached header once";
  EXPECT_EQ(s.headerAbove(200006, 1000000), 5) << "the cache answers beyond the search window";
  // A fresh state has no cached header, so the same row now gets no answer.
  ListState far;
  far.Header = [](int64_t i) { return i == 5; };
  EXPECT_EQ(far.headerAbove(200006, 1000000), -1) << "no header within 100,000 rows";
}

TEST(List, AMillionRowsBuildsOnlyTheViewport) {
  listWindow w(1000000);
  w.frame();
  EXPECT_LT(w.s.frame.rows.size(), 40u);
  w.s.ScrollTo(600000, AlignStart);
  w.frame();
  EXPECT_FLOAT_EQ(*w.topOfRow(600000), 0);
  // Five rows take 140 points, so three viewports, 900 points, hold about 32 rows.
  EXPECT_LT(w.s.frame.rows.size(), 40u) << "one viewport above and below the target at most";
  EXPECT_LT(w.s.heights.blocks.size(), 5u);
  auto [first, last] = w.s.Visible();
  EXPECT_EQ(first, 600000);
  EXPECT_GT(last, first);
}

TEST(List, KeepsTheFocusedRowBuilt) {
  listWindow w(1000);
  w.fixed = 30;
  uint64_t focusID = 0;
  w.app = [&w, &focusID](Context& c) {
    Element l = List(c, &w.s, int64_t(w.data.size())).Size(400, 300);
    w.listID = l.ID();
    l.Rows([&](ListRow r) {
      Element e = Column(*r.Context).Height(30).Focusable();
      if (r.Index == 2) focusID = e.ID();
    });
  };
  w.frame();
  // Row 2 spans 60 to 90, so y 75 hits its middle.
  w.click(10, 75);  // row 2
  w.frame();
  ASSERT_EQ(w.rt->focused, focusID);
  w.s.ScrollTo(700, AlignStart);
  w.frame();
  EXPECT_TRUE(w.topOfRow(2).has_value()) << "the focused row stays built off screen";
  EXPECT_EQ(w.rt->focused, focusID);
}

TEST(List, FocusHooksActOnTheOwnerOfThisPass) {
  listWindow w(20);
  w.fixed = 20;
  bool ask = false, focused = false, within = false, asked = false;
  w.app = [&](Context& c) {
    Element l = List(c, &w.s, 20).Size(400, 300);
    w.listID = l.ID();
    l.Rows([&](ListRow r) { Column(*r.Context).Height(20); });
    // Focus is read before it is requested, so the pass that asks cannot report it; the test runs
    // one more frame to see it. The hooks come after List, which ties the state to this pass.
    focused = w.s.Focused(c);
    within = w.s.FocusWithin(c);
    if (ask) asked = w.s.Focus(c);
  };
  w.frame();
  EXPECT_FALSE(focused);
  ask = true;
  w.frame();
  EXPECT_TRUE(asked);
  ask = false;
  w.frame();
  EXPECT_TRUE(focused);
  EXPECT_TRUE(within);
  EXPECT_FALSE(w.s.Focused(*w.rt->public_)) << "outside a frame";
  EXPECT_FALSE(w.s.Focus(*w.rt->public_));
}

TEST(List, EmptyAndMisused) {
  listWindow w(0);
  // Both ends are inclusive, so a last row of -1 means an empty range.
  EXPECT_EQ(w.s.Visible(), (std::pair<int64_t, int64_t>{0, -1})) << "before the first layout";
  w.s.FollowEnd = true;
  w.frame();
  EXPECT_EQ(w.s.Visible(), (std::pair<int64_t, int64_t>{0, -1}));
  EXPECT_TRUE(w.s.AtEnd());
  EXPECT_TRUE(w.s.following);
  EXPECT_TRUE(w.s.frame.rows.empty());

  listWindow twice(3);
  twice.app = [&](Context& c) { List(c, &twice.s, 3).Rows(nullptr).Rows(nullptr); };
  EXPECT_EQ(panicOf([&] { twice.appWindow::frame(); }), "ui: List.Rows called twice in one pass");
  listWindow shared(3);
  shared.app = [&](Context& c) {
    List(c, &shared.s, 3).Rows(nullptr);
    List(c, &shared.s, 3).Rows(nullptr);
  };
  EXPECT_EQ(panicOf([&] { shared.appWindow::frame(); }), "ui: a ListState shown by two Lists");
}

}  // namespace
}  // namespace ui
