// ui::editor: the editing state of one editable text element, kept in its
// retained state across frames: the text, the selection, the input-method
// composition shown at the caret, queued edit events, and the undo history
// that coalesces typing. Positions are code points throughout; the buffer
// converts to bytes and UTF-16 units.
//
//   ui::editor& ed = *st->editor;
//   ed.queue.push_back({.kind = ui::editText, .text = "a"});
//   ed.process(c, n);          // during the input step of the next pass
//   ed.String();               // "a", and one undo step to take it back
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "qelo/internal/platform/surface.h"
#include "qelo/internal/text/text.h"
#include "qelo/ui/color.h"
#include "qelo/ui/func.h"
#include "qelo/ui/textbuffer.h"
#include "qelo/ui/types.h"

namespace ui {

struct context;
struct node;
struct state;
// A text area's paragraphs and lines (textarea.h).
struct area;
struct spanPaint;
struct widgetTextInput;
class clock;

// A letter key: platform::KeyA and on.
constexpr Key letterKey(char c) { return static_cast<Key>(platform::KeyA + (c - 'a')); }

struct editorSelection {
  int64_t caret = 0;
  int64_t anchor = 0;
  text::Affinity caretAffinity = text::Downstream;
  text::Affinity anchorAffinity = text::Downstream;
  bool visualSelection = false;
  std::vector<text::Range> selected;
};

// A coloured range of an input's text; stored only when Start < End.
struct TextRange {
  int64_t Start = 0;
  int64_t End = 0;
  ui::Color Color;
  int64_t Weight = 0;
};

using editKind = uint8_t;
inline constexpr editKind editKey = 0, editText = 1, editCompose = 2, editCommand = 3;

struct editEvent {
  editKind kind = editKey;
  Modifiers mods = 0;
  Key key = 0;
  std::string text;
  int64_t caret = 0;
  bool replace = false;
  int64_t from = 0, to = 0;
};

// One recorded replacement; app marks the application's whole-text change.
struct change {
  int64_t at = 0;
  std::string removed;
  std::string inserted;
  bool app = false;
};

struct undoStep {
  std::vector<change> changes;
  int64_t caret = 0, anchor = 0;
  int64_t caretAfter = 0, anchorAfter = 0;
  editorSelection selectionBefore, selectionAfter;

