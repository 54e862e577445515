// The toolkit's input paths against plain scans: a pointer move over a hit
// list of 5,000 entries against a reverse scan of 5,000 Rect::Contains, with
// the allocations of a move; and key routing among 200 shortcut
// registrations against a linear scan of the same 200 (modifiers, key)
// pairs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/count_allocs.h"
#include "bench/quiet_window.h"
#include "bench/ratio.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/testkit/headless_host.h"
#include "qelo/ui/testkit/manual_clock.h"

namespace {

// Each measured path of the runtime is paired with a hand-written loop over the same data, so the
// figure that counts is the ratio and not the raw time. The window fixture builds the hit list and
// the shortcut registrations through real frames; the benchmarks then drive the runtime directly,
// and the key scan copies its pairs from the runtime's own registrations. Times and counters reach
// main through the reporter, which prints both ratios after the run.
constexpr int entries = 5000, registrations = 200;

using bench::quietHost;

// 5,000 small boxes in a 100 x 50 grid; the probe point lies only in the
// first, so every move scans the whole list from its end.
struct window {
  std::shared_ptr<quietHost> host = std::make_shared<quietHost>();
  ui::testkit::ManualClock clk;
  // Declared after host and clk, so it is destroyed first: the runtime holds a pointer to clk.
  std::unique_ptr<ui::engine> rt;
  window() {
    host->w = 1000;
    host->h = 500;
    rt = ui::newRuntime(
        [](ui::context& c) {
          for (int i = 0; i < entries; ++i) {
            ui::node* n = c.newElement(ui::kindBox);
            n->Absolute()->Left(float(i % 100) * 10)->Top(float(i / 100) * 10)->Size(10, 10);
            n->flags |= ui::flagHover;
            // The first 100 boxes take Command with keys 50 to 75, repeating after 26, so many of
            // these registrations are duplicates.
            if (i < registrations / 2) n->Shortcut(ui::ModCommand, ui::Key(50 + i % 26));
          }
          // Starting at 1 gives 99 registrations; with the boxes' 100 and the one below, that
          // makes 200.
          for (int i = 1; i < registrations / 2; ++i) c.Shortcut(ui::ModOption, ui::Key(i));
          // The only registration with Control, so the probed pair matches exactly one entry
          // although Option also has a key 77.
          c.Shortcut(ui::ModControl, 77);
        },
        host, &clk);
    rt->runFrame();
    rt->runFrame();
  }
};

void BM_PointerMove(benchmark::State& state) {
  window w;
  platform::SurfaceEvent a{.Kind = platform::EventPointerMove, .X = 2, .Y = 2};
  platform::SurfaceEvent b{.Kind = platform::EventPointerMove, .X = 3, .Y = 3};
  w.rt->event(a);
  w.rt->event(b);
  // Counted from here, after one move to each point, so building the window and the first moves
  // stay out of the figure.
  int64_t before = bench::Allocations();
  int64_t moves = 0;
  for (auto _ : state) {
    w.rt->event((moves & 1) ? a : b);
    ++moves;
  }
  state.counters["allocs/move"] = double(bench::Allocations() - before) / double(moves);
  state.counters["hits"] = double(w.rt->hits.size());
}

void BM_ReverseContainsScan(benchmark::State& state) {
  std::vector<ui::Rect> rects;
  for (int i = 0; i < entries; ++i) rects.push_back({float(i % 100) * 10, float(i / 100) * 10, 10, 10});
  float x = 2;
  for (auto _ : state) {
    int found = -1;
    // The test runs before the decrement, so i goes from 4999 down to 0 without wrapping; the
    // match is at 0, after 5,000 calls.
    for (size_t i = rects.size(); i-- > 0;) {
      if (rects[i].Contains({x, x})) {
        found = int(i);
        break;
      }
    }
    benchmark::DoNotOptimize(found);
    x = x == 2 ? 3 : 2;
  }
}

void BM_RouteKey(benchmark::State& state) {
  window w;
  for (auto _ : state) {
    w.rt->keys.push_back(ui::keyEvent{77, 77, ui::ModControl, false});
    w.rt->routeKeys();
    // Emptied on each pass so that deliveries don't pile up over the iterations.
    w.rt->delivered.clear();
  }
  state.counters["regs"] = double(w.rt->regs.size());
}

void BM_LinearPairScan(benchmark::State& state) {
  window w;
  std::vector<std::pair<ui::Modifiers, ui::Key>> pairs;
  for (const ui::shortcutReg& r : w.rt->regs) pairs.emplace_back(r.mods, r.key);
  for (auto _ : state) {
    int found = -1;
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (pairs[i].first == ui::ModControl && pairs[i].second == 77) {
        found = int(i);
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
}

BENCHMARK(BM_PointerMove);
BENCHMARK(BM_ReverseContainsScan);
BENCHMARK(BM_RouteKey);
BENCHMARK(BM_LinearPairScan);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both sides use the default time unit, so the quotient needs no scaling.
  double move = reporter.times["BM_PointerMove"] / reporter.times["BM_ReverseContainsScan"];
  double keys = reporter.times["BM_RouteKey"] / reporter.times["BM_LinearPairScan"];
  std::printf("pointer move / reverse Contains scan: %.2fx (goal <= 1.5x), %.0f allocations per move (goal 0)\n",
              move, reporter.counters["allocs/move"]);
  std::printf("key routing / linear pair scan: %.2fx (goal <= 2x) over %.0f registrations\n", keys,
              reporter.counters["regs"]);
  return 0;
}
