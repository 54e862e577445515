// Frames of 300 labels through the text system on this machine's engine
// (CoreText on the stand-in): BeginFrame, each label's layout, the image of
// every glyph, an underline on every tenth label, EndFrame; at 2 pixels a
// point. Figures per frame: operator new calls (target 0 in a steady frame)
// and the atlas bytes a renderer would upload (the rectangles of both
// atlases' change logs since the last frame, or a whole atlas when its
// generation changed; target 0 when nothing changed). As context: the cold
// first frame of a new system, and a frame in which one label changes.
//
//   build/bench/bench_text_frame [--trace_allocs]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/count_allocs.h"
#include "qelo/internal/text/system.h"

namespace {

constexpr int kLabels = 300;
constexpr float kScale = 2;

std::vector<text::Params> labels() {
  static const char* words[] = {"Printer", "Ready", "Paused", "Toner low", "Jobs", "Tray 2", "Offline", "Duplex",
                                "Colour", "A4", "Letter", "Queue", "Office", "Second floor", "Retry", "Cancel"};
  std::vector<text::Params> out;
  for (int i = 0; i < kLabels; i++) {
    std::string t = std::string(words[i % 16]) + " " + std::to_string(i) + " · " + words[(i * 7 + 3) % 16];
    out.push_back({.Text = t, .Style = {.Size = float(12 + i % 3)}});
  }
  return out;
}

// What a renderer uploads of the atlases after a frame.
struct uploads {
  struct seen {
    uint64_t gen = 0, version = 0;
  };
  seen mask, color;
  std::vector<scene::PixelRect> rects;

  int64_t take(const scene::Atlas& a, seen& s) {
    rects.clear();
    int64_t bytes = 0;
    if (a.Changes(s.gen, s.version, &rects)) {
      bytes = int64_t(a.W) * a.H * a.BPP;
    } else {
      for (const scene::PixelRect& r : rects) bytes += int64_t(r.Dx()) * (r.Max.Y - r.Min.Y) * a.BPP;
    }
    s = {a.Generation(), a.Version()};
    return bytes;
  }
  int64_t take(text::System& ts) { return take(*ts.MaskAtlas, mask) + take(*ts.ColorAtlas, color); }
};

// One frame; answers the glyphs drawn. The strokes' list is the painter's,
// kept from frame to frame.
int64_t frame(text::System& ts, const std::vector<text::Params>& ps) {
  static std::vector<text::Stroke> strokes;
  int64_t glyphs = 0;
  ts.BeginFrame();
  for (int pass = 0; pass < 3; pass++) {
    glyphs = 0;
    for (size_t i = 0; i < ps.size(); i++) {
      std::shared_ptr<text::Layout> l = ts.Layout(ps[i]);
      float x = 10, y = 20 + float(i) * 18;
      for (size_t li = 0; li < l->Lines.size(); li++) {
        const text::Line& line = l->Lines[li];
        float baseline = ts.Baseline((y + line.Baseline) * kScale);
        for (const text::Glyph& g : line.Glyphs) {
          text::GlyphImage img = ts.Glyph(g.Font.get(), g.ID, kScale, (x + line.X + g.X) * kScale, 0, false);
          benchmark::DoNotOptimize(img);
          benchmark::DoNotOptimize(baseline);
          glyphs++;
        }
        if (i % 10 == 0) {
          ts.Decorate(l.get(), int64_t(li), 0, int64_t(line.Glyphs.size()), x, y, kScale, text::Underline, 0,
                      strokes);
          benchmark::DoNotOptimize(strokes.data());
        }
      }
    }
    if (!ts.Full()) break;
    ts.MakeRoom();
  }
  ts.EndFrame();
  return glyphs;
}

void report(benchmark::State& state, int64_t allocs, int64_t bytes, int64_t glyphs) {
  double n = double(state.iterations());
  state.counters["allocs_per_frame"] = double(allocs) / n;
  state.counters["upload_bytes_per_frame"] = double(bytes) / n;
  state.counters["glyphs"] = double(glyphs);
}

void BM_Steady(benchmark::State& state) {
  text::System ts;
  std::vector<text::Params> ps = labels();
  uploads up;
  for (int k = 0; k < 4; k++) frame(ts, ps);
  up.take(ts);
  int64_t allocs = 0, bytes = 0, glyphs = 0;
  for (auto _ : state) {
    int64_t before = bench::Allocations();
    glyphs = frame(ts, ps);
    allocs += bench::Allocations() - before;
    bytes += up.take(ts);
  }
  report(state, allocs, bytes, glyphs);
}

void BM_Cold(benchmark::State& state) {
  std::vector<text::Params> ps = labels();
  int64_t allocs = 0, bytes = 0, glyphs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto ts = std::make_unique<text::System>();
    ts->Preload();
    uploads up;
    up.take(*ts);
    state.ResumeTiming();
    int64_t before = bench::Allocations();
    glyphs = frame(*ts, ps);
    allocs += bench::Allocations() - before;
    bytes += up.take(*ts);
    state.PauseTiming();
    ts.reset();
    state.ResumeTiming();
  }
  report(state, allocs, bytes, glyphs);
}

void BM_OneLabelChanged(benchmark::State& state) {
  text::System ts;
  std::vector<text::Params> ps = labels();
  uploads up;
  for (int k = 0; k < 4; k++) frame(ts, ps);
  up.take(ts);
  int64_t allocs = 0, bytes = 0, glyphs = 0, n = 0;
  for (auto _ : state) {
    ps[7].Text = "Jobs waiting: " + std::to_string(n++);
    int64_t before = bench::Allocations();
    glyphs = frame(ts, ps);
    allocs += bench::Allocations() - before;
    bytes += up.take(ts);
  }
  report(state, allocs, bytes, glyphs);
}

// With --trace_allocs, the stack of every allocation of one steady frame goes to standard error.
void BM_TraceSteady(benchmark::State& state) {
  text::System ts;
  std::vector<text::Params> ps = labels();
  for (int k = 0; k < 4; k++) frame(ts, ps);
  for (auto _ : state) {
    bench::traceAllocations = true;
    frame(ts, ps);
    bench::traceAllocations = false;
  }
}

BENCHMARK(BM_Steady)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Cold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OneLabelChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bool trace = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; i++) {
    if (std::string(argv[i]) == "--trace_allocs") trace = true;
    else rest.push_back(argv[i]);
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (trace) benchmark::RegisterBenchmark("TraceSteady", BM_TraceSteady)->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
