// The table: column arrangement and widths, the header with its sort, move,
// resize and fit behaviour, and the rows built through the list machinery.
#include "qelo/ui/table.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/list.h"
#include "qelo/ui/local.h"
#include "qelo/ui/modifiers.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/path.h"
#include "qelo/ui/value_input.h"
#include "qelo/ui/widgets.h"

namespace ui {

namespace {

// Floor for every width that goes through bounded, even when a column asks for less.
constexpr float minColumn = 16;
// How far the pointer must travel before a press on a header becomes a move.
constexpr float moveThreshold = 4;
constexpr Cursor resizeCursor = 5;

// The lower limits are applied last and win: with MaxWidth 50 and MinWidth 80 the result is 80. A
// MaxWidth of 0 means no upper limit.
float bounded(const TableColumn& col, float w) {
  if (col.MaxWidth > 0) w = std::min(w, col.MaxWidth);
  return std::max({w, col.MinWidth, minColumn});
}

// What one pass of one table shares between its header and its rows.
struct tableBuild {
  context* c = nullptr;
  node* table = nullptr;
  ListState* s = nullptr;
  std::vector<TableColumn> cols;
  TableCell cell;
  tableDrag* drag = nullptr;
  // Display position to index into cols, as arranged for this pass.
  std::vector<int64_t> order;
  // Cells of the column waiting to be fitted. They are nodes of the current pass, so table empties
  // the list at the start of each one.
  std::vector<node*> fitCells;
  // def is the floor for columns without a set width; space is one step of the theme's spacing.
  float def = 0, space = 0;
};

// One cell per column in display order, keyed by the column so that its
// state follows the column when it moves.
void cellRow(tableBuild& b, Role role, std::vector<node*>* made, const Func<void(int64_t)>& content) {
  context& c = *b.c;
  const std::vector<TableColumn>& cols = b.cols;
  const TableLayout& layout = b.s->Columns;
  for (int64_t k : b.order) {
    const TableColumn& col = cols[size_t(k)];
    node* n = c.newElement(kindBox);
    c.rekey(n, AnyKey(col.id()));
    n->Row();
    float py = b.space * 1.5f, px = b.space * 2.5f;
    n->pad = {py, px, py, px};
    n->align = AlignCenter;
    n->shrink = 0;
    n->flags |= flagClipX | flagClipY;
    n->role = role;
    // A set width makes the cell rigid. Otherwise it takes an equal share of the free space from a
    // zero basis, but never less than the floor that TableLayout::width reports, so header and
    // rows line up.
    if (layout.setWidth(col) > 0) {
      n->width = points(layout.width(col, b.def));
    } else {
      n->Grow(1)->BasisPercent(0);
      n->shrink = 1;
      n->minW = points(std::max(col.MinWidth, b.def));
    }
    if (col.Align == AlignCenter || col.Align == AlignEnd) n->justify = col.Align;
    n->Children([&] { content(k); });
    // While a fit is pending, the cells built for that column are gathered for tableFit to
    // measure.
    if (!b.drag->fit.empty() && b.drag->fit == col.id()) b.fitCells.push_back(n);
    if (made) made->push_back(n);
  }
}

// Takes the node's single styleFn slot; headerDrag empties it again while a header is being moved.
void hoverColour(node* n, Color over) {
  n->styleFn = [over](node* m) {
    if (m->Hovered()) m->bg = over;
  };
}

// Sorting: a click flips the sorted column or sorts ascending by another.
void sortable(tableBuild& b, node* cell, const TableColumn& col) {
  SortOrder* sort = b.s->Sort;
  if (!sort || !col.Sortable) return;
  const Theme& t = themeOf(*b.c);
  // 0 is unsorted, 1 ascending, 2 descending.
  cell->sort = sort->Column == col.id() ? (sort->Descending ? 2 : 1) : 0;
  cell->flags |= flagClicks | flagHover;
  hoverColour(cell, t.SurfaceHover);
  node* table = b.table;
  // Queued rather than run here: Clicked is asked later, after headerDrag has had its chance to
  // clear the clicks of a finished move. col points into the build record's cols, which outlives
  // this call.
  b.c->rt->afterInputs.push_back(inputAction{cell, [cell, sort, table, col = &col] {
    if (!cell->Clicked()) return;
    // Clicking one header twice gives ascending, then descending; clicking another starts at
    // ascending again.
    if (sort->Column == col->id()) {
      sort->Descending = !sort->Descending;
    } else {
      sort->Column = col->id();
      sort->Descending = false;
    }
    if (table->st) reportChange(table->st);
  }});
}

// The strip at a header cell's right edge that resizes the column by
// dragging and fits it to its content on a double click.
void resizeHandle(tableBuild& b, node* cell, const std::vector<node*>& cells, size_t pos) {
  context& c = *b.c;
  const Theme& t = themeOf(c);
  node* h = nullptr;
  cell->Children([&] {
    h = c.newElement(kindBox);
    h->flags |= flagAbsolute | flagHover;
    // Pinned to the top, right and bottom; the left stays unset, so the width below decides how
    // far the strip reaches into the cell.
    h->inset = {points(0), points(0), points(0), length{}};
    h->width = points(b.space * 2);
    h->cursor = resizeCursor;
    h->role = 1;
  });
  bool lit = h->Hovered() || h->Pressed();
  Color line = lit ? t.Accent : t.Border;
  // A line one unit wide on the right edge, over the middle half of the height.
  h->paintFn = [line](Painter& p, Rect r) { p.Fill(Rect{r.X + r.W - 1, r.Y + r.H / 4, 1, r.H / 2}, line, 0); };

  const std::vector<TableColumn>& cols = b.cols;
  const TableColumn& col = cols[size_t(b.order[pos])];
  ListState& s = *b.s;
  auto [dx, dy, pressed] = h->Dragged();
  if (dx != 0) {
    // The columns before this one keep the widths they show now, so only
    // this column's edge moves.
    for (size_t j = 0; j < pos; ++j) {
      const TableColumn& before = cols[size_t(b.order[j])];
      // A flexible column would give or take space as this one changes, so it is pinned to its
      // laid-out width first. Columns that already have a set width are left alone.
      if (s.Columns.setWidth(before) <= 0 && cells[j]->st) setColumnWidth(s, before, cells[j]->st->w);
    }
    // A flexible column starts from the width it shows: laid out at 120 and dragged by 5, it is
    // saved as 125, within its limits.
    float now = s.Columns.setWidth(col) > 0 ? s.Columns.width(col, b.def) : (cell->st ? cell->st->w : 0);
    setColumnWidth(s, col, now + dx);
  }
  // Only records the request; the cells are measured later, in tableFit::apply.
  if (h->DoubleClicked()) b.drag->fit = col.id();
}

// Pressing and dragging a header: past the threshold the header follows
// the pointer and swaps places with the neighbours it passes.
void headerDrag(tableBuild& b, node* cell, const std::vector<node*>& cells, const TableColumn& col) {
  tableDrag& d = *b.drag;
  auto [dx, dy, pressed] = cell->Dragged();
  if (pressed) {
    // A press on another header starts from a clean record, so no distance is carried over.
    if (d.id != col.id()) {
      d = tableDrag{};
      d.id = col.id();
    }
    d.dx += dx;
    // Stays set until release, so moving back within the threshold does not end the move.
    if (!d.moving && std::fabs(d.dx) > moveThreshold) d.moving = true;
    if (d.moving) {
      // Has to come before the inset is set, because a swap changes d.dx by the neighbour's width.
      moveColumn(*b.c, *b.s, d, cells, b.order, b.cols);
      const Theme& t = themeOf(*b.c);
      cell->inset[3] = points(d.dx);
      cell->Background(t.SurfacePressed);
      // Drops the hover style from sortable, which would otherwise paint over the pressed
      // background.
      cell->styleFn = nullptr;
      cell->Opacity(0.9f);
    }
  } else if (d.id == col.id()) {
    bool moved = d.moving;
    // Ends the move but keeps a fit that is still pending.
    d = tableDrag{.fit = d.fit};
    // The release of a move is no click: it must not sort too.
    if (moved && cell->st) cell->st->clicks = 0;
  }
}

// cells and b.order run in the same display order, so one position serves both. sortable comes
// first because headerDrag may undo its hover style. Fixed columns can be sorted but neither moved
// nor resized.
void tableHeader(tableBuild& b, const std::vector<node*>& cells) {
  for (size_t pos = 0; pos < cells.size(); ++pos) {
    node* cell = cells[pos];
    const TableColumn& col = b.cols[size_t(b.order[pos])];
    sortable(b, cell, col);
    if (col.Fixed) continue;
    headerDrag(b, cell, cells, col);
    resizeHandle(b, cell, cells, pos);
  }
}

// Hands back the row, which table ties to the body's scrolling, and its cells, which tableHeader
// needs complete before it adds any behaviour.
void headerRow(tableBuild& b, node*& row, std::vector<node*>& cells) {
  context& c = *b.c;
  const Theme& t = themeOf(c);
  row = c.newElement(kindBox);
  row->Row();
  row->height = points(b.space * 8);
  row->shrink = 0;
  row->align = AlignStretch;
  row->flags |= flagClipX | flagClipY;
  row->role = 24;
  SortOrder* sort = b.s->Sort;
  row->Children([&] {
    cellRow(b, 26, &cells, [&](int64_t k) {
      const TableColumn& col = b.cols[size_t(k)];
      node* title = c.newElement(kindText);
      title->text = col.Title;
      title->SingleLine();
      title->FontWeight(600);
      title->TextColor(t.TextMuted);
      if (sort && col.Sortable && sort->Column == col.id()) sortArrow(c, sort->Descending);
    });
  });
}

void dataRow(tableBuild& b, int64_t i) {
  context& c = *b.c;
  const Theme& t = themeOf(c);
  ListState& s = *b.s;
  node* r = c.newElement(kindBox);
  r->Row();
  r->minH = points(b.space * 8);
  r->align = AlignStretch;
  r->role = 1;
  // A section header is one padded row without column cells; the callback is asked for column 0
  // only.
  if (s.isHeader(i)) {
    float py = b.space * 1.5f, px = b.space * 2.5f;
    r->pad = {py, px, py, px};
    r->align = AlignCenter;
    r->Background(t.Surface);
    r->FontWeight(600);
    r->Children([&] { b.cell(i, 0); });
    return;
  }
  // The row gets its own hover colour only when the list has no selection of either kind.
  if (!s.Selected && !s.Selection) {
    r->flags |= flagHover;
    if (s.RoundRows) r->radius = {t.Radius, t.Radius, t.Radius, t.Radius};
    hoverColour(r, t.SurfaceHover);
  }
  r->Children([&] { cellRow(b, 25, nullptr, [&](int64_t k) { b.cell(i, k); }); });
}

}  // namespace

// A width saved by the user wins over the column's own, except for fixed columns. A result of 0 or
// less means the column is flexible.
float TableLayout::setWidth(const TableColumn& col) const {
  if (!col.Fixed) {
    if (auto it = Widths.find(col.id()); it != Widths.end()) return it->second;
  }
  return col.Width;
}

// For a flexible column this is its floor, not the width it ends up with.
float TableLayout::width(const TableColumn& col, float def) const {
  float w = setWidth(col);
  if (w <= 0) return std::max(col.MinWidth, def);
  return bounded(col, w);
}

// Fixed columns keep their index and the others fill the gaps, saved ones first. With A, B, C, D
// where B is fixed and a saved order of D, A, the queue is D, A, C and the result D, B, A, C.
// Saved names that match no column are ignored, and repeated ones count once.
std::vector<int64_t> TableLayout::arrange(const std::vector<TableColumn>& cols) const {
  const int64_t n = int64_t(cols.size());
  std::vector<bool> taken(size_t(n), false);
  std::vector<int64_t> queue;
  queue.reserve(size_t(n));
  for (const std::string& id : Order) {
    for (int64_t k = 0; k < n; ++k) {
      if (cols[size_t(k)].id() != id) continue;
      // Only the first column of an identity answers to a saved entry.
      if (!cols[size_t(k)].Fixed && !taken[size_t(k)]) {
        taken[size_t(k)] = true;
        queue.push_back(k);
      }
      break;
    }
  }
  for (int64_t k = 0; k < n; ++k) {
    if (!cols[size_t(k)].Fixed && !taken[size_t(k)]) queue.push_back(k);
  }
  std::vector<int64_t> out;
  out.reserve(size_t(n));
  size_t next = 0;
  // The queue holds each movable column exactly once, so next cannot run past its end.
  for (int64_t k = 0; k < n; ++k) out.push_back(cols[size_t(k)].Fixed ? k : queue[next++]);
  return out;
}

void setColumnWidth(ListState& s, const TableColumn& col, float w) {
  std::map<std::string, float> widths = s.Columns.Widths;
  widths[col.id()] = bounded(col, w);
  s.Columns.Widths = std::move(widths);
}

// Swaps with at most one neighbour per call, once the drag passes half of that neighbour's width.
// With a neighbour 100 wide and dx at 60, the columns swap and dx becomes -40: the cell's own
// place moved by 100, so it stays under the pointer, and -40 is too little to swap straight back.
void moveColumn(context& c, ListState& s, tableDrag& drag, const std::vector<node*>& cells,
                const std::vector<int64_t>& order, const std::vector<TableColumn>& cols) {
  const size_t n = order.size();
  size_t i = n;
  for (size_t k = 0; k < n; ++k) {
    if (cols[size_t(order[k])].id() == drag.id) {
      i = k;
      break;
    }
  }
  if (i == n || cells.size() != n) return;
  // A cell without state counts as 0 wide, which the tests below take as no swap.
  auto widthAt = [&](size_t k) { return cells[k]->st ? cells[k]->st->w : 0.0f; };
  size_t target;
  float w;
  if (drag.dx > 0 && i + 1 < n && (w = widthAt(i + 1)) > 0 && drag.dx > 0.5f * w) {
    target = i + 1;
    // A fixed neighbour blocks the move, and dx is left as it was.
    if (cols[size_t(order[target])].Fixed) return;
    drag.dx -= w;
  } else if (drag.dx < 0 && i > 0 && (w = widthAt(i - 1)) > 0 && -drag.dx > 0.5f * w) {
    target = i - 1;
    if (cols[size_t(order[target])].Fixed) return;
    drag.dx += w;
  } else {
    return;
  }
  std::vector<std::string> ids;
  ids.reserve(n);
  // Saves the whole order by name, fixed columns included; arrange passes over those.
  for (int64_t k : order) ids.push_back(cols[size_t(k)].id());
  std::swap(ids[i], ids[target]);
  s.Columns.Order = std::move(ids);
  if (c.rt) c.rt->consumed = true;
}

node* sortArrow(context& c, bool descending) {
  const Theme& t = themeOf(c);
  node* n = c.newElement(kindBox);
  float side = t.Space(2.5f);
  n->width = n->height = points(side);
  n->shrink = 0;
  n->margin[3] = t.Space(1);
  Color muted = t.TextMuted;
  n->paintFn = [descending, muted](Painter& p, Rect r) {
    // Y grows downwards, so a middle point at 0.7 makes the chevron point down for descending, and
    // 0.3 makes it point up.
    float top = descending ? 0.3f : 0.7f, mid = descending ? 0.7f : 0.3f;
    Path chevron;
    chevron.MoveTo(r.X + 0.1f * r.W, r.Y + top * r.H)
        .LineTo(r.X + 0.5f * r.W, r.Y + mid * r.H)
        .LineTo(r.X + 0.9f * r.W, r.Y + top * r.H);
    p.StrokePath(chevron, 1.5f, muted);
  };
  return n;
}

// Runs once per record: measures the gathered cells by content alone, gives them all the widest
// result and saves it for later passes.
void tableFit::apply() {
  if (done) return;
  done = true;
  // Withdraws the request, so the next pass does not gather and fit again.
  if (drag) drag->fit.clear();
  float widest = 0;
  for (node* cell : cells) {
    // The content alone decides: no set width, no flexible share or floor.
    cell->width = length{};
    cell->minW = length{};
    cell->basis = length{};
    cell->grow = 0;
    // The cached intrinsic size was taken under the old constraints and must be measured afresh.
    // The second loop clears it again for the new width.
    cell->intrOK = 0;
    widest = std::max(widest, intrinsic(cell, true));
  }
  for (node* cell : cells) {
    cell->width = points(widest);
    cell->grow = 0;
    cell->shrink = 0;
    cell->intrOK = 0;
  }
  if (layout) {
    std::map<std::string, float> widths = layout->Widths;
    // Saved as measured; TableLayout::width applies the column's limits when it reads the value.
    widths[id] = widest;
    layout->Widths = std::move(widths);
  }
}

namespace layoutHooks {
// The done check lets layout call this repeatedly for a node while only the first call does the
// work.
void applyColumnFit(node* n) {
  if (n->colFit && !n->colFit->done) n->colFit->apply();
}
}  // namespace layoutHooks

// Builds the header first and the body after it, both from one tableBuild kept in the table's
// local state. The order within matters: columns, spacing and default width have to be in the
// record before the columns are arranged, the total is summed and any cell is built.
node* table(context& c, ListState* state, const std::vector<TableColumn>& cols, int64_t rows, TableCell cell,
            uint8_t kind) {
  const Theme& t = themeOf(c);
  node* tn = c.newElement(kindBox);
  tn->widget = kind == 3 ? "OutlineTable" : "Table";
  tn->role = kind == 3 ? 27 : 23;
  tn->flags |= flagClipX | flagClipY | flagFocusable | flagNoFocusRing;
  // Without state there is nowhere to keep the build record, so the bare element is returned.
  if (!tn->st) return tn;

  // The build record outlives the pass's view call: layout builds late
  // rows through it.
  tableBuild& b = *coreLocal<tableBuild>(tn, "build", [] { return tableBuild{}; });
  b.c = &c;
  b.table = tn;
  if (state) {
    b.s = state;
  } else {
    // Without a list state from the caller, the table keeps its own from pass to pass, so column
    // widths and order are remembered.
    auto* own = coreLocal<std::unique_ptr<ListState>>(tn, "rows", [] { return std::make_unique<ListState>(); });
    b.s = own->get();
  }
  b.cols = cols;
  b.cell = std::move(cell);
  b.drag = coreLocal<tableDrag>(tn, "drag", [] { return tableDrag{}; });
  b.fitCells.clear();
  b.space = t.Space(1);
  b.def = t.Space(15);
  b.order = b.s->Columns.arrange(b.cols);
  // Flexible columns count with their floor: one column set to 100 and two flexible ones with a
  // floor of 60 give a row width of 220.
  float total = 0;
  for (int64_t k : b.order) total += b.s->Columns.width(b.cols[size_t(k)], b.def);

  tn->Children([&] {
    node* header = nullptr;
    std::vector<node*> headerCells;
    headerRow(b, header, headerCells);
    tableHeader(b, headerCells);
    coreDivider(c);
    node* body = c.newElement(kindBox);
    body->flags |= flagScrollY | flagHover;
    body->widget = "List";
    body->Grow(1)->BasisPercent(0);
    body->role = 1;
    body->RowWidth(total);
    // Keeps the header's columns above the body's when the body scrolls sideways.
    header->ScrollWith(body);
    buildList(c, body, tn, b.s, rows, [bp = &b](int64_t i) { dataRow(*bp, i); }, kind);
  });

  // Checked after the children are built, so a double click found by resizeHandle in this pass
  // already counts.
  if (!b.drag->fit.empty()) {
    tableFit* fit = coreLocal<tableFit>(tn, "fit", [] { return tableFit{}; });
    *fit = tableFit{b.drag->fit, b.fitCells, &b.s->Columns, b.drag, false};
    tn->colFit = fit;
  }
  // Drawn after the content, so that rows do not cover the ring, and only while the table itself
  // has a visible focus in a focused window.
  tn->paintAfterFn = [tn](Painter& p, Rect r) {
    const engine* e = tn->c && tn->c->rt ? tn->c->rt : nullptr;
    if (!e || e->focused != tn->id || !e->windowFocused || !e->focusVisible) return;
    p.FocusRing(r, {0, 0, 0, 0});
  };
  return tn;
}

// Returns an empty element when no build context can be resolved.
Element Table(Context& pc, ListState* state, const std::vector<TableColumn>& cols, int64_t rows, TableCell cell) {
  context* c = pc.resolve();
  if (!c) return {};
  return elementOf(table(*c, state, cols, rows, std::move(cell), 1));
}

}  // namespace ui
