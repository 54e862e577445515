// Delivery of raw input to an element's own handler, before the toolkit's
// handling.
#include "qelo/ui/engine.h"

namespace ui {

bool engine::deliver(state* st, InputEvent ev) {
  if (!st || !st->input) return false;
  auto [inv, ok] = st->world.Inverse();
  if (ok) {
    scene::Vec2 p = inv.Point(pointerX, pointerY);
    ev.X = p.X - st->x;
    ev.Y = p.Y - st->y;
    if (ev.Kind == InputScroll) {
      scene::Vec2 d = inv.VectorAt(pointerX, pointerY, ev.DX, ev.DY);
      ev.DX = d.X;
      ev.DY = d.Y;
    }
  } else {
    ev.X = ev.Y = 0;
  }
  if (!st->input(ev)) return false;
  if (!inFrame) {
    redraw = false;
    repaintDue = base::Time();
    host->requestFrame();
  }
  return true;
}

}  // namespace ui
