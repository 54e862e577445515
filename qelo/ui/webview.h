// Embedded web views: where each one noted in a commit goes, and what of the
// toolkit's drawing lies above it.
#pragma once

#include <cstdint>

#include "qelo/ui/placed.h"
#include "qelo/ui/types.h"

namespace ui {

struct hit;

// One web view noted in the current commit.
struct webPlace {
  surface::WebView* v = nullptr;
  Rect frame;  // window points, snapped to device pixels
  Rect clip;   // the part of frame its clipping ancestors leave visible
  // Hit entries from here on belong to the element and what is painted above it.
  size_t hit = 0;
  // Hidden through an ancestor, a ghost or turned away: placed, but takes no pointer input.
  bool inert = false;
  // Not read by the host: the element, the paint that last punched its
  // hole (a faded element punches none and so takes no clicks), and whether
  // this frame's list names it.
  uint64_t id = 0;
  uint64_t holeAt = 0;
  bool picked = false;

  // Rectangles inside clip where pointer input belongs to the toolkit.
  void covers(const std::vector<ui::hit>& hits, bool inertNow, std::vector<platform::RectF>& out) const;
};

}  // namespace ui
