// The text engine's public records: what a caller asks for (a style, rich-text
// spans, a layout request) and what it gets back (a laid-out text with its
// lines and positioned glyphs, carets, selection boxes, glyph images, strokes).
//
// A layout comes from the shared text system (system.h) and is shared by
// reference: the cache and every caller hold it, and it stays valid for a
// caller after the cache has let it go.
//
//   text::Params p{.Text = "Hello", .Style = {.Size = 13}, .Width = 120};
//   std::shared_ptr<text::Layout> l = text::Shared().Layout(p);
//   auto [x, top, height] = l->Caret(3);
//   std::vector<text::Rect> boxes = l->Selection(1, 4);
//
// Every position exchanged with a layout is a code point index into
// Layout::Runes; ranges are half-open. Coordinates are points, y down.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace text {

// The largest font size, in points. A larger one is laid out at this size:
// far beyond any page, it keeps every sum of line heights and advances of a
// layout finite.
inline constexpr float kMaxFontSize = 10000;
// The largest LineHeight multiple, for the same reason.
inline constexpr float kMaxLineHeight = 100;

// The style of a text; with its size, weight and italics normalised it is the
// key of the font cache.
struct Style {
  // Comma-separated family names or generic names; empty means the system UI font.
  std::string Family;
  float Size = 0;      // points; 0 or less (or NaN) means 14, above kMaxFontSize means kMaxFontSize
  int64_t Weight = 0;  // 1 to 999; 0 or less means 400, above 999 means 999
  bool Italic = false;
  float LineHeight = 0;  // a multiple of the size when above 0 (at most kMaxLineHeight), else the font's own
  float LetterSpacing = 0;
  std::string Features;  // OpenType settings: "liga=0, tnum"

  // Size, 14 when it is 0 or less or NaN, at most kMaxFontSize.
  float FontSize() const;
  // Weight, 400 when 0 or less, 999 when above 999.
  int64_t weight() const;

  // Floats compare by value: +0 equals -0, NaN equals nothing.
  bool operator==(const Style&) const = default;
};

// One rich-text style run, from the previous span's End (0 for the first) to
// its own End, in code points of the whole request text.
struct Span {
  int64_t End = 0;
  std::string Family;
  float Size = 0;
  int64_t Weight = 0;
  bool Italic = false;  // a span cannot turn italics off
  float LetterSpacing = 0;
  std::string Features;

  // The base style with the fields this span sets; LineHeight stays the base's.
  Style style(const Style& base) const;

  bool operator==(const Span&) const = default;
};

// The spans key: the spans as one byte string, so that a request with rich
// text is still a plain comparable key. Empty for no spans.
std::string EncodeSpans(std::span<const Span> spans);

// Where lines sit: start and end are the left and right edge of a
// left-to-right line and swap on a right-to-left one. Other values leave lines
// at the left edge.
enum Align : uint8_t { AlignStart = 0, AlignCenter = 1, AlignEnd = 2 };

// Which side of a soft line break a caret at the break belongs to.
enum Affinity : uint8_t { Downstream = 0, Upstream = 1 };

enum Decoration : uint8_t { Underline = 0, Strikethrough = 1 };

// How a glyph image is rendered: 0 to 3 the luminance class of the text colour
// (0 darkest, see ShadeOf), 4 thickened, 5 without smoothing.
using Shade = uint8_t;

// The shade of a text colour given by its sRGB bytes.
Shade ShadeOf(uint8_t red, uint8_t green, uint8_t blue);

// A layout request, and the key of the layout cache: two requests are the same
// when every field is equal.
struct Params {
  std::string Text;  // UTF-8; each line feed ends a paragraph
  text::Style Style;
  float Width = 0;        // wrapping and alignment width; 0 or less: no wrapping
  int64_t MaxLines = 0;   // 0 or less: no limit
  std::string Ellipsis;   // the mark after a cut text; empty: U+2026
  bool NoWrap = false;
  text::Align Align = AlignStart;
  bool KeepSpaces = false;  // keep white space at line ends
  bool NoBreakWords = false;
  std::string Spans;  // the spans key (EncodeSpans)

  bool operator==(const Params&) const = default;
};

// An engine font, made only by the text engine and shared by reference.
struct Font {
  float Size = 0;
  float Ascent = 0;  // points, positive
  float Descent = 0;
  float LineGap = 0;
  uint64_t native = 0;  // the engine's own handle; 0 for the fixed-metrics engine
  bool shaded = false;  // glyph images depend on the shade
  bool thin = false;
  bool thickens = false;  // honours the thickening shade 4
  // Never given to another font of the process: caches key fonts by it, so a
  // new font at a freed font's address cannot answer for the old one.
  uint64_t serial = nextSerial();

  static uint64_t nextSerial();
};

struct Glyph {
  std::shared_ptr<const text::Font> Font;
  uint32_t ID = 0;
  float Size = 0;  // size of the glyph's run font
  float X = 0;     // origin in layout coordinates (Y on the baseline plus the glyph's offset)
  float Y = 0;
  float Advance = 0;
  int64_t Cluster = 0;  // first code point of the glyph's cluster
  int64_t Runes = 0;    // code points of the cluster, at least 1
  bool RTL = false;
};

