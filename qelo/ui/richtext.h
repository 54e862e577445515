// Rich text: span lists translated into the text engine's styles and spans
// key, the per-element cache of that translation, the window's measurement
// cache for custom drawing. Everything here runs on the UI thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qelo/internal/text/text.h"
#include "qelo/ui/neighbours.h"

namespace ui {

struct engine;
struct node;
struct spanPaint;

// The text engine's styles of a list, in the same order: End counts code
// points (an invalid byte is one) through the end of each span's text.
void translateSpans(std::span<const Span> spans, std::vector<text::Span>& out);
// The spans key of a list; nothing is cached.
std::string encodeSpans(std::span<const Span> spans);

// The translation of an element's last span list, kept in its state so the
// same key reaches the text engine frame after frame.
struct spanCache {
  std::vector<text::Span> styles;
  std::string key;
  bool paints = false;  // some span has a colour, a line or a background

  void update(std::span<const Span> spans);
};

// The layout request for a span list at a width, through the engine's
// eight-slot measurement cache. The reference stays valid until the next
// call.
const text::Params& richParams(engine& e, std::span<const Span> spans, float width);
// The size of a span list laid out at a width; (0, 0) without a text system.
std::pair<float, float> measureSpans(engine& e, std::span<const Span> spans, float width);

// The element's spans key for this frame, computed once from its span list.
const std::string& elementSpansKey(node* n);
// out filled with the element's spans and styles when they paint anything,
// else null.
const spanPaint* paintSpans(node* n, spanPaint& out);

}  // namespace ui
