// Grid layout: items placed into cells by explicit starts or a forward
// cursor, tracks sized from the items' contributions (fixed, automatic and
// fraction tracks), leftover space distributed, and each item aligned in the
// cells it spans. Everything lives on the engine's grid scratch as a stack,
// addressed by index because measuring a child may grow the storage.
#include "qelo/ui/grid.h"

#include <algorithm>
#include <ranges>

#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"

namespace ui {

namespace {

constexpr uint8_t trackAuto = 0, trackFixed = 1, trackFraction = 2;

// A node that belongs to no engine can still be measured; it uses a scratch kept for each thread.
gridScratch& scratchOf(const node* n) {
  if (engine* e = engineOf(n)) return e->grid;
  thread_local gridScratch own;
  return own;
}

// Items may reach past the declared tracks, and those further tracks use the default one.
Track trackAt(const std::vector<Track>& tracks, int64_t i) {
  return i < int64_t(tracks.size()) ? tracks[size_t(i)] : Track{};
}

// 0 means one track. A negative count reaches to the last declared track: of 4 tracks, a start at
// index 1 gives 3, and an automatic start, taken as 0, gives 4. The result is at least 1, even for
// a start past the end.
int64_t span(int16_t asked, int64_t start, size_t explicitTracks) {
  if (asked == 0) return 1;
  if (asked < 0) return std::max(int64_t(explicitTracks) - std::max(start, int64_t(0)), int64_t(1));
  return asked;
}

// Cells the dense occupancy table of one placement may hold for each item,
// and at least.
constexpr int64_t cellsPerItem = 64, leastCells = 4096;

// The occupancy of one placement, ncols wide. The top rows, as many as a
// budget proportional to the items allows, are a table of cells from index
// o0 of occ; an item reaching below them is kept as its rectangle (its
// index in items, from index f0 of far) and tested on its own. Memory stays
// bounded by the items placed, whatever lines they name.
struct occupancy {
  // A reference, with the cells addressed from o0, since the vector may move when mark lets it
  // grow.
  std::vector<uint8_t>& occ;
  size_t o0;
  std::vector<size_t>& far;
  size_t f0;
  const std::vector<gridItem>& items;
  int64_t ncols;
  int64_t denseRows;

