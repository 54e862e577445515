// The disclosure arrow of collapsible sections: a chevron that points right
// when closed and turns clockwise with its section's open state.
#pragma once

#include <array>

#include "qelo/ui/context.h"
#include "qelo/ui/path.h"

namespace ui {

// A 4 × 4 spacing-unit box that strokes the chevron turned by degrees
// (0 right, 90 down).
node* disclosureArrow(context& c, float degrees);

// The chevron's three points for box b: a quarter of the box wide and half
// of it tall, about the box's centre.
std::array<fpt, 3> chevron(Rect b, float degrees);

// Strokes that chevron, 1.5 points wide.
void strokeChevron(Painter& p, Rect b, float degrees, Color c);

}  // namespace ui
