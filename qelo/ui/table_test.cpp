// Tables: the display order and widths from the user's arrangement, and the
// header's move, resize, fit and sort behaviour driven by pointer input.
#include "qelo/ui/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelo/ui/gpu_parity_test.h"
#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/list.h"
#include "qelo/ui/local.h"
#include "qelo/ui/toggle.h"
#include "standin/control/access.h"
#include "testsupport/golden.h"
#include "testsupport/scene_file.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using inputtest::appWindow;
using inputtest::Box;

// The layout cases hand declared columns and a saved arrangement straight to TableLayout and
// compare the result. The header and row cases build a table in a test window, send pointer input
// and run a frame, so that the table handles the input before anything is checked. They then read
// the ListState the application owns, the node tree for what was declared, and the per-node state
// for laid-out positions. The last cases look at the same behaviour through the accessibility tree
// and through drawn images.
TableColumn col(const std::string& title, float width = 0) { return TableColumn{.Title = title, .Width = width}; }

// Joins each title to its declared index, so two columns that share a title can still be told
// apart: "x1" and "x2" are different columns named x.
std::vector<std::string> titles(const std::vector<TableColumn>& cols, const std::vector<int64_t>& order) {
  std::vector<std::string> out;
  for (int64_t k : order) out.push_back(cols[size_t(k)].Title + std::to_string(k));
  return out;
}

// Saved names become declared indices, and columns the order leaves out follow in declared order:
// {"b", "x", "a"} over a, b, c gives 1, 0, then 2. With a fixed, {"c", "a", "b"} leaves a in slot
// 0 and c and b fill the other slots in their saved order.
TEST(TableLayout, ArrangeFollowsTheSavedOrderAroundFixedColumns) {
  TableColumn fixedA = col("a");
  fixedA.Fixed = true;
  struct {
    const char* name;
    std::vector<TableColumn> cols;
    std::vector<std::string> order;
    std::vector<std::string> want;
  } cases[] = {
      {"unknown entries are skipped, missing columns go last", {col("a"), col("b"), col("c")}, {"b", "x", "a"},
       {"b1", "a0", "c2"}},
      {"a fixed column keeps its place", {fixedA, col("b"), col("c")}, {"c", "a", "b"}, {"a0", "c2", "b1"}},
      {"an empty order is the declared one", {col("a"), col("b"), col("c")}, {}, {"a0", "b1", "c2"}},
      {"a repeated entry counts once", {col("a"), col("b"), col("c")}, {"c", "c", "a"}, {"c2", "a0", "b1"}},
      {"a shared identity places the first column only", {col("a"), col("x"), col("x")}, {"x", "a"},
       {"x1", "a0", "x2"}},
  };
  for (const auto& k : cases) {
    TableLayout l{.Order = k.order};
    EXPECT_EQ(titles(k.cols, l.arrange(k.cols)), k.want) << k.name;
  }
}

// A saved width replaces the declared one before the bounds apply, so a saved 10 under a minimum
// of 40 reads as 40. A saved 0 still counts as saved: it hides the declared 100 and the default of
// 60 is used.
TEST(TableLayout, WidthTakesSavedWidthsWithinTheBounds) {
  auto with = [](TableColumn c, float min, float max, bool fixed = false) {
    c.MinWidth = min;
    c.MaxWidth = max;
    c.Fixed = fixed;
    return c;
  };
  struct {
    const char* name;
    TableColumn c;
    std::map<std::string, float> saved;
    float want;
  } cases[] = {
      {"flexible: the default", col("a"), {}, 60},
      {"flexible: a larger minimum", with(col("a"), 80, 0), {}, 80},
      {"capped at the maximum", with(col("a", 500), 0, 300), {}, 300},
      {"never below 16", col("a", 5), {}, 16},
      {"a saved width", col("a", 100), {{"a", 140}}, 140},
      {"a saved width below the minimum", with(col("a", 100), 40, 0), {{"a", 10}}, 40},
      {"a saved width of a fixed column is ignored", with(col("a", 100), 0, 0, true), {{"a", 140}}, 100},
      {"a saved zero makes the column flexible", col("a", 100), {{"a", 0}}, 60},
      {"the identity is the ID when there is one", TableColumn{.Title = "a", .ID = "k", .Width = 90},
       {{"a", 10}, {"k", 120}}, 120},
  };
  for (const auto& k : cases) {
    TableLayout l{.Widths = k.saved};
    EXPECT_EQ(l.width(k.c, 60), k.want) << k.name;
  }
}

