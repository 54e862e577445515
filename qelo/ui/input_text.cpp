// Text input: edits from the input method and the text system go to the
// focused element (its client, its input handler or its editor's queue), and
// after every event and frame the window hears what its input method needs.
#include "qelo/ui/input_text.h"

#include <algorithm>

#include "base/unicode.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/transform.h"

namespace ui {

// Counts the UTF-16 units in the first n runes, stopping early where the text ends; n of zero or
// less gives 0. For "a", U+1F600, "b" and n = 2 it returns 3, since a rune from 0x10000 up takes
// two units.
int64_t utf16Prefix(const std::string& s, int64_t n) {
  std::string_view rest = s;
  int64_t units = 0;
  for (int64_t i = 0; i < n && !rest.empty(); ++i) {
    base::DecodedRune d = base::DecodeRune(rest);
    units += d.rune >= 0x10000 ? 2 : 1;
    rest.remove_prefix(size_t(d.width));
  }
  return units;
}

namespace {

platform::RectF rectF(Rect r) { return {r.X, r.Y, r.W, r.H}; }

bool readOnlyEditor(const state* s) { return s->editor && s->editor->readOnly; }

// The element takes text through its client: focused window, enabled, and
// not an editor switched to read-only.
bool clientTakes(const engine& e, const state* s) {
  return s->textClient && e.windowFocused && !(s->flags & flagDisabled) && !readOnlyEditor(s);
}

bool sameState(const platform::TextInputState& a, const platform::TextInputState& b) {
  return a.Active == b.Active && a.Caret == b.Caret && a.Text == b.Text && a.Start == b.Start && a.End == b.End &&
         a.Client == b.Client && a.Secure == b.Secure;
}

}  // namespace

// ---- events

void engine::textEvent(const platform::SurfaceEvent& ev) {
  ui::editEvent e;
  e.text = ev.Text;
  switch (ev.Kind) {
    case platform::EventTextInsert:
      e.kind = editText;
      editEvent(replaced(std::move(e), ev));
      break;
    case platform::EventTextMarked:
      e.kind = editCompose;
      e.caret = ev.Caret;
      editEvent(replaced(std::move(e), ev));
      break;
    case platform::EventEditCommand:
      e.kind = editCommand;
      editEvent(std::move(e));
      break;
    default:
      break;
  }
}

// Attaches the range the event wants replaced. A client's range passes through unchanged;
// otherwise it is clamped to the runes of the reported text, put in order and shifted by ime.base.
// With 5 runes, base 10, From 7 and To 2, the result is 12 to 15. With neither a client nor an
// active state the range is dropped.
ui::editEvent engine::replaced(ui::editEvent e, const platform::SurfaceEvent& v) {
  if (!v.Replace) return e;
  if (ime.state.Client) {
    e.replace = true;
    e.from = v.From;
    e.to = v.To;
  } else if (ime.state.Active) {
    int64_t n = int64_t(base::RuneCount(ime.state.Text));
    int64_t a = std::clamp<int64_t>(v.From, 0, n), b = std::clamp<int64_t>(v.To, 0, n);
    e.replace = true;
    e.from = ime.base + std::min(a, b);
    e.to = ime.base + std::max(a, b);
  }
  return e;
}

// Tries three routes in order: text to the client's adapter, then the input handler of an element
// without an editor, then the editor's queue. Commands skip the adapter even when the element has
// a client.
void engine::editEvent(ui::editEvent e) {
  state* s = stateOf(focused);
  if (!s) return;
  bool text = e.kind == editText || e.kind == editCompose;
  if (text && clientTakes(*this, s)) {
    std::shared_ptr<textInputAdapter> a = s->textAdapter;
    // Without an adapter the text is dropped; it does not fall through to the handler or the
    // queue.
    if (!a) return;
    platform::TextRange range{int(e.from), int(e.to)};
    const platform::TextRange* r = e.replace ? &range : nullptr;
    if (e.kind == editText) {
      a->ReplaceText(r, e.text);
    } else {
      // The caret arrives in runes and the adapter gets UTF-16 units: a caret of 1 after U+1F600
      // becomes the empty range {2, 2}.
      int64_t c = std::clamp<int64_t>(e.caret, 0, int64_t(base::RuneCount(e.text)));
      int u = int(utf16Prefix(e.text, c));
      a->SetMarkedText(r, e.text, platform::TextRange{u, u});
    }
    return;
  }
  if (s->input && windowFocused && !s->editor) {
    if (e.kind == editKey) return;
    InputEvent in;
    in.Kind = e.kind == editText ? InputText : e.kind == editCompose ? InputComposition : InputCommand;
    in.Text = e.text;
    in.Caret = e.caret;
    if (deliver(s, in)) blinkStart = now();
    return;
  }
  bool command = e.kind == editCommand;
  // An editable editor queues text and commands alike; one that is only selectable accepts
  // commands, so its text cannot be changed this way.
  if (s->editor && ((s->flags & flagEditable) || ((s->flags & flagSelectable) && command))) {
    if (command && textSelectionCommand(e.text)) {
      requestFrame();
      return;
    }
    s->editor->queue.push_back(std::move(e));
    blinkStart = now();
    requestFrame();
  }
}

// Builds the state the focused element calls for and tells the host only when it differs from the
// last one sent. With no element taking text, the default state goes out and ends the previous
// one.
void engine::updateTextInput() {
  platform::TextInputState next;
  state* s = stateOf(focused);
  if (s && clientTakes(*this, s) && s->textAdapter) {
    // The adapter calls application code: hold it, and look the element up
    // again afterwards.
    std::shared_ptr<textInputAdapter> a = s->textAdapter;
    next.Active = true;
    next.Client = a;
    next.Secure = s->editor && s->editor->password;
    platform::TextSelection sel = a->Selection();
    int at = sel.Caret();
    auto [r, actual, ok] = a->BoundsForRange(platform::TextRange{at, at});
    if (ok) {
      next.Caret = r;
    } else if ((s = stateOf(focused))) {
      next.Caret = rectF(transformRect(s->world, Rect{s->x, s->y, 1, s->h}));
    }
  } else if (s && !s->editor && s->input && s->takesText && windowFocused) {
    next.Active = true;
    Rect c = s->caret;
    next.Caret = rectF(transformRect(s->world, Rect{c.X + s->x, c.Y + s->y, c.W, c.H}));
  }
  if (sameState(next, ime.state)) return;
  // Taken before the state is overwritten, since this reference keeps the old adapter alive until
  // it is released below.
  auto old = std::dynamic_pointer_cast<textInputAdapter>(ime.state.Client);
  ime.state = next;
  ime.base = 0;
  if (old && old != next.Client) old->release();
  host->setTextInput(ime.state);
}

// ---- value queries

bool nodeChanged(node* n) {
  if (!n->live()) return false;
  engine* e = n->c->rt;
  // Pending inputs are applied first, so that the flag read next already reflects them.
  e->applyInputs();
  if (!n->st->changed) return false;
  e->consumed = true;
  return true;
}

bool nodeSubmitted(node* n) {
  if (!n->live()) return false;
  n->c->rt->applyInputs();
  return n->st->submitted;
}

bool nodeDismissed(const node* n) { return n->dismissed; }

bool Element::Changed() const {
  node* n = resolve();
  return n && nodeChanged(n);
}
bool Element::Submitted() const {
  node* n = resolve();
  return n && nodeSubmitted(n);
}
bool Element::Dismissed() const {
  node* n = resolve();
  return n && nodeDismissed(n);
}

}  // namespace ui

namespace ui {

// Replaces the whole text as a user would: select everything, then type.
bool engine::setValueByTyping(state* s, const std::string& text) {
  if (!s->editor || !(s->flags & flagEditable) || s->editor->readOnly) return false;
  focusOn(s);
  // The order matters: the selection must be queued before the text that is to replace it.
  // Returning true means both are queued, not yet applied.
  s->editor->queue.push_back(ui::editEvent{.kind = editCommand, .text = "selectAll"});
  s->editor->queue.push_back(ui::editEvent{.kind = editText, .text = text});
  return true;
}

}  // namespace ui
