// Truncation: the last kept line of a cut paragraph holds what fits of the
// rest beside the ellipsis mark, cut between grapheme clusters.
#include <algorithm>

#include "base/unicode.h"
#include "qelo/internal/text/system.h"

namespace text {

namespace {

const std::u32string_view defaultMark = U"\u2026";

}  // namespace

// Returns the width of the mark's widest line, kept per style, ellipsis and direction. An empty
// p.Ellipsis in the key stands for the default mark, so mark must be the one derived from p.
float System::markWidth(const Params& p, std::u32string_view mark, bool rtl) {
  markKey key{p.Style, p.Ellipsis, rtl};
  if (auto it = marks_.find(key); it != marks_.end()) return it->second;
  float width = 0;
  for (const shapedLine& line : eng().shape(mark, p.Style, {}, 0, rtl, false)) {
    float sum = 0;
    for (const shapedRun& run : line.runs) {
      for (const text::Glyph& g : run.glyphs) sum += g.Advance;
    }
    width = std::max(width, std::max(0.0f, sum));
  }
  // Emptying the whole cache at 256 entries bounds it; a dropped width is simply measured again.
  if (marks_.size() >= 256) marks_.clear();
  marks_.emplace(std::move(key), width);
  return width;
}

// Shapes the rest of the paragraph to find the cut c, then shapes the kept text together with the
// mark. Offsets count from lineStart until the final loop adds it back.
shapedLine System::ellipsize(std::u32string_view para, const Params& p, std::span<const Span> spans,
                             int64_t lineStart, bool rtl) {
  lineStart = std::clamp<int64_t>(lineStart, 0, static_cast<int64_t>(para.size()));
  std::u32string_view fit = para.substr(lineStart);
  auto n = static_cast<int64_t>(fit.size());
  fitSpans_.clear();
  clipSpans(spans, lineStart, lineStart + n, fitSpans_);

  std::u32string mark;
  if (p.Ellipsis.empty()) {
    mark = defaultMark;
  } else {
    mark = base::ToRunes(p.Ellipsis);
  }

  // Without a positive width, or when everything fits beside the mark, nothing is cut.
  int64_t c = n;
  if (p.Width > 0) {
    float markW = markWidth(p, mark, rtl);
    // Advances are gathered by code point, so the order of the glyphs does not matter when
    // clusters are summed.
    advances_.assign(fit.size(), 0);
    for (const shapedLine& line : eng().shape(fit, p.Style, fitSpans_, 0, rtl, false)) {
      for (const shapedRun& run : line.runs) {
        for (const text::Glyph& g : run.glyphs) {
          if (g.Cluster >= 0 && g.Cluster < n) advances_[g.Cluster] += g.Advance;
        }
      }
    }
    fit_.Reset(fit);
    float x = 0;
    for (int64_t i = 0; i < n;) {
      int64_t next = fit_.NextGrapheme(i);
      for (int64_t k = i; k < next; k++) x += advances_[k];
      // With a mark of 10, clusters of 8 and a width of 30, two clusters make 26 and a third 34,
      // so c = 2. If the first does not fit, the mark stands alone.
      if (markW + x > p.Width) {
        c = i;
        break;
      }
      i = next;
    }
  }
  while (c > 0 && isWhiteSpace(fit[c - 1])) c--;

  ellipsized_.assign(fit.substr(0, c));
  ellipsized_ += mark;
  markSpans_.clear();
  clipSpans(fitSpans_, 0, c, markSpans_);
  // The mark takes the style of a span that runs up to the cut.
  if (!markSpans_.empty() && markSpans_.back().End == c) {
    markSpans_.back().End += static_cast<int64_t>(mark.size());
  }

  markRuns_.clear();
  for (const shapedLine& line : eng().shape(ellipsized_, p.Style, markSpans_, 0, rtl, false)) {
    for (const shapedRun& run : line.runs) {
      shapedRun r = run;
      // The mark is not in the paragraph: runs end at the cut and its glyphs get cluster -1. With
      // c = 5 and lineStart = 20, a run 0..6 becomes 20..25.
      r.start = std::min(r.start, c) + lineStart;
      r.end = std::min(r.end, c) + lineStart;
      for (text::Glyph& g : r.glyphs) g.Cluster = g.Cluster >= c || g.Cluster < 0 ? -1 : g.Cluster + lineStart;
      markRuns_.push_back(std::move(r));
    }
  }
  return shapedLine{.start = lineStart, .end = lineStart + c, .runs = markRuns_};
}

}  // namespace text
