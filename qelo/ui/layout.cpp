// Box sizing and the layout pass: length resolution, limits, intrinsic
// widths, heights at a width with their small cache, laying one box out, and
// the final conversion of relative positions to window points.
#include "qelo/ui/layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "qelo/internal/text/system.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout_warm.h"
#include "qelo/ui/inline.h"
#include "qelo/ui/state.h"

namespace ui {

namespace {

float padX(const node* n) { return n->pad[1] + n->pad[3] + n->border[1] + n->border[3]; }
float padY(const node* n) { return n->pad[0] + n->pad[2] + n->border[0] + n->border[2]; }

text::System& textOf(const node* n) {
  engine* e = engineOf(n);
  return e && e->text ? *e->text : text::Shared();
}

// The style part of a text request, from an effective text style.
void requestStyle(const textStyle& s, text::Style& out, text::Align& align) {
  out.Family = s.family;
  out.Size = s.size;
  out.Weight = s.weight;
  out.Italic = s.italic;
  out.LineHeight = s.lineHeight;
  out.LetterSpacing = s.spacing;
  out.Features = s.features;
  if (s.fixedLine && s.lineHeight > 0) out.LineHeight = s.lineHeight / (s.size > 0 ? s.size : 14.0f);
  align = s.align == AlignCenter ? text::AlignCenter : s.align == AlignEnd ? text::AlignEnd : text::AlignStart;
}

// Assigns into p field by field, so a reused p keeps its strings' storage.
void fillParams(const node* n, float width, const text::Style& style, text::Align align, text::Params& p) {
  p.Text = n->text;
  p.Style = style;
  p.Width = width;
  p.MaxLines = n->maxLines;
  p.Ellipsis = n->ellipsis;
  p.NoWrap = n->noWrap;
  p.KeepSpaces = false;
  p.NoBreakWords = false;
  // The key is worked out once per frame and kept in the node, which is the
  // pass's own record.
  p.Spans = textSpans(const_cast<node*>(n));
  p.Align = align;
}

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v;
  h *= 0xff51afd7ed558ccdull;
  return h ^ (h >> 32);
}

// Within one layout pass many leaves ask for the same text in the same style
// at the same width (repeated labels, cells of one style): a small table in
// front of the text system answers those without building the whole request,
// hashing it and taking the system's lock. A leaf compares by its own fields
// and a number for its effective style: a node that sets no style has the
// style of its nearest ancestor that does, and nothing changes styles during
// a pass, so leaves under one such ancestor share the number without
// comparing styles. The table holds layouts only while a pass runs, so
// nothing outlives the pass, and every distinct request still reaches the
// system once a pass, which keeps the system's cache of recently used
// layouts fresh.
class textMemo {
 public:
  // The part of a leaf's requests that does not depend on the width.
  struct leaf {
    const node* n;
    text::System* sys;
    uint64_t style;  // equal numbers within a pass: equal request styles
    uint64_t fp;     // the text and the leaf's own limits
    const std::string* spans;
  };

  bool active() const { return active_ > 0; }

  leaf request(const node* n) {
    // A leaf with neither spans nor inline children has its own empty key:
    // most labels, answered without the two calls.
    const std::string* spans = n->first || !n->spans.empty() ? &textSpans(const_cast<node*>(n)) : &n->spansKey;
    leaf q{n, &textOf(n), styleNumber(n), 0, spans};
    uint64_t h = n->text.size() * 0x9e3779b97f4a7c15ull;
    const char* t = n->text.data();
    size_t len = n->text.size();
    if (len >= 8) {
      size_t i = 0;
      for (; i + 8 <= len; i += 8) h = mix(h, load(t + i));
      if (i < len) h = mix(h, load(t + len - 8));  // the last word again, overlapping
    } else if (len > 0) {
      uint64_t w = 0;
      std::memcpy(&w, t, len);
      h = mix(h, w);
    }
    q.fp = mix(h, q.style << 16 ^ uint64_t(n->maxLines) << 2 ^ uint64_t(n->noWrap) << 1 ^ (n->ellipsis.size() + q.spans->size()));
    return q;
  }

  // The leaf's text laid out at a width. The reference stays good until the
  // next lookup.
  const std::shared_ptr<text::Layout>& get(const leaf& q, float width, bool noBreakWords) {
    return find(q, width, noBreakWords, width).l;
  }

