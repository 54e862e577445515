// Building text inputs and text areas, the options that act on their editor,
// and the engine's hand-over of keys and presses to the focused editor.
#include "qelo/ui/textinput.h"

#include <algorithm>

#include "qelo/ui/editor.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/input_text.h"
#include "qelo/ui/text_input_client.h"
#include "qelo/ui/textarea.h"
#include "qelo/ui/value_input.h"

namespace ui {

namespace {


bool isTextInput(const node* n) { return n->has(flagEditable); }

// Compared in place: every build asks, and the text is usually unchanged.
bool sameText(const editor& ed, const std::string& v) { return ed.buf.indexed ? ed.String() == v : ed.buf.s == v; }

}  // namespace

namespace {

// The input element itself, whatever its editor shows.
node* inputNode(context& c, bool multiline) {
  node* n = c.newElement(kindInput);
  n->flags |= flagFocusable | flagHover | flagEditable;
  n->widget = multiline ? "TextArea" : "TextInput";
  if (multiline) n->flags |= flagScrollY;
  return n;
}

// What every build sets on the editor again: its client, its form, and the
// options this pass's modifiers may set anew.
void resetEditor(node* n, editor& ed, bool multiline) {
  nodeEditorClient(n);
  ed.multiline = multiline;
  if (multiline && !ed.area) {
    ed.area = std::make_shared<area>();
    ed.area->reveal = true;
  }
}

void resetOptions(editor& ed) {
  ed.readOnly = false;
  ed.setPassword(false);
  ed.lines = {0, 0};
  ed.onPaste = {};
  ed.ranges.clear();
}

}  // namespace

node* textInputBase(context& c, std::string* value, bool multiline) {
  node* n = inputNode(c, multiline);
  state* st = n->st;
  if (!st) return n;
  std::shared_ptr<editor>& ed = st->editor;
  if (!ed || ed->document) {
    // A new editor, or one that showed a document: this input shows a string.
    ed = std::make_shared<editor>();
    ed->multiline = multiline;
    ed->setText(value ? *value : std::string());
    ed->sel.caret = ed->sel.anchor = ed->buf.n;
  }
  ed->value = value;
  resetEditor(n, *ed, multiline);
  // An edit still on its way to the variable wins over what the variable holds.
  if (value && !ed->nativeDirty && !sameText(*ed, *value)) {
    ed->setText(*value);
    ed->compose.clear();
  }
  resetOptions(*ed);
  registerValueInput(n, stringInput);
  return n;
}

node* textInputBase(context& c, TextBuffer* doc, bool multiline) {
  node* n = inputNode(c, multiline);
  state* st = n->st;
  if (!st) return n;
  std::shared_ptr<editor>& ed = st->editor;
  if (!ed || ed->document != doc || !doc) {
    // A new editor, or one that showed a string or another document. The
    // editor shares the document's rope, so a long text is never copied or
    // compared as a whole.
    ed = std::make_shared<editor>();
    ed->multiline = multiline;
    ed->document = doc;
    if (doc) ed->loadBuffer(doc->Snapshot());
    ed->sel.caret = ed->sel.anchor = ed->buf.n;
  }
  ed->value = nullptr;
  resetEditor(n, *ed, multiline);
  // A change written to the document elsewhere since the last pass shows now.
  ed->syncBuffer();
  resetOptions(*ed);
  registerValueInput(n, documentInput);
  return n;
}

namespace {

// The default look of a text input.
node* styleInput(context& c, node* n, bool multiline) {
  ui::Theme* th = c.theme;
  if (!th) return n;
  float s = th->Spacing > 0 ? th->Spacing : 4;
  n->pad = {1.5f * s, 2.5f * s, 1.5f * s, 2.5f * s};
  n->radius = {th->Radius, th->Radius, th->Radius, th->Radius};
  n->Background(th->Surface);
  n->border = {1, 1, 1, 1};
  n->borderC = th->Border;
  if (multiline) n->MinHeight(20 * s);
  // The theme lives as long as the pass that paints this node.
  n->styleFn = [th](node* m) { inputBorder(*th, m, m); };
  return n;
}

}  // namespace

node* textInput(context& c, std::string* value, bool multiline) {
  return styleInput(c, textInputBase(c, value, multiline), multiline);
}

node* textInput(context& c, TextBuffer* doc, bool multiline) {
  return styleInput(c, textInputBase(c, doc, multiline), multiline);
}

void inputBorder(const Theme& th, node* target, node* n) {
  engine* e = n->c ? n->c->rt : nullptr;
  if (n->invalid) {
    target->borderC = th.Danger;
  } else if (e && !e->closed && e->focused == n->id && e->windowFocused) {
    target->borderC = th.Accent;
  } else if (n->Hovered()) {
    target->borderC = th.Border.Mix(th.Text, 0.25f);
  }
}

Element TextInput(Context& c, std::string* value) {
  context* bc = c.resolve();
  return bc ? elementOf(textInput(*bc, value, false)) : Element{};
}

Element TextArea(Context& c, std::string* value) {
  context* bc = c.resolve();
  return bc ? elementOf(textInput(*bc, value, true)) : Element{};
}

Element TextInput(Context& c, TextBuffer* doc) {
  context* bc = c.resolve();
  return bc ? elementOf(textInput(*bc, doc, false)) : Element{};
}

Element TextArea(Context& c, TextBuffer* doc) {
  context* bc = c.resolve();
  return bc ? elementOf(textInput(*bc, doc, true)) : Element{};
}

// ---- options

node* nodeTextRanges(node* n, const std::vector<TextRange>& ranges) {
  editor* ed = editorOf(n);
  if (!ed || !isTextInput(n)) return n;
  for (const TextRange& r : ranges) {
    if (r.Start < r.End) ed->ranges.push_back(r);
  }
  std::sort(ed->ranges.begin(), ed->ranges.end(),
            [](const TextRange& a, const TextRange& b) { return a.Start < b.Start; });
  return n;
}

std::pair<int64_t, int64_t> nodeTextSelection(const node* n) {
  const editor* ed = editorOf(n);
  return ed ? ed->span() : std::pair<int64_t, int64_t>{0, 0};
}

node* nodeSetTextSelection(node* n, int64_t start, int64_t end) {
  editor* ed = editorOf(n);
  if (!ed) return n;
  ed->sel = {};
  ed->sel.anchor = std::clamp<int64_t>(start, 0, ed->buf.n);
  ed->sel.caret = std::clamp<int64_t>(end, 0, ed->buf.n);
  ed->hasDesired = false;
  ed->revealCaret();
  if (n->c && n->c->rt) n->c->rt->requestFrame();
  return n;
}

void setPasteHandler(editor& ed, Func<bool(const std::string&)> fn) { ed.onPaste = std::move(fn); }

// ---- the engine's hand-over to the focused editor

bool engine::editorWants(state* st, Modifiers m, ui::Key k) { return st->editor && st->editor->wants(m, k); }

void engine::editorKey(state* st, Modifiers m, ui::Key k) {
  if (!st->editor) return;
  ui::editEvent ev;
  ev.kind = ui::editKey;
  ev.mods = m;
  ev.key = k;
  st->editor->queue.push_back(std::move(ev));
}

void engine::editorPress(state* st, Modifiers m, int64_t count) {
  editor* ed = st->editor.get();
  if (!ed) return;
  ed->pressMods = m;
  Point p = st->local(pointerX, pointerY);
  ed->press(p.X, p.Y, count, pressButton);
  blinkStart = now();
}

void engine::editorRelease(state* st) {
  if (st->editor) st->editor->dragging = false;
}

}  // namespace ui
