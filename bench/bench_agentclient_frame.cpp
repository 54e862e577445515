// The agent window on its dashboard (connected, three recent jobs shown of
// five, an update on offer), redrawn through the controller's update with
// nothing changed, as a service event that changes nothing redraws it: one
// whole frame (build, layout, paint into the display list) beside the
// software renderer drawing that frame's display list in full, the anchor;
// and the allocations of such a frame after warm-up. main prints the ratios
// and the allocations beside their aims.
#include "bench/count_allocs.h"
#include "bench/quiet_window.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent-client/app.h"
#include "agent-client/native_images.h"
#include "agent-client/native_ui.h"
#include "base/format.h"
#include "base/time.h"
#include "bench/ratio.h"
#include "qelo/internal/raster/raster.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/testkit/manual_clock.h"

namespace {

using agentclient::AgentConfig;
using agentclient::StatusUpdate;

constexpr float width = 900, height = 640;

// A configured, connected agent with five recent jobs; the window only reads.
class steadyService final : public agentclient::appService {
 public:
  void setEventSink(agentclient::EventSink) override {}
  StatusUpdate GetStatus() override {
    StatusUpdate s{.Configured = true,
                   .Connected = true,
                   .ComputerID = "cmp_7f3a9c2e41d84b0f",
                   .Hostname = "studio-mac.local",
                   .Printers = 3,
                   .JobsTotal = 128};
    const base::Time at = base::Date(2026, 12, 15, 9, 5, 7, 0, base::Location::UTC());
    for (int i = 0; i < 5; i++) {
      s.RecentJobs.push_back({.JobID = base::Sprintf("job_%d_shipping_label", 1024 - i),
                              .PrinterName = i % 2 ? "Office_Raw" : "Warehouse_Zebra",
                              .Status = i == 1 ? "failed" : "completed",
                              .ReasonCode = i == 1 ? "PAPER_OUT" : "",
                              .Message = i == 1 ? "The printer is out of labels." : "",
                              .Copies = 1 + i,
                              .FinishedAt = at.Add(-int64_t(i) * base::Minute)});
    }
    return s;
  }
  std::vector<agentclient::LogEntry> GetLogs() override { return {}; }
  AgentConfig GetConfig() override {
    return {.Server = "https://api.orvanta.io", .Hostname = "studio-mac.local", .PrintEngineStatus = "ready"};
  }
  std::string server() override { return "https://api.orvanta.io"; }
  std::string hostname() override { return "studio-mac.local"; }
  base::Error ConfigureAuth(const std::string&, const std::string&, const std::string&, const std::string&,
                            const std::string&, const std::string&) override {
    return {};
  }
  void RestartAgent() override {}
  base::Error SetServer(const std::string&) override { return {}; }
  base::Error SetLocalPrintEnabled(bool) override { return {}; }
  base::Error SetVirtualFilePrinterEnabled(bool) override { return {}; }
  base::Error SetLaunchAtLoginEnabled(bool) override { return {}; }
  base::Error clearAuthState(const std::string&) override { return {}; }
  base::Result<agentclient::UpdateCheckResult> CheckForUpdates() override {
    return agentclient::UpdateCheckResult{};
  }
  base::Error StartSelfUpdate() override { return {}; }
};

// The window's content on a host that presents nothing, at the given
// backing scale; update runs the function and then the frame it asks for,
// as the window's update operation does on the main thread.
struct dashboard {
  std::shared_ptr<bench::quietHost> host = std::make_shared<bench::quietHost>();
  ui::testkit::ManualClock clk;
  std::shared_ptr<agentclient::nativeUI> ui;
  std::shared_ptr<ui::Content> content;
  std::unique_ptr<ui::engine> rt;

  explicit dashboard(float scale) {
    agentclient::prepareNativeImages();
    ui = agentclient::newNativeUI(std::make_shared<steadyService>(), false);
    ui->language = "English";
    ui->page = "dashboard";
    ui->updateResult = agentclient::UpdateCheckResult{.LatestVersion = "0.1.59", .UpdateAvailable = true};
    host->w = width;
    host->h = height;
    host->scale = scale;
    content = ui::View([u = ui.get()](ui::Context& c) { u->view(c); });
    rt = ui::newRuntime([this](ui::context& c) { content->view(c); }, host, &clk);
    ui->update = [this](std::function<void()> fn) {
      fn();
      rt->runFrame();
    };
    rt->event({.Kind = platform::EventFocusIn});
    for (int i = 0; i < 4; i++) redraw();
  }

  void redraw() {
    ui->update([] {});
  }
};

void BM_DashboardFrame(benchmark::State& state) {
  dashboard d(float(state.range(0)));
  int64_t allocs = 0;
  for (auto _ : state) {
    int64_t before = bench::Allocations();
    d.redraw();
    allocs += bench::Allocations() - before;
  }
  state.counters[base::Sprintf("allocs_per_frame_x%d", state.range(0))] =
      double(allocs) / double(state.iterations());
}

void BM_RasterDashboard(benchmark::State& state) {
  dashboard d(float(state.range(0)));
  raster::Image img;
  img.Resize(d.rt->scene.Width, d.rt->scene.Height);
  for (auto _ : state) {
    raster::Render(&img, &d.rt->scene);
    benchmark::DoNotOptimize(img.Pix.data());
  }
}

BENCHMARK(BM_DashboardFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RasterDashboard)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // ORVANTA_TRACE_ALLOCS=1 prints the stack of every allocation of one
  // steady frame, to find where a frame allocates.
  if (std::getenv("ORVANTA_TRACE_ALLOCS")) {
    dashboard d(2);
    bench::traceAllocations = true;
    d.redraw();
    bench::traceAllocations = false;
    return 0;
  }
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable({
      {"dashboard frame, scale 1", "BM_DashboardFrame/1", "BM_RasterDashboard/1", 1.0},
      {"dashboard frame, scale 2", "BM_DashboardFrame/2", "BM_RasterDashboard/2", 1.0},
  });
  for (const char* c : {"allocs_per_frame_x1", "allocs_per_frame_x2"}) {
    if (reporter.counters.count(c)) std::printf("dashboard %s: %.1f (aim 0)\n", c, reporter.counters[c]);
  }
  return 0;
}
