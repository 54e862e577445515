// Printer discovery against a private cupsd with 20 raw queues whose socket
// devices all answer: the wall time of one discovery, and how many CUPS tool
// processes it starts (counted once through wrappers on PATH).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"
#include "pkg/agentcore/discovery.h"
#include "testsupport/cups_printers.h"
#include "testsupport/scoped_env.h"

namespace {

constexpr int kQueues = 20;

// One scheduler for every benchmark of the run, stopped when the program ends:
// kQueues queues on one printer.
const base::Result<std::unique_ptr<testsupport::CupsPrinters>>& withQueues() {
  static const auto cups = [] {
    std::vector<std::string> queues;
    for (int i = 0; i < kQueues; ++i) queues.push_back(base::Sprintf("Queue_%02d", i));
    return testsupport::CupsPrinters::Start(queues, 1);
  }();
  return cups;
}

void BM_DiscoverPrinters(benchmark::State& state) {
  if (!withQueues().ok()) {
    state.SkipWithError(withQueues().error().Text().c_str());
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
  if (!withQueues().ok()) {
    state.SkipWithError(withQueues().error().Text().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(agentcore::listSystemPrinterInfos());
}
BENCHMARK(BM_ListSystemPrinters)->Unit(benchmark::kMillisecond)->UseRealTime();

// One discovery with lpstat and lpoptions behind wrappers that count their starts.
void BM_DiscoveryProcesses(benchmark::State& state) {
  if (!withQueues().ok()) {
    state.SkipWithError(withQueues().error().Text().c_str());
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
  testsupport::ScopedEnv env;
  env.Set("PATH", *dir + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
  double starts = 0;
  for (auto _ : state) {
    (void)base::fs::WriteFile(counter, "", 0644);
    benchmark::DoNotOptimize(agentcore::discoverPrinterInfos({}));
    auto text = base::fs::ReadFile(counter);
    starts = text.ok() ? static_cast<double>(base::Count(*text, "\n")) : -1;
  }
  (void)base::fs::RemoveAll(*dir);
  state.counters["processes"] = starts;
  state.counters["queues"] = kQueues;
}
BENCHMARK(BM_DiscoveryProcesses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
