// Laid-out text for custom drawing. The engine speaks code points; callers
// speak UTF-16 units, the units of the input-method boundary, so every index
// is converted on the way in (snapped to a grapheme boundary) and out.
#include "qelo/ui/text_layout.h"

#include <algorithm>

#include "base/errors.h"
#include "qelo/internal/text/boundaries.h"
#include "qelo/internal/text/system.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/richtext.h"

namespace ui {

namespace {

Rect rectOf(const text::Rect& r) { return Rect{r.X, r.Y, r.W, r.H}; }

// Text and Spans are left for the two factories below to fill in before shaping.
text::Params paramsOf(const TextLayoutOptions& o) {
  text::Params p;
  p.Style.Family = o.Font;
  p.Style.Size = o.Size;
  p.Style.Weight = o.Weight;
  p.Style.Italic = o.Italic;
  p.Style.LineHeight = o.LineHeight;
  p.Width = o.Width;
  p.MaxLines = o.MaxLines;
  p.Align = o.Align;
  return p;
}

}  // namespace

// Builds the two tables the index conversions rest on. For "😀b", units is 0, 2, 3: entry i is
// where code point i starts, and the extra last entry is the length of the text. The body reads l,
// since the parameter has been moved from.
TextLayout::TextLayout(std::shared_ptr<text::Layout> layout, std::vector<Span> sp)
    : l(std::move(layout)), spans(std::move(sp)) {
  if (!l) base::Panic("ui: a TextLayout needs a laid-out text");
  units.reserve(l->Runes.size() + 1);
  int64_t u = 0;
  for (char32_t r : l->Runes) {
    units.push_back(u);
    u += r > 0xFFFF ? 2 : 1;
  }
  units.push_back(u);
  text::Boundaries b;
  b.Reset(l->Runes);
  boundaries = b.GraphemeOffsets();
  // Keeps the table from being empty, as runeAt reads its last entry and NextBoundary subtracts 1
  // from its size.
  if (boundaries.empty()) boundaries.push_back(0);
}

int64_t TextLayout::runeAt(int64_t index, bool after) const {
  // After the clamp some entry of units is at or past the index, so the iterator found below can
  // be read.
  index = std::clamp<int64_t>(index, 0, units.back());
  auto it = std::lower_bound(units.begin(), units.end(), index);
  int64_t r = int64_t(it - units.begin());
  // Inside a code point (between the halves of a surrogate pair): the one
  // holding the index, or the next with after.
  if (*it != index && !after) --r;
  auto b = std::lower_bound(boundaries.begin(), boundaries.end(), r);
  if (b != boundaries.end() && *b == r) return r;
  if (after) return b == boundaries.end() ? boundaries.back() : *b;
  // There is an entry before b: the table starts at 0, and an r of 0 would have returned above.
  return *(b - 1);
}

std::pair<float, float> TextLayout::Size() {
  std::lock_guard lock(mu);
  return {l->Width, l->Height};
}

Rect TextLayout::Caret(int64_t index) {
  std::lock_guard lock(mu);
  auto [x, y, h] = l->Caret(runeAt(index, false));
  return Rect{x, y, 1, h};
}

Rect TextLayout::CaretAt(TextCaretPosition p) {
  std::lock_guard lock(mu);
  auto [x, y, h] = l->CaretAt(text::CaretPosition{runeAt(p.Index, false), p.Affinity});
  return Rect{x, y, 1, h};
}

// Expects mu to be held: its callers take it, and a std::mutex must not be locked twice by one
// thread. The lookup in units turns the engine's code point into a UTF-16 index.
TextCaretPosition TextLayout::positionAt(Point pt) {
  text::CaretPosition c = l->PositionAt(pt.X, pt.Y);
  int64_t r = std::clamp<int64_t>(c.Index, 0, int64_t(units.size()) - 1);
  return TextCaretPosition{units[size_t(r)], c.Affinity};
}

TextCaretPosition TextLayout::PositionAt(Point pt) {
  std::lock_guard lock(mu);
  return positionAt(pt);
}

int64_t TextLayout::IndexAt(Point pt) {
  std::lock_guard lock(mu);
  return positionAt(pt).Index;
}

TextCaretPosition TextLayout::MoveCaret(TextCaretPosition p, int dir) {
  std::lock_guard lock(mu);
  text::CaretPosition c = l->MoveCaret(text::CaretPosition{runeAt(p.Index, false), p.Affinity}, dir);
  int64_t r = std::clamp<int64_t>(c.Index, 0, int64_t(units.size()) - 1);
  return TextCaretPosition{units[size_t(r)], c.Affinity};
}

// An index inside a cluster first rounds down to the cluster's start, so the answer is the start
// of the one before. In "abc", 3 gives 2; at the start the answer stays 0.
int64_t TextLayout::PreviousBoundary(int64_t index) {
  std::lock_guard lock(mu);
  int64_t r = runeAt(index, false);
  size_t j = size_t(std::lower_bound(boundaries.begin(), boundaries.end(), r) - boundaries.begin());
  return units[size_t(boundaries[j > 0 ? j - 1 : 0])];
}

int64_t TextLayout::NextBoundary(int64_t index) {
  std::lock_guard lock(mu);
  int64_t r = runeAt(index, false);
  size_t j = size_t(std::lower_bound(boundaries.begin(), boundaries.end(), r) - boundaries.begin());
  return units[size_t(boundaries[std::min(j + 1, boundaries.size() - 1)])];
}

std::vector<platform::TextRange> TextLayout::SelectionRanges(TextCaretPosition anchor, TextCaretPosition caret) {
  std::lock_guard lock(mu);
  std::vector<text::Range> rs = l->SelectionRanges(text::CaretPosition{runeAt(anchor.Index, false), anchor.Affinity},
                                                   text::CaretPosition{runeAt(caret.Index, false), caret.Affinity});
  std::vector<platform::TextRange> out;
  out.reserve(rs.size());
  int64_t last = int64_t(units.size()) - 1;
  for (const text::Range& r : rs) {
    out.push_back(platform::TextRange{int(units[size_t(std::clamp<int64_t>(r.Start, 0, last))]),
                                      int(units[size_t(std::clamp<int64_t>(r.End, 0, last))])});
  }
  return out;
}

// The low end rounds down and the high end up, so {1, 1} inside a cluster covers it whole, while a
// collapsed range on a boundary stays collapsed.
std::vector<Rect> TextLayout::SelectionRects(std::span<const platform::TextRange> ranges) {
  std::lock_guard lock(mu);
  std::vector<Rect> out;
  for (const platform::TextRange& r : ranges) {
    int64_t lo = std::min(r.Start, r.End), hi = std::max(r.Start, r.End);
    for (const text::Rect& b : l->SelectionVisual(runeAt(lo, false), runeAt(hi, true), false)) {
      out.push_back(rectOf(b));
    }
  }
  return out;
}

std::vector<Rect> TextLayout::SelectionRects(std::initializer_list<platform::TextRange> ranges) {
  return SelectionRects(std::span<const platform::TextRange>(ranges.begin(), ranges.size()));
}

// mu is held through the painting, so it can't overlap a query on another thread. The ui:: is
// needed because the bare name means this method here.
void Painter::TextLayout(const ui::TextLayout* t, float x, float y, Color c) {
  if (!t) return;
  std::lock_guard lock(t->mu);
  textStyle st;
  st.size = t->l->Params.Style.Size > 0 ? t->l->Params.Style.Size : 14;
  spanCache cache;
  cache.update(t->spans);
  spanPaint sp;
  if (cache.paints) {
    sp.spans = t->spans;
    sp.styles = std::move(cache.styles);
  }
  // inline_ is cleared while this text is drawn, and the node it held is put back for the drawing
  // that follows.
  node* saved = inline_;
  inline_ = nullptr;
  textLayout(c, st, t->l.get(), x, y, cache.paints ? &sp : nullptr);
  inline_ = saved;
}

std::shared_ptr<TextLayout> NewTextLayout(const std::string& s, const TextLayoutOptions& o) {
  text::Params p = paramsOf(o);
  p.Text = s;
  return std::make_shared<TextLayout>(text::Shared().Shape(p), std::vector<Span>{});
}

// The spans' texts and styles must be in p before the last line moves the spans into the layout,
// which keeps them for painting.
std::shared_ptr<TextLayout> NewRichTextLayout(std::vector<Span> spans, const TextLayoutOptions& o) {
  text::Params p = paramsOf(o);
  for (const Span& s : spans) p.Text += s.Text;
  p.Spans = encodeSpans(spans);
  return std::make_shared<TextLayout>(text::Shared().Shape(p), std::move(spans));
}

}  // namespace ui
