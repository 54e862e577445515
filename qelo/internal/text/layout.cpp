// Paragraph layout: a request becomes lines of positioned glyphs, paragraph by
// paragraph through the engine, within the line budget, then aligned.
#include <algorithm>
#include <cfloat>

#include "base/unicode.h"
#include "qelo/internal/text/system.h"

namespace text {

// The first code point that settles the matter decides: one from a script listed here gives true,
// another letter gives false, and digits, spaces and punctuation are passed over. Text with
// neither is left-to-right.
bool isRTL(std::u32string_view runes) {
  for (char32_t r : runes) {
    switch (scriptOf(r)) {
      case Script::Hebrew:
      case Script::Arabic:
      case Script::Syriac:
      case Script::Thaana:
      case Script::NKo:
      case Script::Samaritan:
      case Script::Mandaic:
      case Script::Adlam:
        return true;
      default:
        break;
    }
    if (isLetter(r)) return false;
  }
  return false;
}

void lineBreaks(segmenter& seg, std::vector<uint8_t>& flags, std::u32string_view runes) {
  flags.assign(runes.size() + 1, 0);
  for (int64_t end : seg.lineBreakEnds(runes)) flags[static_cast<size_t>(end)] = 1;
}

// A span carries only its End and starts where the one before it ended. Spans are cut to
// start..end and counted from start, and are appended, so the caller empties out first. Ends 3, 8,
// 12 clipped to 5..10 give 3 and 5.
void clipSpans(std::span<const Span> spans, int64_t start, int64_t end, std::vector<Span>& out) {
  int64_t prev = 0;
  for (const Span& s : spans) {
    int64_t e = std::max(s.End, prev);
    if (e <= start) {
      prev = e;
      continue;
    }
    if (prev >= end) break;
    Span c = s;
    c.End = std::min(e, end) - start;
    out.push_back(std::move(c));
    prev = e;
  }
}

// Builds the lines of a layout from shaped lines.
struct lineBuilder {
  // The layout owns the array, and growing glyphStore moves only the pointers, so spans into it
  // stay valid.
  static std::span<text::Glyph> glyphArray(Layout& l, size_t n) {
    if (n == 0) return {};
    l.glyphStore.push_back(std::make_unique<Glyph[]>(n));
    return std::span<text::Glyph>(l.glyphStore.back().get(), n);
  }

  struct metrics {
    float ascent, descent, lineHeight;
  };

