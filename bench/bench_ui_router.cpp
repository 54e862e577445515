// The router: resolving and matching one navigation against base::Url
// parsing and resolving the same strings, and a frame during a page slide
// against a steady frame of the same page.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "base/url.h"
#include "bench/ratio.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/router.h"
#include "qelo/ui/testkit/headless_host.h"
#include "qelo/ui/testkit/manual_clock.h"

namespace {

// Navigations from /users/7 as an application writes them.
const char* const refs[] = {"details", "../orgs/acme/printers/12?tab=jobs", "/files/a/b/c", "?tab=2"};
constexpr int refCount = 4;
const char* const patterns[] = {"/users/{id}", "/orgs/{org}/printers/{id}", "/files/{path...}", "/users/{id}/{view}"};

void BM_RouterNavigate(benchmark::State& state) {
  ui::Router nav;
  nav.Push("/users/7");
  int i = 0;
  for (auto _ : state) {
    // Resolving against /users/7 each time: the replaced entry is put back.
    nav.Replace(refs[i]);
    ui::Route r;
    r.segments = nav.entries[size_t(nav.at)]->segments;
    for (const char* p : patterns) {
      if (r.Match(p)) break;
    }
    benchmark::DoNotOptimize(r.params);
    nav.Replace("/users/7");
    i = (i + 1) % refCount;
  }
}
BENCHMARK(BM_RouterNavigate);

void BM_UrlResolve(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    // Two navigations' worth, as above: there and back again.
    auto from = base::ParseUrl("/users/7");
    auto there = from->Parse(refs[i]);
    benchmark::DoNotOptimize(there->String());
    auto here = base::ParseUrl(there->String());
    auto back = here->Parse("/users/7");
    benchmark::DoNotOptimize(back->String());
    i = (i + 1) % refCount;
  }
}
BENCHMARK(BM_UrlResolve);

// A window of 400 x 300 points whose router pages hold 200 boxes each; the
// host draws every frame with the software rasteriser.
struct routedWindow {
  std::shared_ptr<ui::testkit::HeadlessHost> host = std::make_shared<ui::testkit::HeadlessHost>();
  ui::testkit::ManualClock clk;
  ui::Router nav;
  std::shared_ptr<ui::Content> content;
  std::unique_ptr<ui::engine> rt;

  routedWindow() {
    host->w = 400;
    host->h = 300;
    nav.Push("/list");
    content = ui::View([this](ui::Context& c) { view(c); });
    rt = ui::newRuntime([this](ui::context& c) { content->view(c); }, host, &clk);
    rt->runFrame();
  }
  void view(ui::Context& c) {
    nav.View(c, [&](ui::Route& r) {
      ui::Color tint = r.Match("/list") ? ui::Color{30, 60, 200, 255} : ui::Color{220, 40, 40, 255};
      ui::Column(c).Fill().Gap(1).Children([&] {
        for (int row = 0; row < 20; ++row) {
          ui::Row(c).Height(13).Gap(1).Children([&] {
            for (int i = 0; i < 10; ++i) ui::Column(c).Width(38).FillHeight().Background(tint).Radius(3);
          });
        }
      });
    });
  }
  void frame() {
    clk.Advance(std::chrono::milliseconds(1));
    rt->runFrame();
  }
};

void BM_SteadyFrame(benchmark::State& state) {
  routedWindow w;
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_SteadyFrame)->Unit(benchmark::kMicrosecond);

void BM_SlideFrame(benchmark::State& state) {
  routedWindow w;
  // A slide long enough to last the whole run.
  w.nav.Animation = std::make_shared<ui::Animation>(ui::Animation{.Duration = std::chrono::hours(1)});
  w.nav.Push("/list/item");
  w.frame();
  for (auto _ : state) w.frame();
  state.counters["leaving"] = w.nav.view.leaving ? 1 : 0;
}
BENCHMARK(BM_SlideFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable({
      {"navigate vs base::Url", "BM_RouterNavigate", "BM_UrlResolve", 2.0},
      {"slide vs steady frame", "BM_SlideFrame", "BM_SteadyFrame", 2.2},
  });
  benchmark::Shutdown();
  return 0;
}
