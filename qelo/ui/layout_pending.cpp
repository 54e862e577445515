// Layout steps owned by lists, inputs, forms, tables, toolbars, scrolling
// and motion that have not landed yet. Each leaves the layout exactly as it
// would be without the feature.
#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"

namespace ui {

namespace layoutHooks {
void alignLabels(node*) {}
void applyColumnFit(node*) {}
void layoutToolbar(node*, float) {}
void alignBaselines(node*) {}
void layoutInput(node*, float, float) {}
float inputHeight(node*, float) { return 0; }
}  // namespace layoutHooks

}  // namespace ui
