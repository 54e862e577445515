// A text area scrolled by a few lines a frame: the frame at 100,000
// paragraphs beside the same frame at 1,000. Only the visible paragraphs are
// shaped, so the long text should cost about what the short one does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/ratio.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/testkit/headless_host.h"
#include "qelo/ui/testkit/manual_clock.h"
#include "qelo/ui/textinput.h"

namespace {

struct quietHost : ui::testkit::HeadlessHost {
  void present(scene::Scene*) override {}
};

std::string paragraphs(int64_t count) {
  std::string s;
  for (int64_t i = 0; i < count; i++) {
    if (i) s += '\n';
    s += "Paragraph " + std::to_string(i) + std::string(size_t(i % 5) * 12, 'x');
  }
  return s;
}

void BM_TextAreaScrollFrame(benchmark::State& state) {
  auto host = std::make_shared<quietHost>();
  host->w = 400;
  host->h = 600;
  ui::testkit::ManualClock clk;
  std::string text = paragraphs(state.range(0));
  uint64_t id = 0;
  auto rt = ui::newRuntime(
      [&](ui::context& c) {
        ui::node* n = ui::textInput(c, &text, true);
        n->Height(560);
        id = n->id;
      },
      host, &clk);
  rt->runFrame();
  ui::state* st = rt->stateOf(id);
  // Both texts are taller than 12,000 points: the same stretch is scrolled.
  int64_t k = 0;
  for (auto _ : state) {
    st->scrollY = 2000 + double((k++ * 37) % 10000);
    rt->runFrame();
  }
}

BENCHMARK(BM_TextAreaScrollFrame)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable(
      {{"scroll frame 100k vs 1k", "BM_TextAreaScrollFrame/100000", "BM_TextAreaScrollFrame/1000", 1.2}});
  return 0;
}
