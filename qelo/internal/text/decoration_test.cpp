/*
 * Checks the gap cutting, the ink rule and the outline band as plain functions, then
 * System::Decorate through a scripted engine. That engine hands back the strokes a test puts in it
 * and records each request in decorations, so a test can check both what was asked and what came
 * out. Layouts come from the same scripted system, which must therefore be set up before Decorate
 * is called.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelo/internal/text/scripted_engine_test.h"
#include "qelo/internal/text/system.h"

namespace text {

// Stands in text, outside the unnamed namespace, because GoogleTest finds it by argument-dependent
// lookup in the namespace of interval.
void PrintTo(const interval& i, std::ostream* os) { *os << "[" << i.start << ", " << i.end << "]"; }

namespace {

using testing::scriptedSystem;

TEST(TextDecorationCut, PiecesOutsideTheGaps) {
  struct Case {
    std::string name;
    float x0, x1;
    std::vector<interval> gaps;
    float minimum;
    std::vector<interval> want;
  } cases[] = {
      {"unsorted gaps", 0, 100, {{40, 50}, {10, 20}}, 0, {{0, 10}, {20, 40}, {50, 100}}},
      {"a piece of exactly the minimum goes", 0, 100, {{40, 50}, {10, 20}}, 10, {{20, 40}, {50, 100}}},
      {"a gap over everything", 0, 100, {{-5, 120}}, 0, {}},
      {"a short tail goes", 0, 100, {{90, 95}}, 6, {{0, 90}}},
      {"nested gaps", 0, 80, {{10, 60}, {20, 30}}, 0, {{0, 10}, {60, 80}}},
      {"no gaps", 5, 25, {}, 0, {{5, 25}}},
      {"no gaps, too short", 5, 25, {}, 20, {}},
  };
  // The cases are not const because cut sorts the gaps it is given in place.
  for (Case& c : cases) EXPECT_EQ(cut(c.x0, c.x1, c.gaps, c.minimum), c.want) << c.name;
}

TEST(TextDecorationCut, WhichCodePointsSkipInk) {
  // The three spaces are refused by the white space check, the other four by their script.
  for (char32_t r : {U' ', U'\u00A0', U'\u4E2D', U'\u3042', U'\u30A2', U'\uD55C', U'\u3000'}) {
    EXPECT_FALSE(skipsInk(r)) << std::hex << uint32_t(r);
  }
  for (char32_t r : {U'g', U'y', U'\u042F', U'\u05D2', U'1'}) EXPECT_TRUE(skipsInk(r)) << std::hex << uint32_t(r);
}

TEST(TextDecorationBand, ExtentOfAnOutlineInABand) {
  std::vector<segment> diagonal = {{0, 0, 10, 10}};
  std::vector<segment> flat = {{0, 5, 10, 5}};
  // Two strokes that meet at (5, 0). In the band 0..2 the left one covers 4..5 and the right one
  // 5..6, which join to 4..6.
  std::vector<segment> vee = {{0, 10, 5, 0}, {5, 0, 10, 10}};
  struct Case {
    std::string name;
    std::vector<segment>* outline;
    double lo, hi;
    extent want;
  } cases[] = {
      {"diagonal", &diagonal, 2, 4, {2, 4, true}},
      {"flat, inside", &flat, 5, 6, {0, 10, true}},
      {"flat, outside", &flat, 6, 7, {0, 0, false}},
      {"both sides of a vee", &vee, 0, 2, {4, 6, true}},
      {"beyond the ends", &diagonal, -5, 20, {0, 10, true}},
  };
  for (const Case& c : cases) {
    extent got = bandX(*c.outline, c.lo, c.hi);
    EXPECT_EQ(got.ok, c.want.ok) << c.name;
    // Without a hit the bounds are still infinities, so comparing them with the zeros in want
    // would fail.
    if (!c.want.ok) continue;
    EXPECT_DOUBLE_EQ(got.xmin, c.want.xmin) << c.name;
    EXPECT_DOUBLE_EQ(got.xmax, c.want.xmax) << c.name;
  }
  // With no segments the loop never runs and the starting infinities decide the result.
  EXPECT_FALSE(bandX({}, 0, 1).ok);
}

TEST(TextDecorate, RangeClampingAndTheEngineRequest) {
  scriptedSystem s;
  // A stroke is always on offer, so an empty list after a refusal shows that the engine was not
  // asked and the last case's stroke was cleared.
  s.eng->strokes = {{1, 9, 20, 22}};
  auto l = s.sys->Layout(Params{.Text = "gy go", .Style = {.Size = 10}});
  struct Case {
    std::string name;
    const Layout* l;
    int64_t line, first, end;
    bool asked;
    int64_t i, j;
  } cases[] = {
      {"clamped to the line", l.get(), 0, -3, 99, true, 0, 5},
      {"first at the glyph count", l.get(), 0, 5, 9, false, 0, 0},
      {"empty range", l.get(), 0, 2, 2, false, 0, 0},
      {"no layout", nullptr, 0, 0, 1, false, 0, 0},
      {"line out of range", l.get(), 1, 0, 1, false, 0, 0},
      {"negative line", l.get(), -1, 0, 1, false, 0, 0},
  };
  // One list for every case, as a painter keeps it: a refusal leaves it empty.
  std::vector<Stroke> strokes;
  for (const Case& c : cases) {
    // Requests pile up in the engine; clearing them makes the count below belong to this case
    // alone.
    s.eng->decorations.clear();
    s.sys->Decorate(c.l, c.line, c.first, c.end, 3, 4, 2, Underline, 0, strokes);
    // An assertion rather than an expectation, since decorations[0] is read further down.
    ASSERT_EQ(s.eng->decorations.size(), c.asked ? 1u : 0u) << c.name;
    EXPECT_EQ(strokes.size(), c.asked ? 1u : 0u) << c.name;
    if (!c.asked) continue;
    const decoRange& r = s.eng->decorations[0];
    EXPECT_EQ(r.i, c.i);
    EXPECT_EQ(r.j, c.j);
    EXPECT_EQ(r.l, l.get());
    EXPECT_EQ(r.line, &l->Lines[0]);
    EXPECT_EQ(r.x, 3);
    EXPECT_EQ(r.y, 4);
    EXPECT_EQ(r.scale, 2);
    EXPECT_EQ(r.d, Underline);
    // The font keeps the size of the style; the scale of 2 travels separately in the request.
    EXPECT_EQ(r.font->Size, 10);
  }
}

TEST(TextDecorate, ThicknessRecentresStrokes) {
  struct Case {
    float thickness, scale;
    Stroke in, want;
  } cases[] = {
      {0, 2, {0, 5, 10, 13}, {0, 5, 10, 13}},     // the font's own
      {0.3f, 2, {0, 5, 10, 13}, {0, 5, 11, 12}},  // 0.6 rounds to 1
      {1, 2, {0, 5, 10, 13}, {0, 5, 11, 13}},     // 10.5 rounds up
      {0.1f, 1, {0, 5, 10, 13}, {0, 5, 11, 12}},  // never thinner than a pixel
  };
  // A thickness of 0 passes the engine's stroke through untouched. For 0.3 at scale 2, w = 1 and
  // the top is (10 + 13 - 1) / 2 = 11, so the stroke is 11..12. For 0.1 at scale 1 the width
  // rounds to 0 and is raised to 1.
  for (const Case& c : cases) {
    scriptedSystem s;
    s.eng->strokes = {c.in};
    auto l = s.sys->Layout(Params{.Text = "x"});
    EXPECT_EQ(s.sys->Decorate(l.get(), 0, 0, 1, 0, 0, c.scale, Strikethrough, c.thickness),
              std::vector<Stroke>{c.want})
        << c.thickness << " at " << c.scale;
  }
}

TEST(TextDecorate, TheSpanAtTheFirstGlyphStandsForTheRange) {
  scriptedSystem s;
  // The spans cover 0..2, 2..4 and 4..6, so a range from glyph 3 takes size 20 although it runs on
  // into the third span. A range from glyph 0 falls back to the paragraph's size, 10.
  std::vector<Span> spans = {{.End = 2}, {.End = 4, .Size = 20}, {.End = 6, .Size = 30}};
  auto l = s.sys->Layout(Params{.Text = "abcdef", .Style = {.Size = 10}, .Spans = EncodeSpans(spans)});
  s.sys->Decorate(l.get(), 0, 3, 6, 0, 0, 1, Underline, 0);
  s.sys->Decorate(l.get(), 0, 0, 6, 0, 0, 1, Underline, 0);
  ASSERT_EQ(s.eng->decorations.size(), 2u);
  EXPECT_EQ(s.eng->decorations[0].font->Size, 20) << "starts inside the second span";
  EXPECT_EQ(s.eng->decorations[1].font->Size, 10) << "the first span sets nothing";
}

}  // namespace
}  // namespace text
