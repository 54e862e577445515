// Steps of the frame that later parts of the toolkit fill in (keys, inputs,
// actions, menus, toasts, selection, accessibility, web views). Until then
// each does nothing, so a frame runs through them unchanged.
#include "qelo/ui/engine.h"

namespace ui {

}  // namespace ui
