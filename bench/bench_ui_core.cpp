// The toolkit runtime's frame on a steady 2,000-element view: build, commit
// and prune, against the anchor of building the same tree from heap nodes
// with one hash-map lookup each. Also the whole frame with layout and paint,
// the allocations of a steady frame (of raw nodes, and of 400 rows built
// through the public API), the paint-only frame and the size of a node.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "bench/quiet_window.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/testkit/headless_host.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int rows = 100, perRow = 19;  // with the row boxes: 2,000 elements

// A host that presents nothing, so the figures are the runtime's own.
using bench::quietHost;

void steadyView(ui::context& c) {
  for (int r = 0; r < rows; ++r) {
    ui::node* row = c.newElement(ui::kindBox);
    row->row = true;
    row->height = {20, ui::unit::points};
    row->Children([&] {
      for (int i = 0; i < perRow; ++i) {
        ui::node* n = c.newElement(ui::kindBox);
        n->width = {10, ui::unit::points};
        n->bg = {10, 20, 30, 255};
      }
    });
  }
}

struct heapNode {
  uint64_t id = 0;
  float w = 0, h = 0;
  std::vector<std::unique_ptr<heapNode>> children;
  void* st = nullptr;
};

struct heapState {
  uint64_t seen = 0;
};

// The anchor: the same tree of individually allocated nodes, each looking
// up its retained record once.
double anchorFrameNs(std::unordered_map<uint64_t, heapState>& states, uint64_t frame) {
  auto start = std::chrono::steady_clock::now();
  auto root = std::make_unique<heapNode>();
  uint64_t id = 1;
  for (int r = 0; r < rows; ++r) {
    auto row = std::make_unique<heapNode>();
    row->id = ++id;
    row->st = &states[row->id];
    for (int i = 0; i < perRow; ++i) {
      auto n = std::make_unique<heapNode>();
      n->id = ++id;
      auto& s = states[n->id];
      s.seen = frame;
      n->st = &s;
      row->children.push_back(std::move(n));
    }
    root->children.push_back(std::move(row));
  }
  benchmark::DoNotOptimize(root.get());
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

double anchorNs() {
  std::unordered_map<uint64_t, heapState> states;
  double best = 1e18;
  for (int i = 0; i < 200; ++i) best = std::min(best, anchorFrameNs(states, uint64_t(i)));
  return best;
}

void BM_AnchorHeapTree(benchmark::State& state) {
  std::unordered_map<uint64_t, heapState> states;
  uint64_t frame = 0;
  for (auto _ : state) anchorFrameNs(states, ++frame);
}
BENCHMARK(BM_AnchorHeapTree);

// Runs the benchmark's full frames on rt once it has reached its steady
// state (the caches that let go of what 30 frames did not use have settled
// by then); sets allocs_per_frame and best_us and gives the best time in ns.
double steadyFrames(benchmark::State& state, ui::engine& rt) {
  for (int i = 0; i < 40; ++i) rt.runFrame();
  long allocs = 0;
  double best = 1e18;
  for (auto _ : state) {
    long before = allocations.load();
    auto start = std::chrono::steady_clock::now();
    rt.runFrame();
    best = std::min(best, double((std::chrono::steady_clock::now() - start).count()));
    allocs += allocations.load() - before;
  }
  state.counters["allocs_per_frame"] = double(allocs) / double(state.iterations());
  state.counters["best_us"] = best / 1000;
  return best;
}

void BM_UIFullFrame(benchmark::State& state) {
  auto host = std::make_shared<quietHost>();
  auto rt = ui::newRuntime(steadyView, host);
  double best = steadyFrames(state, *rt);
  double anchor = anchorNs();
  state.counters["anchor_us"] = anchor / 1000;
  state.counters["ratio"] = best / anchor;
  state.counters["sizeof_node"] = double(sizeof(ui::node));
}
BENCHMARK(BM_UIFullFrame);

// 400 rows of a text and a button with a click handler, built through the
// public API with labels too long to sit inside a string: what an
// application's list page builds.
constexpr int publicRows = 400;

void publicView(ui::Context& c) {
  ui::Column(c).Children([&] {
    for (int r = 0; r < publicRows; ++r) {
      ui::Row(c).Gap(8).Children([&] {
        ui::Text(c, "Warehouse label printer, bay 7");
        ui::Button(c, "Print a test label now").OnClick([] {});
      });
    }
  });
}

// The allocations of a steady frame through the public API (aim 0) and its
// time.
void BM_UIPublicFrame(benchmark::State& state) {
  auto host = std::make_shared<quietHost>();
  host->w = 800;
  host->h = 600;
  std::shared_ptr<ui::Content> content = ui::View(publicView);
  auto rt = ui::newRuntime([&](ui::context& c) { content->view(c); }, host);
  steadyFrames(state, *rt);
}
BENCHMARK(BM_UIPublicFrame);

using clk = std::chrono::steady_clock;

double since(clk::time_point start, clk::time_point end) {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
}

// The runtime's own share of a steady frame, the part the anchor stands for:
// the build passes, the commit and the prune, each through the engine's step
// as a full frame runs it. Layout runs between build and commit, untimed, so
// that the commit stores real boxes; painting changes no state and is left
// out.
void BM_UIBuildCommitPrune(benchmark::State& state) {
  auto host = std::make_shared<quietHost>();
  auto rt = ui::newRuntime(steadyView, host);
  for (int i = 0; i < 5; ++i) rt->runFrame();
  ui::HostSize s = host->size();
  long allocs = 0;
  double best = 1e18, bestBuild = 1e18, bestCommit = 1e18, bestPrune = 1e18;
  for (auto _ : state) {
    long before = allocations.load();
    ++rt->frame;
    auto t0 = clk::now();
    rt->buildPasses(rt->now(), s.w, s.h);
    auto t1 = clk::now();
    ui::layoutTree(rt->c.root, s.w, s.h);
    auto t2 = clk::now();
    rt->commit(rt->c.root, s.w, s.h);
    auto t3 = clk::now();
    rt->prune();
    auto t4 = clk::now();
    rt->c.finish();
    allocs += allocations.load() - before;
    best = std::min(best, since(t0, t1) + since(t2, t4));
    bestBuild = std::min(bestBuild, since(t0, t1));
    bestCommit = std::min(bestCommit, since(t2, t3));
    bestPrune = std::min(bestPrune, since(t3, t4));
  }
  double anchor = anchorNs();
  state.counters["allocs_per_frame"] = double(allocs) / double(state.iterations());
  state.counters["best_us"] = best / 1000;
  state.counters["build_us"] = bestBuild / 1000;
  state.counters["commit_us"] = bestCommit / 1000;
  state.counters["prune_us"] = bestPrune / 1000;
  state.counters["anchor_us"] = anchor / 1000;
  state.counters["ratio"] = best / anchor;  // aim: at most 1.0
}
BENCHMARK(BM_UIBuildCommitPrune);

void BM_UIPaintOnlyFrame(benchmark::State& state) {
  auto host = std::make_shared<quietHost>();
  auto rt = ui::newRuntime(steadyView, host);
  for (int i = 0; i < 5; ++i) rt->runFrame();
  double best = 1e18;
  for (auto _ : state) {
    rt->redraw = true;
    auto start = std::chrono::steady_clock::now();
    rt->surfaceFrame();
    best = std::min(best, double((std::chrono::steady_clock::now() - start).count()));
  }
  // The full frame of the same tree, in the same run, for the ratio.
  double full = 1e18;
  for (int i = 0; i < 100; ++i) {
    auto start = clk::now();
    rt->runFrame();
    full = std::min(full, since(start, clk::now()));
  }
  state.counters["best_us"] = best / 1000;
  state.counters["full_frame_us"] = full / 1000;
  state.counters["ratio_to_full_frame"] = best / full;  // aim: at most 0.2
}
BENCHMARK(BM_UIPaintOnlyFrame);

}  // namespace
