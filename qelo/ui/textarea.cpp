// A text area's paragraphs: the height tree and its estimate, paragraph
// layouts with the composition spliced in, the scroll anchor, viewport
// placement, caret reveal, eviction, and painting.
#include "qelo/ui/textarea.h"

#include <algorithm>

#include "base/unicode.h"
#include "qelo/internal/text/system.h"
#include "qelo/ui/editor.h"
#include "qelo/ui/editor_layout.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/scroll.h"
#include "qelo/ui/runes.h"

namespace ui {

namespace {

// The byte offset after the first n code points of s.
size_t byteAfter(std::string_view s, int64_t n) {
  size_t b = 0;
  for (; n > 0 && b < s.size(); n--) b += size_t(std::max(1, base::DecodeRune(s.substr(b)).width));
  return b;
}

// Layouts beyond the view kept before eviction starts, and the margin kept
// on either side of the view once it does.
constexpr int64_t keepLaid = 512;
constexpr int64_t evictMargin = 128;

// The end leaves out the one code point between paragraphs: if paragraph 1 starts at 3, paragraph
// 0 ends at 2. The last one ends at the end of the buffer.
int64_t paraEnd(const buffer& b, int64_t i) { return i + 1 < b.paragraphs() ? b.next(i).first - 1 : b.n; }

// Whether the composition is shown in paragraph i.
bool composingIn(const editor& ed, int64_t i) {
  if (ed.compose.empty()) return false;
  int64_t c = std::clamp<int64_t>(ed.sel.caret, 0, ed.buf.n);
  return ed.buf.para(c) == i;
}

}  // namespace

double area::total() const {
  size_t n = hs.measured.empty() ? 0 : hs.measured.size() - 1;
  return hs.top(int64_t(n));
}

// The estimate is the mean of the measured heights: with 10 paragraphs, 8 of them unknown, and a
// sum of 60, est is 30. With none measured it is the height of an empty text's line.
void area::estimate() {
  auto [sum, unknown] = hs.totals();
  int64_t count = hs.measured.empty() ? 0 : int64_t(hs.measured.size()) - 1;
  int64_t known = count - unknown;
  hs.est = known > 0 ? sum / double(known) : line.Height;
}

void area::sync(buffer& b, const text::Params& p) {
  if (!(p == params)) {
    for (paragraph& r : b.paras) {
      r.layout.reset();
      r.h = 0;
    }
    laid = 0;
    params = p;
    version = 0;
    stale.reset();
    staleIndex = -1;
    text::Params empty = p;
    empty.Text.clear();
    auto l = text::Shared().Layout(empty);
    line = l->Lines.empty() ? text::Line{} : l->Lines.front();
  }
  bool sized = hs.measured.size() == b.paras.size() + 1;
  if (version != b.version || !sized) {
    if (version != b.version) {
      // Layouts that outlived an outside change are still held: count them.
      laid = 0;
      for (const paragraph& r : b.paras) laid += r.layout ? 1 : 0;
    }
    hs.reset(b.paras);
    version = b.version;
    anchor = std::min(anchor, b.paragraphs() - 1);
  }
  estimate();
}

void area::edited(buffer& b, const replacedParas& r) {
  for (const paragraph& rec : r.removed) laid -= rec.layout ? 1 : 0;
  int64_t removed = int64_t(r.removed.size());
  // One version behind means this edit is the only change since the last sync, so the tree can be
  // brought up to date here. Otherwise version stays behind and sync() rebuilds the tree.
  if (version != 0 && b.version == version + 1) {
    version = b.version;
    if (r.count == removed) {
      for (int64_t k = 0; k < removed; k++) {
        double h = r.removed[size_t(k)].h;
        // Takes the old height out and counts the paragraph as unknown again; paraLayout() later
        // adds the new height and takes the unknown back.
        if (h > 0) hs.add(r.first + k, -h, 1);
      }
    } else {
      hs.reset(b.paras);
    }
  }
  keepStale(r);
  // An anchor past the edit moves by the change in count: 2 paragraphs replaced by 5 move anchor
  // 10 to 13. One inside the replaced run, but not on its first paragraph, falls back to the run's
  // start.
  if (anchor >= r.first + removed) {
    anchor += r.count - removed;
  } else if (anchor > r.first) {
    anchor = r.first;
    anchorOff = 0;
  }
  reveal = true;
}

// The stale layout is a paragraph's last one, kept so paraLayout() can reshape from it. staleIndex
// follows its paragraph when an edit above changes the count, and a replaced run that holds it
// drops it.
void area::keepStale(const replacedParas& r) {
  auto removed = int64_t(r.removed.size());
  if (r.count == 1 && removed == 1) {
    // One paragraph edited in place: its last layout stays the one to reuse.
    if (r.removed.front().layout) {
      stale = r.removed.front().layout;
      staleIndex = r.first;
    } else if (staleIndex != r.first) {
      // A second edit to one paragraph before it is laid out again removes a record without a
      // layout. The stale layout from the first edit then stays; one that belongs to another
      // paragraph is dropped.
      stale.reset();
      staleIndex = -1;
    }
  } else if (staleIndex >= r.first + removed) {
    staleIndex += r.count - removed;
  } else if (staleIndex >= r.first) {
    stale.reset();
    staleIndex = -1;
  }
}

// The record owns the returned layout, so the pointer holds until that layout is replaced or
// evicted. It is reused while the composition and span styles match. The text isn't compared, so
// an edit must leave the paragraph without its old layout.
text::Layout* area::paraLayout(editor& ed, int64_t i) {
  buffer& b = ed.buf;
  i = std::clamp<int64_t>(i, 0, b.paragraphs() - 1);
  int64_t start = b.start(i), end = paraEnd(b, i);
  bool here = composingIn(ed, i);
  static const std::string none;
  const std::string& comp = here ? ed.compose : none;
  std::string spans = ed.rangeSpans(start, end).first;
  paragraph& rec = b.paras[size_t(i)];
  if (rec.layout && rec.compose == comp && rec.spans == spans) return rec.layout.get();
  text::Params p = params;
  p.Text = b.text(i);
  if (here) p.Text.insert(byteAfter(p.Text, ed.sel.caret - start), comp);
  p.Spans = spans;
  // Read before the move below empties rec.layout, or laid would count this paragraph twice.
  bool had = rec.layout != nullptr;
  std::shared_ptr<text::Layout> old = std::move(rec.layout);
  if (staleIndex == i) {
    if (!old) old = std::move(stale);
    stale.reset();
    staleIndex = -1;
  }
  std::shared_ptr<text::Layout> l = old ? text::Shared().Reshape(std::move(old), p) : text::Shared().Shape(p);
  if (!had) laid++;
  float h = l->Height;
  // While the tree's size doesn't match the buffer it is left for sync() to rebuild. A known
  // height is corrected by the difference: 20 to 36 adds 16. A first height is added whole and
  // takes one from the unknown count.
  if (hs.measured.size() == b.paras.size() + 1) {
    if (rec.h > 0) hs.add(i, double(h) - rec.h, 0);
    else hs.add(i, h, -1);
  }
  rec.layout = std::move(l);
  rec.compose = comp;
  rec.spans = std::move(spans);
  rec.h = h;
  return rec.layout.get();
}

// Without document the whole display text is measured as one layout; with it, paragraphs are
// summed. Neither way touches the paragraph records or the height tree, as width may differ from
// the one they were laid out with.
float area::wrappedHeight(node* n, float width, editor& ed) {
  text::Params p = textParams(n, std::max(width, 1.0f));
  p.KeepSpaces = true;
  p.MaxLines = 0;
  text::System& ts = text::Shared();
  if (!ed.document) {
    ed.displayTextInto(p.Text);
    p.Spans = ed.rangeSpans(0, ed.buf.n).first;
    if (p == wrappedParams) return wrapped;
    wrapped = ts.Layout(p)->Height;
    wrappedParams = std::move(p);
    return wrapped;
  }
  const buffer& b = ed.buf;
  if (p == wrappedParams && b.version == wrappedVersion && ed.compose == wrappedCompose) return wrapped;
  text::Params q = p;
  q.Text.clear();
  auto empty = ts.Layout(q);
  float lh = empty->Lines.empty() ? 0 : empty->Lines.front().Height;
  double cap = double(std::max<int64_t>(ed.lines[1], 0)) * lh;
  double sum = 0;
  // Only as many paragraphs as the tallest allowed height needs.
  for (int64_t i = 0; i < b.paragraphs() && sum < cap; i++) {
    int64_t start = b.start(i);
    q.Text = b.text(i);
    if (composingIn(ed, i)) q.Text.insert(byteAfter(q.Text, ed.sel.caret - start), ed.compose);
    q.Spans = ed.rangeSpans(start, paraEnd(b, i)).first;
    sum += ts.Shape(q)->Height;
  }
  wrapped = float(sum);
  wrappedParams = std::move(p);
  wrappedVersion = b.version;
  wrappedCompose = ed.compose;
  return wrapped;
}

// Positions after the caret shift by the composition's length. With a start of 10, a caret at 12
// and 3 composed code points, 12 gives 2 and 13 gives 6.
int64_t area::local(const editor& ed, int64_t i, int64_t pos) const {
  int64_t off = pos - ed.buf.start(i);
  if (composingIn(ed, i) && pos > ed.sel.caret) off += runesOf(ed.compose);
  return off;
}

// The inverse of local(): in the same example 6 gives back 13, and 3, 4 and 5 all give 12.
int64_t area::global(const editor& ed, int64_t i, int64_t off) const {
  const buffer& b = ed.buf;
  int64_t start = b.start(i);
  if (composingIn(ed, i)) {
    int64_t c = ed.sel.caret - start, k = runesOf(ed.compose);
    // Inside the composition maps to the caret.
    if (off > c + k) off -= k;
    else if (off > c) off = c;
  }
  return std::min(start + off, paraEnd(b, i));
}

// The stored affinity applies to the caret's own position; another one is taken as downstream.
// extra moves the result into the composition.
std::tuple<float, double, float> area::caretAt(editor& ed, int64_t pos, int64_t extra) {
  pos = std::clamp<int64_t>(pos, 0, ed.buf.n);
  int64_t i = ed.buf.para(pos);
  text::Layout* l = paraLayout(ed, i);
  text::Affinity aff = pos == ed.sel.caret ? ed.sel.caretAffinity : text::Downstream;
  auto [x, y, h] = l->CaretAt({local(ed, i, pos) + extra, aff});
  return {x, double(y) + top(i), h};
}

std::pair<int64_t, int64_t> area::lineEdges(editor& ed, int64_t pos) {
  pos = std::clamp<int64_t>(pos, 0, ed.buf.n);
  int64_t i = ed.buf.para(pos);
  text::Layout* l = paraLayout(ed, i);
  if (l->Lines.empty()) return {ed.buf.start(i), paraEnd(ed.buf, i)};
  int64_t off = local(ed, i, pos);
  const auto& lines = l->Lines;
  size_t pick = lines.size() - 1;
  for (size_t j = 0; j < lines.size(); j++) {
    if (off < lines[j].End) {
      pick = j;
      break;
    }
    if (off == lines[j].End && (j + 1 == lines.size() || lines[j + 1].Start > off)) {
      pick = j;
      break;
    }
  }
  return {global(ed, i, lines[pick].Start), global(ed, i, lines[pick].End)};
}

std::pair<int64_t, bool> area::hitPosition(editor& ed, float x, double y, bool raw) {
  const buffer& b = ed.buf;
  int64_t count = b.paragraphs();
  y = std::max(y, 0.0);
  int64_t i = std::clamp<int64_t>(hs.at(y), 0, count - 1);
  text::Layout* l = nullptr;
  bool found = false;
  // Estimates may put y in a neighbour: walk until the measured paragraph holds it.
  for (int64_t steps = count; steps > 0; steps--) {
    l = paraLayout(ed, i);
    if (top(i) > y && i > 0) {
      i--;
    } else if (y >= top(i) + b.paras[size_t(i)].h && i < count - 1) {
      i++;
    } else {
      found = true;
      break;
    }
  }
  if (!found) return {b.n, true};
  text::CaretPosition p = l->PositionAt(x, float(y - top(i)));
  bool upstream = p.Affinity == text::Upstream;
  if (raw) {
    // Raw offsets count the composition as part of the text. In the composing paragraph p.Index
    // already includes it; paragraphs below add its length here.
    int64_t off = b.start(i) + p.Index;
    if (!ed.compose.empty() && b.para(std::clamp<int64_t>(ed.sel.caret, 0, b.n)) < i) off += runesOf(ed.compose);
    return {off, upstream};
  }
  return {global(ed, i, p.Index), upstream};
}

// The scroll is also kept as a paragraph and an offset into it, so heights measured later above
// the view don't move the text in view.
void area::setScroll(double y) {
  scroll = y;
  anchor = hs.at(y);
  anchorOff = y - top(anchor);
}

void area::place(editor& ed, double v, float topPad, float bottomPad) {
  const buffer& b = ed.buf;
  int64_t count = b.paragraphs();
  anchor = std::clamp<int64_t>(anchor, 0, count - 1);
  measure(ed, anchor);
  // Paragraphs that show through the top padding are laid out too.
  first = anchor;
  while (first > 0 && topPad > top(anchor) + anchorOff - top(first)) measure(ed, --first);
  // top(anchor) is read again because the paragraphs just measured above it may have moved it.
  setScroll(std::max(0.0, top(anchor) + anchorOff));
  double y = top(first);
  int64_t i = first;
  for (; i < count; i++) {
    measure(ed, i);
    y += b.paras[size_t(i)].h;
    if (y >= scroll + v + bottomPad) break;
  }
  last = std::min(i, count - 1);
}

void area::layout(node* n, float w, float v) {
  editor* ed = inputEditor(n);
  if (!ed) return;
  state* st = n->st;
  text::Params p = textParams(n, w);
  p.KeepSpaces = true;
  p.MaxLines = 0;
  sync(ed->buf, p);
  // A scrollY other than the one last written here was set elsewhere, so it takes over before
  // anything is placed.
  if (st && st->scrollY != lastScroll) setScroll(st->scrollY);
  float tp = n->pad[0], bp = n->pad[2];
  place(*ed, v, tp, bp);
  if (reveal) {
    reveal = false;
    auto [cx, cy, ch] = caretAt(*ed, ed->sel.caret, ed->composeCaret);
    if (scroll > cy) {
      setScroll(cy);
    } else if (cy + ch > scroll + v) {
      // Measure what lies above the caret within one view, so the scroll
      // that puts the caret at the bottom rests on exact heights.
      int64_t i = ed->buf.para(std::clamp<int64_t>(ed->sel.caret, 0, ed->buf.n));
      double covered = cy + ch - top(i);
      for (int64_t j = i - 1; j >= 0 && covered < v; j--) {
        measure(*ed, j);
        covered += ed->buf.paras[size_t(j)].h;
      }
      // Those measurements may have moved the caret's top. With a caret at 500, 20 high, in a view
      // of 200, the scroll becomes 320.
      std::tie(cx, cy, ch) = caretAt(*ed, ed->sel.caret, ed->composeCaret);
      setScroll(cy + ch - v);
    }
    place(*ed, v, tp, bp);
  }
  // Placing at the end measures paragraphs there, which changes the total
  // the clamp rests on: repeat until the scroll holds (it settles once the
  // paragraphs at the end are measured).
  for (int i = 0; i < 8; i++) {
    double s = std::max(0.0, std::min(scroll, total() - v));
    if (s == scroll) break;
    setScroll(s);
    place(*ed, v, tp, bp);
  }
  if (st) {
    st->scrollY = scroll;
    if (n->track) {
      n->track->X = float(st->scrollX);
      n->track->Y = float(scroll);
    }
  }
  lastScroll = scroll;
  n->contentW = n->w;
  n->contentH = total() + n->pad[0] + n->pad[2] + n->border[0] + n->border[2];
  evict(ed->buf);
}

// The layouts go but r.h stays, so the tree keeps its sums. With first 100 and last 120, eviction
// starts above 532 layouts and keeps paragraphs up to 248.
void area::evict(buffer& b) {
  if (laid <= (last - first) + keepLaid) return;
  int64_t lo = first - evictMargin, hi = last + evictMargin;
  for (int64_t i = 0; i < b.paragraphs(); i++) {
    if (i >= lo && i <= hi) continue;
    paragraph& r = b.paras[size_t(i)];
    if (!r.layout) continue;
    r.layout.reset();
    laid--;
  }
}

// Relies on first, last and scroll as layout() left them. Selection fills go over the span
// backgrounds and under the glyphs, and the composition's underline goes on top.
void area::paint(node* n, Painter& p, float x, float y) {
  editor* ed = inputEditor(n);
  if (!ed) return;
  const buffer& b = ed->buf;
  int64_t count = b.paragraphs();
  textStyle style = resolvedText(n);
  engine* e = engineOf(n);
  bool focused = e && n->st && !e->closed && e->focused == n->id && e->windowFocused;
  ui::Theme* th = p.Theme();
  Color selection = (style.set & textStyle::bitSelection) ? style.selection : th ? th->Selection : Color{};
  std::vector<text::Range> ranges;
  if (focused) ranges = ed->selectedRanges();
  int64_t k = runesOf(ed->compose);
  for (int64_t i = std::max<int64_t>(first, 0); i <= std::min(last, count - 1); i++) {
    text::Layout* l = paraLayout(*ed, i);
    float py = float(top(i) - scroll) + y;
    int64_t start = b.start(i), end = paraEnd(b, i);
    std::shared_ptr<spanPaint> spans = ed->rangeSpans(start, end).second;
    p.textBackgrounds(l, x, py, spans.get(), style);
    for (const text::Range& r : ranges) {
      if (r.Start == r.End || r.End < start || r.Start > end) continue;
      // A selection ending where this paragraph starts shows nothing in it.
      if (i > 0 && r.End == start && r.Start < start) continue;
      int64_t lo = local(*ed, i, std::max(r.Start, start)), hi = local(*ed, i, std::min(r.End, end));
      // True when the selection runs past this paragraph's end into the next one. For a range 0 to
      // 4 over two paragraphs ending at 2 and 5, it is true for the first alone.
      bool trailing = r.End > end && i != count - 1;
      for (const text::Rect& q : l->SelectionVisual(lo, hi, trailing)) {
        p.fill(Rect{q.X + x, q.Y + py, q.W, q.H}, {}, selection, Color{}, 0);
      }
    }
    p.textForeground(l, x, py, spans.get(), style.color, style);
    if (k > 0 && composingIn(*ed, i)) {
      int64_t c = ed->sel.caret - start;
      for (const text::Rect& q : l->SelectionVisual(c, c + k, false)) {
        p.fill(Rect{q.X + x, q.Y + py + q.H - 2, q.W, 1}, {}, style.color, Color{}, 0);
      }
    }
  }
  if (focused && !ed->readOnly) {
    auto [cx, cy, ch] = caretAt(*ed, ed->sel.caret, ed->composeCaret);
    paintAreaCaret(p, n, cx + x, float(cy - scroll) + y, ch);
  }
}

}  // namespace ui
