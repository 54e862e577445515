// What the list hands to layout and painting: the insertion line of a row
// drag placed in the gap between rows, and the late rows layout may build.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/list.h"
#include "testsupport/golden.h"
#include "testsupport/scene_file.h"

namespace ui {
namespace {

using inputtest::appWindow;

// A 400 × 300 reorderable list of n rows h points tall, gap points apart.
struct gapWindow : appWindow {
  ListState s;
  int64_t n;

  gapWindow(int64_t rows, float h, float gap) : n(rows) {
    host->w = 400;
    host->h = 400;
    s.Reorder = [](std::vector<int64_t>, int64_t) {};
    app = [this, h, gap](Context& c) {
      List(c, &s, n).Size(400, 300).GapY(gap).Rows([h](ListRow r) { Column(*r.Context).Height(h); });
    };
    frame();
  }
  bool accentAt(int x, int y) {
    Color a = rt->passTheme.Accent;
    std::array<uint8_t, 4> p = host->pixel(x, y);
    return std::abs(p[0] - a.R) < 12 && std::abs(p[1] - a.G) < 12 && std::abs(p[2] - a.B) < 12;
  }
};

// Rows 20 points tall 4 apart: row i's top is at 24 i. The 2-point line and
// its 8-point dot are centred in the gap: 2 points above row 5's top for an
// insertion before it, 2 points below the last row's bottom after it.
TEST(ListCallbacks, TheInsertionLineIsCentredInTheGap) {
  struct {
    const char* name;
    float y;       // the pointer, window points
    float centre;  // of the line
  } cases[] = {
      {"before row 5", 5 * 24 + 5, 5 * 24 - 2},
      {"after the last row", 9 * 24 + 20 + 10, 9 * 24 + 20 + 2},
  };
  for (const auto& tc : cases) {
    gapWindow w(10, 20, 4);
    w.press(50, 2 * 24 + 10);
    w.move(50, tc.y);
    w.frame();
    ASSERT_NE(w.rt->drag, nullptr) << tc.name;
    int c = int(tc.centre);
    struct {
      int x, y;
      bool accent;
    } probes[] = {{200, c - 1, true}, {200, c, true}, {200, c + 1, false}, {200, c - 2, false},
                  {3, c - 3, true},   {3, c + 2, true}, {3, c - 5, false}, {3, c + 4, false}};
    for (const auto& p : probes) EXPECT_EQ(w.accentAt(p.x, p.y), p.accent) << tc.name << " at " << p.x << "," << p.y;
    w.release(50, tc.y);
    w.frame();
  }
}

// Rows a twentieth of a point tall: filling the 300-point viewport would take
// 6,000 of them, but layout builds no more than 4,096 in one pass and places
// those it has, one after another.
TEST(ListCallbacks, LateRowsStopAt4096) {
  appWindow w;
  w.host->w = 400;
  w.host->h = 300;
  ListState s;
  w.app = [&](Context& c) {
    List(c, &s, 10000).Size(400, 300).Rows([](ListRow r) { Column(*r.Context).Height(0.05f); });
  };
  // The first frame knows no heights: its pass plans a few rows and layout
  // asks for the rest.
  w.frame();
  EXPECT_EQ(s.frame.rows.size(), 4096u);
  std::vector<int64_t> built;
  for (const listRow& r : s.frame.rows) built.push_back(r.i);
  std::sort(built.begin(), built.end());
  EXPECT_EQ(built.front(), 0);
  EXPECT_EQ(built.back(), 4095) << "the rows built are the first ones, without holes";
}

// A row drag in flight over a list of 40 rows at scale 2: twelve selected
// rows (5 to 16) dragged by the bottom of row 6, so the preview of row 6
// follows the pointer at 0.75 with a "12" badge beside it, and the insertion
// line marks the gap before row 4. Once with English and once with
// Simplified Chinese labels.
testsupport::RGBAImage rowDragScreen(const std::vector<std::string>& names) {
  appWindow w;
  w.host->w = 220;
  w.host->h = 440;
  w.host->scale = 2;
  ListState s;
  KeySet set;
  int64_t lead = -1;
  s.Selected = &lead;
  s.Selection = &set;
  s.Key = [](int64_t i) { return AnyKey(i); };
  s.Reorder = [](std::vector<int64_t>, int64_t) {};
  s.Label = [&](int64_t i) { return names[size_t(i) % names.size()] + " " + std::to_string(i); };
  std::function<void(listFrame&)> next;
  w.app = [&](Context& c) {
    List(c, &s, 40).Size(220, 440).Background(Color{255, 255, 255, 255}).Rows([&](ListRow r) {
      Column(*r.Context).PaddingX(8).Height(24).Justify(AlignCenter).Children([&] {
        Text(*r.Context, s.Label(r.Index));
      });
    });
    if (next) {
      auto f = std::move(next);
      next = nullptr;
      f(s.frame);
    }
  };
  w.frame();
  next = [](listFrame& f) {
    f.click(5, 0);
    f.extend(16);
  };
  w.frame();
  w.press(60, 6 * 24 + 22);
  w.move(60, 120);
  w.frame();
  w.move(70, 90);
  w.frame();
  return testsupport::FromBGRA(w.host->image);
}

TEST(ListScreens, RowDragInFlight) {
  EXPECT_TRUE(testsupport::MatchesGolden(rowDragScreen({"Front desk", "Warehouse", "Label printer"}),
                                         "list_drag_english.png", {.MaxDiff = 2, .Pixels = 0}));
  EXPECT_TRUE(testsupport::MatchesGolden(rowDragScreen({"前台打印机", "仓库", "标签打印机"}), "list_drag_chinese.png",
                                         {.MaxDiff = 2, .Pixels = 0}));
}

}  // namespace
}  // namespace ui
