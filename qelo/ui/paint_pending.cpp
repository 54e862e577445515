// What the paint walk calls of layers still to come. Each answers "nothing
// painted" so the walk's order and culling hold already; the layers replace
// these one by one.
#include "qelo/ui/engine.h"
#include "qelo/ui/paint.h"

namespace ui {

// Text editing and the collections.
void Painter::paintInline(node*) {}
void Painter::paintInput(node*) {}
void paintDrag(Painter&, float, float) {}

// Until lists land, the rows built are the rows known.
int64_t listRows(const node* n) {
  int64_t rows = 0;
  for (const node* c = n->first; c; c = c->next) {
    if (c->listRow) rows = std::max(rows, c->rowIndex + 1);
  }
  return rows;
}

}  // namespace ui
