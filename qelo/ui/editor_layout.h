// How a text input's editor becomes geometry: the shaping parameters of its
// text and placeholder, its intrinsic height, and the placement of the text
// in the element's content box with the horizontal scroll that keeps the
// caret in view. Painting is Painter::paintInput.
#pragma once

#include "qelo/internal/text/text.h"

namespace ui {

struct node;
struct editor;

// The input's editor, or null.
editor* inputEditor(const node* n);
// Shaping parameters of the input's display text at a wrap width.
text::Params inputParams(const node* n, float width);
void inputParamsInto(const node* n, float width, text::Params& p);
// Shaping parameters of the placeholder.
text::Params placeholderParams(const node* n, float width);
// The intrinsic content height at a content width.
float inputHeight(node* n, float width);
// Places the text in a content box of w × h.
void layoutInput(node* n, float w, float h);

class Painter;
// Paints a text area's caret at (x, y) when the blink shows it, and asks for
// the frame that toggles it.
void paintAreaCaret(Painter& p, node* n, float x, float y, float h);

// The caret's blink: half-period, and how long after the last activity it
// keeps waking the window.
inline constexpr int64_t blinkHalfMs = 530;
inline constexpr int64_t blinkIdleMs = 30'000;

}  // namespace ui
