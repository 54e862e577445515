/*
 * Checks the motion code on three levels: the spring solver against a numerical integration,
 * single channels stepped by hand, and the node operations run in a scene. A scene test calls
 * frameAt with a chosen time and a callback that makes requests on a node, then compares the
 * returned values and the records in the node's state. Records persist between frames, so the
 * first request for a key sets up a resting record and later ones move it. Repeating a frame time
 * lets a test change or read a motion without any time passing.
 */
#include "qelo/ui/motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "qelo/ui/modifiers.h"
#include "qelo/ui/motion_testing.h"

namespace ui {
namespace {

using namespace motiontest;

constexpr double pi = std::numbers::pi;
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();

// The spring equation integrated by classic RK4 at a fixed step.
std::pair<double, double> rk4(double x, double v, double m, double k, double c, double t, double h) {
  auto acc = [&](double x, double v) { return -(k * x + c * v) / m; };
  // Rounding the quotient keeps the step count right when t / h falls just below a whole number;
  // 0.05 / 1e-5 must give 5000 steps.
  int steps = int(std::lround(t / h));
  for (int i = 0; i < steps; ++i) {
    // Four slope estimates for each step: one at the start, two at the midpoint and one at the
    // end, weighted 1, 2, 2, 1 below.
    double k1x = v, k1v = acc(x, v);
    double k2x = v + 0.5 * h * k1v, k2v = acc(x + 0.5 * h * k1x, v + 0.5 * h * k1v);
    double k3x = v + 0.5 * h * k2v, k3v = acc(x + 0.5 * h * k2x, v + 0.5 * h * k2v);
    double k4x = v + h * k3v, k4v = acc(x + h * k3x, v + h * k3v);
    x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
    v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
  }
  return {x, v};
}

TEST(Spring, ClosedFormFollowsTheEquationInEveryDampingRegime) {
  struct row {
    const char* name;
    double m, k, c, x0, v0;
  };
  // The rows reach the three branches of solveSpring. With a = c / 2m, D = a² - k/m is 25 - 170 in
  // the first, zero up to rounding in the second and 400 - 50 in the third.
  for (row r : {row{"underdamped", 1, 170, 10, 1, 0}, row{"critically damped", 1, 16 * pi * pi, 8 * pi, -2, 30},
                row{"overdamped", 2, 100, 80, 1.5, -4}}) {
    for (double t : {0.05, 0.3, 0.7}) {
      auto [x, v] = solveSpring(r.x0, r.v0, r.m, r.k, r.c, t);
      auto [rx, rv] = rk4(r.x0, r.v0, r.m, r.k, r.c, t, 1e-5);
      EXPECT_NEAR(x, rx, 1e-6) << r.name << " t=" << t;
      EXPECT_NEAR(v, rv, 1e-6) << r.name << " t=" << t;
    }
  }
  // A spring at rest on its target takes the early return, so the result is exactly zero and can
  // be compared without a tolerance.
  EXPECT_EQ(solveSpring(0, 0, 1, 170, 26, 1), std::make_pair(0.0, 0.0));
}

TEST(Spring, OptionsGiveTheirParameters) {
  struct row {
    const char* name;
    SpringOptions o;
    double k, c;
  };
  SpringOptions stiff, damp, bouncy, heavy, slow;
  stiff.Stiffness = 300;
  damp.Damping = 10;
  bouncy.Bounce = 0.5;
  heavy.Bounce = -0.5;
  slow.Duration = base::Second;
  double w = 4 * pi;  // 2π / 0.5 s
  // The rows without stiffness or damping follow k = w² and c = 2 * ratio * w for mass 1. Bounce
  // 0.5 gives ratio 0.5, bounce -0.5 gives 2, and a duration of one second halves w to 2π.
  for (const row& r : {row{"zero value", {}, 16 * pi * pi, 8 * pi}, row{"only stiffness", stiff, 300, 26},
                       row{"only damping", damp, 170, 10}, row{"bounce 0.5", bouncy, w * w, 2 * 0.5 * w},
                       row{"bounce -0.5", heavy, w * w, 2 * 2 * w}, row{"one second", slow, 4 * pi * pi, 4 * pi}}) {
    springParams p = physics(r.o);
    EXPECT_EQ(p.m, 1) << r.name;
    EXPECT_EQ(p.eps, 0.001) << r.name;
    EXPECT_NEAR(p.k, r.k, 1e-9) << r.name;
    EXPECT_NEAR(p.c, r.c, 1e-9) << r.name;
  }
}

// One long step and many uneven ones reach the same point: motion does not
// depend on the frame rate.
TEST(Channel, OneStepEqualsManyIrregularSteps) {
  base::Time t0 = base::Now();
  for (bool curve : {false, true}) {
    Animation a;
    if (curve) a.Duration = ms(800);
    // Bounce has an effect in the spring pass alone, since a positive Duration makes retarget
    // ignore the spring options.
    a.Spring.Bounce = 0.3;
    channel one = restingAt(0, t0), many = restingAt(0, t0);
    one.retarget(100, a);
    many.retarget(100, a);
    one.advance(t0.Add(ms(500)));
    int64_t at = 0;
    for (int i = 0; i < 100; ++i) {
      // The first 99 steps of 2 and 5 ms add up to 396 ms, and the last one takes the remaining
      // 104 ms, so both channels end at exactly 500 ms.
      at += i == 99 ? 500000000 - at : (i % 3 == 0 ? 2000000 : 5000000);
      many.advance(t0.Add(base::Duration(at)));
    }
    ASSERT_EQ(at, 500000000);
    // A curve computes its value from its start time, so intermediate steps leave no trace. A
    // spring continues from its previous value and velocity, so rounding builds up and needs a
    // tolerance.
    if (curve) {
      EXPECT_EQ(one.value, many.value) << "curves are exact";
      EXPECT_EQ(one.velocity(), many.velocity());
    } else {
      EXPECT_NEAR(one.value, many.value, 1e-9);
      EXPECT_NEAR(one.velocity(), many.velocity(), 1e-9);
    }
  }
}

TEST(Channel, CurveLandsOnTargetAndSlopesMidway) {
  base::Time t0 = base::Now();
  Animation a;
  a.Duration = ms(200);
  channel ch = restingAt(0, t0);
  ch.retarget(100, a);
  ch.advance(t0.Add(ms(100)));
  // Halfway through, the default ease-out gives 1 - 0.5³ = 0.875 of the way from 0 to 100.
  EXPECT_FLOAT_EQ(ch.value, 87.5);
  // The slope of the ease-out at 0.5 is 3 * 0.5² = 0.75, scaled by the distance of 100 and the 0.2
  // s duration to about 375 per second. The tolerance covers the finite difference and float
  // rounding.
  EXPECT_NEAR(ch.velocity(), 0.75 * 100 / 0.2, 0.5);
  ch.advance(t0.Add(ms(200)));
  EXPECT_EQ(ch.value, 100);
  EXPECT_EQ(ch.velocity(), 0);
  EXPECT_FALSE(ch.moving);
  ch.advance(t0.Add(ms(150)));
  EXPECT_EQ(ch.value, 100) << "time running backwards changes nothing but the step time";
}

// A curve's velocity is the central difference of its easing at the progress
// of its last step, and stays exactly that through whatever changes the
// curve before the next step: time running backwards, a new target, a spring
// taking the motion over with its momentum, a jump in the same frame.
TEST(Channel, CurveVelocityIsTheSlopeAtItsLastStep) {
  base::Time t0 = base::Now();
  Animation curve, other, spring;
  curve.Duration = ms(200);
  other.Duration = ms(500);
  other.Ease = Linear;
  // Progress and slope are computed with the same operations and float conversions as step and
  // curveSlope, because the checks below ask for exact equality.
  float t = float(ms(60).Seconds() / ms(200).Seconds());
  float t1 = t - 0.001f, t2 = t + 0.001f;
  double slope = (EaseOut(t2) - EaseOut(t1)) * 100.0 / (double(t2) - double(t1)) / 0.2;
  struct row {
    const char* name;
    std::function<void(channel&)> then;
  };
  for (const row& r : {
           row{"read at once", [](channel&) {}},
           row{"time runs back", [&](channel& ch) { ch.advance(t0.Add(ms(40))); }},
           row{"a new curve", [&](channel& ch) { ch.retarget(-300, other); }},
           row{"a spring takes over", [&](channel& ch) { ch.retarget(-300, spring); }},
       }) {
    channel ch = restingAt(0, t0);
    ch.retarget(100, curve);
    ch.advance(t0.Add(ms(60)));
    r.then(ch);
    EXPECT_EQ(ch.velocity(), slope) << r.name;
  }

  channel ch = restingAt(0, t0);
  ch.retarget(100, curve);
  ch.advance(t0.Add(ms(60)));
  ch.retarget(-300, spring);
  // solveSpring works in displacement from the target, so the start is the value minus -300.
  double x0 = ch.value + 300;
  ch.advance(t0.Add(ms(76)));
  springParams p = physics({});
  auto [x, v] = solveSpring(x0, slope, p.m, p.k, p.c, ms(16).Seconds());
  EXPECT_EQ(ch.value, -300 + x) << "the spring starts with the curve's velocity";
  EXPECT_EQ(ch.velocity(), v);

  Scene s;
  float vel = 0;
  // The first request merely creates a resting record at 0. The curve starts at 16 ms, so the
  // frame at 76 ms is again 60 ms into it and the same slope applies.
  s.frameAt(ms(0), [&](node* n) { n->AnimateTo("x", 0, curve); });
  s.frameAt(ms(16), [&](node* n) { n->AnimateTo("x", 100, curve); });
  s.frameAt(ms(76), [&](node* n) {
    n->AnimateTo("x", 100, curve);
    // AnimateTo has already stepped the channel to this instant, so Jump sees no elapsed time and
    // carries the velocity over instead of deriving one from the distance moved.
    n->Jump("x", 50);
    vel = velocityOf(n, "x");
  });
  EXPECT_EQ(vel, float(slope)) << "a jump in the frame of the step keeps the curve's velocity";
}

// Every usage error is raised before anything changes: the channel keeps its
// value, target and motion.
TEST(Motion, UsageErrorsPanicBeforeAnythingChanges) {
  SpringOptions nanB, negMass, both, bounce1, bounceM1, huge;
  nanB.Bounce = nanF;
  negMass.Mass = -1;
  both.Stiffness = 100;
  both.Bounce = 0.2;
  bounce1.Bounce = 1;
  bounceM1.Bounce = -1;
  // Each of these values is finite and positive, but their quotient overflows to infinity, which
  // is what the range check catches.
  huge.Stiffness = 1e300;
  huge.Mass = 1e-300;
  auto spring = [](SpringOptions o) {
    Animation a;
    a.Spring = o;
    return a;
  };
  Animation negDelay, negDur;
  negDelay.Delay = -ms(1);
  negDur.Duration = -ms(1);
  KeyframeOptions two[2], rep;
  rep.Repeat = -2;
  std::vector<Keyframe> good = {{ms(0), 0}, {ms(100), 1}};
  struct row {
    const char* name;
    std::function<void(node*)> f;
    const char* want;
  };
  std::vector<row> rows = {
      {"NaN target", [](node* n) { n->AnimateTo("x", nanF, {}); }, "ui: animation values must be finite"},
      {"infinite jump", [](node* n) { n->Jump("x", INFINITY); }, "ui: animation values must be finite"},
      {"negative delay", [&](node* n) { n->AnimateTo("x", 5, negDelay); }, "ui: animation durations must not be negative"},
      {"negative duration", [&](node* n) { n->AnimateColor("c", Color{}, negDur); },
       "ui: animation durations must not be negative"},
      {"NaN bounce", [&](node* n) { n->AnimateTo("x", 5, spring(nanB)); }, "ui: spring values must be finite"},
      {"negative mass", [&](node* n) { n->Spring("x", 5, negMass); }, "ui: spring options must not be negative"},
      {"both forms", [&](node* n) { n->Spring("x", 5, both); },
       "ui: a spring takes Duration and Bounce or Stiffness and Damping, not both"},
      {"bounce 1", [&](node* n) { n->Spring("x", 5, bounce1); }, "ui: spring Bounce must be between -1 and 1"},
      {"bounce -1", [&](node* n) { n->Spring("x", 5, bounceM1); }, "ui: spring Bounce must be between -1 and 1"},
      {"range", [&](node* n) { n->Spring("x", 5, huge); }, "ui: spring options exceed numerical range"},
      {"one keyframe", [](node* n) { n->Keyframes("k", {{ms(0), 1}}); },
       "ui: Keyframes needs at least two frames starting at zero"},
      {"late first keyframe", [](node* n) { n->Keyframes("k", {{ms(5), 1}, {ms(9), 2}}); },
       "ui: Keyframes needs at least two frames starting at zero"},
      {"NaN keyframe", [](node* n) { n->Keyframes("k", {{ms(0), 1}, {ms(9), nanF}}); },
       "ui: keyframe values must be finite"},
      {"times 0, 0", [](node* n) { n->Keyframes("k", {{ms(0), 1}, {ms(0), 2}}); },
       "ui: keyframe times must strictly increase"},
      {"times 0, 100, 50", [](node* n) { n->Keyframes("k", {{ms(0), 1}, {ms(100), 2}, {ms(50), 3}}); },
       "ui: keyframe times must strictly increase"},
      {"two options", [&](node* n) { n->Keyframes("k", good, {two[0], two[1]}); },
       "ui: Keyframes takes at most one KeyframeOptions"},
      {"repeat -2", [&](node* n) { n->Keyframes("k", good, {rep}); },
       "ui: keyframe Repeat must be RepeatForever or nonnegative, and Delay nonnegative"},
      {"NaN pose", [](node* n) { n->AnimatePose(Pose{0, 0, 0, nanF, 0}, {}); }, "ui: transform values must be finite"},
      {"NaN fade", [](node* n) { n->AnimatePose(Pose{0, 0, 0, 0, nanF}, {}); }, "ui: transform values must be finite"},
      {"negative pose delay", [&](node* n) { n->AnimatePose(Pose{}, negDelay); },
       "ui: animation durations must not be negative"},
  };
  Scene s;
  Animation slow;
  slow.Duration = ms(1000);
  s.frameAt(ms(0), [&](node* n) { n->AnimateTo("x", 0, slow); });
  s.frameAt(ms(16), [&](node* n) { n->AnimateTo("x", 100, slow); });
  // A copy of the channel in motion, taken as the reference for the checks after each failing
  // call.
  channel before = *s.st()->motions.at("x");
  for (const row& r : rows) {
    std::string got;
    // Each failing call runs at the same 16 ms, so no motion progresses and any difference from
    // the copy must come from the call itself.
    s.frameAt(ms(16), [&](node* n) { got = panicOf([&] { r.f(n); }); });
    EXPECT_EQ(got, r.want) << r.name;
    const channel& ch = *s.st()->motions.at("x");
    EXPECT_EQ(ch.value, before.value) << r.name;
    EXPECT_EQ(ch.target, 100) << r.name;
    EXPECT_TRUE(ch.moving) << r.name;
    // No record under the keys c and k, nor a pose, may appear: validation has to precede the
    // insertion into the maps.
    EXPECT_FALSE(s.st()->colorMotions.contains("c")) << r.name;
    EXPECT_FALSE(s.st()->sequences.contains("k")) << r.name;
    EXPECT_FALSE(s.st()->pose) << r.name;
  }
  // A spring given with a curve duration is not used and so not checked.
  Animation curveWithBadSpring = slow;
  curveWithBadSpring.Spring = bounce1;
  // An empty string from panicOf means that no panic occurred.
  s.frameAt(ms(32), [&](node* n) { EXPECT_EQ(panicOf([&] { n->AnimateTo("y", 1, curveWithBadSpring); }), ""); });
}

TEST(Motion, FirstRequestShowsTheTargetAndLaterOnesAnimate) {
  Scene s;
  Animation a;
  a.Duration = ms(200);
  float v = -1;
  s.frameAt(ms(0), [&](node* n) { v = n->AnimateTo("x", 50, a); });
  EXPECT_EQ(v, 50);
  EXPECT_FALSE(s.rt().animating);
  // The curve is created in this frame and has had no time to run, so the old value is returned
  // although the motion is already active.
  s.frameAt(ms(16), [&](node* n) { v = n->AnimateTo("x", 150, a); });
  EXPECT_EQ(v, 50) << "the curve starts where the value is";
  EXPECT_TRUE(s.rt().animating);
  s.frameAt(ms(116), [&](node* n) { v = n->AnimateTo("x", 150, a); });
  EXPECT_FLOAT_EQ(v, 50 + 100 * EaseOut(0.5f));
  bool arrived = false, settled = false;
  // The curve began at 16 ms and lasts 200 ms, so this is the first frame at its end, and it
  // records the arrival.
  s.frameAt(ms(216), [&](node* n) {
    v = n->AnimateTo("x", 150, a);
    arrived = n->Arrived("x");
    settled = n->Settled("x");
  });
  EXPECT_EQ(v, 150);
  EXPECT_TRUE(arrived && settled);
  EXPECT_FALSE(s.rt().animating) << "a settled window idles";
  s.frameAt(ms(232), [&](node* n) {
    n->AnimateTo("x", 150, a);
    arrived = n->Arrived("x");
  });
  EXPECT_FALSE(arrived) << "arrival lasts one frame";
}

TEST(Motion, UnknownKeysAnswerNeutrally) {
  Scene s;
  s.frameAt(ms(0), [&](node* n) {
    EXPECT_EQ(velocityOf(n, "none"), 0);
    // The two answers differ on purpose: nothing is in motion under an unknown key, but nothing
    // has arrived either.
    EXPECT_TRUE(n->Settled("none"));
    EXPECT_FALSE(n->Arrived("none"));
  });
}

// A delayed change keeps the old motion until it is due; a late frame
// computes the new motion from the scheduled time, and repeating the request
// does not push it back.
TEST(Motion, DelayedTargetsStartOnScheduleUnderLateFrames) {
  Animation a;
  a.Duration = ms(200);
  a.Delay = ms(300);
  Animation plain;
  plain.Duration = ms(200);
  struct row {
    const char* name;
    std::vector<int> frames;  // times of the frames after the request at 0
  };
  for (const row& r : {row{"every 16 ms", {16, 32, 100, 200, 299, 350, 400}}, row{"one late frame", {400}}}) {
    Scene s;
    float v = -1;
    bool animating = false;
    // A first request would show its target at once, so a resting record at 0 has to exist before
    // the delayed request.
    s.frameAt(ms(-16), [&](node* n) { n->AnimateTo("x", 0, plain); });
    s.frameAt(ms(0), [&](node* n) { v = n->AnimateTo("x", 100, a); });
    EXPECT_EQ(v, 0) << r.name;
    EXPECT_TRUE(s.rt().animating) << r.name << ": frames keep coming while waiting";
    for (int t : r.frames) {
      // The same delayed request is repeated on each frame. The change must stay due at 300 ms
      // instead of moving to 300 ms after the latest frame.
      s.frameAt(ms(t), [&](node* n) { v = n->AnimateTo("x", 100, a); });
      animating = s.rt().animating;
      if (t < 300) {
        EXPECT_EQ(v, 0) << r.name << " at " << t;
        EXPECT_TRUE(animating) << r.name << " at " << t;
      }
    }
    // The change falls due at 300 ms and its curve lasts 200 ms, so at 400 ms it is halfway, at
    // 87.5. The row with one late frame must reach the same value without having stepped at 300
    // ms.
    EXPECT_FLOAT_EQ(v, 100 * EaseOut(0.5f)) << r.name << ": 100 ms into the curve at 400 ms";
  }
}

TEST(Motion, JumpVelocityCarriesIntoTheNextSpring) {
  Scene s;
  float vel = -1;
  s.frameAt(ms(0), [&](node* n) { n->Jump("x", 10); });
  s.frameAt(ms(16), [&](node* n) { n->Jump("x", 10); });
  s.frameAt(ms(32), [&](node* n) { n->Jump("x", 14); });
  // Reading in a second frame at the same time lets no time pass, so the velocity is the one the
  // last jump set: 4 units in 0.016 s.
  s.frameAt(ms(32), [&](node* n) { vel = velocityOf(n, "x"); });
  EXPECT_FLOAT_EQ(vel, 250);
  // The spring starts from the jump's velocity: compare with the closed form.
  float v = 0;
  s.frameAt(ms(48), [&](node* n) { v = n->Spring("x", 100); });
  // The step from 32 to 48 ms is shorter than 0.1 s, so the jump's velocity survives it. The
  // spring starts in this frame and still shows 14.
  EXPECT_EQ(v, 14);
  s.frameAt(ms(64), [&](node* n) { v = n->Spring("x", 100); });
  springParams p = physics({});
  // The frame at 64 ms is 16 ms into the spring, which started 86 below its target with a velocity
  // of 250.
  auto [x, dv] = solveSpring(14 - 100, 250, p.m, p.k, p.c, 0.016);
  EXPECT_NEAR(v, 100 + x, 1e-4);

  Scene pause;
  pause.frameAt(ms(0), [&](node* n) { n->Jump("x", 10); });
  pause.frameAt(ms(16), [&](node* n) { n->Jump("x", 12); });
  pause.frameAt(ms(32), [&](node* n) { n->Jump("x", 14); });
  // This jump comes 168 ms after the last one, beyond the 0.1 s limit, so the distance of 6 is not
  // turned into a velocity.
  pause.frameAt(ms(200), [&](node* n) { n->Jump("x", 20); });
  pause.frameAt(ms(200), [&](node* n) { vel = velocityOf(n, "x"); });
  EXPECT_EQ(vel, 0) << "after a pause longer than 0.1 s";
}

TEST(Motion, SpringKeepsVelocityOnRetargetAndTakesNewOptionsMidFlight) {
  Scene s;
  SpringOptions soft, stiff;
  soft.Bounce = 0.2;
  stiff.Stiffness = 400;
  s.frameAt(ms(0), [&](node* n) { n->Spring("x", 0, soft); });
  s.frameAt(ms(16), [&](node* n) { n->Spring("x", 100, soft); });
  s.frameAt(ms(100), [&](node* n) { n->Spring("x", 100, soft); });
  channel before = *s.st()->motions.at("x");
  // The repeated time of 100 ms separates the change of options from any progress of the motion,
  // so the value must match the copy exactly.
  s.frameAt(ms(100), [&](node* n) { n->Spring("x", 100, stiff); });
  const channel& ch = *s.st()->motions.at("x");
  EXPECT_EQ(ch.value, before.value) << "changed options do not restart the spring";
  EXPECT_EQ(ch.k, 400);
  // Stiffness alone selects the physical form, in which the unset damping falls back to 26.
  EXPECT_EQ(ch.c, 26);
  s.frameAt(ms(100), [&](node* n) { n->Spring("x", -50, stiff); });
  EXPECT_EQ(s.st()->motions.at("x")->velocity(), before.velocity()) << "a new target keeps the momentum";
}

// Reduce motion and instant frames jump to the target and mark an arrival
// once; an unchanged target marks none. Colours ignore reduce motion.
TEST(Motion, ReduceMotionAndInstantFramesSnap) {
  struct row {
    const char* name;
    bool reduce, instant;
    bool colourJumps;
  };
  Animation a;
  a.Duration = ms(200);
  Color red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  for (row r : {row{"reduce motion", true, false, false}, row{"instant frame", false, true, true}}) {
    Scene s;
    // Both records must exist before the frame under test, since a first request shows its target
    // in any case and would prove nothing.
    s.frameAt(ms(0), [&](node* n) {
      n->AnimateTo("x", 0, a);
      n->AnimateColor("c", red, a);
    });
    s.reduceMotion(r.reduce);
    float v = -1;
    bool arrived = false, settled = false;
    Color c;
    s.frameAt(ms(16), [&](node* n) {
      // Animations are switched off ahead of the requests, because the switch has no effect on
      // those made earlier in the same frame.
      if (r.instant) n->c->DisableAnimations();
      v = n->AnimateTo("x", 80, a);
      arrived = n->Arrived("x");
      settled = n->Settled("x");
      c = n->AnimateColor("c", blue, a);
    });
    EXPECT_EQ(v, 80) << r.name;
    EXPECT_TRUE(arrived && settled) << r.name;
    // With reduced motion the colour fade runs as usual and is still at red in its first frame, so
    // it differs from blue.
    EXPECT_EQ(c == blue, r.colourJumps) << r.name;
    s.frameAt(ms(32), [&](node* n) {
      if (r.instant) n->c->DisableAnimations();
      n->AnimateTo("x", 80, a);
      arrived = n->Arrived("x");
    });
    EXPECT_FALSE(arrived) << r.name << ": an unchanged target is no arrival";
  }
}

TEST(Motion, InstantFrameAffectsOnlyLaterRequests) {
  Scene s;
  Animation a;
  a.Duration = ms(200);
  s.frameAt(ms(0), [&](node* n) {
    n->AnimateTo("early", 0, a);
    n->AnimateTo("late", 0, a);
  });
  float early = -1, late = -1;
  s.frameAt(ms(16), [&](node* n) {
    // This request starts an ordinary curve, which shows its starting value of 0 in the frame that
    // creates it.
    early = n->AnimateTo("early", 10, a);
    n->c->DisableAnimations();
    late = n->AnimateTo("late", 10, a);
  });
  EXPECT_EQ(early, 0);
  EXPECT_EQ(late, 10);
}

TEST(Color, MixPremultiplied) {
  Color red{255, 0, 0, 255}, zero{}, blue{0, 0, 255, 255}, halfBlue{0, 0, 255, 128};
  struct row {
    const char* name;
    Color a, b;
    float t;
    Color want;
  };
  // In the first row alpha is halved, 127.5 rounded to 128, while red stays at 255 because the
  // clear colour adds nothing. In the last, alpha is (255 + 128) / 2 rounded to 192, and blue has
  // about a third of the weight, which gives 170 and 85.
  for (const row& r : {row{"red into clear keeps its hue", red, zero, 0.5f, Color{255, 0, 0, 128}},
                       row{"two clear colours", zero, zero, 0.5f, zero}, row{"t 0", red, blue, 0, red},
                       row{"t 1", red, blue, 1, blue}, row{"t 1 into clear", red, zero, 1, zero},
                       row{"halfway to a half blue", red, halfBlue, 0.5f, Color{170, 0, 85, 192}}}) {
    Color got = mixPremultiplied(r.a, r.b, r.t);
    EXPECT_EQ(got, r.want) << r.name << ": " << int(got.R) << "," << int(got.G) << "," << int(got.B) << ","
                           << int(got.A);
  }
}

TEST(Motion, BouncyColourFadeStaysBetweenItsEnds) {
  Scene s;
  SpringOptions bouncy;
  bouncy.Bounce = 0.8;
  Animation a;
  a.Spring = bouncy;
  Color red{255, 0, 0, 255}, clearBlue{0, 0, 255, 0};
  s.frameAt(ms(0), [&](node* n) { n->AnimateColor("c", red, a); });
  Color prev = red;
  // Four seconds in 16 ms frames leave this lightly damped spring time to settle, so the last
  // frame can be compared with the target itself.
  for (int t = 16; t <= 4000; t += 16) {
    Color c;
    s.frameAt(ms(t), [&](node* n) { c = n->AnimateColor("c", clearBlue, a); });
    // At alpha 0 there is no hue to check: the mix returns the zero colour, and the settled fade
    // returns the target.
    if (c.A > 0) {
      EXPECT_EQ(c.R, 255) << "fading into a clear colour keeps the hue, at " << t;
      EXPECT_EQ(c.B, 0) << t;
    }
    prev = c;
  }
  // Once the fade has settled the target is returned as given, so its blue channel is back
  // although alpha is 0.
  EXPECT_EQ(prev, clearBlue);
}

// Restarting a colour change half-way starts from the colour shown then.
TEST(Motion, ColourChangeRestartsFromTheShownColour) {
  Scene s;
  Animation a;
  a.Duration = ms(100);
  a.Ease = Linear;
  Color black{0, 0, 0, 255}, white{255, 255, 255, 255}, red{255, 0, 0, 255};
  Color mid;
  s.frameAt(ms(0), [&](node* n) { n->AnimateColor("c", black, a); });
  s.frameAt(ms(10), [&](node* n) { n->AnimateColor("c", white, a); });
  s.frameAt(ms(60), [&](node* n) { mid = n->AnimateColor("c", white, a); });
  // The fade started at 10 ms, so 60 ms is half of its 100 ms, and 127.5 rounds to 128.
  EXPECT_EQ(mid, (Color{128, 128, 128, 255}));
  Color c;
  s.frameAt(ms(60), [&](node* n) { c = n->AnimateColor("c", red, a); });
  // Changing the target at the same instant restarts progress at 0, where the mix gives back the
  // colour it starts from.
  EXPECT_EQ(c, mid);
  s.frameAt(ms(110), [&](node* n) { c = n->AnimateColor("c", red, a); });
  // Halfway from 128 to red: (128 + 255) / 2 rounds to 192, and the other two channels halve to
  // 64.
  EXPECT_EQ(c, (Color{192, 64, 64, 255}));
}

TEST(Motion, Rubberband) {
  struct row {
    float x, min, max, dim, want;
  };
  // For 100 beyond a limit with dim 200 the divisor is 0.55 * 100 / 200 + 1 = 1.275. The other
  // rows cover a dim of 0, which holds the value at the limit, and a value inside the range, which
  // passes unchanged.
  for (row r : {row{-100, 0, 50, 200, -200 * (1 - 1 / 1.275f)}, row{-100, 0, 50, 0, 0}, row{80, 0, 50, 0, 50},
                row{25, 0, 50, 200, 25}, row{150, 0, 50, 200, 50 + 200 * (1 - 1 / 1.275f)}}) {
    EXPECT_NEAR(Rubberband(r.x, r.min, r.max, r.dim), r.want, 1e-4) << r.x << " dim " << r.dim;
  }
  // A plain number guards against the same mistake being made in both the code and the formula of
  // the rows.
  EXPECT_NEAR(Rubberband(-100, 0, 50, 200), -43.14, 0.01);
}

TEST(Motion, LoopRunsFromItsFirstFrame) {
  Scene s;
  float v = -1;
  s.frameAt(ms(0), [&](node* n) { n->Loop("spin", base::Second, Linear); });
  // 2500 ms after the first call, two whole periods drop out and half of the third remains.
  s.frameAt(ms(2500), [&](node* n) { v = n->Loop("spin", base::Second, Linear); });
  EXPECT_FLOAT_EQ(v, 0.5f);
  EXPECT_TRUE(s.rt().animating);
  // A new key starts its loop in this very frame, so the elapsed time is 0. The call must also get
  // past the zero period without dividing by it.
  s.frameAt(ms(2500), [&](node* n) { v = n->Loop("zero", base::Duration(0), Linear); });
  EXPECT_EQ(v, 0) << "a period of 0 runs as 1 ms";
}

}  // namespace
}  // namespace ui
