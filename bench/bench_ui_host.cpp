// The window host: attaching content to its first presented frame, the
// software presenting of a large window with one box changed, and the
// accessibility tree of a large view. Each figure stands beside its anchor:
// an empty attach plus one full frame on the recording host, the software
// renderer and PresentPixels called directly, and a plain pre-order walk
// copying the same labels.
//
// The attach figure is taken twice: on a recording connection, and on a
// framework window of the macOS backend over the stand-in (its clock in real
// time), where the anchor is an empty window's first frame plus one full
// frame of the view on the headless host.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "bench/quiet_window.h"
#include "bench/ratio.h"
#include "qelo/internal/raster/raster.h"
#include "qelo/internal/surface/conn.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/testkit/headless_host.h"
#include "qelo/ui/window_host.h"
#include "standin/control/clock.h"
#include "testsupport/ui_window.h"

namespace {

// A surface that keeps nothing: the figures are the host's own.
class nullSurface final : public platform::Surface {
 public:
  double w = 320, h = 240, scale = 1;
  long presents = 0;
  void CancelDataDrag() override {}
  platform::SurfaceNative Native() override { return {}; }
  base::Result<std::shared_ptr<platform::WebView>> NewWebView(const platform::WindowOptions*,
                                                              std::shared_ptr<platform::WindowHandler>) override {
    return platform::ErrUnsupported;
  }
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>&) override {}
  void PresentPixels(std::span<const uint8_t> p, int, int, int) override {
    presents += long(p.size() != 0);
  }
  double RefreshRate() override { return 60; }
  void RequestFrame() override {}
  void SetCursor(platform::Cursor) override {}
  void SetDropFormats(const std::vector<transfer::Format>&) override {}
  void SetTextInput(platform::TextInputState) override {}
  std::tuple<double, double, double> Size() override { return {w, h, scale}; }
  void StartDataDrag(platform::DragRequest) override {}
  void UpdateAccessibility(const platform::AccessTree*) override {}
};

void manyBoxes(ui::context& c, int n) {
  for (int i = 0; i < n; ++i) {
    ui::node* b = c.newElement(ui::kindBox);
    b->width = {8, ui::unit::points};
    b->height = {1, ui::unit::points};
    b->bg = {uint8_t(i), 20, 30, 255};
    b->label = "item";
  }
}

platform::SurfaceEvent tick() {
  platform::SurfaceEvent ev;
  ev.Kind = platform::EventFrame;
  return ev;
}

void attachAndDraw(benchmark::State& state, int elements) {
  for (auto _ : state) {
    auto surf = std::make_shared<nullSurface>();
    auto conn = std::make_shared<surface::Conn>();
    conn->Surface = surf;
    auto h = ui::attachHost(conn, [elements](ui::context& c) { manyBoxes(c, elements); });
    conn->Event(tick());
    conn->Detach();
    benchmark::DoNotOptimize(surf->presents);
  }
}

void BM_AttachToFirstFrame200(benchmark::State& state) { attachAndDraw(state, 200); }

// The stand-in has no Metal device, so every window it makes logs that it
// draws without the GPU: the line is shown the first time only.
void logEachLineOnce() {
  static std::mutex mu;
  static std::set<std::string>* seen = new std::set<std::string>;
  base::StdLogger().SetSinks({[](std::string_view line) {
    // The same line at another moment: what follows the date and time.
    size_t at = line.find("qelo:");
    std::string text(at == std::string_view::npos ? line : line.substr(at));
    {
      std::lock_guard l(mu);
      if (!seen->insert(text).second) return base::Error();
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    return base::Error();
  }});
}

// The stand-in starts with the first window; from then on its clock runs in
// real time, so the figures include the wait for the display's next tick.
void standinInRealTime() {
  static const bool once = [] {
    logEachLineOnce();
    { testsupport::UIWindow warm([](ui::Context&) {}); }
    standin::clock::SetMode(standin::clock::Mode::Realtime);
    return true;
  }();
  (void)once;
}

void windowToFirstFrame(benchmark::State& state, int elements) {
  standinInRealTime();
  for (auto _ : state) {
    testsupport::UIWindow w([elements](ui::Context& c) { manyBoxes(c.rt->c, elements); });
    if (!w.NextFrame()) state.SkipWithError("no frame");
  }
}

void BM_StandinWindowToFirstFrame200(benchmark::State& state) { windowToFirstFrame(state, 200); }
void BM_StandinWindowToFirstFrameEmpty(benchmark::State& state) { windowToFirstFrame(state, 0); }
void BM_AttachEmpty(benchmark::State& state) { attachAndDraw(state, 0); }

using bench::quietHost;

void BM_FullFrame200Headless(benchmark::State& state) {
  auto host = std::make_shared<quietHost>();
  host->w = 320;
  host->h = 240;
  auto rt = ui::newRuntime([](ui::context& c) { manyBoxes(c, 200); }, host);
  for (auto _ : state) rt->runFrame();
}

// 1440 x 900 points at scale 2, a grid of boxes of which one changes colour.
void gridScene(scene::Scene& s, int frame) {
  s.Reset(2880, 1800, {255, 255, 255, 255});
  s.Scale = 2;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      scene::Op op;
      op.Kind = scene::KindFill;
      op.Rect = {float(x * 72 + 4), float(y * 60 + 4), 64, 52};
      bool changed = x == 7 && y == 5;
      op.Color = {uint8_t(changed ? frame % 2 * 200 : 30), 80, 160, 255};
      s.Ops.push_back(op);
    }
  }
}

