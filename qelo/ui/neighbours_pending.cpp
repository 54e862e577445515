// Interim forms of what other parts of the toolkit will fill in.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/strings.h"
#include "qelo/ui/dragdrop.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/input_text.h"

namespace ui {

// What input hands to scrolling, text editing, menus, drag and
// drop and web views, until each lands: nothing takes the event.
void engine::selectAllText(state*) {}
bool engine::textSelectionKey(Modifiers, ui::Key) { return false; }
bool engine::pressTextSelection(state*, Modifiers, int64_t) { return false; }
void engine::moveTextSelection(float, float) {}
bool engine::dragEndedRecently(const state*) { return false; }

}  // namespace ui

namespace ui {

// The text editor's own operations: ranges, the selection, and the text
// selection's copy and select-all. Until it lands an input keeps no ranges
// or selection, and commands go to the editor's queue.
bool engine::textSelectionCommand(const std::string&) { return false; }

}  // namespace ui
