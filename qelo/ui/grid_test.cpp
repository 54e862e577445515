/*
 * Checks grid placement, track sizing and final layout. The placement tests build a small tree in
 * one frame and then call gridPlace themselves, so they can read the cells and spans it leaves in
 * the scratch. Track sizing is called with hand-written tracks and contributions, without a tree.
 * The last test reads the boxes that a whole frame gave the children.
 */
#include "qelo/ui/grid.h"

#include <gtest/gtest.h>

#include <vector>

#include "qelo/ui/layout_testing.h"

namespace ui {
namespace {

using namespace layouttest;

// Counts from 0, while the starts in spec count from 1: a start of 5 is expected at column 4.
struct cellAt {
  int64_t col, row;
  friend bool operator==(const cellAt&, const cellAt&) = default;
};
// In the same namespace as cellAt, so that gtest finds it by argument lookup and can print the
// cells of a failed comparison.
std::ostream& operator<<(std::ostream& o, const cellAt& c) { return o << "(" << c.col << ", " << c.row << ")"; }

// What one child asks for. A colSpan of -1 means up to the last column.
struct spec {
  int col = 0, row = 0, colSpan = 0, rowSpan = 0;  // 0: automatic or one
};

// The cells that placement gives children asking for specs in a grid with
// the given explicit column count.
std::vector<cellAt> cellsOf(int columns, const std::vector<spec>& specs, int64_t* ncols = nullptr) {
  Tree t;
  node* g = nullptr;
  t.frame([&](context& c) {
    g = box(c, [&](node* n) { nodeGrid(n), nodeColumns(n, columns); }, [&] {
      for (const spec& s : specs) {
        box(c, [&](node* n) {
          // A start of 0 is left unset to keep the child automatic; the spans are passed on even
          // when 0.
          if (s.col) nodeColumnStart(n, s.col);
          if (s.row) nodeRowStart(n, s.row);
          nodeColumnSpan(n, s.colSpan);
          nodeRowSpan(n, s.rowSpan);
        });
      }
    });
  });
  gridScratch sc;
  gridPlacement p = gridPlace(g, sc);
  // Placement must hand the occupancy scratch back empty.
  EXPECT_TRUE(sc.occ.empty());
  if (ncols) *ncols = p.ncols;
  std::vector<cellAt> out;
  // Reads from entry 0 instead of p.i0, which works because this scratch is new and holds no other
  // grid's items.
  for (size_t i = 0; i < p.count; ++i) out.push_back({sc.items[i].col, sc.items[i].row});
  return out;
}

// Starts far down and to the right are placed without a table of every
// cell up to them: what the placement keeps is bounded by its items. (The
// table used to grow to rows × columns, about 1 GB for starts of 32,767.)
TEST(Grid, FarStartsKeepTheOccupancyBoundedByTheItems) {
  Tree t;
  node* g = nullptr;
  t.frame([&](context& c) {
    g = box(
        c,
        [](node* n) {
          nodeGrid(n);
          nodeColumns(n, 2);
        },
        [&] {
          box(c, [](node* n) { nodeColumnStart(n, 32767), nodeRowStart(n, 32767); });
          box(c, [](node* n) { nodeColumnStart(n, 1), nodeRowStart(n, 5000); });
          box(c, [](node* n) { nodeRowStart(n, 5000); });  // beside it: the first column is taken
          box(c);                                          // automatic: the first cell
        });
  });
  gridScratch& sc = t.rt().grid;
  // Read before the direct call below, so it reflects what the frame itself needed. The bound is
  // about a million entries, where a full table would have 32,767 × 32,767.
  EXPECT_LT(sc.occ.capacity(), size_t(1) << 20);
  gridPlacement p = gridPlace(g, sc);
  EXPECT_EQ(p.ncols, 32767);
  EXPECT_EQ(p.nrows, 32767);
  // Row comes first here, the reverse of cellAt.
  struct cell {
    int64_t row, col;
    bool operator==(const cell&) const = default;
  };
  std::vector<cell> got;
  for (size_t i = 0; i < p.count; ++i) got.push_back({sc.items[p.i0 + i].row, sc.items[p.i0 + i].col});
  // Drops the items the direct call added, so the runtime's scratch is left as it was found.
  sc.items.resize(p.i0);
  EXPECT_EQ(got, (std::vector<cell>{{32766, 32766}, {4999, 0}, {4999, 1}, {0, 0}}));
}

TEST(Grid, PlacementCursorAndSpans) {
  struct row {
    const char* name;
    int columns;
    std::vector<spec> specs;
    std::vector<cellAt> want;
    int64_t ncols;
  };
  // Cells are written {column, row}. In the span of 2 case the cursor stands at column 2 of 3,
  // where two columns no longer fit. The item moves to columns 0 and 1 of row 1, cell {2, 0} stays
  // empty, and the next item follows at {2, 1}.
  std::vector<row> rows = {
      {"no tracks: one column", 0, {{}, {}, {}}, {{0, 0}, {0, 1}, {0, 2}}, 1},
      {"three columns wrap", 3, {{}, {}, {}, {}, {}}, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}}, 3},
      {"a start past the tracks adds columns", 3, {{.col = 5}}, {{4, 0}}, 5},
      {"span -1 from column 2 reaches the last track; the cursor then sits past it", 4, {{.col = 2, .colSpan = -1}, {}}, {{1, 0}, {0, 1}}, 4},
      {"a span of 2 at the cursor's last column goes to the next row and leaves the gap", 3,
       {{}, {}, {.colSpan = 2}, {}}, {{0, 0}, {1, 0}, {0, 1}, {2, 1}}, 3},
      {"a column left of the cursor starts a new row", 3, {{}, {}, {.col = 1}}, {{0, 0}, {1, 0}, {0, 1}}, 3},
      {"row given, column automatic: the last position overlaps", 2,
       {{.row = 1}, {.row = 1}, {.row = 1}}, {{0, 0}, {1, 0}, {1, 0}}, 2},
  };
  for (const row& r : rows) {
    int64_t ncols = 0;
    EXPECT_EQ(cellsOf(r.columns, r.specs, &ncols), r.want) << r.name;
    EXPECT_EQ(ncols, r.ncols) << r.name;
  }
}

