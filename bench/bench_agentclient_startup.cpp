// Start-up to the first frame: orvanta-agent's start-up, a fresh process
// each time under an empty home (the setup page; with "--preview" the
// dashboard), beside its anchor, the same program opening an empty window of
// the same size. A watcher in the child reports the first frame the stand-in
// presents through a pipe; the time runs from the spawn to that report.
// Medians of 10 runs, ours and the anchor alternating. Goal: under 150 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent-client/main.h"
#include "bench/agent_child.h"

namespace {

constexpr int kRuns = 10;
constexpr double kGoalMillis = 150;

// The child: orvanta-agent's main() in the role "agent" or "preview", the
// empty window in "empty"; each reports its first frame.
[[noreturn]] void runChild(const std::string& role) {
  bench::ReportFirstFrame();
  int status = role == "empty" ? bench::EmptyWindowProgram()
               : role == "preview" ? agentclient::Main({"--preview"})
                                   : agentclient::Main({});
  std::fflush(nullptr);
  std::quick_exit(status);
}

// Milliseconds from the spawn of a child in role to its first frame; -1 when
// it did not draw within 30 s.
double millisToFirstFrame(const char* role) {
  bench::child c;
  auto started = std::chrono::steady_clock::now();
  if (c.Start(role)) return -1;
  if (c.ReadLine(30 * base::Second) != "frame") return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct figures {
  std::string what;
  double ours = 0, anchor = 0;
};
std::vector<figures> table;

void BM_StartupToFirstFrame(benchmark::State& state) {
  const bool preview = state.range(0) == 1;
  std::vector<double> ours, anchor;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      ours.push_back(millisToFirstFrame(preview ? "preview" : "agent"));
      anchor.push_back(millisToFirstFrame("empty"));
    }
    if (std::min(*std::min_element(ours.begin(), ours.end()), *std::min_element(anchor.begin(), anchor.end())) < 0) {
      state.SkipWithError("a child did not present a frame within 30 s");
      return;
    }
    state.SetIterationTime(median(ours) / 1000);
  }
  figures f{preview ? "dashboard (--preview)" : "setup page", median(ours), median(anchor)};
  state.counters["ours_ms"] = f.ours;
  state.counters["anchor_ms"] = f.anchor;
  state.counters["ratio"] = f.ours / f.anchor;
  table.push_back(f);
}
BENCHMARK(BM_StartupToFirstFrame)
    ->ArgName("preview")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* role = bench::ChildRole()) runChild(role);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nstart-up to first frame, medians of %d alternating runs\n", kRuns);
  std::printf("%-24s %10s %12s %8s  %s\n", "", "ours ms", "anchor ms", "ratio", "goal");
  for (const figures& f : table) {
    std::printf("%-24s %10.1f %12.1f %7.2fx  ours < %.0f ms%s\n", f.what.c_str(), f.ours, f.anchor,
                f.ours / f.anchor, kGoalMillis, f.ours < kGoalMillis ? "" : "  (missed)");
  }
  benchmark::Shutdown();
}
