// Where one embedded web view of a window goes this frame, as the engine
// works it out for the window host: its frame, the part of it left visible
// by its ancestors' clips, and the toolkit's rectangles drawn above it.
#pragma once

#include <vector>

#include "qelo/internal/platform/geometry.h"

namespace surface {
class WebView;
}

namespace ui {

struct placedWebView {
  surface::WebView* v = nullptr;
  platform::RectF frame;
  platform::RectF clip;
  std::vector<platform::RectF> covers;
};

}  // namespace ui
