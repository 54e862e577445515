// The input-method client of built-in text inputs, and the adapter through
// which the window's input method reaches an element's client.
#include "qelo/ui/text_input_client.h"

#include <algorithm>

#include "base/unicode.h"
#include "qelo/internal/text/boundaries.h"
#include "qelo/ui/editor.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/textarea.h"
#include "qelo/internal/text/system.h"
#include "qelo/ui/transform.h"
#include "qelo/ui/runes.h"

namespace ui {

namespace {

// Whole code points of s that fit in the first units UTF-16 units; a count
// that splits a surrogate pair rounds down.
int64_t runesInUnits(std::string_view s, int64_t units) {
  return runesOf(s.substr(0, base::UTF16ToByteOffset(s, units)));
}

// The range ordered, with negative offsets counted as 0.
std::pair<int64_t, int64_t> ordered(platform::TextRange r) {
  return {std::max<int64_t>(0, std::min(r.Start, r.End)), std::max<int64_t>(0, std::max(r.Start, r.End))};
}

platform::TextRange units(int64_t a, int64_t b) { return {static_cast<int>(a), static_cast<int>(b)}; }

// Each invalid byte as its own U+FFFD, as the rest of the toolkit counts them.
std::string validText(std::string s) {
  // Valid text goes back as it came; only text with invalid bytes pays for the round trip through
  // code points.
  if (base::ValidUTF8(s)) return s;
  return base::FromRunes(base::ToRunes(s));
}

}  // namespace

// ---- offsets

int64_t widgetTextInput::virtualRune(int64_t u) const {
  // The virtual text has three zones: buffer up to the caret, composition, rest of the buffer. An
  // offset in the last zone is looked up without the composition's units and gets its code points
  // added back. With "abcd", the caret at 2 and a composition of one character of two units, unit
  // 4 gives 2 + 1 = 3, and unit 5 gives buffer offset 3 plus 1, so 4.
  const buffer& b = ed->buf;
  int64_t c = ed->sel.caret;
  int64_t cu = b.utf16At(std::clamp<int64_t>(c, 0, b.n));
  if (ed->compose.empty() || u <= cu) return b.runeAtUTF16(u);
  int64_t ku = countUnits(ed->compose);
  if (u <= cu + ku) return c + runesInUnits(ed->compose, u - cu);
  return b.runeAtUTF16(u - ku) + runesOf(ed->compose);
}

// The inverse over the same three zones, clamped to the buffer. In the example above, code point 3
// is the composition's end and gives 2 + 2 = 4 units; code point 4 gives buffer unit 3 plus 2, so
// 5.
int64_t widgetTextInput::virtualUnits(int64_t r) const {
  const buffer& b = ed->buf;
  int64_t c = ed->sel.caret;
  int64_t k = runesOf(ed->compose);
  if (ed->compose.empty() || r <= c) return b.utf16At(std::clamp<int64_t>(r, 0, b.n));
  int64_t cu = b.utf16At(std::clamp<int64_t>(c, 0, b.n));
  if (r <= c + k) return cu + utf16Prefix(ed->compose, r - c);
  return b.utf16At(std::clamp<int64_t>(r - k, 0, b.n)) + countUnits(ed->compose);
}

// ---- bringing the editor up to date, and handing edits on

void widgetTextInput::prepare() {
  ed->syncBuffer();
  // Without an engine there is nothing to run the queue with, so the keys stay queued. The same
  // holds below when the element's state is gone or now holds another editor.
  if (processing || ed->queue.empty() || !rt) return;
  state* st = rt->stateOf(id);
  if (!st || st->editor.get() != ed) return;
  processing = true;
  // Clears the flag on every way out of the function, an exception included; a flag left set would
  // keep later queries from running the queue.
  struct done {
    bool& flag;
    ~done() { flag = false; }
  } reset{processing};
  // process() takes a node, but a query arrives outside the element's build and has none to offer.
  // A blank one that carries only the state stands in for it.
  node blank;
  blank.st = st;
  ed->process(rt->c, &blank);
  publish();
}

// The bound variable is not written here; the edit is only noted as unsaved. nativeValue keeps
// what the variable held before the first unsaved edit, so it is taken only while nativeDirty is
// still false. With the variable at "ab", typing c and then d leaves nativeValue at "ab".
void widgetTextInput::publish() {
  ed->publishBuffer();
  if (ed->value && *ed->value != ed->String()) {
    if (!ed->nativeDirty) ed->nativeValue = *ed->value;
    ed->nativeDirty = true;
  }
  if (rt) rt->blinkStart = rt->now();
}

text::Layout* widgetTextInput::layout() const {
  // Text areas keep a layout per paragraph and are answered through ed->area instead. The pointer
  // returned stays the editor's; callers use it at once and do not keep it.
  if (ed->area || !ed->layout) return nullptr;
  bool stale = ed->layoutVersion != ed->buf.version || ed->layoutCompose != ed->compose ||
               ed->layoutPassword != ed->password || ed->layoutGeneration != text::Shared().Generation();
  if (!stale) return ed->layout.get();
  // Edits the input method made since the last frame: shape what it now shows.
  text::Params p = ed->layout->Params;
  // The other parameters are copied from the last layout, so that only the text and its spans
  // differ from what the last frame showed.
  ed->displayTextInto(p.Text);
  p.Spans = ed->password ? std::string() : ed->rangeSpans(0, ed->buf.n).first;
  text::Layout* l = ed->shapeInput(p);
  // Notes what was just shaped, in the fields that the staleness test above compares.
  ed->layoutVersion = ed->buf.version;
  ed->layoutCompose = ed->compose;
  ed->layoutPassword = ed->password;
  return l;
}

std::pair<int64_t, int64_t> widgetTextInput::bounds() const { return ed->span(); }

// Drops the composition's text without committing it, so a caller must have put the text into the
// buffer, or mean to discard it, before calling.
void widgetTextInput::endComposition() {
  ed->compose.clear();
  ed->compositionActive = false;
  ed->composeCaret = 0;
  ed->composeSelected = {};
  ed->hasDesired = false;
  ed->revealCaret();
}

// ---- queries

std::tuple<std::string, platform::TextRange> widgetTextInput::TextForRange(platform::TextRange r) {
  // The client is shared and can outlive its editor, whose destructor sets ed to null. Each public
  // method therefore tests it first and answers empty.
  if (!ed) return {};
  prepare();
  auto [lo, hi] = ordered(r);
  const std::string& k = ed->compose;
  // Offsets of a password input count from the start of the composition, not of the virtual text.
  // With "ab" composed after "secret", asking for {0, 10} gives "ab" and {0, 2}; the buffer's
  // length does not show.
  if (ed->password) {
    // Only the composition is ever handed out of a password input.
    size_t b0 = base::UTF16ToByteOffset(k, lo), b1 = base::UTF16ToByteOffset(k, hi);
    std::string_view v(k);
    return {std::string(v.substr(b0, b1 - b0)),
            units(int64_t(base::UTF16Len(v.substr(0, b0))), int64_t(base::UTF16Len(v.substr(0, b1))))};
  }
  // Going to code points and back snaps the range to whole characters, and the caller learns the
  // range really served. In an "a" followed by a two-unit character, {1, 2} becomes code points 1
  // and 1, so the answer is empty with {1, 1}.
  int64_t rs = virtualRune(lo), re = virtualRune(hi);
  platform::TextRange actual = units(virtualUnits(rs), virtualUnits(re));
  const buffer& b = ed->buf;
  std::string out;
  // Up to three pieces are joined: buffer before the caret, composition, buffer after it. For
  // "abcd" with "xy" at 2 and code points 1 to 5, they are "b", "xy" and, with the composition's
  // length taken off, the slice 2 to 3, "c".
  if (!k.empty()) {
    int64_t c = ed->sel.caret, n = runesOf(k);
    if (rs < c) out += b.slice(rs, std::min(re, c));
    if (rs < c + n && re > c) {
      std::u32string runes = base::ToRunes(k);
      int64_t from = std::max<int64_t>(0, rs - c), to = std::min(n, re - c);
      out += base::FromRunes(std::u32string_view(runes).substr(size_t(from), size_t(to - from)));
    }
    if (re > c + n) out += b.slice(std::max(c, rs - n), re - n);
  } else if (rs == 0 && re == b.n) {
    out = b.string();
  } else {
    out = b.slice(rs, re);
  }
  // An invalid byte counts as one unit in the offsets, and U+FFFD is one unit too, so the text
  // handed out stays as long as the range reported with it.
  return {validText(std::move(out)), actual};
}

platform::TextSelection widgetTextInput::Selection() {
  if (!ed) return {};
  prepare();
  // During a composition the selection is the one the input method set inside its marked text,
  // moved to where that text starts. It is never reported as reversed.
  if (!ed->compose.empty()) {
    int64_t at = ed->password ? 0 : ed->buf.utf16At(ed->sel.caret);
    return {units(at + ed->composeSelected.Start, at + ed->composeSelected.End), false};
  }
  // Without a composition, neither the caret nor the length of a password is reported.
  if (ed->password) return {};
  int64_t c = ed->sel.caret;
  auto [a, b] = bounds();
  std::vector<text::Range> ranges = ed->selectedRanges();
  if (ranges.size() > 1) {
    // Several ranges (bidirectional text): the one holding the caret.
    std::tie(a, b) = std::pair<int64_t, int64_t>{c, c};
    for (const text::Range& x : ranges) {
      if (x.Start <= c && c <= x.End) {
        std::tie(a, b) = std::pair<int64_t, int64_t>{x.Start, x.End};
        break;
      }
    }
  }
  // Reversed means that the caret sits at the start of a selection that is not empty: anchor 5 and
  // caret 2 give {2, 5}, reversed.
  return {units(ed->buf.utf16At(a), ed->buf.utf16At(b)), c == a && a != b};
}

std::optional<platform::TextRange> widgetTextInput::MarkedRange() {
  if (!ed) return std::nullopt;
  prepare();
  // The text decides, not compositionActive: a composition that is open but has no text yet has no
  // marked range.
  if (ed->compose.empty()) return std::nullopt;
  int64_t at = ed->password ? 0 : ed->buf.utf16At(ed->sel.caret);
  return units(at, at + countUnits(ed->compose));
}

std::tuple<platform::RectF, platform::TextRange, bool> widgetTextInput::BoundsForRange(platform::TextRange r) {
  if (!ed) return {};
  prepare();
  const std::tuple<platform::RectF, platform::TextRange, bool> none{};
  state* st = rt ? rt->stateOf(id) : nullptr;
  if (!st || st->editor.get() != ed) return none;
  auto [lo, hi] = ordered(r);
  int64_t c = ed->sel.caret;
  // A password's box is placed at the composition's caret, whatever range was asked for.
  int64_t ri = ed->password ? c + ed->composeCaret : virtualRune(lo);
  text::Layout* l = nullptr;
  int64_t local = ri;
  float yOff = 0;
  if (ed->area) {
    if (ed->area->version == 0) return none;
    // A text area answers from the paragraph holding the range's start.
    const buffer& b = ed->buf;
    int64_t k = runesOf(ed->compose);
    // Virtual to buffer offset: a place inside the composition maps to the caret, one after it
    // loses the composition's length. With the caret at 2 and two code points composed, 3 becomes
    // 2 and 5 becomes 3.
    int64_t bi = std::clamp<int64_t>(ri <= c ? ri : std::max(c, ri - k), 0, b.n);
    int64_t para = b.para(bi);
    l = ed->area->paraLayout(*ed, para);
    local = ri - b.start(para);
    // The composition is shown in the caret's paragraph, so offsets there keep it. In a later
    // paragraph it lies before the paragraph's start and must come off.
    if (k > 0 && b.para(std::clamp<int64_t>(c, 0, b.n)) < para) local -= k;
    yOff = float(ed->area->top(para) - ed->area->scroll);
  } else {
    l = layout();
  }
  if (!l) return none;
  int64_t idx = std::clamp<int64_t>(local, 0, int64_t(l->Runes.size()));
  // Only the caret's own place takes the caret's affinity, which picks the side at a line wrap or
  // a change of direction.
  text::Affinity aff = ri == c + ed->composeCaret ? ed->sel.caretAffinity : text::Downstream;
  auto [x, y, h] = l->CaretAt({idx, aff});
  float dx = ed->originX - ed->scrollX, dy = ed->originY + yOff;
  // The answer for an empty range: a caret one point wide.
  Rect box{x + dx, y + dy, 1, h};
  int64_t us = virtualUnits(ri);
  platform::TextRange actual = units(us, us);
  if (hi > lo && idx < int64_t(l->Runes.size())) {
    // At most the first character of the range: the input method places its
    // candidate window from it.
    text::Boundaries g;
    g.Reset(l->Runes);
    // Stops at the end of the first grapheme or of the range, whichever comes first. idx counts
    // from the layout's start and ri in the virtual text; adding idx - ri converts to the layout's
    // count, and ri - idx converts back below.
    int64_t end = std::min(g.NextGrapheme(idx), virtualRune(hi) + idx - ri);
    std::vector<text::Rect> rs = l->SelectionVisual(idx, end, false);
    if (!rs.empty()) {
      box = Rect{rs[0].X + dx, rs[0].Y + dy, rs[0].W, rs[0].H};
      actual = units(us, virtualUnits(end + ri - idx));
    }
  }
  // Box and element are both in the element's own coordinates, so visible means that they overlap;
  // touching an edge is not enough.
  bool visible = box.Y + box.H > 0 && box.Y < st->h && box.X + box.W > 0 && box.X < st->w;
  if (ed->password) {
    int64_t ku = countUnits(ed->compose);
    actual = units(std::min(lo, ku), std::min(hi, ku));
  }
  return {platform::RectF{box.X, box.Y, box.W, box.H}, actual, visible};
}

std::optional<int> widgetTextInput::IndexForPoint(double x, double y) {
  if (!ed) return std::nullopt;
  prepare();
  if (ed->password) return std::nullopt;
  if (ed->area) {
    if (ed->area->version == 0) return std::nullopt;
    float ax = float(x) - ed->originX;
    // A text area scrolls vertically, a single-line input horizontally; each adds its own scroll
    // back to the point.
    double ay = (y - ed->originY) + ed->area->scroll;
    return static_cast<int>(virtualUnits(ed->area->hitPosition(*ed, ax, ay, true).first));
  }
  text::Layout* l = layout();
  if (!l) return std::nullopt;
  text::CaretPosition p = l->PositionAt(float(x) - ed->originX + ed->scrollX, float(y) - ed->originY);
  return static_cast<int>(virtualUnits(p.Index));
}

// ---- edits

void widgetTextInput::ReplaceText(const platform::TextRange* r, const std::string& text) {
  if (!ed) return;
  prepare();
  if (ed->readOnly) return;
  // Three cases: a given range, an open composition, or neither, where the text goes in as an
  // ordinary insertion. A range given for a password input is ignored.
  if (r && !ed->password) {
    auto [lo, hi] = ordered(*r);
    int64_t rs = virtualRune(lo), re = virtualRune(hi);
    bool open = ed->compositionActive;
    // A composition whose step is still to open and that has no text to
    // commit (which would open it) gets its step here.
    bool stepWaits = open && ed->composeStep && ed->compose.empty();
    // rs and re stay valid across the commit, because it puts the composition into the buffer
    // where the virtual text already showed it. With "xy" at 2 in "abcd", {1, 4} covers "bxy", and
    // replacing it with "Z" gives "aZcd".
    ed->commitCompose();
    if (!open || stepWaits) ed->record(false);
    ed->replace(rs, re, text);
  } else if (ed->compositionActive || !ed->compose.empty()) {
    // The composition's undo step takes the committed text; committing
    // nothing changes nothing.
    ed->compose.clear();
    if (!text.empty()) {
      if (ed->compositionActive && ed->composeStep) {
        // Cleared before recording, so the composition opens its step once; later text of the same
        // composition then joins it.
        ed->composeStep = false;
        ed->record(false);
      }
      ed->replace(ed->sel.caret, ed->sel.caret, text);
    }
  } else {
    ed->insert(text);
  }
  endComposition();
  publish();
}

void widgetTextInput::SetMarkedText(const platform::TextRange* r, const std::string& text,
                                    platform::TextRange selected) {
  if (!ed) return;
  prepare();
  if (ed->readOnly) return;
  // While a composition is open and no range is given, only its text is exchanged, further down.
  // Otherwise this part first picks the place, commits what was composed before and deletes what
  // the new marked text replaces.
  if (!(ed->compositionActive && !r)) {
    auto [a, b] = bounds();
    std::vector<text::Range> ranges = ed->selectedRanges();
    if (r && !ed->password) {
      auto [lo, hi] = ordered(*r);
      a = virtualRune(lo);
      b = virtualRune(hi);
    }
    bool open = ed->compositionActive && !ed->compose.empty();
    bool deletes = (!r && ranges.size() > 1) || a < b;
    ed->commitCompose();
    // Marked text that replaces nothing changes the text only once it is
    // committed: its step waits until then.
    if (!open) {
      ed->composeStep = !deletes;
      if (deletes) ed->record(false);
    }
    ed->compositionActive = true;
    if (!r && ranges.size() > 1) {
      // Last range first, so that a deletion does not shift the ranges still to be deleted.
      for (size_t i = ranges.size(); i-- > 0;) ed->replace(ranges[i].Start, ranges[i].End, "");
    } else if (deletes) {
      ed->replace(a, b, "");
    } else {
      // Nothing to delete: the caret goes to the marked text's place, and no
      // step (the last one least of all) hears of it.
      ed->sel.caret = ed->sel.anchor = std::clamp<int64_t>(a, 0, ed->n());
      ed->sel.caretAffinity = ed->sel.anchorAffinity = text::Downstream;
      ed->sel.visualSelection = false;
      ed->sel.selected.clear();
    }
  }
  // The selection counts units inside the marked text. It is cut to the text's length and then
  // rounded down to whole characters, through code points and back. The caret goes to its end.
  int64_t tu = int64_t(base::UTF16Len(text));
  auto [lo, hi] = ordered(selected);
  lo = std::min(lo, tu);
  hi = std::min(hi, tu);
  int64_t from = runesInUnits(text, lo), to = runesInUnits(text, hi);
  ed->composeSelected = units(utf16Prefix(text, from), utf16Prefix(text, to));
  ed->compose = text;
  ed->composeCaret = to;
  ed->revealCaret();
  // The marked text stays out of the buffer, but the deletion above may have changed it, and that
  // has to reach the document or variable.
  publish();
}

void widgetTextInput::UnmarkText() {
  if (!ed) return;
  prepare();
  // A following ReplaceText still belongs to the composition's undo step.
  bool open = ed->compositionActive;
  ed->commitCompose();
  // Puts the flag back to its value before the commit. With "ni" unmarked after "ab" and "!"
  // inserted next, one undo returns to "ab".
  ed->compositionActive = open;
  publish();
}

editor::~editor() {
  if (client) client->ed = nullptr;
}

void nodeEditorClient(node* n) {
  editor* ed = editorOf(n);
  if (!ed || !n->c) return;
  // One client serves the editor for its whole life, while the node is handed it again at each
  // build.
  if (!ed->client) ed->client = std::make_shared<widgetTextInput>(ed, n->c->rt, n->st->id);
  n->textClient = ed->client;
}

// ---- the adapter

textInputAdapter::textInputAdapter(engine* rt, uint64_t id) : link(rt ? rt->link : nullptr), id(id) {}

// The adapter does not own the engine; once the link is gone, every call finds no target and
// answers empty.
engine* textInputAdapter::rt() const {
  auto l = link.lock();
  return l ? l->rt : nullptr;
}

// Looked up anew for each call, since focus, the element's state or its client may have changed in
// between. The adapter must also still be the one its state holds, which turns away one that has
// been replaced.
std::pair<state*, std::shared_ptr<TextInputClient>> textInputAdapter::target() const {
  engine* e = rt();
  if (!e || e->textInputClosed || !e->windowFocused || e->focused != id) return {nullptr, nullptr};
  state* s = e->stateOf(id);
  if (!s || s->textAdapter.get() != this || !s->textClient || (s->flags & flagDisabled)) return {nullptr, nullptr};
  return {s, s->textClient};
}

// Every call below may run application code (its own client, a paste
// filter) that closes the window; the entry keeps the engine until the call
// has returned.
std::tuple<platform::RectF, platform::TextRange, bool> textInputAdapter::BoundsForRange(platform::TextRange r) {
  engineEntry entry(rt());
  auto [s, c] = target();
  if (!c) return {};
  auto [local, actual, visible] = c->BoundsForRange(r);
  // The client may have run queued edits: look the element up again.
  std::tie(s, c) = target();
  if (!s) return {};
  // From the element's own coordinates to its place in the layout, then through its transform to
  // the window.
  Rect box{float(local.X) + s->x, float(local.Y) + s->y, float(local.W), float(local.H)};
  Rect w = transformRect(s->world, box);
  return {platform::RectF{w.X, w.Y, w.W, w.H}, actual, visible};
}

std::optional<int> textInputAdapter::IndexForPoint(double x, double y) {
  engineEntry entry(rt());
  auto [s, c] = target();
  // A transform that cannot be inverted offers no way back from the window's point to the element.
  if (!c || !s->world.Inverse().second) return std::nullopt;
  Point p = s->local(float(x), float(y));
  return c->IndexForPoint(p.X, p.Y);
}

std::optional<platform::TextRange> textInputAdapter::MarkedRange() {
  engineEntry entry(rt());
  auto [s, c] = target();
  if (!c) return std::nullopt;
  std::optional<platform::TextRange> m = c->MarkedRange();
  if (!m) return m;
  // The element's client may be the application's own, so its range is put in order before the
  // input method sees it.
  auto [lo, hi] = ordered(*m);
  return units(lo, hi);
}

void textInputAdapter::ReplaceText(const platform::TextRange* r, const std::string& text) {
  engineEntry entry(rt());
  auto [s, c] = target();
  if (!c) return;
  c->ReplaceText(r, text);
  // Finds the engine again by itself, as the call above may have closed the window.
  changed();
}

platform::TextSelection textInputAdapter::Selection() {
  engineEntry entry(rt());
  auto [s, c] = target();
  if (!c) return {};
  platform::TextSelection sel = c->Selection();
  auto [lo, hi] = ordered(sel.Range);
  return {units(lo, hi), sel.Reversed};
}

void textInputAdapter::SetMarkedText(const platform::TextRange* r, const std::string& text,
                                     platform::TextRange selected) {
  engineEntry entry(rt());
  auto [s, c] = target();
  if (!c) return;
  c->SetMarkedText(r, text, selected);
  changed();
}

std::tuple<std::string, platform::TextRange> textInputAdapter::TextForRange(platform::TextRange r) {
  engineEntry entry(rt());
  auto [s, c] = target();
  if (!c) return {"", {}};
  auto [lo, hi] = ordered(r);
  return c->TextForRange(units(lo, hi));
}

void textInputAdapter::UnmarkText() {
  engineEntry entry(rt());
  auto [s, c] = target();
  if (!c) return;
  c->UnmarkText();
  changed();
}

void textInputAdapter::release() {
  // Not target(): focus has usually moved on when this runs.
  engine* e = rt();
  state* s = e ? e->stateOf(id) : nullptr;
  if (!s || s->textAdapter.get() != this || !s->textClient) return;
  std::shared_ptr<TextInputClient> c = s->textClient;
  // Goes to the client directly, since this adapter's own UnmarkText would find no target once
  // focus has left. Without marked text there is nothing to commit.
  if (c->MarkedRange()) c->UnmarkText();
}

void textInputAdapter::changed() {
  engine* e = rt();
  if (!e) return;
  // Inside a frame no further one is requested; the window's text input is updated in both cases.
  if (!e->inFrame) {
    e->redraw = false;
    e->repaintDue = {};
    e->requestFrame();
  }
  e->updateTextInput();
}

}  // namespace ui
