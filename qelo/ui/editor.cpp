#include "qelo/ui/editor.h"

#include <algorithm>

#include "base/unicode.h"
#include "qelo/ui/clock.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/text_input_client.h"
#include "qelo/ui/textarea.h"
#include "qelo/ui/runes.h"

namespace ui {

namespace {

// A lone byte of a cut-off or stray sequence: one code point of one byte
// that does not decode.
bool strayByte(std::string_view s) { return s.size() == 1 && static_cast<unsigned char>(s[0]) >= 0x80; }

// A single line shows line breaks as spaces.
std::string flatten(std::string_view s) {
  std::string out(s);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return out;
}

std::string joinCRLF(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

}  // namespace

base::Time editor::now() const { return clk ? clk->Now() : base::Now(); }

std::pair<int64_t, int64_t> editor::span() const {
  if (sel.visualSelection) {
    if (sel.selected.empty()) return {sel.caret, sel.caret};
    return {sel.selected.front().Start, sel.selected.back().End};
  }
  return {std::min(sel.caret, sel.anchor), std::max(sel.caret, sel.anchor)};
}

void editor::edit(int64_t from, int64_t to, std::string_view text) {
  int64_t lo = std::clamp<int64_t>(std::min(from, to), 0, buf.n);
  int64_t hi = std::clamp<int64_t>(std::max(from, to), 0, buf.n);
  replacedParas r = buf.replace(lo, hi, text);
  if (area) area->edited(buf, r);
}

void editor::replace(int64_t from, int64_t to, std::string_view text) {
  std::string flat;
  if (!multiline) {
    flat = flatten(text);
    text = flat;
  }
  bool recorded = !undo.empty() && !password;
  // Stray bytes beside the edit may join what is inserted, or each other,
  // into whole characters. Code-point positions of the step then no longer
  // describe the change, so such a step keeps the whole text before it.
  int64_t lo = std::clamp<int64_t>(std::min(from, to), 0, buf.n), hi = std::clamp<int64_t>(std::max(from, to), 0, buf.n);
  // The step records where the edit really happens, not a range the caller
  // gave beyond the text.
  from = lo;
  to = hi;
  bool mayJoin = recorded && (text.empty() || !base::ValidUTF8(text)) &&
                 ((lo > 0 && strayByte(buf.slice(lo - 1, lo))) || (hi < buf.n && strayByte(buf.slice(hi, hi + 1))));
  std::string original = mayJoin ? undo.back().before(String()) : std::string();
  int64_t expected = buf.n - (hi - lo) + runesOf(text);
  if (recorded) {
    undoStep& step = undo.back();
    std::string removed = buf.slice(from, to);
    change* last = step.changes.empty() ? nullptr : &step.changes.back();
    if (last && removed.empty() && !last->app && from == last->at + runesOf(last->inserted)) {
      last->inserted += text;
    } else {
      step.changes.push_back({from, std::move(removed), std::string(text), false});
    }
  }
  edit(from, to, text);
  if (mayJoin && buf.n != expected) undo.back().changes.assign(1, change{0, std::move(original), String(), false});
  // Stray bytes on either side of the edit may have joined into one
  // character, leaving fewer code points than the sum of the parts.
  sel.caret = sel.anchor = std::min(from + runesOf(text), buf.n);
  sel.caretAffinity = sel.anchorAffinity = text::Downstream;
  sel.visualSelection = false;
  sel.selected.clear();
  if (recorded) {
    undoStep& step = undo.back();
    step.caretAfter = sel.caret;
    step.anchorAfter = sel.anchor;
    step.selectionAfter = sel;
  }
}

void editor::insert(std::string_view raw) {
  if (readOnly) return;
  std::string text = joinCRLF(raw);
  auto [lo, hi] = span();
  record(lo == hi && runesOf(text) == 1);
  std::vector<text::Range> rs = selectedRanges();
  if (rs.empty()) {
    replace(sel.caret, sel.caret, text);
  } else {
    for (size_t i = rs.size(); i-- > 0;) replace(rs[i].Start, rs[i].End, i == 0 ? std::string_view(text) : "");
  }
  hasDesired = false;
}

void editor::deleteRange(int64_t from, int64_t to) {
  if (from == to || readOnly) return;
  record(false);
  replace(from, to, "");
  hasDesired = false;
}

void editor::commitCompose() {
  bool had = !compose.empty();
  if (had) {
    std::string text = std::move(compose);
    compose.clear();
    if (compositionActive && composeStep) {
      composeStep = false;
      record(false);
    }
    replace(sel.caret, sel.caret, text);
  }
  composeCaret = 0;
  composeSelected = {};
  compositionActive = false;
  // The committed text is an edit the input method made: the document or
  // the variable hears of it as of any other.
  if (had && client) client->publish();
}

void editor::unbind() {
  value = nullptr;
  document = nullptr;
  onPaste = {};
  queue.clear();
}

void editor::process(context& c, node* n) {
  if (c.rt && c.rt->clk) clk = c.rt->clk;
  syncBuffer();
  std::vector<editEvent> events;
  events.swap(queue);
  // Whatever the events do to the caret, a text area shows it afterwards.
  if (!events.empty()) revealCaret();
  for (const editEvent& ev : events) {
    if (ev.replace) {
      sel.anchor = std::clamp<int64_t>(ev.from, 0, buf.n);
      sel.caret = std::clamp<int64_t>(ev.to, 0, buf.n);
    }
    switch (ev.kind) {
      case editKey:
        commitCompose();
        key(c, n ? n->st : nullptr, ev);
        break;
      case editText:
        compose.clear();
        insert(ev.text);
        break;
      case editCompose: {
        if (readOnly) break;
        compose = ev.text;
        composeCaret = std::clamp<int64_t>(ev.caret, 0, runesOf(compose));
        auto [lo, hi] = span();
        if (!compose.empty() && lo < hi) deleteRange(lo, hi);
        break;
      }
      case editCommand:
        commitCompose();
        command(c, ev.text);
        break;
      default:
        break;
    }
  }
  events.clear();
  if (queue.empty()) queue.swap(events);
  state* st = n ? n->st : nullptr;
  if (dragging && st && st->pressed && c.rt) {
    Point p = st->local(c.rt->pointerX, c.rt->pointerY);
    drag(p.X, p.Y);
  }
}

void editor::setText(std::string_view text) {
  compositionActive = false;
  if (!undo.empty()) {
    undoStep& step = undo.back();
    std::string earlier = step.before(String());
    step.changes.assign(1, change{0, std::move(earlier), std::string(text), true});
  }
  redo.clear();
  buf.set(text);
  sel.visualSelection = false;
  sel.selected.clear();
  sel.caret = std::clamp<int64_t>(sel.caret, 0, buf.n);
  sel.anchor = std::clamp<int64_t>(sel.anchor, 0, buf.n);
  if (!undo.empty()) {
    undoStep& step = undo.back();
    step.caretAfter = sel.caret;
    step.anchorAfter = sel.anchor;
    step.selectionAfter = sel;
  }
}

}  // namespace ui
