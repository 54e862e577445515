/*
 * Pins down how flexible rows and columns size, wrap and place their children, with expected boxes
 * worked out by hand. The table tests run one frame through layOut and compare the children's
 * boxes with the wanted list. The others read nodes directly, call flexLayout first to measure and
 * then to commit, or drive the scratch guard alone. Values for four sides run top, right, bottom,
 * left, and unbounded as a margin makes it automatic.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "qelo/ui/layout_testing.h"

namespace ui {
namespace {

using namespace layouttest;

struct placed {
  float x, y, w, h;
  friend bool operator==(const placed&, const placed&) = default;
};
std::ostream& operator<<(std::ostream& o, const placed& p) {
  return o << "{" << p.x << ", " << p.y << ", " << p.w << ", " << p.h << "}";
}

// A container set up by setup, directly under the root, with children made by
// kids; returns the children's boxes relative to the container.
std::vector<placed> layOut(const std::function<void(node*)>& setup, const std::function<void(context&)>& kids,
                           float winW = 300, float winH = 200) {
  Tree t(winW, winH);
  node* box_ = nullptr;
  t.frame([&](context& c) { box_ = box(c, setup, [&] { kids(c); }); });
  std::vector<placed> out;
  // Nodes hold window positions, so the container's own is taken off. The numbers are copied out
  // while t still exists.
  for (node* ch = box_->first; ch; ch = ch->next) out.push_back({ch->x - box_->x, ch->y - box_->y, ch->w, ch->h});
  return out;
}

// Captures by copy, because the returned setup runs after this call has ended. more runs last, so
// it can override the row's defaults and size; an empty one is skipped.
auto rowOf(float w, float h, const std::function<void(node*)>& more = {}) {
  return [=](node* n) {
    makeRow(n);
    n->width = pt(w);
    n->height = pt(h);
    if (more) more(n);
  };
}

node* grower(context& c, const std::function<void(node*)>& more = {}) {
  return box(c, [&](node* n) {
    makeGrow(n, 1);
    if (more) more(n);
  });
}

TEST(Flex, GrowGapsAndFreezing) {
  struct row {
    const char* name;
    std::function<void(node*)> setup;
    std::function<void(context&)> kids;
    std::vector<placed> want;
  };
  auto stretched = [](float w, float h, std::function<void(node*)> more = {}) {
    return rowOf(w, h, [=](node* n) {
      n->align = AlignStretch;
      if (more) more(n);
    });
  };
  // Three growers in 300 get 100 each; two gaps of 15 leave 270, so 90 each, starting at 0, 105
  // and 210. Widths include padding and border, so 306 less 3 on either side leaves 300 for two
  // growers.
  std::vector<row> rows = {
      {"three growers share 300", stretched(300, 50),
       [](context& c) { grower(c), grower(c), grower(c); },
       {{0, 0, 100, 50}, {100, 0, 100, 50}, {200, 0, 100, 50}}},
      {"gaps of 15 come off first", stretched(300, 50, [](node* n) { n->gapX = 15; }),
       [](context& c) { grower(c), grower(c), grower(c); },
       {{0, 0, 90, 50}, {105, 0, 90, 50}, {210, 0, 90, 50}}},
      {"padding and border move the content", stretched(306, 50, [](node* n) {
         n->pad = {1, 1, 1, 1};
         n->border = {2, 2, 2, 2};
       }),
       [](context& c) { grower(c), grower(c); },
       {{3, 3, 150, 44}, {153, 3, 150, 44}}},
      {"a grower frozen at maxW 50", stretched(300, 50),
       [](context& c) {
         // An equal share would be 150. The limit freezes this item at 50 and its sibling takes
         // the remaining 250.
         grower(c, [](node* n) { n->maxW = pt(50); });
         grower(c);
       },
       {{0, 0, 50, 50}, {50, 0, 250, 50}}},
      {"shrink stops at the automatic minimum", rowOf(100, 50),
       [](context& c) {
         for (int i = 0; i < 2; ++i) {
           // These inner rows cannot wrap, so their automatic minimum is the full 60 + 20 = 80.
           // Both keep it in a 100-wide row and the second runs on to 160; default centring gives
           // y = (50 - 10) / 2 = 20.
           box(c, [](node* n) { makeRow(n); }, [&] { sized(c, 60, 10), sized(c, 20, 10); });
         }
       },
       {{0, 20, 80, 10}, {80, 20, 80, 10}}},
      {"a column stretches across and stacks", [](node* n) { n->height = pt(100); },
       [](context& c) { sized(c, 40, 10), box(c, [](node* n) { n->height = pt(20); }); },
       {{0, 0, 40, 10}, {0, 10, 300, 20}}},
  };
  for (const row& r : rows) EXPECT_EQ(layOut(r.setup, r.kids), r.want) << r.name;
}

// Shrinking with a min-content narrower than the start: two 80-wide texts
// wrapped to 60 make the row overflow at 120.
TEST(Flex, ShrinkToMinContentOverflows) {
  Tree t;
  node* row = nullptr;
  t.frame([&](context& c) {
    row = box(c, rowOf(100, 50), [&] {
      for (int i = 0; i < 2; ++i) {
        // Wrapping lowers the minimum to the wider item, 60. An even split of 100 would give 50,
        // so both stop shrinking at 60.
        box(c, [](node* n) { makeRow(n), n->wrap = true; }, [&] { sized(c, 60, 10), sized(c, 20, 10); });
      }
    });
  });
  EXPECT_EQ(row->first->w, 60);
  EXPECT_EQ(row->last->w, 60);
  EXPECT_EQ(row->last->x, 60);
}

TEST(Flex, WrapLinesJustifyAndReverse) {
  // 60 + 60 exceeds 100 and breaks the line, while 60 + 30 fits. With a gap of 20 the second pair
  // needs 110 and breaks too.
  auto three = [](context& c) { sized(c, 60, 10), sized(c, 60, 10), sized(c, 30, 10); };
  auto wrapRow = [](float gap, std::function<void(node*)> more = {}) {
    return rowOf(100, 100, [=](node* n) {
      n->wrap = true;
      n->gapX = gap;
      n->align = AlignStart;
      if (more) more(n);
    });
  };
  struct row {
    const char* name;
    std::function<void(node*)> setup;
    std::function<void(context&)> kids;
    std::vector<placed> want;
  };
  // With wrapReverse, lines count from the bottom: 100 - 10 = 90, then 80. One item of 20 leaves
  // 80 free, so space around puts 40 before it; two leave 60, which space evenly cuts into three
  // parts of 20. Two 10-high lines leave 80, so centring starts them at 40.
  std::vector<row> rows = {
      {"60 alone, then 60 and 30", wrapRow(0), three, {{0, 0, 60, 10}, {0, 10, 60, 10}, {60, 10, 30, 10}}},
      {"a gap of 20 breaks again", wrapRow(20), three, {{0, 0, 60, 10}, {0, 10, 60, 10}, {0, 20, 30, 10}}},
      {"wrapReverse puts the first line at the bottom", wrapRow(0, [](node* n) { n->wrapReverse = true; }), three,
       {{0, 90, 60, 10}, {0, 80, 60, 10}, {60, 80, 30, 10}}},
      {"reverse starts at the right", rowOf(100, 10, [](node* n) { n->reverse = true; }),
       [](context& c) { sized(c, 30, 10), sized(c, 20, 10); }, {{70, 0, 30, 10}, {50, 0, 20, 10}}},
      {"space between with one item starts", rowOf(100, 10, [](node* n) { n->justify = AlignSpaceBetween; }),
       [](context& c) { sized(c, 20, 10); }, {{0, 0, 20, 10}}},
      {"space around with one item centers", rowOf(100, 10, [](node* n) { n->justify = AlignSpaceAround; }),
       [](context& c) { sized(c, 20, 10); }, {{40, 0, 20, 10}}},
      {"space evenly", rowOf(100, 10, [](node* n) { n->justify = AlignSpaceEvenly; }),
       [](context& c) { sized(c, 20, 10), sized(c, 20, 10); }, {{20, 0, 20, 10}, {60, 0, 20, 10}}},
      {"end", rowOf(100, 10, [](node* n) { n->justify = AlignEnd; }),
       [](context& c) { sized(c, 20, 10), sized(c, 20, 10); }, {{60, 0, 20, 10}, {80, 0, 20, 10}}},
      {"automatic margins center and override justify", rowOf(100, 10, [](node* n) { n->justify = AlignEnd; }),
       [](context& c) {
         box(c, [](node* n) {
           n->width = pt(20), n->height = pt(10);
           // Automatic margins on both sides split the free 80 into 40 and 40, which leaves
           // nothing for AlignEnd to distribute.
           n->margin[1] = n->margin[3] = unbounded;
         });
       },
       {{40, 0, 20, 10}}},
      {"alignContent center with two lines", wrapRow(0, [](node* n) { n->alignContent = AlignCenter; }), three,
       {{0, 40, 60, 10}, {0, 50, 60, 10}, {60, 50, 30, 10}}},
  };
  for (const row& r : rows) EXPECT_EQ(layOut(r.setup, r.kids), r.want) << r.name;
}

TEST(Flex, CrossAlignmentAndStretch) {
  struct row {
    const char* name;
    std::function<void(node*)> setup;
    std::function<void(context&)> kids;
    std::vector<placed> want;
  };
  // The stretched item gets 50 from the row although its sibling is 80 high. End alignment accepts
  // negative free space, 50 - 80 = -30, and an automatic top margin takes all of 50 - 10 = 40. The
  // left offset of 5 is added after centring at y 20.
  std::vector<row> rows = {
      {"a row centers its items by default", rowOf(100, 50), [](context& c) { sized(c, 10, 10); },
       {{0, 20, 10, 10}}},
      {"stretch in a single-line row fills the content box, not the tallest sibling",
       rowOf(100, 50, [](node* n) { n->align = AlignStretch; }),
       [](context& c) { sized(c, 10, 80), box(c, [](node* n) { n->width = pt(10); }); },
       {{0, 0, 10, 80}, {10, 0, 10, 50}}},
      {"end-aligned overflow goes to the start side", rowOf(100, 50, [](node* n) { n->align = AlignEnd; }),
       [](context& c) { sized(c, 10, 80); }, {{0, -30, 10, 80}}},
      {"automatic top margin pushes down", rowOf(100, 50),
       [](context& c) { box(c, [](node* n) { n->width = n->height = pt(10), n->margin[0] = unbounded; }); },
       {{0, 40, 10, 10}}},
      {"relative offsets come after placement", rowOf(100, 50),
       [](context& c) { box(c, [](node* n) { n->width = n->height = pt(10), n->inset[3] = pt(5); }); },
       {{5, 20, 10, 10}}},
  };
  for (const row& r : rows) EXPECT_EQ(layOut(r.setup, r.kids), r.want) << r.name;
}

TEST(Flex, MeasuringWritesNoPositionsAndAgreesWithCommitting) {
  Tree t;
  node *row = nullptr, *kid = nullptr;
  t.frame([&](context& c) {
    row = box(c, [](node* n) { makeRow(n), n->wrap = true, n->gapX = 7, n->gapY = 3; }, [&] {
      kid = sized(c, 60, 10);
      sized(c, 70, 20);
      grower(c, [](node* n) { n->height = pt(5); });
    });
  });
  kid->x = kid->y = -999;
  // The frame laid this row out at the window's width, where all three items fit on one line. At
  // 100, 60 + 7 + 70 = 137 forces a break after the first.
  auto measured = flexLayout(row, 100, unbounded, false);
  EXPECT_EQ(kid->x, -999);
  EXPECT_EQ(measured, flexLayout(row, 100, unbounded, true));
  // Lines: 60 alone; 70 with the grower, which takes the rest of its line.
  EXPECT_EQ(measured, (std::pair<float, float>{100, 10 + 3 + 20}));
  EXPECT_EQ(row->last->w, 100 - 70 - 7);
  EXPECT_TRUE(t.rt().flex.items.empty());
  EXPECT_TRUE(t.rt().flex.lines.empty());
}

// The guard restores entries stacked above a caller's, also on a throw.
TEST(Flex, ScratchGuardTruncatesOnEveryExit) {
  flexScratch s;
  s.items.resize(2);
  struct boom {};
  try {
    // outer remembers 2 items and 0 lines, inner 5 and 0. Leaving the inner block therefore goes
    // back to 5 items, and the throw runs outer's destructor before the handler, which gives 2.
    scratchMark outer(s.items, s.lines);
    s.items.resize(5);
    {
      scratchMark inner(s.items, s.lines);
      s.lines.resize(3);
      s.items.resize(9);
    }
    EXPECT_EQ(s.items.size(), 5u);
    EXPECT_TRUE(s.lines.empty());
    throw boom{};
  } catch (boom&) {
  }
  EXPECT_EQ(s.items.size(), 2u);
}

}  // namespace
}  // namespace ui
