// Channels, springs and the element operations that drive them.
#include "qelo/ui/motion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/errors.h"
#include "qelo/ui/engine.h"

namespace ui {

namespace {

bool finite(double v) { return std::isfinite(v); }

// The engine of a live node; null when the node is not live.
engine* liveEngine(const node* n) { return n->live() ? n->c->rt : nullptr; }

bool reduceMotion(engine& e) { return e.preferences().ReduceMotion; }

}  // namespace

// Cubic ease-out: quick at the start and flat at the end. At t = 0.5, u is 0.5 and the result is 1
// - 0.125 = 0.875.
float EaseOut(float t) {
  float u = 1 - t;
  return 1 - u * u * u;
}

float Linear(float t) { return t; }

base::Duration addSaturating(base::Duration a, base::Duration b) {
  int64_t s;
  if (__builtin_add_overflow(a.Nanoseconds(), b.Nanoseconds(), &s)) {
    // A sum can overflow only when both terms have the same sign, so the sign of b alone tells
    // which extreme to hold.
    s = b.Nanoseconds() > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return base::Duration(s);
}

int64_t motionTicks(const base::Time& t) {
  // Now() carries a monotonic reading, so instants of the frame clock differ
  // on it here exactly as they do through Sub.
  static const base::Time origin = base::Now();
  // The origin is fixed by the first call in the process, so ticks compare with one another within
  // one run but mean nothing outside it. Instants before the origin give negative ticks.
  return t.Sub(origin).Nanoseconds();
}

namespace {

// b - a, held at the int64 extremes as base::Time::Sub holds its result.
int64_t ticksBetween(int64_t a, int64_t b) {
  int64_t d;
  if (__builtin_sub_overflow(b, a, &d)) {
    d = b > a ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return d;
}

double secondsBetween(int64_t a, int64_t b) { return base::Duration(ticksBetween(a, b)).Seconds(); }

int64_t ticksAfter(int64_t t, base::Duration d) { return addSaturating(base::Duration(t), d).Nanoseconds(); }

}  // namespace

// Frame 0 never counts as instant, so two fields that are both still zero do not match by
// accident.
bool instantFrame(const engine& e) { return e.frame != 0 && e.instantFrame == e.frame; }

springParams physics(const SpringOptions& o) {
  // The finite check comes first because comparisons with NaN are false, so a NaN would slip
  // through the sign checks below.
  if (!finite(o.Bounce) || !finite(o.Mass) || !finite(o.Stiffness) || !finite(o.Damping) || !finite(o.Precision) ||
      !finite(o.Velocity)) {
    base::Panic("ui: spring values must be finite");
  }
  if (o.Mass < 0 || o.Stiffness < 0 || o.Damping < 0 || o.Precision < 0 || o.Duration < base::Duration(0)) {
    base::Panic("ui: spring options must not be negative");
  }
  springParams p;
  p.m = o.Mass == 0 ? 1 : o.Mass;
  p.eps = o.Precision == 0 ? 0.001 : o.Precision;
  // Setting either Stiffness or Damping selects the physical form, and the one left at zero takes
  // its default. Damping 10 alone gives k = 170 and c = 10.
  if (o.Stiffness != 0 || o.Damping != 0) {
    if (o.Duration != base::Duration(0) || o.Bounce != 0) {
      base::Panic("ui: a spring takes Duration and Bounce or Stiffness and Damping, not both");
    }
    p.k = o.Stiffness == 0 ? 170 : o.Stiffness;
    p.c = o.Damping == 0 ? 26 : o.Damping;
  } else {
    if (o.Bounce <= -1 || o.Bounce >= 1) base::Panic("ui: spring Bounce must be between -1 and 1");
    double T = o.Duration == base::Duration(0) ? 0.5 : o.Duration.Seconds();
    double w = 2 * std::numbers::pi / T;
    // Bounce maps to the damping ratio: 0 is critical, 0.5 gives 0.5 and rings, and -0.5 gives 1 /
    // 0.5 = 2 and creeps. The open range (-1, 1) keeps the ratio above zero and the division
    // defined.
    double zeta = o.Bounce >= 0 ? 1 - o.Bounce : 1 / (1 + o.Bounce);
    p.k = w * w * p.m;
    p.c = 2 * zeta * w * p.m;
  }
  double km = p.k / p.m, cm = p.c / p.m;
  // Finite options can still overflow or underflow once divided by the mass, and solveSpring works
  // with exactly these two ratios.
  if (!finite(km) || km == 0 || !finite(cm) || cm == 0) base::Panic("ui: spring options exceed numerical range");
  return p;
}

std::pair<double, double> solveSpring(double x0, double v0, double m, double k, double c, double t) {
  if (x0 == 0 && v0 == 0) return {0, 0};
  double w0 = std::sqrt(k / m), a = 0.5 * c / m, D = a * a - w0 * w0;
  // The sign of D picks the regime. Close to zero the other two branches would divide by a
  // vanishing root, so a relative tolerance sends near-critical springs to the critical formula.
  if (std::abs(D) < 1e-8 * w0 * w0) {
    double B = v0 + a * x0, e = std::exp(-a * t);
    return {(x0 + B * t) * e, (v0 - a * B * t) * e};
  }
  if (D < 0) {
    double wd = std::sqrt(-D), B = (v0 + a * x0) / wd;
    double cs = std::cos(wd * t), sn = std::sin(wd * t), e = std::exp(-a * t);
    double X = x0 * cs + B * sn;
    return {e * X, e * (wd * (B * cs - x0 * sn) - a * X)};
  }
  double s = std::sqrt(D);
  // The two roots multiply to w0 squared, so r1 is derived from that product. Computing it as -a +
  // s would subtract nearly equal numbers under heavy damping and lose digits.
  double r1 = -w0 * w0 / (a + s), r2 = -a - s;
  double C1 = (v0 - r2 * x0) / (r1 - r2), C2 = x0 - C1;
  double e1 = std::exp(r1 * t), e2 = std::exp(r2 * t);
  return {C1 * e1 + C2 * e2, r1 * C1 * e1 + r2 * C2 * e2};
}

void channel::retarget(double to, const Animation& a) {
  // This must come first: curveSlope derives a curve's velocity from from, target, ease and
  // duration, which the lines below overwrite.
  keepVelocity();
  target = to;
  moving = true;
  jumped = false;
  if (a.Duration > base::Duration(0)) {
    curve = true;
    from = value;
    // The curve starts at the time of the last step, not at the current time, so callers advance
    // the channel to the wanted instant before they retarget it.
    start = at;
    duration = a.Duration;
    ease = a.Ease ? a.Ease : Easing(&EaseOut);
    return;
  }
  curve = false;
  // physics can panic when target has already changed, so AnimateTo and AnimateColor run
  // checkAnimation before they get this far.
  springParams p = physics(a.Spring);
  m = p.m;
  k = p.k;
  c = p.c;
  eps = p.eps;
  // A Velocity of zero means unset and keeps the momentum carried over from the earlier motion.
  if (a.Spring.Velocity != 0) vel = a.Spring.Velocity;
}

void channel::advanceBusy(int64_t now) {
  if (pending && now >= delay->at) {
    // The old motion runs up to the due time, the new one starts there, and the final step covers
    // the rest. With a change due at 300 ms and a frame at 400 ms, the new motion is already 100
    // ms old.
    step(delay->at);
    pending = false;
    retarget(delay->to, delay->anim);
  }
  step(now);
}

void channel::retargetAt(double to, int64_t at, const Animation& a) {
  delayed& d = delay.make();
  pending = true;
  d.to = to;
  d.at = at;
  d.anim = a;
  d.anim.Delay = base::Duration(0);
}

void channel::step(int64_t now) {
  int64_t ticks = ticksBetween(at, now);
  // The step time follows now even when it runs backwards, but value and velocity then stay as
  // they are.
  at = now;
  if (ticks <= 0) return;
  // Seconds of a positive tick count are positive too; a curve needs none.
  double dt = base::Duration(ticks).Seconds();
  bool wasJumped = jumped;
  jumped = false;
  if (!moving) {
    // The velocity left by a jump survives one step of at most 0.1 s, long enough for a spring
    // started in the next frame to pick it up.
    if (!(wasJumped && dt <= 0.1)) vel = 0;
    return;
  }
  if (curve) {
    // Progress is measured from the start of the curve rather than from the last step, so the
    // number of frames in between does not affect the value.
    double p = secondsBetween(start, now) / duration.Seconds();
    if (p >= 1) {
      value = target;
      setVelocity(0);
      moving = false;
      return;
    }
    float t = float(std::max(p, 0.0));
    value = from + (target - from) * ease(t);
    slopeAt = t;
    return;
  }
  auto [x, v] = solveSpring(value - target, vel, m, k, c, dt);
  value = target + x;
  vel = v;
  // Both displacement and speed must be small, or a spring would stop while racing through its
  // target. The speed limit is scaled by the natural frequency: eps 0.001 with k = 170 and m = 1
  // gives about 0.013.
  if (std::abs(x) <= eps && std::abs(v) <= eps * std::sqrt(k / m)) {
    value = target;
    vel = 0;
    moving = false;
  }
}

double channel::curveSlope() const {
  float t = slopeAt;
  // The sampling window is clipped to the curve, and the division uses its clipped width. At t = 0
  // it spans 0 to 0.001 and becomes a one-sided difference.
  float t1 = std::max(t - 0.001f, 0.0f), t2 = std::min(t + 0.001f, 1.0f);
  float de = ease(t2) - ease(t1);
  return de * (target - from) / (double(t2) - double(t1)) / duration.Seconds();
}

channel restingAt(double v, int64_t now) {
  channel ch;
  ch.value = ch.target = v;
  ch.at = now;
  return ch;
}

channel restingAt(double v, const base::Time& now) { return restingAt(v, motionTicks(now)); }

void headFor(channel& ch, double to, const Animation& a, int64_t now) {
  ch.advance(now);
  if (ch.goal() == to && (ch.busy() || ch.value == to)) return;
  if (a.Delay > base::Duration(0)) {
    ch.retargetAt(to, ticksAfter(now, a.Delay), a);
    return;
  }
  // Clearing pending drops a change scheduled earlier, which would otherwise replace this target
  // when it came due.
  ch.pending = false;
  ch.retarget(to, a);
}

void headFor(channel& ch, double to, const Animation& a, const base::Time& now) {
  headFor(ch, to, a, motionTicks(now));
}

void checkAnimation(const Animation& a) {
  if (a.Duration < base::Duration(0) || a.Delay < base::Duration(0)) {
    base::Panic("ui: animation durations must not be negative");
  }
  if (a.Duration == base::Duration(0)) physics(a.Spring);
}

Color mixPremultiplied(const Color& a, const Color& b, float t) {
  float aa = a.A / 255.0f, ba = b.A / 255.0f;
  float alpha = aa + (ba - aa) * t;
  // Returning here also keeps the divisions by alpha below away from zero.
  if (alpha <= 0) return Color{};
  uint8_t A = alpha >= 1 ? 255 : uint8_t(alpha * 255 + 0.5f);
  if (a.wide.ok() || b.wide.ok()) {
    // The share of b in the premultiplied mix is t * ba / alpha. Halfway from an opaque colour to
    // one of alpha 128 it is 0.251 / 0.751, about a third.
    Color c = mixWide(a, b, t * ba / alpha);
    c.A = A;
    return c;
  }
  auto mix = [&](uint8_t x, uint8_t y) {
    float v = (x * aa + (y * ba - x * aa) * t) / alpha + 0.5f;
    return uint8_t(std::clamp(v, 0.0f, 255.0f));
  };
  return Color{mix(a.R, b.R), mix(a.G, b.G), mix(a.B, b.B), A};
}

float Rubberband(float x, float min, float max, float dim) {
  // The give grows ever more slowly towards dim: 100 past the limit with dim 200 gives 200 * (1 -
  // 1 / 1.275), about 43.1. A dim of zero or less pins the result at the limit.
  auto give = [&](float d) { return dim > 0 ? dim * (1 - 1 / (0.55f * d / dim + 1)) : 0.0f; };
  if (x < min) return min - give(min - x);
  if (x > max) return max + give(x - max);
  return x;
}

float node::AnimateTo(const AnyKey& key, float to, const Animation& a) {
  if (!std::isfinite(to)) base::Panic("ui: animation values must be finite");
  checkAnimation(a);
  engine* e = liveEngine(this);
  if (!e) return to;
  int64_t now = motionTicks(c->now);
  std::shared_ptr<channel>& slot = st->motions[key];
  if (!slot) {
    slot = std::make_shared<channel>(restingAt(to, now));
    return to;
  }
  channel& ch = *slot;
  // Read before the step, because the step may end the motion, and the change from busy to idle is
  // what marks an arrival.
  bool was = ch.busy();
  ch.advance(now);
  if (reduceMotion(*e) || instantFrame(*e)) {
    // The channel is rebuilt below, so its arrival frame is worked out first: this frame if it was
    // moving or is away from the target, otherwise the old one.
    uint64_t rested = was || ch.value != to ? e->frame : ch.rested;
    ch = restingAt(to, now);
    ch.rested = rested;
    return to;
  }
  if (ch.goal() != to) {
    if (a.Delay > base::Duration(0)) {
      ch.retargetAt(to, ticksAfter(now, a.Delay), a);
    } else {
      ch.pending = false;
      ch.retarget(to, a);
    }
  } else if (ch.moving && !ch.curve && a.Duration == base::Duration(0) && !ch.pending) {
    // With the same target, a running spring takes the new parameters but not the Velocity option,
    // which would kick it again on each frame.
    springParams p = physics(a.Spring);
    ch.m = p.m;
    ch.k = p.k;
    ch.c = p.c;
    ch.eps = p.eps;
  }
  if (ch.busy()) {
    e->animating = true;
  } else if (was) {
    ch.rested = e->frame;
  }
  return float(ch.value);
}

float node::Spring(const AnyKey& key, float to, const SpringOptions& o) {
  Animation a;
  a.Spring = o;
  return AnimateTo(key, to, a);
}

float node::Jump(const AnyKey& key, float to) {
  if (!std::isfinite(to)) base::Panic("ui: animation values must be finite");
  engine* e = liveEngine(this);
  if (!e) return to;
  int64_t now = motionTicks(c->now);
  std::shared_ptr<channel>& slot = st->motions[key];
  if (!slot) {
    slot = std::make_shared<channel>(restingAt(to, now));
    return to;
  }
  channel& ch = *slot;
  // A second jump at the same instant has dt 0 and skips the block, which avoids a division by
  // zero and keeps the velocity already known.
  double dt = secondsBetween(ch.at, now);
  if (dt > 0) {
    if (ch.jumped && dt <= 0.1) {
      // Two jumps in close succession define a velocity, as in a drag: from 10 to 14 in 16 ms
      // gives 250 per second.
      ch.setVelocity((to - ch.value) / dt);
    } else {
      ch.advance(now);
      if (dt > 0.1) ch.setVelocity(0);
    }
  }
  ch.keepVelocity();
  ch.value = ch.target = to;
  ch.moving = ch.pending = false;
  ch.jumped = true;
  ch.at = now;
  return to;
}

Color node::AnimateColor(const AnyKey& key, Color to, const Animation& a) {
  checkAnimation(a);
  engine* e = liveEngine(this);
  if (!e) return to;
  int64_t now = motionTicks(c->now);
  std::shared_ptr<colorMotion>& slot = st->colorMotions[key];
  if (!slot) {
    slot = std::make_shared<colorMotion>();
    slot->from = slot->to = slot->shown = to;
    slot->k = restingAt(1, now);
    return to;
  }
  colorMotion& cm = *slot;
  bool was = cm.k.busy();
  cm.k.advance(now);
  if (!(to == cm.to)) {
    if (instantFrame(*e)) {
      uint64_t rested = cm.k.rested;
      cm.k = restingAt(1, now);
      cm.k.rested = rested;
    } else {
      // Starting from the colour last shown avoids a visible leap when the target changes in
      // mid-fade. Progress k then restarts at 0 and heads for 1, keeping its arrival frame.
      cm.from = cm.shown;
      uint64_t rested = cm.k.rested;
      cm.k = restingAt(0, now);
      cm.k.rested = rested;
      headFor(cm.k, 1, a, now);
    }
    cm.to = to;
  }
  if (cm.k.busy()) {
    // A bouncy spring carries progress past 1, which would extrapolate beyond the target colour.
    float p = std::clamp(float(cm.k.value), 0.0f, 1.0f);
    cm.shown = mixPremultiplied(cm.from, cm.to, p);
    e->animating = true;
  } else {
    cm.shown = cm.to;
    if (was) cm.k.rested = e->frame;
  }
  return cm.shown;
}

namespace {

// The rested frame and whether the record under key rests, from the first
// of the three maps that holds the key; false when none does.
bool lookup(const state* st, const AnyKey& key, uint64_t& rested, bool& settled) {
  if (auto it = st->motions.find(key); it != st->motions.end() && it->second) {
    rested = it->second->rested;
    settled = !it->second->busy();
    return true;
  }
  if (auto it = st->colorMotions.find(key); it != st->colorMotions.end() && it->second) {
    rested = it->second->k.rested;
    settled = !it->second->k.busy();
    return true;
  }
  if (auto it = st->sequences.find(key); it != st->sequences.end() && it->second) {
    rested = it->second->rested;
    settled = it->second->done;
    return true;
  }
  return false;
}

}  // namespace

bool node::Settled(const AnyKey& key) const {
  if (!live()) return true;
  uint64_t rested = 0;
  bool settled = true;
  // For an unknown key lookup leaves settled at its initial true, so a motion that was never
  // requested counts as settled.
  lookup(st, key, rested, settled);
  return settled;
}

bool node::Arrived(const AnyKey& key) const {
  engine* e = liveEngine(this);
  if (!e) return false;
  uint64_t rested = 0;
  bool settled = true;
  return lookup(st, key, rested, settled) && rested == e->frame;
}

float node::Loop(const AnyKey& key, base::Duration period, const Easing& ease) {
  if (!ease) base::Panic("ui: Loop needs an easing");
  engine* e = liveEngine(this);
  if (!e) return 0;
  std::shared_ptr<anim>& slot = st->anims[key];
  if (!slot) slot = std::make_shared<anim>(anim{c->now});
  e->animating = true;
  // Raising the period to at least 1 ms keeps the remainder below from dividing by zero.
  int64_t p = std::max(period, base::Millisecond).Nanoseconds();
  int64_t el = c->now.Sub(slot->start).Nanoseconds();
  // The remainder is taken on integers before the conversion to float, so a loop that has run for
  // days keeps its precision. At 2500 ms with a period of 1 s it passes 0.5 to ease.
  return ease(float(el % p) / float(p));
}

}  // namespace ui
