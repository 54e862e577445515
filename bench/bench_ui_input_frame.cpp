// A focused form of 20 text inputs at scale 2: one whole frame (build,
// layout, paint) beside the software renderer drawing that frame's display
// list, the anchor; and the allocations of a frame that only toggles the
// caret. main prints the ratio beside its aim.
#include "bench/count_allocs.h"
#include "bench/quiet_window.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/ratio.h"
#include "qelo/internal/raster/raster.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/testkit/headless_host.h"
#include "qelo/ui/testkit/manual_clock.h"
#include "qelo/ui/textinput.h"

namespace {

using namespace std::chrono_literals;

// Presents nothing: the frame's cost is measured without drawing it.
using bench::quietHost;

constexpr int inputs = 20;

struct form {
  std::shared_ptr<quietHost> host = std::make_shared<quietHost>();
  ui::testkit::ManualClock clk;
  std::array<std::string, inputs> values;
  bool focus = true;
  std::unique_ptr<ui::engine> rt = ui::newRuntime(
      [this](ui::context& c) {
        for (int i = 0; i < inputs; i++) {
          ui::node* n = ui::textInput(c, &values[size_t(i)], false);
          if (i == 0 && focus) n->Focus();
        }
      },
      host, &clk);

  form() {
    host->w = 480;
    host->h = 900;
    host->scale = 2;
    for (int i = 0; i < inputs; i++) values[size_t(i)] = "Printer " + std::to_string(i) + " on the second floor";
    rt->runFrame();
    focus = false;
    rt->runFrame();
    rt->runFrame();
  }
};

void BM_InputFormFrame(benchmark::State& state) {
  form f;
  for (auto _ : state) f.rt->runFrame();
}

void BM_RasterInputForm(benchmark::State& state) {
  form f;
  raster::Image img;
  img.Resize(f.rt->scene.Width, f.rt->scene.Height);
  for (auto _ : state) {
    raster::Render(&img, &f.rt->scene);
    benchmark::DoNotOptimize(img.Pix.data());
  }
}

// Frames half a blink period apart: the caret shows and hides, nothing else
// changes.
void BM_BlinkFrame(benchmark::State& state) {
  form f;
  for (int i = 0; i < 4; i++) {
    f.clk.Advance(530ms);
    f.rt->runFrame();
  }
  int64_t allocs = 0;
  for (auto _ : state) {
    f.clk.Advance(530ms);
    int64_t before = bench::Allocations();
    f.rt->runFrame();
    allocs += bench::Allocations() - before;
  }
  state.counters["allocs_per_frame"] = double(allocs) / double(state.iterations());
}

BENCHMARK(BM_InputFormFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RasterInputForm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlinkFrame)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable({{"20-input form frame", "BM_InputFormFrame", "BM_RasterInputForm", 0.25}});
  if (reporter.counters.count("allocs_per_frame")) {
    std::printf("blink frame allocations: %.1f (aim 0)\n", reporter.counters["allocs_per_frame"]);
  }
  return 0;
}
