/*
 * Checks rules that must hold for arbitrary trees instead of exact pictures. For each of 60 seeds
 * the same random tree is built in two frames, which must agree. Then boxes with children are
 * measured and committed, and predicted window positions are compared with the placed ones. These
 * later checks work on the nodes of the second frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qelo/ui/grid.h"
#include "qelo/ui/layout_testing.h"

namespace ui {
namespace {

using namespace layouttest;

// A seeded random tree: rows, columns, wrapping rows, grids with spans,
// absolute and attached children, percent lengths, automatic margins and
// English and Chinese text leaves.
struct randomTree {
  std::mt19937 rng;
  std::vector<node*> all;
  explicit randomTree(uint32_t seed) : rng(seed) {}

  // The engine's sequence is fixed by the standard, and taking a remainder avoids the library's
  // distributions, whose results may differ between implementations, so a seed names one tree. n
  // must not be 0.
  int pick(int n) { return int(rng() % uint32_t(n)); }
  length anyLength() {
    switch (pick(4)) {
      case 0: return pt(float(5 + pick(120)));
      case 1: return pc(float(10 + pick(90)));
      default: return {};
    }
  }
  void build(context& c, int depth) {
    // Stops below the fourth level. With at most 4 children a box, a tree has no more than 4 + 16
    // + 64 + 256 = 340 nodes.
    int kids = depth > 3 ? 0 : pick(5);
    for (int i = 0; i < kids; ++i) {
      int what = pick(10);
      if (what == 0) {
        all.push_back(el(c, kindText, [&](node* n) {
          n->text = pick(2) ? "Printer queue paused" : "打印机队列已暂停";
          n->noWrap = pick(4) == 0;
        }));
        continue;
      }
      all.push_back(box(c, [&](node* n) {
        switch (pick(4)) {
          case 0: makeRow(n); break;
          case 1: makeRow(n), n->wrap = true; break;
          case 2:
            nodeGrid(n);
            nodeColumns(n, pick(4));
            break;
          default: break;
        }
        n->width = anyLength();
        n->height = anyLength();
        if (pick(4) == 0) n->maxH = pc(50);
        if (pick(3) == 0) makeGrow(n, float(1 + pick(2)));
        n->gapX = float(pick(3) * 4), n->gapY = float(pick(3) * 3);
        n->pad = {float(pick(4)), float(pick(4)), float(pick(4)), float(pick(4))};
        if (pick(6) == 0) n->margin[3] = n->margin[1] = unbounded;
        n->justify = Align(pick(8));
        n->alignContent = Align(pick(8));
        if (n->parent->grid) {
          nodeColumnSpan(n, pick(3) - 1);
          nodeRowSpan(n, pick(2));
        }
        if (pick(8) == 0) {
          n->flags |= flagAbsolute;
          n->inset[pick(4)] = anyLength();
          if (pick(2)) n->attach = attachment(1 + pick(81));
          // A box joins all only after its children are built, so the chosen target is neither
          // this node nor one of its ancestors.
          if (n->attach && !all.empty() && pick(2)) n->popover = all[size_t(pick(int(all.size())))];
        }
      }, [&] { build(c, depth + 1); }));
    }
  }
};

bool sane(const node* n) { return std::isfinite(n->w) && std::isfinite(n->h) && n->w >= 0 && n->h >= 0; }

TEST(LayoutProperties, RandomTrees) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    Tree t(400, 300);
    auto frame = [&] {
      randomTree r(seed);
      t.frame([&](context& c) { r.build(c, 0); });
      return r.all;
    };
    std::vector<node*> nodes = frame();
    EXPECT_TRUE(t.rt().flex.items.empty() && t.rt().flex.lines.empty());
    EXPECT_TRUE(t.rt().grid.items.empty() && t.rt().grid.f.empty() && t.rt().grid.cs.empty());
    std::vector<Rect> boxes;
    for (node* n : nodes) {
      EXPECT_TRUE(sane(n)) << n->w << " x " << n->h;
      boxes.push_back({n->x, n->y, n->w, n->h});
    }
    nodes = frame();
    for (size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_EQ(nodes[i]->x, boxes[i].X) << "an identical frame lays out identically";
      EXPECT_EQ(nodes[i]->w, boxes[i].W);
      EXPECT_EQ(nodes[i]->h, boxes[i].H);
    }
    // Measuring gives the size that committing uses.
    for (node* n : nodes) {
      if (n->kind != kindBox || !n->first) continue;
      // These trees set no borders, so padding alone separates a box from its content; a box
      // smaller than its padding gives 0.
      float cw = std::max(0.0f, n->w - n->pad[1] - n->pad[3]), ch = std::max(0.0f, n->h - n->pad[0] - n->pad[2]);
      auto measured = boxLayout(n, cw, ch, false);
      EXPECT_EQ(measured, boxLayout(n, cw, ch, true));
    }
    // place() gives every node the window position laidOutOrigin predicted;
    // the two add the same offsets in opposite orders, so the last bits may differ.
    node* root = t.rt().c.root;
    // The loop above committed boxes one by one, so the whole tree is laid out again before its
    // origins are predicted. They are collected before place() writes x and y.
    layoutBox(root, 400, 300);
    std::vector<std::pair<float, float>> origins;
    for (node* n : nodes) origins.push_back(laidOutOrigin(n));
    place(root, 0, 0);
    for (size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_NEAR(nodes[i]->x, origins[i].first, 1e-3f);
      EXPECT_NEAR(nodes[i]->y, origins[i].second, 1e-3f);
    }
  }
}

}  // namespace
}  // namespace ui