  // Rows the table holds so far. Those below have no marks in it and count as free there.
  int64_t rows() const { return int64_t(occ.size() - o0) / ncols; }
  // Columns past the grid's edge are ignored. An item must pass both the table and the rectangles
  // kept in far.
  bool freeAt(int64_t r, int64_t c, const gridItem& it) const {
    int64_t r1 = r + it.rowSpan, c1 = std::min(c + it.colSpan, ncols);
    for (int64_t y = r; y < r1 && y < rows(); ++y) {
      for (int64_t x = c; x < c1; ++x) {
        if (occ[o0 + size_t(y * ncols + x)]) return false;
      }
    }
    for (size_t i = f0; i < far.size(); ++i) {
      const gridItem& o = items[far[i]];
      // Both ranges exclude their end, so an item on rows 2 and 3 doesn't touch one that starts on
      // row 4.
      if (o.row < r1 && r < o.row + o.rowSpan && o.col < c1 && c < o.col + o.colSpan) return false;
    }
    return true;
  }
  void mark(size_t index) {
    const gridItem& it = items[index];
    int64_t last = it.row + it.rowSpan;
    // An item is recorded wholly in the table or wholly in far, never split. Its row and column
    // must be final by now, because freeAt reads them again from items.
    if (last > denseRows) {
      far.push_back(index);
      return;
    }
    if (last > rows()) occ.resize(o0 + size_t(last * ncols), 0);
    for (int64_t y = it.row; y < last; ++y) {
      for (int64_t x = it.col; x < it.col + it.colSpan && x < ncols; ++x) occ[o0 + size_t(y * ncols + x)] = 1;
    }
  }
};

}  // namespace

void nodeGrid(node* n) {
  // Centring left over from a row is dropped, so that gridLayout sees no alignment and stretches
  // the items. Centring set after this call stays.
  if (n->row && n->align == AlignCenter) n->align = alignUnset;
  n->grid = true;
  n->row = false;
}
// Equal shares of the free width. A count of 0 or less leaves no columns, which gridPlace treats
// as one.
void nodeColumns(node* n, int count) { n->cols.assign(size_t(std::max(count, 0)), Track{trackFraction, 1}); }
void nodeRows(node* n, int count) { n->rows.assign(size_t(std::max(count, 0)), Track{trackFraction, 1}); }
// Lines count from 1, and 0 in the cell means automatic, so a line of 0 or less becomes the first.
void nodeColumnStart(node* n, int line) { n->cell.col = int16_t(line <= 0 ? 1 : line); }
void nodeRowStart(node* n, int line) { n->cell.row = int16_t(line <= 0 ? 1 : line); }
// Stored without a clamp, as span() gives 0 and negative counts meanings of their own.
void nodeColumnSpan(node* n, int count) { n->cell.colSpan = int16_t(count); }
void nodeRowSpan(node* n, int count) { n->cell.rowSpan = int16_t(count); }

// Places items in three passes: those with row and column given, those with only a row, then the
// others in child order. The items stay on sc.items for the caller, who must drop them when done.
gridPlacement gridPlace(node* n, gridScratch& sc) {
  const size_t i0 = sc.items.size();
  int64_t ncols = n->cols.empty() ? 1 : int64_t(n->cols.size());
  for (node* c = n->first; c; c = c->next) {
    if (c->has(flagAbsolute)) continue;
    gridItem it;
    it.e = c;
    // A start that wrapped below 0 in its 16 bits counts as automatic like 0.
    it.col = c->cell.col > 0 ? c->cell.col - 1 : -1;
    it.row = c->cell.row > 0 ? c->cell.row - 1 : -1;
    it.colSpan = span(c->cell.colSpan, it.col, n->cols.size());
    it.rowSpan = span(c->cell.rowSpan, it.row, n->rows.size());
    ncols = std::max(ncols, std::max(it.col, int64_t(0)) + it.colSpan);
    sc.items.push_back(it);
  }
  const size_t count = sc.items.size() - i0;
  scratchMark keep(sc.occ, sc.far);
  int64_t budget = std::max(cellsPerItem * int64_t(count), leastCells);
  // For 10 items the budget is 4096 cells, which at 12 columns is a table of at most 341 rows.
  occupancy grid{sc.occ, keep.at(0), sc.far, keep.at(1), sc.items, ncols, std::max(budget / ncols, int64_t(1))};
  int64_t nrows = 0;
  auto placed = [&](gridItem& it) {
    // The index comes from the item's address, so it must be a reference into sc.items, which
    // doesn't grow while items are placed.
    grid.mark(size_t(&it - sc.items.data()));
    nrows = std::max(nrows, it.row + it.rowSpan);
  };
  for (size_t i = 0; i < count; ++i) {
    gridItem& it = sc.items[i0 + i];
    // Items that name both lines go exactly there, even on top of each other.
    if (it.col >= 0 && it.row >= 0) placed(it);
  }
  for (size_t i = 0; i < count; ++i) {
    gridItem& it = sc.items[i0 + i];
    if (it.row < 0 || it.col >= 0) continue;
    for (int64_t c = 0;; ++c) {
      // The last column where the span fits is taken even if occupied, which ends the search. With
      // 3 columns and a span of 1, columns 0 and 1 are tested and column 2 is taken untested.
      if (c + it.colSpan >= ncols || grid.freeAt(it.row, c, it)) {
        it.col = c;
        break;
      }
    }
    placed(it);
  }
  // The cursor only moves forward, so gaps it has passed are not filled by later items.
  int64_t curRow = 0, curCol = 0;
  for (size_t i = 0; i < count; ++i) {
    gridItem& it = sc.items[i0 + i];
    if (it.row >= 0) continue;
    if (it.col >= 0) {
      // A named column left of the cursor can only be met on the next row. From there the search
      // goes down, and it ends because nothing lies below the placed items.
      if (it.col < curCol) ++curRow;
      curCol = it.col;
      int64_t r = curRow;
      while (!grid.freeAt(r, it.col, it)) ++r;
      it.row = curRow = r;
    } else {
      for (;;) {
        if (curCol + it.colSpan > ncols) {
          ++curRow;
          curCol = 0;
        } else if (grid.freeAt(curRow, curCol, it)) {
          break;
        } else {
          ++curCol;
        }
      }
      it.row = curRow;
      it.col = curCol;
      curCol = it.col + it.colSpan;
    }
    placed(it);
  }
  // Declared rows count even when no item reaches them.
  nrows = std::max(nrows, int64_t(n->rows.size()));
  return {i0, count, ncols, nrows};
}

// Sizes the tracks of either axis. The result is left in base, while limit holds how far an
// automatic track may grow on its content's account; both need room for count entries. The
// contributions must lie within those tracks.
void sizeTracks(const std::vector<Track>& tracks, int64_t count, const contrib* cs, size_t ncs, bool intrinsicOnly,
                bool stretch, float avail, float gap, float* base, float* limit) {
  for (int64_t i = 0; i < count; ++i) {
    Track t = trackAt(tracks, i);
    base[i] = limit[i] = t.kind == trackFixed ? t.v : 0;
  }
  for (size_t j = 0; j < ncs; ++j) {
    const contrib& c = cs[j];
    // Content sets the size of automatic tracks only. Fixed tracks keep theirs, and fraction
    // tracks wait for the space left over.
    if (c.span != 1 || trackAt(tracks, c.start).kind != trackAuto) continue;
    base[c.start] = std::max(base[c.start], c.min);
    limit[c.start] = std::max(limit[c.start], c.max);
  }
  // Spanning items come second, so they add only what the single ones left missing. A minimum of
  // 100 over automatic tracks of 30 and 40 with a gap of 10 lacks 20, and each track gets 10.
  for (size_t j = 0; j < ncs; ++j) {
    const contrib& c = cs[j];
    if (c.span == 1) continue;
    int64_t k = 0;
    bool fraction = false;
    float sumBase = 0, sumLimit = 0;
    for (int64_t i = c.start; i < c.start + c.span; ++i) {
      uint8_t kind = trackAt(tracks, i).kind;
      fraction |= kind == trackFraction;
      k += kind == trackAuto;
      sumBase += base[i];
      sumLimit += std::max(base[i], limit[i]);
    }
    // A fraction track in the span is left to absorb the item, and a span of fixed tracks can't
    // grow.
    if (fraction || k == 0) continue;
    sumBase += float(c.span - 1) * gap;
    sumLimit += float(c.span - 1) * gap;
    for (int64_t i = c.start; i < c.start + c.span; ++i) {
      if (trackAt(tracks, i).kind != trackAuto) continue;
      if (c.min > sumBase) base[i] += (c.min - sumBase) / float(k);
      if (c.max > sumLimit) limit[i] = std::max(limit[i], base[i]) + (c.max - sumLimit) / float(k);
    }
  }
  float frSum = 0;
  for (int64_t i = 0; i < count; ++i) {
    limit[i] = std::max(limit[i], base[i]);
    Track t = trackAt(tracks, i);
    if (t.kind == trackFraction) frSum += t.v;
  }
  // The smallest size: automatic tracks at their minimum and fraction tracks at 0.
  if (intrinsicOnly) return;
  float gaps = float(std::max(count - 1, int64_t(0))) * gap;
  // With no bound there is no space to share, so automatic tracks take their limit and the
  // fraction unit is the largest that any item needs. An item of 100 over one fraction and a fixed
  // 30 with a gap of 10 needs 60.
  if (!(avail < unbounded)) {
    float frUnit = 0;
    for (size_t j = 0; j < ncs; ++j) {
      const contrib& c = cs[j];
      float sumFr = 0, others = 0;
      for (int64_t i = c.start; i < c.start + c.span; ++i) {
        Track t = trackAt(tracks, i);
        if (t.kind == trackFraction) sumFr += t.v;
        else others += limit[i];
      }
      if (sumFr > 0) frUnit = std::max(frUnit, (c.max - others - float(c.span - 1) * gap) / sumFr);
    }
    for (int64_t i = 0; i < count; ++i) {
      Track t = trackAt(tracks, i);
      base[i] = t.kind == trackFraction ? t.v * frUnit : limit[i];
    }
    return;
  }
  float free = avail - gaps;
  for (int64_t i = 0; i < count; ++i) free -= base[i];
  // Automatic tracks grow in equal shares up to their limits, and what a full track leaves goes
  // round again. With 60 free and room for 10 and 100, the first round gives 10 and 30, the second
  // gives the remaining 20 to the wider one. The threshold keeps rounding crumbs from prolonging
  // the loop.
  while (free > 0.01f) {
    int64_t growing = 0;
    for (int64_t i = 0; i < count; ++i) growing += trackAt(tracks, i).kind == trackAuto && base[i] < limit[i];
    if (growing == 0) break;
    float share = free / float(growing);
    for (int64_t i = 0; i < count; ++i) {
      if (trackAt(tracks, i).kind != trackAuto || !(base[i] < limit[i])) continue;
      float d = std::min(limit[i] - base[i], share);
      base[i] += d;
      free -= d;
    }
  }
  free = std::max(free, 0.0f);
  if (frSum > 0) {
    // Weights that sum to less than 1 take only that part of the space: a single track of weight
    // 0.5 gets 100 of 200.
    float unit = free / std::max(frSum, 1.0f);
    for (int64_t i = 0; i < count; ++i) {
      Track t = trackAt(tracks, i);
      if (t.kind == trackFraction) base[i] = t.v * unit;
    }
    return;
  }
  // Reached only without fraction tracks. If there are no automatic ones either, nothing is
  // divided and the space stays for distribute.
  if (stretch && free > 0) {
    int64_t autos = 0;
    for (int64_t i = 0; i < count; ++i) autos += trackAt(tracks, i).kind == trackAuto;
    for (int64_t i = 0; i < count; ++i) {
      if (trackAt(tracks, i).kind == trackAuto) base[i] += free / float(autos);
    }
  }
}

// Returns the index in sc.f of the column widths, which are followed by as many limits. They
// outlive the call, so the caller must hold a mark on sc.f; only the contributions are dropped
// here.
size_t gridColumns(node* n, gridScratch& sc, const gridPlacement& p, float avail, float ref, bool intrinsicOnly) {
  const size_t f0 = sc.f.size();
  sc.f.resize(f0 + size_t(2 * p.ncols), 0);
  scratchMark keep(sc.cs);
  ref = reference(ref);
  for (size_t i = 0; i < p.count; ++i) {
    // A copy, because measuring the child below may run another grid on the same scratch and move
    // the items.
    gridItem it = sc.items[p.i0 + i];
    node* c = it.e;
    contrib k{it.col, it.colSpan, 0, 0};
    float v;
    if (c->width.resolve(ref, v)) {
      // A width that resolves leaves no range, so minimum and maximum agree. Otherwise both are
      // measured from the content.
      k.min = k.max = clampW(c, v, ref) + marginX(c);
    } else {
      k.min = intrinsic(c, false) + marginX(c);
      k.max = intrinsic(c, true) + marginX(c);
    }
    sc.cs.push_back(k);
  }
  size_t c0 = keep.at(0);
  // The pointers are taken only after the last child is measured; sizeTracks itself doesn't grow
  // the scratch.
  sizeTracks(n->cols, p.ncols, sc.cs.data() + c0, p.count, intrinsicOnly, n->justify == alignUnset, avail, n->gapX,
             sc.f.data() + f0, sc.f.data() + f0 + p.ncols);
  return f0;
}

float gridIntrinsic(node* n, bool max) {
  gridScratch& sc = scratchOf(n);
  scratchMark keep(sc.items, sc.f);
  gridPlacement p = gridPlace(n, sc);
  size_t cols = gridColumns(n, sc, p, unbounded, unbounded, !max);
  float sum = 0;
  for (int64_t i = 0; i < p.ncols; ++i) sum += sc.f[cols + size_t(i)];
  return sum + float(std::max(p.ncols - 1, int64_t(0))) * n->gapX;
}

// Sizes and places an item along one axis of its area, returning its size and its offset from the
// area's start. Sides 3 and 1 make it horizontal, 0 and 2 vertical.
std::pair<float, float> gridPlaceIn(node* item, float area, length size, float margins, int startSide, int endSide,
                                    Align align, float ref, const Func<float(float)>& fit,
                                    float (*fixed)(const node*, float, float)) {
  float m1 = item->margin[size_t(startSide)], m2 = item->margin[size_t(endSide)];
  // An automatic margin is stored as the unbounded value, so it must not be used as a distance.
  bool auto1 = m1 == unbounded, auto2 = m2 == unbounded;
  ref = reference(ref);
  float v, sz;
  if (size.resolve(ref, v)) sz = fixed(item, v, ref);
  else if (align == AlignStretch && !auto1 && !auto2 && item->kind != kindIcon && (item->aspect == 0 || startSide == 3))
    sz = fixed(item, area - margins, ref);
  else sz = fit(area - margins);
  // In an area of 100, a size of 60 with margins 4 and 6 leaves 30 free: the offset is 4 at the
  // start, 19 centred and 34 at the end. Automatic margins take only positive space, whereas
  // centring lets an item that is too large stick out on both sides.
  float free = area - sz - margins, off;
  if (auto1 && auto2) off = std::max(free, 0.0f) / 2;
  else if (auto1) off = std::max(free, 0.0f);
  else if (auto2) off = m1;
  else off = align == AlignCenter ? m1 + free / 2 : align == AlignEnd ? m1 + free : m1;
  return {sz, off};
}

namespace {

// Where the tracks of one axis start and the extra space between them.
std::pair<float, float> distribute(Align code, float avail, float used, int64_t count) {
  if (!(avail < unbounded) || code == alignUnset) return {0, 0};
  float free = std::max(avail - used, 0.0f);
  // With 60 free and 3 tracks, "between" puts 30 more in each gap, "around" 20 with 10 at the
  // ends, and "evenly" 15 everywhere.
  switch (code) {
    case AlignCenter: return {free / 2, 0};
    case AlignEnd: return {free, 0};
    case AlignSpaceBetween: return {0, count > 1 ? free / float(count - 1) : 0};
    case AlignSpaceAround: {
      float extra = count >= 1 ? free / float(count) : 0;
      return {extra / 2, extra};
    }
    case AlignSpaceEvenly: {
      float extra = free / float(count + 1);
      return {extra, extra};
    }
    default: return {0, 0};
  }
}

}  // namespace

// Columns come first, as heights are measured at the widths the items get, and only then can the
// rows be sized. The sizes returned leave out the grid's border and padding.
std::pair<float, float> gridLayout(node* n, float cw, float ch, bool commit) {
  gridScratch& sc = scratchOf(n);
  scratchMark keep(sc.items, sc.cs, sc.f);
  gridPlacement p = gridPlace(n, sc);
  const size_t cols = gridColumns(n, sc, p, cw, cw, false);
  const size_t k = p.count;
  const int64_t nrows = p.nrows;
  // Row bases and limits, then the items' widths and horizontal offsets.
  const size_t rows = sc.f.size(), widths = rows + size_t(2 * nrows), offsets = widths + k;
  sc.f.resize(offsets + k, 0);
  const size_t c0 = sc.cs.size();
  const Align vAlign = n->align == alignUnset ? AlignStretch : n->align;
  // Looks the width up by index on each call, since measuring a child may move the storage between
  // two calls.
  auto colSize = [&](int64_t i) { return sc.f[cols + size_t(i)]; };
  for (size_t i = 0; i < k; ++i) {
    gridItem it = sc.items[p.i0 + i];
    node* c = it.e;
    float spanW = float(it.colSpan - 1) * n->gapX;
    for (int64_t j = it.col; j < it.col + it.colSpan; ++j) spanW += colSize(j);
    Align h = c->justifySelf != alignUnset ? c->justifySelf
              : n->justifyItems != alignUnset ? n->justifyItems
                                              : AlignStretch;
    auto [w, x] = gridPlaceIn(
        c, spanW, c->width, marginX(c), 3, 1, h, cw, [&](float a) { return fitWidth(c, a, cw); }, clampW);
    sc.f[widths + i] = w;
    sc.f[offsets + i] = x;
    float hh = heightAt(c, w, ch) + marginY(c);
    // The height at the chosen width is both minimum and maximum, so a row has no range to grow
    // through, only stretching.
    sc.cs.push_back({it.row, it.rowSpan, hh, hh});
  }
  sizeTracks(n->rows, nrows, sc.cs.data() + c0, k, false, n->alignContent == alignUnset, ch, n->gapY,
             sc.f.data() + rows, sc.f.data() + rows + nrows);
  float usedW = float(std::max(p.ncols - 1, int64_t(0))) * n->gapX, usedH = float(std::max(nrows - 1, int64_t(0))) * n->gapY;
  for (int64_t i = 0; i < p.ncols; ++i) usedW += colSize(i);
  for (int64_t i = 0; i < nrows; ++i) usedH += sc.f[rows + size_t(i)];
  // A measuring call ends here, before any child is given a position or laid out.
  if (!commit) return {usedW, usedH};

  auto [startX, extraX] = distribute(n->justify, cw, usedW, p.ncols);
  auto [startY, extraY] = distribute(n->alignContent, ch, usedH, nrows);
  const size_t colPos = sc.f.size(), rowPos = colPos + size_t(p.ncols);
  sc.f.resize(rowPos + size_t(nrows), 0);
  for (float pos = startX; int64_t i : std::views::iota(int64_t(0), p.ncols)) {
    sc.f[colPos + size_t(i)] = pos;
    pos += colSize(i) + n->gapX + extraX;
  }
  for (float pos = startY; int64_t i : std::views::iota(int64_t(0), nrows)) {
    sc.f[rowPos + size_t(i)] = pos;
    pos += sc.f[rows + size_t(i)] + n->gapY + extraY;
  }
  for (size_t i = 0; i < k; ++i) {
    gridItem it = sc.items[p.i0 + i];
    node* c = it.e;
    float w = sc.f[widths + i];
    float x = sc.f[colPos + size_t(it.col)] + sc.f[offsets + i];
    // A spanning item also covers the extra space distributed between its rows.
    float spanH = float(it.rowSpan - 1) * (n->gapY + extraY);
    for (int64_t j = it.row; j < it.row + it.rowSpan; ++j) spanH += sc.f[rows + size_t(j)];
    Align v = c->self != alignUnset ? c->self : vAlign;
    // The fit ignores the offered height: an item with an aspect ratio derives it from its width,
    // others from their content.
    auto [h, y] = gridPlaceIn(
        c, spanH, c->height, marginY(c), 0, 2, v, ch,
        [&](float) { return c->aspect > 0 ? clampH(c, w / c->aspect, ch) : heightAt(c, w, ch); }, clampH);
    c->x = n->border[3] + n->pad[3] + x;
    c->y = n->border[0] + n->pad[0] + sc.f[rowPos + size_t(it.row)] + y;
    layoutBox(c, w, h);
    // Relative offsets move the child after it is laid out, without affecting tracks or
    // neighbours.
    auto [dx, dy] = relative(c, cw, ch);
    c->x += dx;
    c->y += dy;
  }
  return {usedW, usedH};
}

}  // namespace ui
