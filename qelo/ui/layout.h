// The layout pass: lengths, box sizing, measuring, flexible rows and columns,
// absolute and attached placement, and the conversion to window points.
// Positions are relative to the parent's border box until place() runs;
// every size is a border-box size unless it is called a content size.
#pragma once

#include <algorithm>
#include <limits>
#include <utility>

#include "qelo/internal/text/text.h"
#include "qelo/ui/node.h"

namespace ui {

struct engine;

inline constexpr float unbounded = std::numeric_limits<float>::infinity();

// A reference size of infinity or more is indefinite (-1).
inline float reference(float r) { return r >= unbounded ? -1 : r; }
// The length against a reference size; false when it does not resolve.
inline bool resolveAt(const length& l, float ref, float& out) { return l.resolve(reference(ref), out); }

// Applies the node's maximum and then its minimum width (the minimum wins),
// never below 0. Inline: every measurement clamps, several times a node.
inline float clampW(const node* n, float v, float pw) {
  float lim;
  if (resolveAt(n->maxW, pw, lim)) v = std::min(v, lim);
  if (resolveAt(n->minW, pw, lim)) v = std::max(v, lim);
  return std::max(v, 0.0f);
}
inline float clampH(const node* n, float v, float ph) {
  float lim;
  if (resolveAt(n->maxH, ph, lim)) v = std::min(v, lim);
  if (resolveAt(n->minH, ph, lim)) v = std::max(v, lim);
  return std::max(v, 0.0f);
}
// A margin as a length: an automatic one (infinity) counts 0.
inline float orZero(float margin) { return margin == unbounded ? 0 : margin; }
// Left plus right and top plus bottom margins; automatic ones count 0.
inline float marginX(const node* n) { return orZero(n->margin[3]) + orZero(n->margin[1]); }
inline float marginY(const node* n) { return orZero(n->margin[0]) + orZero(n->margin[2]); }
// The relative offset from the insets: left wins over right, top over bottom.
inline std::pair<float, float> relative(const node* n, float pw, float ph) {
  float dx = 0, dy = 0, v;
  if (resolveAt(n->inset[3], pw, v)) dx = v;
  else if (resolveAt(n->inset[1], pw, v)) dx = -v;
  if (resolveAt(n->inset[0], ph, v)) dy = v;
  else if (resolveAt(n->inset[2], ph, v)) dy = -v;
  return {dx, dy};
}
textStyle resolvedText(const node* n);
text::Params textParams(const node* n, float width);
std::pair<float, float> leafWidths(node* n);
std::pair<float, float> intrinsicSize(const node* n);

// The max-content (max) or min-content width, worked out by
// measureIntrinsic. Nothing it depends on changes during a pass, and nodes
// are new every pass, so each node keeps its two widths once known rather
// than measuring again for every enclosing measurement; a kept width also
// means the one-time label and column steps already ran.
float measureIntrinsic(node* n, bool max);
inline float intrinsic(node* n, bool max) {
  return n->intrOK & (max ? 1 : 2) ? n->intr[max ? 0 : 1] : measureIntrinsic(n, max);
}
float fitWidth(node* n, float avail, float pw);
// The border-box height at border-box width w, ph the reference height for
// percentages. Answered from the node's cache of four widths where it can be
// (inline: most asks are answered there); measureHeight works out and keeps
// the rest.
float measureHeight(node* n, float w, float ph, bool byRef);
inline float heightAt(node* n, float w, float ph) {
  ph = reference(ph);
  float v;
  if (resolveAt(n->height, ph, v)) return clampH(n, v, ph);
  if (n->aspect > 0) return clampH(n, w / n->aspect, ph);
  // A percent limit makes the height depend on the reference height too, so
  // such a node keys its entries on both; the rest share one entry per width.
  bool byRef = n->minH.u == unit::percent || n->maxH.u == unit::percent;
  for (int64_t i = 0; i < n->nmeasure; ++i) {
    const measure& m = n->measures[size_t(i)];
    if (m.availW == w && (!byRef || m.availH == ph)) return m.h;
  }
  return measureHeight(n, w, ph, byRef);
}
float contentHeight(node* n, float cw);
std::pair<float, float> boxLayout(node* n, float cw, float ch, bool commit);
void layoutBox(node* n, float w, float h);
void place(node* n, float ox, float oy);

// Flexible layout.
std::pair<float, float> flexLayout(node* n, float cw, float ch, bool commit);
void resolveFlexible(flexItem* items, size_t count, float avail, bool growing);
float crossOf(node* n, float cw, Align align);
// Whether an item stretches across: its own or the container's alignment is
// stretch, it is not an icon, and neither cross margin is automatic.
inline bool stretches(const node* n, Align align, bool row) {
  Align a = n->self == alignUnset ? align : n->self;
  if (a != AlignStretch || n->kind == kindIcon) return false;
  float m1 = row ? n->margin[0] : n->margin[3], m2 = row ? n->margin[2] : n->margin[1];
  return m1 != unbounded && m2 != unbounded;
}

// Absolute and attached placement.
inline std::pair<float, float> anchorFractions(Anchor a) { return {float(a % 3) * 0.5f, float(a / 3) * 0.5f}; }
void layoutAbsolute(node* n);
void attach(node* n, node* parent, float pw, float ph);
void attachTo(node* n, node* parent, float pw, float ph);
float alongTarget(float tPos, float tSize, float tFrac, float sFrac, float size, float margin, float limit);
std::pair<float, float> laidOutOrigin(const node* n);
Rect laidOutBox(const node* n);
Rect laidOutVisualBox(const node* n);

// Grid layout.
std::pair<float, float> gridLayout(node* n, float cw, float ch, bool commit);
float gridIntrinsic(node* n, bool max);

// Links ch as the last child of parent.
void appendChild(node* parent, node* ch);

// The engine of a node's window, or null for a node outside one.
engine* engineOf(const node* n);

// Steps that lists, inputs, forms, tables, toolbars, scrolling and motion
// take over when they land; until then they leave the layout as it is.
namespace layoutHooks {
void alignLabels(node* n);
void applyColumnFit(node* n);
bool layoutList(node* n, float w, float h);
bool listHeight(node* n, float gap, float& out);
void layoutToolbar(node* n, float cw);
void alignBaselines(node* n);
void layoutInput(node* n, float cw, float ch);
float inputHeight(node* n, float cw);
void prepareSelectable(node* n);
void adoptScroll(node* n);
void syncScrollHandle(state* st);
void scrollLimits(node* n, double maxX, double maxY);
void revealAll(node* root, std::vector<uint64_t>& ids);
void animateLayout(engine& e, float w, float h);
void animateMatches(engine& e);
}  // namespace layoutHooks

}  // namespace ui
