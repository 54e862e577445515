// What the build reads of input: the pointer, click, focus, shortcut and
// overlay queries of a node. Each first checks that the node belongs to a
// live build and otherwise answers false or zero and changes nothing.
#include <algorithm>

#include "qelo/ui/engine.h"
#include "qelo/ui/modifiers.h"

namespace ui {

namespace {

// Bounds the walks along parent and anchor links, so that a loop in them cannot hang a query.
constexpr int maxLinkSteps = 1000;

bool over(engine& e, const state* st) {
  return e.pointerIn && e.contains(st, Rect{st->x, st->y, st->w, st->h}, e.pointerX, e.pointerY);
}

}  // namespace

// The flag is set even when the answer is false, because asking is what marks the node as taking
// clicks. A positive answer sets consumed, which makes the engine run another pass. The count is
// not cleared here, so repeated calls in one pass agree.
bool node::Clicked() {
  if (!live()) return false;
  flags |= flagClicks;
  if (disabledNow(this) || st->clicks == 0) return false;
  c->rt->consumed = true;
  return true;
}

int64_t node::Clicks() {
  if (!live()) return 0;
  flags |= flagClicks;
  if (disabledNow(this)) return 0;
  if (st->clicks > 0) c->rt->consumed = true;
  return st->clicks;
}

Modifiers node::ClickModifiers() const { return live() ? st->clickMods : 0; }

bool node::DoubleClicked() {
  if (!live()) return false;
  flags |= flagClicks;
  if (disabledNow(this) || st->doubleClicks == 0) return false;
  c->rt->consumed = true;
  return true;
}

bool node::RightClicked() {
  if (!live()) return false;
  flags |= flagClicks;
  if (disabledNow(this) || st->rightClicks == 0) return false;
  c->rt->consumed = true;
  return true;
}

bool node::Hovered() {
  if (!live()) return false;
  flags |= flagHover;
  if (nodeIsDisabled(this)) return false;
  engine& e = *c->rt;
  if (std::find(e.hover.begin(), e.hover.end(), id) == e.hover.end()) return false;
  // While another element holds the press, being in the hover list is not enough; the pointer must
  // also be over this box.
  if (e.pressed && e.pressed != st) return over(e, st);
  return true;
}

bool node::Pressed() {
  if (!live()) return false;
  flags |= flagClicks | flagHover;
  if (!st->pressed || disabledNow(this)) return false;
  engine& e = *c->rt;
  // Dragging off the element turns the answer false and coming back turns it true again, with the
  // press held throughout.
  if (!over(e, st)) return false;
  // Just a press still pending consumes the pass; asking about a longer hold does not.
  if (st->pressPending) e.consumed = true;
  return true;
}

std::tuple<float, float, bool> node::PointerPosition() {
  if (!live()) return {0, 0, false};
  flags |= flagPointer;
  engine& e = *c->rt;
  // The position is given in the node's own coordinates even when the pointer is outside; the
  // third value tells the two apart.
  Point p = st->local(e.pointerX, e.pointerY);
  return {p.X, p.Y, over(e, st)};
}

std::tuple<float, float, bool> node::Dragged() {
  if (!live()) return {0, 0, false};
  flags |= flagDrags;
  if (!st->pressed) return {0, 0, false};
  // A press that has not moved answers true with zero distances and consumes nothing.
  if (st->dragX != 0 || st->dragY != 0) c->rt->consumed = true;
  return {st->dragX, st->dragY, true};
}

std::pair<float, float> node::DragVelocity() {
  if (!live()) return {0, 0};
  flags |= flagDrags;
  if (!st->pressed) return {0, 0};
  auto v = st->drag.velocities(c->rt->now());
  return {v[0], v[1]};
}

std::tuple<float, float, bool> node::DragEnded() {
  if (!live()) return {0, 0, false};
  flags |= flagDrags;
  if (!st->released) return {0, 0, false};
  c->rt->consumed = true;
  return {st->releaseVX, st->releaseVY, true};
}

bool node::Shortcut(Modifiers m, ui::Key k) {
  if (!live() || disabledNow(this)) return false;
  engine& e = *c->rt;
  // Registers for coming input and then answers for a key already delivered. The call has to be
  // repeated in each build, and a disabled node drops out by not registering.
  e.nextRegs.push_back(shortcutReg{id, m, k, false, 0});
  return e.takeDelivered(id, m, k);
}

bool node::OverlayShortcut(Modifiers m, ui::Key k) {
  // Unlike Shortcut, this does not ask whether the node is disabled, only whether the context is
  // inert.
  if (!live() || c->inert) return false;
  engine& e = *c->rt;
  e.nextRegs.push_back(shortcutReg{id, m, k, true, serial});
  return e.takeDelivered(id, m, k);
}

bool node::Focused() const { return live() && c->rt->focused == id && c->rt->windowFocused; }

bool node::FocusVisible() const { return Focused() && c->rt->focusVisible; }

// Climbs from the focused element to its ancestors, so the node counts as within itself. Unlike
// Focused, it does not ask for window focus.
bool node::FocusWithin() const {
  if (!live()) return false;
  engine& e = *c->rt;
  const state* s = e.stateOf(e.focused);
  for (int i = 0; s && i < maxLinkSteps; ++i) {
    if (s->id == id) return true;
    s = e.stateOf(s->parent);
  }
  return false;
}

node* node::Focus() {
  if (!live()) return this;
  flags |= flagFocusable;
  engine& e = *c->rt;
  // Calling this in each build must not restart the blink, so blinkStart changes only with the
  // focus.
  if (e.focused != id) {
    e.focused = id;
    e.blinkStart = e.now();
  }
  return this;
}

node* node::AutoFocus() {
  // Limited to the frame in which the state was born, so focus can move away later without being
  // pulled back.
  if (live() && st->born == c->rt->frame) Focus();
  return this;
}

node* node::Modal() {
  flags |= flagModal;
  return this;
}

bool node::PressedOutside() {
  if (!live()) return false;
  engine& e = *c->rt;
  if (e.downs.empty()) return false;
  uint64_t mine = popover ? popover->id : 0;
  // Starts at the newest press. A press on no known element ends the walk at once and counts as
  // outside.
  const state* s = e.stateOf(e.downs.back());
  for (int i = 0; s && i < maxLinkSteps; ++i) {
    if (s->id == id || (mine != 0 && s->id == mine)) return false;
    // The anchor goes before the parent, so a press in something anchored inside this node counts
    // as inside.
    s = e.stateOf(s->anchor != 0 ? s->anchor : s->parent);
  }
  e.consumed = true;
  return true;
}

bool engine::takeDelivered(uint64_t id, Modifiers m, ui::Key k) {
  for (auto it = delivered.begin(); it != delivered.end(); ++it) {
    if (it->id == id && it->mods == m && it->key == k) {
      // Each delivered key answers one query and is then gone. Returning at once matters, since
      // erase invalidates the iterator.
      delivered.erase(it);
      consumed = true;
      return true;
    }
  }
  return false;
}

}  // namespace ui
