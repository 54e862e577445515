// Keys and commands: which key presses a focused editor takes, what each
// does, the Control-key bindings in the manner of Emacs, and the named edit
// commands with the window's clipboard.
#include <optional>

#include "qelo/ui/editor.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/value_input.h"

namespace ui {

namespace {

// Control plus a letter that stands for another key.
std::optional<Key> emacsKeys(Key k) {
  // Shift plays no part here. key() puts the returned key in place of the letter and clears the
  // Control modifier, so Ctrl-F runs the plain Right branch and Ctrl-Shift-F extends the
  // selection, because key() read shift beforehand.
  switch (k) {
    case letterKey('b'): return platform::KeyLeft;
    case letterKey('f'): return platform::KeyRight;
    case letterKey('p'): return platform::KeyUp;
    case letterKey('n'): return platform::KeyDown;
    case letterKey('h'): return platform::KeyBackspace;
    case letterKey('d'): return platform::KeyDelete;
    default: return std::nullopt;
  }
}

// The range test relies on the arrow keys having adjacent codes, with KeyLeft lowest and KeyDown
// highest.
bool arrowOrEdge(Key k) {
  return k == platform::KeyHome || k == platform::KeyEnd || (k >= platform::KeyLeft && k <= platform::KeyDown);
}

bool shortcutLetter(Key k) {
  return k == letterKey('a') || k == letterKey('c') || k == letterKey('v') || k == letterKey('x') ||
         k == letterKey('y') || k == letterKey('z');
}

void submit(context& c, state* st, Modifiers mods) {
  // The state's own engine comes first and the context's is the fallback. Without a state or an
  // engine the press has no effect.
  engine* rt = st && st->rt ? st->rt : c.rt;
  if (!st || !rt) return;
  submitState(st);
  st->submitMods = mods;
  rt->consumed = true;
}

}  // namespace

// Decides whether key() should see a press at all, so a binding added to key() needs a matching
// answer here.
bool editor::wants(Modifiers mods, Key k) const {
  Modifiers rest = mods & ~ModShift;
  if (readOnly) {
    // Without Shift these keys would just move a caret that read-only text does not paint, so they
    // are left to others. With Shift they extend the selection, whatever other modifiers are held.
    if (arrowOrEdge(k)) return mods & ModShift;
    return (k == letterKey('a') || k == letterKey('c')) && mods == commandModifier;
  }
  switch (k) {
    case platform::KeyEnter: return rest == 0;
    case platform::KeyEscape:
    case platform::KeyTab: return false;
    // An empty editor gives up Backspace just when leaveEmptyBackspace is set and no modifier but
    // Shift is held. Alt-Backspace is still taken.
    case platform::KeyBackspace: return !((mods & ~ModShift) == 0 && buf.n == 0 && leaveEmptyBackspace);
    case platform::KeyDelete:
    case platform::KeyHome:
    case platform::KeyEnd:
    case platform::KeyLeft:
    case platform::KeyRight: return true;
    case platform::KeyPageUp:
    case platform::KeyPageDown:
    case platform::KeyUp:
    // A single line leaves these keys alone, even with Shift. Another modifier claims them:
    // Alt-Down is taken.
    case platform::KeyDown: return multiline || rest != 0;
    case platform::KeyMouseBack:
    case platform::KeyMouseForward: return false;
    default: break;
  }
  if (k >= platform::KeyF1 && k < platform::KeyF1 + 12) return false;
  if (shortcutLetter(k) && rest == commandModifier) return true;
  // Plain and Option letters are claimed although key() has no action for them: they fall through
  // its switch and return at the cmd test.
  if (rest == 0 || rest == ModOption) return true;
  // The comparison is exact, so Control together with Option fails here and the press is refused.
  if (rest == ModControl) {
    return emacsKeys(k).has_value() || k == letterKey('a') || k == letterKey('e') || k == letterKey('k');
  }
  return false;
}

bool editor::emacsKey(Key k, bool shift) {
  if (k != letterKey('a') && k != letterKey('e') && k != letterKey('k')) return false;
  hasDesired = false;
  int64_t p = buf.para(sel.caret);
  int64_t start = buf.start(p);
  // The end excludes the paragraph's line feed. In "ab\ncd" the second paragraph starts at 3, so
  // the first ends at 2; the last one ends at buf.n.
  int64_t end = p + 1 < buf.paragraphs() ? buf.next(p).first - 1 : buf.n;
  if (k == letterKey('a')) {
    place(start, shift);
  } else if (k == letterKey('e')) {
    place(end, shift);
  } else {
    // Collapses the selection to the caret first, so the deletion runs from the caret and ignores
    // what was selected. With "abcd", anchor 3 and caret 1, the result is "a".
    sel.anchor = sel.caret;
    sel.visualSelection = false;
    sel.selected.clear();
    // At a paragraph's end the line feed itself goes, joining the next paragraph: "ab\ncd" with
    // the caret at 2 becomes "abcd". At the very end of the text the range is empty.
    if (sel.caret == end && end < buf.n) {
      deleteRange(sel.caret, end + 1);
    } else {
      deleteRange(sel.caret, end);
    }
  }
  return true;
}

void editor::key(context& c, state* st, const editEvent& ev) {
  bool shift = ev.mods & ModShift;
  Modifiers rest = ev.mods & ~ModShift;
  Key k = ev.key;
  // Runs before the switch so that translated letters share the branches of the real keys. Control
  // with Home or End is in neither table and keeps its modifier for the test further down.
  if (rest == ModControl) {
    if (auto t = emacsKeys(k)) {
      k = *t;
      rest = 0;
    } else if (emacsKey(k, shift)) {
      return;
    }
  }
  auto [lo, hi] = span();
  bool empty = lo == hi;
  bool cmd = rest == commandModifier;
  switch (k) {
    case platform::KeyEnter:
      if (multiline) {
        insert("\n");
      } else {
        submit(c, st, ev.mods);
      }
      return;
    case platform::KeyBackspace:
      hasDesired = false;
      if (!empty) {
        // Inserting an empty string replaces the selection with nothing. This comes before the
        // modifier tests, so a selection is deleted whole even with Option or Command.
        insert("");
      } else if (rest == ModCommand) {
        deleteRange(lineEdges(sel.caret).first, sel.caret);
      } else if (rest == ModOption) {
        deleteRange(buf.prevWord(sel.caret), sel.caret);
      } else if (sel.caret > 0 && !readOnly) {
        record(true);
        // Steps back a whole grapheme cluster, not one code point: after "a" and a thumbs-up with
        // a skin tone the caret is at 3 and the deletion starts at 1.
        replace(graphemes.prev(buf, sel.caret), sel.caret, "");
      }
      return;
    case platform::KeyDelete:
      if (!empty) {
        insert("");
      } else if (rest == ModOption) {
        deleteRange(sel.caret, buf.nextWord(sel.caret));
      } else if (sel.caret < buf.n) {
        deleteRange(sel.caret, graphemes.next(buf, sel.caret));
      }
      return;
    case platform::KeyHome:
    case platform::KeyEnd: {
      bool home = k == platform::KeyHome;
      if (rest == ModControl || !multiline) {
        place(home ? 0 : buf.n, shift);
      } else {
        auto [s, e] = lineEdges(sel.caret);
        place(home ? s : e, shift);
      }
      return;
    }
    case platform::KeyPageUp:
    case platform::KeyPageDown: page(st, k == platform::KeyPageDown, shift); return;
    case platform::KeyLeft:
    case platform::KeyRight: {
      int dir = k == platform::KeyLeft ? -1 : 1;
      hasDesired = false;
      if (rest == ModCommand) {
        auto [s, e] = lineEdges(sel.caret);
        place(dir < 0 ? s : e, shift);
      } else if (rest == ModOption) {
        place(dir < 0 ? buf.prevWord(sel.caret) : buf.nextWord(sel.caret), shift);
      } else if (empty || shift) {
        // Moves in visual order and keeps the affinity with the index, since one index can have
        // two places on screen. The branch below handles an unshifted arrow on a selection, which
        // collapses it.
        text::CaretPosition p = visualNext(dir);
        movePosition(p.Index, p.Affinity, shift);
      } else {
        text::CaretPosition p = collapseVisual(dir);
        movePosition(p.Index, p.Affinity, false);
      }
      return;
    }
    case platform::KeyUp:
    case platform::KeyDown: {
      bool up = k == platform::KeyUp;
      // A single line has no line above or below, so Up goes to the start of the text and Down to
      // its end.
      if (rest == ModCommand || !multiline) {
        place(up ? 0 : buf.n, shift);
      } else {
        vertical(up ? -1 : 1, shift);
      }
      return;
    }
    default: break;
  }
  if (!cmd) return;
  if (k == letterKey('a')) {
    selectAll();
  } else if (k == letterKey('c')) {
    command(c, "copy");
  } else if (k == letterKey('v')) {
    command(c, "paste");
  } else if (k == letterKey('x')) {
    command(c, "cut");
  } else if (k == letterKey('y')) {
    command(c, "redo");
  } else if (k == letterKey('z')) {
    command(c, shift ? "redo" : "undo");
  }
}

void editor::command(context& c, std::string_view name) {
  // This one test guards cut, paste, undo, redo and delete alike; the branches below do not check
  // readOnly again.
  if (readOnly && name != "copy" && name != "selectAll") return;
  host* h = c.rt ? c.rt->host.get() : nullptr;
  auto [lo, hi] = span();
  bool selection = lo < hi;
  if (name == "cut" || name == "copy") {
    // A password is kept off the clipboard, and cut stops here too, so it does not delete text it
    // could not copy.
    if (!selection || password || !h) return;
    h->writeClipboard(selectedText());
    if (name == "cut") insert("");
  } else if (name == "paste") {
    std::string text = h ? h->readClipboard() : std::string();
    // The filter runs even when the clipboard is empty or there is no host. If it returns true it
    // has dealt with the paste and nothing is inserted.
    if (onPaste) {
      if (c.rt) c.rt->consumed = true;
      if (onPaste(text)) return;
    }
    if (!text.empty()) insert(text);
  } else if (name == "undo") {
    takeBack(false);
  } else if (name == "redo") {
    takeBack(true);
  } else if (name == "delete") {
    if (selection) insert("");
  } else if (name == "selectAll") {
    selectAll();
  }
}

}  // namespace ui