// A table filling a 400 × 200 box at the window's origin, spacing 4: the
// header is 32 high and each resize handle is the 8 points at a header
// cell's right edge.
struct tableWindow {
  appWindow w;
  Theme t = LightTheme();
  ListState s;
  SortOrder sort;
  // The table is built anew from cols, s and cell, so a test can change them after construction
  // and the next build picks them up.
  std::vector<TableColumn> cols;
  int64_t rows = 3;
  node* table = nullptr;
  std::vector<uint64_t> headers;  // header cell ids by declared column
  // Counts the builds in which the table reported a change of sort; it is never reset, so expected
  // values add up over a test.
  int changes = 0;
  TableCell cell = [](int64_t, int64_t) {};

  // The application closure captures this and the theme is passed by address, so the window must
  // stay where it was constructed.
  tableWindow() {
    w.host->w = 500;
    w.host->h = 300;
    t.Spacing = 4;
    w.app = [this](Context& c) {
      c.SetTheme(&t);
      Box(c, 0, 0, 400, 200).Children([&] {
        // Goes through the cell member at call time instead of passing it on, which lets a test
        // assign its own cell after the constructor has run.
        Element e = Table(c, &s, cols, rows, [this](int64_t r, int64_t k) { cell(r, k); }).Fill();
        table = e.resolve();
        if (e.Changed()) ++changes;
      });
    };
  }
  void frame() { w.frame(); }
  // Reads the table's drag record from the state kept under the key "drag" on its node. It needs a
  // frame first, because table is null until the application has run.
  tableDrag& drag() { return *coreLocal<tableDrag>(table, "drag", [] { return tableDrag{}; }); }
  // The laid-out header cells, left to right.
  std::vector<state*> headerCells() {
    std::vector<state*> out;
    // The header is the table's first child and its children are the cells. Nodes carry what was
    // declared; the state found by id carries the laid-out position and size.
    for (node* ch = table->first->first; ch; ch = ch->next) out.push_back(w.rt->stateOf(ch->id));
    return out;
  }
};

// Every column is sortable and the sort starts on a, so a release on b's header that was mistaken
// for a click would show up as a sort by b.
TEST(TableHeader, DragSwapsPastHalfTheNeighbourAndNeverSorts) {
  tableWindow tw;
  tw.cols = {col("a", 100), col("b", 100), col("c", 100), col("d", 100)};
  for (TableColumn& c : tw.cols) c.Sortable = true;
  tw.sort = SortOrder{"a"};
  tw.s.Sort = &tw.sort;
  tw.frame();
  tw.w.press(150, 16);
  tw.frame();
  tw.w.move(152, 16);
  tw.frame();
  EXPECT_FALSE(tw.drag().moving) << "2 points is below the move threshold";
  // b was pressed at 150, so the pointer is now 51 points to the right, just past half of c's 100.
  tw.w.move(201, 16);
  tw.frame();
  EXPECT_EQ(tw.s.Columns.Order, (std::vector<std::string>{"a", "c", "b", "d"}));
  // The swap moves b's own place 100 points to the right while the pointer stays put, so the
  // offset becomes 51 - 100 = -49.
  EXPECT_EQ(tw.drag().dx, -49);
  EXPECT_TRUE(tw.drag().moving);
  // Another 100 points turn -49 into 51, which passes half of d and swaps again, back to -49. This
  // shows that the offset is carried correctly across swaps.
  tw.w.move(301, 16);
  tw.frame();
  EXPECT_EQ(tw.s.Columns.Order, (std::vector<std::string>{"a", "c", "d", "b"}));
  EXPECT_EQ(tw.drag().dx, -49);
  tw.w.release(301, 16);
  tw.frame();
  EXPECT_EQ(tw.sort.Column, "a") << "the release of a move does not sort";
  EXPECT_EQ(tw.changes, 0);
  EXPECT_TRUE(tw.drag().id.empty());
}

