// Selections: the logical ranges of a visual (bidirectional) selection, the
// selected text, and selecting by click count and by dragging.
#include <algorithm>

#include "qelo/ui/editor.h"
#include "qelo/ui/textarea.h"

namespace ui {

// Asks the layout in its own coordinates, composition included, and maps the answer back.
// movePosition stores the result in sel.selected.
std::vector<text::Range> editor::visualRanges() {
  if (laidArea()) return areaVisualRanges();
  if (!layout) return {};
  std::vector<text::Range> rs =
      layout->SelectionRanges({toLayout(sel.anchor), sel.anchorAffinity}, {toLayout(sel.caret), sel.caretAffinity});
  for (text::Range& r : rs) r = {fromLayout(r.Start), fromLayout(r.End)};
  // A range lying wholly inside the composition shrinks to nothing at the caret: with the caret at
  // 3 and two composed code points, 3 to 5 becomes 3 to 3.
  std::erase_if(rs, [](const text::Range& r) { return r.Start >= r.End; });
  return rs;
}

// Each paragraph is selected visually on its own, and every line break
// between the two ends belongs to the selection.
std::vector<text::Range> editor::areaVisualRanges() {
  text::CaretPosition a{std::clamp<int64_t>(sel.anchor, 0, buf.n), sel.anchorAffinity};
  text::CaretPosition c{std::clamp<int64_t>(sel.caret, 0, buf.n), sel.caretAffinity};
  int64_t pa = buf.para(a.Index), pc = buf.para(c.Index);
  // The ends are swapped only when the caret's paragraph comes first. Within one paragraph they
  // stay as anchor and caret, as in the single layout.
  auto [lo, hi] = pc < pa ? std::pair{c, a} : std::pair{a, c};
  int64_t first = std::min(pa, pc), last = std::max(pa, pc);
  std::vector<text::Range> rs;
  for (int64_t p = first; p <= last; p++) {
    text::Layout* l = area->paraLayout(*this, p);
    text::CaretPosition from{0, text::Downstream};
    // Paragraphs between the two ends are taken whole; the first and last are cut at the
    // selection's ends below.
    text::CaretPosition to{static_cast<int64_t>(l->Runes.size()), text::Upstream};
    if (p == first) from = {area->local(*this, p, lo.Index), lo.Affinity};
    if (p == last) to = {area->local(*this, p, hi.Index), hi.Affinity};
    for (const text::Range& r : l->SelectionRanges(from, to)) {
      rs.push_back({area->global(*this, p, r.Start), area->global(*this, p, r.End)});
    }
    if (p < last) {
      // Paragraph layouts do not cover the line feed, so it is added as a range of its own, just
      // before the next paragraph's start.
      int64_t e = buf.start(p + 1) - 1;
      rs.push_back({e, e + 1});
    }
  }
  std::erase_if(rs, [](const text::Range& r) { return r.Start >= r.End; });
  std::sort(rs.begin(), rs.end(), [](const text::Range& x, const text::Range& y) { return x.Start < y.Start; });
  std::vector<text::Range> merged;
  for (const text::Range& r : rs) {
    // Only the last merged range is looked at, which is why the ranges are sorted first. Touching
    // ranges join too, so 1 to 2, 2 to 3 and 3 to 4 become 1 to 4.
    if (!merged.empty() && r.Start <= merged.back().End) {
      merged.back().End = std::max(merged.back().End, r.End);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

// The stored visual ranges win over anchor and caret, so code that sets those two directly must
// clear visualSelection first, as selectAll and press do.
std::vector<text::Range> editor::selectedRanges() const {
  if (sel.visualSelection) return sel.selected;
  auto [lo, hi] = span();
  if (lo < hi) return {{lo, hi}};
  return {};
}

// Pieces are joined with nothing between them, leaving out the text in the gaps of a visual
// selection.
std::string editor::selectedText() const {
  std::string out;
  for (const text::Range& r : selectedRanges()) out += buf.slice(r.Start, r.End);
  return out;
}

void editor::selectAll() {
  sel.visualSelection = false;
  sel.selected.clear();
  sel.anchor = 0;
  sel.caret = buf.n;
}

void editor::press(float x, float y, int64_t clicks, int64_t button) {
  if (button != 0 || !laidOut()) return;
  // Committing comes before the hit test, so that the index found refers to the text with the
  // composition already settled.
  commitCompose();
  text::CaretPosition hit = hitPosition(x, y);
  dragging = true;
  // The next vertical move must take its column from the clicked place.
  hasDesired = false;
  dragUnit = std::clamp<int64_t>(clicks, 1, 3);
  if (dragUnit >= 2) {
    sel.visualSelection = false;
    sel.selected.clear();
  }
  if (dragUnit == 1) {
    movePosition(hit.Index, hit.Affinity, pressMods & ModShift);
  } else if (dragUnit == 2) {
    auto [start, end] = buf.wordAt(hit.Index);
    sel.anchor = start;
    sel.caret = end;
  } else if (multiline) {
    // These are the edges of the displayed line, so in a wrapped paragraph only the clicked row is
    // selected.
    auto [start, end] = lineEdges(hit.Index);
    sel.anchor = start;
    sel.caret = end;
  } else {
    sel.anchor = 0;
    sel.caret = buf.n;
  }
  // A word drag measures from this range, so the word first pressed stays selected whichever way
  // the pointer goes.
  dragStart = {sel.anchor, sel.caret};
  revealCaret();
}

void editor::drag(float x, float y) {
  text::CaretPosition hit = hitPosition(x, y);
  if (dragUnit == 2) {
    auto [start, end] = buf.wordAt(hit.Index);
    // The text may have got shorter since the press.
    int64_t first = std::min(dragStart.first, buf.n), second = std::min(dragStart.second, buf.n);
    // With 4 to 7 pressed, a hit at 1 in a word from 0 to 3 gives anchor 7 and caret 0; a hit at
    // 10 in a word from 8 to 13 gives anchor 4 and caret 13.
    if (hit.Index < first) {
      sel.anchor = second;
      sel.caret = start;
    } else {
      sel.anchor = first;
      sel.caret = std::max(end, second);
    }
  } else if (dragUnit != 3) {
    movePosition(hit.Index, hit.Affinity, true);
  }
  // A pointer held past the area's edge scrolls the text towards it.
  revealCaret();
}

}  // namespace ui
