// Virtual lists. A steady frame of a list showing 30 rows of 10 points in a
// 300-point box at 1,000,000 rows beside the same at 1,000 rows (a frame
// must not grow with the row count), and beside the same 34 rows (30 and the
// overscan) as a plain column through the box layout. Each is a whole frame
// on a quiet headless host: build, layout, commit and paint.
// Also the row-height store: top and rowAt with a million rows beside a
// thousand, and the store's memory after scrolling through 10,000 rows of a
// million beside a flat float array of every height.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <random>

#include "bench/quiet_window.h"
#include "bench/ratio.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/list.h"
#include "qelo/ui/list_heights.h"
#include "qelo/ui/testkit/headless_host.h"

namespace {

// The window of these frames: 400 x 300 points.
struct window : bench::quietWindow {
  explicit window(std::function<void(ui::Context&)> view) : quietWindow(std::move(view), 400, 300) {}
};

void row(ui::Context& c, int64_t i) {
  ui::Row(c).Height(10).Children([&] { ui::Column(c).Width(float(20 + i % 7)).Height(6); });
}

void BM_ListFrame(benchmark::State& state) {
  int64_t n = state.range(0);
  ui::ListState s;
  s.Key = [](int64_t i) { return ui::AnyKey(i * 7 + 1); };
  int64_t passes = 0;
  window w([&](ui::Context& c) {
    ++passes;
    ui::List(c, &s, n).Size(400, 300).Rows([](ui::ListRow r) { row(*r.Context, r.Index); });
  });
  s.ScrollTo(n / 2, ui::AlignStart);
  w.rt->runFrame();
  passes = 0;
  for (auto _ : state) w.rt->runFrame();
  state.counters["rows built"] = double(s.frame.rows.size());
  state.counters["passes"] = double(passes) / double(state.iterations());
}

void BM_ColumnFrame(benchmark::State& state) {
  window w([](ui::Context& c) {
    ui::Column(c).Size(400, 300).Children([&] {
      for (int64_t i = 0; i < 34; ++i) row(c, i);
    });
  });
  for (auto _ : state) w.rt->runFrame();
}

// Measured rows scattered over the list, a third of each block.
ui::listHeights scattered(int64_t n) {
  ui::listHeights h;
  h.resize(n);
  std::mt19937 rng(3);
  for (int64_t b = 0; b * 64 < n; b += std::max<int64_t>(1, n / 64 / 200)) {
    for (int64_t i = 0; i < 64; i += 3) h.set(b * 64 + i, float(16 + rng() % 20));
  }
  return h;
}

void BM_HeightsQuery(benchmark::State& state) {
  int64_t n = state.range(0);
  ui::listHeights h = scattered(n);
  std::mt19937 rng(5);
  double end = h.top(n, 2);
  for (auto _ : state) {
    int64_t r = int64_t(rng() % uint64_t(n));
    double y = h.top(r, 2);
    benchmark::DoNotOptimize(h.rowAt(std::fmod(y * 1.37, end), 2));
  }
}

void BM_HeightsMemory(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    ui::listHeights h;
    h.resize(1000000);
    for (int64_t r = 400000; r < 410000; ++r) h.set(r, float(18 + r % 9));
    h.index();
    bytes = sizeof(h) + h.ids.capacity() * sizeof(int64_t) + h.blocks.capacity() * sizeof(void*) +
            h.blocks.size() * sizeof(ui::heightBlock) + h.psum.capacity() * sizeof(double) +
            h.pcount.capacity() * sizeof(int64_t);
  }
  state.counters["store bytes"] = double(bytes);
  state.counters["flat bytes"] = double(1000000 * sizeof(float));
  state.counters["ratio"] = double(bytes) / double(1000000 * sizeof(float));
}

}  // namespace

BENCHMARK(BM_ListFrame)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_ColumnFrame);
BENCHMARK(BM_HeightsQuery)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_HeightsMemory)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable({
      {"list frame 1M vs 1k rows", "BM_ListFrame/1000000", "BM_ListFrame/1000", 1.1},
      {"list frame vs column", "BM_ListFrame/1000000", "BM_ColumnFrame", 2},
      {"heights top+rowAt 1M/1k", "BM_HeightsQuery/1000000", "BM_HeightsQuery/1000", 4},
  });
  std::printf("%-26s %14.0f %14.0f %7.3fx  <= 0.05x\n", "heights memory (bytes)", reporter.counters["store bytes"],
              reporter.counters["flat bytes"], reporter.counters["ratio"]);
  return 0;
}
