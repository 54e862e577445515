/*
 * Checks the chevron's geometry directly, then the size the arrow's box gets after layout in a
 * real frame.
 */
#include "qelo/ui/collapsible.h"

#include <gtest/gtest.h>

#include "qelo/ui/input_fixture_test.h"

namespace ui {
namespace {

// At 90 degrees an offset (x, y) from the centre becomes (-y, x): the first point's (-2, -4) turns
// into (4, -2), which lands on (22, 26).
TEST(DisclosureArrow, ChevronPointsRightThenDown) {
  struct row {
    float degrees;
    std::array<fpt, 3> want;
  } rows[] = {
      // A 16-point box at (10, 20): centre (18, 28), s = 2.
      {0, {{{16, 24}, {20, 28}, {16, 32}}}},
      {90, {{{22, 26}, {18, 30}, {14, 26}}}},
  };
  for (const row& r : rows) {
    auto got = chevron(Rect{10, 20, 16, 16}, r.degrees);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(got[i][0], r.want[i][0], 1e-4) << r.degrees << "° point " << i;
      EXPECT_NEAR(got[i][1], r.want[i][1], 1e-4) << r.degrees << "° point " << i;
    }
  }
}

TEST(DisclosureArrow, SizedFromTheThemeSpacing) {
  // Spacing 5 gives a side of 4 * 5 = 20; spacing 0 must still give 16 instead of an invisible
  // box.
  for (float spacing : {5.f, 0.f}) {
    inputtest::appWindow w;
    Theme t = LightTheme();
    t.Spacing = spacing;
    uint64_t id = 0;
    w.app = [&](Context& c) {
      c.SetTheme(&t);
      // Only the ID leaves the view, because the laid-out size is looked up by it after the frame.
      Row(c).Children([&] { id = elementOf(disclosureArrow(*c.resolve(), 90)).ID(); });
    };
    w.frame();
    state* st = w.rt->stateOf(id);
    ASSERT_NE(st, nullptr);
    float side = spacing > 0 ? 4 * spacing : 16;
    EXPECT_EQ(st->w, side) << "spacing " << spacing;
    EXPECT_EQ(st->h, side) << "spacing " << spacing;
    auto pts = chevron(Rect{0, 0, st->w, st->h}, 0);
    EXPECT_NEAR(pts[1][0] - pts[0][0], side / 4, 1e-4) << "the chevron is a quarter of the box wide";
    EXPECT_NEAR(pts[2][1] - pts[0][1], side / 2, 1e-4) << "and half of it tall";
  }
}

}  // namespace
}  // namespace ui
