// Element transitions: registration, the record's channel primitives, the
// moves of placed subtrees and the depth order of registrations.
#include "qelo/ui/transition.h"

#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "qelo/ui/draggable.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/transform.h"

namespace ui {

namespace {

// A null motion passes. Opacity is tested for NaN alone, since an infinite one still clamps to 0
// or 1.
void checkMotion(const std::shared_ptr<Motion>& m) {
  if (!m) return;
  if (!std::isfinite(m->X) || !std::isfinite(m->Y) || std::isnan(m->Opacity) || !std::isfinite(m->Scale) ||
      !std::isfinite(m->Rotate)) {
    base::Panic("ui: transform values must be finite");
  }
}

// True for this frame and the one before: at now = 10, frames 9 and 10 pass and 8 does not. Adding
// to frame avoids the unsigned wrap that now - 1 has at 0.
bool recent(uint64_t frame, uint64_t now) { return frame + 1 >= now; }

}  // namespace

std::pair<ui::Transform, bool> tbox::turn() const {
  if (scale == 1 && rot == 0) return {ui::Transform{}, false};
  return {Scaling(scale, scale).Then(Rotation(rot)), true};
}

base::Duration transition::duration() const {
  return t.Duration > base::Duration(0) ? t.Duration : 200 * base::Millisecond;
}

Animation transition::animation() const {
  if (t.Animation) return *t.Animation;
  Animation a;
  a.Duration = duration();
  a.Ease = t.Ease ? t.Ease : Easing(&EaseOut);
  return a;
}

void transition::head(const tbox& to, uint8_t groups, int64_t now) {
  // Channels of a sleeping group hold old values, so they are put at restBox before being headed;
  // groups already moving are not reset and do not jump. With asleep = 14 and groups = 3, only the
  // size channels are reset and asleep becomes 12.
  if (uint8_t waking = asleep & groups) {
    for (int i = 0; i < 7; ++i) {
      if (slotGroup[i] & waking) ch[i].rest(restBox[i], now);
    }
    asleep &= uint8_t(~groups);
  }
  Animation a = animation();
  for (int i = 0; i < 7; ++i) {
    if (slotGroup[i] & groups) headFor(ch[i], double(to[i]), a, now);
  }
  moving |= groups;
}

tbox transition::sample(const tbox& to, int64_t now) {
  // The groups not in motion rest at to.
  asleep = uint8_t(groupAll & ~moving);
  restBox = to;
  uint8_t busy = 0;  // groups with a channel still moving or waiting
  float out[7];
  for (int i = 0; i < 7; ++i) {
    out[i] = to[i];
    if (!(moving & slotGroup[i])) continue;
    channel& c = ch[i];
    c.advance(now);
    if (c.busy()) busy |= slotGroup[i];
    out[i] = float(c.value);
  }
  // A group stays in motion while one of its channels is busy, so x arriving before y does not end
  // the position group.
  moving &= busy;
  if (moving == 0) {
    // The collapse ends only when the last group stops; until then apply clips instead of laying
    // out.
    collapse = 0;
    return to;
  }
  return tbox{out[0], out[1], out[2], out[3], out[4], out[5], out[6]};
}

void transition::apply(node* n, const tbox& b) const {
  if (b.w != n->w || b.h != n->h) {
    float w = std::max(b.w, 0.0f), h = std::max(b.h, 0.0f);
    // A collapsing box is only made smaller and clipped, so its contents keep the layout they
    // have.
    if (collapse != 0) {
      n->w = w;
      n->h = h;
      n->flags |= flagClipX | flagClipY;
    } else {
      layoutBox(n, w, h);
    }
  }
  n->x = b.x;
  n->y = b.y;
  if (b.alpha < 1) {
    // Multiplies into an opacity already set: 0.5 with an alpha of 0.5 gives 0.25.
    n->opacity = (n->opacitySet ? n->opacity : 1) * std::max(b.alpha, 0.0f);
    n->opacitySet = true;
  }
  if (b.scale == 1 && b.rot == 0) return;
  if (auto [m, ok] = b.turn(); ok) n->transform = n->transform.Then(m);
}

void shift(node* n, float dx, float dy) {
  n->x += dx;
  n->y += dy;
  for (Rect& f : n->frags) {
    f.X += dx;
    f.Y += dy;
  }
  for (node* c = n->first; c; c = c->next) shift(c, dx, dy);
}

void showAt(node* n, float x, float y, float w, float h) {
  if (w == n->w && h == n->h) {
    shift(n, x - n->x, y - n->y);
    return;
  }
  layoutBox(n, w, h);
  n->x = x;
  n->y = y;
  place(n, 0, 0);
}

// A counting sort over depths, which must be 0 or more because they index counts. The result lives
// in c.sortedUses, so the next call on the same context overwrites it.
std::vector<transitionUse*>& byDepth(context& c, const std::vector<transitionUse*>& uses) {
  int64_t maxDepth = 0;
  bool ordered = true;
  for (const transitionUse* u : uses) {
    ordered = ordered && u->e->depth >= maxDepth;
    maxDepth = std::max(maxDepth, u->e->depth);
  }
  std::vector<transitionUse*>& out = c.sortedUses;
  // Registrations already in depth order (none shallower than one before it)
  // come out as they are, as the stable sort would leave them.
  if (ordered) {
    out.assign(uses.begin(), uses.end());
    return out;
  }
  std::vector<int64_t>& counts = c.depthStarts;
  counts.assign(size_t(maxDepth + 2), 0);
  for (const transitionUse* u : uses) ++counts[size_t(u->e->depth + 1)];
  // Turns counts into start positions: depths 2, 1, 2 give 0, 0, 1, 2 and then 0, 0, 1, 3, so
  // depth 1 starts at 0 and depth 2 at 1. The increment below keeps registration order within a
  // depth.
  for (size_t i = 1; i < counts.size(); ++i) counts[i] += counts[i - 1];
  out.resize(uses.size());
  for (transitionUse* u : uses) out[size_t(counts[size_t(u->e->depth)]++)] = u;
  return out;
}

// Registration checks what a frame would otherwise find half-way through
// its layout: the animation's spring and the motions' numbers.
node* node::Transition(const ElementTransition& t) {
  if (t.Animation && t.Animation->Duration <= base::Duration(0)) physics(t.Animation->Spring);
  checkMotion(t.Enter);
  checkMotion(t.Exit);
  // The checks come first, so bad values panic even on a node without a context.
  if (!c) return this;
  engine* e = c->rt;
  size_t i = c->transitions.size();
  if (e) {
    if (e->usePool.size() <= i) e->usePool.push_back(std::make_unique<transitionUse>());
    transitionUse* u = e->usePool[i].get();
    u->e = this;
    u->t = t;
    // Pool entries are reused, so a record left by an earlier registration must be cleared.
    u->r = nullptr;
    c->transitions.push_back(u);
  }
  return this;
}

bool node::Transitioning() const {
  if (!live()) return false;
  uint64_t frame = c->rt->frame;
  if (st->pose && recent(st->pose->frame, frame)) {
    for (const channel& ch : st->pose->ch) {
      if (ch.busy()) return true;
    }
  }
  if (dragMoving(st)) return true;
  // The flags of an older record are no longer being stepped and say nothing about motion now.
  if (st->trec && recent(st->trec->built, frame)) {
    const transition& r = *st->trec;
    if (r.moving != 0 || r.colorMoving || r.matching) return true;
  }
  return false;
}

}  // namespace ui
