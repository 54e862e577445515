// Pointer moves, presses and releases: which element a press belongs to,
// keyboard focus on a primary press, click counting, window drags, the
// pointer track of a press and its release velocity.
#include <cmath>

#include "qelo/ui/engine.h"

namespace ui {

namespace {

// An element with any of these flags can be the target of a press; the first one in the hover
// chain wins.
constexpr uint32_t targetFlags =
    flagClicks | flagFocusable | flagEditable | flagDragWindow | flagPointer | flagDrags | flagSelectable;
constexpr uint32_t focusFlags = flagFocusable | flagEditable | flagSelectable;
// While an element with one of these is pressed, each pointer move asks for a frame; without them
// pressMove decides.
constexpr uint32_t liveDuringPress = flagEditable | flagPointer | flagDrags | flagSelectable;
constexpr base::Duration clickInterval = std::chrono::milliseconds(500);
constexpr float clickSlop = 5;
// A squared distance: the drag counts as far from 4 units away.
constexpr float dragSlop2 = 16;
constexpr base::Duration restLimit = std::chrono::milliseconds(50);
constexpr base::Duration sampleWindow = std::chrono::milliseconds(100);


}  // namespace

// The first sample has zero offsets, so x, y, wx and wy are totals since the press, and n above 1
// means the pointer moved.
void dragTrack::reset(base::Time t, float px, float py) {
  *this = dragTrack();
  ox = px;
  oy = py;
  last = 1;
  samples[last] = sample{t, 0, 0, 0, 0};
  n = 1;
}

void dragTrack::move(base::Time t, float dx, float dy, float wdx, float wdy) {
  if (wdx == 0 && wdy == 0) return;
  x += dx;
  y += dy;
  wx += wdx;
  wy += wdy;
  // Stays set when the pointer comes back. A total of (3, 3) gives 18 and sets it; (3, 2) gives 13
  // and does not.
  if (wx * wx + wy * wy >= dragSlop2) far = true;
  // The samples form a ring of eight; once it is full, each new one overwrites the oldest.
  last = (last + 1) % 8;
  samples[last] = sample{t, x, y, wx, wy};
  n = std::min<int64_t>(n + 1, 8);
}

// Averages from the oldest sample within 100 ms of the newest. With samples at 0, 40, 90 and 130
// ms, the one at 0 is too old, so the motion since 40 is divided by 0.09 s. A pause of more than
// 50 ms before now gives zeros.
std::array<float, 4> dragTrack::velocities(base::Time now) const {
  if (n < 2) return {};
  const sample& newest = samples[last];
  if (now.Sub(newest.at) > restLimit) return {};
  const sample* oldest = &newest;
  for (int64_t i = 1; i < n; ++i) {
    const sample& s = samples[(last - i + 8) % 8];
    if (newest.at.Sub(s.at) > sampleWindow) break;
    oldest = &s;
  }
  double dt = newest.at.Sub(oldest->at).Seconds();
  // Also the case when no older sample is recent enough: oldest is then still newest, and the
  // division would be by zero.
  if (dt <= 0) return {};
  return {float((newest.x - oldest->x) / dt), float((newest.y - oldest->y) / dt),
          float((newest.wx - oldest->wx) / dt), float((newest.wy - oldest->wy) / dt)};
}

void engine::pointerMove(float x, float y) {
  if (scrollDrag.id != 0) {
    scrollbarDrag(x, y);
    return;
  }
  float px = pointerX, py = pointerY;
  // Without pointerIn the stored position is no valid start for a step, so nothing is added to the
  // drag.
  if (pressed && pointerIn) {
    state* st = pressed;
    float wdx = x - px, wdy = y - py;
    Point d = st->vector(px, py, wdx, wdy);
    st->dragX += d.X;
    st->dragY += d.Y;
    st->drag.move(now(), d.X, d.Y, wdx, wdy);
    if (st->flags & liveDuringPress) {
      requestFrame();
    } else {
      pressMove(px, py, x, y);
    }
    dragMove(x, y);
  }
  // NaN never equals itself, so a NaN coordinate always counts as movement.
  bool moved = !(x == px) || !(y == py);
  pointerX = x;
  pointerY = y;
  pointerIn = true;
  if (selection.dragging && pressed) moveTextSelection(x, y);
  // The hover chain stays frozen during a press, which is why pointerUp rebuilds it.
  if (!pressed) {
    chain.clear();
    appendHitChain(x, y, chain);
    setHover(chain);
  }
  // Hover is refreshed above even for a still pointer, since elements may have moved under it, but
  // handlers hear only of real movement.
  if (!moved) return;
  InputEvent ev;
  ev.Kind = InputPointerMove;
  ev.Mods = mods;
  if (pressed) {
    ev.Button = pressButton;
    deliver(pressed, ev);
  } else {
    ev.Button = -1;
    // By index: the handler may run a frame that replaces the hover chain.
    for (size_t i = 0; i < hover.size(); ++i) {
      state* st = stateOf(hover[i]);
      if (!st || !st->input || isDisabled(st)) continue;
      deliver(st, ev);
      break;
    }
  }
  for (size_t i = 0; i < hover.size(); ++i) {
    if (state* st = stateOf(hover[i]); st && (st->flags & flagPointer)) {
      requestFrame();
      break;
    }
  }
}

// Asks for a frame when the pointer crosses the edge of a hover-sensitive element in the frozen
// chain. One crossing is enough, so the search stops there.
void engine::pressMove(float px, float py, float x, float y) {
  for (size_t i = 0; i < hover.size(); ++i) {
    state* st = stateOf(hover[i]);
    if (!st || st == pressed || !(st->flags & flagHover)) continue;
    Rect box{st->x, st->y, st->w, st->h};
    if (contains(st, box, px, py) != contains(st, box, x, y)) {
      requestFrame();
      return;
    }
  }
}

void engine::beginPress(state* st, int64_t button, Modifiers m, float x, float y) {
  pressed = st;
  // pointerDown sets this again after the call when a handler took the press.
  pressOwned = false;
  pressButton = button;
  st->pressed = true;
  st->pressMods = m;
  st->pressPending = true;
  Point p = st->local(x, y);
  st->pressX = p.X;
  st->pressY = p.Y;
  st->drag.reset(now(), x, y);
}

void engine::pointerDown(float x, float y, int64_t button, Modifiers m, int64_t platformClicks) {
  // A value drag ends with the release of its own press; a new press means
  // that one was lost, so the drag can never be released and ends here.
  if (drag && !drag->native) drag.reset();
  chain.clear();
  appendHitChain(x, y, chain);
  setHover(chain);
  downs.push_back(hover.empty() ? 0 : hover.front());
  if (button == 0 && scrollbarPress(x, y)) return;

  // Identifiers, not states: the input handler called below may run a frame
  // (a nested event loop) that replaces the hover chain and prunes states.
  uint64_t targetID = 0, focusTarget = 0, handlerID = 0;
  for (size_t i = 0; i < hover.size(); ++i) {
    state* st = stateOf(hover[i]);
    if (!st) continue;
    if (!targetID && (st->flags & targetFlags)) targetID = st->id;
    if (!focusTarget && (st->flags & focusFlags) && !isDisabled(st)) focusTarget = st->id;
    if (!handlerID && st->input && !isDisabled(st)) handlerID = st->id;
  }
  // A press on nothing focusable gives 0 and clears the focus. This happens before the handler
  // runs, so a press it takes still moves the focus.
  if (button == 0 && focusTarget != focused) {
    focused = focusTarget;
    focusVisible = false;
    blinkStart = now();
  }
  if (state* st = stateOf(handlerID)) {
    InputEvent ev;
    ev.Kind = InputPointerDown;
    ev.Button = button;
    ev.Mods = m;
    ev.Clicks = std::max<int64_t>(platformClicks, 1);
    if (deliver(st, ev)) {
      // Looked up again because the handler may have removed its own element. Either way the press
      // is used up and does not enter the click count.
      if (state* again = stateOf(handlerID)) {
        beginPress(again, button, m, x, y);
        pressOwned = true;
      }
      return;
    }
  }
  if (button == 1 && menuPress(hover, x, y)) return;
  requestFrame();
  state* target = stateOf(targetID);
  if (!target) return;
  if (button == 0 && (target->flags & flagMenu) && !isDisabled(target)) {
    askMenu(target, target->vx, target->vy + target->vh);
    return;
  }

  base::Time t = now();
  int64_t count = 1;
  // Each press is compared with the one before it, so presses at 0, 400 and 800 ms on one spot
  // count 1, 2 and 3.
  if (lastPress.id == target->id && t.Sub(lastPress.at) < clickInterval && std::fabs(x - lastPress.x) < clickSlop &&
      std::fabs(y - lastPress.y) < clickSlop) {
    count = lastPress.clicks + 1;
  }
  // Stored before the window-drag branch returns, or a double click there could never be counted.
  lastPress = lastPressRec{t, x, y, target->id, count};

  // An element drags the window only if it has no other target flag. No press begins here, so its
  // release counts no click.
  if (button == 0 && (target->flags & flagDragWindow) &&
      !(target->flags & (targetFlags & ~flagDragWindow))) {
    if (count == 2) {
      host->titleBarDoubleClicked();
    } else {
      host->startDrag();
    }
    return;
  }
  beginPress(target, button, m, x, y);
  if (button == 0 && pressTextSelection(target, m, count)) return;
  if (target->editor) editorPress(target, m, count);
  if (button == 0 && count == 2) ++target->doubleClicks;
}

void engine::pointerUp(int64_t button, int64_t platformClicks) {
  // The release of any button ends a scrollbar drag, with no click or event.
  if (scrollDrag.id != 0) {
    scrollDrag = {};
    requestFrame();
    return;
  }
  // A finished value drag uses up the release: no handler event, velocity or click follows.
  if (pressed && pressButton == button && dragEnd()) {
    pressed->pressed = false;
    pressed = nullptr;
    chain.clear();
    appendHitChain(pointerX, pointerY, chain);
    setHover(chain);
    return;
  }
  if (pressed && pressed->input) {
    InputEvent ev;
    ev.Kind = InputPointerUp;
    ev.Button = button;
    ev.Mods = mods;
    ev.Clicks = std::max<int64_t>(platformClicks, 1);
    deliver(pressed, ev);
  }
  if (button == 1 && menuRelease()) return;
  // Checked after the handler, which also hears of other buttons and may have ended the press
  // itself.
  if (!pressed || button != pressButton) return;
  if (selection.dragging) {
    moveTextSelection(pointerX, pointerY);
    selection.dragging = false;
  }
  state* st = pressed;
  // A press its element's own handler took is the handler's: its release
  // counts no click either.
  bool owned = pressOwned;
  pressed = nullptr;
  st->pressed = false;
  st->released = st->drag.n > 1;
  auto v = st->drag.velocities(now());
  st->releaseVX = v[0];
  st->releaseVY = v[1];
  st->releaseWX = v[2];
  st->releaseWY = v[3];
  if (st->editor) editorRelease(st);
  // A click needs the release inside the element's box, wherever the pointer went in between.
  if (!owned && contains(st, Rect{st->x, st->y, st->w, st->h}, pointerX, pointerY) && !isDisabled(st)) {
    if (button == 0) {
      if (!(dragEndedRecently(st) && st->drag.far)) {
        ++st->clicks;
        // The click carries the modifiers held at the press, not those at the release.
        st->clickMods = st->pressMods;
      }
    } else if (button == 1) {
      ++st->rightClicks;
    }
  }
  chain.clear();
  appendHitChain(pointerX, pointerY, chain);
  setHover(chain);
  requestFrame();
}

}  // namespace ui
