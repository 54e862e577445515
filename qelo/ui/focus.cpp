// Focus scopes: the modal, popover anchor and focus group in force at every
// element of the commit walk, the tab order that puts a popover's content
// right after its anchor, and focus held inside an open modal.
#include <functional>

#include "qelo/ui/engine.h"

namespace ui {

focusScope engine::enterScope(node* n) {
  focusScope previous = commitScope;
  if (n->has(flagModal)) {
    commitScope = focusScope{n->id, 0, 0};
    modal = n->id;
    modalLayer = 0;
    for (node* p = n; p; p = p->parent) {
      if (p->parent && p->parent->id == overlayID) modalLayer = p->id;
    }
  }
  if (n->popover) {
    const state* anchor = n->popover->st;
    commitScope = focusScope{anchor ? anchor->scope : 0, n->popover->id, 0};
  }
  if (n->focusGroup != 0 && commitScope.group == 0) {
    commitScope.group = n->id;
    groups[n->id] = groupInfo{n->focusGroup, n->groupSelects, 0};
  }
  n->st->scope = commitScope.modal;
  return previous;
}

void engine::arrangeFocus() {
  for (const focusScope& s : focusScopes) {
    if (s.anchor != 0) {
      placePopovers(focusOrder, focusScopes);
      break;
    }
  }
  if (modal == 0) return;
  const state* f = stateOf(focused);
  if ((f ? f->scope : 0) == modal) return;
  for (size_t i = 0; i < focusOrder.size(); ++i) {
    if (focusScopes[i].modal == modal) {
      focused = focusOrder[i];
      return;
    }
  }
}

void engine::placePopovers(std::vector<uint64_t>& order, std::vector<focusScope>& scopes) {
  size_t n = order.size();
  std::unordered_map<uint64_t, size_t> index;
  index.reserve(n);
  for (size_t i = 0; i < n; ++i) index.emplace(order[i], i);
  std::vector<std::vector<size_t>> followers(n);
  std::vector<bool> anchored(n, false);
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    if (scopes[i].anchor == 0) continue;
    auto it = index.find(scopes[i].anchor);
    if (it == index.end()) continue;
    followers[it->second].push_back(i);
    anchored[i] = true;
    any = true;
  }
  if (!any) return;
  std::vector<uint64_t> newOrder;
  std::vector<focusScope> newScopes;
  newOrder.reserve(n);
  newScopes.reserve(n);
  std::vector<bool> placed(n, false);
  // Iterative, so that a long chain of nested popovers cannot exhaust the
  // stack; followers are pushed in reverse to come out in ascending order.
  std::vector<size_t> todo;
  auto emit = [&](size_t start) {
    todo.push_back(start);
    while (!todo.empty()) {
      size_t i = todo.back();
      todo.pop_back();
      if (placed[i]) continue;
      placed[i] = true;
      newOrder.push_back(order[i]);
      newScopes.push_back(scopes[i]);
      for (size_t j = followers[i].size(); j-- > 0;) todo.push_back(followers[i][j]);
    }
  };
  for (size_t i = 0; i < n; ++i) {
    if (!anchored[i]) emit(i);
  }
  for (size_t i = 0; i < n; ++i) emit(i);
  order.swap(newOrder);
  scopes.swap(newScopes);
}

}  // namespace ui
