// A text area scrolled by a few lines a frame: the frame at 100,000
// paragraphs beside the same frame at 1,000. Only the visible paragraphs are
// shaped, so the long text should cost about what the short one does. The
// area is bound to a TextBuffer (the document's rope is shared, never copied
// or compared whole) and, for comparison, to a string, which every build
// compares with the editor's text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/quiet_window.h"
#include "bench/ratio.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/testkit/headless_host.h"
#include "qelo/ui/testkit/manual_clock.h"
#include "qelo/ui/text_buffer.h"
#include "qelo/ui/textinput.h"

namespace {

using bench::quietHost;

std::string paragraphs(int64_t count) {
  std::string s;
  for (int64_t i = 0; i < count; i++) {
    if (i) s += '\n';
    s += "Paragraph " + std::to_string(i) + std::string(size_t(i % 5) * 12, 'x');
  }
  return s;
}

// mode 0: bound to a string; 1: bound to a TextBuffer.
void scrollFrames(benchmark::State& state, int mode) {
  auto host = std::make_shared<quietHost>();
  host->w = 400;
  host->h = 600;
  ui::testkit::ManualClock clk;
  std::string text = paragraphs(state.range(0));
  ui::TextBuffer doc;
  doc.Set(text);
  uint64_t id = 0;
  auto rt = ui::newRuntime(
      [&](ui::context& c) {
        ui::node* n = mode == 0 ? ui::textInput(c, &text, true) : ui::textInput(c, &doc, true);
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

void BM_TextAreaScrollFrame(benchmark::State& state) { scrollFrames(state, 0); }
void BM_DocumentAreaScrollFrame(benchmark::State& state) { scrollFrames(state, 1); }

BENCHMARK(BM_TextAreaScrollFrame)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DocumentAreaScrollFrame)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable(
      {{"scroll frame 100k vs 1k, TextBuffer", "BM_DocumentAreaScrollFrame/100000", "BM_DocumentAreaScrollFrame/1000",
        1.2},
       {"scroll frame 100k vs 1k, string", "BM_TextAreaScrollFrame/100000", "BM_TextAreaScrollFrame/1000", 1.2}});
  return 0;
}
