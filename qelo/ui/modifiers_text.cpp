// The text entry and text selection modifiers: settings of a text input's
// editor for the pass that gives them, the application's own text client,
// and whether static text can be selected.
#include "base/errors.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/input_text.h"
#include "qelo/ui/modifiers.h"

namespace ui {

namespace {


// Inline parts of a text element follow the text they belong to.

}  // namespace

node* nodePassword(node* n) {
  if (editor* ed = editorOf(n); ed && !ed->multiline) ed->setPassword(true);
  return n;
}

node* nodePlaceholder(node* n, const std::string& text) {
  if (editor* ed = editorOf(n)) ed->placeholder = text;
  return n;
}

node* nodeReadOnly(node* n, bool on) {
  editor* ed = editorOf(n);
  if (!ed || !n->has(flagEditable)) return n;
  ed->readOnly = on;
  if (on) ed->compose.clear();
  return n;
}

node* nodeLines(node* n, int64_t min, int64_t max) {
  if (editor* ed = editorOf(n); ed && ed->area) ed->lines = {min, max};
  return n;
}

bool nodeComposing(const node* n) {
  const editor* ed = editorOf(n);
  return ed && !ed->compose.empty();
}

node* nodeHandleTextInput(node* n, std::shared_ptr<TextInputClient> client) {
  // A null client is no client: the element stops taking text itself.
  if (!client) {
    n->textClient.reset();
    return n;
  }
  n->flags |= flagFocusable | flagHover;
  n->textClient = std::move(client);
  n->cursor = 3;  // the I-beam, stored one up
  return n;
}

node* nodeTrackLines(node* n, TextLines* lines) {
  if (lines) lines->ed = n->st ? n->st->editor : std::shared_ptr<editor>();
  return n;
}

node* nodeSelectable(node* n) {
  if (inlineChild(n) || (n->kind != kindBox && n->kind != kindText)) return n;
  n->flags = (n->flags & ~uint32_t(flagUnselectable)) | flagSelectable;
  return n;
}

node* nodeUnselectable(node* n) {
  if (inlineChild(n)) return n;
  n->flags = (n->flags & ~uint32_t(flagSelectable)) | flagUnselectable;
  return n;
}

Element Element::Password() const {
  return detail::modify(*this, [](node* n) { nodePassword(n); });
}
Element Element::Placeholder(const std::string& text) const {
  return detail::modify(*this, [&](node* n) { nodePlaceholder(n, text); });
}
Element Element::ReadOnly(bool on) const {
  return detail::modify(*this, [&](node* n) { nodeReadOnly(n, on); });
}
Element Element::Lines(int64_t min, int64_t max) const {
  return detail::modify(*this, [&](node* n) { nodeLines(n, min, max); });
}
bool Element::Composing() const {
  node* n = resolve();
  return n && nodeComposing(n);
}
Element Element::TextRanges(const std::vector<TextRange>& ranges) const {
  return detail::modify(*this, [&](node* n) { nodeTextRanges(n, ranges); });
}
std::pair<int64_t, int64_t> Element::TextSelection() const {
  node* n = resolve();
  return n ? nodeTextSelection(n) : std::pair<int64_t, int64_t>{0, 0};
}
Element Element::SetTextSelection(int64_t start, int64_t end) const {
  return detail::modify(*this, [&](node* n) { nodeSetTextSelection(n, start, end); });
}
Element Element::HandleTextInput(std::shared_ptr<TextInputClient> client) const {
  return detail::modify(*this, [&](node* n) { nodeHandleTextInput(n, std::move(client)); });
}
Element Element::TrackLines(TextLines* lines) const {
  return detail::modify(*this, [&](node* n) { nodeTrackLines(n, lines); });
}
Element Element::Selectable() const {
  return detail::modify(*this, [](node* n) { nodeSelectable(n); });
}
Element Element::Unselectable() const {
  return detail::modify(*this, [](node* n) { nodeUnselectable(n); });
}

}  // namespace ui
