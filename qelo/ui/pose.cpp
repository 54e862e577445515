// Keyframe sequences and poses: a pose moves a whole element as an extra
// transform and fade, re-sampled on paint-only frames without a rebuild.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/errors.h"
#include "qelo/ui/draggable.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/motion.h"
#include "qelo/ui/transform.h"

namespace ui {

// Keyframes calls this before it looks at anything else, and sequence::sample relies on it: two
// frames give it a segment to start with, and increasing times keep the length it divides by above
// zero.
void checkKeyframes(const std::vector<Keyframe>& frames, const std::vector<KeyframeOptions>& opts) {
  if (frames.size() < 2 || frames[0].At != base::Duration(0)) {
    base::Panic("ui: Keyframes needs at least two frames starting at zero");
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!std::isfinite(frames[i].Value)) base::Panic("ui: keyframe values must be finite");
    if (i > 0 && frames[i].At <= frames[i - 1].At) base::Panic("ui: keyframe times must strictly increase");
  }
  if (opts.size() > 1) base::Panic("ui: Keyframes takes at most one KeyframeOptions");
  if (!opts.empty()) {
    const KeyframeOptions& o = opts[0];
    if (o.Repeat < RepeatForever || o.Delay < base::Duration(0) || o.RepeatDelay < base::Duration(0)) {
      base::Panic("ui: keyframe Repeat must be RepeatForever or nonnegative, and Delay nonnegative");
    }
  }
}

namespace {

// Infinities are clamped to 0 or 1 here, so NaN is the one fade that AnimatePose refuses.
float fadeOf(float f) {
  // NaN stays NaN so that the finiteness check sees it.
  return f < 0 ? 0 : f > 1 ? 1 : f;
}

}  // namespace

// The last run's end: backwards runs end on the first keyframe. An endless
// sequence cut short counts as zero runs, so alternating it ends where it began.
float sequence::final() const {
  int64_t runs = options.Repeat == RepeatForever ? 0 : options.Repeat + 1;
  if (options.Alternate && runs % 2 == 0) return frames.front().Value;
  return frames.back().Value;
}

// Computes the value at now without changing the sequence; Keyframes stores the result. The second
// part says whether the sequence has ended.
std::pair<float, bool> sequence::sample(base::Time now) const {
  if (done) return {value, true};
  int64_t span = frames.back().At.Nanoseconds();
  int64_t elapsed = now.Sub(start).Nanoseconds();
  // The start lies after the delay, so until then the value it set out from is held.
  if (elapsed < 0) return {from, false};
  // A period is one run plus its pause. The addition saturates so that a huge RepeatDelay cannot
  // overflow.
  int64_t period = std::max<int64_t>(addSaturating(frames.back().At, options.RepeatDelay).Nanoseconds(), 1);
  int64_t cycle = elapsed / period, rem = elapsed - cycle * period;
  if (options.Repeat != RepeatForever) {
    int64_t runs = options.Repeat + 1;
    // The pause after the last run is not waited for: with 300 ms of frames, a 100 ms pause and
    // Repeat 1, the end comes at 700 ms, not 800.
    if (cycle >= runs || (cycle == runs - 1 && rem >= span)) return {final(), true};
  }
  // During the pause rem exceeds span, and the cap holds the value at the end of the run.
  int64_t t = std::min(rem, span);
  // Odd runs are read backwards: 50 ms into the second run of a 300 ms sequence, t is 250.
  if (options.Alternate && cycle % 2 == 1) t = span - t;
  // A time exactly on a keyframe stays in the segment that ends there, so p is 1 and the
  // keyframe's own value comes out.
  size_t i = 1;
  while (i + 1 < frames.size() && t > frames[i].At.Nanoseconds()) ++i;
  const Keyframe& a = frames[i - 1];
  const Keyframe& b = frames[i];
  // After a restart, from may differ from the first keyframe. It applies to the first segment of
  // the first run; later runs begin on the keyframe.
  float startV = cycle == 0 && i == 1 ? from : a.Value;
  float p = float(t - a.At.Nanoseconds()) / float(b.At.Nanoseconds() - a.At.Nanoseconds());
  // The easing belongs to the keyframe being approached; without one the segment is linear.
  float e = b.Ease ? b.Ease(p) : p;
  return {startV + e * (b.Value - startV), false};
}

float node::Keyframes(const AnyKey& key, const std::vector<Keyframe>& frames, const std::vector<KeyframeOptions>& opts) {
  checkKeyframes(frames, opts);
  if (!live()) return frames[0].Value;
  engine& e = *c->rt;
  base::Time now = c->now;
  KeyframeOptions o = opts.empty() ? KeyframeOptions{} : opts[0];
  std::shared_ptr<sequence>& slot = st->sequences[key];
  // The stored sequence goes on until the Run token changes, so frames and options passed under
  // the same token are checked but otherwise ignored.
  if (!slot || slot->options.Run != o.Run) {
    auto s = std::make_shared<sequence>();
    // Samples the old sequence before the slot is replaced, so the new run begins at the value
    // shown now.
    s->from = slot ? slot->sample(now).first : frames[0].Value;
    s->frames = frames;
    s->options = o;
    s->start = now.Add(o.Delay);
    s->value = s->from;
    slot = std::move(s);
  }
  sequence& s = *slot;
  if (s.done) return s.value;
  // Reduced motion jumps to the final value, even during the delay.
  if (e.preferences().ReduceMotion) {
    s.value = s.final();
    s.done = true;
    s.rested = e.frame;
    return s.value;
  }
  std::tie(s.value, s.done) = s.sample(now);
  if (s.done) {
    s.rested = e.frame;
  } else {
    // The build reads this value, so further builds are needed, not the paint-only frames a pose
    // asks for.
    e.animating = true;
  }
  return s.value;
}