TEST(Grid, NegativeSpanOfAnAutomaticItemCoversAllTracks) {
  Tree t;
  node* g = nullptr;
  t.frame([&](context& c) {
    g = box(c, [](node* n) { nodeGrid(n), nodeColumns(n, 4); }, [&] { box(c, [](node* n) { nodeColumnSpan(n, -1); }); });
  });
  gridScratch sc;
  gridPlacement p = gridPlace(g, sc);
  // The item keeps the resolved span: -1 over four columns becomes 4.
  EXPECT_EQ(sc.items[0].colSpan, 4);
}

// Starts kept in 16 bits wrap below zero above 32,767; they must not index
// before the occupancy grid, so they count as automatic.
TEST(Grid, StartsThatWrapBelowZeroAreAutomatic) {
  // 40000 in 16 signed bits is -25536. Both such items then follow the cursor like the first: two
  // fill row 0 and the third wraps.
  EXPECT_EQ(cellsOf(2, {{}, {.col = 40000}, {.row = 40000}}), (std::vector<cellAt>{{0, 0}, {1, 0}, {0, 1}}));
}

TEST(Grid, TrackSizing) {
  // Returns the base sizes, which are the final ones. Both output arrays must have one entry per
  // track.
  auto sized_ = [](std::vector<Track> tracks, std::vector<contrib> cs, float avail, bool stretch = false) {
    std::vector<float> base(tracks.size()), limit(tracks.size());
    sizeTracks(tracks, int64_t(tracks.size()), cs.data(), cs.size(), false, stretch, avail, 0, base.data(),
               limit.data());
    return base;
  };
  const Track fr{2, 1}, quarter{2, 0.25f}, two{2, 2}, autoT{0, 0};
  // The weights add up to 0.5, so each track gets 0.25 of 400 and 200 stays free.
  EXPECT_EQ(sized_({quarter, quarter}, {}, 400), (std::vector<float>{100, 100})) << "weights below 1 leave space";
  // With no width to divide, the content of 150 at weight 1 sets the size of one unit, and weight
  // 2 gets twice that.
  EXPECT_EQ(sized_({fr, two}, {{0, 1, 20, 150}}, unbounded), (std::vector<float>{150, 300}))
      << "unconstrained fractions take the largest max-content share";
  // The limits of 50 and 30 use 80 of the 100.
  EXPECT_EQ(sized_({autoT, autoT}, {{0, 1, 10, 50}, {1, 1, 10, 30}}, 100), (std::vector<float>{50, 30}))
      << "automatic tracks grow to their limits, no further without stretch";
  // Stretch splits the remaining 20 evenly, 10 to each track.
  EXPECT_EQ(sized_({autoT, autoT}, {{0, 1, 10, 50}, {1, 1, 10, 30}}, 100, true), (std::vector<float>{60, 40}));
  // From 10 each, 80 are free. Each track grows by 40 to 50 and stays below its limit of 80.
  EXPECT_EQ(sized_({autoT, autoT}, {{0, 1, 10, 80}, {1, 1, 10, 80}}, 100), (std::vector<float>{50, 50}))
      << "growth shares the free space";
}

