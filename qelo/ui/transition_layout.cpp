// The layout step of element transitions: boxes glide toward their new
// layout, new elements enter with a motion and removed ones leave as ghosts
// under their live parents.
#include <algorithm>

#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/transition.h"

namespace ui {

// The deep copy of a removed element, owned by its record until its exit
// ends, so that it shares nothing with a frame's node arena.
struct ghostCopy {
  std::vector<std::unique_ptr<node>> nodes;
  std::vector<std::unique_ptr<state>> states;
};

namespace {

constexpr uint32_t flagModalBit = 1u << 22, ghostFlag = flagInert;

// The groups whose layout changes glide: position and size, unless the
// options name the kinds of change that animate.
uint8_t gliding(const ElementTransition& t) {
  if (!t.Position && !t.Size && !t.Colors) return groupPosition | groupSize;
  return uint8_t((t.Position ? groupPosition : 0) | (t.Size ? groupSize : 0));
}

// Moves the options of a spent registration into its record. A view declares
// the same options frame after frame, so a part that is empty on both sides,
// or the same shared object, stays where it is.
inline void takeOptions(ElementTransition& to, ElementTransition& from) {
  static_assert(sizeof(ElementTransition) == 208, "takeOptions moves every field of ElementTransition");
  to.Duration = from.Duration;
  if (to.Ease || from.Ease) to.Ease = std::move(from.Ease);
  if (to.Animation != from.Animation) to.Animation = std::move(from.Animation);
  to.Position = from.Position;
  to.Size = from.Size;
  to.Colors = from.Colors;
  if (to.Enter != from.Enter) to.Enter = std::move(from.Enter);
  if (to.Exit != from.Exit) to.Exit = std::move(from.Exit);
  if (!to.Match.IsNull() || !from.Match.IsNull()) to.Match = std::move(from.Match);
}

uint8_t collapseDir(const node* parent, bool reduce) {
  if (reduce) return 0;
  if (parent && parent->row && !parent->list && !parent->grid) return 1;
  return 2;
}

// The far end of motion m from b.
tbox farBox(const Motion& m, tbox b, uint8_t dir, bool reduce) {
  b.alpha = std::clamp(m.Opacity, 0.0f, 1.0f);
  if (reduce) return b;
  b.x += m.X;
  b.y += m.Y;
  if (m.Scale != 0) b.scale = m.Scale;
  b.rot = m.Rotate;
  if (m.Collapse) {
    if (dir == 1) b.w = 0;
    if (dir == 2) b.h = 0;
  }
  return b;
}

bool motionRuns(const Motion& m, bool reduce) { return !reduce || (m.Opacity < 1 && !m.Collapse); }

std::unique_ptr<state> ghostState(const state& s) {
  auto g = std::make_unique<state>();
  g->rt = s.rt;
  g->id = s.id;
  g->world = s.world;
  g->clips = s.clips;
  g->clipRect = s.clipRect;
  g->clipRadii = s.clipRadii;
  g->x = s.x, g->y = s.y, g->w = s.w, g->h = s.h;
  g->parent = s.parent;
  g->flags = s.flags;
  g->scrollX = s.scrollX;
  g->scrollY = s.scrollY;
  g->contentW = s.contentW;
  g->contentH = s.contentH;
  g->barInset = s.barInset;
  g->spans = s.spans;
  return g;
}

node* ghostOf(const node* old, ghostCopy& into) {
  into.nodes.push_back(std::make_unique<node>(*old));
  node* g = into.nodes.back().get();
  if (old->st) {
    into.states.push_back(ghostState(*old->st));
    g->st = into.states.back().get();
  }
  g->parent = g->first = g->last = g->next = nullptr;
  g->nchild = 0;
  g->track = nullptr;
  g->popover = nullptr;
  g->list = nullptr;
  g->rowsOf = nullptr;
  g->overflow = nullptr;
  g->activeDescendant = g->nameFrom = nullptr;
  g->field = nullptr;
  g->form = nullptr;
  g->followX = nullptr;
  g->colFit = nullptr;
  g->gridFit = nullptr;
  g->inputFn = nullptr;
  g->tl.reset();
  g->ghosts = false;
  g->poseSet = false;
  g->nmeasure = 0;
  g->leafOK = false;
  g->flags &= ~(flagModalBit | flagRouterPages | flagRouterPage);
  g->flags |= ghostFlag;
  for (const node* c = old->first; c; c = c->next) {
    if (c->leaving != 0) continue;
    appendChild(g, ghostOf(c, into));
  }
  return g;
}

void appendGhost(node* parent, node* g) {
  appendChild(parent, g);
  parent->ghosts = true;
}

}  // namespace

void transition::ownGhost(std::shared_ptr<ghostCopy> g) { ghostStore = std::move(g); }

namespace {

// Drops the record of id; the element's state must not keep pointing at it.
void dropRecord(engine& e, uint64_t id) {
  auto it = e.trans.find(id);
  if (it == e.trans.end()) return;
  if (auto s = e.states.find(id); s != e.states.end() && s->second && s->second->trec == it->second) {
    s->second->trec.reset();
  }
  e.trans.erase(it);
}

void animateExits(engine& e, node* root, int64_t now, bool reduce) {
  bool stopExits = instantFrame(e);
  bool indexed = false;
  std::vector<uint64_t> drop;
  for (auto& [id, rp] : e.trans) {
    transition& r = *rp;
    if (r.built == e.frame) continue;
    if (!r.ghost) {
      bool keep = r.t.Exit && motionRuns(*r.t.Exit, reduce) && !stopExits && r.laid + 1 == e.frame && r.elem;
      if (!keep) {
        drop.push_back(id);
        continue;
      }
    }
    if (!indexed) {
      e.byID.clear();
      auto walk = [&](auto&& self, node* n) -> void {
        e.byID[n->id] = n;
        for (node* c = n->first; c; c = c->next) self(self, c);
      };
      if (root) walk(walk, root);
      indexed = true;
    }
    auto pit = e.byID.find(r.parent);
    node* parent = pit == e.byID.end() ? nullptr : pit->second;
    if (!parent || parent->leaving != 0) {
      drop.push_back(id);
      continue;
    }
    const Motion& exit = *r.t.Exit;
    if (!r.ghost) {
      auto store = std::make_shared<ghostCopy>();
      node* g = ghostOf(r.elem, *store);
      r.ownGhost(store);
      r.ghost = g;
      g->leaving = r.elem->has(flagAbsolute) ? 2 : 1;
      g->flags |= flagAbsolute;
      r.opacity = r.elem->opacitySet ? r.elem->opacity / std::max(r.shown.alpha, 0.001f) : 1;
      r.elem = nullptr;
      r.turn = g->transform;
      r.gone = r.shown;
      r.collapse = exit.Collapse ? collapseDir(parent, reduce) : 0;
      r.head(farBox(exit, r.gone, r.collapse, reduce), groupAll, now);
    }
    tbox shown = r.sample(farBox(exit, r.gone, r.collapse, reduce), now);
    if (r.moving == 0) {
      drop.push_back(id);
      continue;
    }
    node* g = r.ghost;
    appendGhost(parent, g);
    layoutBox(g, r.gone.w, r.gone.h);
    if (shown.w != r.gone.w || shown.h != r.gone.h) {
      g->w = std::max(shown.w, 0.0f);
      g->h = std::max(shown.h, 0.0f);
      g->flags |= flagClipX | flagClipY;
    }
    g->x = shown.x;
    g->y = shown.y;
    g->opacity = std::max(shown.alpha, 0.0f) * r.opacity;
    g->opacitySet = true;
    g->transform = r.turn;
    if (auto [m, ok] = shown.turn(); ok) g->transform = r.turn.Then(m);
    r.shown = shown;
    e.animating = true;
  }
  for (uint64_t id : drop) dropRecord(e, id);
}

}  // namespace

namespace layoutHooks {

void animateLayout(engine& e, float w, float h) {
  bool instant = w != e.laidW || h != e.laidH || instantFrame(e);
  e.laidW = w;
  e.laidH = h;
  e.exitsBuilt = false;
  context& c = e.c;
  if (c.transitions.empty() && e.trans.empty()) return;
  int64_t now = motionTicks(c.now);
  bool reduce = e.preferences().ReduceMotion;
  std::vector<transitionUse*>& uses = byDepth(c, c.transitions);
  size_t kept = 0;
  for (transitionUse* u : uses) {
    node* n = u->e;
    if (!n->parent || !n->st) continue;
    // A state's trec is its id's record whenever it is set (dropping a
    // record clears it), so a gliding element needs no lookup in trans.
    transition* rp = n->st->trec.get();
    if (!rp) {
      std::shared_ptr<transition>& slot = e.trans[n->id];
      if (!slot) slot = std::make_shared<transition>();
      n->st->trec = slot;
      rp = slot.get();
    }
    if (rp->built == e.frame) {
      if (rp->elem == n) takeOptions(rp->t, u->t);
      continue;
    }
    transition& r = *rp;
    r.fresh = e.frame != r.laid + 1;
    // The use is spent once registered, so its options move over.
    takeOptions(r.t, u->t);
    r.elem = n;
    r.parent = n->parent->id;
    r.built = e.frame;
    r.next = tbox{n->x, n->y, n->w, n->h};
    if (r.ghost) {
      r.ghost = nullptr;
      r.ownGhost(nullptr);
      r.fresh = false;
      r.collapse = 0;
      r.head(r.next, groupAll, now);
    }
    if (r.t.Exit) e.exitsBuilt = true;
    u->r = &r;
    uses[kept++] = u;
  }
  uses.resize(kept);
  for (transitionUse* u : uses) {
    node* n = u->e;
    transition& r = *u->r;
    tbox next = r.next;
    if (r.fresh) {
      r.rest(next);
      r.moving = 0;
      r.collapse = 0;
      const Motion* enter = r.t.Enter.get();
      bool outermost = n->st->born == e.frame && !(n->parent->st && n->parent->st->born == e.frame);
      if (enter && !instant && outermost && motionRuns(*enter, reduce)) {
        uint8_t dir = enter->Collapse ? collapseDir(n->parent, reduce) : 0;
        r.rest(farBox(*enter, next, dir, reduce));
        r.collapse = dir;
        r.head(next, groupAll, now);
      }
    } else if (instant || (reduce && (r.moving & ~groupOpacity))) {
      r.rest(next);
      r.moving = 0;
      r.collapse = 0;
    } else {
      uint8_t groups = 0;
      if (next.x != r.target.x || next.y != r.target.y) groups |= groupPosition;
      if (next.w != r.target.w || next.h != r.target.h) groups |= groupSize;
      groups &= gliding(r.t);
      if (reduce) groups = 0;
      if (groups) r.head(next, groups, now);
    }
    r.target = next;
    r.laid = e.frame;
    tbox shown = r.moving ? r.sample(next, now) : next;
    if (r.moving == 0) {
      r.rest(next);
      r.collapse = 0;
    } else {
      e.animating = true;
    }
    r.shown = shown;
    // A box that keeps its size and neither fades nor turns only moves.
    if (shown.w == n->w && shown.h == n->h && shown.alpha >= 1 && shown.scale == 1 && shown.rot == 0) {
      n->x = shown.x;
      n->y = shown.y;
    } else {
      r.apply(n, shown);
    }
  }
  // Records not built this frame are the only ones with exits to run.
  if (kept != e.trans.size()) animateExits(e, c.root, now, reduce);
}

}  // namespace layoutHooks

}  // namespace ui