// b is dragged 110 points, well past half of its neighbour c, so only c being fixed can prevent
// the swap.
TEST(TableHeader, AMovableColumnNeverPassesAFixedOne) {
  tableWindow tw;
  tw.cols = {col("a", 100), col("b", 100), col("c", 100)};
  tw.cols[2].Fixed = true;
  tw.frame();
  tw.w.press(150, 16);
  tw.frame();
  tw.w.move(260, 16);
  tw.frame();
  EXPECT_TRUE(tw.drag().moving);
  // An order that is still empty shows that nothing was stored at all, not merely that the
  // declared order was written back.
  EXPECT_TRUE(tw.s.Columns.Order.empty());
  tw.w.release(260, 16);
  EXPECT_EQ(tw.table->first->first->next->next->nchild, 1) << "a fixed column has no resize handle";
  tw.w.press(250, 16);  // the fixed column's header does not move
  tw.frame();
  tw.w.move(150, 16);
  tw.frame();
  EXPECT_TRUE(tw.drag().id.empty());
  EXPECT_TRUE(tw.s.Columns.Order.empty());
}

TEST(TableHeader, ResizingFreezesTheFlexibleColumnsBeforeIt) {
  tableWindow tw;
  tw.cols = {col("a"), col("b"), col("c", 100), col("d")};
  tw.frame();
  // a, b and d share the 300 points c leaves: 100 each.
  ASSERT_EQ(tw.headerCells()[0]->w, 100);
  // An entry that matches no column has to survive the resize, since the widths are copied and
  // extended, not rebuilt from the columns.
  tw.s.Columns.Widths = {{"unrelated", 1}};
  TableLayout before = tw.s.Columns;
  // c spans 200 to 300, so its handle covers 292 to 300. Moving from 296 to 316 adds 20 to its
  // 100. The flexible a and b are stored at their current 100 so that c's left edge stays where it
  // is; d lies after c and stays flexible.
  tw.w.press(296, 16);
  tw.frame();
  tw.w.move(316, 16);
  tw.frame();
  EXPECT_EQ(tw.s.Columns.Widths,
            (std::map<std::string, float>{{"a", 100}, {"b", 100}, {"c", 120}, {"unrelated", 1}}));
  EXPECT_EQ(before.Widths, (std::map<std::string, float>{{"unrelated", 1}}))
      << "the application's previous layout stays as it was";
  // One more frame lays the header out with the stored widths. The three stored columns take 320
  // of the 400 points, which leaves 80 for d.
  tw.frame();
  std::vector<state*> cells = tw.headerCells();
  EXPECT_EQ(cells[2]->w, 120);
  EXPECT_EQ(cells[3]->w, 80) << "the flexible column after it gives way";
  EXPECT_TRUE(tw.drag().id.empty()) << "a resize is no header drag";
}

TEST(TableHeader, DoubleClickingTheHandleFitsTheColumnToItsWidestCell) {
  tableWindow tw;
  tw.cols = {col("Name", 200), col("Pages", 100)};
  tw.cols[1].MaxWidth = 100;
  // Cells are padded 10 points on each side: a 117-point box measures 137.
  tw.cell = [&](int64_t r, int64_t k) {
    // The cell callback is given only a row and a column, so the context comes from the window's
    // runtime.
    Context& c = *tw.w.rt->public_;
    // Only row 1 of Name is wide. The fit has to look at every row's cell, not just the first, to
    // reach 117 + 20 = 137.
    Row(c).Size(k == 0 ? (r == 1 ? 117 : 40) : 117, 10);
  };
  tw.frame();
  // Name ends at 200, so 196 is the middle of its handle. The two clicks come with no frame
  // between them and count as a double click.
  tw.w.click(196, 16);
  tw.w.click(196, 16);
  tw.frame();
  EXPECT_EQ(tw.s.Columns.Widths, (std::map<std::string, float>{{"Name", 137}}));
  EXPECT_EQ(tw.headerCells()[0]->w, 137) << "the fitted width shows in the same frame";
  EXPECT_TRUE(tw.drag().fit.empty());
  tw.frame();
  EXPECT_EQ(tw.headerCells()[0]->w, 137);

  // Name shrank from 200 to 137, which moves the handle of Pages left by 63 points, from 296 to
  // 233.
  tw.w.click(296 - 63, 16);  // Pages now starts at 137
  tw.w.click(296 - 63, 16);
  tw.frame();
  EXPECT_EQ(tw.s.Columns.Widths.at("Pages"), 137) << "stored as measured";
  tw.frame();
  EXPECT_EQ(tw.headerCells()[1]->w, 100) << "read back within the maximum";
}

