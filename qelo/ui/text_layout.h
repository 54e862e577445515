// ui::TextLayout: a laid-out text for custom drawing, painted with
// Painter::TextLayout and queried for carets, hits, caret moves, grapheme
// boundaries and selections. Indices in and out are UTF-16 code units,
// snapped to grapheme boundaries; rectangles are in points from the
// layout's top left. Every call takes the layout's own lock, so one layout
// may be shared between threads.
//
//   auto t = ui::NewTextLayout("Ready to print", {.Size = 13, .Width = 120});
//   ui::Rect caret = t->Caret(5);
//   std::vector<ui::Rect> marks = t->SelectionRects({{0, 5}});
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qelo/internal/platform/surface.h"
#include "qelo/internal/text/text.h"
#include "qelo/ui/types.h"

namespace ui {

struct TextCaretPosition {
  int64_t Index = 0;  // UTF-16 offset
  text::Affinity Affinity = text::Downstream;

  friend bool operator==(const TextCaretPosition&, const TextCaretPosition&) = default;
};

// How NewTextLayout lays a text out: its base style, the wrap width (0: no
// wrapping), a line limit and the alignment of its lines.
struct TextLayoutOptions {
  std::string Font;
  float Size = 0;  // 0: 14 points
  int64_t Weight = 0;
  bool Italic = false;
  float LineHeight = 0;  // a multiple of the size; 0: the font's own
  float Width = 0;
  int64_t MaxLines = 0;
  text::Align Align = text::AlignStart;
};

class TextLayout {
 public:
  // Wraps a layout of its own; spans are those it was laid out with.
  TextLayout(std::shared_ptr<text::Layout> l, std::vector<Span> spans);
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  std::pair<float, float> Size();
  Rect Caret(int64_t index);
  Rect CaretAt(TextCaretPosition p);
  TextCaretPosition PositionAt(Point pt);
  int64_t IndexAt(Point pt);
  // One visual caret stop left (dir < 0) or right (dir > 0).
  TextCaretPosition MoveCaret(TextCaretPosition p, int dir);
  int64_t PreviousBoundary(int64_t index);
  int64_t NextBoundary(int64_t index);
  std::vector<platform::TextRange> SelectionRanges(TextCaretPosition anchor, TextCaretPosition caret);
  std::vector<Rect> SelectionRects(std::span<const platform::TextRange> ranges);
  std::vector<Rect> SelectionRects(std::initializer_list<platform::TextRange> ranges);

 private:
  friend class Painter;

  // The code point of a UTF-16 index on a grapheme boundary: rounded down,
  // or up with after. Called with mu held.
  int64_t runeAt(int64_t index, bool after) const;
  TextCaretPosition positionAt(Point pt);

  mutable std::mutex mu;
  // Made for this record alone: the caret tables the engine builds on first
  // query are then guarded by mu, never shared with the layout cache.
  std::shared_ptr<text::Layout> l;
  std::vector<int64_t> units;       // UTF-16 start of each code point, then the length
  std::vector<int64_t> boundaries;  // grapheme boundaries in code points, 0 to the count
  std::vector<Span> spans;
};

// Lays text out with the shared text system.
std::shared_ptr<TextLayout> NewTextLayout(const std::string& text, const TextLayoutOptions& o);
// Lays spans out as one text: their texts joined, each styled over o.
std::shared_ptr<TextLayout> NewRichTextLayout(std::vector<Span> spans, const TextLayoutOptions& o);

}  // namespace ui
