// The layout pass: lengths, box sizing, measuring, flexible rows and columns,
// absolute and attached placement, and the conversion to window points.
// Positions are relative to the parent's border box until place() runs;
// every size is a border-box size unless it is called a content size.
#pragma once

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

float clampW(const node* n, float v, float pw);
float clampH(const node* n, float v, float ph);
float marginX(const node* n);
float marginY(const node* n);
std::pair<float, float> relative(const node* n, float pw, float ph);
textStyle resolvedText(const node* n);
text::Params textParams(const node* n, float width);
std::pair<float, float> leafWidths(node* n);
std::pair<float, float> intrinsicSize(const node* n);

float intrinsic(node* n, bool max);
float fitWidth(node* n, float avail, float pw);
float heightAt(node* n, float w, float ph);
float contentHeight(node* n, float cw);
std::pair<float, float> boxLayout(node* n, float cw, float ch, bool commit);
void layoutBox(node* n, float w, float h);
void place(node* n, float ox, float oy);

// Flexible layout.
std::pair<float, float> flexLayout(node* n, float cw, float ch, bool commit);
void resolveFlexible(flexItem* items, size_t count, float avail, bool growing);
float crossOf(node* n, float cw, Align align);
bool stretches(const node* n, Align align, bool row);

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
