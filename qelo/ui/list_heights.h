// listHeights: the measured row heights of one virtual list, kept sparsely
// in blocks of 64 rows, with the mean of the measured rows standing in for
// every row not measured yet. The list plans, pages and places its rows with
// it; layout records what it measures.
//
//   listHeights h;
//   h.resize(1000000);
//   h.set(0, 20);
//   double y = h.top(500, 4);     // rows 0..499 with a 4 pt gap after each
//   int64_t r = h.rowAt(y, 4);    // 500 again
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ui {

// The heights of rows 64·b .. 64·b + 63 of block b.
struct heightBlock {
  std::array<float, 64> h{};
  uint64_t known = 0;  // bit i: row 64·b + i is measured
  double sum = 0;      // of h over the known bits, recomputed on each change

  void recount();
};

struct listHeights {
  int64_t n = 0;
  std::vector<int64_t> ids;  // block numbers, ascending
  std::vector<std::unique_ptr<heightBlock>> blocks;
  double def = 32;  // every row's height while none is measured
  std::vector<double> psum;
  std::vector<int64_t> pcount;
  bool dirty = false;

  // Records a measured height; rows outside [0, n) are ignored.
  void set(int64_t row, float h);
  // The measured height, else the estimate.
  double height(int64_t row);
  // The mean of the measured heights, else def.
  double estimate();
  // The offset of row's top from row 0's, with gap after every row; row is
  // clamped to [0, n].
  double top(int64_t row, double gap);
  // The row whose band (with its gap) holds offset y, within [0, n - 1].
  int64_t rowAt(double y, double gap);
  // Sets the row count, forgetting heights at or beyond it.
  void resize(int64_t count);
  // Moves every stored height d rows down (up when negative).
  void shift(int64_t d);
  // Forgets every height, keeping n.
  void clear();
  // Rebuilds the prefix sums when something changed.
  void index();

 private:
  // The position of block b in ids, or where it would go.
  size_t find(int64_t b) const;
  // The stored height of row; null when it has none.
  const float* stored(int64_t row) const;
};

}  // namespace ui
