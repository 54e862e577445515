// The engine's layout scratch: the items and lines of flexible layout and the
// cells and tracks of grid layout. Every call appends after its callers'
// entries and truncates back on exit, so the storage is a stack shared by
// nested calls and its capacity is kept from frame to frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

namespace ui {

struct node;

struct flexItem {
  node* e = nullptr;
  float base = 0, hyp = 0, minMain = 0, maxMain = 0, main = 0, cross = 0;
  bool frozen = false;
  float marginMain = 0, marginCr = 0;
  int64_t line = 0;
};

struct flexLine {
  int64_t start = 0, end = 0;
  float main = 0, cross = 0, pos = 0;
};

struct flexScratch {
  std::vector<flexItem> items;
  std::vector<flexLine> lines;
};

struct gridItem {
  node* e = nullptr;
  int64_t col = -1, row = -1, colSpan = 1, rowSpan = 1;
};

// One item's size contribution to the tracks of one axis (outer sizes).
struct contrib {
  int64_t start = 0, span = 1;
  float min = 0, max = 0;
};

struct gridScratch {
  std::vector<gridItem> items;
  std::vector<uint8_t> occ;  // cell occupancy of the top rows, row after row
  std::vector<size_t> far;   // items reaching below those rows, as indices into items
  std::vector<contrib> cs;
  std::vector<float> f;  // track sizes, limits, item sizes, offsets and positions
};

// Truncates the scratch lists back to their lengths at construction, on every
// way out of the scope that made it (a throwing callback included).
template <class... Lists>
class scratchMark {
 public:
  explicit scratchMark(Lists&... lists) : lists_{&lists...}, sizes_{lists.size()...} {}
  ~scratchMark() { restore(std::index_sequence_for<Lists...>{}); }
  scratchMark(const scratchMark&) = delete;
  scratchMark& operator=(const scratchMark&) = delete;
  size_t at(size_t i) const { return sizes_[i]; }

 private:
  template <size_t... I>
  void restore(std::index_sequence<I...>) {
    (std::get<I>(lists_)->resize(sizes_[I]), ...);
  }
  std::tuple<Lists*...> lists_;
  size_t sizes_[sizeof...(Lists)];
};

}  // namespace ui
