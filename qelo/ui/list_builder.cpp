// Building a list's pass: the frame record, the planned rows as keyed
// elements, the List element and its builder calls, and the focus hooks of
// a ListState.
#include <algorithm>
#include <any>

#include "base/errors.h"
#include "qelo/ui/dragdrop.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/list.h"
#include "qelo/ui/local.h"
#include "qelo/ui/modifiers.h"

namespace ui {

namespace {

constexpr int maxParentSteps = 1000;

Role rowRole(const listFrame& f) {
  if (f.grid) return 1;
  if (f.tree) return 28;
  return f.flat ? 24 : 29;
}

bool hovered(const node* n) {
  const engine& e = *n->c->rt;
  return std::find(e.hover.begin(), e.hover.end(), n->id) != e.hover.end();
}

// Selected rows look selected, a run of them as one block when rows touch;
// the others light up under the pointer.
void styleRow(listFrame& f, node* r, bool selected, bool above, bool below) {
  ListState& s = *f.s;
  const Theme* t = f.theme;
  if (!t) return;
  r->checked = selected ? 2 : 1;
  if (selected) {
    r->Background(t->Accent);
    r->TextColor(t->AccentText);
  } else {
    r->styleFn = [](node* n) {
      if (hovered(n) && n->c->theme) n->bg = n->c->theme->SurfaceHover;
    };
  }
  if (f.flat && !s.RoundRows) return;
  float top = selected && above ? 0 : t->Radius, bottom = selected && below ? 0 : t->Radius;
  r->radius = {top, top, bottom, bottom};
}

// The keyboard position of a multi-selection, on a row that is not selected.
void leadRing(node* r, node* owner) {
  r->paintAfterFn = [owner, radii = r->radius](Painter& p, Rect b) {
    const engine& e = *owner->c->rt;
    if (e.focused != owner->id || !e.windowFocused || !e.focusVisible) return;
    p.FocusRing(Rect{b.X + 3, b.Y + 3, b.W - 6, b.H - 6}, radii);
  };
}

}  // namespace

void listFrame::build(int64_t i) {
  ListState& st = *s;
  AnyKey key = st.keyOf(i);
  node* r = c->newElement(kindBox);
  c->rekey(r, key);
  r->shrink = 0;
  r->listRow = true;
  r->rowIndex = i;
  if (st.Label) r->label = st.Label(i);
  r->role = rowRole(*this);
  r->setPos = i + 1;
  r->setSize = n;

  rowBuild saved = rb;
  const state* rs = r->st;
  rb = rowBuild{this, i, key, rs && rs->clicks > 0 && rs->clickMods == 0, false, rs && rs->doubleClicks > 0};
  if (int64_t* sel = st.selection(); sel && !st.isHeader(i)) {
    r->flags |= flagClicks | flagHover | flagItem;
    rb.chosen = st.Selection ? st.Selection->has(key) : *sel == i;
    if (r->st) {
      if (auto* in = std::any_cast<listRowInput>(&r->st->valueBinding)) {
        *in = listRowInput{this, i};
      } else {
        r->st->valueBinding = listRowInput{this, i};
      }
    }
    if (!r->valueInput) {
      c->rt->inputs.push_back(r);
      r->valueInput = listRowValueInput;
    }
    auto selectedRow = [&](int64_t j) {
      return j >= 0 && j < n && !st.isHeader(j) && st.Selection->has(st.keyOf(j));
    };
    bool joined = st.Selection && rb.chosen && e->gapY <= 0;
    styleRow(*this, r, rb.chosen, joined && selectedRow(i - 1), joined && selectedRow(i + 1));
    if (st.Selection && *sel == i && !rb.chosen) leadRing(r, owner);
  }
  if (st.Reorder && !st.isHeader(i)) dragSource(r, i);
  rowBuild* outer = c->row;
  c->row = &rb;
  r->Children([&] {
    if (row) row(i);
  });
  c->row = outer;
  rb = saved;
  rows.push_back(listRow{i, std::move(key), r, 0});
}

// A row drag carries the rows chosen when it starts, so the producer asks
// the list's frame of that moment rather than this pass's.
void listFrame::dragSource(node* r, int64_t i) {
  r->flags |= flagDrags | flagHover;
  if (r->st) {
    r->st->dragFn = [s = s, i]() -> std::any { return s->frame.rowDragOf(i); };
  }
  engine& rt = *c->rt;
  if (rt.drag && rt.drag->src == r->id) rt.drag->elem = r;
  if (r->Dragging()) {
    r->opacity = 0.4f;
    r->opacitySet = true;
  }
}

rowDrag listFrame::rowDragOf(int64_t i) const {
  rowDrag d{s, dragged(i), {}, n};
  if (s->Key) {
    d.keys.reserve(d.rows.size());
    for (int64_t j : d.rows) d.keys.push_back(s->Key(j));
  }
  return d;
}

void listFrame::buildLate(int64_t i) {
  node* parent = c->parent;
  Theme* theme0 = c->theme;
  c->parent = e;
  c->theme = theme;
  build(i);
  c->parent = parent;
  c->theme = theme0;
  c->rt->late = true;
}

void buildList(context& c, node* e, node* owner, ListState* s, int64_t n, Func<void(int64_t)> row, uint8_t mode) {
  engine& rt = *c.rt;
  listFrame& f = s->frame;
  if (f.e && f.frame == rt.frame && f.pass == rt.pass) base::Panic("ui: a ListState shown by two Lists");
  std::vector<listRow> rows = std::move(f.rows);
  rows.clear();
  std::unordered_map<int64_t, int64_t> at = std::move(f.at);
  f = listFrame{};
  f.c = &c;
  f.e = e;
  f.owner = owner;
  f.s = s;
  f.n = std::max<int64_t>(n, 0);
  f.row = std::move(row);
  f.frame = rt.frame;
  f.pass = rt.pass;
  f.grid = mode == 4;
  f.tree = mode == 2 || mode == 3;
  f.flat = mode == 1 || mode == 3;
  f.theme = c.theme;
  f.rows = std::move(rows);
  f.at = std::move(at);
  if (rt.pass == 0) {
    s->editables = s->editablesNow;
    s->editablesNow = false;
    // A request is taken up in the pass after the key, or never: a row that
    // starts offering edits later must not open on an old key press.
    s->editAsked = false;
  }

  e->list = &f;
  owner->rowsOf = &f;
  if (owner->live()) elementOf(owner).Bind(s);
  s->sync(e, f.n);
  if (s->selection() && owner == e) e->flags |= flagFocusable;
  owner->choosesItems = s->selection() != nullptr;
  owner->chooseMany = s->Selection != nullptr;
  ListState::plan_ p = s->plan(e, f.n);
  e->Children([&] {
    for (int64_t i = p.first; i < p.end; ++i) f.build(i);
    auto [focused, ok] = s->focusedRow(e, f.n);
    bool extra = ok && (focused < p.first || focused >= p.end);
    if (extra) f.build(focused);
    // The row a drag started on stays built until the release, or its state
    // and with it the press would go and the drag could not end.
    auto [source, dragging] = s->dragSourceRow(e, f.n);
    bool held = dragging && (source < p.first || source >= p.end) && !(extra && source == focused);
    if (held) f.build(source);
    if (s->Header && f.n > 0) {
      int64_t h = s->headerAbove(p.anchor, f.n);
      if (h >= 0 && (h < p.first || h >= p.end) && !(extra && h == focused) &&
          !(held && h == source)) {
        f.build(h);
      }
    }
  });
  if (!owner->valueInput) {
    rt.inputs.push_back(owner);
    owner->valueInput = listInput;
  }
}

std::pair<int64_t, bool> ListState::dragSourceRow(node* e, int64_t n) {
  const engine& rt = *e->c->rt;
  if (!rt.drag || rt.drag->native) return {0, false};
  return rowOf(rt.drag->src, n);
}

std::pair<int64_t, bool> ListState::rowOf(uint64_t id, int64_t n) const {
  auto it = rows.find(id);
  if (it == rows.end()) return {0, false};
  int64_t row = it->second.row;
  if (Key && (row < 0 || row >= n || !(Key(row) == it->second.key))) {
    auto [found, ok] = find(it->second.key, row, n);
    if (!ok) return {0, false};
    row = found;
  }
  return {row, row >= 0 && row < n};
}

std::pair<int64_t, bool> ListState::focusedRow(node* e, int64_t n) {
  const engine& rt = *e->c->rt;
  if (rt.focused == 0 || rows.empty()) return {0, false};
  const ui::state* st = rt.stateOf(rt.focused);
  for (int step = 0;; ++step) {
    if (!st || st->parent == 0 || st->id == e->id || step == maxParentSteps) return {0, false};
    if (st->parent == e->id) break;
    st = rt.stateOf(st->parent);
  }
  return rowOf(st->id, n);
}

node* ListState::ownerIn(context* c) {
  if (!c || !c->rt) return nullptr;
  const engine& rt = *c->rt;
  if (rt.closed || !rt.inFrame || frame.c != c || frame.frame != rt.frame || frame.pass != rt.pass) return nullptr;
  return frame.owner;
}

bool ListState::Focused(const Context& pc) {
  node* o = ownerIn(pc.resolve());
  return o && o->live() && o->c->rt->focused == o->id && o->c->rt->windowFocused;
}

bool ListState::FocusWithin(const Context& pc) {
  node* o = ownerIn(pc.resolve());
  return o && o->FocusWithin();
}

bool ListState::Focus(const Context& pc) {
  node* o = ownerIn(pc.resolve());
  if (!o) return false;
  o->Focus();
  return true;
}

bool ListState::Shortcut(const Context& pc, Modifiers m, ui::Key k) {
  context* c = pc.resolve();
  if (!c) return false;
  c->rt->applyInputs();
  node* o = ownerIn(c);
  return o && o->Shortcut(m, k);
}

Element List(Context& pc, ListState* s, int64_t count) {
  context* c = pc.resolve();
  if (!c) return {};
  node* n = c->newElement(kindBox);
  n->flags |= flagScrollY | flagHover;
  if (n->st) {
    // Written over last pass's record in place: the record is too large
    // for std::any to hold without an allocation.
    if (auto* rec = std::any_cast<listSpec>(&n->st->valueBinding)) {
      *rec = listSpec{s, count, false};
    } else {
      n->st->valueBinding = listSpec{s, count, false};
    }
  }
  return elementOf(n);
}

Element Element::Rows(Func<void(ListRow)> fn) const {
  node* n = resolve();
  if (!n || !n->st) return *this;
  auto* rec = std::any_cast<listSpec>(&n->st->valueBinding);
  if (!rec || !rec->state) return *this;
  if (rec->built) base::Panic("ui: List.Rows called twice in one pass");
  rec->built = true;
  // The application's builder waits in the list's state, so the row builder
  // handed on is small enough to be held without an allocation.
  using builder = Func<void(ListRow)>;
  builder* app = coreLocal<builder>(n, "ui.listRows", [] { return builder(); });
  *app = std::move(fn);
  context* c = n->c;
  buildList(*c, n, n, rec->state, rec->count,
            [app, n](int64_t i) {
              context* c = n->c;
              ListRow r{c->rt->public_, i, elementOf(n), c->row && c->row->chosen};
              if (*app) (*app)(r);
            },
            0);
  return *this;
}

Element Element::ItemKey(std::function<AnyKey(int64_t)> fn) const {
  node* n = resolve();
  if (!n || !n->st) return *this;
  if (auto* rec = std::any_cast<listSpec>(&n->st->valueBinding); rec && rec->state) rec->state->Key = std::move(fn);
  return *this;
}

bool ListRow::Selected() const { return selected && Context && Context->resolve() && owner.resolve(); }

bool ListRow::ListFocused() const { return owner.FocusWithin(); }

// Only the build of this very row may answer: the request names a row by
// its key, and the row build in progress carries that key.
bool ListRow::OfferEdit() const {
  node* o = owner.resolve();
  listFrame* f = o ? o->rowsOf : nullptr;
  const rowBuild* rb = o ? o->c->row : nullptr;
  if (!f || !f->s || !rb || rb->f != f || rb->i != Index) return false;
  ListState& s = *f->s;
  s.editablesNow = true;
  if (!s.editAsked || !(rb->key == s.editKey)) return false;
  s.editAsked = false;
  return true;
}

}  // namespace ui
