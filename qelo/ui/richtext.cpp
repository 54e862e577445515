// Span lists and the text engine: translation, the element's cache of it,
// and the window's measurement cache behind custom drawing.
#include "qelo/ui/richtext.h"

#include "base/unicode.h"
#include "qelo/internal/text/system.h"
#include "qelo/ui/element.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/paint.h"

namespace ui {

namespace {

bool paints(const Span& s) {
  return s.Color.A != 0 || s.Underline || s.WavyUnderline || s.Strikethrough || s.Background.A != 0;
}

// Compared field by field rather than by translating, so a steady list is
// checked without copying its strings.
bool sameStyle(const text::Span& t, const Span& s, int64_t end) {
  return t.End == end && t.Family == s.Font && t.Size == s.Size && t.Weight == s.Weight && t.Italic == s.Italic &&
         t.LetterSpacing == s.LetterSpacing && t.Features == s.Features;
}

void assign(text::Span& t, const Span& s, int64_t end) {
  t.End = end;
  t.Family = s.Font;
  t.Size = s.Size;
  t.Weight = s.Weight;
  t.Italic = s.Italic;
  t.LetterSpacing = s.LetterSpacing;
  t.Features = s.Features;
}

std::string_view themeFont(const engine& e) { return e.c.theme ? std::string_view(e.c.theme->Font) : ""; }
float themeSize(const engine& e) { return e.c.theme ? e.c.theme->FontSize : 0; }

// The base style of a measured list: the theme's font and size, nothing else.
bool isBase(const text::Style& s, std::string_view font, float size) {
  return s.Family == font && s.Size == size && s.Weight == 0 && !s.Italic && s.LineHeight == 0 &&
         s.LetterSpacing == 0 && s.Features.empty();
}

bool sameList(const std::vector<Span>& a, std::span<const Span> b) {
  if (a.size() != b.size()) return false;
  // Lists that differ mostly differ in some text's length: a pass over the
  // lengths turns most misses away before any field is compared.
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Text.size() != b[i].Text.size()) return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace

void translateSpans(std::span<const Span> spans, std::vector<text::Span>& out) {
  out.resize(spans.size());
  int64_t end = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    end += int64_t(base::RuneCount(spans[i].Text));
    assign(out[i], spans[i], end);
  }
}

std::string encodeSpans(std::span<const Span> spans) {
  std::vector<text::Span> styles;
  translateSpans(spans, styles);
  return text::EncodeSpans(styles);
}

void spanCache::update(std::span<const Span> spans) {
  paints = false;
  for (const Span& s : spans) paints = paints || ui::paints(s);
  bool same = spans.size() == styles.size() && !key.empty();
  int64_t end = 0;
  for (size_t i = 0; same && i < spans.size(); ++i) {
    end += int64_t(base::RuneCount(spans[i].Text));
    same = sameStyle(styles[i], spans[i], end);
  }
  if (same) return;
  translateSpans(spans, styles);
  key = text::EncodeSpans(styles);
}

namespace {

// The slot that answered last, tried first: a callback measures and then
// draws the same list. Slots never hold equal requests, so trying one slot
// early finds the same entry as the scan in slot order. UI thread only, like
// the cache; a stale hint merely fails its comparison.
struct measureHint {
  const engine* e = nullptr;
  size_t slot = 0;
};
thread_local measureHint hint;

bool matches(const measuredSpans& m, std::span<const Span> spans, float width, std::string_view font, float size) {
  // A NaN width fails the comparison and so never matches.
  return m.present && m.p.Width == width && isBase(m.p.Style, font, size) && sameList(m.spans, spans);
}

}  // namespace

namespace {

// The slot holding this request, filled anew when no slot does.
size_t measuredSlot(engine& e, std::span<const Span> spans, float width) {
  std::string_view font = themeFont(e);
  float size = themeSize(e);
  if (hint.e == &e && matches(e.measured[hint.slot], spans, width, font, size)) return hint.slot;
  for (size_t i = 0; i < e.measured.size(); ++i) {
    if (matches(e.measured[i], spans, width, font, size)) {
      hint = {&e, i};
      return i;
    }
  }
  size_t slot = size_t(e.nextMeasured);
  hint = {&e, slot};
  e.nextMeasured = int64_t((slot + 1) % e.measured.size());
  measuredSpans& m = e.measured[slot];
  m.present = true;
  m.layout.reset();
  m.spans.assign(spans.begin(), spans.end());
  text::Params& p = m.p;
  p.Text.clear();
  for (const Span& s : spans) p.Text += s.Text;
  p.Style = text::Style{};
  p.Style.Family = font;
  p.Style.Size = size;
  p.Width = width;
  p.MaxLines = 0;
  p.Ellipsis.clear();
  p.NoWrap = false;
  p.Align = text::AlignStart;
  p.KeepSpaces = false;
  p.NoBreakWords = false;
  p.Spans = encodeSpans(spans);
  return slot;
}

// The slot's layout, asked of the text system only when the slot has none
// or the fonts changed since it was made.
const std::shared_ptr<text::Layout>& measuredLayout(engine& e, std::span<const Span> spans, float width) {
  measuredSpans& m = e.measured[measuredSlot(e, spans, width)];
  uint64_t gen = e.text->Generation();
  if (!m.layout || m.generation != gen) {
    m.layout = e.text->Layout(m.p);
    m.generation = gen;
  }
  return m.layout;
}

}  // namespace

const text::Params& richParams(engine& e, std::span<const Span> spans, float width) {
  return e.measured[measuredSlot(e, spans, width)].p;
}

std::pair<float, float> measureSpans(engine& e, std::span<const Span> spans, float width) {
  if (!e.text) return {0, 0};
  const std::shared_ptr<text::Layout>& l = measuredLayout(e, spans, width);
  return {l->Width, l->Height};
}

const std::string& elementSpansKey(node* n) {
  if (n->spans.empty() || !n->spansKey.empty() || !n->st) return n->spansKey;
  if (!n->st->spans) n->st->spans = std::make_shared<spanCache>();
  n->st->spans->update(n->spans);
  n->spansKey = n->st->spans->key;
  return n->spansKey;
}

const spanPaint* paintSpans(node* n, spanPaint& out) {
  if (n->spans.empty() || !n->st) return nullptr;
  if (!n->st->spans) n->st->spans = std::make_shared<spanCache>();
  spanCache& cache = *n->st->spans;
  if (n->spansKey.empty()) cache.update(n->spans);
  if (!cache.paints) return nullptr;
  out.spans = n->spans;
  out.styles = cache.styles;
  return &out;
}

std::pair<float, float> Painter::RichText(float x, float y, float width, std::span<const Span> spans) {
  if (!rt || !rt->text) return {0, 0};
  std::shared_ptr<text::Layout> l = measuredLayout(*rt, spans, width);
  spanCache cache;
  cache.update(spans);
  spanPaint sp;
  if (cache.paints) {
    sp.spans.assign(spans.begin(), spans.end());
    sp.styles = std::move(cache.styles);
  }
  textStyle st;
  st.set = textStyle::bitSize;
  st.size = themeSize(*rt);
  Color def = rt->c.theme ? rt->c.theme->Text : Color{};
  node* saved = inline_;
  inline_ = nullptr;  // drawn text is no element's: no inline motion, no selection
  textLayout(def, st, l.get(), x, y, cache.paints ? &sp : nullptr);
  inline_ = saved;
  return {l->Width, l->Height};
}

std::pair<float, float> Painter::RichText(float x, float y, float width, std::initializer_list<Span> spans) {
  return RichText(x, y, width, std::span<const Span>(spans.begin(), spans.size()));
}

std::pair<float, float> Painter::MeasureText(float width, std::span<const Span> spans) {
  return rt ? measureSpans(*rt, spans, width) : std::pair<float, float>{0, 0};
}

std::pair<float, float> Painter::MeasureText(float width, std::initializer_list<Span> spans) {
  return MeasureText(width, std::span<const Span>(spans.begin(), spans.size()));
}

std::pair<float, float> context::MeasureText(float width, std::span<const Span> spans) {
  return rt ? measureSpans(*rt, spans, width) : std::pair<float, float>{0, 0};
}

std::pair<float, float> Context::MeasureText(float width, std::span<const Span> spans) const {
  context* c = resolve();
  return c ? c->MeasureText(width, spans) : std::pair<float, float>{0, 0};
}

std::pair<float, float> Context::MeasureText(float width, std::initializer_list<Span> spans) const {
  return MeasureText(width, std::span<const Span>(spans.begin(), spans.size()));
}

}  // namespace ui
