// What a list does with the pointer and the keyboard: single and multiple
// selection by click, moving and extending the selection with keys, select
// all, submitting, type-ahead, and where a dragged row would be dropped.
#include <algorithm>

#include "base/strings.h"
#include "base/unicode.h"
#include "qelo/internal/platform/surface.h"
#include "qelo/ui/dragdrop.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/list.h"
#include "qelo/ui/modifiers.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/theme.h"

namespace ui {

namespace {

// The modifier of the standard shortcuts: Command.
constexpr Modifiers shortcutMods = ModCommand;

constexpr ui::Key keyF2 = platform::KeyF1 + 1;

// The first count code points of s.
std::string_view prefix(std::string_view s, size_t count) {
  size_t at = 0;
  for (size_t k = 0; k < count && at < s.size(); ++k) at += std::max<size_t>(base::DecodeRune(s.substr(at)).width, 1);
  return s.substr(0, at);
}

}  // namespace

bool KeySet::clear() {
  bool had = !keys.empty();
  keys.clear();
  return had;
}

bool KeySet::has(const AnyKey& key) const { return keys.count(key) != 0; }

bool KeySet::set(const AnyKey& key, bool on) { return on ? keys.emplace(key, true).second : keys.erase(key) != 0; }

int64_t KeySet::size() const { return int64_t(keys.size()); }

// Both notices tell the application through its change and submit
// handlers and build the pass again so the new selection shows this frame.
void listFrame::changed() {
  engine& rt = *c->rt;
  if (state* st = owner->st) {
    st->changed = true;
    st->changeDelivered = false;
    if (!st->noticeQueued) {
      rt.notices.push_back(st);
      st->noticeQueued = true;
    }
  }
  rt.consumed = true;
}

void listFrame::submitted() {
  engine& rt = *c->rt;
  if (state* st = owner->st) {
    if (rt.inFrame) {
      st->submitted = true;
      st->submitDelivered = false;
    } else {
      st->pendingSubmit = true;
    }
    if (!st->noticeQueued) {
      rt.notices.push_back(st);
      st->noticeQueued = true;
    }
  }
  rt.consumed = true;
}

void listFrame::click(int64_t i, Modifiers mods) {
  if (!s->Selection) {
    choose(i);
  } else if (mods & ModShift) {
    extend(i);
  } else if (mods & shortcutMods) {
    toggle(i);
  } else {
    choose(i);
  }
}

void listFrame::choose(int64_t i) {
  if (Selector* sel = s->Selection) {
    if (!(sel->size() == 1 && sel->has(s->keyOf(i)))) {
      sel->clear();
      sel->set(s->keyOf(i), true);
      changed();
    }
  }
  lead(i, true);
}

void listFrame::toggle(int64_t i) {
  Selector& sel = *s->Selection;
  AnyKey key = s->keyOf(i);
  sel.set(key, !sel.has(key));
  changed();
  lead(i, true);
}

// A Shift extension replaces only the previous Shift range: rows chosen
// outside it stay selected.
void listFrame::extend(int64_t i) {
  ListState& st = *s;
  if (st.pivot < 0 || st.pivot >= n || st.isHeader(st.pivot)) {
    choose(i);
    return;
  }
  Selector& sel = *st.Selection;
  int64_t e = std::clamp<int64_t>(st.pivot + st.span, 0, n - 1);
  int64_t lo = std::min(st.pivot, i), hi = std::max(st.pivot, i);
  int64_t oldLo = std::min(st.pivot, e), oldHi = std::max(st.pivot, e);
  bool change = false;
  for (int64_t j = oldLo; j <= oldHi; ++j) {
    if ((j < lo || j > hi) && !st.isHeader(j)) change = sel.set(st.keyOf(j), false) || change;
  }
  for (int64_t j = lo; j <= hi; ++j) {
    if (!st.isHeader(j)) change = sel.set(st.keyOf(j), true) || change;
  }
  if (change) changed();
  st.span = i - st.pivot;
  lead(i, false);
}

void listFrame::lead(int64_t i, bool setPivot) {
  ListState& st = *s;
  int64_t* cur = st.selection();
  if (cur && *cur != i) {
    *cur = i;
    if (cur == st.Selected || !st.Selection) {
      changed();
    } else {
      c->rt->consumed = true;
    }
  }
  if (setPivot) {
    st.pivot = i;
    st.span = 0;
  }
  st.ScrollIntoView(i);
}

int64_t listFrame::step(int64_t from, int64_t d) const {
  for (int64_t j = from + d; j >= 0 && j < n; j += d) {
    if (!s->isHeader(j)) return j;
  }
  return -1;
}

int64_t listFrame::page(int64_t dir) const {
  ListState& st = *s;
  const int64_t* sel = st.selection();
  int64_t cur = sel ? *sel : -1;
  double H = e->st ? e->st->h : 0;
  if (cur < 0 || cur >= n || !st.laidOut || !(H > 0)) return step(-1, 1);
  double y = std::max(0.0, st.heights.top(cur, st.gap) + double(dir) * H);
  int64_t r = st.heights.rowAt(y, st.gap);
  int64_t target = r;
  if (dir > 0 && st.first <= cur && cur < st.last) target = st.last;
  if (dir < 0 && st.first < cur && cur <= st.last) target = st.first;
  target = std::clamp<int64_t>(target, 0, n - 1);
  if (!st.isHeader(target)) return target;
  int64_t j = step(target, dir);
  return j >= 0 ? j : step(target, -dir);
}

void listFrame::navigate() {
  ListState& st = *s;
  if (st.Label) owner->flags |= flagList;
  if (n == 0) return;
  enum action { none, moveTo, extendTo };
  action act = none;
  ui::Key key = 0;
  for (ui::Key k : {platform::KeyDown, platform::KeyUp, platform::KeyHome, platform::KeyEnd, platform::KeyPageDown,
                    platform::KeyPageUp}) {
    if (owner->Shortcut(0, k)) act = moveTo, key = k;
    if (st.Selection && owner->Shortcut(ModShift, k)) act = extendTo, key = k;
  }
  bool all = st.Selection && owner->Shortcut(shortcutMods, platform::KeyA);
  int64_t* sel = st.selection();
  int64_t cur = sel ? *sel : -1;
  bool valid = cur >= 0 && cur < n;
  bool enter = owner->Shortcut(0, platform::KeyEnter);
  // F2 is the list's only while its rows can be edited.
  bool edit = st.editables && (owner->Shortcut(0, keyF2) || enter);
  if (edit && valid && !st.isHeader(cur)) {
    st.editKey = st.keyOf(cur);
    st.editAsked = true;
    st.ScrollIntoView(cur);
  } else if (enter && valid) {
    submitted();
  }

  if (act != none) {
    int64_t target = -1;
    if (key == platform::KeyHome) target = step(-1, 1);
    if (key == platform::KeyEnd) target = step(n, -1);
    if (key == platform::KeyPageUp) target = page(-1);
    if (key == platform::KeyPageDown) target = page(1);
    if (key == platform::KeyUp) target = valid ? step(cur, -1) : step(-1, 1);
    if (key == platform::KeyDown) target = step(std::max<int64_t>(cur, -1), 1);
    if (target < 0) {
      if (valid) st.ScrollIntoView(cur);
    } else if (act == moveTo) {
      choose(target);
    } else {
      extend(target);
    }
  }
  if (all) {
    bool change = false;
    for (int64_t j = 0; j < n; ++j) {
      if (!st.isHeader(j)) change = st.Selection->set(st.keyOf(j), true) || change;
    }
    if (change) changed();
  }
  if (st.Label && owner->st && owner->st->typing) {
    if (int64_t t = typed(owner->st->typed); t >= 0) choose(t);
  }
}

// Repeating one letter steps through the rows starting with it; a longer
// text keeps the current row while it still matches.
int64_t listFrame::typed(const std::string& text) const {
  if (text.empty() || !s->Label) return -1;
  const int64_t* sel = s->selection();
  int64_t cur = sel ? *sel : -1;
  bool repeated = std::all_of(text.begin(), text.end(), [&](char ch) { return ch == text[0]; });
  std::string_view match = repeated ? std::string_view(text).substr(0, 1) : std::string_view(text);
  int64_t start = repeated ? (cur < 0 ? 0 : cur + 1) : std::max<int64_t>(cur, 0);
  size_t runes = base::RuneCount(match);
  for (int64_t k = 0; k < n; ++k) {
    int64_t j = (start + k) % n;
    std::string label = s->Label(j);
    if (base::RuneCount(label) < runes || s->isHeader(j)) continue;
    if (base::EqualFold(prefix(label, runes), match)) return j;
  }
  return -1;
}

std::vector<int64_t> listFrame::dragged(int64_t i) const {
  const ListState& st = *s;
  if (!st.Selection || !st.Selection->has(st.keyOf(i))) return {i};
  std::vector<int64_t> rows;
  for (int64_t j = 0; j < n; ++j) {
    if (!st.isHeader(j) && st.Selection->has(st.keyOf(j))) rows.push_back(j);
  }
  return rows;
}

int64_t listFrame::dropAt(float y) const {
  const engine& rt = *c->rt;
  int64_t below = -1, above = -1;
  for (const auto& [id, r] : s->rows) {
    const state* st = rt.stateOf(id);
    if (!st || s->isHeader(r.row)) continue;
    float mid = st->y + st->h / 2;
    if (mid > y) {
      if (below < 0 || r.row < below) below = r.row;
    } else if (above < 0 || r.row > above) {
      above = r.row;
    }
  }
  if (below >= 0) return below;
  return above < 0 ? 0 : std::min(above + 1, n);
}

}  // namespace ui

