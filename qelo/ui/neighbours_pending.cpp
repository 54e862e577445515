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
bool engine::menuKey() { return false; }
bool engine::menuPress(const std::vector<uint64_t>&, float, float) { return false; }
bool engine::menuRelease() { return false; }
void engine::askMenu(state*, float, float) {}

}  // namespace ui

namespace ui {

// The text editor's own operations: ranges, the selection, and the text
// selection's copy and select-all. Until it lands an input keeps no ranges
// or selection, and commands go to the editor's queue.
bool engine::textSelectionCommand(const std::string&) { return false; }
// Menus, tooltips, forms, sliders and the editor's paste handler, until
// each lands: menus never open (a menu callback does not run), tooltips
// only describe, form messages describe the element itself rather than a
// field's control, and only the accessibility step and orientation are
// kept.

void node::buildMenu(bool, const Func<void(ui::Menu&)>&) {}

node* node::Menu(const Func<void(ui::Menu&)>& build) {
  flags |= flagClicks | flagFocusable | flagMenu;
  if (role == 0 || role == 4) role = 30;
  buildMenu(true, build);
  return this;
}

node* node::Tooltip(const std::string& text) {
  if (description.empty()) description = text;
  return this;
}


}  // namespace ui
