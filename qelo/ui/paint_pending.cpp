// What the paint walk calls of layers still to come. Each answers "nothing
// painted" so the walk's order and culling hold already; the layers replace
// these one by one.
#include "qelo/ui/engine.h"
#include "qelo/ui/paint.h"

namespace ui {

// Text editing and the collections.

}  // namespace ui
