// Early loads of the fields layout reads, for trees larger than the caches.
#pragma once

#include "qelo/ui/node.h"

namespace ui {

// Layout reads a dozen fields spread over a node's long record; on a tree
// larger than the caches each is a separate miss. Asking for them while the
// previous sibling's subtree is still being laid out hides most of that wait.
inline void warm(const node* n) {
  if (!n) return;
  // One prefetch per field, written out: GCC deletes a loop whose body is
  // only prefetches.
  auto ask = [](const auto&... f) { (__builtin_prefetch(&f), ...); };
  ask(n->flags, n->next, n->pad, n->maxH, n->border, n->text, n->ts, n->x, n->list, n->followX, n->tl, n->intr);
}

}  // namespace ui
