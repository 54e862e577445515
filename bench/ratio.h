// A console reporter that also keeps each run's real time per iteration and
// its counters, so that a benchmark's main can print its figures beside their
// anchors' and the ratios:
//
//   bench::RatioReporter reporter;
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   double ratio = reporter.times["BM_Ours"] / reporter.times["BM_Anchor"];
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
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

  // One line of the figures table: our run beside its anchor. A goal that is
  // a speed-up (faster) reads anchor ÷ ours, else ours ÷ anchor.
  struct Row {
    const char* what;
    const char* ours;
    const char* anchor;
    double goal;
    bool faster = false;
  };
  // Prints the rows whose runs both ran.
  void PrintTable(std::initializer_list<Row> rows) const {
    std::printf("\n%-26s %14s %14s %8s  %s\n", "", "ours", "anchor", "ratio", "goal");
    for (const Row& r : rows) {
      auto ours = times.find(r.ours);
      auto anchor = times.find(r.anchor);
      if (ours == times.end() || anchor == times.end()) continue;
      double ratio = r.faster ? anchor->second / ours->second : ours->second / anchor->second;
      std::printf("%-26s %14.3f %14.3f %7.2fx  %s %.2fx%s\n", r.what, ours->second, anchor->second, ratio,
                  r.faster ? ">=" : "<=", r.goal, r.faster ? " faster" : "");
    }
  }

  std::map<std::string, double> times;     // by benchmark name, in the run's time unit
  std::map<std::string, double> counters;  // by counter name, the last run's value
};

}  // namespace bench
