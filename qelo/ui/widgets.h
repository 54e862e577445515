// Basic widgets: buttons and the looks that every button-like control
// shares, the switch, the progress bar, the divider and the panel look of
// pop-ups. Sizes derive from the theme's spacing unit, colours from the
// theme of the pass.
//
//   ui::Switch(c, &settings.autoStart);
//   ui::Progress(c, upload.fraction);      // negative or NaN: indeterminate
#pragma once

#include "qelo/ui/builder.h"
#include "qelo/ui/context.h"

namespace ui {

// The looks a build context imposes on the buttons it builds.
inline constexpr uint8_t buttonsPlain = 0, buttonsSegment = 2;

// Gives n the plain, primary or segment look with hover and pressed colours.
void styleButton(context& c, node* n, bool primary);
node* coreSwitch(context& c, bool* value);
node* coreDivider(context& c);
// A pop-up's card: margin, padding, rounded border and a drop shadow.
void stylePanel(context& c, node* n);

Element Switch(Context& c, bool* value);
// A 1-point rule across a column, or down a row.
Element Divider(Context& c);

}  // namespace ui
