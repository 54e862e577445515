// Text input: the edits the input method and the text system hand to the
// focused element, the client an application supplies to take text itself,
// and the adapter that answers the window's input method on its behalf.
//
//   struct Field : ui::TextInputClient { ... };          // the app's own text
//   auto field = std::make_shared<Field>();
//   ui::Column(c).HandleTextInput(field).Focus();        // typing reaches field
//
// Positions that cross a client count UTF-16 code units; the caret of
// marked text in an edit counts code points.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qelo/internal/platform/surface.h"
#include "qelo/ui/color.h"
#include "qelo/ui/editor.h"
#include "qelo/ui/types.h"

namespace ui {

struct engine;
struct node;
struct servicesLink;
struct state;

// An application's own text, taking input through HandleTextInput. The calls
// are the input method's; rectangles and points are in the element's local
// points, with (0, 0) at its top-left corner.
class TextInputClient : public platform::TextInputClient {};

// The window-facing client of one element: it finds the element's current
// client on each call and maps its rectangles to window points. It reaches
// the window's engine through the services link, so an adapter the platform
// still holds after the window closed answers nothing.
struct textInputAdapter : platform::TextInputClient {
  std::weak_ptr<servicesLink> link;
  uint64_t id = 0;

  textInputAdapter(engine* rt, uint64_t id);

  std::tuple<platform::RectF, platform::TextRange, bool> BoundsForRange(platform::TextRange r) override;
  std::optional<int> IndexForPoint(double x, double y) override;
  std::optional<platform::TextRange> MarkedRange() override;
  void ReplaceText(const platform::TextRange* r, const std::string& text) override;
  platform::TextSelection Selection() override;
  void SetMarkedText(const platform::TextRange* r, const std::string& text, platform::TextRange selected) override;
  std::tuple<std::string, platform::TextRange> TextForRange(platform::TextRange r) override;
  void UnmarkText() override;

  // No longer the window's client: a composition still open on the element's
  // client is ended, keeping its text.
  void release();
  // The text changed: the window hears the new input state.
  void changed();

 private:
  engine* rt() const;
  // The element's state and client while this is still its adapter. The
  // client is held: a call into it may run a frame that replaces it.
  std::pair<state*, std::shared_ptr<ui::TextInputClient>> target() const;
};

// The lines of a text input, above all of a text area: a line is a paragraph
// (text between line feeds), not a wrapped row. Attached with TrackLines in
// the build that wants the metrics; y values are in the text's own space,
// before scrolling, border and padding. It does not keep the editor alive:
// once the element's state is gone it answers as if it tracked nothing.
// A null TextLines answers the same (textlines.cpp).
struct TextLines {
  std::weak_ptr<ui::editor> ed;

  int64_t Count() const;
  float Top(int64_t i) const;
  float Height() const;
  int64_t At(float y) const;
  std::vector<int64_t> Rows(int64_t i) const;
  std::vector<int64_t> AppendRows(std::vector<int64_t> rows, int64_t i) const;
};

// UTF-16 code units taken by the first n code points of s (fewer when s has
// fewer).
int64_t utf16Prefix(const std::string& s, int64_t n);

// The value queries of a node of the pass being built.
bool nodeChanged(node* n);
bool nodeSubmitted(node* n);
bool nodeDismissed(const node* n);

// Node forms of the text entry and selection modifiers (modifiers_text.cpp).
node* nodePassword(node* n);
node* nodePlaceholder(node* n, const std::string& text);
node* nodeReadOnly(node* n, bool on);
node* nodeLines(node* n, int64_t min, int64_t max);
bool nodeComposing(const node* n);
node* nodeHandleTextInput(node* n, std::shared_ptr<TextInputClient> client);
node* nodeTrackLines(node* n, TextLines* lines);
node* nodeSelectable(node* n);
node* nodeUnselectable(node* n);
// Coloured ranges and the selection of a text input (textinput.cpp).
node* nodeTextRanges(node* n, const std::vector<TextRange>& ranges);
std::pair<int64_t, int64_t> nodeTextSelection(const node* n);
node* nodeSetTextSelection(node* n, int64_t start, int64_t end);

}  // namespace ui
