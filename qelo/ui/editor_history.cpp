// The undo history: steps that coalesce typing, a bounded history, and redo.
#include <algorithm>

#include "base/unicode.h"
#include "qelo/ui/editor.h"
#include "qelo/ui/runes.h"

namespace ui {

namespace {

// Byte index of code point at in s; the end when s is shorter.
size_t byteIndex(std::string_view s, int64_t at) {
  size_t b = 0;
  for (; at > 0 && b < s.size(); at--) b += base::DecodeRune(s.substr(b)).width;
  return b;
}

}  // namespace

// Must run before the text changes: it saves the selection as it stands, and replace then adds its
// changes to undo.back().
void editor::record(bool coalescible) {
  if (password) return;
  base::Time t = now();
  // The window runs from the previous edit, not from the step's start, so steady typing stays one
  // step however long it lasts.
  if (coalescible && coalesce && t.Sub(lastEdit) < coalesceWindow && !undo.empty()) {
    lastEdit = t;
    return;
  }
  undoStep step;
  step.caret = sel.caret;
  step.anchor = sel.anchor;
  step.selectionBefore = sel;
  undo.push_back(std::move(step));
  if (undo.size() > undoLimit) undo.erase(undo.begin());
  redo.clear();
  coalesce = coalescible;
  lastEdit = t;
}

void editor::setPassword(bool on) {
  if (on && !password) {
    undo = {};
    redo = {};
  }
  password = on;
}

void editor::takeBack(bool isRedo) {
  std::vector<undoStep>& from = isRedo ? redo : undo;
  std::vector<undoStep>& to = isRedo ? undo : redo;
  if (from.empty()) return;
  undoStep step = std::move(from.back());
  from.pop_back();
  if (isRedo) {
    // Uses edit, not replace, so replaying records nothing. Each position counts in the text the
    // changes before it left, hence forward here and backward for undo.
    for (const change& ch : step.changes) edit(ch.at, ch.at + runesOf(ch.removed), ch.inserted);
    sel = step.selectionAfter;
  } else {
    for (size_t i = step.changes.size(); i-- > 0;) {
      const change& ch = step.changes[i];
      edit(ch.at, ch.at + runesOf(ch.inserted), ch.removed);
    }
    sel = step.selectionBefore;
  }
  to.push_back(std::move(step));
  // Makes the next edit open a step of its own, which also clears redo; joining would return from
  // record before that.
  coalesce = false;
}

std::string undoStep::before(const std::string& after) const {
  // An application change holds the whole earlier text, so later changes need no unwinding.
  if (!changes.empty() && changes.front().app) return changes.front().removed;
  std::string text = after;
  for (size_t i = changes.size(); i-- > 0;) {
    const change& ch = changes[i];
    size_t b = byteIndex(text, ch.at);
    // With "abXd" after, and "c" replaced by "X" at 2, this restores "abcd".
    text.replace(b, std::min(ch.inserted.size(), text.size() - b), ch.removed);
  }
  return text;
}

}  // namespace ui
