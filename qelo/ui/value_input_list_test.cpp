/*
 * Drives a list through whole frames with pointer events and checks what clicks on its rows do to
 * selection, focus and submission. The fixture's build function reads the disabled flag and
 * collects submits each time it runs, so a test sets the flag, runs a frame and only then clicks.
 */
#include <gtest/gtest.h>

#include <set>

#include "qelo/internal/platform/surface.h"
#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/list.h"

namespace ui {
namespace {

using inputtest::appWindow;

// Ten 20-point rows in a 400 × 300 list driven by real pointer events; the
// multi-selection set reaches the list through its Selection option.
struct clickedList : appWindow {
  ListState s;
  KeySet set;
  int64_t selected = -1;
  bool multi = false, disabled = false;
  // Combined with "or" over the builds, so a submit seen in one build is not lost when a later one
  // answers no.
  bool submitted = false, rowSubmitted = false;
  Element list;
  uint64_t listID = 0;

  explicit clickedList(bool many) : multi(many) {
    host->w = 400;
    host->h = 300;
    s.Selected = &selected;
    app = [this](Context& c) {
      list = List(c, &s, 10);
      listID = list.ID();
      if (multi) list.Selection(&set);
      list.Size(400, 300).Disabled(disabled).Rows([this](ListRow r) {
        Element cell = Column(*r.Context).Height(20);
        rowSubmitted = rowSubmitted || cell.Submitted();
      });
      submitted = submitted || list.Submitted();
    };
    frame();
  }
  void clickRow(int64_t i, platform::Modifiers m = 0) {
    // Aims at the middle of the row: row 3 spans 60 to 80, so y is 70.
    double y = 20.0 * double(i) + 10;
    press(50, y, 0, m);
    release(50, y);
    frame();
  }
  std::set<int64_t> chosen() const {
    std::set<int64_t> out;
    for (int64_t i = 0; i < 10; ++i) {
      if (set.Has(AnyKey(i))) out.insert(i);
    }
    return out;
  }
};

TEST(ListRowInput, ClicksSelectAndFocusTheList) {
  clickedList w(false);
  w.clickRow(3);
  EXPECT_EQ(w.selected, 3);
  EXPECT_EQ(w.rt->focused, w.listID) << "a click on a row focuses its list";
  w.clickRow(5);
  EXPECT_EQ(w.selected, 5);
  EXPECT_FALSE(w.submitted) << "single clicks on different rows submit nothing";
}

TEST(ListRowInput, SelectionOptionMakesClicksMultiSelect) {
  clickedList w(true);
  w.clickRow(1);
  w.clickRow(4, platform::ModCommand);
  // The range runs from the row clicked before, 4, up to 6, while row 1 stays chosen.
  w.clickRow(6, platform::ModShift);
  EXPECT_EQ(w.chosen(), (std::set<int64_t>{1, 4, 5, 6})) << "the row's press modifiers reach the selection";
  EXPECT_EQ(w.selected, 6);
}

TEST(ListRowInput, DoubleClickSubmitsTheListNotTheRow) {
  clickedList w(false);
  w.clickRow(2);
  w.clickRow(2);
  EXPECT_TRUE(w.submitted);
  EXPECT_FALSE(w.rowSubmitted);
  EXPECT_EQ(w.selected, 2);
}

TEST(ListRowInput, DisabledListTakesNoClicks) {
  clickedList w(true);
  w.disabled = true;
  // Builds the list as disabled before the first click arrives.
  w.frame();
  w.clickRow(2);
  w.clickRow(2);
  EXPECT_EQ(w.selected, -1);
  EXPECT_TRUE(w.chosen().empty());
  EXPECT_FALSE(w.submitted);
}

}  // namespace
}  // namespace ui
