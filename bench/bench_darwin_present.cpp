// Software presentation on the macOS backend over the stand-in: PresentPixels
// of a 1440 × 900 window at scale 2 (2880 × 1800 BGRA, 20.7 MB) against its
// anchor, a malloc, memcpy and free of the same bytes in the same run. The
// presentation may copy the pixels once; goal: at most 1.25 × the anchor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/darwin_surface.h"
#include "bench/ratio.h"
#include "qelo/internal/platform/surface.h"

namespace {

// The leading size_t makes the whole product size_t arithmetic: 2880 * 1800 * 4 gives 20,736,000
// bytes.
constexpr int kWidth = 2880;
constexpr int kHeight = 1800;
constexpr size_t kBytes = size_t{kWidth} * kHeight * 4;

std::shared_ptr<platform::Surface> theSurface() { return bench::darwinSurface(1440, 900); }

// Filled once, on the first call, and shared by both benchmarks, so neither times the fill. Bytes
// wrap modulo 256: index 9 holds 279 - 256 = 23.
std::vector<uint8_t>& frame() {
  static std::vector<uint8_t> px = [] {
    std::vector<uint8_t> v(kBytes);
    for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<uint8_t>(i * 31);
    return v;
  }();
  return px;
}

void BM_PresentPixels(benchmark::State& state) {
  auto s = theSurface();
  auto& px = frame();
  for (auto _ : state) {
    // The stride is 11,520 bytes, rows without padding. Each frame enters withPool inside the
    // timed loop, so its cost counts as presentation.
    darwin::withPool([&] { s->PresentPixels(px, kWidth, kHeight, kWidth * 4); });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MallocCopyFree(benchmark::State& state) {
  auto& px = frame();
  for (auto _ : state) {
    void* p = std::malloc(kBytes);
    std::memcpy(p, px.data(), kBytes);
    // Handing the pointer over keeps the compiler from dropping the allocation and copy as unused.
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_MallocCopyFree)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentPixels)->UseRealTime()->Unit(benchmark::kMillisecond);
// The anchor runs again under its own name, after the presentation, so main can look up both
// results.
void BM_MallocCopyFreeAgain(benchmark::State& state) { BM_MallocCopyFree(state); }
BENCHMARK(BM_MallocCopyFreeAgain)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // UseRealTime appends the /real_time suffix these keys need. Taking the faster anchor is
  // stricter: with anchors of 4 and 5 ms, a 5 ms presentation scores 1.25, not 1.
  double ours = reporter.times["BM_PresentPixels/real_time"];
  double anchor = std::min(reporter.times["BM_MallocCopyFree/real_time"], reporter.times["BM_MallocCopyFreeAgain/real_time"]);
  std::printf("PresentPixels %.3f ms, malloc+memcpy+free %.3f ms, ratio %.3f (goal <= 1.25), %.1f frames/s\n", ours,
              anchor, anchor > 0 ? ours / anchor : 0, reporter.counters["fps"]);
  benchmark::Shutdown();
  return 0;
}
