#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "qelo/ui/dragdrop.h"
#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/list.h"

namespace ui {
namespace {

using inputtest::appWindow;

// A 400 × 300 list over the keyed rows of items, 20 points a row, whose
// Reorder records its calls and moves the items as an application would.
struct reorderWindow : appWindow {
  ListState s;
  KeySet set;
  int64_t selected = -1;
  std::vector<std::string> items;
  std::vector<std::pair<std::vector<int64_t>, int64_t>> calls;
  int buttonClicks = 0;
  std::function<void(listFrame&)> next;

  explicit reorderWindow(int n, bool keyed = true, bool multi = false) {
    host->w = 400;
    host->h = 400;
    for (int i = 0; i < n; ++i) items.push_back("r" + std::to_string(i));
    if (keyed) s.Key = [this](int64_t i) { return AnyKey(items[i]); };
    if (multi) {
      s.Selected = &selected;
      s.Selection = &set;
    }
    s.Reorder = [this](std::vector<int64_t> rows, int64_t at) {
      calls.emplace_back(rows, at);
      std::vector<std::string> moved, rest;
      for (int64_t i = 0; i < int64_t(items.size()); ++i) {
        (std::find(rows.begin(), rows.end(), i) != rows.end() ? moved : rest).push_back(items[i]);
      }
      int64_t before = std::count_if(rows.begin(), rows.end(), [&](int64_t r) { return r < at; });
      rest.insert(rest.begin() + (at - before), moved.begin(), moved.end());
      items = rest;
    };
    app = [this](Context& c) {
      List(c, &s, int64_t(items.size())).Size(400, 300).Rows([](ListRow r) { Column(*r.Context).Height(20); });
      if (inputtest::Box(c, 0, 320, 100, 50).Clicked()) ++buttonClicks;
      if (next) {
        auto f = std::move(next);
        next = nullptr;
        f(s.frame);
      }
    };
    frame();
  }
  // Drags the row at window y = 20 * row + 10 to window y.
  void drag(int64_t row, float y) {
    press(50, 20 * row + 10);
    move(50, y);
    frame();
  }
  void drop(float y) {
    move(50, y);
    release(50, y);
    frame();
  }
};

using calls = std::vector<std::pair<std::vector<int64_t>, int64_t>>;

TEST(ListReorder, DropsBeforeTheRowUnderThePointer) {
  struct {
    int64_t row;
    float y;
    calls want;
  } cases[] = {
      {2, 135, {{{2}, 7}}},  // below row 6's middle: before row 7
      {5, 15, {{{5}, 1}}},   // below row 0's middle
      {2, 45, {}},           // onto its own place, just above
      {2, 65, {}},           // just below itself
      {2, 295, {{{2}, 15}}}, // rows are 0..14 visible; the last mid is above
  };
  for (const auto& tc : cases) {
    reorderWindow w(15);
    w.drag(tc.row, tc.y);
    w.drop(tc.y);
    EXPECT_EQ(w.calls, tc.want) << "row " << tc.row << " to " << tc.y;
    EXPECT_EQ(w.buttonClicks, 0);
  }
}

TEST(ListReorder, AtIsTheCountBelowTheLastRow) {
  reorderWindow w(5);
  w.drag(1, 150);
  w.drop(150);
  EXPECT_EQ(w.calls, (calls{{{1}, 5}}));
  EXPECT_EQ(w.items, (std::vector<std::string>{"r0", "r2", "r3", "r4", "r1"}));
}

TEST(ListReorder, SelectedRowsTravelTogether) {
  reorderWindow w(10, true, true);
  w.next = [](listFrame& f) {
    f.choose(1);
    f.toggle(3);
  };
  w.frame();
  std::any v = w.s.frame.rowDragOf(3);
  EXPECT_EQ(std::any_cast<rowDrag>(v).rows, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(std::any_cast<rowDrag>(w.s.frame.rowDragOf(5)).rows, (std::vector<int64_t>{5}));
  w.drag(3, 175);
  ASSERT_NE(w.rt->drag, nullptr);
  EXPECT_EQ(std::any_cast<rowDrag>(w.rt->drag->value).dragCount(), 2);
  w.drop(175);
  EXPECT_EQ(w.calls, (calls{{{1, 3}, 9}}));
}

// Rows inserted above the dragged one mid-drag: the drop moves the row that
// was dragged, found again by its key, not the one now at its old index.
TEST(ListReorder, RowsInsertedMidDragMoveTheDraggedRow) {
  reorderWindow w(10);
  w.drag(2, 175);
  w.items.insert(w.items.begin(), {"new0", "new1"});
  w.frame();
  w.drop(175);
  ASSERT_EQ(w.calls.size(), 1u);
  EXPECT_EQ(w.calls[0].first, (std::vector<int64_t>{4}));
}

TEST(ListReorder, RefusesADropWhoseRowsAreGone) {
  struct {
    const char* name;
    bool keyed;
  } cases[] = {{"key gone", true}, {"count changed without keys", false}};
  for (const auto& tc : cases) {
    reorderWindow w(10, tc.keyed);
    w.drag(2, 175);
    w.items.erase(w.items.begin() + 2);
    w.frame();
    w.drop(175);
    EXPECT_TRUE(w.calls.empty()) << tc.name;
  }
}

// A drag auto-scrolls far past the source row: the list keeps the source
// row built, the release ends the drag, and a later click is a click.
TEST(ListReorder, SourceRowStaysBuiltWhileScrolledAway) {
  reorderWindow w(1000);
  w.drag(1, 295);
  uint64_t src = w.rt->drag->src;
  for (int i = 0; i < 200; ++i) w.frame();
  EXPECT_GT(w.s.first, 100) << "the list scrolled";
  EXPECT_NE(w.rt->stateOf(src), nullptr);
  w.drop(150);
  EXPECT_EQ(w.rt->drag, nullptr);
  ASSERT_EQ(w.calls.size(), 1u);
  EXPECT_EQ(w.calls[0].first, (std::vector<int64_t>{1}));
  w.calls.clear();
  w.click(50, 345);
  w.frame();
  EXPECT_EQ(w.buttonClicks, 1);
  EXPECT_TRUE(w.calls.empty());
}

TEST(ListReorder, DraggedRowDimsAndOthersAreRefused) {
  reorderWindow w(10);
  ListState other;
  rowDrag foreign{&other, {1}, {}, 10};
  state* list = nullptr;
  for (auto& [id, st] : w.rt->states) {
    if (st->accepts) list = st.get();
  }
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(list->accepts(std::any(foreign)));
  EXPECT_FALSE(list->accepts(std::any(3)));
  EXPECT_TRUE(list->accepts(std::any(w.s.frame.rowDragOf(1))));
  w.drag(1, 175);
  node* r = nullptr;
  for (const listRow& row : w.s.frame.rows) {
    if (row.i == 1) r = row.e;
  }
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->opacitySet);
  EXPECT_FLOAT_EQ(r->opacity, 0.4f);
}


// Twelve selected rows carry a "12" badge whose left edge is 10 points right
// of the pointer and whose bottom is 10 points above it; one row none.
TEST(ListReorder, BadgeCountsTheDraggedRows) {
  struct {
    int selected;
    bool badge;
  } cases[] = {{1, false}, {12, true}};
  for (const auto& tc : cases) {
    reorderWindow w(20, true, true);
    w.next = [&](listFrame& f) {
      for (int i = 0; i < tc.selected; ++i) f.toggle(i);
    };
    w.frame();
    w.drag(0, 260);
    ASSERT_NE(w.rt->drag, nullptr);
    Color accent = w.rt->passTheme.Accent;
    auto isAccent = [&](std::array<uint8_t, 4> p) {
      return std::abs(p[0] - accent.R) < 12 && std::abs(p[1] - accent.G) < 12 && std::abs(p[2] - accent.B) < 12;
    };
    // The badge's left end, half-way up a pill at least 16 points tall,
    // over an unselected row.
    EXPECT_EQ(isAccent(w.host->pixel(50 + 13, 260 - 18)), tc.badge) << tc.selected;
    EXPECT_FALSE(isAccent(w.host->pixel(50 + 8, 260 - 18))) << "left of the badge";
  }
}


// The insertion line sits on the top of the row the drop would go before:
// an 8-point dot at the list's left edge and a 2-point bar from 4 points on.
TEST(ListReorder, InsertionLineWhileOverTheList) {
  reorderWindow w(15);
  Color accent = w.rt->passTheme.Accent;
  auto isAccent = [&](std::array<uint8_t, 4> p) {
    return std::abs(p[0] - accent.R) < 12 && std::abs(p[1] - accent.G) < 12 && std::abs(p[2] - accent.B) < 12;
  };
  w.drag(2, 135);  // before row 7, whose top is at 140
  struct {
    int x, y;
    bool line;
  } probes[] = {{2, 137, true}, {200, 140, true}, {398, 140, true}, {200, 143, false}, {6, 145, false}, {200, 120, false}};
  for (const auto& p : probes) {
    EXPECT_EQ(isAccent(w.host->pixel(p.x, p.y)), p.line) << p.x << "," << p.y;
  }
  w.drop(135);
  EXPECT_FALSE(isAccent(w.host->pixel(200, 140))) << "no line once dropped";
}

}  // namespace
}  // namespace ui
