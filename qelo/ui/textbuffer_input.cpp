// An editor showing a TextBuffer: loading the document's state into the
// editor's private rope, noticing changes made to it elsewhere, and handing
// the editor's own changes back.
#include <algorithm>
#include <vector>

#include "qelo/ui/editor.h"

namespace ui {

void editor::loadBuffer(const TextSnapshot& snap) {
  // Swapped with empty ones, not cleared: a reload gives their storage back.
  std::vector<undoStep>().swap(undo);
  std::vector<undoStep>().swap(redo);
  std::vector<editEvent>().swap(queue);
  compose.clear();
  compositionActive = false;
  composeCaret = 0;
  composeSelected = {};
  buf.setSnapshot(snap.root);
  published = snap;
  sel.caret = std::min(sel.caret, buf.n);
  sel.anchor = std::min(sel.anchor, buf.n);
  sel.visualSelection = false;
  sel.selected.clear();
  coalesce = false;
  revealCaret();
}

void editor::syncBuffer() {
  if (!document) return;
  TextSnapshot snap = document->Snapshot();
  if (!(snap == published)) loadBuffer(snap);
}

bool editor::publishBuffer() {
  if (!document || buf.root == published.root) return false;
  if (!bufferDirty) nativeBufferBefore = published;
  auto [snap, ok] = document->compareRestore(published, buf.root);
  if (!ok) {
    // Someone else wrote the document meanwhile: their text wins.
    loadBuffer(document->Snapshot());
    return false;
  }
  published = snap;
  bufferDirty = true;
  ++ownWrites;
  return true;
}

}  // namespace ui
