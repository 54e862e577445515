/*
 * Drives a list with row clicks, keys and whole frames, checks the selection, the lead row,
 * paging, type-ahead, edit requests and drop positions that result, and compares two painted
 * screens with stored images. The windows declare their list anew in the app callback, while the
 * ListState and the selection live outside it and carry over between frames. Steps within a test
 * therefore build on the ones before. Where a test changes what the list offers, it runs a frame
 * first, so that the next input meets a list built with the change.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "qelo/internal/platform/surface.h"
#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/list.h"
#include "qelo/ui/scroll.h"
#include "qelo/ui/textinput.h"
#include "testsupport/golden.h"
#include "testsupport/scene_file.h"

namespace ui {
namespace {

using inputtest::appWindow;

// A 400 × 300 list of rows 20 points tall. The input step runs the list's
// keyboard handling; each pass then runs whatever the test hands to the
// next pass (a click on a row, say).
struct selWindow : appWindow {
  ListState s;
  KeySet set;
  int64_t selected = -1;
  int64_t n;
  std::vector<std::string> labels;
  // Runs once, after the list is declared, with the frame of that pass.
  std::function<void(listFrame&)> next;

  // A single-selection window leaves s.Selection null, so the clicks and keys move only selected.
  explicit selWindow(int64_t rows, bool multi) : n(rows) {
    host->w = 400;
    host->h = 300;
    s.Selected = &selected;
    if (multi) s.Selection = &set;
    app = [this](Context& c) {
      List(c, &s, n).Size(400, 300).Rows([](ListRow r) { Column(*r.Context).Height(20); });
      if (next) {
        // Moved out and cleared before the call: a selection change makes the pass build again,
        // and a toggle left in place would then run twice and undo itself.
        auto f = std::move(next);
        next = nullptr;
        f(s.frame);
      }
    };
    frame();
  }
  void during(std::function<void(listFrame&)> f) {
    next = std::move(f);
    frame();
  }
  // Calls the list's click handling directly, without a pointer event, so a test can name a row
  // whether or not it is on screen.
  void clickRow(int64_t i, Modifiers m = 0) {
    during([=](listFrame& f) { f.click(i, m); });
  }
  // The list has no Key function, so its rows are looked up by index.
  std::set<int64_t> chosen() {
    std::set<int64_t> out;
    for (int64_t i = 0; i < n; ++i) {
      if (set.Has(AnyKey(i))) out.insert(i);
    }
    return out;
  }
  // Hides the fixture's pointer press of the same name; the frame is what makes the list handle
  // the key.
  void press(platform::Key k, platform::Modifiers m = 0) {
    key(k, m);
    frame();
  }
};

// The steps share one window. Command-click on 2 leaves the pivot there with span 0; Shift-click
// on 4 selects 2..4 and sets the span to 2. Shift-click on 3 then compares the old range 2..4 with
// the new 2..3 and drops only row 4, while row 0, outside both, stays. Control matches neither
// modifier test, so the last click chooses row 3 alone.
TEST(ListSelection, ClicksWithModifiers) {
  selWindow w(10, true);
  struct {
    int64_t row;
    Modifiers mods;
    std::set<int64_t> want;
  } steps[] = {
      {0, 0, {0}},                  // A
      {2, ModCommand, {0, 2}},      // Command-click C: the pivot moves to C
      {4, ModShift, {0, 2, 3, 4}},  // Shift-click E: C..E
      {3, ModShift, {0, 2, 3}},     // Shift-click D shrinks the range; A stays
      {3, ModControl, {3}},         // Ctrl plays no part
  };
  for (const auto& st : steps) {
    w.clickRow(st.row, st.mods);
    EXPECT_EQ(w.chosen(), st.want) << "click on " << st.row << " with " << int(st.mods);
    EXPECT_EQ(w.selected, st.row) << "the lead follows the click";
  }

  // Without a Selection, click goes to choose before it looks at the modifiers; toggle and extend
  // both need a Selection to write to.
  selWindow single(10, false);
  single.clickRow(3, ModCommand);
  EXPECT_EQ(single.selected, 3);
  single.clickRow(6, ModShift);
  EXPECT_EQ(single.selected, 6) << "single selection takes just the clicked row";
}

TEST(ListSelection, ARunOfSelectedRowsReadsAsOneBlock) {
  selWindow w(10, true);
  w.clickRow(2);
  w.clickRow(4, ModShift);
  w.clickRow(7, ModCommand);
  using radii = std::array<float, 4>;
  // A radius of zero would make rounded and square corners equal, and the cases below would prove
  // nothing.
  float r = w.rt->defaultTheme()->Radius;
  ASSERT_GT(r, 0);
  struct {
    int64_t row;
    radii want;
  } cases[] = {
      {2, {r, r, 0, 0}},  // the run's top
      {3, {0, 0, 0, 0}},
      {4, {0, 0, r, r}},  // the run's bottom
      {7, {r, r, r, r}},  // a lone selected row
      {5, {r, r, r, r}},
  };
  for (const auto& c : cases) {
    for (const listRow& row : w.s.frame.rows) {
      if (row.i == c.row) EXPECT_EQ(row.e->radius, c.want) << "row " << c.row;
    }
  }
  // Indexing the built rows by row number works here because all ten rows, 200 points in total,
  // fit in the 300-point list.
  EXPECT_EQ(w.s.frame.rows[3].e->checked, 2) << "selected rows report it";
  EXPECT_EQ(w.s.frame.rows[5].e->checked, 1);
  // Positions count from 1, so row 5 is number 6.
  EXPECT_EQ(w.s.frame.rows[5].e->setPos, 6) << "position in the set of all rows";
  EXPECT_EQ(w.s.frame.rows[5].e->setSize, 10);
  EXPECT_TRUE(w.s.frame.owner->choosesItems);
  EXPECT_TRUE(w.s.frame.owner->chooseMany);
}

TEST(ListSelection, KeysSkipHeaders) {
  selWindow w(12, true);
  // Rows 0, 5 and 10 become headers.
  w.s.Header = [](int64_t i) { return i % 5 == 0; };
  w.frame();
  // The point lies on row 0, now a header, so the click gives the list the focus and leaves no row
  // selected.
  w.click(10, 10);  // focus the list
  w.frame();
  w.press(platform::KeyDown);
  EXPECT_EQ(w.selected, 1) << "Down from no row picks the first that is no header";
  w.clickRow(4);
  w.press(platform::KeyDown);
  EXPECT_EQ(w.selected, 6) << "header 5 is stepped over";
  // The Down before this chose row 6 and made it the pivot. Shift-Up steps from 6 over header 5 to
  // 4, and the extension covers 4..6 without the header.
  w.press(platform::KeyUp, ModShift);
  EXPECT_EQ(w.chosen(), (std::set<int64_t>{4, 6})) << "a range leaves its header out";
  w.press(platform::KeyA, ModCommand);
  EXPECT_EQ(w.chosen(), (std::set<int64_t>{1, 2, 3, 4, 6, 7, 8, 9, 11}));
  w.press(platform::KeyHome);
  EXPECT_EQ(w.selected, 1);
  w.press(platform::KeyEnd);
  EXPECT_EQ(w.selected, 11);
  // step finds no row after 11 and returns -1, so navigate only scrolls the current row into view.
  w.press(platform::KeyDown);
  EXPECT_EQ(w.selected, 11) << "nothing past the last row";
}

// Fifteen rows of 20 points fill the 300-point viewport, so from row 3 the first Page Down stops
// at row 14. From that edge the next one adds a viewport to the row's top, 280 + 300 = 580, which
// falls in row 29. Page Up from there goes to the first visible row, as the current row is below
// it.
TEST(ListSelection, PageDownGoesToTheEdgeThenAViewport) {
  selWindow w(100, false);
  w.click(10, 10);
  w.frame();
  w.clickRow(3);
  w.press(platform::KeyPageDown);
  EXPECT_EQ(w.selected, 14) << "the last visible row";
  w.press(platform::KeyPageDown);
  EXPECT_EQ(w.selected, 29) << "one viewport further";
  w.press(platform::KeyPageUp);
  EXPECT_EQ(w.selected, w.s.first) << "back to the first visible row";
}

TEST(ListSelection, TypeAheadMatchesLabelStarts) {
  selWindow w(6, false);
  w.labels = {"apple", "Banana", "bob", "Boat", "blue", "cherry"};
  // Type-ahead works only for a list with a Label; the frame after this builds the list with it.
  w.s.Label = [&w](int64_t i) { return w.labels[size_t(i)]; };
  w.frame();
  w.click(10, 10);
  w.frame();
  struct {
    int64_t pause;  // ms
    platform::Key key;
    // The row expected after the key. One letter, or the same letter repeated, searches from the
    // row after the current one; "bo" searches from the current row itself, passes over Banana and
    // finds bob. The search wraps, so "bbb" from row 4 passes cherry and apple to reach row 1.
    // Case is ignored throughout.
    int64_t want;
  } steps[] = {
      {0, platform::KeyA + 1, 1},      // "b": Banana
      {300, platform::KeyA + 14, 2},   // "bo": bob
      {1000, platform::KeyA + 1, 3},   // a new "b" after a pause: Boat
      {100, platform::KeyA + 1, 4},    // "bb": the next b row
      {100, platform::KeyA + 1, 1},    // "bbb": round again to Banana
  };
  for (const auto& st : steps) {
    // Milliseconds times 1,000,000 gives nanoseconds. The clock is moved by hand, so the pause
    // that starts a new text takes no real time.
    w.clk.Advance(base::Duration(st.pause * 1000000));
    w.press(st.key);
    EXPECT_EQ(w.selected, st.want) << "key " << st.key << " after " << st.pause << " ms";
  }
}

// A list of 100 rows whose rows can be renamed in place when offer is set:
// the row being renamed shows a text input, which a handle focuses.
struct renameWindow : appWindow {
  ListState s;
  int64_t selected = -1;
  bool offer = true;
  // The default -1 equals no index, so every row may offer editing.
  int64_t fixed = -1;  // a row that offers no editing
  std::vector<std::string> names;
  std::vector<int64_t> asked;  // each row that took up a request
  int64_t renaming = -1;
  Handle field;
  uint64_t input = 0;
  int submits = 0;
  bool focused = false;

  renameWindow() {
    host->w = 400;
    host->h = 300;
    s.Selected = &selected;
    for (int i = 0; i < 100; ++i) names.push_back("row " + std::to_string(i));
    app = [this](Context& c) {
      Element l = List(c, &s, 100).Size(400, 300).Rows([this](ListRow r) {
        // OfferEdit comes last so that it is not called for a row that must not offer. It returns
        // true for the row that takes up the request, which then switches to a text input in this
        // same pass.
        if (offer && r.Index != fixed && r.OfferEdit()) {
          asked.push_back(r.Index);
          renaming = r.Index;
          field.Focus();
        }
        Column(*r.Context).Height(20).Children([&] {
          if (renaming == r.Index) {
            input = TextInput(*r.Context, &names[size_t(r.Index)]).Bind(&field).ID();
          } else {
            Text(*r.Context, names[size_t(r.Index)]);
          }
        });
      });
      if (l.Submitted()) ++submits;
      // Tried in each pass until it succeeds, then never again, since a later call would take the
      // focus back from the text input.
      if (!focused) focused = s.Focus(c);
    };
    frame();
    frame();
  }
};

TEST(ListSelection, F2OrEnterAsksTheCurrentRowToEdit) {
  constexpr platform::Key F2 = platform::KeyF1 + 1;
  struct row {
    const char* name;
    bool offer;
    platform::Key key;
    int64_t current;
    std::vector<int64_t> asked;
    int submits;
  };
  for (const row& r : {
           row{"F2 on a row far below", true, F2, 50, {50}, 0},
           row{"Enter on a row far below", true, platform::KeyEnter, 50, {50}, 0},
           row{"F2 on a row shown", true, F2, 5, {5}, 0},
           row{"Enter, rows offering nothing", false, platform::KeyEnter, 5, {}, 1},
           row{"F2, rows offering nothing", false, F2, 5, {}, 0},
       }) {
    renameWindow w;
    w.offer = r.offer;
    // The constructor built its frames with offer set; this one lets the list learn whether its
    // rows still offer editing before a key arrives.
    w.frame();
    // Row 50 must start out of view, or the cases far below would not show that the request
    // scrolls to it.
    ASSERT_LT(w.s.last, 50);
    // Written directly, as an application might, so the list does not scroll to the row until the
    // key is handled.
    w.selected = r.current;
    w.frame();
    w.key(r.key);
    w.frame();
    EXPECT_EQ(w.asked, r.asked) << r.name;
    EXPECT_EQ(w.submits, r.submits) << r.name;
    if (r.asked.empty()) continue;
    EXPECT_LE(w.s.first, r.current) << r.name << ": the row is scrolled into view";
    EXPECT_GE(w.s.last, r.current) << r.name << ": the row is scrolled into view";
    EXPECT_EQ(w.rt->focused, w.input) << r.name << ": the row shows a text input, focused";
    const state* in = w.rt->stateOf(w.input);
    EXPECT_TRUE(in && (in->flags & flagEditable)) << r.name;
    // A further frame without input shows that the request is not answered a second time.
    w.frame();
    EXPECT_EQ(w.asked, r.asked) << r.name << ": taken up once";
  }
}

// The other rows still offer editing, so Enter becomes an edit request for row 50 and not a
// submit. Row 50 declines it, and the request must be gone by the time the row starts to offer.
TEST(ListSelection, AnEditRequestNoRowTakesUpLapses) {
  renameWindow w;
  w.fixed = 50;
  w.frame();
  w.selected = 50;
  w.frame();
  w.key(platform::KeyEnter);
  w.frame();
  EXPECT_TRUE(w.asked.empty());
  EXPECT_EQ(w.submits, 0) << "Enter asked for an edit";
  w.fixed = -1;
  w.frame();
  w.frame();
  EXPECT_TRUE(w.asked.empty()) << "a row that offers editing later does not open on the old key";
}

TEST(ListSelection, DraggedRowsAndDropIndex) {
  selWindow w(10, true);
  w.clickRow(2);
  w.clickRow(5, ModCommand);
  w.clickRow(7, ModCommand);
  w.during([](listFrame& f) {
    EXPECT_EQ(f.dragged(3), std::vector<int64_t>{3}) << "an unselected row drags alone";
    EXPECT_EQ(f.dragged(5), (std::vector<int64_t>{2, 5, 7})) << "a selected row drags the selection";
    // Row middles lie at 10, 30 and so on to 190, and the drop goes before the first row whose
    // middle is below y. So 9 gives row 0, 11 and 25 give row 1, and 195, past the last middle,
    // gives the row count, 10.
    struct {
      float y;
      int64_t at;
    } cases[] = {{-5, 0}, {9, 0}, {11, 1}, {25, 1}, {195, 10}, {1000, 10}};
    for (const auto& c : cases) EXPECT_EQ(f.dropAt(c.y), c.at) << "y = " << c.y;
  });
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// A list with section headers, a selected run of rows and the lead ring on
// an unselected row, scrolled so that the section's header is pinned; at
// scale 2, once with English and once with Simplified Chinese labels.
testsupport::RGBAImage listScreen(const std::vector<std::string>& names) {
  appWindow w;
  w.host->w = 220;
  w.host->h = 150;
  w.host->scale = 2;
  ListState s;
  KeySet set;
  int64_t lead = -1;
  s.Selected = &lead;
  s.Selection = &set;
  s.Header = [](int64_t i) { return i % 6 == 0; };
  s.Label = [&](int64_t i) { return names[size_t(i) % names.size()] + " " + std::to_string(i); };
  std::function<void(listFrame&)> next;
  uint64_t listID = 0;
  w.app = [&](Context& c) {
    Element l = List(c, &s, 30).Size(220, 150).Background(Color{255, 255, 255, 255});
    listID = l.ID();
    l.Rows([&](ListRow r) {
      Element row = Column(*r.Context).PaddingX(8).Height(24).Justify(AlignCenter);
      if (s.Header(r.Index)) row.Background(Color{241, 245, 249, 255});
      row.Children([&] { Text(*r.Context, s.Label(r.Index)); });
    });
    if (next) {
      auto f = std::move(next);
      next = nullptr;
      f(s.frame);
    }
  };
  w.frame();
  // Selects rows 8 to 10, which lie between the headers 6 and 12.
  next = [](listFrame& f) {
    f.click(8, 0);
    f.extend(10);
  };
  w.frame();
  // Moves the lead to row 11 without touching the selected set, so the ring and the selection
  // appear on different rows.
  next = [](listFrame& f) { f.lead(11, false); };
  w.frame();
  w.rt->focused = listID;
  w.rt->focusVisible = true;
  state* ls = w.rt->stateOf(listID);
  // scrollBy takes a distance, so subtracting the present offset ends at 160 wherever the earlier
  // steps scrolled. Header 6 spans 144 to 168 and is then partly past the top edge, while rows 8
  // to 11, from 192 to 288, are fully in view.
  ui::scrollBy(ls, 0, float(160 - ls->scrollY));
  w.frame();
  return testsupport::FromBGRA(w.host->image);
}

// The two screens differ only in their labels, which repeat every three rows: row 8 takes the
// third name and reads "Label printer 8" in the English one.
TEST(ListScreens, SelectedRunLeadRingAndPinnedHeader) {
  EXPECT_TRUE(testsupport::MatchesGolden(listScreen({"Front desk", "Warehouse", "Label printer"}), "list_english.png",
                                         {.MaxDiff = 2, .Pixels = 0}));
  EXPECT_TRUE(testsupport::MatchesGolden(listScreen({"前台打印机", "仓库", "标签打印机"}), "list_chinese.png",
                                         {.MaxDiff = 2, .Pixels = 0}));
}

}  // namespace
}  // namespace ui
