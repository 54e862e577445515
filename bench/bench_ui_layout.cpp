// The layout pass on steady trees: a dashboard shape (rows and columns
// nested 6 deep with padding, gaps, English and Chinese text leaves, a grid
// of 200 items and attached popovers) at 2,000 and 10,000 nodes, and 10,000
// fixed-size boxes. Anchor: one plain recursive pass over the same nodes,
// sizing from fixed sizes and premeasured leaf widths and writing positions.
// Also the allocations of a steady layout.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "bench/quiet_window.h"
#include "bench/ratio.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/grid.h"
#include "qelo/ui/layout.h"
#include "qelo/internal/text/system.h"
#include "qelo/ui/testkit/headless_host.h"

namespace {

// Counts calls to the operator new below, so that layoutSteady can subtract two readings taken
// around a pass. Relaxed order is enough because no other data is published through the count.
std::atomic<long> allocations{0};

}  // namespace

// Replaces the global allocator for the whole program. The default array form forwards here and is
// counted too; over-aligned allocations go through a separate form and are not. Zero bytes become
// one because malloc(0) may return null, which would be taken for a failure here.
void* operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory comes from malloc above, so both deletes must hand it to free; change one side and the
// other has to follow.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using ui::node;

ui::length pt(float v) { return {v, ui::unit::points}; }

using bench::quietHost;

// Nested rows and columns, 6 deep, with text leaves; count grows to target.
void nest(ui::context& c, int depth, int& count, int target) {
  // count is shared by reference across the recursion, so once it reaches target the loops at
  // every depth stop. Uncut, one depth-1 box holds 364 nodes (1 + 3 + 9 + 27 + 81 + 243), so a
  // budget of 400 gives one whole subtree and 36 nodes of a second.
  for (int i = 0; i < 3 && count < target; ++i) {
    node* n = c.newElement(depth == 6 ? ui::kindText : ui::kindBox);
    ++count;
    if (depth == 6) {
      n->text = i % 2 ? "Queue paused" : "打印机已暂停";
      continue;
    }
    n->row = depth % 2 == 0;
    if (n->row) n->align = ui::AlignCenter;
    n->pad = {4, 6, 4, 6};
    n->gapX = n->gapY = 4;
    if (i == 0) n->grow = 1, n->basis = {0, ui::unit::percent};
    n->Children([&] { nest(c, depth + 1, count, target); });
  }
}

void dashboard(ui::context& c, int target) {
  int count = 0;
  node* grid = c.newElement(ui::kindBox);
  ui::nodeGrid(grid);
  ui::nodeColumns(grid, 8);
  grid->Children([&] {
    for (int i = 0; i < 200; ++i) {
      node* n = c.newElement(ui::kindBox);
      n->height = pt(12);
      // Items 0, 17, 34 and so on up to 187 span two columns, 12 in all, so the 200 items take 212
      // cells.
      if (i % 17 == 0) ui::nodeColumnSpan(n, 2);
    }
  });
  // The grid and its 200 items, added by hand because the loop above leaves count alone.
  count += 201;
  node* target0 = grid->first;
  // A full round adds a column, 400 nested nodes and a popover. For 2,000 the count runs 201, 603,
  // 1,005, 1,407, 1,809; the last round is cut at 2,000 and its popover makes 2,001, so the tree
  // can pass the target by one.
  while (count < target) {
    node* col = c.newElement(ui::kindBox);
    ++count;
    col->Children([&] {
      nest(c, 1, count, std::min(target, count + 400));
      node* pop = c.newElement(ui::kindBox);
      ++count;
      pop->flags |= ui::flagAbsolute;
      pop->attach = 1 + 9 * 7 + 1;
      pop->popover = target0;
      pop->width = pt(120), pop->height = pt(40);
    });
  }
}

void boxes(ui::context& c, int target) {
  // A row and its 19 boxes make 20 nodes, so 10,000 gives 500 rows; a target that is not a
  // multiple of 20 is rounded down.
  for (int r = 0; r < target / 20; ++r) {
    node* row = c.newElement(ui::kindBox);
    row->row = true;
    row->height = pt(10);
    row->Children([&] {
      for (int i = 0; i < 19; ++i) {
        node* n = c.newElement(ui::kindBox);
        n->width = pt(10), n->height = pt(10);
      }
    });
  }
}

