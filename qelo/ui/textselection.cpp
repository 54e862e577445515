// Selectable text: which texts are selectable and in which scope, their
// order, the press, drag and auto-scroll that make the cross-element
// selection, its keys and commands, and when it shows.
#include "qelo/ui/textselection.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "qelo/internal/text/text.h"
#include "qelo/ui/editor.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/node.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/state.h"
#include "qelo/ui/transform.h"

namespace ui {

namespace {

// A press on, or a key for, an element with any of these belongs to the
// element, so its texts select nothing across it.
constexpr uint32_t ownsInput = flagClicks | flagFocusable | flagEditable | flagUnselectable;
// Auto-scroll runs within this many points of a container's top or bottom
// edge, at half a point per point inside the band.
constexpr float scrollBand = 32;



// Clears both forms a selection can take, the visual ranges and the anchor-caret pair. Leaving the
// visual ranges would let the painter go on highlighting them, since it looks at those first.
void collapse(editor& ed, int64_t at) {
  ed.sel.visualSelection = false;
  ed.sel.selected.clear();
  ed.sel.caret = ed.sel.anchor = at;
  ed.sel.caretAffinity = ed.sel.anchorAffinity = text::Downstream;
}

int64_t lengthOf(const state* st) { return st->editor ? st->editor->n() : 0; }

// Returns 0 when the text takes input itself or when an ancestor that takes input comes before a
// selectable box. Each box is tested for being a scope first, so a selectable box that is also
// focusable still counts. With nested scopes the nearest one wins.
uint64_t scopeOf(const node* n) {
  if ((n->flags & (flagClicks | flagFocusable | flagUnselectable)) || n->inputFn) return 0;
  for (const node* p = n->parent; p; p = p->parent) {
    if (p->kind == kindBox && p->has(flagSelectable)) return p->id;
    if ((p->flags & ownsInput) || p->inputFn) return 0;
  }
  return 0;
}

// The position of a text among the collected texts of a scope; -1 when it
// is not one of them.
int64_t orderOf(const engine& e, uint64_t scope, uint64_t id) {
  // Counts only texts of this scope, in the order they were collected, so the result is meaningful
  // only between points of the same scope.
  int64_t i = 0;
  for (const state* t : e.texts) {
    if (t->textScope != scope) continue;
    if (t->id == id) return i;
    ++i;
  }
  return -1;
}

// Offsets are compared only within one text. Across texts the order alone decides, so offset 9 in
// the first text comes before offset 0 in the second.
bool before(const engine& e, uint64_t scope, textPoint p, textPoint q) {
  int64_t a = orderOf(e, scope, p.id), b = orderOf(e, scope, q.id);
  return a != b ? a < b : p.at < q.at;
}

// The text of the scope next to t in the given direction; none at the ends.
state* neighbour(const engine& e, uint64_t scope, uint64_t id, int dir) {
  state* prev = nullptr;
  bool found = false;
  for (state* t : e.texts) {
    if (t->textScope != scope) continue;
    // Reached only when looking forward, since a backward search returns as soon as it meets the
    // id.
    if (found) return dir > 0 ? t : nullptr;
    if (t->id == id) {
      if (dir < 0) return prev;
      found = true;
    }
    prev = t;
  }
  return nullptr;
}

std::pair<state*, state*> scopeEnds(const engine& e, uint64_t scope) {
  state *first = nullptr, *last = nullptr;
  for (state* t : e.texts) {
    if (t->textScope != scope) continue;
    if (!first) first = t;
    last = t;
  }
  return {first, last};
}

// Walks parents before children and siblings in order, which fixes the order of texts that
// selection and copying follow. Hiding is inherited. Hidden texts still get their layout refreshed
// but are left out of texts, so a selection cannot end in them.
void collect(engine& e, node* n, bool hidden) {
  if (n->has(flagInvisible) || n->leaving) hidden = true;
  state* st = n->st;
  if (n->kind == kindText && !inlineChild(n) && st && (st->flags & flagSelectable)) {
    // The editor hit-tests and moves through the very layout that is painted.
    if (editor* ed = st->editor.get()) {
      ed->layout = std::static_pointer_cast<text::Layout>(n->tl);
      ed->originX = n->border[3] + n->pad[3];
      ed->originY = n->border[0] + n->pad[0];
    }
    if (!hidden && !isDisabled(st)) e.texts.push_back(st);
  }
  for (node* ch = n->first; ch; ch = ch->next) collect(e, ch, hidden);
}

void prepareTree(engine& e, node* n) {
  prepareSelectableText(e, n);
  for (node* ch = n->first; ch; ch = ch->next) prepareTree(e, ch);
}

// The text painter asks this for the range to highlight.
bool paintedSelection(engine& e, node* n, text::Range& out) {
  state* st = n->st;
  if (!st || !st->editor || !textSelectionShown(e, st)) return false;
  const editorSelection& s = st->editor->sel;
  // Visual ranges are reduced to one span from the start of the first to the end of the last,
  // because the painter takes a single range.
  if (s.visualSelection) {
    if (s.selected.empty()) return false;
    out = {s.selected.front().Start, s.selected.back().End};
  } else {
    out = {std::min(s.caret, s.anchor), std::max(s.caret, s.anchor)};
  }
  return true;
}

}  // namespace

// Above the first line gives the start and below the last gives the end, whatever the horizontal
// position. Dragging past a paragraph therefore takes it whole.
textPoint textHit(state* st, float x, float y) {
  editor* ed = st->editor.get();
  if (!ed || !ed->layout) return {st->id, 0};
  Point p = st->local(x, y);
  if (p.Y < ed->originY) return {st->id, 0};
  if (p.Y >= ed->originY + ed->layout->Height) return {st->id, ed->n()};
  return {st->id, ed->hitPosition(p.X, p.Y).Index};
}

std::pair<int64_t, int64_t> textUnit(state* st, int64_t at, int64_t unit) {
  editor* ed = st->editor.get();
  if (!ed) return {at, at};
  if (unit == 2) return ed->buf.wordAt(at);
  if (unit == 3) return ed->lineEdges(at);
  return {at, at};
}

// A text outside any scope shows its selection only while it has the focus itself. Within a scope,
// focus on one enabled text is enough for the others to show theirs, since the selection runs
// across them.
bool textSelectionShown(const engine& e, const state* st) {
  if (!e.windowFocused || !st || isDisabled(st) || !(st->flags & flagSelectable)) return false;
  if (st->textScope == 0) return e.focused == st->id;
  if (e.selection.scope != st->textScope) return false;
  const state* f = e.stateOf(e.focused);
  return f && f->textScope == st->textScope && !isDisabled(f);
}

void prepareSelectableText(engine& e, node* n) {
  state* st = n->st;
  if (n->kind != kindText || !st) return;
  if (inlineChild(n)) {
    // The paragraph takes part instead.
    st->textScope = 0;
    return;
  }
  uint64_t scope = scopeOf(n);
  // The stored scope must still be the old one here, because textSelectionIncludes finds the text
  // by it. Assigning the new scope first would leave a selection pointing at a text that has left.
  if (st->textScope != 0 && st->textScope != scope) {
    if (e.selection.scope == st->textScope && e.textSelectionIncludes(st->id)) e.selection = {};
    if (st->editor) collapse(*st->editor, 0);
  }
  st->textScope = scope;
  if (scope != 0) n->flags |= flagSelectable;
  if (!n->has(flagSelectable)) return;
  bool made = !st->editor;
  if (made) {
    st->editor = std::make_shared<editor>();
    st->editor->multiline = true;
    st->editor->readOnly = true;
    st->editor->clk = e.clk;
  }
  editor& ed = *st->editor;
  // Changed text drops the whole selection that ran through it, as old offsets may lie past the
  // new end. The check for a new editor makes sure it is set up even when the text is empty.
  if (made || n->text != ed.source) {
    if (scope != 0 && e.selection.scope == scope && e.textSelectionIncludes(st->id)) e.selection = {};
    ed.source = n->text;
    ed.setText(n->text);
    collapse(ed, 0);
  }
  if ((e.focused == st->id || !ed.queue.empty()) && n->c) ed.process(*n->c, n);
}

namespace layoutHooks {
void prepareSelectable(node* n) {
  if (engine* e = engineOf(n)) prepareSelectableText(*e, n);
}
}  // namespace layoutHooks

void engine::prepareSelectable(node* root) {
  if (root) prepareTree(*this, root);
}

// Must run before syncTextSelection, which orders the ends by their place in texts. It only
// appends, so texts has to be empty beforehand or a text would be counted twice.
void engine::collectSelectable(node* root) {
  // Registered on use: a painter given a hook of its own keeps it.
  if (!textEditing().selection) textEditing().selection = paintedSelection;
  if (root) collect(*this, root, false);
}

// Copies the one cross-element selection into each text's own editor, where the painter reads it.
// Scoped editors are collapsed first, so texts that have dropped out of the selection lose their
// highlight.
void engine::syncTextSelection() {
  for (state* t : texts) {
    if (t->textScope != 0 && t->editor) collapse(*t->editor, 0);
  }
  if (selection.scope == 0) return;
  if (orderOf(*this, selection.scope, selection.anchor.id) < 0 ||
      orderOf(*this, selection.scope, selection.caret.id) < 0) {
    selection = {};
    return;
  }
  // Repeated here even if the pointer rests, since scrolling may have moved other text under it.
  if (selection.dragging && pressed) moveTextSelection(pointerX, pointerY);
  auto [from, to, nonEmpty] = textSelectionBounds();
  bool in = false;
  for (state* t : texts) {
    if (t->textScope != selection.scope || !t->editor) continue;
    if (t->id == from.id) in = true;
    if (!in) continue;
    int64_t n = lengthOf(t);
    editor& ed = *t->editor;
    // The first text runs from the start point, the last up to the end point, and those between
    // are taken whole. With lengths 5, 8 and 4 and a selection from 2 in the first to 3 in the
    // third, the ranges are 2..5, 0..8 and 0..3.
    ed.sel.anchor = t->id == from.id ? std::min(from.at, n) : 0;
    ed.sel.caret = t->id == to.id ? std::min(to.at, n) : n;
    if (t->id == to.id) break;
  }
}

std::tuple<textPoint, textPoint, bool> engine::textSelectionBounds() const {
  if (selection.scope == 0) return {};
  int64_t a = orderOf(*this, selection.scope, selection.anchor.id);
  int64_t c = orderOf(*this, selection.scope, selection.caret.id);
  if (a < 0 || c < 0) return {};
  // A positive difference means the caret lies before the anchor, so the two are swapped into
  // reading order. Ends in different texts count as non-empty even with no characters between
  // them; copying such a selection gives just the line break.
  int64_t d = a != c ? a - c : selection.anchor.at - selection.caret.at;
  if (d > 0) return {selection.caret, selection.anchor, true};
  return {selection.anchor, selection.caret, d != 0};
}

// Both end texts count, also when the selection is only a caret, so a change to the text holding
// the caret clears it too.
bool engine::textSelectionIncludes(uint64_t id) const {
  auto [from, to, nonEmpty] = textSelectionBounds();
  if (from.id == 0) return false;
  int64_t i = orderOf(*this, selection.scope, id);
  return i >= 0 && orderOf(*this, selection.scope, from.id) <= i && i <= orderOf(*this, selection.scope, to.id);
}

textPoint engine::textSelectionAt(uint64_t scope, float x, float y) {
  std::vector<uint64_t> hitChain;
  appendHitChain(x, y, hitChain);
  for (uint64_t id : hitChain) {
    state* s = stateOf(id);
    if (s && s->textScope == scope && s->editor && !isDisabled(s)) return textHit(s, x, y);
  }
  // The pointer is over no text of the scope, so the nearest visible line is taken. Measuring to
  // lines instead of whole boxes keeps the blank space after a short line from counting as text.
  state* best = nullptr;
  float bestDist = 0;
  for (state* t : texts) {
    if (t->textScope != scope || !(t->vw > 0) || !(t->vh > 0) || !t->editor || !t->editor->layout) continue;
    const editor& ed = *t->editor;
    for (const text::Line& line : ed.layout->Lines) {
      Rect r = transformRect(t->world, Rect{t->x + ed.originX + line.X, t->y + ed.originY + line.Y, line.Width,
                                            line.Height});
      // Clips the line to the visible part of its text, so a line scrolled out of view cannot
      // attract the pointer.
      float left = std::max(r.X, t->vx), right = std::min(r.X + r.W, t->vx + t->vw);
      float top = std::max(r.Y, t->vy), bottom = std::min(r.Y + r.H, t->vy + t->vh);
      // A line of an empty paragraph has no width and still takes the pointer.
      if (!(right >= left) || !(bottom > top)) continue;
      float dx = x < left ? left - x : x > right ? x - right : 0;
      float dy = y < top ? top - y : y > bottom ? y - bottom : 0;
      // The squared distance is enough for comparing: 3 across and 4 down gives 25. On a tie the
      // earlier line stays.
      float dist = dx * dx + dy * dy;
      if (!best || dist < bestDist) {
        best = t;
        bestDist = dist;
      }
    }
  }
  return best ? textHit(best, x, y) : textPoint{};
}

bool engine::pressTextSelection(state* st, Modifiers m, int64_t count) {
  return pressTextSelection(st, pointerX, pointerY, m, count);
}

bool engine::pressTextSelection(state* st, float x, float y, Modifiers m, int64_t clicks) {
  if (!st || isDisabled(st)) return false;
  uint64_t scope = st->textScope;
  // A selectable container has no editor and no scope of its own, so its id serves as the scope. A
  // press on its empty area can then start a selection in the nearest text.
  if (scope == 0 && !st->editor && (st->flags & flagSelectable)) scope = st->id;
  if (scope == 0) return false;
  std::vector<uint64_t> hitChain;
  appendHitChain(x, y, hitChain);
  for (uint64_t id : hitChain) {
    if (id == scope) break;
    if (state* s = stateOf(id); s && (s->flags & flagUnselectable)) return false;
  }
  textPoint p = textSelectionAt(scope, x, y);
  state* target = stateOf(p.id);
  if (!target) return false;

  // Shift moves only the caret and keeps the anchor, provided the anchor's text is still
  // collected. Otherwise the press starts afresh.
  if (selection.scope == scope && (m & ModShift) && orderOf(*this, scope, selection.anchor.id) >= 0) {
    selection.caret = p;
  } else {
    selection = textSelection{.scope = scope, .anchor = p, .caret = p};
  }
  selection.unit = std::min<int64_t>(clicks, 3);
  selection.dragging = true;
  selection.hasDesired = false;
  if (selection.unit > 1) {
    auto [from, to] = textUnit(target, p.at, selection.unit);
    selection.anchor = {p.id, from};
    selection.caret = {p.id, to};
  }
  // Remembers the unit first pressed, which moveTextSelection needs to keep it selected when the
  // drag turns round.
  selection.start = {selection.anchor, selection.caret};

  // The press now belongs to the text the selection started in.
  st->pressed = false;
  focused = p.id;
  focusVisible = false;
  pressed = target;
  // Set after the flag of st was cleared, since both may be the same text and the other order
  // would end the press at once.
  target->pressed = true;
  target->pressMods = m;
  if (target->editor) target->editor->dragging = false;
  requestFrame();
  return true;
}

void engine::moveTextSelection(float x, float y) {
  if (selection.scope == 0) return;
  textPoint p = textSelectionAt(selection.scope, x, y);
  state* target = stateOf(p.id);
  if (!target) return;
  if (selection.unit <= 1) {
    selection.caret = p;
    return;
  }
  // A word or line drag keeps the unit first pressed and grows by whole
  // units towards the pointer.
  auto [from, to] = textUnit(target, p.at, selection.unit);
  // In "one two three" a double click on "two" starts with 4..7. Dragging to 10 gives anchor 4 and
  // caret 13; dragging back to 1 puts the anchor at 7 and the caret at 0, so "two" stays selected
  // both ways.
  if (!before(*this, selection.scope, p, selection.start[0])) {
    selection.anchor = selection.start[0];
    selection.caret = {p.id, to};
    if (before(*this, selection.scope, selection.caret, selection.start[1])) selection.caret = selection.start[1];
  } else {
    selection.anchor = selection.start[1];
    selection.caret = {p.id, from};
  }
}

void engine::scrollTextSelection() {
  if (!selection.dragging || !pressed) return;
  state* s = pressed;
  // Climbs to the nearest element that scrolls vertically. The step limit ends the walk even if
  // the parent links should form a loop.
  for (size_t steps = 0; s && !(s->flags & flagScrollY) && steps <= states.size(); ++steps) s = stateOf(s->parent);
  if (!s || !(s->flags & flagScrollY)) return;
  float y = s->local(pointerX, pointerY).Y, h = s->h;
  float dy = 0;
  // At 20 points from the top the step is -(32 - 20) / 2 = -6. Beyond the edge the distance is
  // capped at the band, so a step is never more than 16 points.
  if (y < scrollBand) {
    dy = -std::min(scrollBand - y, scrollBand) * 0.5f;
  } else if (h - y < scrollBand) {
    dy = std::min(scrollBand - (h - y), scrollBand) * 0.5f;
  }
  // Asking for another frame keeps the scroll going while the pointer is held still, and stops
  // once scrollBy reports no movement.
  if (dy != 0 && scrollBy(s, 0, dy)) animating = true;
}

bool engine::textSelectionKey(Modifiers m, ui::Key k) { return textSelectionKey(stateOf(focused), m, k); }

bool engine::textSelectionKey(state* st, Modifiers m, ui::Key k) {
  if (!st || st->textScope == 0) return false;
  // True means the key is used up. A disabled text swallows it, so it does not go on to do
  // something elsewhere.
  if (isDisabled(st)) return true;
  uint64_t scope = st->textScope;
  if (m == commandModifier && k == letterKey('a')) return textSelectionCommand(st, "selectAll");
  if (m == commandModifier && k == letterKey('c')) return textSelectionCommand(st, "copy");
  if (selection.scope != scope || orderOf(*this, scope, selection.caret.id) < 0) {
    textPoint p{st->id, st->editor ? st->editor->sel.caret : 0};
    selection = textSelection{.scope = scope, .anchor = p, .caret = p};
  }
  state* t = stateOf(selection.caret.id);
  if (!t || !t->editor) return true;
  editor& ed = *t->editor;
  Modifiers rest = m & ~ModShift;
  bool cmd = (rest & commandModifier) != 0;
  // A reference into the selection, so the assignments below move its caret end directly and leave
  // the anchor where it is.
  textPoint& caret = selection.caret;
  bool up = k == platform::KeyUp, down = k == platform::KeyDown;

  if (((up || down) && rest == commandModifier) ||
      ((k == platform::KeyHome || k == platform::KeyEnd) && rest == ModControl)) {
    auto [first, last] = scopeEnds(*this, scope);
    caret = up || k == platform::KeyHome ? textPoint{first->id, 0} : textPoint{last->id, lengthOf(last)};
    selection.hasDesired = false;
    return true;
  }
  // At the start of a text the caret steps to the end of the previous one. In the first text there
  // is none, and the key falls through to the editor below.
  if (k == platform::KeyLeft && caret.at == 0 && !cmd) {
    if (state* prev = neighbour(*this, scope, t->id, -1)) {
      caret = {prev->id, lengthOf(prev)};
      selection.hasDesired = false;
      return true;
    }
  }
  if (k == platform::KeyRight && caret.at >= ed.n() && !cmd) {
    if (state* next = neighbour(*this, scope, t->id, 1)) {
      caret = {next->id, 0};
      selection.hasDesired = false;
      return true;
    }
  }
  if ((up || down) && !cmd) {
    text::Layout* l = ed.layout.get();
    if (!l) return true;
    auto [cx, cy, hgt] = l->Caret(caret.at);
    // Remembered at the first vertical move and kept until another kind of move, so passing
    // through a short line does not lose the column. The text's own position is included, so it
    // also holds in a neighbour with another left edge.
    if (!selection.hasDesired) {
      selection.desiredX = t->x + ed.originX + cx;
      selection.hasDesired = true;
    }
    // Aims at the middle of the next row. With a caret at 20 of height 20, down aims at 50; in a
    // layout 40 tall that lies outside, so the move goes on into the next text.
    float target = cy + 0.5f * hgt + (up ? -hgt : hgt);
    if (target >= 0 && target <= l->Height) {
      caret = {t->id, l->IndexAt(selection.desiredX - t->x - ed.originX, target)};
      return true;
    }
    state* u = neighbour(*this, scope, t->id, up ? -1 : 1);
    text::Layout* ul = u && u->editor ? u->editor->layout.get() : nullptr;
    if (!ul) {
      caret = {t->id, up ? 0 : ed.n()};
      return true;
    }
    // Enters the neighbour at its nearest row: just inside the bottom when moving up, at the top
    // when moving down.
    float uy = up ? ul->Height - 1 : 0;
    caret = {u->id, ul->IndexAt(selection.desiredX - u->x - u->editor->originX, uy)};
    return true;
  }
  // Any other key moves the caret as the text's own editor would, from a
  // collapsed selection so that the move is not taken by the selection.
  collapse(ed, std::min(caret.at, ed.n()));
  ed.key(c, t, ui::editEvent{.kind = editKey, .mods = m, .key = k});
  caret = {t->id, ed.sel.caret};
  selection.hasDesired = false;
  return true;
}

bool engine::textSelectionCommand(const std::string& name) { return textSelectionCommand(stateOf(focused), name); }

bool engine::textSelectionCommand(state* st, const std::string& name) {
  if (!st || st->textScope == 0) return false;
  if (isDisabled(st)) return true;
  uint64_t scope = st->textScope;
  if (name == "copy") {
    auto [from, to, nonEmpty] = textSelectionBounds();
    // With nothing selected the command is still used up, but the clipboard keeps what it had.
    if (!nonEmpty || selection.scope != scope) return true;
    std::string out;
    bool in = false, first = true;
    for (state* t : texts) {
      if (t->textScope != scope || !t->editor) continue;
      if (t->id == from.id) in = true;
      if (!in) continue;
      int64_t n = lengthOf(t);
      int64_t a = t->id == from.id ? std::min(from.at, n) : 0;
      int64_t b = t->id == to.id ? std::min(to.at, n) : n;
      // A line break goes between texts but not after the last, so "Tray" and "Paper" are copied
      // as two lines with nothing trailing.
      if (!first) out += '\n';
      out += t->editor->buf.slice(a, b);
      first = false;
      if (t->id == to.id) break;
    }
    if (host) host->writeClipboard(out);
  } else if (name == "selectAll") {
    auto [firstText, lastText] = scopeEnds(*this, scope);
    if (firstText) {
      selection = textSelection{.scope = scope, .anchor = {firstText->id, 0}, .caret = {lastText->id, lengthOf(lastText)}};
      requestFrame();
    }
  }
  return true;
}

bool engine::textSelectionMenu(state* st, float x, float y) {
  if (!st || st->textScope == 0) return false;
  textPoint p = textHit(st, x, y);
  auto [from, to, nonEmpty] = textSelectionBounds();
  uint64_t scope = st->textScope;
  // A point on either end counts as inside. Opening the menu there keeps the selection for its
  // commands, while elsewhere it moves the caret to the point.
  bool inside = nonEmpty && !before(*this, scope, p, from) && !before(*this, scope, to, p);
  if (!(textSelectionShown(*this, st) && inside)) selection = textSelection{.scope = scope, .anchor = p, .caret = p};
  focused = st->id;
  focusVisible = false;
  requestFrame();
  return true;
}

// Acts on this text's own editor and leaves the engine's selection alone, so it suits a text
// without a scope. In a scoped text the next syncTextSelection would collapse it again.
void engine::selectAllText(state* st) {
  if (!st || !st->editor) return;
  editor& ed = *st->editor;
  ed.sel = editorSelection{};
  ed.sel.caret = ed.n();
}

}  // namespace ui
