// ui::area: the paragraphs of a multi-line input. Each paragraph is shaped on
// its own and only those that show are laid out; the heights of the others
// come from a height tree, where a paragraph never shaped counts with the
// mean of the measured ones. The scroll position is kept as an anchor
// paragraph plus an offset below its top, so measuring paragraphs above the
// view does not move the text in it.
//
// Heights and y values are points in the text's own space: y 0 is the top of
// the first paragraph. Positions are code points of the whole text; the
// caret's paragraph is shaped with the composition at the caret, and
// local/global convert between the two.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

#include "qelo/internal/text/text.h"
#include "qelo/ui/textbuffer.h"

namespace ui {

struct editor;
struct node;
class Painter;

struct area {
  heights hs;
  text::Params params;
  uint64_t version = 0;  // the buffer version the tree matches; 0 after a parameter change
  text::Line line;       // the first line of an empty text: the height of an empty line
  double scroll = 0;
  int64_t anchor = 0;
  double anchorOff = 0;
  double lastScroll = 0;
  bool reveal = false;
  int64_t first = 0, last = 0;
  int64_t laid = 0;  // paragraphs holding a layout
  float wrapped = 0;
  text::Params wrappedParams;
  uint64_t wrappedVersion = 0;
  std::string wrappedCompose;
  // The layout of paragraph staleIndex before its last edits, kept until the
  // paragraph is laid again: the lines the edits left alone are reused.
  int64_t staleIndex = -1;
  std::shared_ptr<text::Layout> stale;

  // Brings the tree up to the buffer and the parameters.
  void sync(buffer& b, const text::Params& p);
  // Called after every replacement of the buffer.
  void edited(buffer& b, const replacedParas& r);
  // Keeps the layout of a paragraph that an edit replaced in place.
  void keepStale(const replacedParas& r);
  // The layout of paragraph i, shaped when its composition or spans changed.
  text::Layout* paraLayout(editor& ed, int64_t i);
  // The height of the whole text wrapped at width, for a height in lines.
  float wrappedHeight(node* n, float width, editor& ed);
  // A text offset in paragraph i's layout, and back.
  int64_t local(const editor& ed, int64_t i, int64_t pos) const;
  int64_t global(const editor& ed, int64_t i, int64_t off) const;
  // The caret at pos, extra code points into the composition: x, top in text
  // space, height.
  std::tuple<float, double, float> caretAt(editor& ed, int64_t pos, int64_t extra);
  // The text offsets of the visual line holding pos.
  std::pair<int64_t, int64_t> lineEdges(editor& ed, int64_t pos);
  // The position at (x, y) in text space with its upstream flag; raw counts
  // the composition in, as the input method sees the text.
  std::pair<int64_t, bool> hitPosition(editor& ed, float x, double y, bool raw);
  void setScroll(double y);
  // Lays out the view for a content width and a viewport height.
  void layout(node* n, float w, float v);
  void place(editor& ed, double v, float top, float bottom);
  // Paints the visible paragraphs with the text's origin at (x, y).
  void paint(node* n, Painter& p, float x, float y);

  double top(int64_t i) const { return hs.top(i); }
  double total() const;

 private:
  void measure(editor& ed, int64_t i) { paraLayout(ed, i); }
  void evict(buffer& b);
  void estimate();
};

}  // namespace ui
