/*
 * Checks how text becomes lines of placed glyphs: ranges, widths, alignment, span clipping and the
 * cut made when a line budget runs out. Two fake engines supply the glyphs: a fixed one whose
 * widths follow from the font size, and a scripted one that advances 10 a code point unless told
 * otherwise and records the strings it shaped. Parameters run through Layout, and its lines are
 * reduced to a few comparable numbers. Positions in a layout count code points of the whole text,
 * not bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unicode.h"
#include "qelo/internal/text/scripted_engine_test.h"
#include "qelo/internal/text/system.h"

namespace text {
namespace {

using testing::fakeGlyph;
using testing::fakeLine;
using testing::scriptedSystem;

// The range is half open. The glyph count can be smaller than the range, since trailing spaces and
// a CR lie in it without a glyph, or larger, since a cut line also carries its mark.
struct lineWant {
  int64_t start, end;
  size_t glyphs;
  float width;
};

std::vector<lineWant> linesOf(const Layout& l) {
  std::vector<lineWant> out;
  for (const Line& line : l.Lines) out.push_back({line.Start, line.End, line.Glyphs.size(), line.Width});
  return out;
}

bool operator==(const lineWant& a, const lineWant& b) {
  return a.start == b.start && a.end == b.end && a.glyphs == b.glyphs && a.width == b.width;
}
std::ostream& operator<<(std::ostream& o, const lineWant& w) {
  return o << "[" << w.start << "," << w.end << ") " << w.glyphs << " glyphs, " << w.width << " wide";
}

TEST(TextLayoutParagraphs, LinesOfFixedMetricsText) {
  // 10 points: every code point is 5 wide.
  struct Case {
    std::string name;
    Params p;
    // The line feed belongs to no line: "a\n" yields [0,1) and then [2,2), and in "ab\r\nc" the
    // feed at 3 is skipped, so the next line starts at 4.
    std::vector<lineWant> want;
  } cases[] = {
      {"empty", {.Text = ""}, {{0, 0, 0, 0}}},
      {"three letters never wrap", {.Text = "abc", .Width = 1}, {{0, 3, 3, 15}}},
      {"a final line feed opens an empty line", {.Text = "a\n"}, {{0, 1, 1, 5}, {2, 2, 0, 0}}},
      {"CR LF: the CR is in the line, not shaped", {.Text = "ab\r\nc"}, {{0, 3, 2, 10}, {4, 5, 1, 5}}},
      {"trailing space is in the range only", {.Text = "ab "}, {{0, 3, 2, 10}}},
      {"kept spaces", {.Text = "ab ", .KeepSpaces = true}, {{0, 3, 3, 15}}},
      {"blank paragraph", {.Text = "  \nx"}, {{0, 2, 0, 0}, {3, 4, 1, 5}}},
      {"invalid UTF-8: one code point a byte", {.Text = "a\xE2\x82"}, {{0, 3, 3, 15}}},
      {"budget without a cut", {.Text = "ab\ncd", .MaxLines = 2}, {{0, 2, 2, 10}, {3, 5, 2, 10}}},
  };
  for (Case& c : cases) {
    c.p.Style.Size = 10;
    // The System is a temporary gone at the end of this statement, so the layout read below has to
    // stay valid without it.
    auto l = System(testing::fixedEngine).Layout(c.p);
    EXPECT_EQ(linesOf(*l), c.want) << c.name;
    EXPECT_FALSE(l->Truncated) << c.name;
  }
}

TEST(TextLayoutParagraphs, MetricsAndGlyphPlacement) {
  System sys(testing::fixedEngine);
  // A line is 10 * 2 = 20 high while ascent and descent take 8 + 2 = 10. Half of the 10 left over
  // goes above the ascent, so the second baseline is at 33.
  auto l = sys.Layout(Params{.Text = "ab\ncd", .Style = {.Size = 10, .LineHeight = 2}});
  ASSERT_EQ(l->Lines.size(), 2u);
  const Line& second = l->Lines[1];
  EXPECT_EQ(second.Y, 20);
  EXPECT_EQ(second.Height, 20);
  EXPECT_EQ(second.Ascent, 8);
  EXPECT_EQ(second.Descent, 2);
  EXPECT_EQ(second.Baseline, 20 + 5 + 8) << "extra leading split evenly";
  EXPECT_EQ(l->Height, 40);
  EXPECT_EQ(l->Width, 10);
  const Glyph& d = second.Glyphs[1];
  EXPECT_EQ(d.X, 5);
  EXPECT_EQ(d.Y, second.Baseline);
  EXPECT_EQ(d.Cluster, 4);
  EXPECT_EQ(d.Runes, 1);
  EXPECT_EQ(d.Size, 10);
}

TEST(TextLayoutParagraphs, WrappedLinesTileTheParagraph) {
  scriptedSystem s;
  // "aa bb" would need 50, so each word gets its own line. The space at a wrap stays in the range
  // but adds no width: "aa " covers three code points and measures 20.
  auto l = s.sys->Layout(Params{.Text = "aa bb cc\ndd", .Width = 30});
  // Advance 10: "aa " "bb " "cc", then the second paragraph.
  EXPECT_EQ(linesOf(*l), (std::vector<lineWant>{{0, 3, 2, 20}, {3, 6, 2, 20}, {6, 8, 2, 20}, {9, 11, 2, 20}}));
  EXPECT_EQ(l->Lines[2].Y, 2 * l->Lines[0].Height);
}

TEST(TextLayoutParagraphs, ClustersSpanTheirCodePoints) {
  scriptedSystem s;
  // A two-code-point ligature, then a letter with a mark shaped as two glyphs.
  s.eng->script("fie\u0301", {{0, 4, {{0, 12}, {2, 8}, {2, 0}}}});
  // The script counts from the start of its paragraph, which "xx\n" pushes to 3, so clusters 0 and
  // 2 must come back as 3 and 5.
  auto l = s.sys->Layout(Params{.Text = "xx\nfie\u0301"});
  const Line& line = l->Lines[1];
  ASSERT_EQ(line.Glyphs.size(), 3u);
  EXPECT_EQ(line.Glyphs[0].Cluster, 3);
  EXPECT_EQ(line.Glyphs[0].Runes, 2);
  EXPECT_EQ(line.Glyphs[1].Cluster, 5);
  EXPECT_EQ(line.Glyphs[1].Runes, 2);
  // Both glyphs of one cluster carry its full count, 4 - 2, instead of sharing it.
  EXPECT_EQ(line.Glyphs[2].Runes, 2);
  EXPECT_EQ(line.Width, 20);
}

TEST(TextLayoutAlignment, OffsetsByDirection) {
  const std::string hebrew = "\u05D0\u05D1\u05D2\u05D3\u05D4\u05D5\u05D6\u05D7";  // 8 letters, 40 wide
  struct Case {
    std::string name;
    std::string text;
    float width;
    Align align;
    // Centre is half the difference: (100 - 40) / 2 = 30, and (20 - 40) / 2 = -10, so a line too
    // wide sticks out equally on both sides. With no width the widest line, 40, stands in and
    // moves the 10 wide "ab" to 15.
    std::vector<float> xs;
  } cases[] = {
      {"centre", "abcdefgh", 100, AlignCenter, {30}},
      {"end", "abcdefgh", 100, AlignEnd, {60}},
      {"start", "abcdefgh", 100, AlignStart, {0}},
      {"unknown value", "abcdefgh", 100, Align(7), {0}},
      {"RTL start is the right edge", hebrew, 100, AlignStart, {60}},
      {"RTL end is the left edge", hebrew, 100, AlignEnd, {0}},
      {"no width: the widest line", "abcdefgh\nab", 0, AlignCenter, {0, 15}},
      {"wider than the width", "abcdefgh", 20, AlignCenter, {-10}},
  };
  for (const Case& c : cases) {
    auto l = System(testing::fixedEngine).Layout(Params{.Text = c.text, .Style = {.Size = 10}, .Width = c.width, .NoWrap = true,
                                    .Align = c.align});
    ASSERT_EQ(l->Lines.size(), c.xs.size()) << c.name;
    for (size_t i = 0; i < c.xs.size(); i++) {
      EXPECT_EQ(l->Lines[i].X, c.xs[i]) << c.name;
      EXPECT_EQ(l->Lines[i].Glyphs[0].X, c.xs[i]) << c.name << ": glyphs move with their line";
    }
  }
}

TEST(TextLayoutSpans, ClippedToTheirParagraph) {
  // A span states only its End and starts where the one before stopped. Clipped ends are relative
  // to the paragraph: for [6, 10) C becomes 8 - 6 = 2 and D is cut to 10 - 6 = 4, while A and B,
  // finished before 6, drop out.
  std::vector<Span> spans = {{.End = 2, .Family = "A"}, {.End = 1, .Family = "B"}, {.End = 8, .Family = "C"},
                             {.End = 20, .Family = "D"}};
  struct Case {
    int64_t start, end;
    std::vector<std::pair<std::string, int64_t>> want;
  } cases[] = {
      {0, 5, {{"A", 2}, {"B", 2}, {"C", 5}}},  // B ends before A's end: it covers nothing new
      {3, 6, {{"C", 3}}},
      {6, 10, {{"C", 2}, {"D", 4}}},
      {20, 25, {}},
  };
  for (const Case& c : cases) {
    std::vector<Span> out;
    clipSpans(spans, c.start, c.end, out);
    std::vector<std::pair<std::string, int64_t>> got;
    for (const Span& s : out) got.emplace_back(s.Family, s.End);
    EXPECT_EQ(got, c.want) << c.start;
  }
}

TEST(TextLayoutSpans, AParagraphShapesOnlyItsOwnSpans) {
  scriptedSystem s;
  std::vector<Span> spans = {{.End = 1, .Size = 20}, {.End = 4, .Size = 30}};
  s.sys->Layout(Params{.Text = "ab\ncd", .Spans = EncodeSpans(spans)});
  ASSERT_EQ(s.eng->shaped.size(), 2u);
  EXPECT_EQ(s.eng->shaped[1], U"cd");
}

TEST(TextLayoutTruncation, BudgetOfLines) {
  struct Case {
    std::string name;
    Params p;
    // Glyphs and width include the mark, which takes 10. A width of 45 leaves 35 for text, enough
    // for "ab " at 30; the space then goes, and the line measures 20 + 10 = 30. A width of 15
    // leaves 5, too little for a letter, so only the mark remains.
    std::vector<lineWant> want;
    bool truncated;
  } cases[] = {
      {"three wrapped lines into one", {.Text = "aa bb cc", .Width = 30, .MaxLines = 1},
       {{0, 2, 3, 30}}, true},  // "aa" and the mark
      {"two short paragraphs", {.Text = "ab\ncd", .MaxLines = 1}, {{0, 2, 3, 30}}, true},
      {"a final line feed counts as more text", {.Text = "ab\n", .MaxLines = 1}, {{0, 2, 3, 30}}, true},
      {"no wrapping, no cut", {.Text = "aa bb cc", .Width = 30, .MaxLines = 1, .NoWrap = true},
       {{0, 8, 8, 80}}, false},
      {"width 0: the whole rest", {.Text = "aa bb \ncc", .MaxLines = 1}, {{0, 5, 6, 60}}, true},
      {"exactly fits beside the mark", {.Text = "abc\nd", .Width = 40, .MaxLines = 1}, {{0, 3, 4, 40}}, true},
      {"nothing fits beside the mark", {.Text = "abc\nd", .Width = 15, .MaxLines = 1}, {{0, 0, 1, 10}}, true},
      {"the space before the cut goes", {.Text = "ab cdef g", .Width = 45, .MaxLines = 1}, {{0, 2, 3, 30}}, true},
      {"a cluster stays whole", {.Text = "ae\u0301x\ny", .Width = 35, .MaxLines = 1}, {{0, 1, 2, 20}}, true},
      {"explicit mark", {.Text = "ab\ncd", .MaxLines = 1, .Ellipsis = "..."}, {{0, 2, 5, 50}}, true},
      {"second paragraph cut", {.Text = "ab\ncd ef gh", .Width = 30, .MaxLines = 2},
       {{0, 2, 2, 20}, {3, 5, 3, 30}}, true},
  };
  for (const Case& c : cases) {
    scriptedSystem s;
    auto l = s.sys->Layout(c.p);
    EXPECT_EQ(linesOf(*l), c.want) << c.name;
    EXPECT_EQ(l->Truncated, c.truncated) << c.name;
    if (!c.truncated) continue;
    // The mark's glyphs stand for no code point: they carry the line's end.
    const Line& last = l->Lines.back();
    size_t marks = c.p.Ellipsis.empty() ? 1 : 3;
    for (size_t i = last.Glyphs.size() - marks; i < last.Glyphs.size(); i++) {
      EXPECT_EQ(last.Glyphs[i].Cluster, last.End) << c.name;
    }
  }
}

TEST(TextLayoutTruncation, RightToLeftMarkStandsAtTheLeft) {
  scriptedSystem s;
  // Beside the mark there is room for 20, the first two letters. Those have clusters 0 and 1, so a
  // cluster equal to the end, 2, can only be the mark.
  auto l = s.sys->Layout(Params{.Text = "\u05D0\u05D1 \u05D2\u05D3", .Width = 30, .MaxLines = 1});
  ASSERT_EQ(l->Lines.size(), 1u);
  const Line& line = l->Lines[0];
  EXPECT_TRUE(line.RTL);
  EXPECT_EQ(line.End, 2);
  const Glyph* leftmost = &line.Glyphs[0];
  for (const Glyph& g : line.Glyphs) {
    if (g.X < leftmost->X) leftmost = &g;
  }
  EXPECT_EQ(leftmost->Cluster, line.End) << "the mark";
  EXPECT_TRUE(leftmost->RTL);
}

TEST(TextLayoutTruncation, MarkWidthIsShapedOncePerStyleMarkAndDirection) {
  scriptedSystem s;
  auto marksShaped = [&] {
    return std::count(s.eng->shaped.begin(), s.eng->shaped.end(), std::u32string(U"\u2026"));
  };
  Params p{.Text = "aa bb cc", .Width = 30, .MaxLines = 1};
  s.sys->Shape(p);
  s.sys->Shape(p);
  EXPECT_EQ(marksShaped(), 1);
  for (int i = 1; i <= 255; i++) s.sys->Shape(Params{.Text = p.Text, .Style = {.Size = float(i)}, .Width = 30, .MaxLines = 1});
  EXPECT_EQ(marksShaped(), 256);
  s.sys->Shape(Params{.Text = p.Text, .Style = {.Size = 300}, .Width = 30, .MaxLines = 1});  // empties the cache
  // The width cached for p went with the rest, so it is shaped anew: 256 + 1 + 1 = 258.
  s.sys->Shape(p);
  EXPECT_EQ(marksShaped(), 258);
}

}  // namespace
}  // namespace text
