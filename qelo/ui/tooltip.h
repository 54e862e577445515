// Tooltips: a bubble of text above an element, shown once the pointer has
// rested on it for a moment or at once when it gets the keyboard focus. A
// window shows at most one; the decision is made once per build pass.
//
//   ui::Button(c, "Restart").Tooltip("Restarts the print agent");
#pragma once

#include <cstdint>
#include <utility>

#include "base/time.h"
#include "qelo/ui/func.h"

namespace ui {

struct context;
struct engine;
struct node;

// The pointer rests this long on an anchor before its tooltip shows ...
inline constexpr base::Duration tooltipDelay = 600 * base::Millisecond;
// ... unless a tooltip was on screen this recently: then it shows at once.
inline constexpr base::Duration tooltipHandOver = 400 * base::Millisecond;

// The anchor whose tooltip shows in this build pass, 0 for none.
uint64_t showTooltip(engine& e, context& c);

// Marks anchor as having a tooltip and, when it is the one shown, builds the
// bubble in the overlay layer with build. Returns the bubble (null when
// none) and whether the keyboard focus brought it.
std::pair<node*, bool> tooltipBase(context& c, node* anchor, const Func<void(node*)>& build);

}  // namespace ui