  // The leaf's max-content width (its text at width 0) and, with words set,
  // its widest unbreakable word (width 1 without breaking words; -1 when not
  // asked). Every leaf measured asks for the two together, so they share one
  // entry, keyed apart from every real width by the width -1.
  std::pair<float, float> widths(const leaf& q, bool words) {
    slot& s = find(q, -1, false, 0);
    if (words && s.words < 0) s.words = lay(q, 1, true)->Width;
    return {s.l->Width, s.words};
  }

  void enter() { ++active_; }
  void leave() {
    if (--active_ > 0) return;
    for (slot& s : slots_) {
      s.l.reset();
      s.sys = nullptr;
    }
    known_ = false;
    lastParent_ = lastSource_ = nullptr;
  }

 private:
  struct slot {
    text::System* sys = nullptr;
    uint64_t fp = 0, style = 0;
    float width = 0;
    bool noBreakWords = false, noWrap = false;
    int64_t maxLines = 0;
    std::string text, ellipsis, spans;
    std::shared_ptr<text::Layout> l;
    float words = -1;  // the widest word, on a leaf's widths entry once asked

    bool holds(const leaf& q, uint64_t f, float w, bool nbw) const {
      const node* n = q.n;
      return sys == q.sys && fp == f && style == q.style && width == w && noBreakWords == nbw &&
             maxLines == n->maxLines && noWrap == n->noWrap && text == n->text && ellipsis == n->ellipsis &&
             spans == *q.spans;
    }
  };

  // The slot of a request keyed by width (the key) and noBreakWords; on a
  // miss the text is laid out at width laidAt and kept there.
  slot& find(const leaf& q, float width, bool noBreakWords, float laidAt) {
    uint32_t bits;
    std::memcpy(&bits, &width, sizeof bits);
    uint64_t fp = mix(q.fp, uint64_t(bits) << 1 | uint64_t(noBreakWords));
    // Two places per request, so two requests that meet on one place both stay.
    slot& a = slots_[fp % slots_.size()];
    slot& b = slots_[(fp >> 32) % slots_.size()];
    if (a.holds(q, fp, width, noBreakWords)) return a;
    if (b.holds(q, fp, width, noBreakWords)) return b;
    slot& s = !a.sys ? a : !b.sys ? b : (flip_ = !flip_) ? a : b;
    s.l = lay(q, laidAt, noBreakWords);
    s.words = -1;
    s.sys = q.sys;
    s.fp = fp;
    s.style = q.style;
    s.width = width;
    s.noBreakWords = noBreakWords;
    s.maxLines = q.n->maxLines;
    s.noWrap = q.n->noWrap;
    s.text = q.n->text;  // assigned: a reused slot keeps its strings' storage
    s.ellipsis = q.n->ellipsis;
    s.spans = *q.spans;
    return s;
  }

  // The leaf's text laid out by the text system.
  std::shared_ptr<text::Layout> lay(const leaf& q, float width, bool noBreakWords) {
    thread_local text::Params p;
    if (q.style != style_) {
      // Another leaf's lookup came between: this one's style again.
      textStyle own = resolvedText(q.n);
      text::Style st;
      text::Align al;
      requestStyle(own, st, al);
      fillParams(q.n, width, st, al, p);
    } else {
      fillParams(q.n, width, requestStyle_, requestAlign_, p);
    }
    p.NoBreakWords = noBreakWords;
    return q.sys->Layout(p);
  }

  static uint64_t load(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }

  // The number of n's effective style. Sibling leaves find their style's
  // source through their shared parent once.
  uint64_t styleNumber(const node* n) {
    const node* source = n;
    if (n->ts.set == 0) {
      if (n->parent != lastParent_ || !lastParent_) {
        lastParent_ = n->parent;
        for (lastSource_ = n->parent; lastSource_ && lastSource_->ts.set == 0;) lastSource_ = lastSource_->parent;
      }
      source = lastSource_;
    }
    if (known_ && source == source_) return style_;
    text::Style st;
    text::Align al;
    requestStyle(source ? resolvedText(source) : textStyle{}, st, al);
    // A new source with the same style as the last keeps its number.
    if (!known_ || !(st == requestStyle_) || al != requestAlign_) {
      ++style_;
      requestStyle_ = std::move(st);
      requestAlign_ = al;
    }
    known_ = true;
    source_ = source;
    return style_;
  }

