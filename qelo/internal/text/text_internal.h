// Internal to the text package: the layout cache, the spans key reader, the
// sRGB table, and the helpers that paragraph layout shares with truncation,
// decorations and the engines.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qelo/internal/text/text.h"
#include "qelo/internal/text/unicode.h"

namespace text {

// Linear light of every sRGB byte.
extern const std::array<float, 256>& srgbToLinear();

// The spans of a spans key; a malformed tail is dropped with the span it cuts.
std::vector<Span> decodeSpans(std::string_view key);
// The first span of a key that ends after code point at, read without
// decoding the rest; none when no span does.
std::optional<Span> spanAt(std::string_view key, int64_t at);

// Whether a paragraph runs right to left: its first letter decides.
bool isRTL(std::u32string_view runes);

// Line-break opportunities: flag i is set when a line may break before code
// point i (the last flag, at the text's end, for any non-empty text).
// Reuses the storage of flags.
void lineBreaks(segmenter& seg, std::vector<uint8_t>& flags, std::u32string_view runes);

// Appends to out the spans that overlap [start, end), re-based to start.
void clipSpans(std::span<const Span> spans, int64_t start, int64_t end, std::vector<Span>& out);
// Moves a line and its glyphs to its place across alignWidth (a right-to-left
// line swaps start and end).
void alignLine(Line& line, uint8_t align, float alignWidth);

struct styleHash {
  size_t operator()(const Style& s) const;
};
struct paramsHash {
  size_t operator()(const Params& p) const;
};
// Equality of stored requests: as Params' own, except that NaN equals NaN, so
// that an entry whose request holds one can still be removed by its key.
struct paramsSame {
  bool operator()(const Params& a, const Params& b) const;
};
bool hasNaN(const Params& p);

// The layout cache: finished layouts by request, with a recency list for
// eviction. An entry is shared with every caller that was handed its layout.
struct cached {
  text::Layout layout;
  uint64_t used = 0;   // frame of the last hand-out
  int64_t bytes = 0;   // the entry's estimated size
  cached* prev = nullptr;  // toward the oldest
  cached* next = nullptr;  // toward the newest
};

class layoutCache {
 public:
  static constexpr int64_t budget = 8 << 20;
  static constexpr size_t maxEntries = 4096;
  static constexpr uint64_t maxIdleFrames = 240;

  // The entry of a request, or none; a request with a NaN is never found.
  std::shared_ptr<cached> find(const Params& p);
  // Marks an entry used in a frame: it becomes the newest.
  void use(cached* e, uint64_t frame);
  // Stores an entry (its bytes set), first evicting the least recently used
  // ones until it fits the budget and the count.
  void add(std::shared_ptr<cached> e, uint64_t frame);
  // Drops entries unused for more than maxIdleFrames.
  void expire(uint64_t frame);
  void clear();

  size_t size() const { return entries_.size(); }
  int64_t bytes() const { return bytes_; }
  const cached* oldest() const { return oldest_; }

 private:
  void unlink(cached* e);
  void remove(cached* e);

  std::unordered_map<Params, std::shared_ptr<cached>, paramsHash, paramsSame> entries_;
  cached* oldest_ = nullptr;
  cached* newest_ = nullptr;
  int64_t bytes_ = 0;
};

// The estimated size of a cache entry, counting the caret and boundary tables
// that the layout builds later.
int64_t layoutBytes(const Layout& l);

// A maximal run of consecutive glyphs of a line that share Cluster and Runes:
// one cluster as carets and selections see it.
struct cluster {
  float x0 = 0;  // smallest glyph X
  float x1 = 0;  // largest X + Advance
  int64_t start = 0;
  int64_t runes = 0;
  bool rtl = false;  // of its first glyph
};
// Calls f with each cluster of a line in glyph order, those of no code point
// (runes 0 or less) left out. Nothing is stored: a line of a million glyphs
// is walked, not copied.
template <class F>
void eachCluster(const Line& line, F&& f) {
  const std::span<Glyph>& gs = line.Glyphs;
  for (size_t i = 0; i < gs.size();) {
    cluster c{gs[i].X, gs[i].X + gs[i].Advance, gs[i].Cluster, gs[i].Runes, gs[i].RTL};
    size_t j = i + 1;
    for (; j < gs.size() && gs[j].Cluster == c.start && gs[j].Runes == c.runes; j++) {
      c.x0 = std::min(c.x0, gs[j].X);
      c.x1 = std::max(c.x1, gs[j].X + gs[j].Advance);
    }
    if (c.runes > 0) f(c);
    i = j;
  }
}

// The work of this thread's caret and selection queries: caret stops and
// boundaries examined, and lines visited to find one, so that tests can
// bound what a long text costs them.
struct caretCounts {
  int64_t stops = 0;
  int64_t lines = 0;
};
caretCounts& caretWork();

// A gap or a piece on one horizontal axis.
struct interval {
  float start = 0;
  float end = 0;
  bool operator==(const interval&) const = default;
};
// The pieces of x0..x1 outside the gaps (sorted here by start), each longer
// than minimum.
std::vector<interval> cut(float x0, float x1, std::vector<interval>& gaps, float minimum);
// The same into pieces, emptied first, whose storage the caller keeps.
void cut(float x0, float x1, std::vector<interval>& gaps, float minimum, std::vector<interval>& pieces);
// Whether an underline breaks around this code point's ink: not for white
// space, nor for Han, Hiragana, Katakana and Hangul.
bool skipsInk(char32_t r);

// A straight piece of a flattened glyph outline.
struct segment {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct extent {
  double xmin = 0;
  double xmax = 0;
  bool ok = false;  // some part of the outline lies in the band
};
// The horizontal extent of an outline between heights lo and hi.
extent bandX(std::span<const segment> outline, double lo, double hi);

// A float as an integer, clamped first so that no value (NaN included: 0)
// converts out of range.
int64_t toInt(double v);
// The scale in 1/256 steps, as the glyph caches key it.
uint32_t scaleKey(float scale);

// The shade a font's glyph images honour.
Shade shadeFor(const Font& f, Shade requested);

// One cached image and the frame it was last handed out in.
struct atlasEntry {
  GlyphImage image;
  uint64_t used = 0;
};

struct glyphKey {
  uint64_t font = 0;  // the font's serial
  uint32_t id = 0;
  uint32_t scale = 0;
  uint32_t subX = 0;  // phase index
  Shade shade = 0;
  bool subpixel = false;
  bool operator==(const glyphKey&) const = default;
};
struct glyphKeyHash {
  size_t operator()(const glyphKey& k) const;
};

struct placeKey {
  uint64_t font = 0;
  uint32_t scale = 0;
  bool subpixel = false;
  bool operator==(const placeKey&) const = default;
};
struct placeKeyHash {
  size_t operator()(const placeKey& k) const;
};
struct placement {
  int64_t n = 1;       // horizontal phases, at least 1
  bool round = false;  // snap to the nearest phase
};

struct runKey {
  uint64_t font = 0;
  std::string key;
  bool operator==(const runKey&) const = default;
};
struct runKeyHash {
  size_t operator()(const runKey& k) const;
};

// Key of the ellipsis mark widths.
struct markKey {
  text::Style style;
  std::string mark;
  bool rtl = false;
  bool operator==(const markKey&) const = default;
};
struct markHash {
  size_t operator()(const markKey& k) const;
};

// The white space that line ends and the cut before a mark drop.
inline bool trailingSpace(char32_t r) { return isWhiteSpace(r); }

}  // namespace text
