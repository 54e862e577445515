// A screen of 200 basic widgets at scale 2 (a toolbar too narrow for its
// eight buttons, then 24 rows of buttons, a primary button, switches,
// progress bars, a divider and a menu button): one whole frame (build,
// layout, paint) beside the software renderer drawing that frame's display
// list, the anchor; and the allocations of the frames that follow a hover
// move and of the repaints of an indeterminate progress bar. main prints the
// ratio beside its aim.
#include "bench/count_allocs.h"
#include "bench/quiet_window.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/ratio.h"
#include "qelo/internal/raster/raster.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/menu.h"
#include "qelo/ui/testkit/headless_host.h"
#include "qelo/ui/testkit/manual_clock.h"
#include "qelo/ui/toolbar.h"
#include "qelo/ui/widgets.h"

namespace {

using namespace std::chrono_literals;

// Presents nothing: the frame's cost is measured without drawing it.
using bench::quietHost;

constexpr int rows = 24, toolbarButtons = 8;
constexpr float width = 1100, height = 860;

struct screen {
  std::shared_ptr<quietHost> host = std::make_shared<quietHost>();
  ui::testkit::ManualClock clk;
  std::array<bool, 2 * rows> switches{};
  bool spinning = false;  // one indeterminate bar among the rows
  int widgets = 0;
  std::shared_ptr<ui::Content> content = ui::View([this](ui::Context& c) { build(c); });
  std::unique_ptr<ui::engine> rt = ui::newRuntime([this](ui::context& c) { content->view(c); }, host, &clk);

  void build(ui::Context& c) {
    widgets = 0;
    ui::Column(c).Padding(12).Gap(4).Children([&] {
      ui::Toolbar(c, [&] {
        static const char* labels[toolbarButtons] = {"Print",   "Pause",   "Resume", "Cancel",
                                                      "Refresh", "Details", "Share",  "Remove"};
        for (const char* l : labels) {
          ui::Button(c, l);
          ++widgets;
        }
      }).Width(420);
      for (int r = 0; r < rows; r++) {
        ui::Row(c).Gap(8).Children([&] {
          ui::Button(c, "Restart");
          ui::PrimaryButton(c, "Print test page");
          ui::Switch(c, &switches[size_t(2 * r)]);
          ui::Progress(c, spinning && r == 0 ? -1 : 0.04 * r).Width(160);
          ui::Divider(c);
          ui::Button(c, "More").Menu([](ui::Menu& m) { m.Item("Rename"); });
          ui::Switch(c, &switches[size_t(2 * r + 1)]);
          ui::Progress(c, 1 - 0.04 * r).Width(120);
          widgets += 8;
        });
      }
    });
  }

  explicit screen(bool spin = false) : spinning(spin) {
    host->w = width;
    host->h = height;
    host->scale = 2;
    rt->event({.Kind = platform::EventFocusIn});
    rt->runFrame();
    rt->runFrame();
  }
};

void BM_WidgetsFrame(benchmark::State& state) {
  screen s;
  for (auto _ : state) s.rt->runFrame();
  state.counters["widgets"] = s.widgets;
}

void BM_RasterWidgets(benchmark::State& state) {
  screen s;
  raster::Image img;
  img.Resize(s.rt->scene.Width, s.rt->scene.Height);
  for (auto _ : state) {
    raster::Render(&img, &s.rt->scene);
    benchmark::DoNotOptimize(img.Pix.data());
  }
}

// The pointer goes back and forth between two buttons of the same row; each
// move runs the frames it asks for.
void BM_HoverMove(benchmark::State& state) {
  screen s;
  const std::array<std::pair<double, double>, 2> spots = {{{40, 70}, {140, 70}}};
  for (int i = 0; i < 4; i++) {
    s.rt->event({.Kind = platform::EventPointerMove, .X = spots[size_t(i % 2)].first, .Y = spots[size_t(i % 2)].second});
    s.rt->runFrame();
  }
  int64_t allocs = 0;
  int i = 0;
  for (auto _ : state) {
    auto [x, y] = spots[size_t(i++ % 2)];
    int64_t before = bench::Allocations();
    s.rt->event({.Kind = platform::EventPointerMove, .X = x, .Y = y});
    s.rt->runFrame();
    allocs += bench::Allocations() - before;
  }
  state.counters["hover_allocs_per_frame"] = double(allocs) / double(state.iterations());
}

// Repaints 16 ms apart while one indeterminate bar slides.
void BM_IndeterminateRepaint(benchmark::State& state) {
  screen s(true);
  for (int i = 0; i < 4; i++) {
    s.clk.Advance(16ms);
    s.rt->repaintFrame(width, height, 2);
  }
  int64_t allocs = 0;
  for (auto _ : state) {
    s.clk.Advance(16ms);
    int64_t before = bench::Allocations();
    s.rt->repaintFrame(width, height, 2);
    allocs += bench::Allocations() - before;
  }
  state.counters["repaint_allocs_per_frame"] = double(allocs) / double(state.iterations());
  state.counters["still_repainting"] = s.rt->repainting;
}

BENCHMARK(BM_WidgetsFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RasterWidgets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoverMove)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_IndeterminateRepaint)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable({{"200-widget screen frame", "BM_WidgetsFrame", "BM_RasterWidgets", 0.3}});
  for (const char* c : {"hover_allocs_per_frame", "repaint_allocs_per_frame"}) {
    if (reporter.counters.count(c)) std::printf("%s: %.1f (aim 0)\n", c, reporter.counters[c]);
  }
  return 0;
}
