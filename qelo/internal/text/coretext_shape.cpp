// Shaping through CoreText: a paragraph becomes an attributed string, a
// typesetter breaks it into lines, and each line's runs become the engine's
// glyph records (positions negated into y down, UTF-16 offsets mapped back to
// code points). Also the glyph cache's subpixel phases and baseline snapping.
#include <algorithm>
#include <array>
#include <cmath>

#include "qelo/internal/text/coretext.h"

namespace text {

namespace {

constexpr uint32_t kRightToLeft = 1;

// Releases what a shaping pass made, however it ends. A pass makes at most
// seven objects (string, two numbers, dictionary, attributed string and its
// styled copy, typesetter); a fixed array keeps shaping free of allocation.
struct owned {
  std::array<cfType, 8> objects{};
  size_t n = 0;
  cfType keep(cfType o) {
    if (o && n < objects.size()) objects[n++] = o;
    return o;
  }
  ~owned() {
    for (size_t i = 0; i < n; i++) ct.CFRelease(objects[i]);
  }
};

}  // namespace

std::span<shapedLine> coreText::shape(std::u32string_view runes, const Style& base, std::span<const Span> spans,
                                      float width, bool rtl, bool noBreakWords) {
  scratch_.beginLines();
  cfType baseFont = ctFont(base);
  if (!baseFont || runes.empty()) return scratch_.takeLines();
  u16_.clear();
  index_.clear();
  appendUTF16(u16_, index_, runes);
  auto n = static_cast<int64_t>(u16_.size());
  scratch_.expectGlyphs(static_cast<size_t>(n));

  owned made;
  cfType string = made.keep(ct.CFStringCreateWithCharacters(0, reinterpret_cast<const uint16_t*>(u16_.data()), n));
  if (!string) return scratch_.takeLines();
  cfType style = styles_[rtl ? 1 : 0];
  keys_.assign({ct.kCTFontAttributeName, ct.kCTParagraphStyleAttributeName});
  values_.assign({baseFont, style});
  if (base.LetterSpacing != 0 && ct.kCTTrackingAttributeName) {
    double spacing = base.LetterSpacing;
    if (cfType v = made.keep(ct.CFNumberCreate(0, kFloat64, &spacing))) {
      keys_.push_back(ct.kCTTrackingAttributeName);
      values_.push_back(v);
    }
  }
  if (noKerning(base.Features) && ct.kCTKernAttributeName) {
    double zero = 0;
    if (cfType v = made.keep(ct.CFNumberCreate(0, kFloat64, &zero))) {
      keys_.push_back(ct.kCTKernAttributeName);
      values_.push_back(v);
    }
  }
  cfType dict = 0;
  auto makeDict = [&] {
    return ct.CFDictionaryCreate(0, keys_.data(), values_.data(), static_cast<int64_t>(keys_.size()),
                                 ct.kCFTypeDictionaryKeyCallBacks, ct.kCFTypeDictionaryValueCallBacks);
  };
  if (keys_.size() > 2) {
    dict = made.keep(makeDict());
  } else if (auto it = attrs_.find({baseFont, rtl}); it != attrs_.end()) {
    dict = it->second;
  } else if ((dict = makeDict())) {
    attrs_.emplace(attrsKey{baseFont, rtl}, dict);
  }
  if (!dict) return scratch_.takeLines();
  cfType attributed = made.keep(ct.CFAttributedStringCreate(0, string, dict));
  if (attributed && !spans.empty()) attributed = made.keep(styleSpans(attributed, base, spans, runes));
  if (!attributed) return scratch_.takeLines();
  cfType typesetter = made.keep(ct.CTTypesetterCreateWithAttributedString(attributed));
  if (!typesetter) return scratch_.takeLines();

  bool flags = noBreakWords && width > 0;
  if (flags) lineBreaks(seg_, breaks_, runes);
  for (int64_t pos = 0; pos < n;) {
    int64_t count = n - pos;
    if (width > 0) {
      // The width is often a float measurement of this very text, while the
      // break sums the advances again in double; 1/256 pt absorbs the
      // difference so that text given its own width is not wrapped.
      count = std::max<int64_t>(ct.CTTypesetterSuggestLineBreak(typesetter, pos, double(width) + 1.0 / 256), 1);
      int64_t end = std::min(pos + count, n);
      if (flags) {
        while (end < n && (index_[end - 1] == index_[end] || !breaks_[index_[end]])) end++;
      } else if (end < n && index_[end - 1] == index_[end]) {
        end++;  // never between the two halves of a surrogate pair
      }
      count = end - pos;
    }
    cfType ctLine = ct.CTTypesetterCreateLine(typesetter, cfRange{pos, count});
    if (!ctLine) break;
    scratch_.addLine(line(ctLine, n));
    ct.CFRelease(ctLine);
    pos += count;
  }
  return scratch_.takeLines();
}

shapedLine coreText::line(cfType ctLine, int64_t n) {
  auto clamp = [n](int64_t v) { return std::clamp<int64_t>(v, 0, n); };
  cfRange range = ct.CTLineGetStringRange(ctLine);
  shapedLine out{.start = index_[clamp(range.location)], .end = index_[clamp(range.location + range.length)]};
  cfType runs = ct.CTLineGetGlyphRuns(ctLine);
  int64_t count = runs ? ct.CFArrayGetCount(runs) : 0;
  scratch_.beginRuns();
  for (int64_t r = 0; r < count; r++) {
    cfType run = ct.CFArrayGetValueAtIndex(runs, r);
    cfRange rr = ct.CTRunGetStringRange(run);
    shapedRun sr{.start = index_[clamp(rr.location)], .end = index_[clamp(rr.location + rr.length)]};
    cfType attrs = ct.CTRunGetAttributes(run);
    sr.font = fontOf(attrs ? ct.CFDictionaryGetValue(attrs, ct.kCTFontAttributeName) : 0);
    int64_t g = ct.CTRunGetGlyphCount(run);
    if (g <= 0) {
      scratch_.addRun(std::move(sr));
      continue;
    }
    auto size = static_cast<size_t>(g);
    runIDs_.resize(size);
    runPoints_.resize(size);
    runAdvances_.resize(size);
    runIndices_.resize(size);
    ct.CTRunGetGlyphs(run, cfRange{0, 0}, runIDs_.data());
    ct.CTRunGetPositions(run, cfRange{0, 0}, runPoints_.data());
    ct.CTRunGetAdvances(run, cfRange{0, 0}, runAdvances_.data());
    ct.CTRunGetStringIndices(run, cfRange{0, 0}, runIndices_.data());
    bool rtl = (ct.CTRunGetStatus(run) & kRightToLeft) != 0;
    std::span<Glyph> glyphs = scratch_.glyphRoom(size);
    for (size_t j = 0; j < size; j++) {
      glyphs[j] = Glyph{.Font = sr.font,
                        .ID = runIDs_[j],
                        .X = static_cast<float>(runPoints_[j].x),
                        .Y = static_cast<float>(-runPoints_[j].y),
                        .Advance = static_cast<float>(runAdvances_[j].w),
                        .Cluster = index_[clamp(runIndices_[j])],
                        .RTL = rtl};
    }
    sr.glyphs = glyphs;
    scratch_.addRun(std::move(sr));
  }
  out.runs = scratch_.takeRuns();
  return out;
}

std::pair<int64_t, bool> coreText::positions(const Font& f, float scale, bool) {
  double px = static_cast<double>(scale) * f.Size;
  if (!(px > 0)) return {1, false};
  double phases = std::ceil(100 / (3 * px) - 1e-9);
  return {static_cast<int64_t>(std::clamp(phases, 1.0, 5.0)), false};
}

float coreText::baseline(float y) { return static_cast<float>(std::ceil(static_cast<double>(y) - 0.001)); }

}  // namespace text
