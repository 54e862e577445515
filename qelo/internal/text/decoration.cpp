// Underlines and strikethroughs: the engine places them from its fonts; the
// helpers here cut an underline around the ink of glyphs that cross it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "qelo/internal/text/system.h"

namespace text {

std::vector<Stroke> System::Decorate(const text::Layout* l, int64_t line, int64_t first, int64_t end,
                                     float x, float y, float scale, Decoration d, float thickness) {
  std::vector<Stroke> strokes;
  Decorate(l, line, first, end, x, y, scale, d, thickness, strokes);
  return strokes;
}

// The list is emptied before any check, so a refusal (null layout, line out of range, empty range,
// no font) leaves nothing from an earlier call. Callers can therefore keep one list across calls.
void System::Decorate(const text::Layout* l, int64_t line, int64_t first, int64_t end, float x, float y,
                      float scale, Decoration d, float thickness, std::vector<Stroke>& out) {
  out.clear();
  std::lock_guard lock(mu_);
  if (!l || line < 0 || line >= static_cast<int64_t>(l->Lines.size())) return;
  const Line& ln = l->Lines[line];
  // On a line of five glyphs, -3..99 becomes 0..5, while 5..9 becomes 5..5 and is refused below.
  first = std::max<int64_t>(first, 0);
  end = std::min(end, static_cast<int64_t>(ln.Glyphs.size()));
  if (first >= end) return;

  // The style at the range's first glyph stands for the whole range.
  const Style* style = &l->Params.Style;
  // Declared outside the branch because style may point at it until the font is looked up.
  Style spanned;
  if (!l->Params.Spans.empty()) {
    if (std::optional<Span> s = spanAt(l->Params.Spans, ln.Glyphs[first].Cluster)) {
      spanned = s->style(*style);
      style = &spanned;
    }
  }
  std::shared_ptr<const Font> f = font(*style);
  if (!f) return;

  eng().decorate(decoRange{.l = l, .line = &ln, .i = first, .j = end, .font = std::move(f), .x = x, .y = y,
                           .scale = scale, .d = d},
                 out);
  if (thickness > 0) {
    // Each stroke keeps its centre, up to rounding: 10..13 with w = 2 gives (10 + 13 - 2) / 2 =
    // 10.5, so 11..13.
    float w = std::max(std::round(thickness * scale), 1.0f);
    for (Stroke& s : out) {
      s.Top = std::round((s.Top + s.Bottom - w) / 2);
      s.Bottom = s.Top + w;
    }
  }
}

std::vector<interval> cut(float x0, float x1, std::vector<interval>& gaps, float minimum) {
  std::vector<interval> pieces;
  cut(x0, x1, gaps, minimum, pieces);
  return pieces;
}

// Sweeps pos from x0 over the gaps in order of start and emits the space before each one. The sort
// works on the caller's own list and leaves it reordered.
void cut(float x0, float x1, std::vector<interval>& gaps, float minimum, std::vector<interval>& pieces) {
  std::sort(gaps.begin(), gaps.end(), [](const interval& a, const interval& b) { return a.start < b.start; });
  pieces.clear();
  float pos = x0;
  for (const interval& g : gaps) {
    if (g.start > pos) {
      float e = std::min(g.start, x1);
      if (e - pos > minimum) pieces.push_back({pos, e});
    }
    // The maximum keeps a nested gap from moving pos back: after 10..60, the gap 20..30 leaves it
    // at 60.
    pos = std::max(pos, g.end);
    if (pos >= x1) break;
  }
  if (x1 - pos > minimum) pieces.push_back({pos, x1});
}

bool skipsInk(char32_t r) {
  if (isWhiteSpace(r)) return false;
  switch (scriptOf(r)) {
    case Script::Han:
    case Script::Hiragana:
    case Script::Katakana:
    case Script::Hangul:
      return false;
    default:
      return true;
  }
}

// Clips each segment to the band lo..hi and returns the x range that the clipped parts cover.
extent bandX(std::span<const segment> outline, double lo, double hi) {
  // The range starts inverted, so if no segment reaches the band, xmax stays below xmin and ok is
  // false.
  double xmin = std::numeric_limits<double>::infinity();
  double xmax = -xmin;
  auto widen = [&](double x) {
    xmin = std::min(xmin, x);
    xmax = std::max(xmax, x);
  };
  for (const segment& s : outline) {
    double dy = s.y1 - s.y0;
    // A level segment would divide by zero below; it counts whole or not at all.
    if (dy == 0) {
      if (lo <= s.y0 && s.y0 <= hi) {
        widen(s.x0);
        widen(s.x1);
      }
      continue;
    }
    // A segment that runs towards smaller y gives ta > tb, hence the min and max. From (0, 10) to
    // (5, 0) with the band 0..2, ta = 1 and tb = 0.8, so x covers 4..5.
    double ta = (lo - s.y0) / dy;
    double tb = (hi - s.y0) / dy;
    double t0 = std::max(0.0, std::min(ta, tb));
    double t1 = std::min(1.0, std::max(ta, tb));
    if (t0 > t1) continue;
    widen(s.x0 + t0 * (s.x1 - s.x0));
    widen(s.x0 + t1 * (s.x1 - s.x0));
  }
  return {xmin, xmax, xmax >= xmin};
}

}  // namespace text
