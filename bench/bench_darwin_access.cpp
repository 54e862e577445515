// The accessibility update pass of the macOS backend over the stand-in, given
// a 5,000-node snapshot it has already applied, against its anchor: copying
// that snapshot, in the same run. An unchanged snapshot sends no setter and
// posts no notification; goal: at most 3 × the anchor, with zero of both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/darwin_surface.h"
#include "bench/ratio.h"
#include "qelo/internal/platform/surface.h"
#include "standin/control/access.h"

namespace {

constexpr int kNodes = 5000;
constexpr int kPerGroup = 50;

std::shared_ptr<platform::Surface> theSurface() { return bench::darwinSurface(1200, 800); }

// A window of groups, each holding buttons, text, fields, check boxes and
// sliders with labels, values and bounds, as a settings screen has.
const platform::AccessTree& snapshot() {
  static platform::AccessTree t = [] {
    platform::AccessTree t;
    t.Focus = 7;
    int group = -1;
    for (int i = 0; i < kNodes; i++) {
      platform::AccessNode n;
      n.ID = 1000 + static_cast<uint64_t>(i);
      if (i % kPerGroup == 0) {
        n.Parent = -1;
        n.Role = platform::AccessRole::Group;
        n.Label = "Section " + std::to_string(i / kPerGroup);
        group = i;
      } else {
        n.Parent = group;
        static constexpr uint8_t kRoles[] = {platform::AccessRole::Button, platform::AccessRole::Text,
                                             platform::AccessRole::TextField, platform::AccessRole::CheckBox,
                                             platform::AccessRole::Slider};
        n.Role = kRoles[i % 5];
        n.Label = "Setting number " + std::to_string(i) + " of the preferences";
        if (n.Role == platform::AccessRole::TextField) n.Value = "a value typed into field " + std::to_string(i);
        if (n.Role == platform::AccessRole::Slider) n.Max = 100, n.Now = i % 100;
        n.Description = "What setting " + std::to_string(i) + " changes";
        n.Actions = platform::ActionPress | platform::ActionFocus;
      }
      n.Bounds = {double(i % 10) * 100, double(i / 10) * 24, 96, 20};
      t.Nodes.push_back(std::move(n));
    }
    return t;
  }();
  return t;
}

void BM_UpdateUnchanged(benchmark::State& state) {
  auto s = theSurface();
  const auto& t = snapshot();
  s->UpdateAccessibility(&t);
  standin::access::Clear();
  for (auto _ : state) s->UpdateAccessibility(&t);
  state.counters["setters"] = double(standin::access::Setters().size());
  state.counters["notes"] = double(standin::access::Notes().size());
}

void BM_CopySnapshot(benchmark::State& state) {
  const auto& t = snapshot();
  for (auto _ : state) {
    platform::AccessTree copy = t;
    benchmark::DoNotOptimize(copy);
  }
}

BENCHMARK(BM_CopySnapshot)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateUnchanged)->UseRealTime()->Unit(benchmark::kMicrosecond);
void BM_CopySnapshotAgain(benchmark::State& state) { BM_CopySnapshot(state); }
BENCHMARK(BM_CopySnapshotAgain)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = reporter.times["BM_UpdateUnchanged/real_time"];
  double anchor =
      std::min(reporter.times["BM_CopySnapshot/real_time"], reporter.times["BM_CopySnapshotAgain/real_time"]);
  std::printf("unchanged %d-node pass %.1f us, snapshot copy %.1f us, ratio %.2f (goal <= 3), setters %.0f, "
              "notifications %.0f (goal 0 and 0)\n",
              kNodes, ours, anchor, anchor > 0 ? ours / anchor : 0, reporter.counters["setters"],
              reporter.counters["notes"]);
  benchmark::Shutdown();
  return 0;
}
