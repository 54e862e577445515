// Tables: a virtual list whose rows are split into columns under a header
// that scrolls sideways with the body. Users resize, fit, move and sort the
// columns; the arrangement and the sort order live in the application's
// ListState (Columns, Sort), which the table only ever replaces.
//
//   ui::SortOrder sort{"name"};
//   jobs.Sort = &sort;
//   ui::Table(c, &jobs, {{.Title = "Name", .ID = "name", .Sortable = true}, {.Title = "Pages", .Width = 80}},
//             int64_t(model.jobs.size()), [&](int64_t row, int64_t col) { ... });
//   if (table.Changed()) resort(model.jobs, sort);
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qelo/ui/element.h"
#include "qelo/ui/func.h"
#include "qelo/ui/types.h"

namespace ui {

struct context;
struct node;
class ListState;

struct TableColumn {
  std::string Title;
  std::string ID;        // empty: the title is the identity
  float Width = 0;       // 0 or less: flexible
  float MinWidth = 0;
  float MaxWidth = 0;    // 0 or less: none
  ui::Align Align = 0;   // 1 centre, 2 end, else start
  bool Sortable = false;
  bool Fixed = false;    // never moved, resized or fitted

  const std::string& id() const { return ID.empty() ? Title : ID; }
};

// The user's arrangement. The table replaces Order and Widths rather than
// writing into them, so a copy the application keeps stays as it was.
struct TableLayout {
  std::vector<std::string> Order;         // column identities in display order
  std::map<std::string, float> Widths;    // user widths by column identity

  // The display order as indices into cols.
  std::vector<int64_t> arrange(const std::vector<TableColumn>& cols) const;
  // The width to show col at; def is a flexible column's default.
  float width(const TableColumn& col, float def) const;
  // The declared width, or the saved one of a column that is not fixed; 0
  // or less means flexible.
  float setWidth(const TableColumn& col) const;
};

struct SortOrder {
  std::string Column;  // a column identity
  bool Descending = false;
};

// A header drag in progress, kept in the table element's state.
struct tableDrag {
  std::string id;  // the column whose header is pressed
  float dx = 0;    // the header's offset from its place
  bool moving = false;
  std::string fit;  // a column to fit to its content, empty for none
};

// A pending fit to content, hung on the table node for its layout.
struct tableFit {
  std::string id;
  std::vector<node*> cells;
  TableLayout* layout = nullptr;
  tableDrag* drag = nullptr;
  bool done = false;

  // Gives the collected cells their widest max-content width and stores it
  // as the column's user width; runs once.
  void apply();
};

using TableCell = Func<void(int64_t row, int64_t col)>;

// A table of rows rows; cell builds one cell's contents, col being the index
// in cols (not the display position). A null state keeps a private one, so
// sorting is off and the arrangement stays inside the table.
Element Table(Context& c, ListState* state, const std::vector<TableColumn>& cols, int64_t rows, TableCell cell);
// kind 1 is a table, 3 an outline table.
node* table(context& c, ListState* state, const std::vector<TableColumn>& cols, int64_t rows, TableCell cell,
            uint8_t kind);

// Stores a user width for col, within its bounds, in a fresh copy of the
// state's widths.
void setColumnWidth(ListState& s, const TableColumn& col, float w);

// Swaps the dragged column with its neighbour once the drag has passed half
// of the neighbour's laid-out width; cells are the header cells in display
// order.
void moveColumn(context& c, ListState& s, tableDrag& drag, const std::vector<node*>& cells,
                const std::vector<int64_t>& order, const std::vector<TableColumn>& cols);

// The sort indicator: a chevron up, or down when descending.
node* sortArrow(context& c, bool descending);

}  // namespace ui
