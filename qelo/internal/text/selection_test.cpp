/*
 * Checks both directions of selection: logical ranges turned into boxes, and caret pairs turned
 * into logical ranges. Scripted engines place glyphs at known positions, while the fixed engine
 * gives plain metrics for text with line feeds. Each test makes its layouts first and lets the
 * table rows hold raw pointers to them, so the shared pointers must outlive the loop.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelo/internal/text/scripted_engine_test.h"
#include "qelo/internal/text/system.h"

namespace text {

// The test library finds these printers by argument-dependent lookup, so they must stay in the
// namespace of Rect and Range, outside the unnamed one.
void PrintTo(const Rect& r, std::ostream* os) { *os << "{" << r.X << ", " << r.Y << ", " << r.W << ", " << r.H << "}"; }
void PrintTo(const Range& r, std::ostream* os) { *os << "[" << r.Start << ", " << r.End << ")"; }

namespace {

using testing::scriptedSystem;

const std::string hebrewText = "\u05E9\u05DC\u05D5\u05DD";

// "ab שלום": a b space at 0..30, then the Hebrew word drawn right to left,
// its first letter at 60..70.
std::shared_ptr<Layout> bidiLine(scriptedSystem& s) {
  // Glyphs are listed from left to right as cluster and advance. The Hebrew clusters therefore
  // fall from 6 at 30..40 to 3 at 60..70.
  s.eng->script("ab " + hebrewText, {{0, 7,
                                  {{0, 10}, {1, 10}, {2, 10}, {6, 10, true}, {5, 10, true}, {4, 10, true},
                                   {3, 10, true}}}});
  return s.sys->Layout(Params{.Text = "ab " + hebrewText});
}

TEST(TextSelectionBoxes, FollowTheGlyphs) {
  scriptedSystem s;
  auto bidi = bidiLine(s);
  s.eng->script("ffi", {{0, 3, {{0, 30}}}});
  auto ligature = s.sys->Layout(Params{.Text = "ffi"});
  s.eng->script("\u05D0\u05D1", {{0, 2, {{0, 20, true}}}});
  auto rtlLigature = s.sys->Layout(Params{.Text = "\u05D0\u05D1"});
  const float h = 14;
  // The range 0..5 takes clusters 0 to 2 at 0..30 and clusters 3 and 4 at 50..70. The gap at
  // 30..50 holds the unselected clusters 6 and 5, hence two boxes.
  struct Case {
    std::string name;
    Layout* l;
    int64_t a, b;
    std::vector<Rect> want;
  } cases[] = {
      {"within one run", bidi.get(), 0, 2, {{0, 0, 20, h}}},
      {"either order", bidi.get(), 2, 0, {{0, 0, 20, h}}},
      {"into the RTL word: two boxes", bidi.get(), 0, 5, {{0, 0, 30, h}, {50, 0, 20, h}}},
      {"part of a ligature", ligature.get(), 0, 1, {{0, 0, 10, h}}},
      {"part of an RTL ligature, from its right edge", rtlLigature.get(), 0, 1, {{10, 0, 10, h}}},
      {"nothing", bidi.get(), 3, 3, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.l->Selection(c.a, c.b), c.want) << c.name;
}

TEST(TextSelectionBoxes, ParagraphBreaksAndThePastFlag) {
  // 12 points: 6 per code point, break boxes 4 wide.
  System sys(testing::fixedEngine);
  auto l = sys.Layout(Params{.Text = "ab\ncd", .Style = {.Size = 12}});
  auto rtl = sys.Layout(Params{.Text = "\u05D0\u05D1\nx", .Style = {.Size = 12}});
  const float h = 12;
  // The range 1..4 takes b at 6..12 and the break box at 12..16, which merge into one box 10 wide.
  // A range that ends at 2 stops before the line feed and gets no break box.
  struct Case {
    std::string name;
    Layout* l;
    int64_t a, b;
    bool past;
    std::vector<Rect> want;
  } cases[] = {
      {"over the line feed", l.get(), 1, 4, false, {{6, 0, 10, h}, {0, h, 6, h}}},
      {"up to the line feed", l.get(), 0, 2, false, {{0, 0, 12, h}}},
      {"the RTL box is left of the line", rtl.get(), 0, 3, false, {{-4, 0, 16, h}}},
      {"everything and beyond", l.get(), 0, 0, true, {{0, 0, 16, h}, {0, h, 16, h}}},
      {"an empty range past the end", l.get(), 5, 5, true, {{12, h, 4, h}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.l->SelectionOn(c.a, c.b, c.past), c.want) << c.name;
}

TEST(TextSelectionRanges, VisualSelectionsAsLogicalRanges) {
  scriptedSystem s;
  auto bidi = bidiLine(s);
  auto wrapped = s.sys->Layout(Params{.Text = "aa bb", .Width = 30});
  // The System is a temporary that is gone after this statement; the returned pointer keeps the
  // layout alive by itself.
  auto paragraphs = System(testing::fixedEngine).Layout(Params{.Text = "ab\ncd", .Style = {.Size = 10}});
  // Carets 1 and 5 of the mixed line stand at x 10 and 50. Between them lie clusters 1, 2, 6 and
  // 5, which in logical order make the ranges 1..3 and 5..7.
  struct Case {
    std::string name;
    Layout* l;
    CaretPosition p, q;
    std::vector<Range> want;
  } cases[] = {
      {"one LTR run", bidi.get(), {0, Downstream}, {2, Downstream}, {{0, 2}}},
      {"across the direction change", bidi.get(), {1, Downstream}, {5, Downstream}, {{1, 3}, {5, 7}}},
      {"the space at a soft wrap has no width", wrapped.get(), {1, Downstream}, {4, Downstream}, {{1, 2}, {3, 4}}},
      {"two paragraphs take the line feed", paragraphs.get(), {1, Downstream}, {4, Downstream}, {{1, 4}}},
      {"same place", bidi.get(), {1, Downstream}, {1, Downstream}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.l->SelectionRanges(c.p, c.q), c.want) << c.name;
    // The order of the two carets must not change the result.
    EXPECT_EQ(c.l->SelectionRanges(c.q, c.p), c.want) << c.name << " (reversed)";
  }
  EXPECT_EQ(wrapped->Selection(2, 4), (std::vector<Rect>{{0, 14, 10, 14}})) << "the wrap's space gets no box";
  // A layout without lines must answer before any caret is looked up.
  EXPECT_TRUE(Layout{}.SelectionRanges({0, Downstream}, {1, Downstream}).empty());
}

}  // namespace
}  // namespace text
