// Text painting: line and span backgrounds, the selection, one glyph quad per
// visible glyph and the decorations. A text's quads are gathered first and
// appended after its decorations as one glyph op, so decorations (and the
// masks of wavy lines, which carry ops of their own) lie beneath the glyphs
// and nothing is drawn twice.
#include <algorithm>
#include <cmath>

#include "qelo/internal/text/system.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/paint.h"

namespace ui {

namespace {

text::Shade shadeOf(Color c) { return text::ShadeOf(c.R, c.G, c.B); }

// Two unset transforms are equal whatever their other fields hold, and a set one never equals an
// unset one. The comparison is exact, so the slightest difference makes decorations() start a new
// run.
bool sameAffine(const scene::Affine& a, const scene::Affine& b) {
  if (!a.Set && !b.Set) return true;
  return a.Set == b.Set && a.A == b.A && a.B == b.B && a.C == b.C && a.D == b.D && a.X == b.X && a.Y == b.Y &&
         a.G == b.G && a.H == b.H && a.Negated == b.Negated;
}

// Wavy only picks how an underline is drawn: decorationRun draws nothing for it unless underline
// is set as well.
decoStyle elementDeco(const textStyle& st) {
  return decoStyle{st.underline, st.wavy, st.strike, st.decoColor, st.decoThick};
}

}  // namespace

// One table for the whole process. An empty selection hook is allowed, since textLayout tests it
// before the call.
editingHooks& textEditing() {
  static editingHooks hooks;
  return hooks;
}

// The search needs styles sorted by End, which is exclusive. With ends 5, 11 and 1000, cluster 4
// gives 0, cluster 5 gives 1 and cluster 1000 gives -1. The result also indexes spans, so both
// lists must run in parallel.
int64_t spanPaint::at(int64_t cluster) const {
  auto it = std::upper_bound(styles.begin(), styles.end(), cluster,
                             [](int64_t c, const text::Span& s) { return c < s.End; });
  return it == styles.end() ? -1 : int64_t(it - styles.begin());
}

// Alpha 0 means that the span sets no colour, so a span can't ask for fully transparent text.
Color spanPaint::color(int64_t span, Color def) const {
  if (span >= 0 && span < int64_t(spans.size()) && spans[size_t(span)].Color.A > 0) return spans[size_t(span)].Color;
  return def;
}

// Calls fn once for each stretch of neighbouring glyphs in the same span, with j exclusive. A span
// interrupted by another is reported in several pieces, and glyphs outside the spans come with -1.
void spanPaint::runs(const text::Line& l,
                     const std::function<void(int64_t, int64_t, int64_t, float, float)>& fn) const {
  int64_t n = int64_t(l.Glyphs.size());
  for (int64_t i = 0; i < n;) {
    int64_t span = at(l.Glyphs[size_t(i)].Cluster), j = i;
    float x0 = l.Glyphs[size_t(i)].X, x1 = x0 + l.Glyphs[size_t(i)].Advance;
    for (; j < n && at(l.Glyphs[size_t(j)].Cluster) == span; ++j) {
      // The extent is a minimum and a maximum over the glyphs, so it holds even when they aren't
      // stored from left to right.
      const text::Glyph& g = l.Glyphs[size_t(j)];
      x0 = std::min(x0, g.X);
      x1 = std::max(x1, g.X + g.Advance);
    }
    fn(span, i, j, x0, x1);
    i = j;
  }
}

// The order of the calls is the stacking order: backgrounds, then the selection, then decorations
// and glyphs. A null layout draws nothing.
void Painter::textLayout(Color c, const textStyle& st, text::Layout* l, float x, float y, const spanPaint* spans) {
  textBackgrounds(l, x, y, spans, st);
  text::Range sel;
  // The hook is asked only when l is the layout of the inline node itself, because its range
  // counts in that text. An empty range, a bare caret, has no highlight.
  if (l && inline_ && inline_->tl.get() == l && textEditing().selection &&
      textEditing().selection(*rt, inline_, sel) && sel.Start != sel.End) {
    // The style's bit decides, not its alpha, so a style can choose a transparent selection over
    // the theme's.
    Color fillC = (st.set & textStyle::bitSelection) ? st.selection
                  : (inline_->c && inline_->c->theme) ? inline_->c->theme->Selection
                                                      : Color{};
    for (const text::Rect& r : l->Selection(sel.Start, sel.End)) Fill(Rect{r.X + x, r.Y + y, r.W, r.H}, fillC, 0);
  }
  textForeground(l, x, y, spans, c, st);
}

void Painter::textBackgrounds(text::Layout* l, float x, float y, const spanPaint* spans, const textStyle& st) {
  if (!l || (st.background.A == 0 && !spans)) return;
  // Lines are compared with the clip in untransformed coordinates. Under a transform a line that
  // seems outside may be visible, so nothing is culled then.
  bool cull = !transform.Set && !inlineTransforms();
  for (const text::Line& line : l->Lines) {
    if (cull && (y + line.Y > clip.Y + clip.H || clip.Y > y + line.Y + line.Height)) continue;
    if (st.background.A > 0 && line.Width > 0) {
      Fill(Rect{x + line.X, y + line.Y, line.Width, line.Height}, st.background, 0);
    }
    if (!spans) continue;
    spans->runs(line, [&](int64_t span, int64_t i, int64_t, float x0, float x1) {
      if (span < 0 || spans->spans[size_t(span)].Background.A == 0) return;
      // A run is filled as one rectangle, so the inline transform of its first glyph moves all of
      // it. The painter's transform must be put back before the next run.
      scene::Affine saved = transform;
      transform = saved.Mul(inlineTransform(line.Glyphs[size_t(i)].Cluster));
      Fill(Rect{x + x0, y + line.Y, x1 - x0, line.Height}, spans->spans[size_t(span)].Background, 0);
      transform = saved;
    });
  }
}

void Painter::textForeground(text::Layout* l, float x, float y, const spanPaint* spans, Color c,
                             const textStyle& st) {
  if (!l || !rt || !rt->text) return;
  text::System& ts = *rt->text;
  glyphRun& run = rt->glyphRun;
  std::vector<scene::Glyph>& quads = run.quads;
  quads.clear();
  const text::Shade shade = shadeOf(c);
  const bool inlines = inlineTransforms();
  // A joined run becomes one quad with one transform, so glyphs that may move separately must stay
  // apart.
  const bool joined = ts.JoinsGlyphs() && !inlines;
  const bool cull = !transform.Set && !inlines;
  const bool subpixel = opaque && !inlines;
  run.ids.clear();
  run.pens.clear();
  run.glyphs.clear();
  for (size_t li = 0; li < l->Lines.size(); ++li) {
    const text::Line& line = l->Lines[li];
    if (cull && (y + line.Y > clip.Y + clip.H || clip.Y > y + line.Y + line.Height)) continue;
    // The baseline is in pixels and found once per line, so all glyphs of the line sit on the same
    // one.
    float bl = ts.Baseline((y + line.Baseline) * scale);
    for (const text::Glyph& g : line.Glyphs) {
      float px = (g.X + x) * scale;
      // The glyph's size is added to its advance as slack, so ink reaching past the advance isn't
      // cut at the left edge.
      if (cull && (px > (clip.X + clip.W) * scale || px + (g.Size + g.Advance) * scale < clip.X * scale)) continue;
      Color gc = c;
      text::Shade gs = shade;
      if (spans) {
        gc = spans->color(spans->at(g.Cluster), c);
        if (!(gc == c)) gs = shadeOf(gc);
      }
      text::GlyphImage img = ts.Glyph(g.Font.get(), g.ID, scale, px, gs, subpixel);
      if (!img.OK) continue;
      // Opacity comes after the shade is chosen, so fading a text doesn't change which glyph
      // images it asks for.
      gc = gc.Alpha(opacity);
      scene::Affine t = inlineTransform(g.Cluster);
      if (t.Set) t = t.Pixels(scale);
      // The quad starts from a whole pixel while ts.Glyph gets the full px. At scale 2, a glyph at
      // 10.3 has px 20.6 and is placed from 20.
      scene::Glyph q = glyphQuad(img, std::floor(px) + img.Left, img.Top + bl, gc);
      q.Transform = t;
      q.Colored = img.Colored;
      q.Subpixel = img.Subpixel;
      q.Thin = img.Thin;
      if (joined) {
        run.add(*this, g.ID, img, q, px, gs, g.Font.get(), quads);
      } else {
        quads.push_back(q);
      }
    }
    // A run must end with its line, because flush places the joined image on a single baseline.
    if (joined) run.flush(*this, bl, quads);
    if (spans) {
      spans->runs(line, [&](int64_t span, int64_t i, int64_t j, float, float) {
        if (span < 0) return;
        const Span& sp = spans->spans[size_t(span)];
        if (!sp.Underline && !sp.WavyUnderline && !sp.Strikethrough) return;
        // A wavy underline counts as an underline even if Underline is off. Colour and thickness
        // fall back to the element's when the span leaves them at 0.
        decoStyle d{sp.Underline || sp.WavyUnderline, sp.WavyUnderline, sp.Strikethrough,
                    sp.DecorationColor.A > 0 ? sp.DecorationColor : st.decoColor,
                    sp.DecorationThickness > 0 ? sp.DecorationThickness : st.decoThick};
        scene::Affine saved = transform;
        transform = saved.Mul(inlineTransform(line.Glyphs[size_t(i)].Cluster));
        decorationRun(l, int64_t(li), i, j, x, y, d, spans->color(span, c));
        transform = saved;
      });
    }
    if (st.underline || st.strike) {
      decorations(l, int64_t(li), 0, int64_t(line.Glyphs.size()), x, y, elementDeco(st), c);
    }
  }
  if (quads.empty()) return;
  // Read only now, because wavy decorations may have appended their masks to the scene's list in
  // the loop above.
  int32_t start = int32_t(s->Glyphs.size());
  s->Glyphs.insert(s->Glyphs.end(), quads.begin(), quads.end());
  quads.clear();
  scene::Op op;
  op.Kind = scene::KindGlyphs;
  op.Start = start;
  op.End = int32_t(s->Glyphs.size());
  add(op);
}

// Splits the glyphs from i up to j wherever the inline transform changes, since each decorationRun
// call draws under a single transform.
void Painter::decorations(text::Layout* l, int64_t line, int64_t i, int64_t j, float x, float y,
                          const decoStyle& d, Color c) {
  if (!inlineTransforms()) {
    decorationRun(l, line, i, j, x, y, d, c);
    return;
  }
  const text::Line& ln = l->Lines[size_t(line)];
  scene::Affine saved = transform;
  for (int64_t a = i; a < j;) {
    scene::Affine t = inlineTransform(ln.Glyphs[size_t(a)].Cluster);
    int64_t b = a + 1;
    while (b < j && sameAffine(inlineTransform(ln.Glyphs[size_t(b)].Cluster), t)) ++b;
    transform = saved.Mul(t);
    decorationRun(l, line, a, b, x, y, d, c);
    a = b;
  }
  transform = saved;
}

void Painter::decorationRun(text::Layout* l, int64_t line, int64_t i, int64_t j, float x, float y,
                            const decoStyle& d, Color c) {
  if (!rt || !rt->text) return;
  // A decoration colour with alpha 0 counts as unset and gives way to the text's colour.
  Color stroke = d.color.A > 0 ? d.color : c;
  for (text::Decoration kind : {text::Underline, text::Strikethrough}) {
    if (kind == text::Underline ? !d.underline : !d.strike) continue;
    rt->text->Decorate(l, line, i, j, x, y, scale, kind, d.thickness, strokes);
    for (const text::Stroke& s : strokes) {
      if (s.X0 >= s.X1 || s.Top >= s.Bottom) continue;
      if (kind == text::Underline && d.wavy) {
        // The wave takes the middle of the straight stroke and is at least one pixel thick,
        // however thin the stroke is.
        wave(stroke, s.X0, s.X1, (s.Top + s.Bottom) / 2, std::max(s.Bottom - s.Top, 1.0f));
        continue;
      }
      scene::Op op;
      op.Kind = scene::KindFill;
      op.Rect = {s.X0, s.Top, s.X1 - s.X0, s.Bottom - s.Top};
      op.Color = stroke.scene();
      op.Wide = wide(stroke, Color{}, Color{});
      // The op carries the opacity and its colour stays unfaded, unlike glyph quads, whose alpha
      // is multiplied. Doing both would fade twice.
      op.Opacity = opacity;
      add(op);
    }
  }
}

// Works in pixels. A thickness of 2 gives amplitude 1.5, wavelength 12 and steps of at most 1.5,
// so a width of 30 takes 20 segments. The centre line lies one amplitude below y, so the curve
// runs between y and y + 3.
void Painter::wave(Color c, float x0, float x1, float y, float th) {
  float a = 1.5f * th * 0.5f, lambda = 6 * th, w = x1 - x0;
  int n = std::max(1, int(std::ceil(w / (0.125f * lambda))));
  float yc = y + a;
  const float pi = 3.14159265358979323846f;
  Path path;
  path.cmds.reserve(size_t(n) + 1);
  path.MoveTo(x0 / scale, yc / scale);
  for (int i = 1; i <= n; ++i) {
    // Each x is computed from the start rather than summed up, so rounding doesn't build up and
    // the last point lands on x1.
    float xi = x0 + float(i) * w / float(n);
    float yi = yc - float(std::sin(double(2 * pi * (xi - x0) / lambda))) * a;
    path.LineTo(xi / scale, yi / scale);
  }
  StrokePath(path, th / scale, c);
}

// Paints glyphs that are already placed, in one colour. It draws no decorations, so quads go
// straight to the scene's list, and its run is a local one instead of the engine's scratch.
void Painter::Glyphs(const std::vector<ui::Glyph>& glyphs, float x, float y, Color c) {
  if (!rt || !rt->text) return;
  text::System& ts = *rt->text;
  text::Shade shade = shadeOf(c);
  c = c.Alpha(opacity);
  float bl = ts.Baseline(y * scale);
  int32_t start = int32_t(s->Glyphs.size());
  glyphRun own;
  bool joined = ts.JoinsGlyphs();
  for (const ui::Glyph& g : glyphs) {
    if (!g.font) continue;
    float px = (g.X + x) * scale;
    if (!transform.Set &&
        (px > (clip.X + clip.W) * scale || px + (g.font->Size + g.Advance) * scale < clip.X * scale)) {
      continue;
    }
    // A thick glyph wins over a flat one, and either replaces the shade taken from the colour.
    text::Shade gs = g.thick ? 4 : g.flat ? 5 : shade;
    text::GlyphImage img = ts.Glyph(g.font.get(), g.id, scale, px, gs, opaque);
    if (!img.OK) continue;
    scene::Glyph q = glyphQuad(img, std::floor(px) + img.Left, img.Top + bl, c);
    q.Colored = img.Colored;
    q.Subpixel = img.Subpixel;
    q.Thin = img.Thin;
    if (joined) {
      own.add(*this, g.id, img, q, px, gs, g.font.get(), s->Glyphs);
    } else {
      s->Glyphs.push_back(q);
    }
  }
  // The last run is still pending after the loop. Without joining the run is empty and flush adds
  // nothing.
  own.flush(*this, bl, s->Glyphs);
  if (int32_t(s->Glyphs.size()) == start) return;
  scene::Op op;
  op.Kind = scene::KindGlyphs;
  op.Start = start;
  op.End = int32_t(s->Glyphs.size());
  add(op);
}

void Painter::Text(float x, float y, const std::string& str, float size, Color c) {
  if (!rt || !rt->text) return;
  text::Params p;
  p.Text = str;
  p.Style.Size = size;
  // The shared pointer must outlive textLayout, which gets only the bare pointer.
  std::shared_ptr<text::Layout> l = rt->text->Layout(p);
  textStyle st;
  st.size = size;
  st.set = textStyle::bitSize;
  textLayout(c, st, l.get(), x, y, nullptr);
}

// A run writes to out: the text's scratch while a text gathers its quads,
// else the scene's glyph list.
void glyphRun::add(Painter& p, uint32_t id, const text::GlyphImage& img, const scene::Glyph& q, float pen,
                   text::Shade sh, const text::Font* f, std::vector<scene::Glyph>& out) {
  if (!glyphs.empty()) {
    const scene::Glyph& lq = glyphs.back();
    // The pending run takes a glyph only with the same font and colour and if Shares accepts both
    // images at their places. A coloured image never joins the run before it.
    bool joins = f == font && q.Color == lq.Color && q.Wide == lq.Wide && !img.Colored &&
                 p.rt->text->Shares(last, lq.X, lq.Y, img, q.X, q.Y);
    // Callers place a quad at baseline + img.Top, so the subtraction gives the baseline back: a
    // quad at 29 with Top -11 sits on 40. Flushing first keeps the glyphs in order.
    if (!joins) flush(p, q.Y - img.Top, out);
  }
  if (glyphs.empty()) {
    font = f;
    shade = sh;
  }
  ids.push_back(id);
  pens.push_back(pen);
  glyphs.push_back(q);
  last = img;
}

// A single glyph keeps its own quad, and a longer run is replaced by one image of all its glyphs.
// If that image can't be had, the separate quads are written, so no glyph is lost.
void glyphRun::flush(Painter& p, float baseline, std::vector<scene::Glyph>& out) {
  if (glyphs.size() == 1) {
    out.push_back(glyphs[0]);
  } else if (glyphs.size() > 1) {
    text::GlyphImage img = p.rt->text->GlyphRun(font, ids, pens, p.scale, shade, p.opaque);
    if (img.OK) {
      // The first quad supplies the colour and whatever else isn't replaced below. A run holds one
      // colour, so any of its quads would do for that.
      scene::Glyph q = glyphs[0];
      q.X = std::floor(pens[0]) + img.Left;
      q.Y = baseline + img.Top;
      q.W = img.W;
      q.H = img.H;
      q.U = img.X;
      q.V = img.Y;
      q.UW = img.W;
      q.VH = img.H;
      q.Subpixel = img.Subpixel;
      q.Thin = img.Thin;
      out.push_back(q);
    } else {
      out.insert(out.end(), glyphs.begin(), glyphs.end());
    }
  }
  // The shade and the last image may stay, since add reads them only once a new run has set them.
  ids.clear();
  pens.clear();
  glyphs.clear();
  font = nullptr;
}

}  // namespace ui