struct Range {
  int64_t Start = 0;
  int64_t End = 0;
  bool operator==(const Range&) const = default;
};

struct Rect {
  float X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const Rect&) const = default;
};

struct CaretPosition {
  int64_t Index = 0;
  text::Affinity Affinity = Downstream;
  bool operator==(const CaretPosition&) const = default;
};

class Layout;
int64_t layoutBytes(const Layout& l);

// One place where a caret may stand on a line, with the side of its cluster it
// arrives at (-1 left edge, +1 right edge, 0 inside or uncovered).
struct caretStop {
  CaretPosition position;
  float x = 0;
  int arrival = 0;
};

struct Line {
  float X = 0;  // alignment offset
  float Y = 0;  // top of the line in the layout
  float Width = 0;
  float Height = 0;
  float Baseline = 0;
  float Ascent = 0;
  float Descent = 0;
  int64_t Start = 0;  // code points of the line, End exclusive
  int64_t End = 0;
  bool RTL = false;  // the paragraph runs right to left
  std::span<Glyph> Glyphs;

 private:
  friend class Layout;
  friend class System;
  friend struct lineBuilder;
  friend int64_t layoutBytes(const Layout& l);
  const std::vector<float>& lineCarets();

  int64_t glyphRoom = 0;  // records reserved for the line, counted by the cache
  std::vector<float> carets;    // downstream caret x of every index Start..End
  std::vector<caretStop> stops;  // caret stops sorted by x
  std::vector<float> upstream;  // as carets, but a cluster's end edge where one ends
};

// One laid-out text. Read-only for callers, except that the caret and
// selection queries build the caret tables on first use: call them from one
// thread at a time.
class Layout {
 public:
  text::Params Params;
  std::u32string Runes;
  std::vector<Line> Lines;  // top to bottom, never empty for a laid-out text
  float Width = 0;          // the widest line
  float Height = 0;         // the sum of the line heights
  bool Truncated = false;   // cut to MaxLines

  // The downstream caret of an index: x, the line's top and its height.
  std::tuple<float, float, float> Caret(int64_t index);
  // The caret of a position, honouring its affinity.
  std::tuple<float, float, float> CaretAt(CaretPosition pos);
  // The caret stop nearest to a point.
  CaretPosition PositionAt(float x, float y);
  // The index whose downstream caret is nearest to a point (may lie inside a cluster).
  int64_t IndexAt(float x, float y);
  // The line that holds an index; an index at a soft wrap belongs to the later line.
  int64_t LineAt(int64_t index) const;
  // One caret step right (direction > 0) or left (< 0) on the screen.
  CaretPosition MoveCaret(CaretPosition pos, int direction);

  // Boxes that highlight the code points from a to b (either order), line by
  // line; past marks a selection that continues beyond the text.
  std::vector<Rect> SelectionVisual(int64_t a, int64_t b, bool past);
  std::vector<Rect> SelectionOn(int64_t a, int64_t b, bool past) { return SelectionVisual(a, b, past); }
  std::vector<Rect> Selection(int64_t a, int64_t b) { return SelectionVisual(a, b, false); }
  // The logical ranges that lie visually between two caret positions.
  std::vector<Range> SelectionRanges(CaretPosition p, CaretPosition q);

 private:
  friend class System;
  friend struct lineBuilder;
  friend int64_t layoutBytes(const Layout& l);

  int64_t caretLine(CaretPosition pos) const;
  const std::vector<caretStop>& visualStops(int64_t line);
  const std::vector<float>& upstreamCarets(int64_t line);
  const std::vector<int64_t>& graphemes();

  std::vector<int64_t> boundaries;  // grapheme boundaries, built on first need
  // One glyph array per paragraph; the lines' Glyphs are windows of them.
  std::vector<std::unique_ptr<Glyph[]>> glyphStore;
  // The text system's generation the glyphs were shaped in: a reshaped
  // layout keeps old lines only from a layout of its own generation.
  uint64_t generation = 0;
  // The records of each array that a reshaped layout added to glyphStore
  // after its first, so that they can be gathered into one again.
  std::vector<size_t> addedGlyphs;
};

// Where an image lies in a glyph atlas and how it is placed.
struct GlyphImage {
  bool OK = false;
  bool Colored = false;
  bool Subpixel = false;
  bool Thin = false;
  uint16_t X = 0, Y = 0;  // top-left pixel in the atlas
  uint16_t W = 0, H = 0;  // size without padding
  float Left = 0;  // from the floor of the pen x to the image's left edge, device pixels
  float Top = 0;   // from the snapped baseline to the image's top edge, y down
  bool operator==(const GlyphImage&) const = default;
};

// One horizontal bar of a decoration, in device pixels.
struct Stroke {
  float X0 = 0, X1 = 0, Top = 0, Bottom = 0;
  bool operator==(const Stroke&) const = default;
};

}  // namespace text
