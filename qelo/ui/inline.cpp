// Inline children of a text element: the paragraph's text and spans, the
// children's places on its laid-out text, their focus rings and their
// accessibility nodes. A child never paints its own glyphs: the paragraph
// paints all of its text, the children's styles reaching it as spans.
#include "qelo/ui/inline.h"

#include <algorithm>
#include <cmath>

#include "base/unicode.h"
#include "qelo/internal/text/text.h"
#include "qelo/ui/access.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/richtext.h"
#include "qelo/ui/transform.h"

namespace ui {

namespace {

// The smallest rectangle around both: {10, 0, 20, 10} and {0, 10, 15, 10} give {0, 0, 30, 20}. An
// empty rectangle still counts as a point and stretches the result.
Rect unite(Rect a, Rect b) {
  float x0 = std::min(a.X, b.X), y0 = std::min(a.Y, b.Y);
  float x1 = std::max(a.X + a.W, b.X + b.W), y1 = std::max(a.Y + a.H, b.Y + b.H);
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

Span plain(const std::string& text) {
  Span s;
  s.Text = text;
  return s;
}

}  // namespace

// Called again in the same frame (another Children call on the element), it
// starts over from the saved own text.
void inlineText(node* n) {
  // The own text is saved once, before a child's text is appended. Saving it again on a later call
  // would take the joined text for the own text and repeat the children.
  if (!n->paragraph) {
    n->paragraph = true;
    n->ownText = n->text;
  }
  n->text = n->ownText;
  // Ranges count runes, not bytes, and are relative to this element's text: after "Hello ", the
  // child "world" gets {6, 11}.
  int64_t start = int64_t(base::RuneCount(n->ownText));
  for (node* ch = n->first; ch; ch = ch->next) {
    // Taken as it stands, so a child with children of its own must have joined its text already.
    n->text += ch->text;
    int64_t count = int64_t(base::RuneCount(ch->text));
    ch->runes = {start, start + count};
    start += count;
  }
}

const std::string& textSpans(node* n) {
  // The merged list replaces the own spans, so a second merge would append the children's spans
  // again.
  if (n->first && !n->merged) {
    n->spans = inlineSpans(n);
    n->merged = true;
  }
  return elementSpansKey(n);
}

std::vector<Span> inlineSpans(node* n) {
  std::vector<Span> out;
  if (!n->spans.empty()) {
    out = n->spans;
  } else if (!n->ownText.empty()) {
    out.push_back(plain(n->ownText));
  }
  for (node* ch = n->first; ch; ch = ch->next) {
    Span style = spanStyle(ch);
    if (!ch->spans.empty()) {
      for (const Span& s : ch->spans) out.push_back(over(s, style));
    } else if (!ch->first) {
      // A childless element gives a span even when its text is empty.
      out.push_back(over(plain(ch->text), style));
    } else {
      // The recursion has already applied the inner styles, so this element fills just what they
      // left unset and the innermost value wins.
      for (const Span& s : inlineSpans(ch)) out.push_back(over(s, style));
    }
  }
  return out;
}

// Copies what is marked in ts.set and leaves the rest at its zero value, which over reads as
// unset.
Span spanStyle(node* n) {
  const textStyle& ts = n->ts;
  Span s;
  if (ts.set & textStyle::bitFamily) s.Font = ts.family;
  if (ts.set & textStyle::bitSize) s.Size = ts.size;
  if (ts.set & textStyle::bitWeight) s.Weight = ts.weight;
  if (ts.set & textStyle::bitItalic) s.Italic = ts.italic;
  if (ts.set & textStyle::bitColor) s.Color = ts.color;
  if ((ts.set & textStyle::bitUnderline) && ts.underline) {
    // A wavy underline sets the wavy flag alone, so the text does not also get a straight line.
    s.Underline = !ts.wavy;
    s.WavyUnderline = ts.wavy;
  }
  if (ts.set & textStyle::bitStrike) s.Strikethrough = ts.strike;
  if (ts.set & textStyle::bitSpacing) s.LetterSpacing = ts.spacing;
  if (ts.set & textStyle::bitFeatures) s.Features = ts.features;
  if (ts.set & textStyle::bitDecoColor) s.DecorationColor = ts.decoColor;
  if (ts.set & textStyle::bitDecoThick) s.DecorationThickness = ts.decoThick;
  if (ts.set & textStyle::bitBackground) {
    s.Background = ts.background;
  } else if (n->fill == 0 && n->bg.A != 0) {
    // An inline element's background colour shows behind its text.
    s.Background = n->bg;
  }
  // The paragraph paints the child's glyphs, so the child's dimming and
  // opacity travel in its text colour.
  float o = n->has(flagDisabled) ? 0.5f : 1.0f;
  if (n->opacitySet) o *= n->opacity;
  if (o < 1) {
    // An unset colour has alpha 0 and cannot be dimmed, so the inherited colour is resolved first.
    // At full opacity the colour stays unset and the paragraph's applies.
    s.Color = resolvedText(n).color;
    float a = float(s.Color.A) / 255 * o;
    // Rounds to the nearest step: 255 at 0.5 gives 128, and at 0.25 gives 64. The bounds keep the
    // value within uint8_t.
    s.Color.A = a <= 0 ? 0 : a >= 1 ? 255 : uint8_t(std::floor(255 * a + 0.5f));
  }
  return s;
}

// Zero, an empty string and alpha 0 mean unset, so top cannot set a field back to those, nor
// switch off a line or italic of base. The text is top's even when empty.
Span over(const Span& top, const Span& base) {
  Span s = top;
  if (s.Font.empty()) s.Font = base.Font;
  if (s.Size == 0) s.Size = base.Size;
  if (s.Weight == 0) s.Weight = base.Weight;
  if (s.Color.A == 0) s.Color = base.Color;
  if (s.DecorationColor.A == 0) s.DecorationColor = base.DecorationColor;
  if (s.DecorationThickness == 0) s.DecorationThickness = base.DecorationThickness;
  if (s.Background.A == 0) s.Background = base.Background;
  if (s.LetterSpacing == 0) s.LetterSpacing = base.LetterSpacing;
  if (s.Features.empty()) s.Features = base.Features;
  s.Italic = s.Italic || base.Italic;
  s.Underline = s.Underline || base.Underline;
  s.WavyUnderline = s.WavyUnderline || base.WavyUnderline;
  s.Strikethrough = s.Strikethrough || base.Strikethrough;
  return s;
}

void placeInline(node* paragraph, node* parent, int64_t offset) {
  float ox = paragraph->x + paragraph->border[3] + paragraph->pad[3];
  float oy = paragraph->y + paragraph->border[0] + paragraph->pad[0];
  auto* l = static_cast<text::Layout*>(paragraph->tl.get());
  for (node* ch = parent->first; ch; ch = ch->next) {
    // Ranges are relative to the parent's text, so a child at {12, 17} in a parent starting at 22
    // covers 34 to 39 of the paragraph.
    int64_t start = ch->runes[0] + offset, end = ch->runes[1] + offset;
    ch->frags.clear();
    Rect box;
    if (l) {
      for (const text::Rect& r : l->SelectionVisual(start, end, false)) {
        Rect f{r.X + ox, r.Y + oy, r.W, r.H};
        // The first fragment replaces the empty box; uniting with it would stretch the box to the
        // origin.
        box = ch->frags.empty() ? f : unite(box, f);
        ch->frags.push_back(f);
      }
    }
    // Without a layout or fragments this is all zeros, which also clears a place from before.
    ch->x = box.X;
    ch->y = box.Y;
    ch->w = box.W;
    ch->h = box.H;
    placeInline(paragraph, ch, start);
  }
}

void placeInline(node* n) { placeInline(n, n, 0); }

void Painter::paintInline(node* n) {
  if ((n->flags & (flagFocusable | flagNoFocusRing)) == flagFocusable && rt && n->id == rt->focused &&
      rt->focusVisible && rt->windowFocused) {
    // Each fragment gets its own ring, since the union of a wrapped child's lines could also
    // enclose neighbouring text.
    for (const Rect& f : n->frags) FocusRing(f, {2, 2, 2, 2});
  }
  for (node* ch = n->first; ch; ch = ch->next) {
    // Skipping an invisible child skips everything below it; its glyphs are still painted with the
    // paragraph.
    if (!ch->has(flagInvisible)) element(ch);
  }
}

void engine::accessInline(platform::AccessTree& t, node* n, int parent) {
  for (node* ch = n->first; ch; ch = ch->next) {
    if (ch->has(flagInvisible) || ch->frags.empty()) continue;
    auto [role, exposed] = accessRole(ch);
    if (!exposed || (role == platform::AccessRole::Text && !(ch->flags & (flagClicks | flagFocusable)))) {
      // A child without a node of its own passes its parent on, so a link inside bold text hangs
      // directly under the paragraph.
      accessInline(t, ch, parent);
      continue;
    }
    platform::AccessNode a;
    a.ID = ch->id;
    a.Parent = parent;
    a.Role = role;
    a.Label = ch->label;
    a.Bounds = accessBounds(ch);
    accessDetails(ch, a);
    t.Nodes.push_back(std::move(a));
  }
}

}  // namespace ui
