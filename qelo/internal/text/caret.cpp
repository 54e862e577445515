// Carets and hit testing over bidirectional lines: per line, the downstream
// caret of every index, the upstream carets at cluster ends and the caret
// stops in screen order, built on first use.
#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include "qelo/internal/text/boundaries.h"
#include "qelo/internal/text/text_internal.h"

namespace text {

caretCounts& caretWork() {
  thread_local caretCounts counts;
  return counts;
}

namespace {

// The x of the caret k code points into a cluster.
float within(const cluster& c, int64_t k) {
  float t = static_cast<float>(k) / static_cast<float>(c.runes);
  return c.rtl ? c.x1 - t * (c.x1 - c.x0) : c.x0 + t * (c.x1 - c.x0);
}

}  // namespace

const std::vector<float>& Line::lineCarets() {
  if (!carets.empty()) return carets;
  int64_t n = End - Start;
  carets.assign(static_cast<size_t>(n + 1), 0);
  std::vector<uint8_t> set(static_cast<size_t>(n + 1), 0);
  eachCluster(*this, [&](const cluster& c) {
    for (int64_t k = 0; k < c.runes; k++) {
      int64_t slot = c.start + k - Start;
      if (slot < 0 || slot > n) continue;
      carets[slot] = within(c, k);
      set[slot] = 1;
    }
  });
  eachCluster(*this, [&](const cluster& c) {
    int64_t slot = c.start + c.runes - Start;
    if (slot < 0 || slot > n || set[slot]) return;
    carets[slot] = c.rtl ? c.x0 : c.x1;
    set[slot] = 1;
  });
  // Uncovered indices (dropped trailing white space, an empty line) take the
  // caret after them; the end takes the end of the visible text.
  for (int64_t slot = n; slot >= 0; slot--) {
    if (set[slot]) continue;
    carets[slot] = slot == n ? (RTL ? X : X + Width) : carets[slot + 1];
  }
  return carets;
}

const std::vector<int64_t>& Layout::graphemes() {
  if (boundaries.empty()) {
    // Caret queries run on the UI thread without the system's lock.
    thread_local Boundaries b;
    b.Reset(Runes);
    boundaries = b.GraphemeOffsets();
  }
  return boundaries;
}

const std::vector<float>& Layout::upstreamCarets(int64_t i) {
  Line& line = Lines[i];
  if (!line.upstream.empty()) return line.upstream;
  const std::vector<int64_t>& bounds = graphemes();
  line.upstream = line.lineCarets();
  eachCluster(line, [&](const cluster& c) {
    int64_t end = c.start + c.runes;
    if (end < line.Start || end > line.End || !std::binary_search(bounds.begin(), bounds.end(), end)) return;
    line.upstream[end - line.Start] = within(c, c.runes);
  });
  return line.upstream;
}

const std::vector<caretStop>& Layout::visualStops(int64_t i) {
  Line& line = Lines[i];
  if (!line.stops.empty()) return line.stops;
  upstreamCarets(i);
  const std::vector<int64_t>& bounds = graphemes();
  auto boundary = [&](int64_t idx) { return std::binary_search(bounds.begin(), bounds.end(), idx); };
  std::vector<caretStop>& stops = line.stops;

  // Which indices of the line already have a stop: every boundary of the
  // line without one gets its own, found in one pass rather than by
  // searching the stops for each.
  std::vector<uint8_t> covered(static_cast<size_t>(line.End - line.Start + 1), 0);
  int64_t work = 0;
  eachCluster(line, [&](const cluster& c) {
    for (int64_t k = 0; k <= c.runes; k++) {
      int64_t idx = c.start + k;
      work++;
      if (!boundary(idx)) continue;
      float x = within(c, k);
      int arrival = k == 0 ? -1 : k == c.runes ? 1 : 0;
      if (c.rtl) arrival = -arrival;
      if (idx >= line.Start && idx <= line.End) covered[idx - line.Start] = 1;
      stops.push_back({{idx, k == c.runes ? Upstream : Downstream}, x, arrival});
    }
  });
  for (auto b = std::lower_bound(bounds.begin(), bounds.end(), line.Start);
       b != bounds.end() && *b <= line.End; ++b) {
    work++;
    if (!covered[*b - line.Start]) stops.push_back({{*b, Downstream}, line.carets[*b - line.Start], 0});
  }
  if (stops.empty()) stops.push_back({{line.Start, Downstream}, line.X, 0});
  std::stable_sort(stops.begin(), stops.end(), [](const caretStop& a, const caretStop& b) { return a.x < b.x; });
  caretWork().stops += work;
  return stops;
}

int64_t Layout::LineAt(int64_t index) const {
  if (Lines.empty()) return -1;
  auto n = static_cast<int64_t>(Lines.size());
  // Lines come in text order, so their ends ascend: bisect for the first
  // line that reaches the index. A line ending exactly there holds it only
  // when it is the last line or a paragraph break follows it; at a soft
  // wrap the index belongs to the next line.
  caretWork().lines += 2 * std::bit_width(static_cast<uint64_t>(n));
  auto lo = std::partition_point(Lines.begin(), Lines.end(), [&](const Line& l) { return l.End < index; });
  if (lo == Lines.end()) return n - 1;
  if (lo->End > index) return lo - Lines.begin();
  auto hi = std::partition_point(lo, Lines.end(), [&](const Line& l) { return l.End <= index; });
  if (hi == Lines.end() || hi->Start > index) return (hi - Lines.begin()) - 1;
  return hi - Lines.begin();
}

int64_t Layout::caretLine(CaretPosition pos) const {
  int64_t i = LineAt(pos.Index);
  if (pos.Affinity == Upstream && i > 0 && Lines[i].Start == pos.Index && Lines[i - 1].End == pos.Index) {
    return i - 1;
  }
  return i;
}

namespace {

int64_t clampIndex(int64_t i, const std::u32string& runes) {
  return std::clamp<int64_t>(i, 0, static_cast<int64_t>(runes.size()));
}

int64_t slotOf(const Line& line, int64_t index) {
  return std::clamp<int64_t>(index - line.Start, 0, line.End - line.Start);
}

}  // namespace

std::tuple<float, float, float> Layout::Caret(int64_t index) {
  if (Lines.empty()) return {0, 0, 0};
  index = clampIndex(index, Runes);
  Line& line = Lines[LineAt(index)];
  return {line.lineCarets()[slotOf(line, index)], line.Y, line.Height};
}

std::tuple<float, float, float> Layout::CaretAt(CaretPosition pos) {
  if (Lines.empty()) return {0, 0, 0};
  pos.Index = clampIndex(pos.Index, Runes);
  int64_t i = caretLine(pos);
  Line& line = Lines[i];
  int64_t slot = slotOf(line, pos.Index);
  // The upstream table needs the text's grapheme boundaries; a downstream
  // caret (typing, most clicks) needs only the line's carets.
  float x = pos.Affinity == Upstream ? upstreamCarets(i)[slot] : line.lineCarets()[slot];
  return {x, line.Y, line.Height};
}

namespace {

// The first line whose bottom lies below y, else the last; the lines'
// bottoms ascend, so it is found by bisection.
int64_t lineAtY(const std::vector<Line>& lines, float y) {
  caretWork().lines += std::bit_width(lines.size());
  auto it = std::partition_point(lines.begin(), lines.end(), [y](const Line& l) { return !(l.Y + l.Height > y); });
  if (it == lines.end()) return static_cast<int64_t>(lines.size()) - 1;
  return it - lines.begin();
}

// The position among the stops at target x (within 0.01) that arrives from
// the wanted side, else the last of them other than avoid.
CaretPosition pickStop(const std::vector<caretStop>& stops, float target, int want,
                       std::optional<CaretPosition> avoid = std::nullopt) {
  const caretStop* last = nullptr;
  for (const caretStop& s : stops) {
    if (std::fabs(s.x - target) > 0.01f) continue;
    if (s.arrival == want) return s.position;
    if (s.position != avoid || !last) last = &s;
  }
  return last ? last->position : stops.front().position;
}

}  // namespace

CaretPosition Layout::PositionAt(float x, float y) {
  if (Lines.empty()) return {};
  const std::vector<caretStop>& stops = visualStops(lineAtY(Lines, y));
  const caretStop* best = &stops.front();
  float bestD = std::fabs(best->x - x);
  for (const caretStop& s : stops) {
    float d = std::fabs(s.x - x);
    if (d < bestD || (d == bestD && s.position.Index == best->position.Index && s.position.Affinity == Downstream)) {
      best = &s;
      bestD = d;
    }
  }
  return best->position;
}

int64_t Layout::IndexAt(float x, float y) {
  if (Lines.empty()) return 0;
  Line& line = Lines[lineAtY(Lines, y)];
  const std::vector<float>& carets = line.lineCarets();
  size_t best = 0;
  for (size_t i = 1; i < carets.size(); i++) {
    if (std::fabs(carets[i] - x) < std::fabs(carets[best] - x)) best = i;
  }
  return line.Start + static_cast<int64_t>(best);
}

CaretPosition Layout::MoveCaret(CaretPosition pos, int direction) {
  if (Lines.empty() || direction == 0) return pos;
  int step = direction > 0 ? 1 : -1;
  int64_t i = caretLine(pos);
  float x = std::get<0>(CaretAt(pos));
  const std::vector<caretStop>& stops = visualStops(i);
  if (step > 0) {
    for (const caretStop& s : stops) {
      if (s.x > x + 0.001f) return pickStop(stops, s.x, 1);
    }
  } else {
    for (auto s = stops.rbegin(); s != stops.rend(); ++s) {
      if (s->x < x - 0.001f) return pickStop(stops, s->x, -1);
    }
  }
  // On a right-to-left line the right edge is where the text begins.
  int64_t next = Lines[i].RTL ? i - step : i + step;
  if (next < 0 || next >= static_cast<int64_t>(Lines.size())) return pos;
  const std::vector<caretStop>& there = visualStops(next);
  float target = step > 0 ? there.front().x : there.back().x;
  // The end of a line wrapped after a space holds the wrap's own index, whose
  // downstream caret is the start of the next line: answering it would leave
  // the caret where it was, so another stop at that place is taken.
  return pickStop(there, target, step, pos);
}

}  // namespace text
