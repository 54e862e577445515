// Printer discovery against a private cupsd with 20 raw queues whose socket
// devices all answer: the wall time of one discovery, and how many CUPS tool
// processes it starts (counted once through wrappers on PATH).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"
#include "pkg/agentcore/discovery.h"
#include "testsupport/print_sink.h"
#include "testsupport/private_cupsd.h"

namespace {

constexpr int kQueues = 20;

struct scheduler {
  std::unique_ptr<testsupport::PrivateCupsd> cupsd;
  testsupport::PrintSink printer;
  std::string error;
};

// One scheduler for every benchmark of the run, stopped when the program ends.
scheduler& withQueues() {
  static scheduler s;
  static std::once_flag once;
  std::call_once(once, [] {
    auto started = testsupport::PrivateCupsd::Start();
    if (!started.ok()) {
      s.error = started.error().Text();
      return;
    }
    s.cupsd = std::move(*started);
    if (base::Error err = s.printer.Start()) {
      s.error = err.Text();
      return;
    }
    for (int i = 0; i < kQueues; ++i) {
      if (base::Error err = s.cupsd->AddRawQueue(base::Sprintf("Queue_%02d", i), s.printer.DeviceURI())) {
        s.error = err.Text();
        return;
      }
    }
  });
  return s;
}

void BM_DiscoverPrinters(benchmark::State& state) {
  scheduler& s = withQueues();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  size_t found = 0;
  for (auto _ : state) {
    auto printers = agentcore::discoverPrinterInfos({.VirtualFilePrinterEnabled = true});
    found = printers.size();
    benchmark::DoNotOptimize(printers);
  }
  state.counters["printers"] = static_cast<double>(found);
}
BENCHMARK(BM_DiscoverPrinters)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CUPS listing alone, as the readiness check before each CUPS job reads it.
void BM_ListSystemPrinters(benchmark::State& state) {
  scheduler& s = withQueues();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(agentcore::listSystemPrinterInfos());
}
BENCHMARK(BM_ListSystemPrinters)->Unit(benchmark::kMillisecond)->UseRealTime();

// One discovery with lpstat and lpoptions behind wrappers that count their starts.
void BM_DiscoveryProcesses(benchmark::State& state) {
  scheduler& s = withQueues();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  auto dir = base::fs::MkdirTemp("", "orvanta-bench-path-*");
  if (!dir.ok()) {
    state.SkipWithError(dir.error().Text().c_str());
    return;
  }
  std::string counter = base::fs::Join(*dir, "starts");
  for (const char* tool : {"lpstat", "lpoptions"}) {
    auto real = base::LookPath(tool);
    if (!real.ok()) {
      state.SkipWithError(real.error().Text().c_str());
      return;
    }
    std::string script = base::Sprintf("#!/bin/sh\necho %s >> '%s'\nexec '%s' \"$@\"\n", tool, counter, *real);
    (void)base::fs::WriteFile(base::fs::Join(*dir, tool), script, 0755);
  }
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (*dir + ":" + path).c_str(), 1);
  double starts = 0;
  for (auto _ : state) {
    (void)base::fs::WriteFile(counter, "", 0644);
    benchmark::DoNotOptimize(agentcore::discoverPrinterInfos({}));
    auto text = base::fs::ReadFile(counter);
    starts = text.ok() ? static_cast<double>(base::Count(*text, "\n")) : -1;
  }
  setenv("PATH", path.c_str(), 1);
  (void)base::fs::RemoveAll(*dir);
  state.counters["processes"] = starts;
  state.counters["queues"] = kQueues;
}
BENCHMARK(BM_DiscoveryProcesses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
