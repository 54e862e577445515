// Animation channels: eased curves and closed-form springs, the colour
// records built on them, keyframe sequences and poses. Every motion reads the
// frame time of the build context, so it does not depend on the frame rate.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/time.h"
#include "qelo/ui/color.h"
#include "qelo/ui/neighbours.h"

namespace ui {

struct node;
struct engine;

// The validated parameters of a spring.
struct springParams {
  double m = 1, k = 0, c = 0, eps = 0;
};

// The spring's mass, stiffness, damping and rest precision; panics with the
// toolkit's usage messages on options that make no spring.
springParams physics(const SpringOptions& o);

// Displacement and velocity after t seconds of m x'' + c x' + k x = 0 from
// displacement x0 and velocity v0, exact for any t.
std::pair<double, double> solveSpring(double x0, double v0, double m, double k, double c, double t);

// Heads ch toward to with a: a new target retargets (or waits while a is
// delayed); an unchanged one leaves the motion alone, except that a channel
// at rest away from it starts again.
void headFor(channel& ch, double to, const Animation& a, int64_t now);
void headFor(channel& ch, double to, const Animation& a, const base::Time& now);

// A channel at rest at v, stepped last at now.
channel restingAt(double v, int64_t now);
channel restingAt(double v, const base::Time& now);

// Panics unless a's times are nonnegative and, when it is a spring, its
// options make a spring.
void checkAnimation(const Animation& a);

// a + (b - a) t with both colours premultiplied by their alpha, so that a
// colour fading into the zero colour keeps its hue.
Color mixPremultiplied(const Color& a, const Color& b, float t);

// x with its overshoot beyond [min, max] damped so that it never passes dim.
float Rubberband(float x, float min, float max, float dim);

// The start of an endless loop.
struct anim {
  base::Time start;
};

struct colorMotion {
  Color from, to, shown;
  channel k;
};

// One point of a keyframe sequence: Value is reached At after the run's
// start, along Ease (null: linear) from the previous point.
struct Keyframe {
  base::Duration At{};
  float Value = 0;
  Easing Ease;
};

inline constexpr int64_t RepeatForever = -1;

struct KeyframeOptions {
  uint64_t Run = 0;         // a different value restarts the sequence
  int64_t Repeat = 0;       // runs after the first, or RepeatForever
  bool Alternate = false;   // every second run plays backwards
  base::Duration Delay{};   // before the first run
  base::Duration RepeatDelay{};  // after each run, holding its end value
};

// Panics unless frames and opts make a sequence.
void checkKeyframes(const std::vector<Keyframe>& frames, const std::vector<KeyframeOptions>& opts);

struct sequence {
  std::vector<Keyframe> frames;
  KeyframeOptions options;
  base::Time start;
  float from = 0, value = 0;
  bool done = false;
  uint64_t rested = 0;

  // The value at now and whether the sequence has ended.
  std::pair<float, bool> sample(base::Time now) const;
  float final() const;
};

// The five channels of a pose: offset x and y, scale, rotation and fade.
struct poseRec {
  std::array<channel, 5> ch;
  uint64_t frame = 0;
};

// a + b, held at the Duration extremes instead of wrapping.
base::Duration addSaturating(base::Duration a, base::Duration b);

// Whether this frame of e makes every animation jump to its end.
bool instantFrame(const engine& e);

}  // namespace ui
