// Measuring rich text from build code against the text system alone: a
// MeasureText hit (the window's measurement cache finds the request, the text
// system's cache the layout) against a text system Layout hit of the same
// request, with the allocations of a hit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/count_allocs.h"
#include "bench/quiet_window.h"
#include "bench/ratio.h"
#include "qelo/internal/text/system.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/richtext.h"
#include "qelo/ui/testkit/headless_host.h"
#include "qelo/ui/testkit/manual_clock.h"

namespace {

using bench::quietHost;

// A window that has run one frame, so its theme is in place.
struct window {
  std::shared_ptr<quietHost> host = std::make_shared<quietHost>();
  ui::testkit::ManualClock clk;
  std::unique_ptr<ui::engine> rt = ui::newRuntime([](ui::context&) {}, host, &clk);
  window() { rt->runFrame(); }
};

// Three styled pieces, as a status line drawn by a callback would have, and
// the other slots of the cache filled with other lists.
std::vector<ui::Span> statusLine() {
  std::vector<ui::Span> s(3);
  s[0].Text = "Printer ";
  s[1].Text = "Front desk label printer";
  s[1].Weight = 700;
  s[1].Color = ui::Color{37, 99, 235, 255};
  s[2].Text = " is waiting for paper";
  s[2].Underline = true;
  return s;
}

void BM_MeasureTextHit(benchmark::State& state) {
  window w;
  std::vector<ui::Span> spans = statusLine();
  for (int i = 0; i < 7; ++i) {
    std::vector<ui::Span> other = statusLine();
    other[2].Text += std::to_string(i);
    w.rt->c.MeasureText(240, other);
  }
  w.rt->c.MeasureText(240, spans);
  int64_t before = bench::Allocations();
  int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.rt->c.MeasureText(240, spans));
    ++n;
  }
  state.counters["allocs_per_hit"] = double(bench::Allocations() - before) / double(n);
}
BENCHMARK(BM_MeasureTextHit);

void BM_TextSystemLayoutHit(benchmark::State& state) {
  window w;
  std::vector<ui::Span> spans = statusLine();
  text::Params p = ui::richParams(*w.rt, spans, 240);
  text::System& ts = *w.rt->text;
  ts.Layout(p);
  for (auto _ : state) {
    std::shared_ptr<text::Layout> l = ts.Layout(p);
    benchmark::DoNotOptimize(l->Width);
  }
}
BENCHMARK(BM_TextSystemLayoutHit);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable({{"MeasureText hit", "BM_MeasureTextHit", "BM_TextSystemLayoutHit", 1.5}});
  auto allocs = reporter.counters.find("allocs_per_hit");
  if (allocs != reporter.counters.end()) {
    std::printf("%-26s %14.3f %14s %8s  0 allocations\n", "allocations per hit", allocs->second, "", "");
  }
  benchmark::Shutdown();
}
