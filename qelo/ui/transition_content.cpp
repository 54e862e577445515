// Content transitions: when what a text, icon or image element shows
// changes, the old and the new content are painted together for a while.
// Everything happens at paint time; layout only ever sees the new content.
#include <algorithm>
#include <string_view>

#include "base/unicode.h"
#include "qelo/internal/text/text.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/transition.h"

namespace ui {

namespace {

// A layer this faint is not painted: an op of opacity 0 reads as fully
// opaque to the renderers, and the element walk culls at the same bound.
constexpr float faintest = 0.001f;

// How far rolled digits travel, in line heights.
constexpr float rollDistance = 0.6f;
// The band clips of a rolled text reach this far above, below and to the
// sides of the text, which covers any line.
constexpr float farAway = 100000;

struct contentStep {
  contentRec* rec = nullptr;
  float t = 1;
  bool running = false;
};

Animation contentAnimation(const ContentTransition& ct) {
  if (ct.Animation) return *ct.Animation;
  Animation a;
  a.Spring.Duration = 350 * base::Millisecond;
  return a;
}

bool changed(const node* n, const contentRec& rec) {
  if (n->kind == kindText) return n->text != rec.text;
  if (n->kind == kindImage || n->kind == kindIcon) return n->svg != rec.svg || n->image != rec.image;
  return false;
}

// Steps the element's record once per paint pass and tells how far its
// transition has come; an element painted again in the same pass reads
// the same progress.
contentStep stepContent(Painter& p, node* n, float x, float y, Color c) {
  state* st = n->st;
  if (!st) return {};
  engine& e = *p.rt;
  int64_t now = motionTicks(e.c.now);
  uint64_t pass = e.paints;
  std::shared_ptr<contentRec>& slot = st->crec;
  if (!slot || pass > slot->frame + 1) {
    // Painted for the first time, or again after a pass without it: the
    // content shows as it is, and a change made meanwhile shows at once.
    if (!slot) slot = std::make_shared<contentRec>();
    contentRec& rec = *slot;
    rec = contentRec{};
    rec.frame = pass;
    rec.text = n->text;
    rec.tl = n->tl;
    rec.svg = n->svg;
    rec.image = n->image;
    rec.k = restingAt(1, now);
    return {&rec, 1, false};
  }
  contentRec& rec = *slot;
  if (pass != rec.frame) {
    rec.frame = pass;
    if (changed(n, rec)) {
      if (instantFrame(e)) {
        rec.k = restingAt(1, now);
      } else {
        rec.oldText = std::move(rec.text);
        rec.oldTL = std::move(rec.tl);
        rec.oldSVG = std::move(rec.svg);
        rec.oldImg = std::move(rec.image);
        rec.oldX = x;
        rec.oldY = y;
        rec.oldColor = c;
        rec.still = e.preferences().ReduceMotion;
        rec.k = restingAt(0, now);
        headFor(rec.k, 1, contentAnimation(n->content), now);
      }
      rec.text = n->text;
    }
    rec.tl = n->tl;
    rec.svg = n->svg;
    rec.image = n->image;
    rec.k.advance(now);
  }
  if (rec.k.busy()) {
    p.AnimationFrame();
    return {&rec, std::clamp(float(rec.k.value), 0.0f, 1.0f), true};
  }
  rec.oldTL.reset();
  rec.oldSVG.reset();
  rec.oldImg.reset();
  return {&rec, 1, false};
}

bool continuation(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

// The unchanged beginning and end of two texts in bytes, neither of which
// splits a character of the new text.
std::pair<size_t, size_t> commonEnds(std::string_view old, std::string_view now) {
  size_t p = 0;
  while (p < old.size() && p < now.size() && old[p] == now[p]) ++p;
  while (p > 0 && p < now.size() && continuation(now[p])) --p;
  size_t limit = std::min(old.size() - p, now.size() - p), q = 0;
  while (q < limit && old[old.size() - 1 - q] == now[now.size() - 1 - q]) ++q;
  while (q > 0 && continuation(now[now.size() - q])) --q;
  return {p, q};
}

float caretX(text::Layout* l, std::string_view s) { return std::get<0>(l->Caret(int64_t(base::RuneCount(s)))); }

// Restores the painter's opacity and transform when a layered drawing ends.
struct layerScope {
  Painter& p;
  float opacity;
  scene::Affine transform;
  explicit layerScope(Painter& p) : p(p), opacity(p.opacity), transform(p.transform) {}
  ~layerScope() {
    p.opacity = opacity;
    p.transform = transform;
  }
};

scene::Affine translation(float x, float y) { return scene::Affine{1, 0, 0, 1, x, y, 0, 0, true}; }

}  // namespace

bool Painter::contentText(node* n, float x, float y, const spanPaint* spans, const textStyle& st) {
  if (n->first || !n->spans.empty() || (spans && !spans->spans.empty())) return false;
  contentStep s = stepContent(*this, n, x, y, st.color);
  if (!s.running || !s.rec->oldTL || !n->tl) return false;
  contentRec& rec = *s.rec;
  auto* oldL = static_cast<text::Layout*>(rec.oldTL.get());
  auto* newL = static_cast<text::Layout*>(n->tl.get());
  float t = s.t;
  layerScope scope(*this);
  float o = scope.opacity;
  // Each layer is drawn only when it can be seen at all.
  auto layer = [&](float factor, auto&& draw) {
    if (factor * o <= faintest) return;
    opacity = factor * o;
    draw();
  };

  if (n->content.Numeric && !rec.still && oldL->Lines.size() == 1 && newL->Lines.size() == 1) {
    std::string_view old = rec.oldText, now = rec.text;
    auto [p, q] = commonEnds(old, now);
    float a = caretX(oldL, old.substr(0, p)), b = caretX(oldL, old.substr(0, old.size() - q));
    float c = caretX(newL, now.substr(0, p)), d = caretX(newL, now.substr(0, now.size() - q));
    float h = newL->Lines[0].Height, dir = n->content.Down ? -1.0f : 1.0f;
    float shift = (b - d) * (1 - t);
    // Each part of the text is drawn through a vertical band, so that only
    // the characters it owns show.
    auto band = [&](float x0, float x1, text::Layout* l, float lx, float ly, Color col) {
      if (x0 >= x1) return;
      Rect outer = clip;
      pushClip(Rect{x0, y - farAway, x1 - x0, 2 * farAway}, {});
      textLayout(col, st, l, lx, ly, nullptr);
      popClip();
      clip = outer;
    };
    if (p > 0) layer(1, [&] { band(x - farAway, x + c, newL, x, y, st.color); });
    // The unchanged end slides from its old place to its new one as the
    // middle changes width.
    if (q > 0) layer(1, [&] { band(x + d + shift, x + farAway, newL, x + shift, y, st.color); });
    layer(1 - t, [&] { band(x + a, x + b, oldL, x, y - dir * rollDistance * h * t, rec.oldColor); });
    layer(t, [&] { band(x + c, x + d + shift, newL, x, y + dir * rollDistance * h * (1 - t), st.color); });
    return true;
  }
  layer(1 - t, [&] { textLayout(rec.oldColor, st, oldL, rec.oldX, rec.oldY, nullptr); });
  layer(t, [&] { textLayout(st.color, st, newL, x, y, nullptr); });
  return true;
}

bool Painter::contentIcon(node* n, Rect r, Color c) {
  contentStep s = stepContent(*this, n, r.X, r.Y, c);
  if (!s.running) return false;
  contentRec& rec = *s.rec;
  float t = s.t;
  layerScope scope(*this);
  float o = scope.opacity;
  // The old icon shrinks to half its size as it fades and the new one grows
  // from half its size; with reduce motion both only fade.
  auto scaled = [&](float factor, float f, const SVG* svg, Color col) {
    if (factor * o <= faintest) return;
    opacity = factor * o;
    transform = scope.transform;
    if (!rec.still && f != 1) {
      float cx = r.X + r.W * 0.5f, cy = r.Y + r.H * 0.5f;
      transform = scope.transform.Mul(translation(cx, cy))
                      .Mul(scene::Affine{f, 0, 0, f, 0, 0, 0, 0, true})
                      .Mul(translation(-cx, -cy));
    }
    drawIcon(svg, r, n->rotate, col);
  };
  if (rec.oldSVG) scaled(1 - t, 1 - 0.5f * t, rec.oldSVG.get(), rec.oldColor);
  scaled(t, 0.5f * t + 0.5f, n->svg.get(), c);
  return true;
}

bool Painter::contentImage(node* n) {
  Rect r = contentBox(n);
  contentStep s = stepContent(*this, n, r.X, r.Y, resolvedText(n).color);
  if (!s.running) return false;
  contentRec& rec = *s.rec;
  float t = s.t;
  layerScope scope(*this);
  float o = scope.opacity;
  if ((1 - t) * o > faintest) {
    opacity = (1 - t) * o;
    if (rec.oldSVG) {
      drawSVG(rec.oldSVG.get(), r, n->fit, n->radius, n->gray, rec.oldColor);
    } else if (rec.oldImg && rec.oldImg->w > 0 && rec.oldImg->h > 0) {
      drawBitmap(rec.oldImg.get(), r, n->fit, n->radius, n->gray);
    }
  }
  if (t * o > faintest) {
    opacity = t * o;
    image(n);
  }
  return true;
}

}  // namespace ui
