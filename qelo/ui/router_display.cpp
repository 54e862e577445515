// Showing a router: the container and page elements, back and forward keys,
// page changes with their slide or fade, focus and announcements, and the
// pages of nearby entries kept alive.
#include <algorithm>
#include <chrono>

#include "base/errors.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/local.h"
#include "qelo/ui/motion.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/router.h"

namespace ui {

namespace {

// Each build compares the entry the history points at with the one the view shows. A different
// page identifier starts a change: the old entry becomes the leaving one, a direction is chosen
// and a progress value heads from 0 to 1. Later builds place one or two pages by that progress and
// drop the leaving entry once it settles. Nested levels run through the same code with their own
// routeView and the enclosing Route. Focus is settled after the pages are built, so that a page
// can claim it first.
constexpr Role roleGroup = 2;
constexpr int maxWalk = 1024;
constexpr int64_t keptPages = 10;
constexpr ui::Key keyMouseBack = 76, keyMouseForward = 77, keyLeftBracket = 35, keyRightBracket = 36;

// Whether the walk up from the state of id through parents meets target
// within maxWalk states.
bool within(const engine& e, uint64_t id, uint64_t target) {
  // An id without a state gives false at once. A state counts as within itself, because it is
  // tested before the step to its parent.
  const state* s = e.stateOf(id);
  for (int i = 0; s && i < maxWalk; ++i) {
    if (s->id == target) return true;
    s = e.stateOf(s->parent);
  }
  return false;
}

node* container(context& c) {
  node* n = c.newElement(kindBox);
  n->Grow(1)->AlignSelf(AlignStretch)->MinWidth(0)->MinHeight(0);
  n->widget = "Router";
  return n;
}

std::vector<std::string> tail(const std::vector<std::string>& s, int64_t from) {
  // Clamped to 0..size: a negative start returns everything, and a start of 5 in two segments
  // returns an empty list.
  size_t f = std::min(size_t(std::max<int64_t>(from, 0)), s.size());
  return std::vector<std::string>(s.begin() + int64_t(f), s.end());
}

// Whether long begins with all of short and is longer.
bool deeper(const std::vector<std::string>& longer, const std::vector<std::string>& shorter) {
  // The size test must come first, since std::equal would otherwise read past the end of longer.
  // Equal paths are not deeper in either direction.
  return longer.size() > shorter.size() && std::equal(shorter.begin(), shorter.end(), longer.begin());
}

// The background the sliding pages take: the nearest painted one behind
// the router, so that neither page shows through the other.
Color backdrop(const context& c, const node* n) {
  for (const node* a = n->parent; a; a = a->parent) {
    if (a->bg.A > 0) return a->bg;
  }
  return c.theme ? c.theme->Background : Color{};
}

}  // namespace

node* Router::coreView(context& c, const PageFunc& fn) {
  rt = c.rt;
  link_ = c.rt->link;
  node* n = container(c);
  elementOf(n).Bind(this);
  // Keys come before build because Go may move the current entry, and build then already shows the
  // new one in this frame.
  keys(c, n);
  build(c, n, view, nullptr, fn);
  return n;
}

node* Route::coreView(context& c, const PageFunc& fn) {
  if (rest < 0) base::Panic("ui: Route.View with no {name...} in the pattern matched");
  node* n = container(c);
  // Levels skipped so far stay -1. For /settings/network matched by /settings/{rest...}, offset 0
  // plus rest 1 stores 1 at level 0.
  if (int64_t(entry->layouts.size()) <= level) entry->layouts.resize(size_t(level) + 1, -1);
  entry->layouts[size_t(level)] = offset + rest;
  // A nested level has no Router of its own, so its display state is a local of the container.
  routeView* v = coreLocal<routeView>(n, "view", [] { return routeView{}; });
  router->build(c, n, *v, this, fn);
  return n;
}

void Router::keys(context& c, node* n) {
  // Counts the routers of this build. Only the first one falls back to the whole context when its
  // own container did not get the shortcut.
  int64_t k = c.routers++;
  auto fired = [&](Modifiers m, ui::Key key) {
    if (n->Shortcut(m, key)) return true;
    return k == 0 && c.Shortcut(m, key);
  };
  // Both combinations of a direction are asked, so both stay registered.
  bool back = fired(0, keyMouseBack);
  back = fired(ModCommand, keyLeftBracket) || back;
  bool forward = fired(0, keyMouseForward);
  forward = fired(ModCommand, keyRightBracket) || forward;
  if (back) Go(-1);
  if (forward) Go(1);
}

void Router::build(context& c, node* n, routeView& v, const Route* outer, const PageFunc& fn) {
  ensure();
  int64_t level = outer ? outer->level + 1 : 0;
  std::shared_ptr<routeEntry> e = outer ? outer->entry : entries[size_t(at)];
  // On the first display the entry is adopted as it is, with no transition, focus or announcement.
  if (!v.shown) {
    v.shown = e;
  } else if (pageOf(*v.shown, level) == pageOf(*e, level)) {
    // Same page, perhaps another entry, as after a change of the query or of a deeper level: swap
    // the entry and leave a running transition alone.
    v.shown = e;
  } else {
    show(c, n, v, outer, e);
  }

  float p = 1;
  if (v.leaving) {
    v.progress.advance(c.now);
    if (v.progress.busy()) {
      p = std::clamp(float(v.progress.value), 0.0f, 1.0f);
      c.rt->animating = true;
    } else {
      // Dropped before the pages are built, so the frame that ends the change already builds the
      // live page alone, with p still 1.
      v.leaving.reset();
    }
  }

  n->Children([&] {
    node* live = nullptr;
    if (!v.leaving) {
      live = page(c, outer, e, fn, false);
    } else if (v.dir == 0) {
      live = page(c, outer, e, fn, false);
      live->Opacity(p);
    } else {
      n->flags |= flagClipX | flagClipY;
      Color bg = backdrop(c, n);
      node* old = page(c, outer, v.leaving, fn, true);
      live = page(c, outer, e, fn, false);
      // q is how much of the container the moving page covers. Going deeper at p = 0.25 puts it 75
      // % to the right and the page under it 7.5 % to the left; going back at p = 0.875 gives q =
      // 0.125, so 87.5 % and 3.75 %.
      float q = v.dir > 0 ? p : 1 - p;
      node* moving = v.dir > 0 ? live : old;
      node* under = v.dir > 0 ? old : live;
      moving->Absolute()->Top(0)->WidthPercent(100)->HeightPercent(100)->Background(bg)->LeftPercent((1 - q) * 100);
      moving->shadows.push_back(shadow{0, 0, 16, 0, Color{0, 0, 0, 38}, false});
      under->LeftPercent(-30 * q)->Background(bg);
      Color scrim{0, 0, 0, alphaByte(0.06f * q)};
      under->paintAfterFn = [scrim](Painter& pt, Rect r) { pt.fill(r, {}, scrim, Color{}, 0); };
    }
    // Must follow the page calls: on a first display it is page that has the identifier made which
    // keep reads as the current one.
    keep(c, n, v, level, *e);
    if (v.focusing) {
      v.focusing = false;
      focusPage(c, live, *e);
    }
  });

  if (v.announcing) {
    v.announcing = false;
    // The title is read only now because the page callback may have set it. Inside an inert outer
    // page the announcement is dropped, not postponed.
    if (!e->title.empty() && !c.inert) c.rt->announcements.push_back(e->title);
  }
}

node* Router::page(context& c, const Route* outer, const std::shared_ptr<routeEntry>& e, const PageFunc& fn,
                   bool leaving) {
  Route r;
  r.router = this;
  r.entry = e;
  if (outer) {
    r.level = outer->level + 1;
    // The nested level starts where the outer rest match began: 0 + 1 for /settings/network, which
    // leaves {network} as its segments.
    r.offset = outer->offset + outer->rest;
    r.base = outer->base;
    r.base.insert(r.base.end(), outer->params.begin(), outer->params.end());
  }
  r.segments = tail(e->segments, r.offset);

  node* n = c.newElement(kindBox);
  // The key is the page identifier, which lets show and keep compute a page's element id with
  // keyedID without building it.
  c.rekey(n, AnyKey(pageOf(*e, r.level)));
  n->Grow(1)->MinWidth(0)->MinHeight(0);
  r.page = n;
  r.pageEpoch = c.rt->epoch;
  n->flags |= flagRouterPages;
  if (leaving) {
    n->flags |= flagInert;
  } else {
    n->flags |= flagFocusable | flagNoFocusRing | flagRouterPage;
    n->role = roleGroup;
  }

  Router* savedRouter = c.router;
  bool savedInert = c.inert;
  // A destructor restores the context even when the callback panics, as Route::View does without a
  // rest match.
  struct restore {
    context& c;
    Router* router;
    bool inert;
    ~restore() {
      c.router = router;
      c.inert = inert;
    }
  } guard{c, savedRouter, savedInert};
  if (leaving) {
    c.inert = true;
  } else {
    c.router = this;
  }
  n->Children([&] { fn(r); });
  // Set after the callback, which may have changed the title.
  n->label = e->title;
  return n;
}

void Router::show(context& c, node* n, routeView& v, const Route* outer, const std::shared_ptr<routeEntry>& e) {
  engine& rte = *c.rt;
  int64_t level = outer ? outer->level + 1 : 0;
  int64_t offset = outer ? outer->offset + outer->rest : 0;
  std::shared_ptr<routeEntry> old = std::move(v.shown);
  v.shown = e;
  uint64_t oldPage = keyedID(n->id, AnyKey(pageOf(*old, level)));

  // Must happen before focus is cleared below. Focus outside the old page leaves the remembered
  // value untouched.
  if (rte.focused != 0 && within(rte, rte.focused, oldPage)) old->focus = rte.focused;

  // Focus moves with the router only when it was inside it (or nowhere, or
  // in an overlay); focus elsewhere, a sidebar say, stays and the new page
  // is announced instead.
  bool take = rte.stateOf(rte.focused) == nullptr || within(rte, rte.focused, n->id) ||
              within(rte, rte.focused, overlayID);
  v.focusing = take;
  v.announcing = !take;
  // Zero lets focusPage tell whether the new page focused something while it was built.
  if (take) rte.focused = 0;

  // A change that interrupts another drops the earlier leaving page; no more than two pages are
  // ever shown.
  v.leaving.reset();
  v.dir = 0;
  v.start = c.now;
  if (Transition == TransitionNone || instantFrame(rte)) return;
  v.leaving = old;
  if (Transition == TransitionSlide && !rte.preferences().ReduceMotion) {
    // Only this level's segments are compared. From /settings/network to /settings/printers the
    // nested level sees {network} and {printers}; neither is deeper, so it fades.
    std::vector<std::string> a = tail(old->segments, offset), b = tail(e->segments, offset);
    if (deeper(b, a)) {
      v.dir = 1;
    } else if (deeper(a, b)) {
      v.dir = -1;
    }
  }
  ui::Animation anim;
  if (Animation) {
    anim = *Animation;
  } else {
    anim.Duration = v.dir == 0 ? std::chrono::milliseconds(150) : std::chrono::milliseconds(250);
    anim.Ease = &EaseOut;
  }
  v.progress = restingAt(0, c.now);
  headFor(v.progress, 1, anim, c.now);
}

void Router::keep(context& c, node* n, routeView& v, int64_t level, const routeEntry& cur) {
  int64_t count = 0;
  const int64_t size = int64_t(entries.size());
  uint64_t curPage = level < int64_t(cur.pages.size()) ? cur.pages[size_t(level)] : 0;
  bool sliding = v.leaving && v.dir != 0;
  uint64_t leavingPage = sliding && level < int64_t(v.leaving->pages.size()) ? v.leaving->pages[size_t(level)] : 0;
  auto consider = [&](int64_t i) {
    if (i < 0 || i >= size || count >= keptPages) return;
    const routeEntry& e = *entries[size_t(i)];
    // An entry without an identifier at this level has no page here to keep.
    if (level >= int64_t(e.pages.size())) return;
    uint64_t pid = e.pages[size_t(level)];
    // A nested page is kept only if its enclosing page is the current one; the size test guards
    // the index level - 1.
    if (level > 0 && (level > int64_t(cur.pages.size()) || e.pages[size_t(level - 1)] != cur.pages[size_t(level - 1)])) {
      return;
    }
    // Pages built in this frame need no keeping. A fading page is not built, so it takes a place
    // like its neighbours.
    if (pid == curPage || (sliding && pid == leavingPage)) return;
    uint64_t id = keyedID(n->id, AnyKey(pid));
    // Entries can share a page, which must use up only one of the ten places.
    if (c.rt->kept.count(id)) return;
    c.rt->kept[id] = true;
    ++count;
  };
  // Works outwards, back before forward: with at = 3 of 5 entries the order is 2, 4, 1, 0.
  for (int64_t d = 1; count < keptPages && (at - d >= 0 || at + d < size); ++d) {
    consider(at - d);
    consider(at + d);
  }
}

void Router::focusPage(context& c, node* pg, const routeEntry& e) {
  engine& rte = *c.rt;
  if (rte.focused != 0) return;
  if (e.focus != 0) {
    const ui::state* s = rte.stateOf(e.focus);
    // The remembered element counts only if this very pass built it; otherwise the page itself
    // takes focus.
    if (s && s->seen == rte.frame && s->pass == rte.pass) {
      rte.focused = e.focus;
      rte.blinkStart = rte.now();
      return;
    }
  }
  pg->Focus();
}

Element Router::View(Context& ctx, PageFunc fn) {
  context* c = ctx.resolve();
  if (!c) return {};
  return elementOf(coreView(*c, fn));
}

Element Route::View(Context& ctx, PageFunc fn) {
  context* c = ctx.resolve();
  if (!c) return {};
  return elementOf(coreView(*c, fn));
}

Element Route::Page() const {
  engine* e = router ? router->liveEngine() : nullptr;
  if (!e || !e->inFrame || pageEpoch != e->epoch) return {};
  return elementOf(page);
}

}  // namespace ui
