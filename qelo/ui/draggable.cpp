// Draggable elements: a grab follows the press track of the element's state
// once it passes the slop, a release settles at the (snapped) landing point,
// and between grabs the element heads for the application's position.
#include "qelo/ui/draggable.h"

#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/modifiers.h"
#include "qelo/ui/motion.h"

namespace ui {

namespace {

// In points per second: flingVelocity scales faster releases down to this speed.
constexpr float maxFling = 8000;
// A velocity decaying by 0.998 every millisecond travels v × 0.499 points.
constexpr double flingReach = 0.998 / 0.002 / 1000;

bool finite(Point p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

bool moves(Orientation axes, int axis) { return (axes & (axis == 0 ? OrientationHorizontal : OrientationVertical)) != 0; }

float coord(Point p, int axis) { return axis == 0 ? p.X : p.Y; }

void setCoord(Point& p, int axis, float v) { (axis == 0 ? p.X : p.Y) = v; }

bool same(Point a, Point b) { return a.X == b.X && a.Y == b.Y; }

// Each moving axis of p clamped to the record's bounds, when it has any.
Point clampMoving(const dragRec& r, Point p) {
  // Bounds limit the position itself, and a still axis passes through. With bounds from 0 to 100
  // on a horizontal drag, (130, 7) becomes (100, 7) even if 7 lies outside the vertical range.
  if (!r.bounded) return p;
  if (moves(r.axes, 0)) p.X = std::clamp(p.X, r.bounds.X, r.bounds.X + r.bounds.W);
  if (moves(r.axes, 1)) p.Y = std::clamp(p.Y, r.bounds.Y, r.bounds.Y + r.bounds.H);
  return p;
}

void checkOptions(const DraggableOptions& o) {
  // Zero passes this check and later means both axes.
  if (o.Axis & ~OrientationBoth) base::Panic("ui: Draggable's Axis must be Horizontal, Vertical or both");
  if (o.Bounds) {
    const Rect& b = *o.Bounds;
    if (!std::isfinite(b.X) || !std::isfinite(b.Y) || !std::isfinite(b.W) || !std::isfinite(b.H)) {
      base::Panic("ui: drag bounds values must be finite");
    }
    // std::clamp needs its low end no higher than its high end, so a negative size must stop here.
    // Zero is fine and pins the axis to one value.
    if (b.W < 0 || b.H < 0) base::Panic("ui: Draggable's Bounds must not have a negative size");
  }
  checkAnimation(o.Animation);
}

void checkOffset(Point p) {
  if (!finite(p)) base::Panic("ui: drag offset values must be finite");
}

bool busy(const dragRec& r) { return r.ch[0].busy() || r.ch[1].busy(); }

// Writes p to the application's position, making the engine build again so
// that the view sees it in this frame.
void write(engine& e, Point& pos, Point p) {
  // Draggable writes on every idle build, so without this early return each build would ask for
  // another.
  if (same(pos, p)) return;
  pos = p;
  e.consumed = true;
}

// The end of a grab that moved or caught the element: the resting point is
// the release point or the snap function's answer for where a fling would
// land, clamped to the bounds; the application sees it at once.
void release(node* n, dragRec& r, Point& pos, const DraggableOptions& o, bool instant) {
  engine& e = *n->c->rt;
  const state* st = n->st;
  const dragTrack& t = st->drag;
  auto [m, invertible] = n->dragSpace();
  Point v;
  // A grab that only caught a moving element, or ended without a release, settles with zero
  // velocity.
  if (t.far && st->released && invertible) {
    scene::Vec2 w = m.VectorAt(t.ox + t.wx, t.oy + t.wy, st->releaseWX, st->releaseWY);
    v = flingVelocity(w.X, w.Y);
  }
  Point cur{float(r.ch[0].value), float(r.ch[1].value)};
  Point target = cur;
  if (o.Snap) {
    // A release at 100 with a velocity of 400 lands at 100 + 400 × 0.499 = 299.6. Snap gets that
    // point after clamping, and its answer counts only on the moving axes.
    Point landing = cur;
    for (int axis = 0; axis < 2; ++axis) {
      if (moves(r.axes, axis)) setCoord(landing, axis, float(coord(cur, axis) + coord(v, axis) * flingReach));
    }
    Point snapped = o.Snap(clampMoving(r, landing));
    checkOffset(snapped);
    for (int axis = 0; axis < 2; ++axis) {
      if (moves(r.axes, axis)) setCoord(target, axis, coord(snapped, axis));
    }
  }
  // Without Snap this only pulls a rubber-banded element back inside. The position gets the target
  // now, while the channels still travel towards it.
  target = clampMoving(r, target);
  write(e, pos, target);
  r.settle(target, v, o.Animation, instant, n->c->now);
}

}  // namespace

Point flingVelocity(float vx, float vy) {
  // Both parts shrink by one factor, which keeps the direction: (12000, 16000) has length 20000,
  // so k is 0.4 and the result (4800, 6400). A velocity that is not finite counts as none.
  float mag = std::hypot(vx, vy);
  if (!std::isfinite(mag)) return {};
  if (mag <= maxFling) return {vx, vy};
  float k = maxFling / mag;
  return {vx * k, vy * k};
}

Point dragRec::shown() const {
  Point p{float(ch[0].value), float(ch[1].value)};
  // The clamp applies to what is shown, not to the channel, so a spring that overshoots stays
  // inside rigid bounds.
  return rigid ? clampMoving(*this, p) : p;
}

Point dragRec::band(const node* n, Point raw) const {
  Point out = raw;
  for (int axis = 0; axis < 2; ++axis) {
    if (!moves(axes, axis)) {
      setCoord(out, axis, coord(from, axis));
      continue;
    }
    if (!bounded) continue;
    float lo = axis == 0 ? bounds.X : bounds.Y;
    float hi = lo + (axis == 0 ? bounds.W : bounds.H);
    float v = coord(raw, axis);
    if (rigid) {
      setCoord(out, axis, std::clamp(v, lo, hi));
      continue;
    }
    // The rubber band is scaled by the parent's size, or by the element's own when the parent has
    // no state.
    const state* sized = n->parent && n->parent->st ? n->parent->st : n->st;
    float dim = sized ? (axis == 0 ? sized->w : sized->h) : 0;
    setCoord(out, axis, Rubberband(v, lo, hi, dim));
  }
  return out;
}

void dragRec::settle(Point target, Point v, const ui::Animation& a, bool instant, base::Time now) {
  for (int axis = 0; axis < 2; ++axis) {
    channel& c = ch[axis];
    double to = coord(target, axis);
    // Inside the bounds and without Snap, the target is the current value, so the element stays
    // where it was let go, whatever its velocity.
    if (c.value == to) continue;
    if (instant) {
      c.rest(to, now);
      continue;
    }
    ui::Animation settling = a;
    // A delay meant for ordinary moves would leave the element hanging between the release and its
    // settling.
    settling.Delay = base::Duration(0);
    settling.Spring.Velocity = coord(v, axis);
    c.at = motionTicks(now);
    c.pending = false;
    c.retarget(to, settling);
  }
}

void dragRec::head(Point to, const ui::Animation& a, bool instant, base::Time now) {
  for (int axis = 0; axis < 2; ++axis) {
    channel& c = ch[axis];
    double v = coord(to, axis);
    if (instant) {
      if (c.busy() || c.value != v) c.rest(v, now);
      continue;
    }
    // The goal is compared, not the value: a motion already heading there keeps running instead of
    // restarting on each build. This also lets the settling after a release finish, as release
    // wrote its target to the position.
    if (c.goal() != v) headFor(c, v, a, now);
  }
}

// The transform from window points to the space the element is positioned in, and whether it
// exists. Callers must check the flag before using it, since a parent's transform may have no
// inverse.
std::pair<scene::Affine, bool> node::dragSpace() const {
  if (!parent || id == overlayID || !parent->st) return {scene::Affine{}, true};
  return parent->st->world.Inverse();
}

node* node::Draggable(Point* position, const DraggableOptions& o) {
  checkOptions(o);
  if (!live()) return this;
  engine& e = *c->rt;
  base::Time now = c->now;
  bool fresh = !st->dragRec;
  if (fresh) st->dragRec = std::make_shared<dragRec>();
  dragRec& r = *st->dragRec;
  Point& pos = position ? *position : r.own;
  checkOffset(pos);

  // An element that was not built recently starts at rest at its position, with no grab or motion
  // left over. pos may refer to r.own, so that value is carried across the reset.
  if (fresh || !r.current(e.frame)) {
    Point own = r.own;
    r = dragRec{};
    r.own = own;
    r.ch[0] = restingAt(pos.X, now);
    r.ch[1] = restingAt(pos.Y, now);
  }
  r.frame = e.frame;
  r.axes = o.Axis == 0 ? OrientationBoth : o.Axis;
  r.rigid = o.Rigid;
  r.bounded = o.Bounds.has_value();
  r.bounds = o.Bounds.value_or(Rect{});
  flags |= flagDrags;
  poseSet = true;

  // Running motions are brought up to now first, so a grab below catches the element where it is
  // in this frame.
  for (channel& c : r.ch) {
    if (c.busy()) c.advance(now);
  }
  Point d = r.shown();
  bool instant = e.preferences().ReduceMotion || instantFrame(e);
  bool enabled = !disabledNow(this);
  bool grabbing = st->pressed && e.pressed == st && e.pressButton == 0 && enabled;
  // A press and its release can both fall between two builds. This starts the grab anyway, and the
  // same pass then ends it.
  bool released = !st->pressed && st->released && e.pressButton == 0;

  if (!r.pressing && (grabbing || released)) {
    // Must be read before the rest calls below, which stop the motion.
    r.caught = busy(r);
    r.pressing = true;
    r.from = d;
    r.ch[0].rest(d.X, now);
    r.ch[1].rest(d.Y, now);
    if (r.caught) write(e, pos, d);
  }

  auto [m, invertible] = dragSpace();
  const dragTrack& t = st->drag;
  if (r.pressing && t.far && invertible) {
    // Both ends are mapped, then subtracted: under a parent scaled by 2, 30 window points move the
    // element 15. The sum starts from the grab's origin each time, so banding never accumulates.
    scene::Vec2 p0 = m.Point(t.ox, t.oy), p1 = m.Point(t.ox + t.wx, t.oy + t.wy);
    Point p = r.band(this, Point{r.from.X + (p1.X - p0.X), r.from.Y + (p1.Y - p0.Y)});
    r.ch[0].rest(p.X, now);
    r.ch[1].rest(p.Y, now);
    write(e, pos, p);
  }

  if (r.pressing && !grabbing) {
    r.pressing = false;
    // A press that neither moved far nor caught anything falls through to the idle path, leaving
    // the position to the application.
    if (t.far || r.caught) {
      release(this, r, pos, o, instant);
      return this;
    }
  }
  if (r.pressing) return this;

  // A position set outside the bounds is corrected in the application's own variable too.
  write(e, pos, clampMoving(r, pos));
  r.head(pos, o.Animation, instant, now);
  return this;
}

Point node::DragOffset() {
  if (!live() || !st->dragRec) return {};
  engine& e = *c->rt;
  dragRec& r = *st->dragRec;
  if (!r.current(e.frame)) return {};
  for (channel& ch : r.ch) ch.advance(c->now);
  // Reading the offset keeps frames coming while it still changes.
  if (busy(r)) e.animating = true;
  return r.shown();
}

Point dragPose(engine& e, state* st, bool& moving) {
  if (!st || !st->dragRec) return {};
  dragRec& r = *st->dragRec;
  if (!r.current(e.frame)) return {};
  for (channel& ch : r.ch) {
    if (ch.busy()) ch.advance(e.c.now);
  }
  // Only ever raises the flag, so a caller can gather it from several sources.
  moving = moving || busy(r);
  return r.shown();
}

bool dragMoving(const state* st) {
  return st && st->rt && st->dragRec && st->dragRec->current(st->rt->frame) && busy(*st->dragRec);
}

Element Element::Draggable(Point* position, const DraggableOptions& o) const {
  node* n = resolve();
  if (n) n->Draggable(position, o);
  return *this;
}

Point Element::DragOffset() const {
  node* n = resolve();
  return n ? n->DragOffset() : Point{};
}

// A release that ends a drag of a draggable element built in this frame or
// the one before is the end of that drag, not a click.
bool engine::dragEndedRecently(const state* st) { return st && st->dragRec && st->dragRec->current(frame); }

}  // namespace ui