struct cellBox {
  float x, y, w, h;
  friend bool operator==(const cellBox&, const cellBox&) = default;
};
std::ostream& operator<<(std::ostream& o, const cellBox& b) {
  return o << "{" << b.x << ", " << b.y << ", " << b.w << ", " << b.h << "}";
}

TEST(Grid, LayoutTable) {
  Tree t(320, 200);
  node* g = nullptr;
  t.frame([&](context& c) {
    g = box(
        c,
        [](node* n) {
          nodeGrid(n);
          nodeColumns(n, 3);
          // Two gaps of 10 leave 300 of the 320 for three columns.
          n->gapX = 10;
          n->height = pt(100);
          n->alignContent = AlignSpaceBetween;
          nodeRows(n, 3);
          // Replaces the tracks nodeRows set with automatic ones, so the rows take their content's
          // height and leave space to distribute.
          n->rows.assign(3, Track{0, 0});
        },
        [&] {
          sized(c, 10, 20);
          box(c, [](node* n) { n->height = pt(20), n->justifySelf = AlignCenter; });
          el(c, kindIcon);
          box(c, [](node* n) { n->aspect = 2; });
          box(c, [](node* n) { nodeRowSpan(n, 2), nodeColumnStart(n, 2), n->height = pt(10); });
        });
  });
  std::vector<cellBox> got;
  // Taken relative to the grid, so the expected numbers do not depend on where the grid sits.
  for (node* ch = g->first; ch; ch = ch->next) got.push_back({ch->x - g->x, ch->y - g->y, ch->w, ch->h});
  // Columns 100 each; rows 20, 50 (aspect 2 at 100 wide) and 0, so 30 of
  // the 100 are left: space between puts 15 into each of the two gaps.
  EXPECT_EQ(got[0], (cellBox{0, 0, 10, 20})) << "a fixed width stays; its height is fixed too";
  // The second column starts at 100 + 10, and half of its 100 centres a box of width 0.
  EXPECT_EQ(got[1], (cellBox{110 + 50, 0, 0, 20})) << "centred, empty width";
  // Asked from the node instead of written as a number, so the test holds for whatever size an
  // icon has.
  float icon = intrinsicSize(g->first->next->next).first;
  EXPECT_GT(icon, 0);
  EXPECT_EQ(got[2], (cellBox{220, 0, icon, icon})) << "an icon keeps its size at the start";
  EXPECT_EQ(got[3], (cellBox{0, 35, 100, 50})) << "aspect: stretches in width only";
  EXPECT_EQ(got[4], (cellBox{110, 35, 100, 10})) << "spans the last two rows";
}

}  // namespace
}  // namespace ui
