/*
 * Checks the transition record and the helpers around it. Some tests drive a record by hand: they
 * head groups of a box toward a target, then sample with that target at later times, given in
 * nanoseconds, while groups that are not moving simply show the target. Others build frames in a
 * Scene to check the order of registrations, the refusal of bad options and when Transitioning
 * reports motion.
 */
#include "qelo/ui/transition.h"

#include <gtest/gtest.h>

#include <limits>

#include "qelo/ui/motion_testing.h"

namespace ui {
namespace {

using namespace motiontest;

TEST(Transition, DefaultAnimationIsA200msEaseOut) {
  transition r;
  Animation a = r.animation();
  EXPECT_EQ(a.Duration, ms(200));
  EXPECT_FLOAT_EQ(a.Ease(0.5f), 0.875f);
  auto own = std::make_shared<Animation>();
  own->Delay = ms(50);
  r.t.Animation = own;
  EXPECT_EQ(r.animation().Delay, ms(50)) << "a given animation is used as it is";
  // The given animation replaces the default as a whole: its unset Duration stays 0 and does not
  // fall back to 200 ms.
  EXPECT_EQ(r.animation().Duration, base::Duration(0));
}

TEST(Transition, TurnOfABox) {
  // The last three values are opacity, scale and rotation, so an opacity of 0.5 alone asks for no
  // transform.
  EXPECT_FALSE((tbox{1, 2, 3, 4, 0.5f, 1, 0}.turn().second)) << "no scale and no rotation: no transform";
  auto [m, ok] = tbox{0, 0, 0, 0, 1, 0.5f, 0}.turn();
  ASSERT_TRUE(ok);
  EXPECT_FLOAT_EQ(m.m.A, 0.5f);
  EXPECT_FLOAT_EQ(m.m.D, 0.5f);
  EXPECT_FLOAT_EQ(m.m.B, 0);
}

// Sampling with no group moving hands back the target itself; a group
// headed later starts from where it rested, glides and then stops.
TEST(Transition, SampleAndHead) {
  int64_t t0 = motionTicks(base::Now());
  auto after = [&](base::Duration d) { return t0 + d.Nanoseconds(); };
  transition r;
  tbox a{20, 10, 10, 10}, b{100, 50, 10, 10};
  // No group is moving, so this also leaves the record resting at a, which is where the glide
  // below starts.
  tbox got = r.sample(a, t0);
  EXPECT_EQ(got.x, 20);
  EXPECT_EQ(r.moving, 0);
  // A linear ease lets the expected values be worked out by hand; the duration stays at the
  // default 200 ms.
  r.t.Ease = Linear;
  r.head(b, groupPosition, t0);
  EXPECT_EQ(r.moving, groupPosition);
  got = r.sample(b, after(ms(100)));
  // Half-way: x is 20 + 80 * 0.5 and y is 10 + 40 * 0.5.
  EXPECT_FLOAT_EQ(got.x, 60);
  EXPECT_FLOAT_EQ(got.y, 30);
  EXPECT_EQ(got.w, 10);
  // Heading again toward the same box changes nothing.
  r.head(b, groupPosition, after(ms(100)));
  // Three quarters of the first glide: 20 + 80 * 0.75 = 80. Had the second head started a new
  // glide from 60, x would be 70 here.
  got = r.sample(b, after(ms(150)));
  EXPECT_FLOAT_EQ(got.x, 80);
  got = r.sample(b, after(ms(200)));
  EXPECT_EQ(got.x, 100);
  EXPECT_EQ(r.moving, 0) << "the group leaves the set once it rests";
}

// A group resting while another moves follows its target frame by frame, so
// when it starts moving it starts from the box shown last, whatever it showed
// before; and a group that has just come to rest starts from where it ended.
TEST(Transition, ARestingGroupStartsFromTheBoxShownLast) {
  int64_t t0 = motionTicks(base::Now());
  auto after = [&](int ms) { return t0 + int64_t(ms) * 1000000; };
  transition r;
  r.t.Ease = Linear;
  r.rest(tbox{0, 0, 10, 10});
  r.head(tbox{100, 0, 10, 10}, groupPosition, after(0));
  // Only position was headed, so the width follows the target from 10 to 30 and then 40 without a
  // glide.
  r.sample(tbox{100, 0, 30, 10}, after(50));
  tbox got = r.sample(tbox{100, 0, 40, 10}, after(100));
  EXPECT_FLOAT_EQ(got.x, 50);
  EXPECT_EQ(got.w, 40) << "size does not move: it shows its target";
  r.head(tbox{100, 0, 80, 10}, groupSize, after(100));
  got = r.sample(tbox{100, 0, 80, 10}, after(200));
  // 40 + (80 - 40) * 0.5 = 60; starting from the 10 it first rested at would give 45.
  EXPECT_FLOAT_EQ(got.w, 60) << "from 40, the width shown last";
  EXPECT_EQ(got.x, 100);
  EXPECT_EQ(r.moving, groupSize);
  r.head(tbox{0, 0, 80, 10}, groupPosition, after(200));
  got = r.sample(tbox{0, 0, 80, 10}, after(300));
  // Position finished at 100 in the sample at 200 ms, so half of the way back to 0 is 50.
  EXPECT_FLOAT_EQ(got.x, 50) << "position turns back from where its glide ended";
  EXPECT_EQ(got.w, 80);
}

TEST(Transition, ApplyOpacityAndCollapse) {
  struct row {
    float alpha;
    bool set;
    float want;
  };
  transition r;
  // An opacity of 1 or more is not written, so the first row keeps the node's initial 0; a
  // negative one is written as 0.
  for (row w : {row{1.5f, false, 0}, row{-0.2f, true, 0}, row{0.5f, true, 0.5f}}) {
    node n;
    r.apply(&n, tbox{0, 0, 0, 0, w.alpha, 1, 0});
    EXPECT_EQ(n.opacitySet, w.set) << w.alpha;
    EXPECT_FLOAT_EQ(n.opacity, w.want) << w.alpha;
  }
  node n;
  n.w = 100;
  n.h = 40;
  // 2 is the direction that collapses the height, 1 the width.
  r.collapse = 2;
  r.apply(&n, tbox{5, 6, 100, 10});
  EXPECT_EQ(n.h, 10);
  EXPECT_TRUE(n.has(flagClipX) && n.has(flagClipY)) << "the collapsing box clips its full-size content";
  EXPECT_EQ(n.x, 5);
}

TEST(Transition, ShiftMovesTheSubtreeAndItsFragments) {
  node parent, child;
  parent.first = parent.last = &child;
  child.parent = &parent;
  child.frags = {Rect{1, 2, 3, 4}};
  // A child's position is not relative to its parent, so the move has to reach the whole subtree.
  // The fragment goes from (1, 2) to (11, -3).
  shift(&parent, 10, -5);
  EXPECT_EQ(parent.x, 10);
  EXPECT_EQ(child.y, -5);
  EXPECT_EQ(child.frags[0].X, 11);
  EXPECT_EQ(child.frags[0].Y, -3);
}

TEST(Transition, ByDepthPutsParentsFirstAndKeepsOrderWithinADepth) {
  Scene s;
  std::vector<node*> order, want;
  s.frameAt(ms(0), [&](node* n) {
    context& c = *n->c;
    ElementTransition t;
    node *a = nullptr, *inner = nullptr, *b = nullptr;
    n->Children([&] {
      a = c.newElement(kindBox);
      a->Children([&] { inner = c.newElement(kindBox)->Transition(t); });
      // Called after Children, so inner registers before its parent. The calls arrive as inner, a,
      // b, n, and sorting has to bring n to the front and inner to the end.
      a->Transition(t);
      b = c.newElement(kindBox)->Transition(t);
    });
    n->Transition(t);
    want = {n, a, b, inner};
    std::vector<transitionUse*> uses = c.transitions;
    for (transitionUse* u : byDepth(c, uses)) order.push_back(u->e);
    EXPECT_TRUE(byDepth(c, {}).empty());
  });
  EXPECT_EQ(order, want);
}

// Options that a layout step would trip over fail at the call instead, and
// the frame goes on untouched.
TEST(Transition, BadOptionsPanicAtTheCall) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  ElementTransition badSpring, nanScale, nanRotate;
  badSpring.Animation = std::make_shared<Animation>();
  // The bounds are exclusive, so 1 itself is already refused.
  badSpring.Animation->Spring.Bounce = 1;
  nanScale.Enter = std::make_shared<Motion>(Motion{0, 0, 0, false, nan, 0});
  nanRotate.Exit = std::make_shared<Motion>(Motion{0, 0, 0, false, 0, INFINITY});
  struct row {
    const char* name;
    ElementTransition t;
    const char* want;
  };
  Scene s;
  for (const row& r : {row{"spring", badSpring, "ui: spring Bounce must be between -1 and 1"},
                       row{"enter scale", nanScale, "ui: transform values must be finite"},
                       row{"exit rotation", nanRotate, "ui: transform values must be finite"}}) {
    std::string got;
    // Starts at a value other than 0, so the check below fails if the callback never runs; set in
    // the next test starts true for the same reason.
    size_t uses = 99;
    s.frameAt(ms(0), [&](node* n) {
      got = panicOf([&] { n->Transition(r.t); });
      uses = n->c->transitions.size();
    });
    EXPECT_EQ(got, r.want) << r.name;
    EXPECT_EQ(uses, 0u) << r.name << ": nothing registered";
  }
}

TEST(Transition, ContentTransitionChecksItsSpringAtTheCall) {
  Scene s;
  ui::ContentTransition bad;
  bad.Animation = std::make_shared<Animation>();
  bad.Animation->Spring.Mass = -1;
  std::string got;
  bool set = true;
  s.frameAt(ms(0), [&](node* n) {
    got = panicOf([&] { n->ContentTransition(bad); });
    set = n->contentSet;
  });
  EXPECT_EQ(got, "ui: spring options must not be negative");
  EXPECT_FALSE(set);
}

TEST(Transition, TransitioningFollowsMovingPoses) {
  Scene s;
  Animation a;
  a.Duration = ms(100);
  bool moving = true;
  s.frameAt(ms(0), [&](node* n) {
    // The first pose has nothing to glide from, so it does not count as moving.
    n->AnimatePose({}, a);
    moving = n->Transitioning();
  });
  EXPECT_FALSE(moving);
  s.frameAt(ms(16), [&](node* n) { n->AnimatePose({20, 0, 0, 0, 0}, a); });
  // No AnimatePose call here: the answer comes from the record of the frame before, 16 ms into a
  // glide of 100.
  s.frameAt(ms(32), [&](node* n) { moving = n->Transitioning(); });
  EXPECT_TRUE(moving) << "asked during the build, before this frame's commit";
  s.frameAt(ms(48), [&](node*) {});
  s.frameAt(ms(400), [&](node* n) { moving = n->Transitioning(); });
  EXPECT_FALSE(moving) << "a pose record not sampled for two frames";
}

}  // namespace
}  // namespace ui
