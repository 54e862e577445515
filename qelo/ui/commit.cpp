// The commit of the final pass into retained state, the prune of states the
// pass did not build, and the cursor.
#include <algorithm>

#include "qelo/ui/editor.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/input_text.h"

namespace ui {

namespace {

constexpr size_t maxFree = 256;

// a cut to b; an empty intersection keeps its corner and has zero size.
Rect cut(Rect a, Rect b) {
  float x = std::max(a.X, b.X), y = std::max(a.Y, b.Y);
  float r = std::min(a.X + a.W, b.X + b.W), s = std::min(a.Y + a.H, b.Y + b.H);
  if (x >= r || y >= s) return {x, y, 0, 0};
  return {x, y, r - x, s - y};
}

bool disabledAbove(const node* n) {
  for (const node* p = n; p; p = p->parent) {
    if (p->has(flagDisabled)) return true;
  }
  return false;
}

}  // namespace

void engine::commit(node* root, float w, float h) {
  hits.clear();
  hitBoxes.clear();
  posed.clear();
  webPlaces.clear();
  focusOrder.clear();
  focusScopes.clear();
  modal = modalLayer = commitPage = 0;
  commitScope = {};
  groups.clear();
  if (root) commitElement(root, Rect{0, 0, w, h}, false);
  arrangeFocus();
  noteGroups();
}

void engine::commitElement(node* n, Rect clip, bool hidden) {
  state* st = n->st;
  bool inlined = inlineChild(n);
  if (n->kind == kindText && n->first && !inlined) placeInline(n);
  focusScope savedScope = enterScope(n);
  uint64_t savedPage = commitPage;

  st->page = commitPage;
  if (n->has(flagRouterPages)) commitPage = n->id;
  if (n->poseSet) samplePose(n);

  // Boxes are laid out in window coordinates, so the element's own map
  // goes straight under its parent's world map. Most elements have no map of
  // their own (no transform, no pose): theirs is the identity, and the
  // product is the parent's map.
  bool under = n->parent && n->id != overlayID;
  if (!n->transform.m.Set && !n->transform.d3 && !n->poseM.Set) {
    n->world = under && n->parent->world.Set ? n->parent->world : scene::Affine{};
  } else {
    n->world = transformAt(n, n->x, n->y);
    if (under) n->world = n->parent->world.Mul(n->world);
  }
  st->world = n->world;

  st->clips = (n->flags & clipsOrScrolls) != 0;
  if (st->clips) std::tie(st->clipRect, st->clipRadii) = clipRectOf(n);

  st->x = n->x;
  st->y = n->y;
  st->w = n->w;
  st->h = n->h;
  st->parent = n->parent ? n->parent->id : 0;
  st->flags = n->flags;
  st->anchor = n->popover ? n->popover->id : 0;
  if (n->parent && n->parent->st && (n->parent->st->flags & flagDisabled)) st->flags |= flagDisabled;

  st->cursor = n->cursor;
  st->tip = n->tip;
  st->webView = n->webView;
  st->role = n->role;
  st->input = n->inputFn;
  st->caret = n->caret;
  st->takesText = n->takesText;

  if (st->textClient != n->textClient) {
    if (st->textAdapter) st->textAdapter->release();
    st->textAdapter.reset();
    st->textClient = n->textClient;
  }
  if (st->textClient && !st->textAdapter) st->textAdapter = std::make_shared<textInputAdapter>(this, st->id);

  if ((n->has(flagEditable) || (n->has(flagSelectable) && st->editor)) && st->cursor == 0) st->cursor = 3;

  Rect box{n->x, n->y, n->w, n->h};
  Rect v = cut(n->world.Set ? transformRect(n->world, box) : box, clip);
  st->vx = v.X;
  st->vy = v.Y;
  st->vw = v.W;
  st->vh = v.H;

  st->cx = n->x + n->pad[3] + n->border[3];
  st->cy = n->y + n->pad[0] + n->border[0];
  st->cw = std::max(0.0f, n->w - (n->pad[1] + n->pad[3] + n->border[1] + n->border[3]));
  st->ch = std::max(0.0f, n->h - (n->pad[0] + n->pad[2] + n->border[0] + n->border[2]));

  if (scrolls(n->flags)) {
    st->contentW = n->contentW;
    st->contentH = n->contentH;
    st->barInset = n->barInset;
  }

  bool hide = hidden || n->has(flagInvisible) || n->has(flagInert) || (n->backface && facesAway(n->transform));
  if (hide) {
    st->vw = st->vh = 0;
    if (focused == n->id) focused = 0;
  }

  if (n->webView) noteWebView(n, clip, hide);

  if (!n->has(flagPassThrough) && !hide) {
    if (inlined) {
      for (const Rect& f : n->frags) addHit(st, f, n->flags);
    } else {
      addHit(st, Rect{n->x, n->y, n->w, n->h}, n->flags);
    }
  }

  if (n->has(flagFocusable) && !hide && !disabledAbove(n)) {
    focusOrder.push_back(n->id);
    focusScopes.push_back(commitScope);
    if (commitScope.group && n->checked == 2 && (n->role == 7 || n->role == 20)) {
      auto& g = groups[commitScope.group];
      if (g.checked == 0) g.checked = n->id;
    }
  }

  Rect inner = clip;
  if (n->flags & clipsOrScrolls) inner = cut(transformRect(n->world, clipRectOf(n).first), clip);

  for (node* ch = n->first; ch; ch = ch->next) {
    if (!ch->has(flagAbsolute)) commitElement(ch, inner, hide);
  }
  for (node* ch = n->first; ch; ch = ch->next) {
    if (ch->has(flagAbsolute)) commitElement(ch, inner, hide);
  }

  commitScope = savedScope;
  commitPage = savedPage;
}

void engine::prune() {
  auto builtNow = [&](const state* st) { return st->seen == frame && st->pass == pass; };
  // A drag handed to the system whose source went away ends there too.
  if (drag && drag->native) {
    auto src = states.find(drag->src);
    if (src == states.end() || !builtNow(src->second.get())) host->cancelDataDrag();
  }
  bool lostPress = false;
  auto keptPage = [&](const state* st) {
    if (kept.empty()) return false;
    for (int i = 0; i < 64 && st; ++i) {
      if (kept.count(st->id)) return true;
      if (st->page == 0) return false;
      auto it = states.find(st->page);
      st = it == states.end() ? nullptr : it->second.get();
    }
    return false;
  };
  // In a steady view every state was built, and there is nothing to drop.
  bool allBuilt = builtFrame == frame && builtPass == pass && built.size() == states.size();
  for (auto it = allBuilt ? states.end() : states.begin(); it != states.end();) {
    state* st = it->second.get();
    if (builtNow(st)) {
      ++it;
      continue;
    }
    if (st == pressed) {
      pressed = nullptr;
      lostPress = true;
    }
    if (keptPage(st)) {
      ++it;
      continue;
    }
    // A composition on the element ends while its adapter can still find it:
    // once the state is gone, nothing would tell the client to unmark. A
    // built-in input's own client then ends it in an editor that no longer
    // reaches the application's text.
    if (st->editor) st->editor->unbind();
    if (st->textAdapter) st->textAdapter->release();
    std::unique_ptr<state> dropped = std::move(it->second);
    it = states.erase(it);
    dropped->textAdapter.reset();
    // The drag holds the box by identifier: left alone it would freeze hover
    // until the release and scroll a new element built under the same key.
    if (scrollDrag.id == dropped->id) scrollDrag = {};
    *dropped = state();
    if (free.size() < maxFree) free.push_back(std::move(dropped));
  }
  if (lostPress) {
    chain.clear();
    if (pointerIn) appendHitChain(pointerX, pointerY, chain);
    setHover(chain);
  }
  for (auto it = openers.begin(); it != openers.end();) {
    if (states.count(it->first)) {
      ++it;
      continue;
    }
    if (!states.count(focused) && states.count(it->second)) focused = it->second;
    it = openers.erase(it);
  }
  if (auto it = states.find(focused); it != states.end() && !builtNow(it->second.get())) focused = 0;
}

void engine::updateCursor() {
  auto stateOf = [&](uint64_t id) -> state* {
    auto it = states.find(id);
    return it == states.end() ? nullptr : it->second.get();
  };
  if (!pressed && !hover.empty()) {
    if (state* in = stateOf(hover.front()); in && in->webView) {
      cursor = 255;
      return;
    }
  }
  Cursor c = 0;
  if (pressed && pressed->cursor) {
    c = Cursor(pressed->cursor - 1);
  } else {
    for (uint64_t id : hover) {
      state* st = stateOf(id);
      if (!st) continue;
      if (st->cursor) {
        c = Cursor(st->cursor - 1);
        break;
      }
      if (st->flags & flagClicks) break;
    }
  }
  if (c != cursor) {
    cursor = c;
    host->setCursor(c);
  }
}

}  // namespace ui
