// Motion in the toolkit: a paint-only frame that moves 50 posed elements
// (repose and paint) against a full frame of the same window, the
// allocations of steady motion frames, and the cost of one channel step at
// rest, along a curve and as a spring.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "bench/count_allocs.h"
#include "bench/quiet_window.h"
#include "bench/ratio.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/motion.h"
#include "qelo/ui/testkit/headless_host.h"
#include "qelo/ui/testkit/manual_clock.h"

namespace {

// A host that presents nothing, so the figures are the toolkit's own.
using bench::quietHost;

// 100 rows, each a row node with 19 boxes, make 2,000 nodes. The code below poses one box per row,
// so posedCount must not exceed rows; with 50, the first 50 rows have one.
constexpr int posedCount = 50, rows = 100, perRow = 19;

// 2,000 boxes, 50 of them posed and sliding back and forth on a 1 s curve.
struct posedWindow {
  std::shared_ptr<quietHost> host = std::make_shared<quietHost>();
  ui::testkit::ManualClock clk;
  float offset = 0;
  // Declared after host and clk so that it is destroyed before them; the engine is given a bare
  // pointer to the clock.
  std::unique_ptr<ui::engine> rt;

  posedWindow() {
    host->w = 800;
    host->h = 600;
    rt = ui::newRuntime([this](ui::context& c) { view(c); }, host, &clk);
    ui::Animation a;
    a.Duration = std::chrono::seconds(1);
    anim = a;
  }
  ui::Animation anim;

  void view(ui::context& c) {
    int posed = 0;
    for (int r = 0; r < rows; ++r) {
      ui::node* row = c.newElement(ui::kindBox);
      row->Row()->Height(6);
      row->Children([&] {
        for (int i = 0; i < perRow; ++i) {
          ui::node* n = c.newElement(ui::kindBox);
          n->Width(10)->Background(ui::Color{10, 20, 30, 255});
          if (i == 0 && posed < posedCount) {
            ++posed;
            // offset is the target of the pose, so changing it between two frames is what starts a
            // slide.
            n->AnimatePose(ui::Pose{offset, 0, 0, 0, 0}, anim);
          }
        }
      });
    }
  }
  // Starts a slide and returns once frames are paint-only.
  void startSlide() {
    // The first frame builds the boxes at the current offset, which gives the slide a place to
    // start from. The target then flips between 0 and 400, and the second frame, 16 ms later,
    // picks it up.
    rt->runFrame();
    offset = offset == 0 ? 400 : 0;
    clk.Advance(std::chrono::milliseconds(16));
    rt->runFrame();
  }
};

void BM_FullFrame(benchmark::State& state) {
  posedWindow w;
  w.startSlide();
  for (auto _ : state) {
    w.clk.Advance(std::chrono::milliseconds(1));
    w.rt->runFrame();
  }
}
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMicrosecond);

void BM_PaintOnlyPoseFrame(benchmark::State& state) {
  posedWindow w;
  w.startSlide();
  int64_t allocs = 0, frames = 0, paintOnly = 0;
  for (auto _ : state) {
    // Steps of 100 microseconds make a 1 s slide last about 10,000 frames, so restarts are rare.
    w.clk.Advance(std::chrono::microseconds(100));
    // The slide has ended, so a new one is started off the clock. This comes before the readings
    // below, which keeps the two full frames of startSlide out of the allocation and frame counts.
    if (!w.rt->repainting) {
      state.PauseTiming();
      w.startSlide();
      state.ResumeTiming();
    }
    // The engine's frame number tells the two kinds of frame apart: if surfaceFrame leaves it
    // unchanged, nothing was rebuilt and the frame counts as paint-only. A share of 1 means the
    // timing holds no full frames.
    uint64_t built = w.rt->frame;
    int64_t before = bench::Allocations();
    w.rt->redraw = true;
    w.rt->surfaceFrame();
    allocs += bench::Allocations() - before;
    ++frames;
    if (w.rt->frame == built) ++paintOnly;
  }
  state.counters["allocs_per_frame"] = double(allocs) / double(frames);
  state.counters["paint_only_share"] = double(paintOnly) / double(frames);
}
BENCHMARK(BM_PaintOnlyPoseFrame)->Unit(benchmark::kMicrosecond);

// Full frames while 50 keyed channels glide: steady motion allocates nothing.
void BM_SteadyMotionFrame(benchmark::State& state) {
  auto host = std::make_shared<quietHost>();
  ui::testkit::ManualClock clk;
  float target = 0;
  ui::Animation a;
  // At 16 ms a frame, 1,000 s lasts 62,500 frames, long enough to keep the channels moving through
  // the measurement; still_moving reports whether they were at the end.
  a.Duration = std::chrono::seconds(1000);
  auto rt = ui::newRuntime(
      [&](ui::context& c) {
        for (int i = 0; i < posedCount; ++i) {
          ui::node* n = c.newElement(ui::kindBox);
          // As the target goes from 0 to 200 the height goes from 1 to 3. The same target is cast
          // to a colour byte below, so it must stay within 0 to 255.
          n->Height(n->AnimateTo("h", target, a) / 100 + 1);
          n->Background(n->AnimateColor("bg", ui::Color{uint8_t(target), 0, 0, 255}, a));
        }
      },
      host, &clk);
  // This frame creates the channels at 0, so the new target makes them glide. The five frames
  // after it let first-time allocations happen before counting starts.
  rt->runFrame();
  target = 200;
  for (int i = 0; i < 5; ++i) {
    clk.Advance(std::chrono::milliseconds(16));
    rt->runFrame();
  }
  int64_t allocs = 0;
  for (auto _ : state) {
    clk.Advance(std::chrono::milliseconds(16));
    int64_t before = bench::Allocations();
    rt->runFrame();
    allocs += bench::Allocations() - before;
  }
  state.counters["allocs_per_frame"] = double(allocs) / double(state.iterations());
  state.counters["still_moving"] = rt->animating ? 1 : 0;
}
BENCHMARK(BM_SteadyMotionFrame)->Unit(benchmark::kMicrosecond);

