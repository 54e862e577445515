// Layout steps owned by lists, inputs, forms, tables, toolbars, scrolling
// and motion that have not landed yet. Each leaves the layout exactly as it
// would be without the feature.
#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"

namespace ui {


}  // namespace ui
