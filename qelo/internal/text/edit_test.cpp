#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unicode.h"
#include "qelo/internal/text/boundaries.h"

namespace text {
namespace {

TEST(TextBoundaries, GraphemeOffsets) {
  struct Case {
    std::string name, text;
    std::vector<int64_t> want;
  } cases[] = {
      {"empty", "", {0}},
      {"combining accent", "e\u0301x", {0, 2, 3}},
      {"two flags", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {0, 2, 4}},
      {"CR LF", "a\r\nb", {0, 1, 3, 4}},
      {"emoji sequence", "\U0001F469\u200D\U0001F4BB!", {0, 3, 4}},
  };
  for (const Case& c : cases) {
    std::u32string runes = base::ToRunes(c.text);
    Boundaries b;
    b.Reset(runes);
    EXPECT_EQ(b.GraphemeOffsets(), c.want) << c.name;
  }
  EXPECT_TRUE(Boundaries{}.GraphemeOffsets().empty());
}

TEST(TextBoundaries, NextAndPreviousCluster) {
  std::u32string runes = base::ToRunes("e\u0301x");
  Boundaries b;
  b.Reset(runes);
  struct Case {
    int64_t i, next, prev;
  } cases[] = {{-1, 0, 0}, {0, 2, 0}, {1, 2, 0}, {2, 3, 0}, {3, 3, 2}, {9, 3, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(b.NextGrapheme(c.i), c.next) << c.i;
    EXPECT_EQ(b.PrevGrapheme(c.i), c.prev) << c.i;
  }
  std::u32string empty;
  b.Reset(empty);
  EXPECT_EQ(b.NextGrapheme(0), 0);
  EXPECT_EQ(b.PrevGrapheme(0), 0);
}

TEST(TextBoundaries, Words) {
  // "foo_1 , bar's\n  x-y"
  std::u32string runes = base::ToRunes("foo_1 , bar's\n  x-y");
  Boundaries b;
  b.Reset(runes);
  EXPECT_EQ(b.NextWord(0), 5);
  EXPECT_EQ(b.NextWord(5), 11) << "skips the space and comma";
  EXPECT_EQ(b.PrevWord(static_cast<int64_t>(runes.size())), 18);
  EXPECT_EQ(b.PrevWord(11), 8);
  EXPECT_EQ(b.PrevWord(8), 0);
  struct Case {
    int64_t i, start, end;
  } cases[] = {
      {0, 0, 5},     // digits and the low line belong to the word
      {6, 5, 8},     // spaces and punctuation around the comma
      {11, 11, 12},  // the apostrophe ends a word
      {13, 13, 13},  // a line feed: the run ends at it
      {14, 14, 16},  // spaces after the line feed stop there
      {17, 17, 18},  // the hyphen
      {19, 18, 19},  // the text's length answers for the last code point
  };
  for (const Case& c : cases) {
    EXPECT_EQ(b.WordAt(c.i), std::make_pair(c.start, c.end)) << c.i;
  }
  std::u32string empty;
  b.Reset(empty);
  EXPECT_EQ(b.WordAt(0), std::make_pair(int64_t{0}, int64_t{0}));
}

}  // namespace
}  // namespace text
