// The fixed-metrics engine: text keeps its layout, carets and selections
// with plain metrics where no platform text engine can be made.
#include <cmath>
#include <cstring>

#include "qelo/internal/text/engine.h"

namespace text {

float stubEngine::baseline(float y) { return static_cast<float>(std::round(static_cast<double>(y))); }

std::shared_ptr<const Font> stubEngine::sized(float size) {
  // Keyed by the bits so that a NaN size finds its font again; -0 never gets here.
  uint32_t bits;
  std::memcpy(&bits, &size, sizeof bits);
  auto& f = fonts_[bits];
  if (!f) f = std::make_shared<const Font>(Font{.Size = size, .Ascent = 0.8f * size, .Descent = 0.2f * size});
  return f;
}

std::shared_ptr<const Font> stubEngine::font(const Style& s) {
  return sized(s.FontSize());
}

base::Error stubEngine::registerFont(std::string_view, const std::string&) {
  return base::NewError("qelo: this system has no text engine to add fonts to");
}

std::span<shapedLine> stubEngine::shape(std::u32string_view runes, const Style& base,
                                        std::span<const Span>, float, bool rtl, bool) {
  std::shared_ptr<const Font> f = font(base);
  float size = f->Size;
  auto n = static_cast<int64_t>(runes.size());
  std::span<Glyph> glyphs = scratch_.glyphRoom(runes.size());
  for (int64_t i = 0; i < n; i++) {
    glyphs[i] = Glyph{.Font = f,
                      .X = static_cast<float>(i) * size * 0.5f,
                      .Advance = size * 0.5f,
                      .Cluster = i,
                      .RTL = rtl};
  }
  scratch_.beginRuns();
  scratch_.addRun(shapedRun{.font = f, .start = 0, .end = n, .glyphs = glyphs});
  std::span<shapedRun> runs = scratch_.takeRuns();
  scratch_.beginLines();
  scratch_.addLine(shapedLine{.start = 0, .end = n, .runs = runs});
  return scratch_.takeLines();
}

}  // namespace text
