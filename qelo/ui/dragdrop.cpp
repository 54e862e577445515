// Value drags inside a window: start at 4 points of movement, steering,
// auto-scroll near the edges of the scroll container under the pointer, the
// floating preview, delivery at the release and cancelling with Escape.
#include "qelo/ui/dragdrop.h"

#include <algorithm>

#include "qelo/internal/text/text.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/draggable.h"
#include "qelo/ui/modifiers.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/theme.h"
#include "qelo/ui/transition.h"

namespace ui {

namespace {

// A drag starts once the pointer is this far from the press point.
constexpr float startDistance = 4;
// The auto-scroll band at the top and bottom of a scroll container, and the
// divisor that turns the depth into the band into points per frame.
constexpr float scrollBand = 32;
constexpr float scrollSlowdown = 2;

bool declaresDrag(const state* st) { return st->dragValue.has_value() || st->dragFn || st->dataSource; }

// A drag lives only as long as its own press. When the source element goes,
// its press goes with the state and the release can no longer reach the
// drag, so it ends as cancelled: a later press, even on an element that took
// over the source's identity, is never taken for its drop. A system drag is
// the pruning's to cancel.
void endOrphan(engine& e) {
  if (e.drag && !e.drag->native && (!e.pressed || e.pressed->id != e.drag->src)) e.drag.reset();
}

void steer(engine& e, valueDrag& d, float x, float y) {
  if (d.native || d.canceled) return;
  d.over = e.valueTarget(x, y, d.value);
  e.requestFrame();
}

void badge(Painter& p, engine& rt, int64_t count) {
  Theme* th = p.Theme();
  if (!th || !rt.text) return;
  text::Params params;
  params.Text = itoa(count);
  params.Style.Size = th->FontSize - 2;
  params.Style.Weight = 600;
  std::shared_ptr<text::Layout> l = rt.text->Layout(params);
  float tw = l->Width, th_ = l->Height;
  float h = th_ + 4;
  Rect box{rt.pointerX + 10, rt.pointerY - th_ - 14, std::max(tw + 10, h), h};
  p.Fill(box, th->Accent, h / 2);
  textStyle st;
  st.size = params.Style.Size;
  st.weight = 600;
  st.set = textStyle::bitSize | textStyle::bitWeight;
  p.textLayout(th->AccentText, st, l.get(), box.X + (box.W - tw) / 2, box.Y + 2, nullptr);
}

}  // namespace

// In storage kept from call to call so a drag frame allocates nothing; the
// UI thread is its only user.
std::vector<uint64_t>& hitChain(engine& e, float x, float y) {
  static std::vector<uint64_t> chain;
  chain.clear();
  e.appendHitChain(x, y, chain);
  return chain;
}

bool hasVisualTransform(const node* n) {
  if (n->world.Set) return true;
  for (const node* c = n->first; c; c = c->next) {
    if (hasVisualTransform(c)) return true;
  }
  return false;
}

void shiftVisual(node* n, float dx, float dy) {
  scene::Affine t;
  if (dx != 0 || dy != 0) t = scene::Affine{1, 0, 0, 1, dx, dy, 0, 0, true};
  n->world = t.Set ? t.Mul(n->world) : n->world;
  for (node* c = n->first; c; c = c->next) shiftVisual(c, dx, dy);
}

void restoreVisual(node* n) {
  n->world = n->st ? n->st->world : scene::Affine{};
  for (node* c = n->first; c; c = c->next) restoreVisual(c);
}

std::string itoa(int64_t n) {
  if (n < 0) return "-" + itoa(-n);
  if (n < 10) return std::string(1, char('0' + n));
  return itoa(n / 10) + char('0' + n % 10);
}

uint64_t engine::valueTarget(float x, float y, const std::any& value) {
  for (uint64_t id : hitChain(*this, x, y)) {
    state* st = stateOf(id);
    if (!st || !(st->flags & flagReorder) || (st->flags & flagDisabled) || !st->accepts) continue;
    if (st->accepts(value)) return id;
  }
  return 0;
}

void engine::dragMove(float x, float y) {
  endOrphan(*this);
  state* st = pressed;
  if (!st || pressButton != 0 || !declaresDrag(st)) return;
  if (drag) {
    steer(*this, *drag, x, y);
    return;
  }
  scene::Vec2 at = st->world.Point(st->x + st->pressX, st->y + st->pressY);
  float dx = x - at.X, dy = y - at.Y;
  if (dx * dx + dy * dy < startDistance * startDistance) return;
  std::any value = st->dragFn ? st->dragFn() : st->dragValue;
  if (!value.has_value() && !st->dataSource) return;
  auto d = std::make_shared<valueDrag>();
  d->src = st->id;
  d->value = std::move(value);
  d->offX = st->pressX;
  d->offY = st->pressY;
  drag = d;
  if (st->dataSource) {
    d->native = true;
    beginDataDrag(*this, st, x, y);
    return;
  }
  steer(*this, *d, x, y);
}

bool engine::dragEnd() {
  // Only the release of the press that started the drag ends it.
  endOrphan(*this);
  if (!drag) return false;
  if (drag->native) return true;
  std::shared_ptr<valueDrag> d = std::move(drag);
  if (!d->canceled) {
    if (state* st = stateOf(valueTarget(pointerX, pointerY, d->value))) {
      st->droppedValue = d->value;
      st->hasDropped = true;
      st->dropX = pointerX;
      st->dropY = pointerY;
    }
  }
  requestFrame();
  return true;
}

bool engine::dragCancel() {
  endOrphan(*this);
  if (!drag || drag->canceled) return false;
  if (drag->native) {
    host->cancelDataDrag();
    return true;
  }
  drag->canceled = true;
  drag->over = 0;
  requestFrame();
  return true;
}

void engine::dragScroll() {
  endOrphan(*this);
  if (!drag || drag->canceled || drag->native) return;
  state* box = nullptr;
  for (uint64_t id : hitChain(*this, pointerX, pointerY)) {
    state* st = stateOf(id);
    if (st && (st->flags & flagScrollY)) {
      box = st;
      break;
    }
  }
  if (!box) return;
  float y = box->local(pointerX, pointerY).Y, h = box->h;
  float dy = 0;
  if (y < scrollBand) {
    dy = (y - scrollBand) / scrollSlowdown;
  } else if (h - y < scrollBand) {
    dy = (scrollBand - (h - y)) / scrollSlowdown;
  }
  if (dy == 0 || !scrollBy(box, 0, dy)) return;
  animating = true;
  drag->over = valueTarget(pointerX, pointerY, drag->value);
}

void paintDrag(Painter& p, float w, float h) {
  engine* rt = p.rt;
  if (!rt || !rt->drag) return;
  valueDrag& d = *rt->drag;
  node* n = d.elem;
  if (d.canceled || d.native || !n || !n->c) return;
  scene::Vec2 grab = n->world.Point(n->x + d.offX, n->y + d.offY);
  float dx = rt->pointerX - grab.X, dy = rt->pointerY - grab.Y;
  bool byTransform = hasVisualTransform(n);
  if (byTransform) {
    shiftVisual(n, dx, dy);
  } else {
    shift(n, dx, dy);
  }
  float opacity = p.opacity;
  Rect clip = p.clip;
  bool opacitySet = n->opacitySet;
  p.opacity = 0.75f;
  p.clip = Rect{0, 0, w, h};
  // A source that dims itself while dragged is previewed at the preview's
  // own opacity all the same.
  n->opacitySet = false;
  p.element(n);
  p.opacity = 1;
  if (const auto* rows = std::any_cast<rowDrag>(&d.value); rows && rows->dragCount() > 1) {
    badge(p, *rt, rows->dragCount());
  }
  p.opacity = opacity;
  p.clip = clip;
  n->opacitySet = opacitySet;
  if (byTransform) {
    restoreVisual(n);
  } else {
    shift(n, -dx, -dy);
  }
}

bool node::Dragging() {
  if (!c || !c->rt || !st) return false;
  engine& e = *c->rt;
  if (e.closed) return false;
  if (e.drag && e.drag->src == id) return !e.drag->canceled;
  if (!st->pressed || e.pressed != st || e.pressButton != 0) return false;
  if (disabledNow(this)) return false;
  return st->dragRec && st->dragRec->current(e.frame) && st->drag.far;
}

bool Element::Dragging() const {
  node* n = resolve();
  return n && n->Dragging();
}

}  // namespace ui
