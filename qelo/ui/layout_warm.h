// Early loads of the fields layout reads, for trees larger than the caches.
#pragma once

#include "qelo/ui/node.h"

namespace ui {

// Layout reads a dozen fields spread over a node's long record; on a tree
// larger than the caches each is a separate miss. Asking for them while the
// previous sibling's subtree is still being laid out hides most of that wait.
inline void warm(const node* n) {
  if (!n) return;
  for (const void* f : {(const void*)&n->flags, (const void*)&n->next, (const void*)&n->pad, (const void*)&n->maxH,
                        (const void*)&n->border, (const void*)&n->text, (const void*)&n->ts, (const void*)&n->x,
                        (const void*)&n->list, (const void*)&n->followX, (const void*)&n->tl, (const void*)&n->intr})
    __builtin_prefetch(f);
}

}  // namespace ui
