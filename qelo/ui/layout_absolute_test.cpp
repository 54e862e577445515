/*
 * Checks out-of-flow placement at two levels: whole frames built through the test tree, and direct
 * calls to the one-axis function that flips and clamps. The frame tests compare final node
 * positions, covering insets, anchors, a popover whose target sits in another layer, and a leaving
 * node that layout must not move. Expected values are often written as sums, so that the border,
 * inset and centring parts stay visible. Comparisons are exact.
 */
#include <gtest/gtest.h>

#include "qelo/ui/layout_testing.h"

namespace ui {
namespace {

using namespace layouttest;

// Absolute children of a 204 x 104 parent with a 2-point border, so the
// padding box is 200 x 100 and positions carry the border.
TEST(Absolute, InsetsAndMarginsAgainstThePaddingBox) {
  struct row {
    const char* name;
    std::function<void(node*)> set;
    Rect want;
  };
  // Sets the flag before running the row's own setup. The attached rows skip this wrapper and set
  // the flag themselves.
  auto abs = [](std::function<void(node*)> f) {
    return [f](node* n) {
      n->flags |= flagAbsolute;
      f(n);
    };
  };
  std::vector<row> rows = {
      {"left and right 10 stretch it", abs([](node* n) { n->inset[3] = n->inset[1] = pt(10), n->height = pt(5); }),
       {12, 2, 180, 5}},
      {"both horizontal margins automatic center it", abs([](node* n) {
         // The insets leave 180, the width takes 100, and the remaining 80 is split between the
         // two automatic margins, which gives the 40 in the expected x.
         n->inset[3] = n->inset[1] = pt(10);
         n->width = pt(100), n->height = pt(5);
         n->margin[1] = n->margin[3] = unbounded;
       }),
       {2 + 10 + 40, 2, 100, 5}},
      {"right 0 ends flush", abs([](node* n) { n->inset[1] = pt(0), n->width = n->height = pt(20); }),
       {2 + 180, 2, 20, 20}},
      {"no insets: at its margins", abs([](node* n) { n->margin = {3, 0, 0, 4}, n->width = n->height = pt(20); }),
       {6, 5, 20, 20}},
      {"top and bottom percent", abs([](node* n) { n->inset[0] = n->inset[2] = pc(10), n->width = pt(20); }),
       {2, 12, 20, 80}},
      {"attached centre on centre", [](node* n) { n->flags |= flagAbsolute, n->attach = 1 + 9 * 4 + 4, n->width = n->height = pt(20); },
       {2 + 90, 2 + 40, 20, 20}},
      {"attached bottom right", [](node* n) { n->flags |= flagAbsolute, n->attach = 1 + 9 * 8 + 8, n->width = n->height = pt(20); },
       {2 + 180, 2 + 80, 20, 20}},
      {"top-left corner on the top right", [](node* n) { n->flags |= flagAbsolute, n->attach = 1 + 9 * 2 + 0, n->width = n->height = pt(20); },
       {2 + 200, 2, 20, 20}},
  };
  for (const row& r : rows) {
    // A fresh tree for each row keeps one case from carrying state into the next.
    Tree t;
    node *parent = nullptr, *kid = nullptr;
    t.frame([&](context& c) {
      parent = box(c, [](node* n) { n->width = pt(204), n->height = pt(104), n->border = {2, 2, 2, 2}, n->self = AlignStart; },
                   [&] { kid = box(c, r.set); });
    });
    // Taking the parent's position away makes the expected values independent of where the parent
    // lands in the window.
    Rect got{kid->x - parent->x, kid->y - parent->y, kid->w, kid->h};
    EXPECT_EQ(got.X, r.want.X) << r.name;
    EXPECT_EQ(got.Y, r.want.Y) << r.name;
    EXPECT_EQ(got.W, r.want.W) << r.name;
    EXPECT_EQ(got.H, r.want.H) << r.name;
  }
}

TEST(Absolute, AlongTargetFlipsThenKeepsInside) {
  // After the name, the fields follow alongTarget's parameter order, with the expected position
  // last.
  struct row {
    const char* name;
    float tPos, tSize, tFrac, sFrac, size, margin, limit, want;
  };
  for (row r : {
           // The usable range is 4 to 796. In the centred row the element would start at 760 + 10
           // - 75 = 695 and end at 845; flipping fractions of one half changes nothing, so it is
           // clamped to 646. In the row wider than the window, 796 - 900 is negative and the
           // leading edge at 4 wins.
           row{"below the target when it fits", 100, 30, 1, 0, 200, 0, 800, 130},
           row{"flipped above a target near the bottom", 700, 30, 1, 0, 200, 0, 800, 500},
           row{"flipped to the other side", 790, 10, 1, 0, 200, 0, 800, 590},
           row{"beside the target: never clamped", 10, 10, 1, 0, 900, 0, 800, 20},
           row{"wider than the window starts at 4", 10, 20, 0, 0, 900, 0, 800, 4},
           row{"centred and no better flipped: pushed back inside", 760, 20, 0.5f, 0.5f, 150, 0, 800, 800 - 4 - 150},
           row{"the margin moves it and is mirrored when flipped", 700, 30, 1, 0, 200, 6, 800, 494},
       }) {
    EXPECT_EQ(alongTarget(r.tPos, r.tSize, r.tFrac, r.sFrac, r.size, r.margin, r.limit), r.want) << r.name;
  }
}

// A popover in the overlay layer attached below a button near the bottom of
// the window opens above it, and is pushed back to stay 4 points inside horizontally.
TEST(Absolute, PopoverAttachedToATargetFlipsInTheWindow) {
  Tree t(300, 800);
  node *target = nullptr, *pop = nullptr;
  t.frame([&](context& c) {
    // This filler pushes the target down to y 700, and the end alignment puts the target at x 300
    // - 40 = 260.
    box(c, [](node* n) { n->height = pt(700); });
    target = box(c, [](node* n) { n->height = pt(30), n->width = pt(40), n->self = AlignEnd; });
    node* overlay = c.overlayRoot();
    node* saved = c.parent;
    // Building under the overlay root gives the popover a different parent from its target. The
    // saved parent is restored so that later boxes go back into the normal tree.
    c.parent = overlay;
    pop = box(c, [&](node* n) {
      n->flags |= flagAbsolute;
      n->attach = 1 + 9 * 7 + 1;  // element top centre on the target's bottom centre
      n->popover = target;
      n->width = pt(100), n->height = pt(200);
    });
    c.parent = saved;
  });
  EXPECT_EQ(target->x, 260);
  EXPECT_EQ(target->y, 700);
  // Below the target the popover would run from 730 to 930, past 796, so it flips to 700 - 200.
  EXPECT_EQ(pop->y, 500);
  // Centred under the target it would run from 230 to 330; flipping gives the same place, so it is
  // clamped to end at 296.
  EXPECT_EQ(pop->x, 300 - 4 - 100);
  EXPECT_EQ(laidOutBox(target).Y, 700);
}

TEST(Absolute, GhostsAreLeftWhereTheirTransitionPutThem) {
  Tree t;
  node* ghost = nullptr;
  t.frame([&](context& c) {
    ghost = box(c, [](node* n) {
      n->flags |= flagAbsolute;
      // Any nonzero leaving value makes layoutAbsolute pass the node over. The top inset below
      // would otherwise replace the y of 19.
      n->leaving = 2;
      n->x = 17, n->y = 19;
      n->inset[0] = pt(0);
    });
  });
  EXPECT_EQ(ghost->x, 17);
  EXPECT_EQ(ghost->y, 19);
}

}  // namespace
}  // namespace ui
