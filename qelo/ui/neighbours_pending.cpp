// Interim forms of what other parts of the toolkit will fill in.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/strings.h"
#include "qelo/ui/dragdrop.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/input_text.h"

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
bool engine::editorWants(state*, Modifiers, ui::Key) { return false; }
void engine::editorKey(state*, Modifiers, ui::Key) {}
void engine::editorPress(state*, Modifiers, int64_t) {}
void engine::editorRelease(state*) {}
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

// Until system drags land nothing can complete a drag handed to the system,
// so it ends at once.
void beginDataDrag(engine& e, state*, float, float) { e.drag.reset(); }

}  // namespace ui

namespace ui {

// The text editor's own operations: ranges, the selection, and the text
// selection's copy and select-all. Until it lands an input keeps no ranges
// or selection, and commands go to the editor's queue.
node* nodeTextRanges(node* n, const std::vector<TextRange>&) { return n; }
std::pair<int64_t, int64_t> nodeTextSelection(const node*) { return {0, 0}; }
node* nodeSetTextSelection(node* n, int64_t, int64_t) { return n; }
// Menus, tooltips, forms, sliders and the editor's paste handler, until
// each lands: menus never open (a menu callback does not run), tooltips
// only describe, form messages describe the element itself rather than a
// field's control, and only the accessibility step and orientation are
// kept.
void setPasteHandler(editor&, Func<bool(const std::string&)>) {}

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

namespace {
void describe(node* n, const std::string& text) {
  n->description = n->description.empty() ? text : n->description + "\n" + text;
}
}  // namespace

node* node::Description(const std::string& text) {
  if (!text.empty()) describe(this, text);
  return this;
}

node* node::Error(const std::string& text) {
  if (text.empty()) return this;
  describe(this, text);
  invalid = true;
  return this;
}

node* node::Step(double step) {
  if (step > 0) accStep = step;
  return this;
}

node* node::Vertical() {
  if (widget == "SliderBase") vertical = true;
  return this;
}
// Rows hand their clicks to the value-input step, which selects there;
// until that step lands a click on a row selects nothing.
void listRowValueInput(node*) {}

}  // namespace ui
