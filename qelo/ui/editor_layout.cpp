// A text input's text as shown: display text, shaping and its cache, the
// coloured ranges as spans, placement in the content box, and painting of
// placeholder, selection, glyphs, composition underline and caret.
#include "qelo/ui/editor_layout.h"

#include <algorithm>
#include <cmath>

#include "base/unicode.h"
#include "qelo/internal/text/system.h"
#include "qelo/ui/editor.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/textarea.h"
#include "qelo/ui/runes.h"

namespace ui {

namespace {

// One character but three bytes in UTF-8, which is why the reserve for a password multiplies by
// its size.
constexpr std::string_view bullet = "\u2022";

// Gives 0 for a missing layout or one without lines, so callers need no check of their own.
float firstLineHeight(const text::Layout* l) { return l && !l->Lines.empty() ? l->Lines.front().Height : 0; }

// The element has the keyboard in a window that has it.
bool focusedInput(const node* n) {
  engine* e = engineOf(n);
  return e && n->st && !e->closed && e->focused == n->id && e->windowFocused;
}

}  // namespace

// ---- display text and shaping

void editor::displayTextInto(std::string& out) const {
  if (password) {
    // Counts code points of the text and the composition together: "ab" with "c" being composed
    // gives three bullets. Where the composition sits makes no difference, so it is not spliced
    // in.
    int64_t k = buf.n + runesOf(compose);
    out.clear();
    out.reserve(size_t(k) * bullet.size());
    for (int64_t i = 0; i < k; i++) out += bullet;
    return;
  }
  if (buf.indexed) {
    out = buf.string();
  } else {
    out = buf.s;
  }
  if (!compose.empty()) {
    // The caret counts code points while insert needs a byte offset. A caret past the end appends
    // and a negative one counts as 0: "ab" with the caret at 9 and "xy" composed gives "abxy".
    size_t at = sel.caret >= buf.n ? out.size() : size_t(buf.byteOf(std::max<int64_t>(0, sel.caret)));
    out.insert(at, compose);
  }
}

std::string editor::displayText() const {
  std::string out;
  displayTextInto(out);
  return out;
}

// Returns the cached layout while both the parameters and the text system's generation are
// unchanged. The editor owns the result, and the next call that shapes anew replaces it.
text::Layout* editor::shapeInput(const text::Params& p) {
  text::System& ts = text::Shared();
  uint64_t gen = ts.Generation();
  if (layout && layout->Params == p && layoutGeneration == gen) return layout.get();
  layout = ts.Shape(p);
  layoutGeneration = gen;
  layoutVersion = buf.version;
  layoutCompose = compose;
  layoutPassword = password;
  return layout.get();
}

// Returns two independent results: an encoded key if some kept range has a weight, and paint data
// if some kept range has a colour. A span stores just its end and begins where the one before
// ended. Ends count code points from `from`, with the composition included.
std::pair<std::string, std::shared_ptr<spanPaint>> editor::rangeSpans(int64_t from, int64_t to) const {
  if (ranges.empty()) return {};
  // The caret may sit on either edge of the asked stretch and still count as inside. -1 means
  // there is no composition to make room for.
  int64_t insertAt = !compose.empty() && from <= sel.caret && sel.caret <= to ? sel.caret : -1;
  int64_t k = insertAt >= 0 ? runesOf(compose) : 0;
  std::vector<text::Span> styles;
  std::vector<Span> spans;
  bool weighted = false, coloured = false;
  auto gap = [&](int64_t end) {
    text::Span t;
    t.End = end;
    styles.push_back(std::move(t));
    spans.emplace_back();
  };
  auto styled = [&](int64_t end, const TextRange& r) {
    text::Span t;
    t.End = end;
    t.Weight = r.Weight;
    styles.push_back(std::move(t));
    Span s;
    s.Color = r.Color;
    spans.push_back(std::move(s));
  };
  // These two use different scales: cursor counts displayed code points from `from`, while prevEnd
  // is an offset in the text without the composition.
  int64_t cursor = 0, prevEnd = from;
  for (const TextRange& r : ranges) {
    int64_t s = std::max(r.Start, from), e = std::min(r.End, to);
    // An overlapping or out-of-order range is dropped whole.
    if (!(s < e && prevEnd <= s)) continue;
    // With "xy" composed at 2 inside the range 1 to 3, the spans end at 1, 2, 4 and 5: plain,
    // styled, composition, styled.
    if (s < insertAt && insertAt < e) {
      // The composition sits inside: the range is styled around it, never it.
      if (cursor < s - from) gap(s - from);
      styled(insertAt - from, r);
      gap(insertAt + k - from);
      styled(e + k - from, r);
      cursor = e + k - from;
    } else {
      int64_t ss = s, ee = e;
      // A composition at or before the start shifts the whole range: 1 to 3 with "xy" at 0 becomes
      // 3 to 5. One at the range's end changes neither bound and stays outside the style.
      if (insertAt >= 0 && insertAt <= s) ss += k;
      if (insertAt >= 0 && insertAt < e) ee += k;
      if (cursor < ss - from) gap(ss - from);
      styled(ee - from, r);
      cursor = ee - from;
    }
    // Set for kept ranges alone, so a dropped range does not block the next: after 1 to 3, the
    // range 2 to 5 is dropped but 3 to 5 would be kept.
    prevEnd = e;
    weighted = weighted || r.Weight > 0;
    coloured = coloured || r.Color.A != 0;
  }
  std::pair<std::string, std::shared_ptr<spanPaint>> out;
  // The key stays empty for ranges with colour alone, so recolouring does not change the shaping
  // parameters. It must be encoded before the next line moves styles away.
  if (weighted) out.first = text::EncodeSpans(styles);
  if (coloured) out.second = std::make_shared<spanPaint>(spanPaint{std::move(spans), std::move(styles)});
  return out;
}

// Adds the state's position to the text's origin and subtracts the scroll: vertical for an area,
// horizontal for a single line. With neither laid out it gives the element's left edge at full
// height.
Rect editor::caretRect(const state* st) {
  if (area && area->version != 0) {
    auto [x, y, h] = area->caretAt(*this, sel.caret, composeCaret);
    return Rect{x + originX + st->x, float(y - area->scroll) + originY + st->y, 1, h};
  }
  if (layout) {
    auto [x, y, h] = layout->CaretAt({sel.caret + composeCaret, sel.caretAffinity});
    return Rect{x + originX + st->x - scrollX, y + originY + st->y, 1, h};
  }
  return Rect{st->x, st->y, 1, st->h};
}

// ---- parameters, height and layout

editor* inputEditor(const node* n) { return n && n->st ? n->st->editor.get() : nullptr; }

void inputParamsInto(const node* n, float width, text::Params& p) {
  // The text's storage is kept: a steady frame then shapes nothing and
  // allocates nothing here.
  std::string keep = std::move(p.Text);
  // textParams replaces the whole struct, so the text's storage is moved out before this line and
  // back after it.
  p = textParams(n, width);
  p.Text = std::move(keep);
  editor* ed = inputEditor(n);
  if (!ed) return;
  ed->displayTextInto(p.Text);
  // A password passes no weights, so its bullets are all shaped alike.
  if (!ed->password) p.Spans = ed->rangeSpans(0, ed->buf.n).first;
  p.KeepSpaces = true;
  p.MaxLines = 0;
  // A single line is shaped at width 0 whatever the caller passes, so it does not wrap.
  // inputHeight and layoutInput thus agree on the width and can share the cached layout.
  if (!ed->multiline) p.Width = 0;
}

text::Params inputParams(const node* n, float width) {
  text::Params p;
  inputParamsInto(n, width, p);
  return p;
}

text::Params placeholderParams(const node* n, float width) {
  text::Params p = textParams(n, width);
  editor* ed = inputEditor(n);
  p.Text = ed ? ed->placeholder : std::string();
  p.Spans.clear();
  p.MaxLines = 0;
  p.Ellipsis.clear();
  p.NoWrap = !(ed && ed->multiline);
  return p;
}

float inputHeight(node* n, float width) {
  editor* ed = inputEditor(n);
  if (!ed) return 0;
  if (!ed->area) {
    // Kept between calls so that the text's storage is reused.
    thread_local text::Params p;
    inputParamsInto(n, 0, p);
    return firstLineHeight(ed->shapeInput(p));
  }
  text::Params p = textParams(n, 0);
  // Shapes empty text just to learn the height of one line in this style.
  p.Text.clear();
  p.Spans.clear();
  float lh = firstLineHeight(text::Shared().Layout(p).get());
  int64_t lo = ed->lines[0], hi = ed->lines[1];
  // Without an upper limit there is one line per paragraph, wrapping ignored, and at least three:
  // one paragraph gives 3 lines, five give 5.
  if (hi <= 0) return lh * float(std::max<int64_t>(ed->buf.paragraphs(), 3));
  float h = ed->area->wrappedHeight(n, width, *ed);
  // The lower limit is applied first, so the upper one wins if they conflict. With limits 2 and 6,
  // one wrapped line is given the height of 2 and ten lines the height of 6.
  if (lo > 0) h = std::max(h, float(lo) * lh);
  return std::min(h, float(hi) * lh);
}

void layoutInput(node* n, float w, float h) {
  editor* ed = inputEditor(n);
  if (!ed) return;
  ed->contentW = w;
  // Border and padding are indexed top, right, bottom, left: 3 is the left side and 0 the top.
  ed->originX = n->border[3] + n->pad[3];
  ed->originY = n->border[0] + n->pad[0];
  if (ed->area) {
    ed->area->layout(n, w, h);
    return;
  }
  thread_local text::Params p;
  inputParamsInto(n, w, p);
  text::Layout* l = ed->shapeInput(p);
  // On a cache hit shapeInput returns before setting these three, so they are brought up to date
  // here.
  ed->layoutVersion = ed->buf.version;
  ed->layoutCompose = ed->compose;
  ed->layoutPassword = ed->password;
  // Centred vertically, but never moved up out of a short box.
  if (!l->Lines.empty()) ed->originY += std::max(0.0f, 0.5f * (h - l->Lines.front().Height));
  // Alignment applies only to spare room. A text wider than the box starts at the left edge and
  // relies on the scroll instead.
  float free = w - l->Width;
  if (free > 0) {
    Align a = resolvedText(n).align;
    if (a == AlignCenter) ed->originX += 0.5f * free;
    else if (a == AlignEnd) ed->originX += free;
  }
  engine* e = engineOf(n);
  // Tests the focused element but not the window's focus, so switching to another window keeps the
  // scroll.
  if (!e || e->focused != n->id) {
    ed->scrollX = 0;
  } else {
    float x = std::get<0>(l->Caret(ed->sel.caret + ed->composeCaret));
    // The caret is 1 pt wide: at the right edge it needs that much room.
    if (x - ed->scrollX < 0) ed->scrollX = x;
    else if (x - ed->scrollX > w - 1) ed->scrollX = x - w + 1;
  }
  // Pulls the scroll back when the text has become shorter. A text 300 wide in a box of 100 can
  // scroll by at most 201, the last point being the caret's room.
  ed->scrollX = std::max(0.0f, std::min(ed->scrollX, std::max(0.0f, l->Width - w + 1)));
}

namespace layoutHooks {
// The ui:: prefix is needed, since the bare name would also find this function itself.
void layoutInput(node* n, float cw, float ch) { ui::layoutInput(n, cw, ch); }
float inputHeight(node* n, float cw) { return ui::inputHeight(n, cw); }
}  // namespace layoutHooks

// ---- painting

namespace {

// Paints the caret if the blink shows it now, and asks for the frame that
// toggles it next while the input was used in the last 30 seconds.
void blinkCaret(Painter& p, node* n, float x, float y, float h) {
  engine* e = engineOf(n);
  ui::Theme* th = p.Theme();
  base::Duration elapsed = e->now().Sub(e->blinkStart);
  int64_t ms = std::max<int64_t>(0, elapsed.Milliseconds());
  int64_t ns = std::max<int64_t>(0, elapsed.Nanoseconds());
  // Even half-periods show the caret: it is visible from 0 to 529 ms and hidden from 530 to 1059.
  if ((ms / blinkHalfMs) % 2 == 0 && th) {
    scene::Op op;
    op.Kind = scene::KindFill;
    op.Rect = p.snap(Rect{x, y, 0, h});
    op.Color = th->Accent.scene();
    op.Wide = p.wide(th->Accent, Color{}, Color{});
    op.Opacity = p.opacity;
    // Set after snapping, in device pixels: 2 at scale 2, and 1 at scale 1.25. The rectangle is
    // snapped with width 0, so rounding affects just its position.
    op.Rect.W = std::max(1.0f, std::round(p.scale));
    p.add(op);
  }
  if (ms < blinkIdleMs && n->c) {
    constexpr int64_t half = blinkHalfMs * 1'000'000;
    // Waits for the rest of the current half-period, 1 ms if 529 have passed. The delay is at
    // least a nanosecond, so it cannot ask for an immediate frame.
    n->c->After(base::Duration(half - ns % half));
  }
}

}  // namespace

void Painter::paintInput(node* n) {
  editor* ed = inputEditor(n);
  if (!ed || (!ed->layout && !ed->area)) return;
  Rect saved = clip;
  const auto& b = n->border;
  pushClip(Rect{n->x + b[3], n->y + b[0], n->w - b[1] - b[3], n->h - b[0] - b[2]}, {});
  float tx = ed->originX + n->x - ed->scrollX, ty = ed->originY + n->y;
  bool focused = focusedInput(n);
  textStyle style = resolvedText(n);
  ui::Theme* th = Theme();
  // The element's own selection colour wins, then the theme's; without either it is the default
  // colour.
  Color selection = (style.set & textStyle::bitSelection) ? style.selection : th ? th->Selection : Color{};

  if (ed->buf.n == 0 && ed->compose.empty() && !ed->placeholder.empty()) {
    Rect cb = contentBox(n);
    auto l = text::Shared().Layout(placeholderParams(n, cb.W));
    // Starts at the padding edge instead of tx, which carries the alignment and scroll of the real
    // text.
    textLayout(th ? th->TextMuted : style.color, style, l.get(), n->x + b[3] + n->pad[3], ty, nullptr);
  }
  if (ed->area) {
    ed->area->paint(n, *this, ed->originX + n->x, ed->originY + n->y);
  } else {
    text::Layout* l = ed->layout.get();
    std::shared_ptr<spanPaint> spans;
    if (!ed->password) spans = ed->rangeSpans(0, ed->buf.n).second;
    // The order sets what covers what: range backgrounds, then the selection, the glyphs, the
    // composition underline and last the caret.
    textBackgrounds(l, tx, ty, spans.get(), style);
    int64_t k = runesOf(ed->compose);
    if (focused) {
      for (text::Range r : ed->selectedRanges()) {
        // Bounds after the caret sit past the composition in the layout.
        if (k > 0 && ed->sel.caret < r.Start) r.Start += k;
        if (k > 0 && ed->sel.caret < r.End) r.End += k;
        for (const text::Rect& q : l->SelectionVisual(r.Start, r.End, false)) {
          fill(Rect{q.X + tx, q.Y + ty, q.W, q.H}, {}, selection, Color{}, 0);
        }
      }
    }
    textForeground(l, tx, ty, spans.get(), style.color, style);
    if (k > 0) {
      for (const text::Rect& q : l->SelectionVisual(ed->sel.caret, ed->sel.caret + k, false)) {
        // The underline is one point thick, and its top lies two points above the bottom of the
        // line's rectangle.
        fill(Rect{q.X + tx, q.Y + ty + q.H - 2, q.W, 1}, {}, style.color, Color{}, 0);
      }
    }
    if (focused && !ed->readOnly) {
      auto [x, y, h] = l->CaretAt({ed->sel.caret + ed->composeCaret, ed->sel.caretAffinity});
      blinkCaret(*this, n, x + tx, y + ty, h);
    }
  }
  popClip();
  clip = saved;
}

// Gives text areas the same blink, since blinkCaret is visible in this source alone.
void paintAreaCaret(Painter& p, node* n, float x, float y, float h) { blinkCaret(p, n, x, y, h); }

}  // namespace ui