// 2,000 boxes of which 500 declare a transition and glide down and up.
struct glidingWindow {
  std::shared_ptr<quietHost> host = std::make_shared<quietHost>();
  ui::testkit::ManualClock clk;
  // Cleared by BM_LayoutTree2000 to get the same tree without transitions; it must be set before
  // start, because view reads it while building.
  bool transitions = true;
  float pad = 0;
  std::unique_ptr<ui::engine> rt;

  glidingWindow() {
    host->w = 800;
    host->h = 600;
    rt = ui::newRuntime([this](ui::context& c) { view(c); }, host, &clk);
  }
  void view(ui::context& c) {
    ui::ElementTransition t;
    // Long enough that glides do not end while measured: at 100 microseconds a step, an hour is 36
    // million steps.
    t.Duration = std::chrono::hours(1);
    int declared = 0;
    for (int r = 0; r < rows; ++r) {
      ui::node* row = c.newElement(ui::kindBox);
      row->Row()->Height(6)->Padding({pad, 0, 0, 0});
      row->Children([&] {
        for (int i = 0; i < perRow; ++i) {
          ui::node* n = c.newElement(ui::kindBox);
          n->Width(10);
          // Five boxes in each of the 100 rows give the 500.
          if (transitions && i < 5 && declared < 500) {
            ++declared;
            n->Transition(t);
          }
        }
      });
    }
  }
  // Two frames, the second moving every declared box.
  void start() {
    rt->runFrame();
    // The larger row padding shifts the boxes from where the first frame left them, which is what
    // sets the transitions going.
    pad = 3;
    clk.Advance(std::chrono::milliseconds(16));
    rt->runFrame();
  }
};

// The layout step alone on the last frame's tree, as a new frame would run it.
void BM_AnimateLayout500(benchmark::State& state) {
  glidingWindow w;
  w.start();
  for (auto _ : state) {
    // No runFrame is called here, so the frame number and the context's time are moved on by hand;
    // the time must be copied after the clock advances.
    ++w.rt->frame;
    w.clk.Advance(std::chrono::microseconds(100));
    w.rt->c.now = w.clk.Now();
    ui::layoutHooks::animateLayout(*w.rt, w.host->w, w.host->h);
  }
  state.counters["gliding"] = double(w.rt->trans.size());
}
BENCHMARK(BM_AnimateLayout500)->Unit(benchmark::kMicrosecond);

void BM_LayoutTree2000(benchmark::State& state) {
  glidingWindow w;
  w.transitions = false;
  w.start();
  for (auto _ : state) ui::layoutTree(w.rt->c.root, w.host->w, w.host->h);
}
BENCHMARK(BM_LayoutTree2000)->Unit(benchmark::kMicrosecond);

// kind 0 leaves the channel at rest, 1 sets a duration and so follows a curve, and 2 keeps the
// default animation, the spring. The hour-long curve is 3.6 billion steps of a microsecond, so it
// does not finish during a run.
void channelStep(benchmark::State& state, int kind) {
  base::Time t = base::Now();
  ui::channel ch = ui::restingAt(0, t);
  ui::Animation a;
  if (kind == 1) a.Duration = std::chrono::hours(1);
  if (kind != 0) ch.retarget(1e9, a);
  for (auto _ : state) {
    t = t.Add(std::chrono::microseconds(1));
    // A spring that has settled is sent back the other way, from 0 to 1e9 or from any other value
    // to 0, so that the step being timed is a moving one.
    if (kind == 2 && !ch.moving) ch.retarget(ch.value == 0 ? 1e9 : 0, a);
    ch.advance(t);
    benchmark::DoNotOptimize(ch.value);
  }
}
void BM_ChannelStepResting(benchmark::State& state) { channelStep(state, 0); }
void BM_ChannelStepCurve(benchmark::State& state) { channelStep(state, 1); }
void BM_ChannelStepSpring(benchmark::State& state) { channelStep(state, 2); }
BENCHMARK(BM_ChannelStepResting);
BENCHMARK(BM_ChannelStepCurve);
BENCHMARK(BM_ChannelStepSpring);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double full = reporter.times["BM_FullFrame"], paint = reporter.times["BM_PaintOnlyPoseFrame"];
  // A benchmark left out by a filter has no time above 0, so its ratio is skipped rather than
  // divided by zero. Both sides are registered in microseconds, so the quotient needs no
  // conversion.
  if (full > 0 && paint > 0) {
    std::printf("paint-only pose frame / full frame: %.3f (goal: at most 0.25)\n", paint / full);
  }
  double animate = reporter.times["BM_AnimateLayout500"], layout = reporter.times["BM_LayoutTree2000"];
  if (animate > 0 && layout > 0) {
    std::printf("animateLayout with 500 glides / layoutTree of 2,000 nodes: %.3f (goal: at most 0.25)\n",
                animate / layout);
  }
  benchmark::Shutdown();
  return 0;
}
