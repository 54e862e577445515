// Virtual lists: a column of any number of rows of which only those near the
// viewport get elements. The application keeps one ListState per list; its
// position is an anchor row plus an inset rather than an absolute offset, so
// rows measured taller or shorter than estimated never move what is shown.
//
//   ui::ListState jobs;                       // in the view model
//   jobs.Key = [&](int64_t i) { return ui::AnyKey(model.jobs[i].id); };
//   ui::List(c, &jobs, int64_t(model.jobs.size())).Rows([&](ui::ListRow r) {
//     ui::Text(*r.Context, model.jobs[r.Index].name);
//   });
//
// A row that can be edited in place offers it while it is built; the user
// asks with F2 or Enter on the current row, and the row takes the request up:
//
//   if (r.OfferEdit()) renaming = r.Index;
//   if (renaming == r.Index) ui::TextInput(*r.Context, &model.jobs[r.Index].name).AutoFocus();
//   else ui::Text(*r.Context, model.jobs[r.Index].name);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qelo/ui/element.h"
#include "qelo/ui/handles.h"
#include "qelo/ui/key.h"
#include "qelo/ui/list_heights.h"
#include "qelo/ui/table.h"
#include "qelo/ui/types.h"

namespace ui {

struct context;
struct node;
struct Theme;
class ListState;
struct rowDrag;

// The pending scroll request of a list; a new one replaces the old.
struct listRequest {
  bool set = false;
  bool end = false;
  bool near = false;
  bool offset = false;
  bool hint = false;  // with offset: row is the row to anchor there
  int64_t row = 0;
  Align align = 0;
  double y = 0;
};

struct listRowID {
  int64_t row = 0;
  AnyKey key;
};

// The last section-header lookup: every row from stop to from has row as
// its header (-1: none).
struct listHeader {
  int64_t row = -1, from = 0, stop = 0;
  bool ok = false;
};

// One row built in this pass; y is its top at layout.
struct listRow {
  int64_t i = 0;
  AnyKey key;
  node* e = nullptr;
  double y = 0;
};

struct listFrame;

// The row whose content is being built.
struct rowBuild {
  listFrame* f = nullptr;
  int64_t i = 0;
  AnyKey key;
  bool clicked = false, chosen = false, double_ = false;
};

// One list's build of one pass.
struct listFrame {
  context* c = nullptr;
  node* e = nullptr;      // the list element: rows are its children
  node* owner = nullptr;  // takes focus, keys and notices
  ListState* s = nullptr;
  int64_t n = 0;
  Func<void(int64_t)> row;
  uint64_t frame = 0;
  int64_t pass = 0;
  bool flat = false, tree = false, grid = false;
  Theme* theme = nullptr;
  std::vector<listRow> rows;
  std::unordered_map<int64_t, int64_t> at;  // row index -> position in rows
  rowBuild rb;

  // Builds row i as the next child of the insertion point.
  void build(int64_t i);
  // Builds row i during layout, appending it to the list element.
  void buildLate(int64_t i);

  // Selection and keyboard navigation (list_selection.cpp).
  void click(int64_t i, Modifiers mods);
  void choose(int64_t i);
  void toggle(int64_t i);
  void extend(int64_t i);
  void lead(int64_t i, bool setPivot);
  // The next non-header row from `from` in direction d, -1 past the ends.
  int64_t step(int64_t from, int64_t d) const;
  // The row one viewport up (dir -1) or down (+1) from the current row.
  int64_t page(int64_t dir) const;
  void navigate();
  // The row that type-ahead text picks, -1 for none.
  int64_t typed(const std::string& text) const;
  // The rows a drag of row i carries, ascending.
  std::vector<int64_t> dragged(int64_t i) const;
  // The insertion index for a pointer at layout position y.
  int64_t dropAt(float y) const;
  // Drops of dragged rows and the insertion line while rows are dragged
  // over the list (list_selection.cpp).
  void reorder();
  // Makes row element r a source of row drags (list_builder.cpp).
  void dragSource(node* r, int64_t i);
  rowDrag rowDragOf(int64_t i) const;
  void changed();
  void submitted();
};

// What a selectable row's state holds for the input step: its frame and index.
struct listRowInput {
  listFrame* f = nullptr;
  int64_t i = 0;
};

// What the application's row builder receives.
struct ListRow {
  ui::Context* Context = nullptr;
  int64_t Index = 0;
  Element owner;
  bool selected = false;

  // Whether the row is selected; false once the list is gone.
  bool Selected() const;
  // Whether focus is on the list or inside it.
  bool ListFocused() const;
  // Offers to edit this row in place; called while the row is built, in
  // every build in which it can be edited. True in the build in which the
  // user asked to edit it (F2, or Enter, on the current row), once per ask.
  bool OfferEdit() const;
};

// A multi-selection: a set of row keys that only the toolkit's own set
// types implement.
class Selector {
 public:
  virtual ~Selector() = default;

