/*
 * Stores measured heights in two parallel vectors, ids and blocks, and answers offset queries from
 * prefix sums over those blocks. Changes only mark the sums dirty; every offset or estimate query
 * first goes through estimate(), which has index() rebuild them. A position is then the sums of
 * the blocks before it, the estimate for each unmeasured row, and a walk within one block. rowAt()
 * inverts top() by a binary search over blocks followed by such a walk.
 */
#include "qelo/ui/list_heights.h"

#include <algorithm>
#include <bit>

namespace ui {

namespace {

// Must equal the bit width of heightBlock::known and the length of its h array.
constexpr int64_t rowsPerBlock = 64;

int64_t blockOf(int64_t row) { return row / rowsPerBlock; }

}  // namespace

// Summed afresh from the bits, never adjusted, so that repeated changes do
// not pile up rounding error.
void heightBlock::recount() {
  sum = 0;
  for (uint64_t bits = known; bits != 0; bits &= bits - 1) sum += double(h[std::countr_zero(bits)]);
}

// May return ids.size() or the place of a later block, so callers compare ids[k] with b before
// using it.
size_t listHeights::find(int64_t b) const { return size_t(std::lower_bound(ids.begin(), ids.end(), b) - ids.begin()); }

const float* listHeights::stored(int64_t row) const {
  if (row < 0 || row >= n) return nullptr;
  int64_t b = blockOf(row);
  size_t k = find(b);
  if (k == ids.size() || ids[k] != b) return nullptr;
  const heightBlock& blk = *blocks[k];
  int bit = int(row - b * rowsPerBlock);
  return (blk.known >> bit) & 1 ? &blk.h[bit] : nullptr;
}

void listHeights::set(int64_t row, float h) {
  if (row < 0 || row >= n) return;
  int64_t b = blockOf(row);
  size_t k = find(b);
  if (k == ids.size() || ids[k] != b) {
    // Both vectors take the insertion at the same k, or ids[k] would no longer name blocks[k].
    ids.insert(ids.begin() + ptrdiff_t(k), b);
    blocks.insert(blocks.begin() + ptrdiff_t(k), std::make_unique<heightBlock>());
  }
  heightBlock& blk = *blocks[k];
  int bit = int(row - b * rowsPerBlock);
  uint64_t mask = uint64_t(1) << bit;
  // The known bit is tested too: a fresh block holds zeros, so a first measurement of 0 would
  // otherwise go unrecorded.
  if ((blk.known & mask) && blk.h[bit] == h) return;
  blk.known |= mask;
  blk.h[bit] = h;
  blk.recount();
  dirty = true;
}

void listHeights::index() {
  // The size test covers a new store, which is not dirty but has no sums yet; estimate() reads
  // pcount.back() and needs one entry.
  if (!dirty && psum.size() == blocks.size() + 1) return;
  psum.assign(blocks.size() + 1, 0);
  pcount.assign(blocks.size() + 1, 0);
  for (size_t k = 0; k < blocks.size(); ++k) {
    psum[k + 1] = psum[k] + blocks[k]->sum;
    pcount[k + 1] = pcount[k] + std::popcount(blocks[k]->known);
  }
  dirty = false;
}

double listHeights::estimate() {
  index();
  int64_t c = pcount.back();
  return c > 0 ? psum.back() / double(c) : def;
}

double listHeights::height(int64_t row) {
  const float* h = stored(row);
  return h ? double(*h) : estimate();
}

double listHeights::top(int64_t row, double gap) {
  double e = estimate();
  int64_t r = std::clamp<int64_t>(row, 0, n);
  int64_t b = blockOf(r);
  size_t k = find(b);
  // With only rows 2 and 7 measured, at 20 and 40, top(70, 0) takes 60 + (64 - 2) * 30 = 1920
  // here, and six more estimates below make 2100.
  double y = psum[k] + double(b * rowsPerBlock - pcount[k]) * e;
  int64_t inBlock = r - b * rowsPerBlock;
  if (k < ids.size() && ids[k] == b) {
    const heightBlock& blk = *blocks[k];
    for (int i = 0; i < inBlock; ++i) y += (blk.known >> i) & 1 ? double(blk.h[i]) : e;
  } else {
    y += double(inBlock) * e;
  }
  return y + double(r) * gap;
}

int64_t listHeights::rowAt(double y, double gap) {
  if (n == 0) return 0;
  // Written as a negation so that NaN also gives row 0.
  if (!(y > 0)) return 0;
  int64_t lo = 0, hi = (n - 1) / rowsPerBlock;
  while (lo < hi) {
    // Rounding up makes lo = mid advance; rounding down would loop forever once hi is lo + 1.
    int64_t mid = (lo + hi + 1) / 2;
    if (top(mid * rowsPerBlock, gap) <= y) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  double e = estimate();
  int64_t first = lo * rowsPerBlock, end = std::min(n, first + rowsPerBlock);
  double bottom = top(first, gap);
  for (int64_t r = first; r < end; ++r) {
    const float* h = stored(r);
    bottom += (h ? double(*h) : e) + gap;
    // Strict, so an offset exactly on a boundary belongs to the row below it.
    if (bottom > y) return r;
  }
  return end - 1;
}

void listHeights::resize(int64_t count) {
  count = std::max<int64_t>(count, 0);
  int64_t keep = (count + rowsPerBlock - 1) / rowsPerBlock;
  size_t k = find(keep);
  ids.resize(k);
  blocks.resize(k);
  int64_t tail = count % rowsPerBlock;
  if (tail != 0 && !ids.empty() && ids.back() == blockOf(count - 1)) {
    heightBlock& blk = *blocks.back();
    // For a count of 100 the tail is 36 and bits 0 to 35 stay. Bits left set past the end would
    // bring old heights back when the list grows again.
    blk.known &= (uint64_t(1) << tail) - 1;
    blk.recount();
  }
  n = count;
  dirty = true;
}

// Refills an emptied store through set(), whose range check drops the rows that leave [0, n).
void listHeights::shift(int64_t d) {
  std::vector<int64_t> oldIDs = std::move(ids);
  std::vector<std::unique_ptr<heightBlock>> oldBlocks = std::move(blocks);
  ids.clear();
  blocks.clear();
  for (size_t k = 0; k < oldIDs.size(); ++k) {
    const heightBlock& blk = *oldBlocks[k];
    for (uint64_t bits = blk.known; bits != 0; bits &= bits - 1) {
      int bit = std::countr_zero(bits);
      set(oldIDs[k] * rowsPerBlock + bit + d, blk.h[bit]);
    }
  }
  dirty = true;
}

void listHeights::clear() {
  ids.clear();
  blocks.clear();
  dirty = true;
}

}  // namespace ui