// The clicks build on one another: b takes over from a in ascending order, a second click on b
// turns it round, c does nothing, and a starts ascending again. The change count stays at 2 for
// the click on c.
TEST(TableHeader, EachClickSortsOnceAndOnlySortableColumnsSort) {
  tableWindow tw;
  tw.cols = {col("a", 100), col("b", 100), col("c", 100)};
  tw.cols[0].Sortable = tw.cols[1].Sortable = true;
  tw.sort = SortOrder{"a"};
  tw.s.Sort = &tw.sort;
  tw.frame();
  struct {
    float x;
    std::string column;
    bool descending;
    int changes;
  } clicks[] = {
      {150, "b", false, 1},
      {150, "b", true, 2},
      {250, "b", true, 2},  // c is not sortable
      {50, "a", false, 3},
  };
  for (const auto& k : clicks) {
    tw.w.click(k.x, 16);
    tw.frame();
    EXPECT_EQ(tw.sort.Column, k.column) << k.x;
    EXPECT_EQ(tw.sort.Descending, k.descending) << k.x;
    EXPECT_EQ(tw.changes, k.changes) << k.x;
    std::vector<int8_t> marks;
    for (node* ch = tw.table->first->first; ch; ch = ch->next) marks.push_back(ch->sort);
    // A header node's sort mark is 1 for ascending, 2 for descending and 0 for a column that is
    // not the sorted one.
    int8_t mark = k.descending ? 2 : 1;
    EXPECT_EQ(marks, (std::vector<int8_t>{k.column == "a" ? mark : int8_t(0), k.column == "b" ? mark : int8_t(0),
                                          0}));
  }
}

TEST(TableHeader, WithoutASortOrderThereAreNoArrowsAndNoSorting) {
  tableWindow tw;
  tw.cols = {col("a", 100), col("b", 100)};
  tw.cols[0].Sortable = true;
  tw.frame();
  tw.w.click(50, 16);
  tw.frame();
  EXPECT_EQ(tw.changes, 0);
  node* first = tw.table->first->first;
  EXPECT_EQ(first->nchild, 2) << "the title and the resize handle, no arrow";
  EXPECT_EQ(first->sort, 0);
}

// The order c, a, b makes the display indices 2, 0, 1, and ordinary rows call the cell in that
// sequence. Row 0 is a group header: its cell is called once, with column 0, although column 2 is
// displayed first.
TEST(TableRows, CellsComeInDisplayOrderAndAGroupHeaderSpansTheRow) {
  tableWindow tw;
  tw.cols = {col("a", 100), col("b", 100), col("c", 100)};
  tw.s.Columns.Order = {"c", "a", "b"};
  tw.s.Header = [](int64_t i) { return i == 0; };
  std::vector<std::pair<int64_t, int64_t>> calls;
  tw.cell = [&](int64_t r, int64_t k) { calls.emplace_back(r, k); };
  tw.frame();
  EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {1, 2}, {1, 0}, {1, 1}, {2, 2}, {2, 0}, {2, 1}}));
  node* body = tw.table->last;
  node* group = body->first->first;
  EXPECT_TRUE(group->bg == tw.t.Surface);
  EXPECT_EQ(group->ts.weight, 600);
  EXPECT_EQ(body->rowMinW, 300) << "rows are never narrower than the columns";
}

