// Caret movement: placing, visual steps through mixed-direction text,
// displayed lines, vertical moves that keep their column, and hit testing.
#include <algorithm>
#include <cmath>

#include "base/unicode.h"
#include "qelo/ui/editor.h"
#include "qelo/ui/textarea.h"
#include "qelo/ui/state.h"

namespace ui {

namespace {

// The height of a page step's line when nothing better is known.
constexpr float defaultLineHeight = 18;

}  // namespace

// An area whose version is still 0 counts as not laid out, so the methods below fall back to the
// single layout or to their plain branch.
bool editor::laidArea() const { return area && area->version != 0; }

bool editor::laidOut() const { return layout || laidArea(); }

void editor::revealCaret() {
  if (area) area->reveal = true;
}

// The layout holds the composition as if inserted at the caret, so only positions after the caret
// shift by its length in code points. With the caret at 3 and "ni" being composed, 3 stays 3 and 4
// becomes 6.
int64_t editor::toLayout(int64_t p) const {
  return p > sel.caret ? p + static_cast<int64_t>(base::RuneCount(compose)) : p;
}

// Undoes toLayout. Positions inside the composition have no place in the buffer and fall back to
// the caret: with the caret at 3 and two composed code points, 4 and 5 give 3, and 6 gives 4.
int64_t editor::fromLayout(int64_t d) const {
  int64_t k = static_cast<int64_t>(base::RuneCount(compose));
  int64_t p = d;
  if (d > sel.caret + k) {
    p = d - k;
  } else if (d > sel.caret) {
    p = sel.caret;
  }
  return std::clamp<int64_t>(p, 0, buf.n);
}

// Sets a logical position. With shift the anchor stays, and since the visual ranges are dropped,
// selectedRanges falls back to the plain span between the two ends.
void editor::place(int64_t p, bool shift) {
  sel.caret = std::clamp<int64_t>(p, 0, buf.n);
  sel.caretAffinity = text::Downstream;
  sel.visualSelection = false;
  sel.selected.clear();
  if (!shift) {
    sel.anchor = sel.caret;
    sel.anchorAffinity = text::Downstream;
  }
  coalesce = false;
  revealCaret();
}

// Unlike place, an extending move keeps the affinity and stores the selection as visual ranges,
// which can be several pieces in mixed-direction text.
void editor::movePosition(int64_t pos, text::Affinity affinity, bool extend) {
  if (!extend) {
    sel.caret = sel.anchor = std::clamp<int64_t>(pos, 0, buf.n);
    sel.caretAffinity = sel.anchorAffinity = affinity;
    sel.visualSelection = false;
    sel.selected.clear();
    coalesce = false;
    revealCaret();
    return;
  }
  sel.caret = pos;
  sel.caretAffinity = affinity;
  coalesce = false;
  sel.visualSelection = true;
  // visualRanges reads the caret and its affinity from sel, so both must be set before this call.
  sel.selected = visualRanges();
  revealCaret();
}

std::pair<int64_t, int64_t> editor::lineEdges(int64_t pos) {
  if (laidArea()) return area->lineEdges(*this, pos);
  if (!layout || layout->Lines.empty()) return {0, buf.n};
  int64_t d = toLayout(pos);
  const auto& lines = layout->Lines;
  size_t i = 0;
  for (; i < lines.size(); i++) {
    bool last = i + 1 == lines.size();
    if (d < lines[i].End || (d == lines[i].End && (last || lines[i + 1].Start > d))) break;
  }
  if (i == lines.size()) i = lines.size() - 1;
  return {fromLayout(lines[i].Start), fromLayout(lines[i].End)};
}

// Aims at the middle of the wanted line, so rounding cannot pick a neighbour: from y 18 with
// height 18, one line down gives 18 + 9 + 18 = 45, the middle of the line from 36 to 54. A target
// outside the text goes to its start or end.
void editor::vertical(int64_t lines, bool extend) {
  if (laidArea()) {
    auto [x, y, h] = area->caretAt(*this, sel.caret, 0);
    // Only the first move of a run records x. Later ones reuse it, so passing through a short line
    // does not lose the column.
    if (!hasDesired) {
      desiredX = x;
      hasDesired = true;
    }
    double target = y + 0.5 * h + double(lines) * h;
    if (target < 0 || target > area->total()) {
      place(target < 0 ? 0 : buf.n, extend);
      return;
    }
    auto [p, upstream] = area->hitPosition(*this, desiredX, target, false);
    movePosition(p, upstream ? text::Upstream : text::Downstream, extend);
    return;
  }
  if (!layout) return;
  auto [x, y, h] = layout->CaretAt({toLayout(sel.caret), sel.caretAffinity});
  if (!hasDesired) {
    desiredX = x;
    hasDesired = true;
  }
  float target = y + 0.5f * h + static_cast<float>(lines) * h;
  if (target < 0) {
    place(0, extend);
    return;
  }
  if (target > layout->Height) {
    place(buf.n, extend);
    return;
  }
  text::CaretPosition p = layout->PositionAt(desiredX, target);
  movePosition(fromLayout(p.Index), p.Affinity, extend);
}

void editor::page(state* st, bool down, bool extend) {
  float lh = defaultLineHeight;
  if (area && area->line.Height > 0) lh = area->line.Height;
  else if (layout && !layout->Lines.empty()) lh = layout->Lines.front().Height;
  lh = std::max(lh, 1.0f);
  float h = st ? st->h : 0;
  // One line less than fits stays in view: 200 / 18 gives 11, so the step is 10. The lower bound
  // of 1 keeps the key working when the height is unknown or below two lines.
  int64_t step = std::max<int64_t>(static_cast<int64_t>(h / lh) - 1, 1);
  vertical(down ? step : -step, extend);
}

// Without a layout there is no visual order to follow, so the step goes by grapheme in text order.
text::CaretPosition editor::visualNext(int dir) {
  if (laidArea()) return areaVisualNext(dir);
  if (!layout) {
    int64_t p = dir < 0 ? graphemes.prev(buf, sel.caret) : graphemes.next(buf, sel.caret);
    return {p, sel.caretAffinity};
  }
  text::CaretPosition p = layout->MoveCaret({toLayout(sel.caret), sel.caretAffinity}, dir);
  return {fromLayout(p.Index), p.Affinity};
}

// A paragraph's layout knows nothing of its neighbours: a step that cannot
// move inside it crosses the line break as one step, in the direction the
// paragraph runs.
text::CaretPosition editor::areaVisualNext(int dir) {
  int64_t i = buf.para(sel.caret);
  text::Layout* l = area->paraLayout(*this, i);
  text::CaretPosition from{area->local(*this, i, sel.caret), sel.caretAffinity};
  text::CaretPosition to = l->MoveCaret(from, dir);
  if (!(to == from)) return {area->global(*this, i, to.Index), to.Affinity};
  // In a right-to-left paragraph the left edge is its logical end, so a step left (-1) becomes +1
  // and leads to the next paragraph.
  int d = !l->Lines.empty() && l->Lines.front().RTL ? -dir : dir;
  int64_t target = i + d;
  if (target < 0 || target >= buf.paragraphs()) return {sel.caret, sel.caretAffinity};
  if (d > 0) return {buf.start(target), text::Downstream};
  // One before this paragraph's start is the position just ahead of the line feed: in "ab\ncd" the
  // second paragraph starts at 3, so the caret lands on 2.
  return {buf.start(i) - 1, text::Upstream};
}

// Picks the end of the selection that lies further in the direction of the key, comparing x on
// screen and not text positions.
text::CaretPosition editor::collapseVisual(int dir) {
  text::CaretPosition caretPos{sel.caret, sel.caretAffinity}, anchorPos{sel.anchor, sel.anchorAffinity};
  float xc = 0, xa = 0;
  if (laidArea()) {
    int64_t i = buf.para(sel.caret);
    if (buf.para(sel.anchor) != i) {
      // Ends in different paragraphs have no common line to compare on.
      bool caretFirst = sel.caret < sel.anchor;
      return (dir < 0) == caretFirst ? caretPos : anchorPos;
    }
    text::Layout* l = area->paraLayout(*this, i);
    xc = std::get<0>(l->CaretAt({area->local(*this, i, sel.caret), sel.caretAffinity}));
    xa = std::get<0>(l->CaretAt({area->local(*this, i, sel.anchor), sel.anchorAffinity}));
  } else if (layout) {
    xc = std::get<0>(layout->CaretAt({toLayout(sel.caret), sel.caretAffinity}));
    xa = std::get<0>(layout->CaretAt({toLayout(sel.anchor), sel.anchorAffinity}));
  } else {
    return caretPos;
  }
  if (xc == xa) return dir < 0 ? caretPos : anchorPos;
  bool caretLeft = xc < xa;
  return (dir < 0) == caretLeft ? caretPos : anchorPos;
}

// Takes the pointer in the same coordinates as originX and originY. A text area scrolls vertically
// and a single layout horizontally, so each adds only its own scroll offset.
text::CaretPosition editor::hitPosition(float x, float y) {
  if (laidArea()) {
    auto [p, upstream] = area->hitPosition(*this, x - originX, double(y - originY) + area->scroll, false);
    return {p, upstream ? text::Upstream : text::Downstream};
  }
  if (!layout) return {0, text::Downstream};
  text::CaretPosition p = layout->PositionAt(x - originX + scrollX, y - originY);
  return {fromLayout(p.Index), p.Affinity};
}

}  // namespace ui
