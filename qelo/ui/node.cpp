/*
 * Nests elements by swapping the context's current parent around a build callback, and reads
 * bounds from the element's state.
 */
#include "base/errors.h"
#include "qelo/ui/context.h"
#include "qelo/ui/engine.h"

namespace ui {

node* node::Children(const Func<void()>& build) {
  if (!c || !build) return this;
  node* saved = c->parent;
  c->parent = this;
  try {
    build();
  } catch (...) {
    // Restored on a throw too, so elements built after a caught error don't land under this node.
    c->parent = saved;
    throw;
  }
  c->parent = saved;
  if (kind == kindText && first) inlineText(this);
  return this;
}

node* node::Key(const AnyKey& k, const std::source_location* where) {
  if (!widget.empty()) {
    base::Panic("ui: Key on a " + widget + ", whose state was initialized: use Context.Key before construction");
  }
  if (c) c->rekey(this, k, where);
  return this;
}

Rect node::Bounds() const {
  // Without live state in an open runtime the result is a zero rectangle.
  if (!c || !c->rt || c->rt->closed || !st) return {};
  scene::Rect b = st->world.Bounds(scene::Rect{st->x, st->y, st->w, st->h});
  return {b.X, b.Y, b.W, b.H};
}

}  // namespace ui
