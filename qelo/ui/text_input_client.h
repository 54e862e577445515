// ui::widgetTextInput: the input-method client of a built-in text input. It
// works on the element's editor and shows the input method the composition
// as if it were part of the text ("virtual text": the buffer with the
// composition inserted at the caret); every offset it takes or gives counts
// UTF-16 units of that virtual text.
//
//   ui::nodeEditorClient(n);        // each build of an editable element
//   // the window's input method then reaches it through the element's adapter
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "qelo/ui/input_text.h"

namespace text {
class Layout;
}

namespace ui {

struct editor;
struct engine;
struct node;

struct widgetTextInput : TextInputClient {
  editor* ed = nullptr;
  engine* rt = nullptr;
  uint64_t id = 0;
  // Set while queued edits run, so that a query made from inside them does
  // not run the queue again.
  bool processing = false;

  widgetTextInput(editor* ed, engine* rt, uint64_t id) : ed(ed), rt(rt), id(id) {}

  std::tuple<platform::RectF, platform::TextRange, bool> BoundsForRange(platform::TextRange r) override;
  std::optional<int> IndexForPoint(double x, double y) override;
  std::optional<platform::TextRange> MarkedRange() override;
  void ReplaceText(const platform::TextRange* r, const std::string& text) override;
  platform::TextSelection Selection() override;
  void SetMarkedText(const platform::TextRange* r, const std::string& text, platform::TextRange selected) override;
  std::tuple<std::string, platform::TextRange> TextForRange(platform::TextRange r) override;
  void UnmarkText() override;

  // Brings the editor up to date (its document, then keys typed this frame
  // but not processed yet) before a question is answered.
  void prepare();
  // Hands an edit on: to the bound document or variable, and restarts the
  // caret blink.
  void publish();
  // Virtual UTF-16 offset to virtual code point offset, and back.
  int64_t virtualRune(int64_t u) const;
  int64_t virtualUnits(int64_t r) const;
  // The single-line layout geometry is read from; none before layout.
  text::Layout* layout() const;

 private:
  // The selection bounds in code points, before the multi-range rule.
  std::pair<int64_t, int64_t> bounds() const;
  void endComposition();
};

// Installs the editor's own client on an editable element, creating it on
// the editor's first build.
void nodeEditorClient(node* n);

}  // namespace ui
