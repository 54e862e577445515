// Scrolling by wheel, trackpad and keys: offsets move within the content's
// bounds, from the innermost container outwards, and are mirrored into the
// container's bound scroll state.
#include <algorithm>

#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/scroll.h"

namespace ui {

namespace {

constexpr float lineStep = 40;
// Large enough to pass either end of the content from any offset of ordinary size; scrollBy clamps
// the result, so Home and End need no arithmetic of their own.
constexpr double farAway = 1e9;

}  // namespace

// Moves s by the given distance on the axes it scrolls and returns whether an offset changed;
// callers rely on false to try the next container outwards. The max with 0 is applied last, so
// content smaller than its box, where contentH - h is negative, stays at 0. A clamped move still
// counts: 80 + 80 with a limit of 100 gives 100 and true.
bool scrollBy(state* s, float dx, float dy) {
  double ny = s->scrollY, nx = s->scrollX;
  if (dy != 0 && (s->flags & flagScrollY)) ny = std::max(0.0, std::min(s->scrollY + dy, s->contentH - s->h));
  if (dx != 0 && (s->flags & flagScrollX)) nx = std::max(0.0, std::min(s->scrollX + dx, s->contentW - s->w));
  if (nx == s->scrollX && ny == s->scrollY) return false;
  s->scrollX = nx;
  s->scrollY = ny;
  // The user's scrolling wins over a glide the application started.
  stopGlide(s);
  layoutHooks::syncScrollHandle(s);
  return true;
}

void engine::scroll(float dx, float dy, Modifiers m, bool precise) {
  chain.clear();
  appendHitChain(pointerX, pointerY, chain);
  for (size_t i = 0; i < chain.size(); ++i) {
    state* st = stateOf(chain[i]);
    if (!st || !st->input || (st->flags & flagDisabled)) continue;
    InputEvent ev;
    ev.Kind = InputScroll;
    ev.DX = dx;
    ev.DY = dy;
    ev.Mods = m;
    ev.Precise = precise;
    // The handler may run a frame that reuses the scratch list.
    if (deliver(st, ev)) {
      chain.clear();
      return;
    }
    // Only the first enabled element with an input handler is offered the event; if it declines,
    // default scrolling follows.
    break;
  }
  // Swapped after delivery, so handlers see the deltas as they came in. An event that already
  // moves sideways is left alone.
  if ((m & ModShift) && dx == 0) std::swap(dx, dy);
  // The first container that moves takes the whole event; whatever its bound cut off is not passed
  // on.
  for (size_t i = 0; i < chain.size(); ++i) {
    state* st = stateOf(chain[i]);
    if (!st) continue;
    Point d = st->vector(pointerX, pointerY, dx, dy);
    if (scrollBy(st, d.X, d.Y)) {
      requestFrame();
      break;
    }
  }
  chain.clear();
}

// Returns true only if a container moved, so a scroll key pressed when everything is at its bound
// gives false, just like a key that does not scroll. For pages and ends dy is only a direction
// here; each container turns it into a distance in the loop below.
bool engine::scrollKey(Modifiers m, ui::Key k) {
  enum { none, line, page, end } kind = none;
  float dx = 0, dy = 0;
  bool alone = m == 0, cmd = m == commandModifier;
  if (alone && k == platform::KeyDown) dy = lineStep, kind = line;
  else if (alone && k == platform::KeyUp) dy = -lineStep, kind = line;
  else if (alone && k == platform::KeyRight) dx = lineStep, kind = line;
  else if (alone && k == platform::KeyLeft) dx = -lineStep, kind = line;
  else if (alone && (k == platform::KeyPageDown || k == platform::KeySpace)) dy = 1, kind = page;
  else if ((alone && k == platform::KeyPageUp) || (m == ModShift && k == platform::KeySpace)) dy = -1, kind = page;
  else if (((alone || cmd) && k == platform::KeyHome) || (cmd && k == platform::KeyUp)) dy = -1, kind = end;
  else if (((alone || cmd) && k == platform::KeyEnd) || (cmd && k == platform::KeyDown)) dy = 1, kind = end;
  if (kind == none) return false;

  std::vector<uint64_t>& walk = focusScratch;
  focusChain(walk);
  bool focusScrolls = false;
  for (uint64_t id : walk) {
    if (const state* st = stateOf(id); st && scrolls(st->flags)) focusScrolls = true;
  }
  // A scroll container in the focus chain keeps the keys from the list under the pointer, even
  // when it is already at its bound.
  if (!focusScrolls && pointerIn) {
    walk.clear();
    appendHitChain(pointerX, pointerY, walk);
  }
  for (uint64_t id : walk) {
    state* st = stateOf(id);
    if (!st || !scrolls(st->flags)) continue;
    float mx = dx, my = dy;
    // Boxes of 80 points or more keep 40 points of the old page in view; below that, half the
    // height is larger, and a box under 40 points would otherwise page backwards.
    if (kind == page) my = dy * std::max(st->h - 40, st->h * 0.5f);
    if (kind == end) my = float(dy * farAway);
    if (scrollBy(st, mx, my)) {
      requestFrame();
      return true;
    }
  }
  return false;
}

}  // namespace ui
