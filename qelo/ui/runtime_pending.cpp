// Steps of the frame that later parts of the toolkit fill in (keys, inputs,
// actions, menus, toasts, selection, accessibility, web views). Until then
// each does nothing, so a frame runs through them unchanged.
#include "qelo/ui/engine.h"

namespace ui {

void engine::routeKeys() {}
void engine::dragScroll() {}
void engine::scrollTextSelection() {}
void engine::buildToasts(context&) {}
void engine::applyInputs() {}
void engine::runNoticeActions() {}
void engine::applyFocusRequests() {}
void engine::runActions() {}
void engine::prepareSelectable(node*) {}
void engine::resolveMenu() {}
void engine::collectSelectable(node*) {}
void engine::syncTextSelection() {}
void engine::syncDropFormats() {}
void engine::updateTextInput() {}
void engine::showMenu() {}

}  // namespace ui

namespace ui {

focusScope engine::enterScope(node*) { return commitScope; }
void engine::arrangeFocus() {}
void engine::noteGroups() {}
void engine::appendHitChain(float, float, std::vector<uint64_t>&) {}
void engine::setHover(const std::vector<uint64_t>& c) { hover = c; }

// Event entry until input routing lands: ticks draw, a resize asks for a
// frame, and nothing else is taken.
bool engine::event(const platform::SurfaceEvent& ev) {
  if (ev.Kind == platform::EventFrame) {
    surfaceFrame();
  } else if (ev.Kind == platform::EventResize) {
    requestFrame();
  } else if (ev.Kind == platform::EventAccessStart) {
    accessibilityOn();
  } else if (ev.Kind == platform::EventAccessAction) {
    accessAction(ev);
  }
  return false;
}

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
