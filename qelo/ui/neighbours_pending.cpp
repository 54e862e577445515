// Interim forms of what other parts of the toolkit will fill in.
#include "qelo/ui/engine.h"

namespace ui {

// Until drags report their end to the click logic, no click follows one.
bool engine::dragEndedRecently(const state*) { return false; }

}  // namespace ui
