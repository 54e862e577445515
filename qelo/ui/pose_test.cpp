/*
 * Checks keyframe sequences and poses against values worked out by hand for set times. Most tests
 * use a Scene, which runs a frame at a given time and passes the callback the node under test.
 * Keyframe values are read inside that build, while poses are read afterwards from the committed
 * state, since they alter the transform and fade rather than return a value. The flags animating
 * and repainting tell whether the engine wants another build or just another paint. One test uses
 * a whole window and counts view calls to show that pose motion does not build.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qelo/ui/modifiers.h"
#include "qelo/ui/motion_testing.h"

namespace ui {
namespace {

using namespace motiontest;

// Rises in 100 ms and falls in 200, so the value is 5 at both 50 and 200 ms. It ends where it
// began.
std::vector<Keyframe> wave() { return {{ms(0), 0}, {ms(100), 10}, {ms(300), 0}}; }
// Ends on 20, away from its start, so that a forward and a backward ending can be told apart.
std::vector<Keyframe> ramp() { return {{ms(0), 0}, {ms(100), 10}, {ms(300), 20}}; }

struct sample {
  int at;
  float value;
  bool done;
};

// Plays a sequence created at 0 through frames at the given times.
void play(const char* name, const std::vector<Keyframe>& frames, KeyframeOptions o, std::vector<sample> want) {
  Scene s;
  // This frame creates the sequence and fixes its start, so the times in want count from here and
  // have to ascend.
  s.frameAt(ms(0), [&](node* n) { n->Keyframes("k", frames, {o}); });
  for (const sample& w : want) {
    float v = -1;
    bool settled = false;
    s.frameAt(ms(w.at), [&](node* n) {
      v = n->Keyframes("k", frames, {o});
      settled = n->Settled("k");
    });
    EXPECT_NEAR(v, w.value, 1e-4) << name << " at " << w.at;
    EXPECT_EQ(settled, w.done) << name << " at " << w.at;
    // The engine must ask for builds for exactly as long as the sequence is unsettled.
    EXPECT_EQ(s.rt().animating, !w.done) << name << " at " << w.at;
  }
}

TEST(Keyframes, TimingsRepeatsAndAlternation) {
  KeyframeOptions once, again, alt1, alt2, forever, delayed;
  again.Repeat = 1;
  again.RepeatDelay = ms(100);
  alt1.Alternate = true;
  alt1.Repeat = 1;
  alt2 = alt1;
  alt2.Repeat = 2;
  forever.Alternate = true;
  forever.Repeat = RepeatForever;
  delayed.Delay = base::Second;
  play("once", wave(), once, {{50, 5, false}, {200, 5, false}, {300, 0, true}, {400, 0, true}});
  // The second run starts at 400, after the pause. At 699 it is 299 ms in, so 199 of the last 200
  // ms have passed and 0.05 of the 10 remains.
  play("repeat with pause", wave(), again,
       {{350, 0, false}, {450, 5, false}, {500, 10, false}, {600, 5, false}, {699, 0.05f, false}, {700, 0, true}});
  play("alternate, two runs", ramp(), alt1, {{350, 17.5f, false}, {500, 10, false}, {600, 0, true}});
  play("alternate, three runs", ramp(), alt2, {{500, 10, false}, {800, 15, false}, {900, 20, true}});
  // 10000 ms is 33 runs of 300 plus 100. Run 33, counted from 0, is backward, so it is read at 200
  // ms, where the value is 15; 50 ms later it is read at 150, giving 12.5.
  play("alternate forever", ramp(), forever, {{500, 10, false}, {10000, 15, false}, {10050, 12.5f, false}});
  play("delay", wave(), delayed, {{500, 0, false}, {999, 0, false}, {1050, 5, false}, {1300, 0, true}});
}

TEST(Keyframes, RunTokenRestartsFromTheShownValue) {
  Scene s;
  KeyframeOptions first, second;
  second.Run = 1;
  float v = -1;
  s.frameAt(ms(0), [&](node* n) { n->Keyframes("k", wave(), {first}); });
  s.frameAt(ms(50), [&](node* n) { v = n->Keyframes("k", wave(), {first}); });
  ASSERT_FLOAT_EQ(v, 5);
  // Other keyframes under the same token change nothing.
  s.frameAt(ms(60), [&](node* n) { v = n->Keyframes("k", {{ms(0), 100}, {ms(10), 200}}, {first}); });
  EXPECT_FLOAT_EQ(v, 6);
  // The frame runs at the same time as the one before, so any change in the value would come from
  // the restart.
  s.frameAt(ms(60), [&](node* n) { v = n->Keyframes("k", wave(), {second}); });
  EXPECT_FLOAT_EQ(v, 6) << "a new run starts at the value shown";
  s.frameAt(ms(110), [&](node* n) { v = n->Keyframes("k", wave(), {second}); });
  EXPECT_FLOAT_EQ(v, 8) << "half-way from 6 to the second keyframe's 10";
}

TEST(Keyframes, ReduceMotionEndsAtOnce) {
  struct row {
    const char* name;
    std::vector<Keyframe> frames;
    KeyframeOptions o;
    float want;
  };
  KeyframeOptions altForever, plainForever;
  altForever.Alternate = true;
  altForever.Repeat = RepeatForever;
  plainForever.Repeat = RepeatForever;
  // The endless sequences have no end of their own. Cut short, they count as zero runs, an even
  // number, so the alternating one lands on its first keyframe and the plain one on its last.
  for (const row& r : {row{"plain", ramp(), {}, 20}, row{"endless alternating", ramp(), altForever, 0},
                       row{"endless", ramp(), plainForever, 20}}) {
    Scene s;
    s.reduceMotion(true);
    float v = -1;
    bool arrived = false;
    s.frameAt(ms(0), [&](node* n) {
      v = n->Keyframes("k", r.frames, {r.o});
      arrived = n->Arrived("k");
    });
    EXPECT_EQ(v, r.want) << r.name;
    EXPECT_TRUE(arrived) << r.name;
    EXPECT_FALSE(s.rt().animating) << r.name;
  }
}

// A linear curve keeps the expected values proportional to the time passed.
Animation curve(int msLong) {
  Animation a;
  a.Duration = ms(msLong);
  a.Ease = Linear;
  return a;
}

// The world map of the box, read from its committed state.
scene::Vec2 worldOf(Scene& s, float x, float y) {
  const scene::Affine& m = s.st()->world;
  // A map that is not set stands for the identity.
  if (!m.Set) return {x, y};
  return m.Point(x, y);
}

TEST(Pose, FirstPoseShowsAtOnceAndLaterChangesAnimate) {
  Scene s;
  s.frameAt(ms(0), [&](node* n) { n->AnimatePose({10, 0, 0, 0, 0}, curve(100)); });
  EXPECT_FLOAT_EQ(worldOf(s, 0, 0).X, 10);
  EXPECT_FALSE(s.rt().repainting);
  // The animation towards 30 starts in this frame, so no time has passed and 10 is still shown. At
  // 66 ms, half of the 100 ms is over and x is 20.
  s.frameAt(ms(16), [&](node* n) { n->AnimatePose({30, 0, 0, 0, 0}, curve(100)); });
  EXPECT_FLOAT_EQ(worldOf(s, 0, 0).X, 10);
  EXPECT_TRUE(s.rt().repainting) << "pose motion asks for paint-only frames";
  EXPECT_FALSE(s.rt().animating);
  s.frameAt(ms(66), [&](node* n) { n->AnimatePose({30, 0, 0, 0, 0}, curve(100)); });
  EXPECT_FLOAT_EQ(worldOf(s, 0, 0).X, 20);
  // Not posed for a frame: the next pose shows at once again.
  s.frameAt(ms(80), [&](node*) {});
  s.frameAt(ms(96), [&](node* n) { n->AnimatePose({-5, 0, 0, 0, 0}, curve(100)); });
  EXPECT_FLOAT_EQ(worldOf(s, 0, 0).X, -5);
}

TEST(Pose, ZeroPoseSetsNoMatrixAndScaleZeroMeansOne) {
  Scene s;
  s.frameAt(ms(0), [&](node* n) {
    n->AnimatePose({}, {});
    // Spelled-out zeros must act like the default pose: a scale of 0 taken literally would shrink
    // the box to nothing.
    n->AnimatePose({0, 0, 0, 0, 0}, {});
  });
  EXPECT_FALSE(s.st()->world.Set);
}

TEST(Pose, RotatesAboutTheCentreAfterTheElementTransformThenMoves) {
  Scene s;
  // The box is 40 x 20 at the origin, so its centre is (20, 10).
  s.frameAt(ms(0), [&](node* n) { n->AnimatePose({10, 0, 0, 90, 0}, {}); });
  // The corner is (-20, -10) from the centre. A quarter turn makes that (10, -20), which is (30,
  // -10) in the window, and the pose's own shift of 10 is added last.
  scene::Vec2 p = worldOf(s, 0, 0);
  EXPECT_NEAR(p.X, 40, 1e-4);
  EXPECT_NEAR(p.Y, -10, 1e-4);
  Scene t;
  t.frameAt(ms(0), [&](node* n) { n->Translate(5, 0)->AnimatePose({0, 0, 0, 90, 0}, {}); });
  // The element's shift puts its centre 5 to the right of the pivot, and the quarter turn swings
  // that to 5 below it.
  p = worldOf(t, 20, 10);
  EXPECT_NEAR(p.X, 20, 1e-4) << "the element's own shift is rotated by the pose";
  EXPECT_NEAR(p.Y, 15, 1e-4);
}

TEST(Pose, ReduceMotionJumpsTheGeometryButFadesAndInstantFramesJumpAll) {
  struct row {
    const char* name;
    bool reduce, instant;
    float x, fade;
  };
  for (row r : {row{"reduce motion", true, false, 30, 0.5f}, row{"instant", false, true, 30, 1},
                row{"normal", false, false, 20, 0.5f}}) {
    Scene s;
    s.frameAt(ms(0), [&](node* n) { n->AnimatePose({10, 0, 0, 0, 0}, curve(100)); });
    s.reduceMotion(r.reduce);
    // The target changes at 16 ms, so the last frame at 66 is half-way: x 20 and fade 0.5, except
    // where the row makes them jump.
    s.frameAt(ms(16), [&](node* n) { n->AnimatePose({30, 0, 0, 0, 1}, curve(100)); });
    float fade = -1;
    s.frameAt(ms(66), [&](node* n) {
      if (r.instant) n->c->DisableAnimations();
      n->AnimatePose({30, 0, 0, 0, 1}, curve(100));
    });
    // Channel 4 holds the fade; the four before it are the geometry.
    fade = s.st()->pose->ch[4].value;
    EXPECT_FLOAT_EQ(worldOf(s, 0, 0).X, r.x) << r.name;
    EXPECT_FLOAT_EQ(fade, r.fade) << r.name;
  }
}

TEST(Pose, FadeDimsThePaintedElement) {
  Scene s;
  s.win.host->w = 100;
  s.win.host->h = 50;
  s.frameAt(ms(0), [&](node* n) {
    n->Background(Color{0, 0, 0, 255})->AnimatePose({0, 0, 0, 0, 0.25f}, {});
  });
  auto px = s.win.host->pixel(5, 5);
  // A fade of 0.25 takes away a quarter of the element, so a quarter of the white shows through:
  // 255 * 0.25 is about 64.
  EXPECT_NEAR(px[0], 255 * 0.25, 2) << "black at 75 % over the white window";
  EXPECT_EQ(px[3], 255);
}

// While only poses move the engine paints without calling the view, and a
// posed child moves with its posed parent.
TEST(Pose, PaintOnlyFramesMoveNestedPosedElements) {
  testkit::Window w;
  base::Time t0 = w.clk.Now();
  int views = 0;
  float target = 0;
  uint64_t outer = 0, inner = 0;
  w.view = [&](context& c) {
    ++views;
    c.newElement(kindBox)->Children([&] {
      node* o = c.newElement(kindBox);
      outer = o->id;
      o->Size(60, 60)->AnimatePose({target, 0, 0, 0, 0}, curve(100));
      o->Children([&] {
        node* i = c.newElement(kindBox);
        inner = i->id;
        // The inner box moves along y and the outer along x, so each axis shows whose motion
        // arrived.
        i->Size(20, 20)->AnimatePose({0, target / 2, 0, 0, 0}, curve(100));
      });
    });
  };
  // Sets the clock to t ms after the start, so calls need ascending times, and lets the engine
  // choose between building and just painting.
  auto at = [&](int t) {
    w.clk.Advance(t0.Add(ms(t)).Sub(w.clk.Now()));
    w.rt->surfaceFrame();
  };
  w.frame();
  // The view reads target, but changing it tells the engine nothing; the request is what brings
  // the second build.
  target = 40;
  w.rt->requestFrame();
  at(16);
  ASSERT_EQ(views, 2);
  ASSERT_TRUE(w.rt->repainting);
  at(66);
  EXPECT_EQ(views, 2) << "a paint-only frame does not build";
  auto origin = [&](uint64_t id) { return w.rt->states.at(id)->world.Point(0, 0); };
  EXPECT_FLOAT_EQ(origin(outer).X, 20);
  EXPECT_FLOAT_EQ(origin(inner).X, 20) << "the inner element follows its ancestor";
  EXPECT_FLOAT_EQ(origin(inner).Y, 10);
  // 100 ms after the animation began at 16, both poses reach their targets.
  at(116);
  EXPECT_EQ(views, 2);
  EXPECT_FLOAT_EQ(origin(outer).X, 40);
  EXPECT_FLOAT_EQ(origin(inner).Y, 20);
  EXPECT_FALSE(w.rt->repainting) << "at rest, no more frames";
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

TEST(Keyframes, StaleHandlesCheckAndAnswerTheFirstValue) {
  // A default Element belongs to no build, so Keyframes answers with the first keyframe, yet still
  // validates its arguments first.
  Element stale;
  EXPECT_EQ(stale.Keyframes("k", {{motiontest::ms(0), 3}, {motiontest::ms(10), 4}}), 3);
  EXPECT_EQ(motiontest::panicOf([&] { stale.Keyframes("k", {{motiontest::ms(0), 3}}); }),
            "ui: Keyframes needs at least two frames starting at zero");
}

}  // namespace
}  // namespace ui
