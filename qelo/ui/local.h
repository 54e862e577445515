// coreLocal: a typed value kept in an element's retained state under a key,
// for composite widgets that remember something of their own across frames.
//
//   bool& open = *ui::coreLocal<bool>(n, "open", [] { return false; });
#pragma once

#include <memory>

#include "qelo/ui/node.h"
#include "qelo/ui/state.h"

namespace ui {

// The reference stays valid while the element's state lives, even when a
// later call under the same key asks for another type: the old cell is then
// kept aside rather than freed.
template <class T, class Init>
T* coreLocal(node* n, const AnyKey& key, Init&& init) {
  auto& locals = n->st->locals;
  auto it = locals.find(key);
  if (it != locals.end()) {
    if (auto* cell = dynamic_cast<typedCell<T>*>(it->second.get())) return &cell->value;
    n->st->retiredLocals.push_back(std::move(it->second));
    locals.erase(it);
  }
  auto cell = std::make_unique<typedCell<T>>(init());
  T* ref = &cell->value;
  locals.emplace(key, std::move(cell));
  return ref;
}

}  // namespace ui
