/*
 * Carries clicks and edits into the application's variables. While a frame is built, nodes
 * register callbacks in a list; applyInputs walks it with a cursor, and the callbacks write the
 * bound value and report the change. Changes and submits share one notice queue, and if it holds
 * anything after the step, consumed is set. A text input first settles an edit the platform made
 * between frames, then processes its queued ones.
 */
#include "qelo/ui/value_input.h"

#include "qelo/ui/editor.h"
#include "qelo/ui/modifiers.h"

namespace ui {

void reportChange(state* st) {
  st->changed = true;
  st->changeDelivered = false;
  if (st->rt && !st->noticeQueued) {
    st->rt->notices.push_back(st);
    st->noticeQueued = true;
  }
}

// Outside a frame only pendingSubmit is set. applyInputs later clears it and calls this again if
// the node is live and enabled, so a submit for a node that is neither is dropped, not kept.
void submitState(state* st) {
  if (st->rt && !st->rt->inFrame) {
    st->pendingSubmit = true;
    return;
  }
  st->submitted = true;
  st->submitDelivered = false;
  if (st->rt && !st->noticeQueued) {
    st->rt->notices.push_back(st);
    st->noticeQueued = true;
  }
}

void registerValueInput(node* n, Func<void(node*)> fn) {
  if (n->valueInput || !n->c || !n->c->rt) return;
  n->c->rt->inputs.push_back(n);
  n->valueInput = std::move(fn);
}

// The sizes are read again on every turn, so a node registered by a running callback still gets
// its turn in this step. The cursors are members: a second call goes on where the first stopped.
void engine::applyInputs() {
  if (applyingInputs) return;
  applyingInputs = true;
  struct done {
    bool& flag;
    ~done() { flag = false; }
  } reset{applyingInputs};
  while (inputAt < static_cast<int64_t>(inputs.size())) {
    node* n = inputs[inputAt++];
    if (!n->valueInput) continue;
    if (n->st && n->st->pendingSubmit) {
      n->st->pendingSubmit = false;
      if (n->live() && !disabledNow(n)) submitState(n->st);
    }
    n->valueInput(n);
  }
  while (afterInputAt < static_cast<int64_t>(afterInputs.size())) {
    inputAction& a = afterInputs[afterInputAt++];
    if (!a.n || !a.n->live() || disabledNow(a.n)) continue;
    a.fn();
  }
  if (!notices.empty()) consumed = true;
}

void toggleInput(node* n) {
  auto* b = n->st ? std::any_cast<bool*>(&n->st->valueBinding) : nullptr;
  if (!b || !*b || !n->Clicked()) return;
  **b = !**b;
  reportChange(n->st);
}

void bindToggle(node* n, bool* value) {
  if (!n->st) return;
  if (auto* b = std::any_cast<bool*>(&n->st->valueBinding)) {
    *b = value;
  } else {
    n->st->valueBinding = value;
  }
  registerValueInput(n, [](node* m) { toggleInput(m); });
}

void stringInput(node* n) {
  editor* ed = editorOf(n);
  if (!ed || !ed->value) return;
  std::string& v = *ed->value;
  bool usable = n->live() && !disabledNow(n);
  if (ed->nativeDirty) {
    ed->nativeDirty = false;
    std::string before = std::move(ed->nativeValue);
    ed->nativeValue.clear();
    // nativeValue is the variable as it was before the platform's edit: "start!" edited to
    // "start!?" is taken only while the variable still reads "start!".
    if (v == before && usable && !ed->readOnly) {
      std::string text = ed->String();
      if (text != v) {
        v = std::move(text);
        reportChange(n->st);
      }
    } else if (ed->String() != v) {
      // The application changed the variable meanwhile, or the input takes no
      // edits now: the variable's value wins over the platform's edit.
      ed->setText(v);
      ed->compose.clear();
    }
  }
  if (!usable) {
    ed->queue.clear();
    ed->compose.clear();
    return;
  }
  bool focused = n->c->rt->focused == n->id;
  if (focused || !ed->queue.empty()) {
    // The version shows cheaply whether process touched the buffer; the text comparison then
    // ignores edits that cancel out.
    uint64_t version = ed->buf.version;
    ed->process(*n->c, n);
    if (ed->buf.version != version && ed->String() != v) {
      v = ed->String();
      reportChange(n->st);
    }
  }
  if (!focused) ed->compose.clear();
}

void documentInput(node* n) {
  editor* ed = editorOf(n);
  if (!ed || !ed->document) return;
  if (!n->live() || disabledNow(n)) {
    ed->queue.clear();
    ed->compose.clear();
    return;
  }
  bool focused = n->c->rt->focused == n->id;
  if (focused || !ed->queue.empty()) {
    ed->process(*n->c, n);
    ed->publishBuffer();
  }
  // Only the editor's own writes are changes: a text loaded from the
  // document (it changed elsewhere) is already the document's.
  if (ed->ownWrites != ed->ownReported) {
    ed->ownReported = ed->ownWrites;
    reportChange(n->st);
  }
  if (!focused) ed->compose.clear();
}

}  // namespace ui