struct window {
  std::shared_ptr<quietHost> host = std::make_shared<quietHost>();
  std::unique_ptr<ui::engine> rt;
  window(void (*view)(ui::context&, int), int n, bool first = true) {
    // The size must be set before the first frame, and has to match the 1200 by 800 that
    // layoutSteady passes to layoutTree.
    host->w = 1200, host->h = 800;
    // view and n are captured by copy because the engine calls this after the constructor's
    // parameters are gone.
    rt = ui::newRuntime([=](ui::context& c) { view(c, n); }, host);
    if (first) rt->runFrame();
  }
  node* root() { return rt->c.root; }
};

// A fresh pass starts every node's caches empty, as a rebuilt tree does.
void resetCaches(node* n) {
  n->nmeasure = 0;
  n->leafOK = false;
  n->intrOK = 0;
  n->tl.reset();
  for (node* c = n->first; c; c = c->next) resetCaches(c);
}

text::System& textOf(ui::engine& e) { return e.text ? *e.text : text::Shared(); }

void layoutSteady(benchmark::State& state, void (*view)(ui::context&, int)) {
  window w(view, int(state.range(0)));
  long before = 0, after = 0;
  // Read after the window's first frame, so the text layouts of that frame stay out of the
  // difference.
  uint64_t made = textOf(*w.rt).LayoutsMade();
  for (auto _ : state) {
    state.PauseTiming();
    resetCaches(w.root());
    // Overwritten in each iteration, so the allocations counter reports the last pass alone, while
    // textLayouts adds up over all iterations.
    before = allocations.load();
    state.ResumeTiming();
    ui::layoutTree(w.root(), 1200, 800);
    after = allocations.load();
  }
  state.counters["allocations"] = double(after - before);
  state.counters["textLayouts"] = double(textOf(*w.rt).LayoutsMade() - made);
}

// Context: the first frame of a new window (build, layout, commit); its
// nodes start with empty caches, the process's text cache is warm after the
// first iteration.
void BM_Layout_Cold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto w = std::make_unique<window>(dashboard, int(state.range(0)), false);
    state.ResumeTiming();
    w->rt->runFrame();
    state.PauseTiming();
    // Destroyed while the clock is paused; left to the end of the scope, the teardown would be
    // timed.
    w.reset();
    state.ResumeTiming();
  }
}

// Context: hit tests of a pointer against 2,000 entries from the top down,
// each under 5 clipping ancestors.
void clipped(ui::context& c, int n) {
  // A lambda cannot name itself, so it is passed in as self. Depths 0 to 4 give the five nested
  // clips, and the n entries go into the innermost.
  auto clip = [&](int depth, auto& self) -> void {
    node* b = c.newElement(ui::kindBox);
    b->flags |= ui::flagClipX | ui::flagClipY;
    b->radius = {6, 6, 6, 6};
    b->pad = {2, 2, 2, 2};
    b->Children([&] {
      if (depth < 4) return self(depth + 1, self);
      for (int i = 0; i < n; ++i) {
        node* k = c.newElement(ui::kindBox);
        k->width = pt(float(4 + i % 7)), k->height = pt(4);
        k->flags |= ui::flagClicks;
      }
    });
  };
  clip(0, clip);
}

void BM_HitTest(benchmark::State& state) {
  window w(clipped, int(state.range(0)));
  ui::engine& e = *w.rt;
  int found = 0;
  for (auto _ : state) {
    // Testing before the decrement lets the unsigned index stop at 0 and skips an empty list.
    // There is no early exit on a match, so an iteration tests all entries.
    for (size_t i = e.hits.size(); i-- > 0;) {
      const ui::hit& h = e.hits[i];
      if (e.contains(h.st, h.r, 1190, 790)) ++found;
    }
  }
  benchmark::DoNotOptimize(found);
  state.counters["entries"] = double(e.hits.size());
}

