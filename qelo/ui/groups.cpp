// Focus groups: a toolbar, a radio choice or a tab strip is one Tab stop,
// its roving member, and the arrow keys move focus among its members.
#include "qelo/ui/engine.h"

namespace ui {

// Rebuilds memberOf from the current focus order; focusScopes runs parallel to it by index. This
// comes first because the last line looks up the focused id in the new table.
void engine::noteGroups() {
  memberOf.clear();
  for (size_t i = 0; i < focusOrder.size(); ++i) {
    if (focusScopes[i].group != 0) memberOf[focusOrder[i]] = focusScopes[i].group;
  }
  std::erase_if(groupLast, [&](const auto& e) { return !groups.count(e.first); });
  if (auto it = memberOf.find(focused); it != memberOf.end()) groupLast[it->second] = focused;
}

// A group has one stop, chosen in this order: the member focused last if it still belongs to the
// group, the checked member, the first member in focus order.
bool engine::tabStop(uint64_t id) {
  if (const state* st = stateOf(id); st && (st->flags & flagRouterPage)) return false;
  auto m = memberOf.find(id);
  if (m == memberOf.end()) return true;
  uint64_t g = m->second;
  auto member = [&](uint64_t x) {
    auto it = memberOf.find(x);
    return it != memberOf.end() && it->second == g;
  };
  uint64_t stop = 0;
  if (auto it = groupLast.find(g); it != groupLast.end() && it->second != 0 && member(it->second)) {
    stop = it->second;
  } else if (auto gi = groups.find(g); gi != groups.end() && gi->second.checked != 0) {
    stop = gi->second.checked;
  } else {
    for (uint64_t x : focusOrder) {
      if (member(x)) {
        stop = x;
        break;
      }
    }
  }
  return id == stop;
}

// Returns false for a key it does not take, such as one with a modifier or an arrow across the
// axis. Home and End work in either orientation.
bool engine::groupKey(Modifiers m, ui::Key k) {
  auto fm = memberOf.find(focused);
  if (fm == memberOf.end() || m != 0) return false;
  uint64_t g = fm->second;
  auto gi = groups.find(g);
  Orientation orient = gi == groups.end() ? 0 : gi->second.orient;
  bool selects = gi != groups.end() && gi->second.selects;
  std::vector<uint64_t>& members = focusScratch;
  members.clear();
  int64_t c = -1;
  for (uint64_t x : focusOrder) {
    auto it = memberOf.find(x);
    if (it == memberOf.end() || it->second != g) continue;
    if (x == focused) c = int64_t(members.size());
    members.push_back(x);
  }
  int64_t n = int64_t(members.size());
  if (n == 0 || c < 0) return false;
  int64_t t;
  if ((k == platform::KeyRight && (orient & 1)) || (k == platform::KeyDown && (orient & 2))) {
    t = (c + 1) % n;
  } else if ((k == platform::KeyLeft && (orient & 1)) || (k == platform::KeyUp && (orient & 2))) {
    // Adding n avoids a negative remainder: from member 0 of 3, (0 + 3 - 1) % 3 is 2.
    t = (c + n - 1) % n;
  } else if (k == platform::KeyHome) {
    t = 0;
  } else if (k == platform::KeyEnd) {
    t = n - 1;
  } else {
    return false;
  }
  uint64_t target = members[size_t(t)];
  focused = target;
  focusVisible = true;
  blinkStart = now();
  // Recorded at once, so tabStop agrees before noteGroups runs again.
  groupLast[g] = target;
  // The click counts even when the target already had the focus.
  if (state* st = stateOf(target); selects && st && (st->flags & flagClicks)) {
    ++st->clicks;
    st->clickMods = 0;
  }
  revealLater(target);
  if (!inFrame) requestFrame();
  return true;
}

node* node::FocusGroup(Orientation o) {
  focusGroup = o;
  return this;
}

}  // namespace ui