float node::Keyframes(const AnyKey& key, const std::vector<Keyframe>& frames) { return Keyframes(key, frames, {}); }

node* node::AnimatePose(const ui::Pose& p, const Animation& a) {
  float scale = p.Scale == 0 ? 1 : p.Scale;
  float fade = fadeOf(p.Fade);
  if (!std::isfinite(p.X) || !std::isfinite(p.Y) || !std::isfinite(scale) || !std::isfinite(p.Rotate) ||
      !std::isfinite(fade)) {
    base::Panic("ui: transform values must be finite");
  }
  checkAnimation(a);
  // The pose is kept as given, so samplePose has to map the zero scale and clamp the fade again.
  pose = p;
  poseAnim = a;
  poseSet = true;
  return this;
}

namespace {

// Shows the pose of n from its channels at the frame time: the pose matrix,
// the fade and, while a channel moves, a request for a paint-only frame.
void showPose(engine& e, node* n, poseRec& rec) {
  int64_t now = motionTicks(e.c.now);
  float v[5];
  bool busy = false;
  for (int i = 0; i < 5; ++i) {
    channel& ch = rec.ch[i];
    if (ch.busy()) ch.advance(now);
    // Asked after advancing, so a channel that comes to rest now requests no further frame.
    busy = busy || ch.busy();
    v[i] = float(ch.value);
  }
  Point drag = dragPose(e, n->st, busy);
  float x = v[0] + drag.X, y = v[1] + drag.Y, s = v[2], r = v[3];
  // A pose that moves nothing leaves the matrix unset instead of storing an identity.
  if (x == 0 && y == 0 && s == 1 && r == 0) {
    n->poseM = scene::Affine{};
  } else {
    scene::Affine S, R, T;
    if (s != 1) S = scene::Affine{s, 0, 0, s, 0, 0, 0, 0, true};
    if (r != 0) R = scene::Rotation(r);
    if (x != 0 || y != 0) T = scene::Affine{1, 0, 0, 1, x, y, 0, 0, true};
    // Points are scaled first, then rotated, then moved, so the translation is neither scaled nor
    // turned.
    n->poseM = T.Mul(R).Mul(S);
  }
  n->poseFade = std::clamp(v[4], 0.0f, 1.0f);
  if (busy) e.repainting = true;
}

bool poseMoving(const state* st) {
  if (!st || !st->pose) return false;
  for (const channel& ch : st->pose->ch) {
    if (ch.busy()) return true;
  }
  return dragMoving(st);
}

// Recomputes the world maps of n and its subtree from their laid-out boxes.
void updateWorld(node* n) {
  scene::Affine local = transformAt(n, n->x, n->y);
  // The overlay root does not inherit its parent's map. Other nodes need the parent's world to be
  // up to date, hence parents before children.
  n->world = n->parent && n->id != overlayID ? n->parent->world.Mul(local) : local;
  if (n->st) n->st->world = n->world;
  for (node* ch = n->first; ch; ch = ch->next) updateWorld(ch);
}

}  // namespace

void engine::samplePose(node* n) {
  state* st = n->st;
  int64_t now = motionTicks(c.now);
  const ui::Pose& p = n->pose;
  // The order is that of the channels, which showPose reads by index: x, y, scale, rotation, fade.
  double v[5] = {p.X, p.Y, p.Scale == 0 ? 1.0f : p.Scale, p.Rotate, fadeOf(p.Fade)};
  // A pose last set in frame 5 still animates in frame 6, but in frame 7 it starts afresh, at rest
  // on its new values.
  if (!st->pose || frame > st->pose->frame + 1) {
    st->pose = std::make_shared<poseRec>();
    for (int i = 0; i < 5; ++i) st->pose->ch[i] = restingAt(v[i], now);
  }
  poseRec& rec = *st->pose;
  rec.frame = frame;
  bool instant = ui::instantFrame(*this);
  bool reduce = preferences().ReduceMotion;
  for (int i = 0; i < 5; ++i) {
    // Reduced motion affects channels 0 to 3, the geometry; the fade in channel 4 still animates.
    if (instant || (reduce && i < 4)) {
      rec.ch[i] = restingAt(v[i], now);
    } else {
      headFor(rec.ch[i], v[i], n->poseAnim, now);
    }
  }
  posed.push_back(n);
  showPose(*this, n, rec);
}

// Moves the poses on a paint-only frame. The first loop marks each node that moved, and the second
// needs those marks complete to find moved ancestors.
void engine::repose() {
  for (node* n : posed) {
    n->reposed = false;
    if (poseMoving(n->st)) {
      showPose(*this, n, *n->st->pose);
      n->reposed = true;
    }
  }
  for (node* n : posed) {
    if (!n->reposed) continue;
    bool covered = false;
    // A moved ancestor's updateWorld already reaches n. The search stops at the overlay because
    // its map does not depend on what is above it.
    for (node* a = n->parent; a && !covered; a = a->parent) {
      covered = a->reposed;
      if (a == c.overlay) break;
    }
    if (!covered) updateWorld(n);
  }
}

}  // namespace ui
