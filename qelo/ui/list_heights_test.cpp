/*
 * Checks the sparse height store against a plain per-row model through random edits, then pins
 * down single behaviours with worked numbers. The random test applies each change to both stores
 * and compares them after every step through expectSame(). The later tests cover the estimate, the
 * edges of offset lookup, the dirty flag, and what resizing and shifting keep. Those last two read
 * the known bits directly through measuredRows().
 */
#include "qelo/ui/list_heights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

namespace ui {
namespace {

// The store's answers worked out the slow way over one slot per row.
struct flatHeights {
  // An empty slot is an unmeasured row; the vector's size plays the part of n.
  std::vector<std::optional<float>> h;
  double def = 32;

  double estimate() const {
    double sum = 0;
    int64_t c = 0;
    for (const auto& v : h) {
      if (v) {
        sum += *v;
        ++c;
      }
    }
    return c > 0 ? sum / double(c) : def;
  }
  double height(int64_t r) const {
    if (r >= 0 && r < int64_t(h.size()) && h[r]) return *h[r];
    return estimate();
  }
  // Adds row by row, calling estimate() afresh for each unmeasured one: quadratic, but free of the
  // blocks and prefix sums under test.
  double top(int64_t r, double gap) const {
    r = std::clamp<int64_t>(r, 0, int64_t(h.size()));
    double y = 0;
    for (int64_t i = 0; i < r; ++i) y += height(i) + gap;
    return y;
  }
  // Writes into a fresh vector so that a moved height cannot overwrite one still to be read.
  void shift(int64_t d) {
    std::vector<std::optional<float>> out(h.size());
    for (int64_t i = 0; i < int64_t(h.size()); ++i) {
      if (h[i] && i + d >= 0 && i + d < int64_t(h.size())) out[i + d] = h[i];
    }
    h = std::move(out);
  }
};

void expectSame(listHeights& s, const flatHeights& m, double gap, const std::string& at) {
  // A failed ASSERT returns from this helper only, so the calling loop has to check HasFailure()
  // itself.
  ASSERT_EQ(s.n, int64_t(m.h.size())) << at;
  double e = m.estimate();
  EXPECT_NEAR(s.estimate(), e, 1e-9 * e) << at;
  int64_t n = s.n;
  // For an empty store n - 1 is -1, which top() clamps to 0 and height() answers with the
  // estimate.
  for (int64_t r : {int64_t(0), n / 3, n / 2, n - 1, n}) {
    double want = m.top(r, gap);
    EXPECT_NEAR(s.top(r, gap), want, 1e-9 * (want + 1)) << at << ": top(" << r << ")";
    if (r < n) {
      EXPECT_EQ(s.height(r), m.height(r)) << at << ": height(" << r << ")";
    }
  }
  // The middle of each band lies well away from rounding at its edges.
  for (int64_t r = 0; r < n; r += 7) {
    // Steps of 7 share no factor with 64, so the sampled rows fall at differing places within
    // their blocks.
    double mid = m.top(r, gap) + (m.height(r) + gap) / 2;
    EXPECT_EQ(s.rowAt(mid, gap), r) << at << ": rowAt(" << mid << ")";
  }
}

TEST(ListHeights, MatchesAFlatArrayThroughRandomChanges) {
  std::mt19937 rng(7);
  listHeights s;
  flatHeights m;
  s.def = m.def = 24;
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  s.resize(300);
  m.h.resize(300);
  for (int step = 0; step < 400; ++step) {
    // Six draws in ten set a height, two resize and two shift.
    int64_t op = pick(0, 9);
    std::string at = "step " + std::to_string(step);
    if (op < 6) {
      // Quarter points keep the sums exact, so only the estimate rounds.
      int64_t r = pick(-5, s.n + 5);
      // Heights run from 1 to 100 points, and r may lie up to five rows outside the list, where
      // both stores must ignore it.
      float h = float(pick(4, 400)) / 4;
      s.set(r, h);
      if (r >= 0 && r < int64_t(m.h.size())) m.h[r] = h;
    } else if (op < 8) {
      // Up to 700 rows span eleven blocks, and 0 empties the store in the middle of the run.
      int64_t n = pick(0, 700);
      s.resize(n);
      m.h.resize(n);
    } else {
      // Reaches past 64 either way, so rows can skip a whole block boundary as well as move within
      // one.
      int64_t d = pick(-80, 80);
      s.shift(d);
      m.shift(d);
    }
    expectSame(s, m, step % 2 ? 0 : 4, at);
    // Stops at the first mismatch, since the steps after it would only repeat the same divergence.
    if (HasFailure()) return;
  }
}

TEST(ListHeights, EstimateIsTheMeanOfMeasuredRows) {
  listHeights s;
  s.resize(10);
  EXPECT_EQ(s.estimate(), 32) << "nothing measured: the default";
  s.set(2, 20);
  s.set(7, 40);
  // (20 + 40) / 2; the eight unmeasured rows do not weigh in.
  EXPECT_EQ(s.estimate(), 30);
  EXPECT_EQ(s.height(0), 30);
  EXPECT_EQ(s.height(7), 40);
  EXPECT_EQ(s.height(-1), 30) << "rows outside the list get the estimate";
  EXPECT_EQ(s.height(10), 30);
  s.set(10, 1000);
  s.set(-1, 1000);
  EXPECT_EQ(s.estimate(), 30) << "rows outside the list are never stored";
  EXPECT_TRUE(s.ids == std::vector<int64_t>{0});
}

TEST(ListHeights, TopAndRowAtAtTheEdges) {
  listHeights s;
  EXPECT_EQ(s.rowAt(50, 0), 0) << "an empty store";
  EXPECT_EQ(s.top(3, 2), 0);
  s.resize(200);
  for (int64_t r = 0; r < 200; ++r) s.set(r, float(10 + r % 3));  // 10, 11, 12, ...
  double gap = 2;
  double end = s.top(200, gap);
  EXPECT_EQ(s.top(0, gap), 0);
  // 198 rows make 66 triples of 10 + 11 + 12 = 33, rows 198 and 199 add 10 and 11, and the gaps
  // add 400: 2599 in all.
  EXPECT_EQ(end, 66 * 33 + 10 + 11 + 200 * 2) << "every height and a gap after each row";
  EXPECT_EQ(s.top(500, gap), end) << "rows past the end clamp to n";
  EXPECT_EQ(s.top(-4, gap), 0);
  // Row 0's band is 10 + 2 = 12 points. top(64) is 21 * 33 + 10 + 64 * 2 = 831, where the block
  // search has to switch from block 0 to block 1.
  struct {
    double y;
    int64_t row;
  } cases[] = {
      {-5, 0},                 // above the list
      {0, 0},                  //
      {11.99, 0},              // row 0's gap belongs to row 0
      {12, 1},                 // exactly top(1)
      {s.top(64, gap), 64},    // a block's first row
      {s.top(64, gap) - 0.01, 63},
      {s.top(199, gap), 199},  // the last row
      {end - 0.01, 199},
      {end, 199},              // past the end
      {1e12, 199},
  };
  for (const auto& c : cases) EXPECT_EQ(s.rowAt(c.y, gap), c.row) << "y = " << c.y;
}

TEST(ListHeights, SettingTheSameHeightChangesNothing) {
  listHeights s;
  s.resize(5);
  s.set(1, 17.5f);
  // Clears the flag raised by resize() and the first set(), so what follows shows the effect of
  // the repeated set() alone.
  s.index();
  ASSERT_FALSE(s.dirty);
  s.set(1, 17.5f);
  EXPECT_FALSE(s.dirty);
  s.set(1, 18);
  EXPECT_TRUE(s.dirty);
}

// Which rows keep a height, for the resize and shift cases below.
std::vector<int64_t> measuredRows(listHeights& s) {
  std::vector<int64_t> rows;
  for (size_t k = 0; k < s.ids.size(); ++k) {
    for (int i = 0; i < 64; ++i) {
      if ((s.blocks[k]->known >> i) & 1) rows.push_back(s.ids[k] * 64 + i);
    }
  }
  return rows;
}

TEST(ListHeights, ResizeDropsBlocksAndBitsPastTheEnd) {
  listHeights s;
  s.resize(130);
  // Each height equals its row number, so the sum of rows 64 to 99 is 36 * 163 / 2 = 2934.
  for (int64_t r = 0; r < 130; ++r) s.set(r, float(r));
  s.resize(100);
  EXPECT_TRUE(s.ids == (std::vector<int64_t>{0, 1})) << "block 2 (rows 128..191) is dropped";
  std::vector<int64_t> rows = measuredRows(s);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.back(), 99);
  EXPECT_EQ(s.blocks[1]->sum, (64 + 99) * 36 / 2.0) << "block 1's sum holds rows 64..99 only";
  s.resize(1000);
  EXPECT_EQ(measuredRows(s).size(), 100u) << "growing keeps every height";
  s.resize(0);
  EXPECT_TRUE(s.ids.empty());
  EXPECT_TRUE(s.blocks.empty());
  EXPECT_EQ(s.estimate(), s.def);
}

// Of the 70 rows, 63 and 66 lie on either side of the block boundary: moving down by three takes
// 63 into block 1 as row 66, while moving down by six pushes 66 to 72, past the end.
TEST(ListHeights, ShiftMovesHeightsWithTheirRows) {
  struct {
    const char* name;
    int64_t d;
    std::vector<int64_t> want;
  } cases[] = {
      {"three rows inserted above", 3, {3, 4, 5, 66, 69}},
      {"pushed past the end are dropped", 6, {6, 7, 8, 69}},
      {"up by two drops rows 0 and 1", -2, {0, 61, 64}},
  };
  for (const auto& c : cases) {
    listHeights s;
    s.resize(70);
    for (int64_t r : {0, 1, 2, 63, 66}) s.set(r, float(100 + r));
    s.shift(c.d);
    EXPECT_EQ(measuredRows(s), c.want) << c.name;
    // The height encodes the row it was set on, r - d, so this proves that the right value moved
    // and not just its bit.
    for (int64_t r : c.want) EXPECT_EQ(s.height(r), 100 + r - c.d) << c.name << ": row " << r;
  }
}

}  // namespace
}  // namespace ui
