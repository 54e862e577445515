// Drags. The preview of a data drag (a 500 × 400 element cut from the last
// painted frame of an 800 × 600 window at scale 2) beside one render of the
// same frame by a new software renderer, which the preview makes first; and
// the frames of a row drag moving over a 1,000-row list, with what each
// allocates.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/count_allocs.h"
#include "bench/quiet_window.h"
#include "bench/ratio.h"
#include "qelo/internal/raster/raster.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/data_drag.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/list.h"
#include "qelo/ui/modifiers.h"
#include "qelo/ui/testkit/headless_host.h"
#include "qelo/ui/testkit/manual_clock.h"

namespace {

using bench::quietHost;

struct window {
  std::shared_ptr<quietHost> host = std::make_shared<quietHost>();
  ui::testkit::ManualClock clk;
  std::shared_ptr<ui::Content> content;
  std::unique_ptr<ui::engine> rt;
  window(float w, float h, float scale, std::function<void(ui::Context&)> view) {
    host->w = w, host->h = h, host->scale = scale;
    content = ui::View(std::move(view));
    rt = ui::newRuntime([this](ui::context& c) { content->view(c); }, host, &clk);
    rt->runFrame();
    rt->runFrame();
  }
  void send(platform::SurfaceEvent ev) { rt->event(ev); }
};

// A card grid with labels: 12 × 8 cards of 60 × 60 points, each with a
// rounded background and a line of text; the source is the card area's
// middle 500 × 400 points.
uint64_t cards(ui::Context& c) {
  uint64_t id = 0;
  ui::Column(c).Size(800, 600).Background(ui::Color{245, 245, 247, 255}).Children([&] {
    for (int i = 0; i < 96; ++i) {
      float x = float(i % 12) * 65 + 10, y = float(i / 12) * 70 + 20;
      ui::Column(c).Absolute().Left(x).Top(y).Size(60, 60).Radius(8)
          .Background(ui::Color{uint8_t(40 + i * 2), uint8_t(90 + i), 200, 255})
          .Children([&] { ui::Text(c, "Card " + std::to_string(i)); });
    }
    id = ui::Column(c).Absolute().Left(150).Top(100).Size(500, 400).ID();
  });
  return id;
}

void BM_DataPreview(benchmark::State& state) {
  uint64_t id = 0;
  window w(800, 600, 2, [&](ui::Context& c) { id = cards(c); });
  ui::state* st = w.rt->stateOf(id);
  st->pressX = 250;
  st->pressY = 200;
  for (auto _ : state) {
    ui::dataPreviewImage p = ui::dataPreview(*w.rt, st);
    benchmark::DoNotOptimize(p.image.Pix.data());
  }
}

void BM_SceneRender(benchmark::State& state) {
  window w(800, 600, 2, [](ui::Context& c) { cards(c); });
  for (auto _ : state) {
    raster::Renderer r;
    r.Render(w.rt->scene);
    benchmark::DoNotOptimize(r.Image.Pix.data());
  }
}

// Row 2 of a reorderable list is dragged; each iteration moves the pointer a
// point and runs the frame that follows (build, input, layout, paint with
// the preview and the insertion line). With argument 0 the same moves and
// frames run without a press: what the list's frame costs by itself.
void BM_RowDragFrame(benchmark::State& state) {
  bool dragging = state.range(0) != 0;
  ui::ListState s;
  s.Key = [](int64_t i) { return ui::AnyKey(i); };
  s.Reorder = [](std::vector<int64_t>, int64_t) {};
  window w(400, 300, 1, [&](ui::Context& c) {
    ui::List(c, &s, 1000).Size(400, 300).Rows([](ui::ListRow r) {
      ui::Row(*r.Context).Height(20).Children([&] { ui::Column(*r.Context).Width(float(40 + r.Index % 9)).Height(12); });
    });
  });
  w.send({.Kind = platform::EventPointerMove, .X = 50, .Y = 50});
  if (dragging) w.send({.Kind = platform::EventPointerDown, .X = 50, .Y = 50, .Button = 0, .Clicks = 1});
  w.send({.Kind = platform::EventPointerMove, .X = 50, .Y = 140});
  for (int i = 0; i < 3; ++i) w.rt->runFrame();
  if (dragging && !w.rt->drag) state.SkipWithError("no drag started");
  int64_t before = bench::Allocations();
  int64_t frames = 0;
  double y = 140;
  for (auto _ : state) {
    y = y == 140 ? 141 : 140;
    w.send({.Kind = platform::EventPointerMove, .X = 50, .Y = y});
    w.rt->runFrame();
    ++frames;
  }
  state.counters[dragging ? "drag allocs/frame" : "list allocs/frame"] =
      double(bench::Allocations() - before) / double(frames ? frames : 1);
}

}  // namespace

BENCHMARK(BM_DataPreview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowDragFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable({
      {"data-drag preview vs render", "BM_DataPreview", "BM_SceneRender", 1.2},
  });
  std::printf("%-26s %14.2f %14.2f %8s  == 0 (anchor: the same frame without a drag)\n", "row drag frame allocs",
              reporter.counters["drag allocs/frame"], reporter.counters["list allocs/frame"], "");
  return 0;
}