  std::array<slot, 128> slots_;
  int active_ = 0;
  bool flip_ = false;
  // The style of the last source asked about, and its number.
  bool known_ = false;
  const node* source_ = nullptr;
  uint64_t style_ = 0;
  text::Style requestStyle_;
  text::Align requestAlign_ = text::AlignStart;
  const node* lastParent_ = nullptr;
  const node* lastSource_ = nullptr;
};

textMemo& memo() {
  thread_local textMemo m;
  return m;
}

// Opens the memo for one layout pass and closes it on every way out.
struct memoPass {
  memoPass() { memo().enter(); }
  ~memoPass() { memo().leave(); }
  memoPass(const memoPass&) = delete;
  memoPass& operator=(const memoPass&) = delete;
};

// Copies the properties of one text style record that the result lacks.
void inherit(textStyle& r, const textStyle& s) {
  uint16_t take = s.set & ~r.set;
  if (!take) return;
  if (take & textStyle::bitFamily) r.family = s.family;
  if (take & textStyle::bitSize) r.size = s.size;
  if (take & textStyle::bitWeight) r.weight = s.weight;
  if (take & textStyle::bitItalic) r.italic = s.italic;
  if (take & textStyle::bitColor) r.color = s.color;
  if (take & textStyle::bitLineHeight) r.lineHeight = s.lineHeight, r.fixedLine = s.fixedLine;
  if (take & textStyle::bitAlign) r.align = s.align;
  if (take & textStyle::bitUnderline) r.underline = s.underline, r.wavy = s.wavy;
  if (take & textStyle::bitStrike) r.strike = s.strike;
  if (take & textStyle::bitSpacing) r.spacing = s.spacing;
  if (take & textStyle::bitFeatures) r.features = s.features;
  if (take & textStyle::bitDecoColor) r.decoColor = s.decoColor;
  if (take & textStyle::bitDecoThick) r.decoThick = s.decoThick;
  if (take & textStyle::bitBackground) r.background = s.background;
  if (take & textStyle::bitSelection) r.selection = s.selection;
  r.set |= take;
}

void clearInputs(engine& e) {
  for (auto& [id, st] : e.states) {
    if (st->seen != e.frame || st->pass != e.pass) continue;
    st->clicks = st->rightClicks = st->doubleClicks = 0;
    st->pressPending = false;
    st->dragX = st->dragY = 0;
    st->released = false;
    st->dropped.clear();
    st->droppedValue.reset();
    st->hasDropped = false;
    st->dataDropped.reset();
  }
}

void lateRows(engine& e) {
  if (!e.late) return;
  e.late = false;
  clearInputs(e);
  if (e.consumed) e.animating = true;
}

}  // namespace

void appendChild(node* parent, node* ch) {
  ch->parent = parent;
  ch->depth = parent->depth + 1;
  ch->next = nullptr;
  if (parent->last) parent->last->next = ch;
  else parent->first = ch;
  parent->last = ch;
  ++parent->nchild;
}

engine* engineOf(const node* n) { return n && n->c ? n->c->rt : nullptr; }

textStyle resolvedText(const node* n) {
  textStyle r;
  for (; n && r.set != 0x7fff; n = n->parent) inherit(r, n->ts);
  return r;
}

namespace {

// The node's text laid out at a width outside a layout pass, straight from
// the text system.
std::shared_ptr<text::Layout> layOutside(const node* n, float width, bool noBreakWords) {
  // One record reused by every such request of the thread: a steady frame
  // finds its layouts in the system's cache without allocating.
  thread_local text::Params p;
  text::Style style;
  text::Align align;
  requestStyle(resolvedText(n), style, align);
  fillParams(n, width, style, align, p);
  p.NoBreakWords = noBreakWords;
  return textOf(n).Layout(p);
}

// The node's text laid out for a content width. A pass asks for the same
// width when it measures and when it commits, so the node keeps a layout and
// answers that width again without a lookup. The first measurement keeps its
// layout; the commit's always replaces it, and nothing after the commit does,
// so the node ends with the layout it was committed at.
float textHeightAt(node* n, float cw, bool commit) {
  float width = std::max(cw, 1.0f);
  auto* l = static_cast<text::Layout*>(n->tl.get());
  if (l && l->Params.Width == width) return l->Height;
  textMemo& m = memo();
  if (!m.active()) {
    std::shared_ptr<text::Layout> made = layOutside(n, width, false);
    float h = made->Height;
    if (commit || !n->tl) n->tl = std::move(made);
    return h;
  }
  const std::shared_ptr<text::Layout>& made = m.get(m.request(n), width, false);
  float h = made->Height;
  if (commit || !n->tl) n->tl = made;
  return h;
}

}  // namespace

text::Params textParams(const node* n, float width) {
  text::Params p;
  text::Style style;
  text::Align align;
  requestStyle(resolvedText(n), style, align);
  fillParams(n, width, style, align, p);
  return p;
}

