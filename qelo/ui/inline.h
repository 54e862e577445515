// Inline content: the element children of a text element flow inside its
// text. The paragraph's text joins its own text and the children's, each
// child's style becomes a span, and after layout each child is placed on the
// rectangles its text occupies. Everything here runs on the UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qelo/ui/neighbours.h"

namespace ui {

struct node;

// The paragraph's spans key, its spans built from its children on first
// need in a frame; empty for a text without spans.
const std::string& textSpans(node* n);
// The spans of an element and, recursively, of its inline children.
std::vector<Span> inlineSpans(node* n);
// The style an element's own settings give its text, with an empty Text.
Span spanStyle(node* n);
// top with every unset field taken from base; the line flags accumulate.
Span over(const Span& top, const Span& base);
// Places parent's children on the paragraph's laid-out text; offset is where
// parent's text starts in the paragraph's.
void placeInline(node* paragraph, node* parent, int64_t offset);

}  // namespace ui