 private:
  friend struct listFrame;
  friend class ListState;
  friend class KeySet;
  Selector() = default;
  virtual bool clear() = 0;
  virtual bool has(const AnyKey& key) const = 0;
  virtual bool set(const AnyKey& key, bool on) = 0;
  virtual int64_t size() const = 0;
};

// The toolkit's selection set of row keys.
class KeySet final : public Selector {
 public:
  bool Has(const AnyKey& key) const { return has(key); }
  int64_t Size() const { return size(); }

 private:
  bool clear() override;
  bool has(const AnyKey& key) const override;
  bool set(const AnyKey& key, bool on) override;
  int64_t size() const override;
  std::unordered_map<AnyKey, bool, AnyKeyHash> keys;
};

class ListState : public Handle {
 public:
  std::function<AnyKey(int64_t)> Key;  // absent: the index is the key
  bool FollowEnd = false;
  int64_t* Selected = nullptr;  // the selected row (the lead with Selection), -1 for none
  Selector* Selection = nullptr;  // absent: single selection through Selected
  std::function<std::string(int64_t)> Label;
  std::function<bool(int64_t)> Header;
  std::function<void(std::vector<int64_t>, int64_t)> Reorder;
  bool RoundRows = false;
  SortOrder* Sort = nullptr;  // a table's sort order; null: no sorting
  TableLayout Columns;        // a table's column order and user widths

  void ScrollTo(int64_t row, Align align);
  void ScrollIntoView(int64_t row);
  void ScrollToEnd();
  // The first and last visible rows of the last layout; (0, -1) before it.
  std::pair<int64_t, int64_t> Visible();
  bool AtEnd();
  // Focus queries and requests on the list's owner element in c's window;
  // false outside a frame or once the window has closed.
  bool Focus(const Context& c);
  bool FocusWithin(const Context& c);
  bool Focused(const Context& c);
  bool Shortcut(const Context& c, Modifiers m, ui::Key k);

  // The list machinery; public for the builder, layout and tests.
  int64_t anchor = 0;
  double inset = 0;
  AnyKey anchorKey;
  bool following = false;
  bool started = false;
  bool laidOut = false;
  double wroteY = 0;
  listRequest req;
  listHeights heights;
  float width = 0;
  double gap = 0, padTop = 0, border = 0;
  int64_t first = 0, last = -1;
  bool atEnd = false;
  bool read = false;
  int64_t selRow = -1;
  AnyKey selKey;
  int64_t lead = -1, pivot = -1, span = 0;
  AnyKey pivotKey;
  listHeader header;
  std::unordered_map<uint64_t, listRowID> rows;
  listFrame frame;
  // In-place editing: whether rows offered it in the previous frame and in
  // this one, and the row the user asked to edit until it takes that up.
  bool editables = false;
  bool editablesNow = false;
  AnyKey editKey;
  bool editAsked = false;

  void sync(node* e, int64_t n);
  // The anchor row and the range [first, end) of rows to build.
  struct plan_ {
    int64_t anchor = 0, first = 0, end = 0;
  };
  plan_ plan(node* e, int64_t n);
  std::pair<int64_t, bool> find(const AnyKey& key, int64_t hint, int64_t n) const;
  // The row at the viewport top for content offset y, and its top edge
  // relative to the viewport top.
  std::pair<int64_t, double> anchorAt(double y);
  std::pair<int64_t, bool> focusedRow(node* e, int64_t n);
  // The row of the value drag in progress, while one runs from this list.
  std::pair<int64_t, bool> dragSourceRow(node* e, int64_t n);
  // The current index of the row built last with state id, found by key.
  std::pair<int64_t, bool> rowOf(uint64_t id, int64_t n) const;
  // The nearest header row at or above row, or -1.
  int64_t headerAbove(int64_t row, int64_t count);
  void remember(node* e, int64_t first, int64_t last, bool atEnd, double y);

  AnyKey keyOf(int64_t i) const { return Key ? Key(i) : AnyKey(i); }
  // The selection pointer: Selected, else the lead of a multi-selection.
  int64_t* selection() { return Selected ? Selected : Selection ? &lead : nullptr; }
  const int64_t* selection() const { return Selected ? Selected : Selection ? &lead : nullptr; }
  bool isHeader(int64_t i) const { return Header && Header(i); }

  // The owner element of c's pass, or null outside a current frame.
  node* ownerIn(context* c);
};

// The List element's record, kept in its state's value binding.
struct listSpec {
  ListState* state = nullptr;
  int64_t count = 0;
  bool built = false;
};

// A List element showing count rows of s; Rows gives it its row builder.
Element List(Context& c, ListState* s, int64_t count);

// Builds the list for this pass: rows near the viewport as children of e.
// mode 0 is a list, 1 a table, 2 and 3 trees, 4 a grid.
void buildList(context& c, node* e, node* owner, ListState* s, int64_t n, Func<void(int64_t)> row, uint8_t mode);

// Lays a list element out at outer size w x h (list_layout.cpp).
void layoutList(node* n, float w, float h);
// Lays the list out again at scroll offset y, anchored on target's row.
void relayoutList(node* n, node* target, double y);

// The hooks the value-input step calls for lists and their rows.
void listInput(node* owner);
void listRowValueInput(node* row);

}  // namespace ui
