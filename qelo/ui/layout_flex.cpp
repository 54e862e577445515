// Flexible layout: the in-flow children of a row or column as lines along a
// main axis, sized by basis, grow and shrink with frozen limits, justified
// along and aligned across. Items and lines live on the engine's scratch,
// addressed by index because measuring a child may grow the storage.
#include <algorithm>
#include <cmath>

#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/layout_warm.h"

namespace ui {

namespace {

// Items that scroll or clip along the main axis get no automatic minimum size, so they may shrink
// below their content.
bool scrollsOrClips(const node* n, uint32_t clip) { return n->has(flagScrollX | flagScrollY | clip); }

// The engine's scratch, or a thread-local one for nodes outside a window.
flexScratch& flexScratchOf(const node* n) {
  if (engine* e = engineOf(n)) return e->flex;
  thread_local flexScratch own;
  return own;
}

// The margins of an item along an axis, leading first (automatic ones as infinity).
std::pair<float, float> marginsOn(const node* n, bool horizontal, bool swap) {
  float a = horizontal ? n->margin[3] : n->margin[0], b = horizontal ? n->margin[1] : n->margin[2];
  // The swap serves reversed axes, where positions are counted from the far end and the physical
  // trailing margin comes first.
  return swap ? std::pair{b, a} : std::pair{a, b};
}

}  // namespace

// The width of a column's item before its height is known: its own length, else the full width
// when it stretches across a definite one, else fitted to its content.
float crossOf(node* n, float cw, Align align) {
  float v;
  if (resolveAt(n->width, cw, v)) return clampW(n, v, cw);
  if (stretches(n, align, false) && cw < unbounded) return clampW(n, cw - marginX(n), cw);
  return fitWidth(n, cw - marginX(n), cw);
}

// Shares the free space by factor, clamps, freezes the items that hit a limit and shares again.
// With 300 available and two items of base 50 and grow 1, the second limited to 80, both aim for
// 150; the second freezes at 80 and the next round gives the first 50 + 170 = 220.
void resolveFlexible(flexItem* items, size_t count, float avail, bool growing) {
  // Shrinking is weighted by base size, so large items give up more: bases of 100 and 300 in a
  // room of 300 become 75 and 225.
  auto factor = [&](const flexItem& it) { return growing ? it.e->grow : it.e->shrink * it.base; };
  for (size_t i = 0; i < count; ++i) {
    flexItem& it = items[i];
    it.frozen = false;
    // An item with no factor cannot flex, and one whose limit already moved it against the
    // direction of flexing has nothing to gain; both keep their hypothetical size.
    if (factor(it) == 0 || (growing && it.base > it.hyp) || (!growing && it.hyp > it.base)) {
      it.frozen = true;
      it.main = it.hyp;
    }
  }
  for (size_t round = 0; round < count; ++round) {
    float free = avail, sum = 0;
    for (size_t i = 0; i < count; ++i) {
      const flexItem& it = items[i];
      // Frozen items count at their final size and the others at their base, so each round starts
      // again from the bases rather than from the last round's result.
      free -= (it.frozen ? it.main : it.base) + it.marginMain;
      if (!it.frozen) sum += factor(it);
    }
    // Everything left is frozen; returning here also keeps the divisions below from dividing by 0.
    if (sum == 0) return;
    float violation = 0;
    for (size_t i = 0; i < count; ++i) {
      flexItem& it = items[i];
      if (it.frozen) continue;
      float target = growing ? it.base + it.e->grow * free / sum : it.base + it.e->shrink * free * it.base / sum;
      it.main = std::max(it.minMain, std::min(target, it.maxMain));
      violation += it.main - target;
    }
    // The clamps cancel out, so the sizes add up as intended and can stand.
    if (violation == 0) return;
    for (size_t i = 0; i < count; ++i) {
      flexItem& it = items[i];
      if (it.frozen) continue;
      // Only the side that caused the net error is frozen. If minimums took too much space, items
      // at their maximum stay open, since the next round offers less and they may end up below it.
      if ((violation > 0 && it.main == it.minMain) || (violation < 0 && it.main == it.maxMain)) it.frozen = true;
    }
  }
}

// Returns the used content width and height. With commit false it only measures; with commit true
// it also positions and lays out the children. An unbounded cw or ch means that axis has no
// definite size, which turns off wrapping and flexing along the main axis, and line alignment
// across.
std::pair<float, float> flexLayout(node* n, float cw, float ch, bool commit) {
  // No items, no lines: an empty box uses nothing (many leaves of a tree are
  // empty boxes).
  if (!n->first) return {0, 0};
  flexScratch& s = flexScratchOf(n);
  scratchMark mark(s.items, s.lines);
  // Nested calls on the same engine append to the same storage, so this call's entries begin at i0
  // and l0 and are reached through item() and line().
  const size_t i0 = mark.at(0), l0 = mark.at(1);
  const bool row = n->row;
  const float mainAvail = row ? cw : ch, crossAvail = row ? ch : cw;
  const float mainGap = row ? n->gapX : n->gapY, crossGap = row ? n->gapY : n->gapX;
  const Align align = n->align == alignUnset ? AlignStretch : n->align;

  // 1. Items. Every measurement may push entries above ours, so an item is
  // appended only once its child has been measured.
  for (node* ch_ = n->first; ch_; ch_ = ch_->next) {
    warm(ch_->next);
    if (ch_->has(flagAbsolute)) continue;
    node* c = ch_;
    // Plain locals until the child's measuring is done, then written once
    // into the new entry.
    const float marginMain = row ? marginX(c) : marginY(c), marginCr = row ? marginY(c) : marginX(c);
    float v, base, minMain = 0, maxMain;
    // An item's width in a column, asked for its base and its minimum alike.
    float across = 0;
    bool acrossKnown = false;
    auto acrossOf = [&] {
      if (!acrossKnown) across = crossOf(c, cw, align), acrossKnown = true;
      return across;
    };
    // The base is left unclamped, because flexing starts from it; the limits enter through hyp. A
    // column item's height depends on its width, hence the call to acrossOf.
    if (resolveAt(c->basis, mainAvail, v)) base = v;
    else if (row) base = resolveAt(c->width, cw, v) ? v : intrinsic(c, true);
    else base = resolveAt(c->height, ch, v) ? v : heightAt(c, acrossOf(), ch);
    if (row) {
      if (resolveAt(c->minW, cw, v)) {
        minMain = v;
      } else if (!scrollsOrClips(c, flagClipX)) {
        // Without an explicit minimum, a row item keeps at least its min-content width, though
        // never more than its own width: a min-content of 80 with a width of 50 gives a minimum of
        // 50.
        minMain = intrinsic(c, false);
        if (resolveAt(c->width, cw, v)) minMain = std::min(minMain, v);
      }
      maxMain = resolveAt(c->maxW, cw, v) ? v : unbounded;
    } else {
      if (resolveAt(c->minH, ch, v)) {
        // The column case differs in one point: an item that grows gets no automatic minimum, so
        // it can be smaller than its content.
        minMain = v;
      } else if (!scrollsOrClips(c, flagClipY) && c->grow == 0) {
        minMain = heightAt(c, acrossOf(), unbounded);
        if (resolveAt(c->height, ch, v)) minMain = std::min(minMain, v);
      }
      maxMain = resolveAt(c->maxH, ch, v) ? v : unbounded;
    }
    flexItem& it = s.items.emplace_back();
    it.e = c;
    it.marginMain = marginMain;
    it.marginCr = marginCr;
    it.base = base;
    it.minMain = minMain;
    it.maxMain = maxMain;
    // The minimum is applied last and wins over a smaller maximum. Lines are broken by this size,
    // not by the base.
    it.hyp = std::max(minMain, std::min(base, maxMain));
    it.main = it.hyp;  // 3. Every item's main size starts as its hypothetical one.
  }
  const size_t count = s.items.size() - i0;
  auto item = [&](size_t i) -> flexItem& { return s.items[i0 + i]; };

  // 2. Lines.
  if (count > 0) {
    flexLine cur{0, 0, 0, 0, 0};
    for (size_t i = 0; i < count; ++i) {
      float outer = item(i).hyp + item(i).marginMain;
      bool first = size_t(cur.start) == i;
      // The first item of a line is exempt, so an item too large for the container still gets a
      // line and no line is empty. With 100 available, a gap of 10 and items of 40, two fill 90
      // and the third would reach 140, so it starts the next line.
      if (n->wrap && mainAvail < unbounded && !first && cur.main + mainGap + outer > mainAvail) {
        cur.end = int64_t(i);
        s.lines.push_back(cur);
        cur = flexLine{int64_t(i), 0, 0, 0, 0};
        first = true;
      }
      if (!first) cur.main += mainGap;
      cur.main += outer;
      item(i).line = int64_t(s.lines.size() - l0);
    }
    cur.end = int64_t(count);
    s.lines.push_back(cur);
  }
  const size_t nlines = s.lines.size() - l0;
  auto line = [&](size_t i) -> flexLine& { return s.lines[l0 + i]; };

  // 4. Flexing.
  if (mainAvail < unbounded) {
    for (size_t l = 0; l < nlines; ++l) {
      flexLine& ln = line(l);
      size_t a = size_t(ln.start), b = size_t(ln.end);
      float gaps = float(b - a - 1) * mainGap, avail = mainAvail - gaps;
      // ln.main includes the gaps while avail does not, so they are taken off before deciding
      // whether the line grows or shrinks.
      resolveFlexible(&item(a), b - a, avail, avail > ln.main - gaps);
      float m = gaps;
      for (size_t i = a; i < b; ++i) m += item(i).main + item(i).marginMain;
      line(l).main = m;
    }
  }

  // 5. Cross sizes before stretching.
  for (size_t i = 0; i < count; ++i) {
    node* c = item(i).e;
    float cross, v;
    // Row heights are asked for only after flexing, because content may wrap differently at the
    // final width. The result goes into a local first: measuring can move the storage, so no
    // reference to an entry may be held across it.
    if (row) cross = heightAt(c, item(i).main, ch);
    else if (resolveAt(c->width, cw, v)) cross = clampW(c, v, cw);
    else if (stretches(c, align, false) && cw < unbounded) cross = clampW(c, cw - item(i).marginCr, cw);
    else cross = fitWidth(c, cw - item(i).marginCr, cw);
    item(i).cross = cross;
    flexLine& ln = line(size_t(item(i).line));
    ln.cross = std::max(ln.cross, cross + item(i).marginCr);
  }

  // 6. Line cross sizes and line alignment.
  if (nlines == 1 && crossAvail < unbounded && !n->wrap) line(0).cross = crossAvail;
  float total = 0, longest = 0;
  for (size_t l = 0; l < nlines; ++l) {
    total += line(l).cross;
    longest = std::max(longest, line(l).main);  // for step 8: nothing below changes a line's main size
  }
  if (nlines > 1) total += crossGap * float(nlines - 1);
  float offset = 0, spacing = 0;
  bool aligned = n->alignContent != alignUnset && crossAvail < unbounded && nlines > 0 && (n->wrap || nlines > 1);
  if (aligned) {
    // Free space can be negative. Centre and end then shift the lines past the start, while
    // stretch and space-between do nothing. With 60 free and 3 lines, space-between puts 30
    // between lines, space-around 20 with 10 at the ends, and space-evenly 15 throughout.
    float free = crossAvail - total, k = float(nlines);
    if (free != 0) {
      switch (n->alignContent) {
        case AlignStretch:
          if (free > 0) {
            for (size_t l = 0; l < nlines; ++l) line(l).cross += free / k;
            total = crossAvail;
          }
          break;
        case AlignCenter: offset = free * 0.5f; break;
        case AlignEnd: offset = free; break;
        case AlignSpaceBetween:
          if (free > 0 && nlines > 1) spacing = free / (k - 1);
          break;
        case AlignSpaceAround:
          if (free > 0) spacing = free / k, offset = spacing * 0.5f;
          else offset = free / k * 0.5f;
          break;
        case AlignSpaceEvenly:
          if (free > 0) spacing = offset = free / (k + 1);
          else offset = free / (k + 1);
          break;
        default: break;
      }
    }
  }

  // 7. Stretching.
  for (size_t i = 0; i < count; ++i) {
    // Runs after line alignment, which may have enlarged the lines. An item with its own cross
    // size keeps it, as does a row item with an aspect ratio, and the limits still apply to a
    // stretched one.
    node* c = item(i).e;
    if (!stretches(c, align, row)) continue;
    float lc = line(size_t(item(i).line)).cross, v;
    if (row) {
      if (!resolveAt(c->height, ch, v) && c->aspect == 0) item(i).cross = clampH(c, lc - item(i).marginCr, ch);
    } else if (!resolveAt(c->width, cw, v)) {
      item(i).cross = clampW(c, lc - item(i).marginCr, cw);
    }
  }

  // 8. Used size.
  std::pair<float, float> used = row ? std::pair{longest, total} : std::pair{total, longest};
  if (!commit) return used;

  // 9. Placement.
  const float mainSize = mainAvail < unbounded ? mainAvail : longest;
  const float crossSize = crossAvail < unbounded ? crossAvail : total;
  const float left = n->border[3] + n->pad[3], top = n->border[0] + n->pad[0];
  float linePos = offset;
  for (size_t l = 0; l < nlines; ++l) {
    const size_t a = size_t(line(l).start), b = size_t(line(l).end), k = b - a;
    const float lineCross = line(l).cross;
    // An overfull line counts as having no free space, so its items start at the leading edge
    // whatever the justification.
    float free = std::max(0.0f, mainSize - line(l).main);
    int autos = 0;
    for (size_t i = a; i < b; ++i) {
      auto [m1, m2] = marginsOn(item(i).e, row, false);
      autos += (m1 == unbounded) + (m2 == unbounded);
    }
    float lead = 0, between = 0, share = 0;
    // Automatic margins take all the free space, leaving nothing for justification.
    if (autos > 0) {
      share = free / float(autos);
    } else {
      switch (n->justify) {
        case AlignCenter: lead = free * 0.5f; break;
        case AlignEnd: lead = free; break;
        case AlignSpaceBetween:
          if (k > 1) between = free / float(k - 1);
          break;
        case AlignSpaceAround: between = free / float(k), lead = between * 0.5f; break;
        case AlignSpaceEvenly: lead = between = free / float(k + 1); break;
        default: break;
      }
    }
    float pos = lead;
    for (size_t i = a; i < b; ++i) {
      node* c = item(i).e;
      auto [m1, m2] = marginsOn(c, row, n->reverse);
      float before = m1 == unbounded ? share : m1, after = m2 == unbounded ? share : m2;
      float mainSz = item(i).main, crossSz = item(i).cross;
      // Reversing mirrors the position within the main size: in 300, a 50-point item with a margin
      // of 10 first in line lands at 300 - 10 - 50 = 240.
      float mainAt = n->reverse ? mainSize - (pos + before) - mainSz : pos + before;
      auto [c1, c2] = marginsOn(c, !row, n->wrapReverse);
      // Slack is negative when the item is larger than its line. Centre and end alignment let it
      // stick out before the line's start, while automatic margins hold it at 0.
      float slack = lineCross - crossSz - item(i).marginCr, crossOff;
      if (c1 == unbounded && c2 == unbounded) crossOff = std::max(slack, 0.0f) * 0.5f;
      else if (c1 == unbounded) crossOff = std::max(slack, 0.0f);
      else if (c2 == unbounded) crossOff = 0;
      else {
        Align sa = c->self == alignUnset ? align : c->self;
        crossOff = sa == AlignCenter ? slack * 0.5f : sa == AlignEnd ? slack : 0;
      }
      float crossAt = linePos + crossOff + orZero(c1);
      // Mirrors the finished position, line offset included, so the lines stack from the far side.
      if (n->wrapReverse) crossAt = crossSize - crossAt - crossSz;
      c->x = (row ? mainAt : crossAt) + left;
      c->y = (row ? crossAt : mainAt) + top;
      layoutBox(c, row ? mainSz : crossSz, row ? crossSz : mainSz);
      // The relative offset moves only this item; pos does not include it, so the siblings stay
      // where they are.
      auto [dx, dy] = relative(c, cw, ch);
      c->x += dx;
      c->y += dy;
      pos += mainSz + before + after + mainGap + between;
    }
    linePos += lineCross + crossGap + spacing;
  }
  return used;
}

}  // namespace ui
