// Reading one 64 MiB representation that another application put on the
// pasteboard, through the macOS backend on the stand-in. Goal: the peak
// resident growth of the read at most twice the representation's size (the
// pasteboard's copy handed over, and the framework's own).
#include <benchmark/benchmark.h>

#include "bench/memory.h"
#include "qelo/internal/darwin/app.h"
#include "standin/control/pasteboard.h"
#include "testsupport/app_handler.h"

namespace {

constexpr size_t kSize = 64u << 20;

std::shared_ptr<platform::Clipboard> clipboard() {
  static std::shared_ptr<platform::Clipboard> cb = [] {
    darwin::load();
    static auto backend = std::make_shared<darwin::Backend>();
    (void)backend->Init(std::make_shared<testsupport::NullAppHandler>(), {});
    return backend->Clipboard();
  }();
  return cb;
}

void BM_ReadLargeRepresentation(benchmark::State& state) {
  auto cb = clipboard();
  standin::pasteboard::OtherAppCopies({{{"public.html", std::vector<uint8_t>(kSize, 'x')}}});
  double worst = 0;
  for (auto _ : state) {
    long before = bench::StatusKiB("VmRSS");
    bench::ResetPeak();
    {
      base::Result<transfer::Data> data = cb->ReadData({"text/html"});
      if (!data.ok()) state.SkipWithError(data.error().Text().c_str());
      benchmark::DoNotOptimize(data);
    }
    double added = double(bench::StatusKiB("VmHWM") - before) * 1024;
    worst = std::max(worst, added / double(kSize));
  }
  standin::pasteboard::Reset();
  state.counters["peak_growth_x_size"] = worst;
  state.counters["goal_x_size"] = 2;
}
BENCHMARK(BM_ReadLargeRepresentation)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