namespace ui {

namespace {

// The dragged rows where they stand now: found again by key, or by index
// while the row count is unchanged for a list without keys. Empty when a
// row is gone, so a drop never moves rows other than the dragged ones.
std::vector<int64_t> currentRows(const ListState& s, const rowDrag& d, int64_t n) {
  std::vector<int64_t> rows;
  if (d.keys.empty()) {
    if (d.n != n) return {};
    return d.rows;
  }
  rows.reserve(d.keys.size());
  for (size_t k = 0; k < d.keys.size(); ++k) {
    auto [row, ok] = s.find(d.keys[k], k < d.rows.size() ? d.rows[k] : 0, n);
    if (!ok || row < 0 || row >= n) return {};
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The line before row at: above the built row at, else below row at - 1.
void insertionLine(ListState* s, int64_t at, Painter& p, Rect b) {
  const listFrame& f = s->frame;
  const node* e = f.e;
  if (!e) return;
  float gap = std::max(0.0f, e->gapY);
  float line = 0;
  bool found = false;
  for (const listRow& r : f.rows) {
    if (r.i == at) {
      line = r.e->y - gap / 2;
      found = true;
      break;
    }
  }
  for (size_t k = 0; !found && k < f.rows.size(); ++k) {
    if (f.rows[k].i == at - 1) {
      line = f.rows[k].e->y + f.rows[k].e->h + gap / 2;
      found = true;
    }
  }
  const Theme* th = p.Theme();
  if (!found || !th) return;
  float x = b.X + e->border[3] + e->pad[3];
  float w = b.W - e->pad[1] - e->pad[3] - e->border[1] - e->border[3];
  p.Fill(Rect{x + 4, line - 1, w - 4, 2}, th->Accent, 1);
  p.Fill(Rect{x, line - 4, 8, 8}, th->Accent, 4);
}

}  // namespace

void listFrame::reorder() {
  ListState& st = *s;
  if (!st.Reorder || !e) return;
  e->flags |= flagReorder;
  state* es = e->st;
  if (!es) return;
  es->accepts = [s = s](const std::any& v) {
    const auto* d = std::any_cast<rowDrag>(&v);
    return d && d->s == s;
  };
  engine& rt = *c->rt;
  std::any held;
  float px = 0, py = 0;
  bool dropped = false;
  if (es->hasDropped) {
    held = std::move(es->droppedValue);
    es->droppedValue.reset();
    es->hasDropped = false;
    px = es->dropX;
    py = es->dropY;
    dropped = true;
  }
  const auto* d = std::any_cast<rowDrag>(&held);
  if (!dropped && rt.drag && !rt.drag->canceled && !rt.drag->native && rt.drag->over == es->id) {
    // Read in place: a drag frame copies nothing.
    d = std::any_cast<rowDrag>(&rt.drag->value);
    px = rt.pointerX;
    py = rt.pointerY;
  }
  if (!d || d->s != s) return;
  int64_t at = dropAt(es->local(px, py).Y + es->y);
  if (!dropped) {
    e->paintAfterFn = [s = s, at](Painter& p, Rect b) { insertionLine(s, at, p, b); };
    return;
  }
  std::vector<int64_t> rows = currentRows(st, *d, n);
  if (rows.empty()) return;
  if (rows.size() == 1 && (at == rows[0] || at == rows[0] + 1)) return;
  st.Reorder(std::move(rows), at);
  c->rt->consumed = true;
}

// Keys move the selection of a selectable list, and dragged rows drop into
// any list that reorders; a disabled list takes neither.
void listInput(node* owner) {
  listFrame* f = owner->rowsOf;
  if (!f || !f->s || !owner->live() || disabledNow(owner)) return;
  if (f->s->selection()) f->navigate();
  f->reorder();
}

}  // namespace ui
