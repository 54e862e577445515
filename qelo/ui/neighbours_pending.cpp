// Interim forms of what other parts of the toolkit will fill in.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/strings.h"
#include "qelo/ui/engine.h"

namespace ui {

void inlineText(node* n) {
  n->ownText = n->text;
  for (node* ch = n->first; ch; ch = ch->next) n->text += ch->text;
  n->paragraph = true;
}

}  // namespace ui

namespace ui {

void placeInline(node*) {}

}  // namespace ui

namespace ui {

node* button(context& c, const std::string& label, bool primary) {
  node* n = c.newElement(kindBox);
  n->flags |= flagClicks | flagFocusable | flagHover;
  if (primary) n->bg = c.theme ? c.theme->Accent : Color{};
  if (!label.empty()) {
    n->Children([&] { c.newElement(kindText)->text = label; });
  }
  return n;
}

node* coreProgress(context& c, double) { return c.newElement(kindBox); }

}  // namespace ui

namespace ui {

// What input hands to scrolling, text editing, menus, drag and
// drop and web views, until each lands: nothing takes the event.
bool engine::scrollbarPress(float, float) { return false; }
void engine::scrollbarDrag(float, float) {}
void engine::textEvent(const platform::SurfaceEvent&) {}
bool engine::editorWants(state*, Modifiers, ui::Key) { return false; }
void engine::editorKey(state*, Modifiers, ui::Key) {}
void engine::editorPress(state*, Modifiers, int64_t) {}
void engine::editorRelease(state*) {}
void engine::selectAllText(state*) {}
bool engine::textSelectionKey(Modifiers, ui::Key) { return false; }
bool engine::pressTextSelection(state*, Modifiers, int64_t) { return false; }
void engine::moveTextSelection(float, float) {}
bool engine::dragCancel() { return false; }
void engine::dragMove(float, float) {}
bool engine::dragEnd() { return false; }
bool engine::dragEndedRecently(const state*) { return false; }
bool engine::menuKey() { return false; }
bool engine::menuPress(const std::vector<uint64_t>&, float, float) { return false; }
bool engine::menuRelease() { return false; }
void engine::askMenu(state*, float, float) {}
bool engine::fileDrag(float, float) { return false; }
bool engine::fileDrop(const std::vector<std::string>&) { return false; }
bool engine::dataDragOver(platform::DataDragEvent*) { return false; }
void engine::clearDataOver() {}
bool engine::dataDrop(platform::DataDragEvent*) { return false; }
void engine::webViewPress(int64_t) {}

}  // namespace ui

namespace ui {

// Lists hand their owner and their rows to the value-input step, which
// runs navigation, click selection and reordering there; until that step
// lands they take no input.
void listInput(node*) {}
void listRowValueInput(node*) {}

}  // namespace ui
