/*
 * Checks the list parsers, the UTF-16 conversion, the fixed-metrics engine and the shaping
 * scratch. The parser tests run tables of input and wanted result. The engine tests shape text
 * through stubEngine and read the returned spans, which point into scratch storage and hold until
 * the next reset; the last two check how long they live and how that storage grows.
 */
#include "qelo/internal/text/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text {
namespace {

// The whole entry must match, so a leading space turns a generic name into a named family, while
// an empty entry counts as system-ui.
TEST(TextGeneric, NamesIgnoreCaseButNotSpaces) {
  struct Case {
    std::string entry, want;
  } cases[] = {
      {"", "system-ui"},
      {"serif", "serif"},
      {"UI-Serif", "serif"},
      {"Sans-Serif", "sans-serif"},
      {"monospace", "monospace"},
      {"ui-monospace", "monospace"},
      {"SYSTEM-UI", "system-ui"},
      {"-apple-system", "system-ui"},
      {"ui-sans-serif", "system-ui"},
      {"BlinkMacSystemFont", "system-ui"},
      {" serif", ""},
      {"Helvetica", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(generic(c.entry), c.want) << c.entry;
}

TEST(TextFeatures, KeepsWellFormedItemsInOrder) {
  auto f = [](const char (&tag)[5], uint32_t v) { return feature{{tag[0], tag[1], tag[2], tag[3]}, v}; };
  struct Case {
    std::string list;
    std::vector<feature> want;
  } cases[] = {
      {"", {}},
      {"liga=0, tnum", {f("liga", 0), f("tnum", 1)}},
      {"  kern  =  7 ,ss01", {f("kern", 7), f("ss01", 1)}},
      {"liga=x, lig, ligat, kern=4294967296, kern=4294967295", {f("kern", 4294967295u)}},
      {"liga=, liga=-1, liga=+1, liga=0x1", {}},
      {" ab c = 2 ", {f("ab c", 2)}},  // a space inside the tag is allowed
      {"smcp,smcp=0", {f("smcp", 1), f("smcp", 0)}},
      {"cv\x01" "1", {}},
      {"caf\xC3\xA9", {}},  // five bytes
  };
  // A value has to fit 32 bits: 4294967295 is kept and 4294967296 drops its item, as do signs and
  // hex. A bare tag means 1, and a repeated tag is kept twice.
  for (const Case& c : cases) EXPECT_EQ(features(c.list), c.want) << c.list;
}

// Spaces go first and quotes after them, so spaces inside the quotes stay in the name.
TEST(TextFamilyList, TrimsSpacesAndQuotes) {
  struct Case {
    std::string list;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"Georgia, Menlo", {"Georgia", "Menlo"}},
      {" \"Helvetica Neue\" , sans-serif", {"Helvetica Neue", "sans-serif"}},
      {"'\"' Fira Code '\"'", {" Fira Code "}},
      {",, ,\"\",'' ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(familyList(c.list), c.want) << c.list;
}

TEST(TextAppendUTF16, PairsAndReplacementsWithAnIndexBack) {
  // Both outputs start filled, to show that the call appends and that its indexes count from 0
  // whatever is there already.
  std::u16string u16 = u"x";
  std::vector<int64_t> index = {9};
  appendUTF16(u16, index, std::u32string{U'a', 0x1F600, 0xD800, 0x110000});
  EXPECT_EQ(u16, (std::u16string{u'x', 0x0061, 0xD83D, 0xDE00, 0xFFFD, 0xFFFD}));
  // The code point 0x1F600 takes two units, so index 1 stands twice; the closing 4 is the end.
  EXPECT_EQ(index, (std::vector<int64_t>{9, 0, 1, 1, 2, 3, 4}));
}

TEST(TextStubEngine, FixedMetricsOneLineNoWrapping) {
  stubEngine e;
  auto f = e.font(Style{.Size = 10});
  EXPECT_EQ(f->Size, 10);
  EXPECT_FLOAT_EQ(f->Ascent, 8);
  EXPECT_FLOAT_EQ(f->Descent, 2);
  EXPECT_EQ(e.font(Style{.Family = "serif", .Size = 10, .Weight = 700}), f) << "one font per size";
  EXPECT_EQ(e.font(Style{})->Size, 14);

  e.resetScratch();
  // The three glyphs need 15 and the width is 1, yet one line comes back. Right-to-left marks the
  // glyphs but leaves their positions at 0, 5, 10.
  auto lines = e.shape(U"abc", Style{.Size = 10}, {}, 1, true, true);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].start, 0);
  EXPECT_EQ(lines[0].end, 3);
  ASSERT_EQ(lines[0].runs.size(), 1u);
  const auto& glyphs = lines[0].runs[0].glyphs;
  ASSERT_EQ(glyphs.size(), 3u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(glyphs[i].X, 5.0f * i);
    EXPECT_EQ(glyphs[i].Advance, 5);
    EXPECT_EQ(glyphs[i].Cluster, i);
    EXPECT_TRUE(glyphs[i].RTL);
    EXPECT_EQ(glyphs[i].Font, f);
  }
}

TEST(TextStubEngine, AnswersOfAnEngineThatDrawsNothing) {
  stubEngine e;
  // Halves round away from zero, on both sides of it.
  EXPECT_EQ(e.baseline(2.5f), 3);
  EXPECT_EQ(e.baseline(-2.5f), -3);
  EXPECT_EQ(e.baseline(2.4f), 2);
  auto f = e.font(Style{});
  EXPECT_EQ(e.glyph(*f, 1, 2, 0, 0, false).w, 0);
  EXPECT_EQ(e.positions(*f, 2, false), std::make_pair(int64_t{1}, true));
  EXPECT_FALSE(e.join());
  std::vector<Stroke> strokes;
  e.decorate(decoRange{}, strokes);
  EXPECT_TRUE(strokes.empty());
  EXPECT_EQ(e.registerFont("data", "X").Text(), "qelo: this system has no text engine to add fonts to");
}

TEST(TextShapeScratch, ResultsStayValidUntilReset) {
  // A paragraph keeps its shaped lines while truncation shapes more texts.
  stubEngine e;
  e.resetScratch();
  // 300 glyphs exceed the list's smallest block of 256, and the later texts add 2780 more without
  // a reset, so the first result must outlive the opening of new blocks.
  auto first = e.shape(std::u32string(300, U'a'), Style{.Size = 10}, {}, 0, false, false);
  std::vector<std::span<shapedLine>> later;
  for (int i = 0; i < 40; i++) later.push_back(e.shape(std::u32string(50 + i, U'b'), Style{}, {}, 0, false, false));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].end, 300);
  EXPECT_EQ(first[0].runs[0].glyphs.size(), 300u);
  EXPECT_EQ(first[0].runs[0].glyphs[299].X, 299 * 5.0f);
  for (int i = 0; i < 40; i++) {
    ASSERT_EQ(later[i].size(), 1u);
    EXPECT_EQ(later[i][0].end, 50 + i);
    EXPECT_EQ(later[i][0].runs[0].glyphs.back().Cluster, 49 + i);
  }
}

TEST(TextShapeScratch, GlyphRoomGrowsAndLargeStorageIsReleased) {
  struct Case {
    size_t room;
    size_t capacityAfterReset;
  } cases[] = {{10, 256}, {4096, 4096}, {4097, 0}};
  // A small request still opens 256 records; a reset keeps a block of 4096 and lets a larger one
  // go.
  for (const Case& c : cases) {
    shapeScratch s;
    s.glyphRoom(c.room);
    s.resetScratch();
    EXPECT_EQ(s.glyphCapacity(), c.capacityAfterReset) << c.room;
  }
  shapeScratch s;
  s.glyphRoom(200);
  auto a = s.glyphRoom(100);  // does not fit beside the first: a new block of 512
  EXPECT_EQ(a.size(), 100u);
  EXPECT_EQ(s.glyphCapacity(), 512u);
}

}  // namespace
}  // namespace text
