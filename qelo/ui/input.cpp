// Event entry: every surface event of the window comes through event(),
// which brings the pointer, modifier and focus state up to date and hands
// the event to the routine that owns its kind. Also the hit chain, the
// hover chain and the shortcut-claim test that pointer and key routing ask.
#include <algorithm>

#include "qelo/ui/engine.h"

namespace ui {

bool engine::deliver(state* st, InputEvent ev) {
  if (!st || !st->input) return false;
  auto [inv, ok] = st->world.Inverse();
  if (ok) {
    scene::Vec2 p = inv.Point(pointerX, pointerY);
    ev.X = p.X - st->x;
    ev.Y = p.Y - st->y;
    if (ev.Kind == InputScroll) {
      scene::Vec2 d = inv.VectorAt(pointerX, pointerY, ev.DX, ev.DY);
      ev.DX = d.X;
      ev.DY = d.Y;
    }
  } else {
    ev.X = ev.Y = 0;
  }
  // The handler is application code: copied, so that a frame it runs (a
  // nested event loop) may replace the state's handler under it.
  Func<bool(const InputEvent&)> fn = st->input;
  if (!fn(ev)) return false;
  if (!inFrame) {
    redraw = false;
    repaintDue = base::Time();
    host->requestFrame();
  }
  return true;
}

state* engine::stateOf(uint64_t id) const {
  if (id == 0) return nullptr;
  auto it = states.find(id);
  return it == states.end() ? nullptr : it->second.get();
}

bool engine::event(const platform::SurfaceEvent& ev) {
  float x = float(ev.X), y = float(ev.Y);
  uint8_t k = ev.Kind;
  if (k != platform::EventFrame) redraw = false;
  if (k == platform::EventPointerMove || k == platform::EventPointerDown || k == platform::EventPointerUp ||
      k == platform::EventScroll) {
    mods = Modifiers(ev.Mods);
  }
  bool taken = false;
  switch (k) {
    case platform::EventFrame:
      surfaceFrame();
      return false;
    case platform::EventResize:
      requestFrame();
      break;
    case platform::EventPointerMove:
      pointerMove(x, y);
      break;
    case platform::EventPointerDown:
      pointerMove(x, y);
      pointerDown(x, y, ev.Button, Modifiers(ev.Mods), ev.Clicks);
      break;
    case platform::EventPointerUp:
      pointerMove(x, y);
      pointerUp(ev.Button, ev.Clicks);
      break;
    case platform::EventPointerLeave:
      pointerIn = false;
      if (pressed) {
        requestFrame();
      } else {
        chain.clear();
        setHover(chain);
      }
      break;
    case platform::EventScroll:
      pointerMove(x, y);
      scroll(float(ev.DX), float(ev.DY), Modifiers(ev.Mods), ev.Precise);
      break;
    case platform::EventKeyDown:
      modsChanged(Modifiers(ev.Mods));
      taken = keyDownPhysical(Modifiers(ev.Mods), ev.Key, ev.PhysicalKey, ev.Repeat);
      break;
    case platform::EventKeyUp:
      keyUp(Modifiers(ev.Mods), ev.Key, ev.PhysicalKey);
      break;
    case platform::EventModifiers:
      modsChanged(Modifiers(ev.Mods));
      break;
    case platform::EventTextInsert:
    case platform::EventTextMarked:
    case platform::EventEditCommand:
      textEvent(ev);
      break;
    case platform::EventFocusIn:
      windowFocused = true;
      blinkStart = now();
      requestFrame();
      break;
    case platform::EventFocusOut:
      focusLost();
      break;
    case platform::EventFileDragOver:
      taken = fileDrag(x, y);
      break;
    case platform::EventFileDragLeave:
      fileDrag(-1, -1);
      break;
    case platform::EventFileDrop:
      taken = fileDrop(x, y, ev.Files);
      break;
    case platform::EventAccessStart:
      accessibilityOn();
      break;
    case platform::EventAccessAction:
      accessAction(ev);
      break;
    case platform::EventOcclusion:
      if (held) {
        held = false;
        requestFrame();
      }
      break;
    case platform::EventDataDragOver:
      taken = dataDragOver(ev.Drag, x, y);
      break;
    case platform::EventDataDragLeave:
      clearDataOver();
      break;
    case platform::EventDataDrop:
      taken = dataDrop(ev.Drag, x, y);
      break;
    case platform::EventWebViewPress:
      webViewPress(float(ev.X), float(ev.Y), ev.Button);
      break;
    default:
      break;
  }
  updateTextInput();
  return taken;
}

// Losing keyboard focus ends what only a held key or button keeps going: the
// press gets its pointer-up without a click, and keys taken by position
// forget their position.
void engine::focusLost() {
  windowFocused = false;
  selection.dragging = false;
  modsChanged(0);
  byPosition.clear();
  if (state* st = pressed) {
    InputEvent up;
    up.Kind = InputPointerUp;
    up.Button = pressButton;
    up.Mods = mods;
    up.Clicks = 1;
    pressed = nullptr;
    st->pressed = false;
    deliver(st, up);
  }
  requestFrame();
}

void engine::addHit(state* st, Rect r, uint32_t flags) {
  hits.push_back({st, r, flags});
  Rect b{-1e30f, -1e30f, 2e30f, 2e30f};
  const scene::Affine& m = st->world;
  if (!m.Set) {
    b = r;
  } else if (m.A == 1 && m.B == 0 && m.C == 0 && m.D == 1 && m.G == 0 && m.H == 0) {
    b = Rect{r.X + m.X, r.Y + m.Y, r.W, r.H};
  }
  hitBoxes.push_back({b.X, b.Y, b.X + b.W, b.Y + b.H});
}

void engine::appendHitChain(float x, float y, std::vector<uint64_t>& out) {
  const state* top = nullptr;
  const hitBox* boxes = hitBoxes.data();
  for (size_t i = hitBoxes.size(); i-- > 0;) {
    // Most entries lie under a plain translation: a point outside their box
    // is turned away without inverting the map or walking the clips.
    if (!boxes[i].has(x, y)) continue;
    if (contains(hits[i].st, hits[i].r, x, y)) {
      top = hits[i].st;
      break;
    }
  }
  if (!top) return;
  out.push_back(top->id);
  // A parent link that leads round in a circle cannot come from one commit,
  // but the walk stays bounded all the same.
  for (size_t steps = 0; top->parent != 0 && steps < states.size(); ++steps) {
    top = stateOf(top->parent);
    if (!top) break;
    out.push_back(top->id);
  }
}

bool engine::setHover(std::vector<uint64_t>& next) {
  if (next == hover) {
    next.clear();
    return false;
  }
  bool tracked = false;
  for (const auto* list : {&next, &hover}) {
    for (uint64_t id : *list) {
      if (state* st = stateOf(id); st && (st->flags & (flagHover | flagPointer))) tracked = true;
    }
  }
  // The caller's buffer becomes the hover chain and keeps the old chain's
  // storage as its next scratch list, so moves allocate nothing.
  hover.swap(next);
  next.clear();
  if (tracked) requestFrame();
  updateCursor();
  return true;
}

void engine::focusChain(std::vector<uint64_t>& out) const {
  out.clear();
  const state* st = stateOf(focused);
  for (size_t steps = 0; st && steps <= states.size(); ++steps) {
    out.push_back(st->id);
    st = stateOf(st->parent);
  }
}

bool engine::claimedBy(Modifiers m, ui::Key k, bool global) {
  bool built = false;
  for (const shortcutReg& r : regs) {
    if (r.mods != m || r.key != k || r.overlay) continue;
    if (r.id == 0) {
      if (global) return true;
      continue;
    }
    if (!built) {
      focusChain(focusScratch);
      built = true;
    }
    if (std::find(focusScratch.begin(), focusScratch.end(), r.id) != focusScratch.end()) return true;
  }
  return false;
}

}  // namespace ui

namespace ui {

// Scrolled into view by the next layout, as ScrollIntoView asks.
void engine::revealLater(uint64_t id) {
  if (std::find(revealIDs.begin(), revealIDs.end(), id) == revealIDs.end()) revealIDs.push_back(id);
}

}  // namespace ui