// The anchor: one visit per node; sizes from fixed sizes or premeasured leaf
// widths, sum along, largest across, gaps and padding; positions written.
std::pair<float, float> plain(node* n) {
  if (!n->first) {
    float w = n->width.u == ui::unit::points ? n->width.v : n->leaf[0];
    float h = n->height.u == ui::unit::points ? n->height.v : 14;
    n->w = w, n->h = h;
    return {w, h};
  }
  float along = 0, across = 0;
  int k = 0;
  for (node* c = n->first; c; c = c->next, ++k) {
    auto [w, h] = plain(c);
    c->x = n->pad[3] + (n->row ? along : 0);
    c->y = n->pad[0] + (n->row ? 0 : along);
    // The gap is added for every child but the first: three children 10 wide with a gap of 4 sum
    // to 10 + 14 + 14 = 38.
    along += (n->row ? w : h) + (k ? (n->row ? n->gapX : n->gapY) : 0);
    across = std::max(across, n->row ? h : w);
  }
  float w = (n->row ? along : across) + n->pad[1] + n->pad[3], h = (n->row ? across : along) + n->pad[0] + n->pad[2];
  n->w = w, n->h = h;
  return {w, h};
}

void anchor(benchmark::State& state, void (*view)(ui::context&, int)) {
  // The window's first frame has to run before plain, which reads the leaf widths it measured.
  window w(view, int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(plain(w.root()));
}

void BM_Layout_Dashboard(benchmark::State& s) { layoutSteady(s, dashboard); }
void BM_Anchor_Dashboard(benchmark::State& s) { anchor(s, dashboard); }
void BM_Layout_Boxes(benchmark::State& s) { layoutSteady(s, boxes); }
void BM_Anchor_Boxes(benchmark::State& s) { anchor(s, boxes); }

BENCHMARK(BM_Layout_Dashboard)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Anchor_Dashboard)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Layout_Boxes)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Anchor_Boxes)->Arg(10000)->Unit(benchmark::kMicrosecond);
// A fixed iteration count becomes part of the benchmark's name, so main must look it up as
// "BM_Layout_Cold/2000/iterations:5".
BENCHMARK(BM_Layout_Cold)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HitTest)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter r;
  benchmark::RunSpecifiedBenchmarks(&r);
  auto ratio = [&](const char* a, const char* b) { return r.times[a] / r.times[b]; };
  auto us = [&](const char* a) { return r.times[a]; };
  std::printf("\n%-22s %12s %12s %8s %s\n", "steady layout", "ours (us)", "anchor (us)", "ratio", "target");
  std::printf("%-22s %12.1f %12.1f %7.1fx <= 30x\n", "dashboard 2,000", us("BM_Layout_Dashboard/2000"),
              us("BM_Anchor_Dashboard/2000"), ratio("BM_Layout_Dashboard/2000", "BM_Anchor_Dashboard/2000"));
  std::printf("%-22s %12.1f %12.1f %7.1fx <= 30x\n", "dashboard 10,000", us("BM_Layout_Dashboard/10000"),
              us("BM_Anchor_Dashboard/10000"), ratio("BM_Layout_Dashboard/10000", "BM_Anchor_Dashboard/10000"));
  std::printf("%-22s %12.1f %12.1f %7.1fx\n", "boxes 10,000", us("BM_Layout_Boxes/10000"), us("BM_Anchor_Boxes/10000"),
              ratio("BM_Layout_Boxes/10000", "BM_Anchor_Boxes/10000"));
  // Five times the nodes, so 5.5x allows a tenth above linear growth.
  std::printf("dashboard 10,000 over 2,000: %.2fx (target <= 5.5x)\n",
              ratio("BM_Layout_Dashboard/10000", "BM_Layout_Dashboard/2000"));
  std::printf("first frame, dashboard 2,000: %.1f ms; hit tests of 2,000 entries under 5 clips: %.1f us\n",
              us("BM_Layout_Cold/2000/iterations:5"), us("BM_HitTest/2000"));
  benchmark::Shutdown();
}
