// A text engine for tests whose shaping is written out by the test: for a
// scripted text, the lines and their glyphs in visual order (so right-to-left
// runs and ligatures can be laid out exactly); for any other text, one glyph
// of `advance` points per code point, wrapped greedily after spaces.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "qelo/internal/text/engine.h"
#include "qelo/internal/text/system.h"

namespace text::testing {

// The fixed-metrics engine, for tests whose layouts must not depend on fonts.
inline std::unique_ptr<engine> fixedEngine() { return std::make_unique<stubEngine>(); }

struct fakeGlyph {
  int64_t cluster = 0;  // relative to the shaped text; -1 for none
  float advance = 10;
  bool rtl = false;
};

struct fakeLine {
  int64_t start = 0;
  int64_t end = 0;
  std::vector<fakeGlyph> glyphs;  // left to right on the screen
};

class scriptedEngine : public engine {
 public:
  float advance = 10;
  std::map<std::u32string, std::vector<fakeLine>> scripts;
  std::vector<Style> fontRequests;
  std::vector<std::u32string> shaped;  // every text shape was given
  std::vector<decoRange> decorations;
  std::vector<Stroke> strokes;  // what decorate answers

  void script(std::string_view utf8, std::vector<fakeLine> lines) {
    scripts[base::ToRunes(utf8)] = std::move(lines);
  }

  float baseline(float y) override { return y; }
  void decorate(const decoRange& r, std::vector<Stroke>& out) override {
    decorations.push_back(r);
    out = strokes;
  }
  std::shared_ptr<const Font> font(const Style& s) override {
    fontRequests.push_back(s);
    return sized(s.FontSize());
  }
  bitmap glyph(const Font&, uint32_t, float, float, Shade, bool) override { return {}; }
  bool join() override { return false; }
  std::pair<int64_t, bool> positions(const Font&, float, bool) override { return {1, true}; }
  base::Error registerFont(std::string_view, const std::string&) override { return {}; }
  void resetScratch() override { scratch_.resetScratch(); }
  std::pair<scene::TextParams, bool> textParams() override { return {}; }

  std::span<shapedLine> shape(std::u32string_view runes, const Style& base, std::span<const Span>,
                              float width, bool rtl, bool) override {
    shaped.emplace_back(runes);
    std::shared_ptr<const Font> f = sized(base.FontSize());
    auto it = scripts.find(std::u32string(runes));
    std::vector<fakeLine> lines = it != scripts.end() ? it->second : wrap(runes, width, rtl);
    scratch_.beginLines();
    for (const fakeLine& fl : lines) {
      std::span<Glyph> gs = scratch_.glyphRoom(fl.glyphs.size());
      float x = 0;
      for (size_t i = 0; i < fl.glyphs.size(); i++) {
        const fakeGlyph& g = fl.glyphs[i];
        gs[i] = Glyph{.Font = f, .X = x, .Advance = g.advance, .Cluster = g.cluster, .RTL = g.rtl};
        x += g.advance;
      }
      scratch_.beginRuns();
      scratch_.addRun(shapedRun{.font = f, .start = fl.start, .end = fl.end, .glyphs = gs});
      std::span<shapedRun> runs = scratch_.takeRuns();
      scratch_.addLine(shapedLine{.start = fl.start, .end = fl.end, .runs = runs});
    }
    return scratch_.takeLines();
  }

 protected:
  std::shared_ptr<const Font> sized(float size) {
    auto& f = fonts_[size];
    if (!f) f = std::make_shared<const Font>(Font{.Size = size, .Ascent = 0.8f * size, .Descent = 0.2f * size});
    return f;
  }

  std::map<float, std::shared_ptr<const Font>> fonts_;

 private:
  // Lines of whole words where they fit; spaces hang at line ends.
  std::vector<fakeLine> wrap(std::u32string_view runes, float width, bool rtl) const {
    std::vector<fakeLine> lines;
    auto n = static_cast<int64_t>(runes.size());
    int64_t start = 0;
    while (start < n) {
      int64_t end = start;
      int64_t lastBreak = -1;
      float x = 0;
      while (end < n) {
        if (runes[end] == U' ') {
          end++;
          lastBreak = end;
          continue;
        }
        if (width > 0 && x + advance > width && end > start) break;
        x += advance;
        end++;
      }
      if (end < n && lastBreak > start) end = lastBreak;
      fakeLine line{start, end, {}};
      for (int64_t i = start; i < end; i++) line.glyphs.push_back({i, advance, rtl});
      if (rtl) std::reverse(line.glyphs.begin(), line.glyphs.end());
      lines.push_back(std::move(line));
      start = end;
    }
    return lines;
  }

  shapeScratch scratch_;
};

// A system over a test engine that the test keeps reaching through eng.
template <class E = scriptedEngine>
struct engineSystem {
  E* eng = nullptr;
  std::unique_ptr<System> sys;

  engineSystem() {
    auto holder = std::make_shared<std::unique_ptr<engine>>(std::make_unique<E>());
    eng = static_cast<E*>(holder->get());
    sys = std::make_unique<System>([holder] { return std::move(*holder); });
  }
};
using scriptedSystem = engineSystem<scriptedEngine>;

}  // namespace text::testing

namespace text {

// What the tests read of a system's atlas bookkeeping.
struct systemTestPeer {
  static std::array<int64_t, 2> want(const System& s) { return s.want_; }
  static std::vector<std::string> runKeys(const System& s) {
    std::vector<std::string> keys;
    for (const auto& [k, e] : s.runs_) keys.push_back(k.key);
    return keys;
  }
};

}  // namespace text
