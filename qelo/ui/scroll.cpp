// ScrollState and its glides, scrolling into view, and the scroll bars.
#include "qelo/ui/scroll.h"

#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/list.h"

namespace ui {

namespace {

uint64_t frameOf(const node* n) {
  engine* e = engineOf(n);
  return e ? e->frame : 0;
}

// Notes the offsets before the first move of a frame, which layout compares
// against to see movement.
void noteMove(state* st, uint64_t frame) {
  if (st->moveFrame == frame) return;
  st->moveFrame = frame;
  st->startX = st->scrollX;
  st->startY = st->scrollY;
}

// Runs the glide of s for n: starts it from the element's offsets when it
// was not running, applies a new request once the limits are known, and
// moves s's offsets along.
void runGlide(node* n, ScrollState& s) {
  engine* e = engineOf(n);
  if (!e) return;
  scrollGlide& g = *s.glide;
  state* st = n->st;
  int64_t now = motionTicks(n->c->now);
  if (!(g.placed && e->frame <= g.frame + 1)) {
    g.ch[0] = restingAt(st->scrollX, now);
    g.ch[1] = restingAt(st->scrollY, now);
    g.placed = true;
    g.moved = true;
  }
  g.frame = e->frame;
  if (g.moved) {
    // An element that does not scroll has limits of 0 from the start; a
    // scrolling one has them once it has been laid out, and limits of 0
    // before that would end the glide at 0.
    bool scrolling = scrolls(n->flags);
    if (scrolling && !s.laid) {
      e->animating = true;
      return;
    }
    g.moved = false;
    double tx = scrolling ? std::clamp(double(g.toX), 0.0, double(s.MaxX)) : 0;
    double ty = scrolling ? std::clamp(double(g.toY), 0.0, double(s.MaxY)) : 0;
    if (e->preferences().ReduceMotion || instantFrame(*e)) {
      g.ch[0] = restingAt(tx, now);
      g.ch[1] = restingAt(ty, now);
    } else {
      headFor(g.ch[0], tx, g.a, now);
      headFor(g.ch[1], ty, g.a, now);
    }
  }
  g.ch[0].advance(now);
  g.ch[1].advance(now);
  s.X = float(g.ch[0].value);
  s.Y = float(g.ch[1].value);
  if (g.ch[0].busy() || g.ch[1].busy()) {
    e->animating = true;
  } else {
    s.glide.reset();
  }
}

// The thumb drag the engine's pointer input holds on st, if any.
struct barDrag {
  bool active = false, horizontal = false;
  double contentW = 0, contentH = 0;
};
barDrag draggedBar(const engine& e, const state* st) {
  const scrollDrag& d = e.scrollDrag;
  if (d.id == 0 || d.id != st->id) return {};
  return {true, d.horizontal, d.contentW, d.contentH};
}

// An offset of the content extent now, rescaled to the extent captured when
// the drag began, so the thumb stays under the pointer.
float rescaled(double s, double captured, double current, float size) {
  if (current <= size) return 0;
  return float(s * (captured - size) / (current - size));
}

}  // namespace

void ScrollState::ScrollTo(float x, float y, const Animation& a) {
  if (!std::isfinite(x) || !std::isfinite(y)) base::Panic("ui: scroll values must be finite");
  // The spring is checked here, not when the glide starts inside a frame.
  checkAnimation(a);
  if (!glide) glide = std::make_shared<scrollGlide>();
  glide->toX = x;
  glide->toY = y;
  glide->a = a;
  glide->moved = true;
}

node* node::TrackScroll(ScrollState* s) {
  if (s && live()) elementOf(this).Bind(s);
  track = s;
  if (!live()) return this;
  if (adoptScroll(this) && first) c->rt->consumed = true;
  return this;
}

bool adoptScroll(node* n) {
  state* st = n->st;
  if (!st) return false;
  st->track = n->track;
  ScrollState* s = st->track;
  if (!s) return false;
  if (s->glide) runGlide(n, *s);
  if (float(st->scrollX) == s->X && float(st->scrollY) == s->Y) return false;
  noteMove(st, frameOf(n));
  if (float(st->scrollX) != s->X) st->scrollX = s->X;
  if (float(st->scrollY) != s->Y) st->scrollY = s->Y;
  return true;
}

void stopGlide(state* st) {
  if (st && st->track) st->track->glide.reset();
}

void reveal(node* t) {
  while (t->parent && t->parent->kind == kindText) t = t->parent;
  float x = t->x, y = t->y, w = t->w, h = t->h;
  node* c = t;
  for (node* p = t->parent; p; c = p, p = p->parent) {
    state* st = p->st;
    if (!scrolls(p->flags) || c->has(flagAbsolute) || !st) {
      x += p->x;
      y += p->y;
      continue;
    }
    adoptScroll(p);
    double sx = st->scrollX, sy = st->scrollY;
    double maxX = p->has(flagScrollX) ? std::max(0.0, p->contentW - double(p->w)) : 0;
    double maxY = p->has(flagScrollY) ? std::max(0.0, p->contentH - double(p->h)) : 0;
    // Just enough to bring [lo, lo + len) inside [b0, b1), its start first.
    auto fit = [](double lo, double len, double b0, double b1, double s) {
      if (lo < b0) return s - (b0 - lo);
      if (lo + len > b1) return s + std::min(lo + len - b1, lo - b0);
      return s;
    };
    double nx = std::clamp(fit(x - sx, w, p->border[3], p->w - p->border[1], sx), 0.0, maxX);
    double ny = std::clamp(fit(y + p->scrollBase - sy, h, p->border[0], p->h - p->border[2], sy), 0.0, maxY);
    if (ny != sy && p->list && p->list->e == p) {
      // A list re-anchors on the row on the path instead of taking the offset.
      float before = c->y;
      noteMove(st, frameOf(p));
      relayoutList(p, c, ny);
      y += c->y - before;
    } else if (nx != sx || ny != sy) {
      noteMove(st, frameOf(p));
      st->scrollX = nx;
      st->scrollY = ny;
      if (st->track) {
        st->track->X = float(nx);
        st->track->Y = float(ny);
      }
    }
    x = float(x - st->scrollX) + p->x;
    y = float(y + p->scrollBase - st->scrollY) + p->y;
  }
}

void revealAll(node* root, std::vector<uint64_t>& ids) {
  if (!root || ids.empty()) return;
  std::vector<node*> found(ids.size(), nullptr);
  size_t left = ids.size();
  auto walk = [&](auto&& self, node* n) -> void {
    for (size_t i = 0; i < ids.size() && left; ++i) {
      if (!found[i] && ids[i] == n->id) {
        found[i] = n;
        --left;
      }
    }
    for (node* ch = n->first; ch && left; ch = ch->next) self(self, ch);
  };
  walk(walk, root);
  for (node* n : found) {
    if (n) reveal(n);
  }
}

scrollGeometry scrollBars(uint32_t flags, float x, float y, float w, float h, float cw, float ch, float sx, float sy,
                          float t, std::array<float, 4> in) {
  scrollGeometry g;
  g.vShown = (flags & flagScrollY) && ch > h + 0.5f;
  g.hShown = (flags & flagScrollX) && cw > w + 0.5f;
  float corner = g.vShown && g.hShown ? 3 + t : 0;
  if (g.vShown) {
    float L = std::max(0.0f, h - in[0] - in[2] - corner);
    g.vTrack = Rect{x + w - in[1] - t - 6, y + in[0], t + 6, L};
    float a = L - 4;
    float len = std::min(std::max(h * a / ch, 24.0f), a);
    float free = a - len;
    float pos = ch > h ? std::clamp(sy * free / (ch - h), 0.0f, free) : 0;
    g.vThumb = Rect{x + w - in[1] - t - 3, y + in[0] + 2 + pos, t, len};
  }
  if (g.hShown) {
    float L = std::max(0.0f, w - in[3] - in[1] - corner);
    g.hTrack = Rect{x + in[3], y + h - in[2] - t - 6, L, t + 6};
    float a = L - 4;
    float len = std::min(std::max(w * a / cw, 24.0f), a);
    float free = a - len;
    float pos = cw > w ? std::clamp(sx * free / (cw - w), 0.0f, free) : 0;
    g.hThumb = Rect{x + in[3] + 2 + pos, y + h - in[2] - t - 3, len, t};
  }
  return g;
}

bool Painter::scrollbars(node* n) {
  state* st = n->st;
  if (!rt || !st) return false;
  barDrag drag = draggedBar(*rt, st);
  if (!drag.active && std::find(rt->hover.begin(), rt->hover.end(), n->id) == rt->hover.end()) return false;
  ui::Theme* th = Theme();
  Color col = th ? th->Scrollbar : Color{};
  float t = th && th->ScrollbarWidth > 0 ? th->ScrollbarWidth : 6;
  double cw = n->contentW, ch = n->contentH;
  float sx = float(st->scrollX), sy = float(st->scrollY);
  if (drag.active) {
    sx = rescaled(st->scrollX, drag.contentW, n->contentW, n->w);
    sy = rescaled(st->scrollY, drag.contentH, n->contentH, n->h);
    cw = drag.contentW;
    ch = drag.contentH;
  }
  scrollGeometry g = scrollBars(n->flags, n->x, n->y, n->w, n->h, float(cw), float(ch), sx, sy, t, n->barInset);
  std::array<float, 4> round{t / 2, t / 2, t / 2, t / 2};
  if (g.vShown) {
    Rect r = g.vThumb;
    if (drag.active && !drag.horizontal) r = Rect{r.X - 2, r.Y, r.W + 2, r.H};
    fill(r, round, col, Color{}, 0);
  }
  if (g.hShown) {
    Rect r = g.hThumb;
    if (drag.active && drag.horizontal) r = Rect{r.X, r.Y - 2, r.W, r.H + 2};
    fill(r, round, col, Color{}, 0);
  }
  return g.vShown || g.hShown;
}

namespace layoutHooks {

void adoptScroll(node* n) { ui::adoptScroll(n); }

void syncScrollHandle(state* st) {
  if (!st->track) return;
  st->track->X = float(st->scrollX);
  st->track->Y = float(st->scrollY);
}

void scrollLimits(node* n, double maxX, double maxY) {
  ScrollState* s = n->st ? n->st->track : nullptr;
  if (!s) return;
  s->MaxX = float(maxX);
  s->MaxY = float(maxY);
  s->laid = true;
}

void revealAll(node* root, std::vector<uint64_t>& ids) { ui::revealAll(root, ids); }

}  // namespace layoutHooks

}  // namespace ui