  // One line from a shaped line of a paragraph whose first code point is at
  // offset in the layout; room holds as many records as the line has glyphs.
  static Line build(std::u32string_view para, const shapedLine& sl, int64_t offset, const Params& p,
                    bool rtl, float& top, std::span<text::Glyph> room, std::vector<int64_t>& starts,
                    metrics m) {
    Line line;
    line.Start = sl.start + offset;
    line.End = sl.end + offset;
    line.RTL = rtl;
    line.Ascent = m.ascent;
    line.Descent = m.descent;
    line.glyphRoom = static_cast<int64_t>(room.size());

    auto n = static_cast<int64_t>(para.size());
    // The end of what is shown: for a line of two letters and two spaces it goes from 4 down to 2.
    // A line of white space alone goes down to its start.
    int64_t visible = std::clamp<int64_t>(sl.end, 0, n);
    if (!p.KeepSpaces) {
      int64_t first = std::clamp<int64_t>(sl.start, 0, n);
      while (visible > first && isWhiteSpace(para[visible - 1])) visible--;
    }

    // Gathered before the glyphs are moved out below, and with trailing white space included, so
    // that the last visible cluster ends where the space begins.
    starts.clear();
    for (const shapedRun& run : sl.runs) {
      for (const text::Glyph& g : run.glyphs) {
        if (g.Cluster >= 0) starts.push_back(g.Cluster);
      }
    }
    // A left-to-right line usually lists its clusters in order already.
    if (!std::is_sorted(starts.begin(), starts.end())) std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

    // The end of a glyph's cluster is the next larger cluster start; glyphs
    // mostly come in cluster order (either way), so the search starts from
    // the previous glyph's place in the starts.
    size_t at = 0;
    // With starts 0, 1, 3 the cluster 1 ends at 3 and so covers two code points; the last cluster
    // ends with its run.
    auto clusterEnd = [&](int64_t cluster, int64_t runEnd) {
      if (at >= starts.size() || starts[at] != cluster) {
        if (at + 1 < starts.size() && starts[at + 1] == cluster) {
          at++;
        } else if (at > 0 && starts[at - 1] == cluster) {
          at--;
        } else {
          at = static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), cluster) - starts.begin());
        }
      }
      return at + 1 < starts.size() ? starts[at + 1] : runEnd;
    };

    float width = 0;
    float minX = FLT_MAX;
    size_t kept = 0;
    for (const shapedRun& run : sl.runs) {
      float size = p.Style.FontSize();
      if (run.font) {
        line.Ascent = std::max(line.Ascent, run.font->Ascent);
        line.Descent = std::max(line.Descent, run.font->Descent);
        if (run.font->Size > 0) size = run.font->Size;
      }
      for (text::Glyph& shaped : run.glyphs) {
        if (kept == room.size()) break;
        if (shaped.Cluster >= visible && shaped.Cluster < sl.end) continue;  // trailing white space
        // The engine's record is not read again once its line is built.
        Glyph& g = room[kept++];
        g = std::move(shaped);
        if (g.Cluster < 0) {
          g.Cluster = line.End;  // an ellipsis mark's glyph: it stands for no code point
        } else {
          // Starts and run ends count from the paragraph, so the length is taken before offset is
          // added.
          g.Runes = std::max<int64_t>(clusterEnd(g.Cluster, run.end) - g.Cluster, 1);
          g.Cluster += offset;
        }
        g.Size = size;
        width += g.Advance;
        minX = std::min(minX, g.X);
      }
    }
    if (kept == 0) minX = 0;
    line.Glyphs = room.first(kept);
    line.Width = std::max(width, 0.0f);
    line.Height = std::max(m.lineHeight, line.Ascent + line.Descent);
    line.Y = top;
    // Spare height is split evenly above and below: with line height 20, ascent 8 and descent 2
    // the baseline lies 13 under the top.
    line.Baseline = line.Y + (line.Height - line.Ascent - line.Descent) * 0.5f + line.Ascent;
    for (text::Glyph& g : line.Glyphs) {
      // Puts the leftmost kept glyph at 0; dropped trailing space may have stood left of it in a
      // right-to-left line.
      g.X -= minX;
      g.Y += line.Baseline;
    }
    top += line.Height;
    return line;
  }
};

std::shared_ptr<cached> System::layout(const Params& p) {
  made_++;
  // Ends the life of what earlier shapes returned; finished layouts keep their glyphs, which build
  // moved into their own storage.
  eng().resetScratch();
  std::shared_ptr<const Font> f = font(p.Style);
  auto [ascent, descent, lineHeight] = metricsOf(f.get(), p.Style);

  auto e = std::make_shared<cached>();
  text::Layout& l = e->layout;
  l.Params = p;
  l.generation = gen_;
  l.Runes.reserve(base::RuneCount(p.Text));
  for (size_t i = 0; i < p.Text.size();) {
    auto [r, width] = base::DecodeRune(std::string_view(p.Text).substr(i));
    l.Runes.push_back(r);
    i += static_cast<size_t>(width);
  }
  std::vector<Span> spans = decodeSpans(p.Spans);

  auto n = static_cast<int64_t>(l.Runes.size());
  float top = 0;
  // Runs while start is at most n, so an empty text, or one ending in a line feed, still gets its
  // last, empty line.
  for (int64_t start = 0; start <= n;) {
    int64_t end = start;
    while (end < n && l.Runes[end] != U'\n') end++;
    // 0 means no limit. A used-up budget does not arrive here as 0, because paragraph truncates
    // when it fills the budget with more text to come: with MaxLines 2, three one-line paragraphs
    // stop at the second.
    int64_t budget = p.MaxLines > 0 ? p.MaxLines - static_cast<int64_t>(l.Lines.size()) : 0;
    if (paragraph(l, spans, start, end, ascent, descent, lineHeight, budget, end < n, top)) {
      l.Truncated = true;
      break;
    }
    start = end + 1;
  }
  for (const Line& line : l.Lines) l.Width = std::max(l.Width, line.Width);
  l.Height = top;

  float alignWidth = p.Width > 0 ? p.Width : l.Width;
  for (Line& line : l.Lines) alignLine(line, p.Align, alignWidth);
  return e;
}

