// The GPU renderer's CPU side on the dashboard scene (bench/scenes, 2880 x
// 1800 pixels):
//
//   Build/dashboard       gpu::Builder::Build of the frame, steady state
//   Build/nested-clip-400 Build of a clip nested in a card of corner radius
//                         400, moved each frame (decided anew) or steady
//                         (the decision kept): what deciding whether it
//                         clips alone costs
//   Software/1/dashboard  the software renderer's full frame on one member,
//                         its anchor; the ratio is printed after the runs
//   Frame/dashboard       one frame of the Metal renderer on the stand-in
//                         (command buffers recorded, not run): batches, draw
//                         calls and Metal/Core Animation message sends per
//                         frame. GPU times need a Mac.
//
// allocs_per_frame counts operator new in steady frames. Neither side
// fills the scene's path masks: that is the scene's work, not a renderer's.
//
//   build/bench/bench_gpu_build --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "qelo/internal/gpu/cpuexec/effects.h"
#include "qelo/internal/gpu/cpuexec/screen.h"
#include "qelo/internal/gpu/gpu.h"
#include "qelo/internal/raster/raster.h"
#include "standin/control/metal.h"
#include "testsupport/scene_file.h"

namespace {
std::atomic<int64_t> allocations{0};
}  // namespace

void* operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kWarmFrames = 3;

testsupport::SceneFile& dashboard() {
  static std::unique_ptr<testsupport::SceneFile> f = [] {
    auto r = testsupport::ReadSceneFile(std::string(SCENE_DIR) + "/dashboard.json");
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error().Text().c_str());
      std::exit(1);
    }
    cpuexec::UseTintForFrost(&(*r)->Scene);
    return std::move(*r);
  }();
  return *f;
}

void build(benchmark::State& state) {
  const scene::Scene& s = dashboard().Scene;
  gpu::Builder b;
  gpu::ImageTextureFn images = [](const scene::Image& img) { return gpu::Texture(img.ID()); };
  for (int i = 0; i < kWarmFrames; i++) b.Build(&s, images);
  int64_t before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(b.Build(&s, images));
  state.counters["allocs_per_frame"] = double(allocations.load() - before) / double(state.iterations());
  state.counters["instances"] = double(b.Instances.size());
  state.counters["batches"] = double(b.Batches.size());
}

// A card of corner radius 400 (continuous corners, as the toolkit draws
// them) holding a scrolled clip 4 pixels inside it: the builder decides from
// the card's corner rows whether the inner clip may clip alone.
scene::Scene nestedClip() {
  scene::Scene s;
  s.Reset(2880, 1800, {255, 255, 255, 255});
  s.Ops = {{.Kind = scene::KindPushClip, .Rect = {100, 100, 1400, 1200}, .Radii = {400, 400, 400, 400}, .Continuous = true},
           {.Kind = scene::KindPushClip, .Rect = {104, 104, 1392, 1192}, .Radii = {396, 396, 396, 396}, .Continuous = true},
           {.Kind = scene::KindFill, .Rect = {0, 0, 2880, 1800}, .Color = {40, 90, 200, 255}},
           {.Kind = scene::KindPopClip},
           {.Kind = scene::KindPopClip}};
  return s;
}

// With state.range(0) set, the inner clip moves by a quarter pixel every
// frame, so each Build decides it anew; else the frames are steady.
void buildNested(benchmark::State& state) {
  scene::Scene s = nestedClip();
  gpu::Builder b;
  gpu::ImageTextureFn images = [](const scene::Image& img) { return gpu::Texture(img.ID()); };
  float step = state.range(0) ? 0.25f : 0;
  for (auto _ : state) {
    s.Ops[1].Rect.X = s.Ops[1].Rect.X == 104 ? 104 + step : 104;
    benchmark::DoNotOptimize(b.Build(&s, images));
  }
  state.counters["masks"] = double(b.Batches.empty() ? 0 : b.Batches[0].ClipMask != 0);
}

void software(benchmark::State& state) {
  const scene::Scene& s = dashboard().Scene;
  raster::SetProcessors(1);
  raster::Renderer r;
  for (int i = 0; i < kWarmFrames; i++) {
    r.Invalidate();
    r.Render(s);
  }
  for (auto _ : state) {
    r.Invalidate();
    benchmark::DoNotOptimize(r.Render(s).data());
  }
  raster::SetProcessors(0);
}

void frame(benchmark::State& state) {
  const scene::Scene& s = dashboard().Scene;
  base::Result<std::unique_ptr<cpuexec::Screen>> screen = cpuexec::Screen::New(false);
  if (!screen.ok()) {
    state.SkipWithError(screen.error().Text().c_str());
    return;
  }
  for (int i = 0; i < kWarmFrames; i++) {
    if (base::Error err = (*screen)->Draw(s)) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
  }
  standin::metal::ClearCalls();
  for (auto _ : state) benchmark::DoNotOptimize((*screen)->Draw(s));
  double frames = double(state.iterations());
  state.counters["sends_per_frame"] = double(standin::metal::Calls().size()) / frames;
  state.counters["draws_per_frame"] = standin::metal::Count("-[MTLRenderCommandEncoder drawPrimitives") / frames;
  gpu::Builder b;
  b.Build(&s, [](const scene::Image& img) { return gpu::Texture(img.ID()); });
  state.counters["batches"] = double(b.Batches.size());
}

// Keeps the median real time of each benchmark for the ratio.
class reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Iteration || median) times[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Build/dashboard", build)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("Build/nested-clip-400/moved", buildNested)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("Build/nested-clip-400/steady", buildNested)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("Software/1/dashboard", software)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("Frame/dashboard", frame)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  reporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  double ours = rep.times["Build/dashboard"], anchor = rep.times["Software/1/dashboard"];
  if (ours > 0 && anchor > 0) {
    std::printf("Build %.3f ms, software full frame (1 member) %.3f ms: ratio %.4f (target at most 0.05)\n", ours,
                anchor, ours / anchor);
  }
  for (const char* kind : {"moved", "steady"}) {
    double nested = rep.times[std::string("Build/nested-clip-400/") + kind];
    if (nested > 0 && ours > 0) {
      std::printf("Build of a nested clip of radius 400, %s: %.3f ms, of the whole dashboard %.3f ms: ratio %.2f\n",
                  kind, nested, ours, nested / ours);
    }
  }
  return 0;
}