// The sizes are multiples of the spacing: header 8, vertical padding 1.5, horizontal padding 2.5,
// flexible minimum 15 and handle 2. At 3.5 that gives 28, 5.25, 8.75, 52.5 and 7. A spacing of
// zero or less gives the same sizes as 4.
TEST(TableRows, MetricsFollowTheSpacingUnit) {
  struct {
    float spacing;
    float header, padY, padX, flexible, handle;
  } cases[] = {{3.5f, 28, 5.25f, 8.75f, 52.5f, 7}, {0, 32, 6, 10, 60, 8}, {-2, 32, 6, 10, 60, 8}};
  for (const auto& k : cases) {
    tableWindow tw;
    tw.t.Spacing = k.spacing;
    tw.cols = {col("a"), col("b", 100)};
    tw.frame();
    node* header = tw.table->first;
    node* flexible = header->first;
    EXPECT_EQ(header->height.v, k.header) << k.spacing;
    EXPECT_EQ(flexible->pad, (std::array<float, 4>{k.padY, k.padX, k.padY, k.padX})) << k.spacing;
    EXPECT_EQ(flexible->minW.v, k.flexible) << k.spacing;
    EXPECT_EQ(flexible->last->width.v, k.handle) << k.spacing;
    // The flexible column counts with its minimum and b with its declared 100, so a spacing of 3.5
    // gives 152.5.
    EXPECT_EQ(tw.table->last->rowMinW, k.flexible + 100) << k.spacing;
  }
}

TEST(TableRows, WithoutAListStateTheTableKeepsItsOwnArrangement) {
  appWindow w;
  w.host->w = 500;
  std::vector<TableColumn> cols = {col("a", 100), col("b", 100)};
  cols[0].Sortable = true;
  node* table = nullptr;
  w.app = [&](Context& c) {
    Box(c, 0, 0, 400, 100).Children([&] { table = Table(c, nullptr, cols, 1, [](int64_t, int64_t) {}).Fill().resolve(); });
  };
  w.frame();
  // Column a ends at 100, so this lands on its handle, and the 30 points of movement make it 130.
  // The width has to last over the later frames although the application holds no state for it.
  w.press(96, 16);
  w.frame();
  w.move(126, 16);
  w.frame();
  w.release(126, 16);
  w.frame();
  EXPECT_EQ(w.rt->stateOf(table->first->first->id)->w, 130);
  w.click(50, 16);
  w.frame();
  EXPECT_EQ(table->first->first->sort, 0) << "no sort order, no sorting";
}

