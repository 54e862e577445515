// Tables. A scroll frame of a table of 10,000 rows beside the same table of
// 100 rows: only the rows in view are built, so a frame must not grow with
// the row count. Each iteration moves the view by a few rows and runs a
// whole frame on a quiet headless host: build, layout, commit and paint.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/quiet_window.h"
#include "bench/ratio.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/list.h"
#include "qelo/ui/table.h"
#include "qelo/ui/testkit/headless_host.h"

namespace {

// The window of these frames: 480 x 320 points.
struct window : bench::quietWindow {
  explicit window(std::function<void(ui::Context&)> view) : quietWindow(std::move(view), 480, 320) {}
};

const std::vector<ui::TableColumn> columns = {
    {.Title = "Printer", .ID = "printer", .Width = 160, .Sortable = true},
    {.Title = "Status", .ID = "status", .Width = 100, .Sortable = true},
    {.Title = "Jobs", .ID = "jobs", .Align = ui::AlignEnd},
};

const char* const printers[] = {"Front desk", "Warehouse", "Label printer", "Office"};

void BM_TableScroll(benchmark::State& state) {
  int64_t n = state.range(0);
  ui::ListState s;
  ui::SortOrder sort{"printer"};
  s.Sort = &sort;
  window w([&](ui::Context& c) {
    ui::Table(c, &s, columns, n, [&](int64_t r, int64_t k) {
      if (k == 0) ui::Text(c, printers[r % 4]);
      if (k == 1) ui::Text(c, r % 3 ? "Ready" : "Paused");
      if (k == 2) ui::Textf(c, "%d", int(r));
    }).Size(480, 320);
  });
  int64_t mid = n / 2, step = 0;
  s.ScrollTo(mid, ui::AlignStart);
  w.rt->runFrame();
  for (auto _ : state) {
    step = (step + 1) % 8;
    s.ScrollTo(mid - 4 + step, ui::AlignStart);
    w.rt->runFrame();
  }
  state.counters["rows built"] = double(s.frame.rows.size());
}

}  // namespace

BENCHMARK(BM_TableScroll)->Arg(100)->Arg(10000);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable({
      {"table scroll 10k vs 100 rows", "BM_TableScroll/10000", "BM_TableScroll/100", 1.1},
  });
  return 0;
}
