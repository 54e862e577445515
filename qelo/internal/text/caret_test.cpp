#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "qelo/internal/text/scripted_engine_test.h"
#include "qelo/internal/text/system.h"
#include "qelo/internal/text/text_internal.h"

namespace text {

void PrintTo(const CaretPosition& p, std::ostream* os) {
  *os << "{" << p.Index << (p.Affinity == Upstream ? ", Upstream}" : ", Downstream}");
}

namespace {

using testing::fakeLine;
using testing::scriptedSystem;

const std::string hebrew = "\u05E9\u05DC\u05D5\u05DD";  // four letters

// "fix 👩‍💻 ab" on two lines: "fi" one ligature glyph of two grapheme
// clusters, the emoji one cluster of three code points, the space before the
// wrap dropped from the first line.
struct mixedText {
  scriptedSystem s;
  std::shared_ptr<Layout> l;
  mixedText() {
    s.eng->script("fix \U0001F469\u200D\U0001F4BB ab",
                  {{0, 8, {{0, 20}, {2, 10}, {3, 10}, {4, 30}, {7, 10}}}, {8, 10, {{8, 10}, {9, 10}}}});
    l = s.sys->Layout(Params{.Text = "fix \U0001F469\u200D\U0001F4BB ab", .Width = 80});
  }
};

// "ab שלום" on one left-to-right line: the Hebrew word runs right to left.
struct bidiText {
  scriptedSystem s;
  std::shared_ptr<Layout> l;
  bidiText() {
    s.eng->script("ab " + hebrew, {{0, 7,
                                    {{0, 10}, {1, 10}, {2, 10}, {6, 10, true}, {5, 10, true}, {4, 10, true},
                                     {3, 10, true}}}});
    l = s.sys->Layout(Params{.Text = "ab " + hebrew});
  }
};

float caretX(Layout& l, CaretPosition p) { return std::get<0>(l.CaretAt(p)); }

// The stops a caret meets walking from one end of a text to the other.
std::vector<CaretPosition> walk(Layout& l, CaretPosition from, int direction) {
  std::vector<CaretPosition> seen{from};
  for (size_t i = 0; i <= 2 * l.Runes.size() + 2; i++) {
    CaretPosition next = l.MoveCaret(seen.back(), direction);
    if (next == seen.back()) break;
    seen.push_back(next);
  }
  return seen;
}

std::vector<int64_t> indices(const std::vector<CaretPosition>& ps) {
  std::vector<int64_t> out;
  for (CaretPosition p : ps) out.push_back(p.Index);
  return out;
}

TEST(TextCarets, EmptyText) {
  auto l = System(testing::fixedEngine).Layout(Params{.Text = "", .Style = {.Size = 10}});
  EXPECT_EQ(l->Caret(0), std::make_tuple(0.0f, 0.0f, 10.0f));
  EXPECT_EQ(l->PositionAt(50, 50), (CaretPosition{0, Downstream}));
  EXPECT_EQ(l->MoveCaret({0, Downstream}, 1), (CaretPosition{0, Downstream}));
  EXPECT_EQ(l->MoveCaret({0, Downstream}, -1), (CaretPosition{0, Downstream}));
  EXPECT_EQ(Layout{}.Caret(3), std::make_tuple(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(Layout{}.LineAt(0), -1);
}

TEST(TextCarets, DownstreamCaretOfEveryIndex) {
  mixedText t;
  Layout& l = *t.l;
  struct Case {
    int64_t index;
    float x, top;
  } cases[] = {
      {0, 0, 0},    {1, 10, 0},   {2, 20, 0},  {3, 30, 0},  // the ligature's carets are spread
      {4, 40, 0},   {5, 50, 0},   {6, 60, 0},  {7, 70, 0},  // inside the emoji too
      {8, 0, 14},   {9, 10, 14},  {10, 20, 14},             // index 8 (the soft wrap) is on line 1
      {-4, 0, 0},   {99, 20, 14},                           // clamped to the text
  };
  for (const Case& c : cases) {
    auto [x, top, height] = l.Caret(c.index);
    EXPECT_EQ(x, c.x) << c.index;
    EXPECT_EQ(top, c.top) << c.index;
    EXPECT_EQ(height, 14) << c.index;
  }
}

TEST(TextCarets, TrailingSpacesSitAtTheVisibleEnd) {
  auto l = System(testing::fixedEngine).Layout(Params{.Text = "ab   ", .Style = {.Size = 10}});
  for (int64_t i = 2; i <= 5; i++) EXPECT_EQ(std::get<0>(l->Caret(i)), 10) << i;
}

TEST(TextCarets, SoftWrapAndParagraphBreak) {
  mixedText t;
  EXPECT_EQ(t.l->LineAt(8), 1) << "a soft wrap belongs to the later line";
  EXPECT_EQ(t.l->CaretAt({8, Upstream}), std::make_tuple(70.0f, 0.0f, 14.0f));
  EXPECT_EQ(t.l->CaretAt({8, Downstream}), std::make_tuple(0.0f, 14.0f, 14.0f));
  EXPECT_EQ(t.l->CaretAt({99, Upstream}), std::make_tuple(20.0f, 14.0f, 14.0f));

  auto l = System(testing::fixedEngine).Layout(Params{.Text = "ab\ncd", .Style = {.Size = 10}});
  EXPECT_EQ(l->LineAt(2), 0) << "the line feed belongs to the line before it";
  EXPECT_EQ(l->LineAt(3), 1);
  EXPECT_EQ(l->LineAt(9), 1);
}

TEST(TextCarets, LineOfAnIndexAmongEmptyLines) {
  // Lines 0..1, 2..2 (empty, between two line feeds) and 3..4.
  auto l = System(testing::fixedEngine).Layout(Params{.Text = "a\n\nb", .Style = {.Size = 10}});
  ASSERT_EQ(l->Lines.size(), 3u);
  std::vector<int64_t> lines;
  for (int64_t i = -1; i <= 5; i++) lines.push_back(l->LineAt(i));
  EXPECT_EQ(lines, (std::vector<int64_t>{0, 0, 0, 1, 2, 2, 2}));
}

// The caret stops of a line and the line of an index cost work in
// proportion to the text: they once searched every stop so far for each
// boundary, and every line for each index, so that a long line or a
// selection over many lines took minutes.
TEST(TextCarets, LongTextsCostWorkInProportionToTheirLength) {
  struct sample {
    const char* name;
    std::string unit;
  };
  for (const sample& c : {sample{"one line", "abcd"}, sample{"a line a paragraph", "ab\n"}}) {
    auto work = [&](size_t repeats) {
      std::string text;
      for (size_t i = 0; i < repeats; i++) text += c.unit;
      auto l = System(testing::fixedEngine).Shape(Params{.Text = text, .Style = {.Size = 10}});
      auto n = int64_t(l->Runes.size());
      caretWork() = {};
      l->CaretAt({n / 2, Upstream});
      std::vector<Range> all = l->SelectionRanges({0, Downstream}, {n, Downstream});
      EXPECT_EQ(all, (std::vector<Range>{{0, n}})) << c.name;
      return double(caretWork().stops + caretWork().lines);
    };
    double small = work(500), large = work(2000);
    EXPECT_LT(large / small, 6.0) << c.name << ": " << small << " then " << large;
  }
}

TEST(TextCarets, DirectionChangeHasTwoCarets) {
  bidiText t;
  EXPECT_EQ(caretX(*t.l, {3, Upstream}), 30) << "end of the left-to-right run";
  EXPECT_EQ(caretX(*t.l, {3, Downstream}), 70) << "right edge of the right-to-left run";
  EXPECT_EQ(caretX(*t.l, {7, Upstream}), 30) << "the Hebrew word ends at its left edge";
  EXPECT_EQ(caretX(*t.l, {5, Downstream}), 50);
}

TEST(TextCarets, StopsAreOnlyAtGraphemeBoundaries) {
  mixedText t;
  std::set<int64_t> seen;
  for (float x = -5; x < 90; x += 1) seen.insert(t.l->PositionAt(x, 3).Index);
  // Never inside the emoji; 8 stands where 7 does on the first line and the
  // first of equal stops wins.
  EXPECT_EQ(seen, (std::set<int64_t>{0, 1, 2, 3, 4, 7}));
  EXPECT_EQ(t.l->IndexAt(52, 3), 5) << "IndexAt may land inside a cluster";
  EXPECT_EQ(t.l->PositionAt(-30, 3), (CaretPosition{0, Downstream})) << "left of the text: the leftmost stop";
  EXPECT_EQ(t.l->PositionAt(15, 500).Index, 9) << "below the text: the last line";
  EXPECT_EQ(t.l->PositionAt(15, -500).Index, 1) << "above the text: the first line";
}

TEST(TextCarets, PositionAtTheCaretOfAStopIsThatStop) {
  bidiText bidi;
  mixedText mixed;
  struct Case {
    std::string name;
    Layout* l;
    bool sameIndex;  // in the bidi line 3 (after the space) and 7 (after the word) share x 30
  } cases[] = {{"bidi", bidi.l.get(), false}, {"mixed", mixed.l.get(), true}};
  for (const Case& c : cases) {
    auto right = walk(*c.l, {0, Downstream}, 1);
    auto left = walk(*c.l, right.back(), -1);
    for (const auto* stops : {&right, &left}) {
      for (CaretPosition stop : *stops) {
        auto [x, top, height] = c.l->CaretAt(stop);
        CaretPosition hit = c.l->PositionAt(x, top + height / 2);
        EXPECT_EQ(c.l->CaretAt(hit), c.l->CaretAt(stop)) << c.name << " " << stop.Index;
        if (c.sameIndex) {
          EXPECT_EQ(hit.Index, stop.Index) << c.name;
        }
      }
    }
  }
}

TEST(TextCarets, MovingMeetsEachGraphemeBoundaryOnce) {
  mixedText t;
  auto right = walk(*t.l, {0, Downstream}, 5);  // any positive direction is one step
  EXPECT_EQ(indices(right), (std::vector<int64_t>{0, 1, 2, 3, 4, 7, 8, 9, 10}));
  auto left = walk(*t.l, right.back(), -1);
  EXPECT_EQ(indices(left), (std::vector<int64_t>{10, 9, 8, 7, 4, 3, 2, 1, 0}))
      << "left from the start of a line wrapped after a space reaches the line above";
  EXPECT_EQ(t.l->MoveCaret({4, Downstream}, 0), (CaretPosition{4, Downstream}));
}

TEST(TextCarets, MovingAcrossADirectionChange) {
  bidiText t;
  // From the end of "ab " rightwards: the Hebrew word's visual stops, right to left in the text.
  struct Case {
    CaretPosition from;
    int direction;
    CaretPosition to;
  } cases[] = {
      {{2, Downstream}, 1, {3, Upstream}},    // the right edge of the space
      {{3, Upstream}, 1, {6, Downstream}},    // the right edge of the word's last letter
      {{6, Downstream}, 1, {5, Downstream}},
      {{4, Downstream}, 1, {3, Downstream}},  // the right edge: where the word begins
      {{3, Downstream}, 1, {3, Downstream}},  // nowhere further
      {{3, Downstream}, -1, {4, Upstream}},   // the left edge of the letter passed
      {{7, Upstream}, -1, {2, Downstream}},   // from the word's left edge to the space's
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.l->MoveCaret(c.from, c.direction), c.to) << c.from.Index << " by " << c.direction;
  }
}

TEST(TextCarets, MovingBetweenRightToLeftLines) {
  scriptedSystem s;
  auto l = s.sys->Layout(Params{.Text = "\u05D0\u05D1 \u05D2\u05D3", .Width = 20});
  ASSERT_EQ(l->Lines.size(), 2u);
  ASSERT_TRUE(l->Lines[1].RTL);
  // The right edge of the second line is where its text begins; moving right
  // from there goes up to the first line's leftmost stop, its end.
  CaretPosition start{3, Downstream};
  EXPECT_EQ(std::get<0>(l->CaretAt(start)), 20);
  EXPECT_EQ(l->MoveCaret(start, 1), (CaretPosition{2, Upstream}));
  EXPECT_EQ(l->MoveCaret({0, Downstream}, 1), (CaretPosition{0, Downstream})) << "past the start of the text";
}

TEST(TextCarets, LigatureCaretsSpreadInBothDirections) {
  scriptedSystem s;
  s.eng->script("\u05D0\u05D1\u05D2", {{0, 3, {{0, 30, true}}}});  // one right-to-left ligature
  auto l = s.sys->Layout(Params{.Text = "\u05D0\u05D1\u05D2"});
  std::vector<float> xs;
  for (int64_t i = 0; i <= 3; i++) xs.push_back(std::get<0>(l->Caret(i)));
  EXPECT_EQ(xs, (std::vector<float>{30, 20, 10, 0}));
}

}  // namespace
}  // namespace text
