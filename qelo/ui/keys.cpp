// Keyboard routing: the fixed order of consumers a key press passes
// through, the queue of what nobody took, its matching against the
// shortcuts the last build registered, Tab traversal and the focus and
// shortcut queries of the build.
#include <algorithm>

#include "qelo/ui/engine.h"

namespace ui {

namespace {

constexpr base::Duration typeAheadPause = std::chrono::seconds(1);
constexpr Modifiers anyCommand = ModControl | ModOption | ModCommand;

// The character a key types into a list's type-ahead, or 0.
char typeAheadChar(Modifiers m, ui::Key k) {
  if (m & ~ModShift) return 0;
  if (k >= platform::KeyA && k < platform::KeyA + 26) return char('a' + (k - platform::KeyA));
  if (k >= platform::Key0 && k < platform::Key0 + 10) return char('0' + (k - platform::Key0));
  if (k == platform::KeySpace) return ' ';
  return 0;
}

}  // namespace

void engine::modsChanged(Modifiers m) {
  if (m == mods) return;
  mods = m;
  requestFrame();
}

bool engine::keyDownPhysical(Modifiers m, ui::Key k, ui::Key physical, bool repeat) {
  if (k == 0 && physical != 0 && (m & anyCommand)) {
    byPosition[physical] = true;
    k = physical;
  } else if (!repeat) {
    byPosition.erase(physical);
  }
  if (k == platform::KeyEscape && m == 0 && dragCancel()) return true;

  if (state* st = stateOf(focused); st && st->input && windowFocused && !claimedBy(m, k, true)) {
    InputEvent ev;
    ev.Kind = InputKeyDown;
    ev.Key = k;
    ev.PhysicalKey = physical;
    ev.Mods = m;
    ev.Repeat = repeat;
    if (deliver(st, ev)) {
      blinkStart = now();
      return true;
    }
  }
  // The handler may have run a frame: everything below looks focus up again.
  bool menuKeyPressed = (k == platform::KeyContextMenu && m == 0) || (k == platform::KeyF1 + 9 && m == ModShift);
  if (menuKeyPressed && !claimedBy(m, k, true) && menuKey()) return false;

  state* st = stateOf(focused);
  if (st && st->editor && (st->flags & (flagEditable | flagSelectable)) && editorWants(st, m, k)) {
    if (!textSelectionKey(m, k)) {
      editorKey(st, m, k);
      blinkStart = now();
    }
    requestFrame();
    return false;
  }
  if (st && (st->flags & flagList) && !claimedBy(m, k, true)) {
    base::Time t = now();
    if (t.Sub(st->typedAt) >= typeAheadPause) st->typed.clear();
    char ch = typeAheadChar(m, k);
    if (ch != 0 && (ch != ' ' || !st->typed.empty())) {
      st->typed.push_back(ch);
      st->typedAt = t;
      st->typing = true;
      if (!st->noticeQueued) {
        notices.push_back(st);
        st->noticeQueued = true;
      }
      requestFrame();
      return false;
    }
  }
  if (!claimedBy(m, k, false) && groupKey(m, k)) return false;
  if (k == platform::KeyTab && (m == 0 || m == ModShift) && !claimedBy(m, k, true)) {
    moveFocus(m == ModShift);
    requestFrame();
    return false;
  }
  st = stateOf(focused);
  if (st && (st->flags & flagMenu) && !(st->flags & flagDisabled) && !claimedBy(m, k, false)) {
    bool opens = (m == 0 && (k == platform::KeyEnter || k == platform::KeySpace || k == platform::KeyDown)) ||
                 (m == ModOption && k == platform::KeyDown);
    if (opens) {
      focusVisible = true;
      askMenu(st, st->vx, st->vy + st->vh);
      return false;
    }
  }
  if (st && m == 0 && (k == platform::KeyEnter || k == platform::KeySpace)) {
    // Enter on a toggle leaves room for the window's Enter shortcut; a
    // button takes Enter even then.
    bool global = k == platform::KeyEnter && (st->flags & flagToggle);
    if (!claimedBy(m, k, global) && (st->flags & flagClicks) && !(st->flags & flagDisabled)) {
      ++st->clicks;
      st->clickMods = 0;
      focusVisible = true;
      requestFrame();
      return false;
    }
  }
  if (!claimedBy(m, k, true) && scrollKey(m, k)) return false;
  keys.push_back(keyEvent{k, physical, m, repeat});
  requestFrame();
  return false;
}

void engine::keyUp(Modifiers m, ui::Key k, ui::Key physical) {
  modsChanged(m);
  if (k == 0 && byPosition.count(physical)) k = physical;
  byPosition.erase(physical);
  state* st = stateOf(focused);
  if (!st || !st->input || !windowFocused) return;
  InputEvent ev;
  ev.Kind = InputKeyUp;
  ev.Key = k;
  ev.PhysicalKey = physical;
  ev.Mods = m;
  deliver(st, ev);
}

void engine::routeKeys() {
  if (keys.empty()) return;
  // The queue moves aside into a local list: the host's escape may run
  // application code, even a nested event loop whose frames route keys of
  // their own.
  std::vector<keyEvent> batch;
  batch.swap(keys);
  focusChain(focusScratch);
  for (const keyEvent& ke : batch) {
    // One pass over the registrations: the innermost registration on the
    // focus chain wins, then the overlay built last, then the first
    // window-wide one.
    const shortcutReg *inChain = nullptr, *overlay = nullptr, *window = nullptr;
    size_t depth = focusScratch.size();
    for (const shortcutReg& r : regs) {
      if (r.mods != ke.mods || r.key != ke.key) continue;
      if (r.overlay) {
        if (!overlay || r.serial >= overlay->serial) overlay = &r;
      } else if (r.id == 0) {
        if (!window) window = &r;
      } else {
        for (size_t i = 0; i < depth; ++i) {
          if (focusScratch[i] != r.id) continue;
          inChain = &r;
          depth = i;
          break;
        }
      }
    }
    const shortcutReg* target = inChain ? inChain : overlay ? overlay : window;
    if (target) {
      delivered.push_back(shortcutReg{target->id, ke.mods, ke.key, false, 0});
    } else if (ke.key == platform::KeyEscape && ke.mods == 0) {
      host->escape();
    }
  }
  batch.clear();
  if (keys.empty()) keys.swap(batch);  // keeps the queue's storage
}

void engine::moveFocus(bool backward) {
  std::vector<uint64_t>& cands = focusScratch;
  cands.clear();
  for (size_t i = 0; i < focusOrder.size(); ++i) {
    if (modal != 0 && focusScopes[i].modal != modal) continue;
    cands.push_back(focusOrder[i]);
  }
  if (cands.empty()) return;
  int64_t n = int64_t(cands.size());
  auto at = std::find(cands.begin(), cands.end(), focused);
  int64_t c = at == cands.end() ? -1 : int64_t(at - cands.begin());
  uint64_t g = 0;
  if (auto it = memberOf.find(focused); it != memberOf.end()) g = it->second;
  uint64_t choice = 0;
  for (int64_t i = 1; i <= n; ++i) {
    int64_t idx;
    if (c >= 0) {
      idx = backward ? ((c - i) % n + n) % n : (c + i) % n;
    } else {
      idx = backward ? n - i : i - 1;
    }
    uint64_t id = cands[idx];
    if (!tabStop(id)) continue;
    if (g != 0) {
      auto it = memberOf.find(id);
      if (it != memberOf.end() && it->second == g) continue;
    }
    choice = id;
    break;
  }
  if (choice == 0) return;
  focused = choice;
  focusVisible = true;
  blinkStart = now();
  state* st = stateOf(choice);
  if (!st) return;
  if (st->editor) selectAllText(st);
  revealLater(choice);
  if (st->webView) host->tabIntoWebView(st->webView, backward);
}

// Keyboard focus left an embedded web view: the element hosting it takes
// focus back and traversal moves on from there. The host is looked up in Tab
// order: retained states also hold those of pages kept but not shown, which
// may name the same view.
void engine::webViewTabOut(void* webView, bool backward) {
  for (uint64_t id : focusOrder) {
    const state* st = stateOf(id);
    if (!st || st->webView != webView) continue;
    focused = id;
    focusVisible = true;
    break;
  }
  moveFocus(backward);
  requestFrame();
}

}  // namespace ui
