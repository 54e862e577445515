#include "qelo/internal/text/engine.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "base/strconv.h"
#include "base/strings.h"
#include "base/unicode.h"

namespace text {

uint64_t Font::nextSerial() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void shapeScratch::resetScratch() {
  // One very long paragraph must not hold its storage for ever.
  bool release = glyphs_.capacity() > 4096;
  glyphs_.reset(release);
  runs_.reset(release);
  lines_.reset(release);
}

std::string generic(std::string_view entry) {
  std::string e = base::ToLower(entry);
  if (e.empty()) return "system-ui";
  if (e == "serif" || e == "ui-serif") return "serif";
  if (e == "sans-serif") return "sans-serif";
  if (e == "monospace" || e == "ui-monospace") return "monospace";
  if (e == "system-ui" || e == "-apple-system" || e == "ui-sans-serif" || e == "blinkmacsystemfont") {
    return "system-ui";
  }
  return "";
}

std::vector<feature> features(std::string_view list) {
  std::vector<feature> out;
  if (list.empty()) return out;
  for (const std::string& raw : base::Split(list, ",")) {
    std::string item = base::TrimSpace(raw);
    auto [tagText, valueText, hasValue] = base::Cut(item, "=");
    std::string tag = base::TrimSpace(tagText);
    uint32_t value = 1;
    if (hasValue) {
      auto v = base::ParseUint(base::TrimSpace(valueText), 10, 32);
      if (!v.ok()) continue;
      value = static_cast<uint32_t>(*v);
    }
    if (tag.size() != 4) continue;
    bool printable = true;
    for (char c : tag) printable = printable && c >= 0x20 && c <= 0x7E;
    if (!printable) continue;
    out.push_back(feature{{tag[0], tag[1], tag[2], tag[3]}, value});
  }
  return out;
}

std::vector<std::string> familyList(std::string_view list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  for (const std::string& raw : base::Split(list, ",")) {
    std::string name = base::Trim(base::TrimSpace(raw), "\"'");
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

void appendUTF16(std::u16string& u16, std::vector<int64_t>& index, std::u32string_view runes) {
  int64_t i = 0;
  for (char32_t c : runes) {
    if (c >= 0x10000 && c <= base::MaxRune) {
      u16.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      u16.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      index.push_back(i);
      index.push_back(i);
    } else {
      bool carried = c < 0x10000 && (c < 0xD800 || c > 0xDFFF);
      u16.push_back(carried ? static_cast<char16_t>(c) : char16_t{0xFFFD});
      index.push_back(i);
    }
    i++;
  }
  index.push_back(i);
}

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
  return sized(s.Size <= 0 ? 14 : s.Size);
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

std::unique_ptr<engine> newEngine() { return std::make_unique<stubEngine>(); }

}  // namespace text