std::pair<float, float> intrinsicSize(const node* n) {
  if (n->kind == kindIcon) {
    // An icon is as tall as the text around it and keeps its drawing's
    // proportions; without a drawing it is a square.
    float h = resolvedText(n).size;
    if (!(h > 0)) h = 14;
    if (n->svg && n->svg->h > 0) return {h * n->svg->w / n->svg->h, h};
    return {h, h};
  }
  if (n->kind == kindImage) {
    // A bitmap's pixels count as points; an SVG picture has its own size.
    if (n->image) return n->image->imageSize();
    if (n->svg) return {n->svg->w, n->svg->h};
  }
  return {0, 0};
}

static float intrinsicUncached(node* n, bool max);

// The one-time form label alignment and table column fit of a node, asked
// only of the few nodes that carry them.
static void labelsAndColumns(node* n) {
  if (n->form) layoutHooks::alignLabels(n);
  if (n->colFit) layoutHooks::applyColumnFit(n);
}

std::pair<float, float> leafWidths(node* n) {
  switch (n->kind) {
    case kindText: {
      if (n->text.empty()) return {0, 0};
      if (n->leafOK) return {n->leaf[0], n->leaf[1]};
      // The max-content width is the text unwrapped; with noWrap it is the
      // min-content width too, single-line text may shrink to nothing, and
      // other text to its widest word.
      bool words = !n->single && !n->noWrap;
      float max, min;
      if (textMemo& m = memo(); m.active()) {
        auto [mx, word] = m.widths(m.request(n), words);
        max = mx, min = word;
      } else {
        max = layOutside(n, 0, false)->Width;
        min = words ? layOutside(n, 1, true)->Width : 0;
      }
      if (n->single) min = 0;
      else if (n->noWrap) min = max;
      n->leaf = {max, min};
      n->leafOK = true;
      return {max, min};
    }
    case kindImage:
      return {intrinsicSize(n).first, 0};
    case kindInput:
      return {200, 0};
    case kindIcon: {
      float w = intrinsicSize(n).first;
      return {w, w};
    }
    default:
      return {0, 0};
  }
}

float measureIntrinsic(node* n, bool max) {
  labelsAndColumns(n);
  // A width in points gives both widths, and a leaf's widths come as a pair:
  // both are kept at once, and the other ask is answered inline.
  if (n->width.u == unit::points || n->kind != kindBox) {
    float mx, mn;
    if (n->width.u == unit::points) {
      mx = mn = clampW(n, n->width.v, unbounded);
    } else {
      auto [lx, ln] = leafWidths(n);
      mx = clampW(n, lx + padX(n), unbounded);
      mn = clampW(n, ln + padX(n), unbounded);
    }
    n->intr = {mx, mn};
    n->intrOK = 3;
    return max ? mx : mn;
  }
  float v = intrinsicUncached(n, max);
  n->intr[max ? 0 : 1] = v;
  n->intrOK |= max ? 1 : 2;
  return v;
}

// The max- or min-content width of a box without a width in points.
static float intrinsicUncached(node* n, bool max) {
  float content = 0;
  if (!max && scrolls(n->flags)) {
    content = 0;
  } else if (n->grid) {
    content = gridIntrinsic(n, max);
  } else {
    bool sum = n->row && (max || !n->wrap);
    float total = 0;
    int64_t count = 0;
    for (node* ch = n->first; ch; ch = ch->next) {
      warm(ch->next);
      if (ch->has(flagAbsolute)) continue;
      float cw = intrinsic(ch, max) + marginX(ch);
      if (sum) total += cw;
      else total = std::max(total, cw);
      ++count;
    }
    if (sum && count > 1) total += n->gapX * float(count - 1);
    content = total;
  }
  return clampW(n, content + padX(n), unbounded);
}

float fitWidth(node* n, float avail, float pw) {
  pw = reference(pw);
  float v;
  if (resolveAt(n->width, pw, v)) return clampW(n, v, pw);
  if (n->aspect > 0 && n->height.u == unit::points) return clampW(n, n->height.v * n->aspect, pw);
  float M = intrinsic(n, true);
  if (avail < unbounded) {
    float m = intrinsic(n, false);
    return clampW(n, std::min(M, std::max(m, avail)), pw);
  }
  return clampW(n, M, pw);
}

float measureHeight(node* n, float w, float ph, bool byRef) {
  float h = clampH(n, contentHeight(n, w - padX(n)) + padY(n), ph);
  if (n->nmeasure < int64_t(n->measures.size())) n->measures[size_t(n->nmeasure++)] = {w, byRef ? ph : 0, 0, h};
  return h;
}