TEST(TableAccess, RowsCellsAndTheSortReachTheAssistiveClient) {
  ListState s;
  SortOrder sort{"name"};
  s.Sort = &sort;
  std::vector<TableColumn> cols = {{.Title = "Name", .ID = "name", .Width = 120, .Sortable = true},
                                   {.Title = "Pages", .ID = "pages", .Width = 80, .Sortable = true}};
  const char* names[] = {"Invoice", "Label"};
  testsupport::UIWindow w([&](Context& c) {
    Column(c).Size(300, 200).Children([&] {
      Table(c, &s, cols, 2, [&](int64_t r, int64_t k) { Text(c, k == 0 ? names[r] : std::to_string(r + 1)); })
          .Fill();
    });
  });
  ASSERT_TRUE(w.NextFrame());
  std::string tree = w.Accessibility();
  EXPECT_NE(tree.find("AXTable"), std::string::npos) << tree;
  EXPECT_NE(tree.find("AXRow:AXTableRow"), std::string::npos) << tree;
  EXPECT_NE(tree.find("AXCell"), std::string::npos) << tree;
  EXPECT_NE(tree.find("\"Invoice\""), std::string::npos) << tree;

  // Walks the accessibility tree from the root with an explicit stack and returns the first cell
  // whose description or title is the label. When there is none it records a failure and returns
  // 0, which the caller has to check before using the element.
  auto find = [&](const std::string& label) {
    std::vector<uintptr_t> todo = standin::access::Children(standin::access::Root(w.Handle()));
    while (!todo.empty()) {
      uintptr_t e = todo.back();
      todo.pop_back();
      if (standin::access::Attribute(e, "AXRole") == "AXCell" &&
          (standin::access::Attribute(e, "AXDescription") == label ||
           standin::access::Attribute(e, "AXTitle") == label)) {
        return e;
      }
      for (uintptr_t ch : standin::access::Children(e)) todo.push_back(ch);
    }
    ADD_FAILURE() << "no cell " << label << " in\n" << w.Accessibility();
    return uintptr_t(0);
  };
  uintptr_t name = find("Name"), pages = find("Pages");
  ASSERT_NE(name, 0u);
  ASSERT_NE(pages, 0u);
  // The sort names a column by its ID, "name", while the cell is found by its title. Ascending
  // reads as 1 and an unsorted column as 0.
  EXPECT_EQ(standin::access::Attribute(name, "AXSortDirection"), "1");
  EXPECT_EQ(standin::access::Attribute(pages, "AXSortDirection"), "0");
  // Sorts through the accessibility press action, with no pointer involved.
  EXPECT_TRUE(standin::access::Perform(pages, "AXPress"));
  w.NextFrame();
  EXPECT_EQ(sort.Column, "pages");
  w.NextFrame();
  // Looks the cells up again after another frame, so the check does not depend on elements
  // obtained before the sort changed.
  EXPECT_EQ(standin::access::Attribute(find("Pages"), "AXSortDirection"), "1");
  EXPECT_EQ(standin::access::Attribute(find("Name"), "AXSortDirection"), "0");
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// Labels for one language. printers and states run in parallel, one entry per row, and columns
// needs three entries.
struct screenLabels {
  std::vector<std::string> segments, columns, printers, states;
};

// A segmented control over a table sorted by its first column, with the
// pointer resting on the first column's resize handle, at scale 2.
testsupport::RGBAImage tableScreen(const screenLabels& l, const scene::Scene** drawn, appWindow& w) {
  w.host->w = 360;
  w.host->h = 220;
  w.host->scale = 2;
  Theme t = LightTheme();
  int64_t page = 0;
  ListState s;
  SortOrder sort{l.columns[0]};
  s.Sort = &sort;
  std::vector<TableColumn> cols = {{.Title = l.columns[0], .Width = 140, .Sortable = true},
                                   {.Title = l.columns[1], .Width = 100, .Sortable = true},
                                   {.Title = l.columns[2], .Align = AlignEnd}};
  node* table = nullptr;
  // The closure refers to this function's locals, so every frame that runs it must happen before
  // the function returns.
  w.app = [&](Context& c) {
    c.SetTheme(&t);
    Column(c).Size(360, 220).Background(t.Background).Padding(12).Gap(10).Children([&] {
      Segmented(c, &page, l.segments);
      table = Table(c, &s, cols, int64_t(l.printers.size()),
                    [&](int64_t r, int64_t k) {
                      if (k == 0) Text(c, l.printers[size_t(r)]);
                      if (k == 1) Text(c, l.states[size_t(r)]);
                      if (k == 2) Textf(c, "%d", int(r * 7 + 3));
                    })
                  .Height(150)
                  .Border(1, t.Border)
                  .resolve();
    });
  };
  // The first frame gives the handle its place. Only then can the pointer be moved to its centre,
  // and the second frame draws the table with the pointer there.
  w.frame();
  node* handle = table->first->first->last;
  state* st = w.rt->stateOf(handle->id);
  w.move(st->x + st->w / 2, st->y + st->h / 2);
  w.frame();
  *drawn = &w.rt->scene;
  return testsupport::FromBGRA(w.host->image);
}

TEST(TableScreens, SegmentedControlAndSortedTableInBothLanguages) {
  struct {
    screenLabels labels;
    const char* golden;
  } screens[] = {
      {{{"Overview", "Printers", "Jobs"}, {"Printer", "Status", "Jobs"}, {"Front desk", "Warehouse", "Label printer"},
        {"Ready", "Paused", "Ready"}},
       "table_english"},
      {{{"概览", "打印机", "任务"}, {"打印机", "状态", "任务"}, {"前台打印机", "仓库", "标签打印机"},
        {"就绪", "已暂停", "就绪"}},
       "table_chinese"},
  };
  for (const auto& k : screens) {
    // The window is declared here because drawn points into its runtime, which must still exist
    // when the GPU comparison reads the scene.
    appWindow w;
    const scene::Scene* drawn = nullptr;
    testsupport::RGBAImage img = tableScreen(k.labels, &drawn, w);
    EXPECT_TRUE(testsupport::MatchesGolden(img, std::string(k.golden) + ".png", {.MaxDiff = 2, .Pixels = 0}));
    EXPECT_TRUE(DrawsAlikeOnTheGPU(*drawn, k.golden));
  }
}

}  // namespace
}  // namespace ui
