// A console reporter that also keeps each run's real time per iteration and
// its counters, so that a benchmark's main can print its figures beside their
// anchors' and the ratios:
//
//   bench::RatioReporter reporter;
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   double ratio = reporter.times["BM_Ours"] / reporter.times["BM_Anchor"];
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      times[r.benchmark_name()] = r.GetAdjustedRealTime();
      for (const auto& [name, c] : r.counters) counters[name] = c.value;
    }
  }

  std::map<std::string, double> times;     // by benchmark name, in the run's time unit
  std::map<std::string, double> counters;  // by counter name, the last run's value
};

}  // namespace bench
