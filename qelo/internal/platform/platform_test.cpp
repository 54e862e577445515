/*
 * Exercises the pure helpers of the platform contract with plain values, so no backend, window or
 * real display is needed. Mostly tables pair an input with its exact result, including the cases
 * where rounding, ties and exclusive edges decide. A change to any of those rules shows up as a
 * failing row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelo/internal/platform/access.h"
#include "qelo/internal/platform/surface.h"

namespace platform {
namespace {

TEST(KeyForRune, MapsCharactersToKeyCodes) {
  struct Case {
    char32_t r;
    // Codes are written as numbers, so renumbering the key constants fails here. '+' expects 0
    // because only the unshifted punctuation characters are mapped.
    Key want;
  } cases[] = {
      {U'q', 66}, {U'Q', 66}, {U'a', 50}, {U'Z', 75}, {U'0', 40}, {U'9', 49}, {U' ', 5},
      {U'-', 28}, {U'=', 29}, {U',', 30}, {U'.', 31}, {U'/', 32}, {U';', 33}, {U'\'', 34},
      {U'[', 35}, {U']', 36}, {U'\\', 37}, {U'`', 38}, {U'é', 0},  {U'\n', 0}, {U'+', 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyForRune(c.r), c.want) << "rune " << static_cast<uint32_t>(c.r);
  }
}

TEST(UTF16ByteOffset, CountsUnitsAndRoundsDownInsidePairs) {
  // The literal is split before "b" because a hex escape takes every hex digit that follows, and b
  // is one.
  const std::string emoji = "a\xF0\x9F\x98\x80" "b";  // a, U+1F600, b
  struct Case {
    std::string s;
    int units;
    // A byte offset: the emoji fills bytes 1 to 4, so 3 units end at 5.
    int want;
  } cases[] = {
      {emoji, 0, 0},
      {emoji, -3, 0},
      {emoji, 1, 1},
      {emoji, 2, 1},  // only one unit remains for a two-unit character
      {emoji, 3, 5},
      {emoji, 4, 6},
      {emoji, 10, 6},
      {"h\xC3\xA9llo", 2, 3},          // é is one unit of two bytes
      {"\xE4\xB8\xAD\xE6\x96\x87", 1, 3},  // CJK: three bytes, one unit each
      {"x\xFFy", 2, 2},                // an undecodable byte is one unit
      {"\xED\xA0\x80z", 3, 3},         // an encoded surrogate is three undecodable bytes
      {"", 5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UTF16ByteOffset(c.s, c.units), c.want) << "units " << c.units << " of " << c.s.size() << " bytes";
  }
}

// With the flag set the caret sits at the start of the range, otherwise at its end.
TEST(TextSelection, CaretIsTheMovingEnd) {
  EXPECT_EQ((TextSelection{{2, 5}, false}).Caret(), 5);
  EXPECT_EQ((TextSelection{{2, 5}, true}).Caret(), 2);
}

Flyout flyout(Side side, Align align, int gap) {
  Flyout f;
  f.Side = side;
  f.Align = align;
  f.Gap = gap;
  return f;
}

// Sets only the two fields WorkAreaFor reads; the rest keep their defaults.
Display display(Rect bounds, Rect work) {
  Display d;
  d.Bounds = bounds;
  d.WorkArea = work;
  return d;
}

TEST(FlyoutPlace, PositionsFlipsAndClamps) {
  const Rect work{0, 0, 1000, 800};
  // In the first row x is 900 + 10 - 100 = 810, which would end at 1010; a centred flyout has no
  // other side to flip to, so it is clamped to 800. Right of the anchor, x is 100 + 50 + 3 = 153
  // and end alignment gives y 300 + 20 - 40 = 280. The left row starts at 10 - 5 - 80 = -75 and
  // flips to 10 + 50 + 5 = 65.
  struct Case {
    const char* name;
    Flyout f;
    Rect anchor;
    Size size;
    Rect want;
    bool flippedX, flippedY;
  } cases[] = {
      {"below, centred, pushed left into the work area",
       flyout(SideBelow, AlignCenter, 4), {900, 0, 20, 20}, {200, 100},
       {800, 24, 200, 100}, false, false},
      {"below at the bottom edge flips above",
       flyout(SideBelow, AlignCenter, 4), {500, 780, 20, 20}, {200, 100},
       {410, 676, 200, 100}, false, true},
      {"above, start-aligned",
       flyout(SideAbove, AlignStart, 2), {100, 300, 50, 20}, {80, 40},
       {100, 258, 80, 40}, false, false},
      {"right of the anchor, end-aligned",
       flyout(SideRight, AlignEnd, 3), {100, 300, 50, 20}, {80, 40},
       {153, 280, 80, 40}, false, false},
      {"left at the left edge flips right",
       flyout(SideLeft, AlignStart, 5), {10, 300, 50, 20}, {80, 40},
       {65, 300, 80, 40}, true, false},
      {"larger than the work area shrinks to fit",
       flyout(SideBelow, AlignStart, 0), {0, 0, 10, 10}, {1200, 50},
       {0, 10, 1000, 50}, false, false},
      {"an unknown side counts as below",
       flyout(9, AlignStart, 1), {100, 100, 10, 10}, {20, 20},
       {100, 111, 20, 20}, false, false},
  };
  for (const Case& c : cases) {
    auto [r, fx, fy] = c.f.Place(c.anchor, c.size, work);
    EXPECT_EQ(r, c.want) << c.name << ": got " << r.X << "," << r.Y << " " << r.Width << "x" << r.Height;
    EXPECT_EQ(fx, c.flippedX) << c.name;
    EXPECT_EQ(fy, c.flippedY) << c.name;
  }
}

TEST(FlyoutPlace, ZeroSizeBecomesOnePoint) {
  Flyout f;
  // One dimension is zero and the other negative; both must come out as 1.
  auto [r, fx, fy] = f.Place({10, 10, 10, 10}, {0, -5}, {0, 0, 100, 100});
  EXPECT_EQ(r.Width, 1);
  EXPECT_EQ(r.Height, 1);
}

TEST(WorkAreaFor, ChoosesTheDisplay) {
  // The displays leave a gap from x 1000 to 1500, so a rectangle inside it overlaps neither and is
  // placed by distance.
  Display left = display({0, 0, 1000, 800}, {0, 25, 1000, 700});
  Display right = display({1500, 0, 1000, 800}, {1500, 0, 1000, 780});
  std::vector<Display> both{left, right};
  // Straddling shares 100 by 50 with the left display and 200 by 50 with the right. From the
  // centre at x 1110 the distances are 111 and 390, from 1410 they are 411 and 90. The tie spans
  // 990 to 1510, which is 10 by 10 on each side.
  struct Case {
    const char* name;
    Rect r;
    std::vector<Display> displays;
    Rect want;
  } cases[] = {
      {"inside the second", {1600, 100, 50, 50}, both, right.WorkArea},
      {"straddling: larger shared area wins", {900, 100, 800, 50}, both, right.WorkArea},
      {"between: nearer display wins", {1100, 100, 20, 20}, both, left.WorkArea},
      {"between, nearer the second", {1400, 100, 20, 20}, both, right.WorkArea},
      {"equal overlap: first wins", {1000 - 10, 100, 520, 10}, both, left.WorkArea},
      {"no displays", {0, 0, 10, 10}, {}, Rect{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorkAreaFor(c.r, c.displays), c.want) << c.name;
  }
}

TEST(WebViewPlacementAt, ClipAndCovers) {
  WebViewPlacement p;
  p.Clip = {0, 0, 100, 100};
  // The cover lies inside the clip, so a point in both must be refused.
  p.Covers = {{10, 10, 20, 20}};
  EXPECT_TRUE(p.At(5, 5));
  EXPECT_FALSE(p.At(15, 15));  // under a cover
  EXPECT_TRUE(p.At(30, 30));   // a cover's right and bottom edges are outside it
  EXPECT_FALSE(p.At(100, 50)); // the clip's right edge is outside
  EXPECT_TRUE(p.At(0, 0));
}

TEST(AccessRole, RangedRoles) {
  // Walks every value from 0 to Heading, so a role wrongly counted as ranged fails just as one
  // left out does.
  for (int v = 0; v <= AccessRole::Heading; v++) {
    bool want = v == 7 || v == 8 || v == 34 || v == 35;
    EXPECT_EQ(AccessRole(static_cast<uint8_t>(v)).Ranged(), want) << v;
  }
}

}  // namespace
}  // namespace platform
