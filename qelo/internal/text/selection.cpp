// Selections: a logical range as boxes over the glyphs' visual positions, and
// a visual range between two carets as the logical ranges it covers.
#include <algorithm>

#include "qelo/internal/text/text_internal.h"

namespace text {

namespace {

// Appends a box, widening the last one when they touch on the same line.
void merge(std::vector<Rect>& out, const Rect& r) {
  // Boxes of a line must arrive in rising X, since only the last one is compared. The 0.01 slack
  // absorbs float rounding between neighbouring edges, and a box without width is dropped.
  if (r.W <= 0) return;
  if (!out.empty()) {
    Rect& last = out.back();
    if (last.Y == r.Y && last.X + last.W >= r.X - 0.01f) {
      last.W = std::max(last.X + last.W, r.X + r.W) - last.X;
      return;
    }
  }
  out.push_back(r);
}

}  // namespace

// Takes a and b in either order. With past set, only the smaller of them counts and the range runs
// beyond the text.
std::vector<Rect> Layout::SelectionVisual(int64_t a, int64_t b, bool past) {
  int64_t start = std::min(a, b);
  int64_t end = std::max(a, b);
  // One more than the last index, so that the last line's End is below end and that line gets its
  // break box too.
  if (past) end = static_cast<int64_t>(Runes.size()) + 1;
  std::vector<Rect> out;
  std::vector<Rect> boxes;
  for (size_t i = 0; i < Lines.size(); i++) {
    const Line& line = Lines[i];
    // A line whose End equals start is kept, because its break box may still be selected.
    if (line.End < start || line.Start >= end) continue;
    boxes.clear();
    eachCluster(line, [&](const cluster& c) {
      int64_t lo = std::max(start, c.start);
      int64_t hi = std::min(end, c.start + c.runes);
      if (hi <= lo) return;
      float w = c.x1 - c.x0;
      // A partly covered cluster is cut by its share of code points: one of three in a cluster 30
      // wide gives a box 10 wide. In an RTL cluster the shares are mirrored, so the first code
      // points lie at the right.
      float t0 = static_cast<float>(lo - c.start) / static_cast<float>(c.runes);
      float t1 = static_cast<float>(hi - c.start) / static_cast<float>(c.runes);
      if (c.rtl) std::tie(t0, t1) = std::pair(1 - t1, 1 - t0);
      boxes.push_back({c.x0 + w * t0, line.Y, w * (t1 - t0), line.Height});
    });
    bool last = i + 1 == Lines.size();
    bool feedFollows = !last && Lines[i + 1].Start > line.End;
    if (line.End >= start && line.End < end && (feedFollows || (last && past))) {
      float w = Params.Style.FontSize() / 3;
      boxes.push_back({line.RTL ? line.X - w : line.X + line.Width, line.Y, w, line.Height});
    }
    // Clusters need not come from left to right, and an RTL break box is added last though it lies
    // leftmost; merge needs them sorted.
    std::sort(boxes.begin(), boxes.end(), [](const Rect& p, const Rect& q) { return p.X < q.X; });
    for (const Rect& r : boxes) merge(out, r);
  }
  return out;
}

std::vector<Range> Layout::SelectionRanges(CaretPosition p, CaretPosition q) {
  std::vector<Range> ranges;
  if (Lines.empty()) return ranges;
  int64_t pl = caretLine(p);
  int64_t ql = caretLine(q);
  float px = std::get<0>(CaretAt(p));
  float qx = std::get<0>(CaretAt(q));
  int64_t firstLine = pl, lastLine = ql;
  float firstX = px, lastX = qx;
  // The x positions are swapped with their lines, so that firstX stays the caret on the upper
  // line.
  if (ql < pl) {
    std::swap(firstLine, lastLine);
    std::swap(firstX, lastX);
  }
  for (int64_t i = firstLine; i <= lastLine; i++) {
    const Line& line = Lines[i];
    float lo = line.X;
    float hi = line.X + line.Width;
    if (firstLine == lastLine) {
      lo = std::min(firstX, lastX);
      hi = std::max(firstX, lastX);
    } else if (i == firstLine) {
      (line.RTL ? hi : lo) = firstX;
    } else if (i == lastLine) {
      (line.RTL ? lo : hi) = lastX;
    }
    visualStops(i);
    const std::vector<int64_t>& bounds = boundaries;
    // The loop walks iterators into boundaries, so nothing it calls may change that vector.
    auto g = std::lower_bound(bounds.begin(), bounds.end(), line.Start);
    for (; g != bounds.end() && g + 1 != bounds.end() && *g < line.End; ++g) {
      int64_t g0 = *g;
      int64_t g1 = *(g + 1);
      if (g1 > line.End) continue;
      // Downstream at the start and Upstream at the end ask for the edges of this grapheme itself,
      // even where a neighbour runs the other way.
      float a = std::get<0>(CaretAt({g0, Downstream}));
      float b = std::get<0>(CaretAt({g1, Upstream}));
      float gx0 = std::min(a, b);
      float gx1 = std::max(a, b);
      if (gx1 > gx0 && gx0 >= lo - 0.01f && gx1 <= hi + 0.01f) ranges.push_back({g0, g1});
    }
    // A line feed has no glyph to measure, so the gap between the two lines is added whole.
    if (i != lastLine && i + 1 < static_cast<int64_t>(Lines.size()) && line.End < Lines[i + 1].Start) {
      ranges.push_back({line.End, Lines[i + 1].Start});
    }
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.Start < b.Start; });
  std::vector<Range> merged;
  for (const Range& r : ranges) {
    if (!merged.empty() && r.Start <= merged.back().End) {
      merged.back().End = std::max(merged.back().End, r.End);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

}  // namespace text