  // The text before this step, given the text after it.
  std::string before(const std::string& after) const;
};

// At most this many undo steps are kept; the oldest goes first.
inline constexpr size_t undoLimit = 200;
// Small edits closer together than this join one undo step.
inline constexpr base::Duration coalesceWindow = base::Duration(1'000'000'000);

struct editor {
  editor() = default;
  editor(const editor&) = delete;
  editor& operator=(const editor&) = delete;
  // The platform may still hold the editor's client (the input-method
  // adapter releases it at the next commit): the client forgets the editor.
  ~editor();

  buffer buf;
  ui::graphemes graphemes;
  editorSelection sel;
  std::string compose;
  int64_t composeCaret = 0;
  platform::TextRange composeSelected;
  bool compositionActive = false;
  // The open composition has not changed the text yet: its undo step opens
  // when its text first goes in, so a composition that is cancelled leaves
  // the history and the steps to redo as they were. Read only while
  // compositionActive.
  bool composeStep = false;
  std::shared_ptr<widgetTextInput> client;
  std::string* value = nullptr;
  bool nativeDirty = false;
  std::string nativeValue;
  TextBuffer* document = nullptr;
  TextSnapshot published;
  bool bufferDirty = false;
  // Writes of the editor's own changes into the document, and how many of
  // them the input step has reported as changes (the platform's client may
  // publish between two steps).
  uint64_t ownWrites = 0, ownReported = 0;
  TextSnapshot nativeBufferBefore;
  std::vector<editEvent> queue;
  bool multiline = false;
  bool readOnly = false;
  std::string source;
  bool password = false;
  Func<bool(const std::string&)> onPaste;
  bool leaveEmptyBackspace = false;
  std::array<int64_t, 2> lines{};
  std::string placeholder;
  std::vector<TextRange> ranges;
  std::shared_ptr<text::Layout> layout;
  uint64_t layoutVersion = 0;
  uint64_t layoutGeneration = 0;
  std::string layoutCompose;
  bool layoutPassword = false;
  std::shared_ptr<ui::area> area;
  float scrollX = 0;
  float originX = 0, originY = 0;
  float desiredX = 0;
  bool hasDesired = false;
  std::vector<undoStep> undo;
  std::vector<undoStep> redo;
  base::Time lastEdit;
  bool coalesce = false;
  bool dragging = false;
  int64_t dragUnit = 0;
  std::pair<int64_t, int64_t> dragStart{};
  Modifiers pressMods = 0;
  float contentW = 0;
  // The clock undo coalescing reads: the window engine's, set when the queue
  // runs; the system clock until then.
  ui::clock* clk = nullptr;

  // The selection's fields read as the editor's own.
  int64_t& caret() { return sel.caret; }
  int64_t& anchor() { return sel.anchor; }
  int64_t n() const { return buf.n; }

  std::string String() const { return buf.string(); }

  // Edits and history (editor.cpp, editor_history.cpp).
  void edit(int64_t from, int64_t to, std::string_view text);
  void replace(int64_t from, int64_t to, std::string_view text);
  void record(bool coalescible);
  void insert(std::string_view text);
  void deleteRange(int64_t from, int64_t to);
  void commitCompose();
  void process(context& c, node* n);
  // Its element is no longer built: the application's variable, document
  // and paste filter need not outlive the element, and edits queued for it
  // go nowhere.
  void unbind();
  void setText(std::string_view text);
  void takeBack(bool redo);
  // A password keeps no history, so a secret the application cleared cannot
  // be brought back by undo; turning it on drops what was recorded.
  void setPassword(bool on);
  // The selection as one span [lo, hi].
  std::pair<int64_t, int64_t> span() const;

  // The document the editor shows (textbuffer_input.cpp).
  void loadBuffer(const TextSnapshot& snap);
  void syncBuffer();
  // Offers the editor's changes to the document; false when there were none
  // or the document changed meanwhile (its text is then loaded instead).
  bool publishBuffer();

  // Keys and commands (editor_input.cpp).
  bool wants(Modifiers mods, Key key) const;
  void key(context& c, state* st, const editEvent& ev);
  bool emacsKey(Key key, bool shift);
  void command(context& c, std::string_view name);

  // Caret movement (editor_navigation.cpp).
  void place(int64_t p, bool shift);
  std::pair<int64_t, int64_t> lineEdges(int64_t pos);
  void vertical(int64_t lines, bool extend);
  void movePosition(int64_t pos, text::Affinity affinity, bool extend);
  text::CaretPosition visualNext(int dir);
  text::CaretPosition collapseVisual(int dir);
  text::CaretPosition hitPosition(float x, float y);
  // Whether a point can be mapped to the text: a single-line layout, or a
  // text area that has laid its paragraphs out.
  bool laidOut() const;
  void page(state* st, bool down, bool extend);
  // A text area scrolls the caret into view at its next layout.
  void revealCaret();

  // Selection (editor_selection.cpp).
  std::vector<text::Range> visualRanges();
  std::vector<text::Range> selectedRanges() const;
  std::string selectedText() const;
  void selectAll();
  void press(float x, float y, int64_t clicks, int64_t button);
  void drag(float x, float y);

  // What the input shows and how it is shaped (editor_layout.cpp).
  // The buffer with the composition at the caret; bullets for a password.
  std::string displayText() const;
  void displayTextInto(std::string& out) const;
  // The single-line layout for p, reshaped only when p or the text system's
  // generation changed.
  text::Layout* shapeInput(const text::Params& p);
  // Spans of the ranges over [from, to) of the text, the composition counted
  // in and ends relative to from: the shaping key (empty when no range sets a
  // weight) and the paint record (null when no range sets a colour).
  std::pair<std::string, std::shared_ptr<spanPaint>> rangeSpans(int64_t from, int64_t to) const;
  // The caret in the element's layout coordinates.
  Rect caretRect(const state* st);

 private:
  base::Time now() const;
  // Positions of the single layout, which shows the composition at the caret.
  int64_t toLayout(int64_t p) const;
  int64_t fromLayout(int64_t d) const;
  // Whether a text area has laid its paragraphs out: until then the
  // editor moves and selects as a single line without a layout.
  bool laidArea() const;
  text::CaretPosition areaVisualNext(int dir);
  std::vector<text::Range> areaVisualRanges();
};

}  // namespace ui
