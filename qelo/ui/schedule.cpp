#include "qelo/ui/engine.h"

namespace ui {

base::Time engine::now() { return clk->Now(); }
void engine::next() {}
void engine::armTimer() {}
void engine::scheduleAt(base::Time) {}
void engine::requestFrame() {}
void engine::repaintNow() {}

}  // namespace ui
