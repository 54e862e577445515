// Steps of the frame that later parts of the toolkit fill in (keys, inputs,
// actions, menus, toasts, selection, accessibility, web views). Until then
// each does nothing, so a frame runs through them unchanged.
#include "qelo/ui/engine.h"

namespace ui {

void engine::dragScroll() {}
void engine::scrollTextSelection() {}
void engine::buildToasts(context&) {}
void engine::applyInputs() {}
void engine::prepareSelectable(node*) {}
void engine::resolveMenu() {}
void engine::collectSelectable(node*) {}
void engine::syncTextSelection() {}
void engine::placeWebViews() {}
void engine::syncDropFormats() {}
void engine::updateTextInput() {}
void engine::showMenu() {}
void engine::repose() {}

}  // namespace ui

namespace ui {

// Text editing replaces the value through its edit queue; until it lands
// there is no editor to type into.
bool engine::setValueByTyping(state*, const std::string&) { return false; }

// Until focus traversal lands: the hosting element takes focus and a Tab
// press, Shift-Tab backwards, waits for the next frame's key routing.
void engine::webViewTabOut(void* webView, bool backward) {
  for (auto& [id, st] : states) {
    if (st->webView != webView) continue;
    focused = id;
    focusVisible = true;
    keys.push_back(keyEvent{platform::KeyTab, platform::KeyTab, Modifiers(backward ? platform::ModShift : 0), false});
    requestFrame();
    return;
  }
}

}  // namespace ui
