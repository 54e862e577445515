// The engine contract, internal to the text package: how the text system
// reaches fonts, shaping and glyph images, the records that cross it, the
// reusable shaping scratch, the parsers of a style's family and feature lists,
// and the fixed-metrics engine that serves when no platform text engine can be
// made (it lays text out and draws nothing).
//
// Every engine operation runs with the text system's mutex held; an engine
// keeps no lock and never calls back into the text system.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "qelo/internal/scene/scene.h"
#include "qelo/internal/text/text.h"

namespace text {

// One shaped glyph run: glyphs positioned from the line's origin, y down,
// clusters relative to the code points given to shape.
struct shapedRun {
  std::shared_ptr<const Font> font;  // may be absent
  int64_t start = 0;
  int64_t end = 0;
  std::span<Glyph> glyphs;
};

struct shapedLine {
  int64_t start = 0;
  int64_t end = 0;
  std::span<shapedRun> runs;
};

// A glyph image as an engine draws it: a coverage mask (w bytes a row), or
// premultiplied RGBA (4 × w bytes a row) when color or subpixel is set.
struct bitmap {
  int64_t left = 0;  // image's top-left corner from the glyph origin, y down
  int64_t top = 0;
  int64_t w = 0;
  int64_t h = 0;
  std::vector<uint8_t> pix;
  bool color = false;
  bool subpixel = false;
};

// One underline or strikethrough over glyphs i..j of a line.
struct decoRange {
  const Layout* l = nullptr;
  const Line* line = nullptr;
  int64_t i = 0;
  int64_t j = 0;
  std::shared_ptr<const Font> font;
  float x = 0;
  float y = 0;
  float scale = 0;  // device pixels per point
  Decoration d = Underline;
};

// One parsed OpenType feature setting.
struct feature {
  std::array<char, 4> tag{};
  uint32_t value = 0;
  bool operator==(const feature&) const = default;
};

// Records handed out by room or take never move until reset: a result of
// shape stays valid while later shapes of the same layout add to the list.
// Records are written into fixed-capacity blocks; a full block is left to the
// records that point into it and a larger one is opened.
template <class T>
class stableList {
 public:
  // n fresh records in one piece.
  std::span<T> room(size_t n) {
    reserve(n);
    auto& b = blocks_.back();
    b.resize(b.size() + n);
    return std::span<T>(b.data() + b.size() - n, n);
  }
  // Opens a block as room does, so that the next n records fit in it.
  void reserve(size_t n) {
    if (blocks_.empty() || free() < n) open(std::max({2 * capacity(), n, size_t{256}}), false);
  }
  // Starts a group of records appended one by one with push.
  void begin() {
    if (blocks_.empty()) open(16, false);
    group_ = blocks_.back().size();
  }
  void push(T v) {
    if (free() == 0) open(std::max(2 * capacity(), size_t{16}), true);
    blocks_.back().push_back(std::move(v));
  }
  // The records pushed since begin, in one piece.
  std::span<T> take() {
    auto& b = blocks_.back();
    return std::span<T>(b.data() + group_, b.size() - group_);
  }
  // Records the current block has room for.
  size_t capacity() const { return blocks_.empty() ? 0 : blocks_.back().capacity(); }
  // Empties the list, keeping the current block's storage unless told not to.
  void reset(bool release) {
    if (release || blocks_.empty()) {
      blocks_.clear();
    } else {
      blocks_.erase(blocks_.begin(), blocks_.end() - 1);
      blocks_.back().clear();
    }
    group_ = 0;
  }

 private:
  size_t free() const { return capacity() - blocks_.back().size(); }
  // Opens a block, moving the open group into it when asked: nothing points
  // into a group before take.
  void open(size_t cap, bool moveGroup) {
    std::vector<T> b;
    b.reserve(cap);
    if (moveGroup && !blocks_.empty()) {
      auto& old = blocks_.back();
      for (size_t i = group_; i < old.size(); i++) b.push_back(std::move(old[i]));
      old.resize(group_);
    }
    blocks_.push_back(std::move(b));
    group_ = 0;
  }

  std::vector<std::vector<T>> blocks_;
  size_t group_ = 0;
};

// The output storage of shaping that every engine embeds; what shape returns
// points into it and stays valid until the next resetScratch.
class shapeScratch {
 public:
  void resetScratch();
  std::span<Glyph> glyphRoom(size_t n) { return glyphs_.room(n); }
  // Room for about n glyphs to come (a paragraph of n units), taken in one
  // block rather than doubling up to it.
  void expectGlyphs(size_t n) { glyphs_.reserve(n); }
  size_t glyphCapacity() const { return glyphs_.capacity(); }
  void beginRuns() { runs_.begin(); }
  void addRun(shapedRun r) { runs_.push(std::move(r)); }
  std::span<shapedRun> takeRuns() { return runs_.take(); }
  void beginLines() { lines_.begin(); }
  void addLine(shapedLine l) { lines_.push(l); }
  std::span<shapedLine> takeLines() { return lines_.take(); }