void BM_PresentSoftware(benchmark::State& state) {
  auto surf = std::make_shared<nullSurface>();
  surf->w = 1440;
  surf->h = 900;
  surf->scale = 2;
  auto conn = std::make_shared<surface::Conn>();
  conn->Surface = surf;
  auto h = ui::attachHost(conn, [](ui::context&) {});
  std::array<scene::Scene, 2> scenes;
  gridScene(scenes[0], 0);
  gridScene(scenes[1], 1);
  int i = 0;
  for (auto _ : state) h->presentFrame(&scenes[i++ % 2]);
  conn->Detach();
}

void BM_RenderAndPresentDirectly(benchmark::State& state) {
  nullSurface surf;
  raster::Renderer r;
  std::vector<uint8_t> bytes;
  std::array<scene::Scene, 2> scenes;
  gridScene(scenes[0], 0);
  gridScene(scenes[1], 1);
  int i = 0;
  for (auto _ : state) {
    r.Render(scenes[i++ % 2]);
    bytes.assign(r.Image.Pix.begin(), r.Image.Pix.end());
    surf.PresentPixels(bytes, r.Image.W, r.Image.H, r.Image.Stride);
  }
}

// 2,000 labelled elements in rows of 20.
void labelledView(ui::context& c) {
  for (int r = 0; r < 100; ++r) {
    ui::node* row = c.newElement(ui::kindBox);
    row->label = "row";
    row->Children([&] {
      for (int i = 0; i < 19; ++i) {
        ui::node* n = c.newElement(ui::kindBox);
        n->label = "cell " + std::to_string(i);
      }
    });
  }
}

struct accessRig {
  std::shared_ptr<quietHost> host = std::make_shared<quietHost>();
  std::unique_ptr<ui::engine> rt = ui::newRuntime(labelledView, host);
  accessRig() { rt->runFrame(); }
};

void BM_AccessTree2000(benchmark::State& state) {
  accessRig rig;
  for (auto _ : state) {
    platform::AccessTree t = rig.rt->buildAccessTree();
    benchmark::DoNotOptimize(t.Nodes.data());
  }
}

void walk(const ui::node* n, int parent, std::vector<platform::AccessNode>& out) {
  platform::AccessNode a;
  a.ID = n->id;
  a.Parent = parent;
  a.Label = n->label;
  out.push_back(std::move(a));
  int q = int(out.size()) - 1;
  for (const ui::node* ch = n->first; ch; ch = ch->next) walk(ch, q, out);
}

void BM_PreorderCopyAnchor(benchmark::State& state) {
  accessRig rig;
  for (auto _ : state) {
    std::vector<platform::AccessNode> out;
    walk(rig.rt->c.root, -1, out);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_AttachToFirstFrame200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AttachEmpty)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StandinWindowToFirstFrame200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StandinWindowToFirstFrameEmpty)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FullFrame200Headless)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentSoftware)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderAndPresentDirectly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AccessTree2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreorderCopyAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto t = rep.times;
  double attach = t["BM_AttachToFirstFrame200"];
  double anchor = t["BM_AttachEmpty"] + t["BM_FullFrame200Headless"];
  std::printf("attach to first frame, 200 elements: %.1f us; empty attach + one frame: %.1f us; ratio %.2f "
              "(goal <= 2, and under 150 ms)\n",
              attach, anchor, attach / anchor);
  double standin = t["BM_StandinWindowToFirstFrame200/real_time"];
  double standinAnchor = t["BM_StandinWindowToFirstFrameEmpty/real_time"] + t["BM_FullFrame200Headless"];
  std::printf("stand-in window to first frame, 200 elements: %.1f us; empty window + one headless frame: %.1f us; "
              "ratio %.2f (goal <= 2, and under 150 ms)\n",
              standin, standinAnchor, standin / standinAnchor);
  std::printf("software present 1440x900@2, one box changed: %.1f us; render + PresentPixels: %.1f us; ratio %.2f "
              "(goal <= 1.1)\n",
              t["BM_PresentSoftware"], t["BM_RenderAndPresentDirectly"],
              t["BM_PresentSoftware"] / t["BM_RenderAndPresentDirectly"]);
  std::printf("accessibility tree, 2000 elements: %.1f us; pre-order copy: %.1f us; ratio %.2f (goal <= 3)\n",
              t["BM_AccessTree2000"], t["BM_PreorderCopyAnchor"],
              t["BM_AccessTree2000"] / t["BM_PreorderCopyAnchor"]);
  return 0;
}