// Start and end follow the text's direction, so they change places in a right-to-left line. A line
// of 40 in a width of 100 moves by 30 when centred and by 60 at the end.
void alignLine(Line& line, uint8_t align, float alignWidth) {
  if (line.RTL && align == AlignStart) {
    align = AlignEnd;
  } else if (line.RTL && align == AlignEnd) {
    align = AlignStart;
  }
  float offset = 0;
  if (align == AlignCenter) offset = (alignWidth - line.Width) * 0.5f;
  if (align == AlignEnd) offset = alignWidth - line.Width;
  if (offset == 0) return;
  line.X += offset;
  for (text::Glyph& g : line.Glyphs) g.X += offset;
}

// Shapes one paragraph, start..end without its line feed, and appends its lines from top on,
// moving top down. Returns whether the budget cut it short, upon which layout stops.
bool System::paragraph(text::Layout& l, const std::vector<Span>& spans, int64_t start, int64_t end,
                       float ascent, float descent, float lineHeight, int64_t budget, bool more,
                       float& top) {
  const Params& p = l.Params;
  std::u32string_view para = std::u32string_view(l.Runes).substr(start, end - start);
  // A carriage return before the line feed is not shaped.
  std::u32string_view shapedText = para;
  if (!shapedText.empty() && shapedText.back() == U'\r') shapedText.remove_suffix(1);
  auto shapedLen = static_cast<int64_t>(shapedText.size());
  bool rtl = isRTL(shapedText);
  paraSpans_.clear();
  clipSpans(spans, start, start + shapedLen, paraSpans_);

  shaped_.clear();
  if (shapedLen > 0) {
    float width = p.NoWrap ? 0 : std::max(p.Width, 0.0f);
    std::span<shapedLine> lines = eng().shape(shapedText, p.Style, paraSpans_, width, rtl, p.NoBreakWords);
    // Copied so that lines can be replaced and cut off; their runs and glyphs still lie in the
    // engine's scratch, which must not be reset before build has moved them.
    shaped_.assign(lines.begin(), lines.end());
  }
  // An empty paragraph still takes a line, with the style's metrics for its height.
  if (shaped_.empty()) shaped_.push_back(shapedLine{.start = 0, .end = shapedLen});

  bool truncated = false;
  auto count = static_cast<int64_t>(shaped_.size());
  if (budget > 0 && (count > budget || (count == budget && more))) {
    shaped_[budget - 1] = ellipsize(shapedText, p, paraSpans_, shaped_[budget - 1].start, rtl);
    shaped_.resize(budget);
    truncated = true;
  }

  size_t total = 0;
  for (const shapedLine& sl : shaped_) {
    for (const shapedRun& run : sl.runs) total += run.glyphs.size();
  }
  std::span<text::Glyph> glyphs = lineBuilder::glyphArray(l, total);

  size_t first = l.Lines.size();
  for (const shapedLine& sl : shaped_) {
    size_t count = 0;
    for (const shapedRun& run : sl.runs) count += run.glyphs.size();
    l.Lines.push_back(lineBuilder::build(shapedText, sl, start, p, rtl, top, glyphs.first(count),
                                         starts_, {ascent, descent, lineHeight}));
    glyphs = glyphs.subspan(count);
  }

  // Leaves no gap between lines: code points the engine put in neither go to the earlier one.
  for (size_t i = first; i + 1 < l.Lines.size(); i++) {
    l.Lines[i].End = std::max(l.Lines[i].End, l.Lines[i + 1].Start);
  }
  // Takes in the carriage return left out of shaping; a truncated line keeps its own end.
  if (!truncated) l.Lines.back().End = end;
  return truncated;
}

}  // namespace text