 private:
  stableList<Glyph> glyphs_;
  stableList<shapedRun> runs_;
  stableList<shapedLine> lines_;
};

// The contract between the text system and a text engine.
class engine {
 public:
  virtual ~engine() = default;

  // Where a baseline at y (device pixels) is drawn.
  virtual float baseline(float y) = 0;
  // The strokes of one decoration, in device pixels, into out (which comes
  // empty and keeps its storage between calls); none draws nothing.
  virtual void decorate(const decoRange& r, std::vector<Stroke>& out) = 0;
  // The font of a normalised style, or none.
  virtual std::shared_ptr<const Font> font(const Style& s) = 0;
  // A glyph's image at a scale (device pixels per point), its origin subX of a
  // pixel right of a pixel boundary; empty when it has no ink.
  virtual bitmap glyph(const Font& f, uint32_t id, float scale, float subX, Shade shade,
                       bool subpixel) = 0;
  // Whether glyph runs must be drawn as whole run images.
  virtual bool join() = 0;
  // Subpixel phases kept for a font at a scale, and whether positions snap to
  // the nearest phase.
  virtual std::pair<int64_t, bool> positions(const Font& f, float scale, bool subpixel) = 0;
  // Makes the fonts in data resolvable under their own family names and the given one.
  virtual base::Error registerFont(std::string_view data, const std::string& family) = 0;
  // Empties the shaping scratch for reuse; called at the start of every layout.
  virtual void resetScratch() = 0;
  // One paragraph shaped and broken into lines (width 0 or less: no wrapping).
  virtual std::span<shapedLine> shape(std::u32string_view runes, const Style& base,
                                      std::span<const Span> spans, float width, bool rtl,
                                      bool noBreakWords) = 0;
  // The scene's text rendering parameters and whether subpixel coverage may be used.
  virtual std::pair<scene::TextParams, bool> textParams() = 0;
};

// Optional capabilities an engine may offer besides the contract.
class fontForgetter {
 public:
  virtual ~fontForgetter() = default;
  virtual int64_t fontCount() = 0;
  // Drops the engine's own references to its fonts; fonts still held elsewhere live on.
  virtual void forgetFonts() = 0;
};

class fontRenderer {
 public:
  virtual ~fontRenderer() = default;
  virtual void setFontRendering(const std::string& antialias, const std::string& hinting,
                                const std::string& subpixels) = 0;
};

class uiFamilySetter {
 public:
  virtual ~uiFamilySetter() = default;
  virtual void setUIFamily(const std::string& family) = 0;
};

// The generic name of one family entry: "serif", "sans-serif", "monospace",
// "system-ui", or empty for a named family.
std::string generic(std::string_view entry);
// The settings of a feature list; malformed items are dropped.
std::vector<feature> features(std::string_view list);
// The names of a family list, trimmed of spaces and quotes, empty ones dropped.
std::vector<std::string> familyList(std::string_view list);
// Appends the UTF-16 of runes, and for every unit the index (from 0 in this
// call) of the code point it came from, then one final index for the end.
void appendUTF16(std::u16string& u16, std::vector<int64_t>& index, std::u32string_view runes);

// The fixed-metrics engine: a font per size with ascent 0.8 and descent 0.2 of
// it, every code point one glyph half the size wide, one line per paragraph.
class stubEngine : public engine {
 public:
  float baseline(float y) override;
  void decorate(const decoRange&, std::vector<Stroke>&) override {}
  std::shared_ptr<const Font> font(const Style& s) override;
  bitmap glyph(const Font&, uint32_t, float, float, Shade, bool) override { return {}; }
  bool join() override { return false; }
  std::pair<int64_t, bool> positions(const Font&, float, bool) override { return {1, true}; }
  base::Error registerFont(std::string_view data, const std::string& family) override;
  void resetScratch() override { scratch_.resetScratch(); }
  std::span<shapedLine> shape(std::u32string_view runes, const Style& base,
                              std::span<const Span> spans, float width, bool rtl,
                              bool noBreakWords) override;
  std::pair<scene::TextParams, bool> textParams() override { return {scene::TextParams{}, false}; }

 private:
  std::shared_ptr<const Font> sized(float size);

  shapeScratch scratch_;
  std::unordered_map<uint32_t, std::shared_ptr<const Font>> fonts_;  // by the size's bits
};

// The engine of this system: the platform's text engine, or the fixed-metrics
// one when that cannot be made.
std::unique_ptr<engine> newEngine();

}  // namespace text
