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
void engine::placeWebViews() {}
void engine::syncDropFormats() {}
void engine::updateTextInput() {}
void engine::accessTree() {}
void engine::showMenu() {}
void engine::repose() {}

}  // namespace ui

namespace ui {

focusScope engine::enterScope(node*) { return commitScope; }
void engine::arrangeFocus() {}
void engine::noteGroups() {}
void engine::appendHitChain(float, float, std::vector<uint64_t>&) {}
void engine::setHover(const std::vector<uint64_t>& c) { hover = c; }

}  // namespace ui