float contentHeight(node* n, float cw) {
  switch (n->kind) {
    case kindText:
      return textHeightAt(n, cw, false);
    case kindImage:
    case kindIcon: {
      auto [iw, ih] = intrinsicSize(n);
      return iw > 0 ? cw * ih / iw : 0;
    }
    case kindInput:
      return layoutHooks::inputHeight(n, cw);
    default:
      break;
  }
  float h;
  if (n->list && layoutHooks::listHeight(n, std::max(n->gapY, 0.0f), h)) return h;
  if (!n->first) return 0;
  return boxLayout(n, cw, unbounded, false).second;
}

std::pair<float, float> boxLayout(node* n, float cw, float ch, bool commit) {
  labelsAndColumns(n);
  return n->grid ? gridLayout(n, cw, ch, commit) : flexLayout(n, cw, ch, commit);
}

void layoutBox(node* n, float w, float h) {
  n->w = w;
  n->h = h;
  float cw = std::max(0.0f, w - padX(n)), ch = std::max(0.0f, h - padY(n));
  switch (n->kind) {
    case kindText:
      layoutHooks::prepareSelectable(n);
      textHeightAt(n, cw, true);
      return;
    case kindImage:
    case kindIcon:
      return;
    case kindInput:
      layoutHooks::layoutInput(n, cw, ch);
      return;
    default:
      break;
  }
  if (n->list && layoutHooks::layoutList(n, w, h)) return;
  if (n->overflow) layoutHooks::layoutToolbar(n, cw);
  auto [uw, uh] = boxLayout(n, n->has(flagScrollX) ? unbounded : cw, n->has(flagScrollY) ? unbounded : ch, true);
  if (n->baselines) layoutHooks::alignBaselines(n);
  if (scrolls(n->flags)) {
    n->contentW = double(padX(n) + std::max(uw, cw));
    n->contentH = double(padY(n) + std::max(uh, ch));
  }
  layoutAbsolute(n);
}

void place(node* n, float ox, float oy) {
  n->x += ox;
  n->y += oy;
  float cx = n->x, cy = n->y;
  if (n->followX && n->followX->st) cx -= float(n->followX->st->scrollX);
  state* st = n->st;
  if (scrolls(n->flags) && st) {
    layoutHooks::adoptScroll(n);
    double maxX = n->has(flagScrollX) ? std::max(0.0, n->contentW - double(n->w)) : 0;
    double maxY = n->has(flagScrollY) ? std::max(0.0, n->contentH - double(n->h)) : 0;
    double sx = std::clamp(st->scrollX, 0.0, maxX), sy = std::clamp(st->scrollY, 0.0, maxY);
    engine* e = engineOf(n);
    uint64_t frame = e ? e->frame : 0;
    if (sx != st->scrollX || sy != st->scrollY) {
      if (st->moveFrame != frame) {
        st->moveFrame = frame;
        st->startX = st->scrollX;
        st->startY = st->scrollY;
      }
      st->scrollX = sx;
      st->scrollY = sy;
      layoutHooks::syncScrollHandle(st);
    }
    layoutHooks::scrollLimits(n, maxX, maxY);
    if (e && st->moveFrame == frame && (st->scrollX != st->startX || st->scrollY != st->startY)) e->animating = true;
    cx -= float(st->scrollX);
    cy -= float(st->scrollY - n->scrollBase);
  }
  for (node* ch = n->first; ch; ch = ch->next) {
    warm(ch->next);
    if (ch->has(flagAbsolute) && ch->leaving != 1) place(ch, n->x, n->y);
    else place(ch, cx, cy);
  }
}

void layoutTree(node* root, float w, float h) {
  if (!root) return;
  memoPass pass;
  engine* e = engineOf(root);
  if (e) e->consumed = false;
  layoutBox(root, w, h);
  context* c = root->c;
  if (e && c) {
    for (node* r : c->reveal) {
      if (std::find(e->revealIDs.begin(), e->revealIDs.end(), r->id) == e->revealIDs.end()) e->revealIDs.push_back(r->id);
    }
    if (!e->revealIDs.empty()) {
      layoutHooks::revealAll(root, e->revealIDs);
      e->revealIDs.clear();
    }
    lateRows(*e);
  }
  node* overlay = c ? c->overlay : nullptr;
  if (overlay) {
    if (!overlay->parent && overlay != root) appendChild(root, overlay);
    layoutAbsolute(root);
  }
  if (e) layoutHooks::animateLayout(*e, w, h);
  if (overlay) layoutAbsolute(overlay);
  if (e) lateRows(*e);
  place(root, 0, 0);
  if (e) layoutHooks::animateMatches(*e);
}

}  // namespace ui
