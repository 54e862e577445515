#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "qelo/internal/text/boundaries.h"
#include "qelo/internal/text/coretext.h"
#include "qelo/internal/text/coretext_script_test.h"
#include "qelo/internal/text/tools/text_picture.h"
#include "standin/control/coretext.h"
#include "testsupport/golden.h"
#include "testsupport/source_file.h"

namespace text {
namespace {

using testing::coreTextSystem;
using testing::fn;
using testing::scriptedTable;

std::vector<int64_t> clusters(const Line& line) {
  std::vector<int64_t> out;
  for (const Glyph& g : line.Glyphs) out.push_back(g.Cluster);
  return out;
}

TEST(CoreTextShaping, MixedDirectionsComeOutInVisualOrder) {
  coreTextSystem s;
  auto l = s.sys->Layout(Params{.Text = "abc שלום def", .Style = {.Size = 16}});
  ASSERT_EQ(l->Lines.size(), 1u);
  const Line& line = l->Lines[0];
  EXPECT_EQ(clusters(line), (std::vector<int64_t>{0, 1, 2, 3, 7, 6, 5, 4, 8, 9, 10, 11}));
  for (size_t k = 0; k < line.Glyphs.size(); k++) {
    const Glyph& g = line.Glyphs[k];
    EXPECT_NE(g.ID, 0u) << k;
    EXPECT_EQ(g.RTL, g.Cluster >= 4 && g.Cluster <= 7) << k;
    if (k > 0) {
      EXPECT_GT(g.X, line.Glyphs[k - 1].X) << k;
    }
  }
}

// A span whose size is past any page is shaped at the largest size: the
// layout keeps finite heights and widths.
TEST(CoreTextShaping, AHugeSpanSizeIsHeldToTheLargest) {
  coreTextSystem s;
  for (float size : {3e38f, std::numeric_limits<float>::infinity()}) {
    auto huge = s.sys->Layout(Params{.Text = "ab\ncd\nef", .Style = {.Size = 16},
                                      .Spans = EncodeSpans(std::vector<Span>{{.End = 7, .Size = size}})});
    auto largest = s.sys->Layout(Params{.Text = "ab\ncd\nef", .Style = {.Size = 16},
                                         .Spans = EncodeSpans(std::vector<Span>{{.End = 7, .Size = kMaxFontSize}})});
    EXPECT_TRUE(std::isfinite(huge->Height) && std::isfinite(huge->Width)) << size;
    EXPECT_EQ(huge->Height, largest->Height) << size;
    EXPECT_EQ(huge->Width, largest->Width) << size;
  }
}

TEST(CoreTextShaping, EmojiIsDrawnInColour) {
  coreTextSystem s;
  auto l = s.sys->Layout(Params{.Text = "😀", .Style = {.Size = 32}});
  ASSERT_EQ(l->Lines[0].Glyphs.size(), 1u);
  const Glyph& g = l->Lines[0].Glyphs[0];
  ASSERT_NE(g.ID, 0u);
  bitmap b = s.eng->glyph(*g.Font, g.ID, 1, 0, 0, false);
  ASSERT_TRUE(b.color);
  ASSERT_EQ(b.pix.size(), static_cast<size_t>(b.w * b.h * 4));
  // A yellow face: somewhere red well above blue.
  bool yellow = false;
  for (size_t p = 0; p + 3 < b.pix.size(); p += 4) yellow = yellow || (b.pix[p + 3] > 200 && b.pix[p] > b.pix[p + 2] + 100);
  EXPECT_TRUE(yellow);
  EXPECT_FALSE(g.Font->shaded) << "colour fonts are never smoothed";
}

// Every Simplified Chinese text of the agent's interface, one a line.
std::vector<std::string> chineseTexts() {
  std::ifstream in(std::filesystem::path(testsupport::SourceFile(__FILE__)).parent_path() / "testdata" / "chinese_ui_texts.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(CoreTextShaping, EveryChineseInterfaceTextFindsItsGlyphs) {
  std::vector<std::string> texts = chineseTexts();
  ASSERT_GT(texts.size(), 100u);
  coreTextSystem s;
  for (const std::string& t : texts) {
    auto l = s.sys->Layout(Params{.Text = t, .Style = {.Size = 14}});
    for (const Line& line : l->Lines) {
      for (const Glyph& g : line.Glyphs) {
        if (g.ID == 0) ADD_FAILURE() << "no glyph for U+" << std::hex << int64_t{l->Runes[g.Cluster]} << " in " << t;
      }
    }
  }
  // Fallback fonts are shared per face and size, not made per cluster.
  EXPECT_LE(s.eng->fontCount(), 6);
}

TEST(CoreTextShaping, WrappedLinesBreakAtOpportunitiesWithSpacesHanging) {
  coreTextSystem s;
  auto one = s.sys->Layout(Params{.Text = "hello", .Style = {.Size = 16}});
  float word = one->Width;
  auto l = s.sys->Layout(Params{.Text = "hello hello hello", .Style = {.Size = 16}, .Width = word * 1.5f});
  ASSERT_EQ(l->Lines.size(), 3u);
  EXPECT_EQ((std::vector<int64_t>{l->Lines[0].Start, l->Lines[1].Start, l->Lines[2].Start}),
            (std::vector<int64_t>{0, 6, 12}));
  // Too narrow for one letter: one cluster a line, never less.
  auto narrow = s.sys->Layout(Params{.Text = "ab", .Style = {.Size = 16}, .Width = 1});
  EXPECT_EQ(narrow->Lines.size(), 2u);
}

// A label given exactly the width it measured stays whole on one line: the
// measured width is a float sum of the advances, the line break sums them
// again, and the two may differ in the last bits.
TEST(CoreTextShaping, TextLaidOutAtItsOwnWidthStaysOnOneLine) {
  coreTextSystem s;
  int cut = 0;
  std::string first;
  for (const char* text : {"Printers", "Cancel", "Overview", "Settings", "Jobs", "Label printer", "Queue paused"}) {
    for (float size : {11.0f, 12.0f, 13.0f, 14.0f, 17.0f}) {
      Style st{.Size = size};
      float w = s.sys->Layout(Params{.Text = text, .Style = st})->Width;
      auto l = s.sys->Layout(Params{.Text = text, .Style = st, .Width = w, .MaxLines = 1, .Ellipsis = "\u2026"});
      if (l->Lines.size() != 1 || l->Truncated || l->Lines[0].End != int64_t(std::string_view(text).size())) {
        if (cut++ == 0) first = std::string(text) + " at " + std::to_string(size);
      }
    }
  }
  EXPECT_EQ(cut, 0) << "first cut: " << first;
}

TEST(CoreTextShaping, LetterSpacingAndTheKerningSwitch) {
  coreTextSystem s;
  auto width = [&](const char* text, Style st) {
    st.Size = 32;
    return s.sys->Layout(Params{.Text = text, .Style = st})->Width;
  };
  float plain = width("AVA", {});
  EXPECT_FLOAT_EQ(width("AVA", {.LetterSpacing = 2}), plain + 6) << "after each of three clusters";
  EXPECT_GT(width("AVA", {.Features = "kern=0"}), plain) << "A and V kern together";
  EXPECT_FLOAT_EQ(width("AVA", {.Features = "kern=1"}), plain);
}

TEST(CoreTextShaping, ALineCutBetweenKernedLettersIsShapedAsItStands) {
  coreTextSystem s;
  Style st{.Size = 32};
  // No break opportunity inside the word, so lines are cut between clusters,
  // each cut between an A and a V that kern together in the paragraph.
  float three = s.sys->Layout(Params{.Text = "AVA", .Style = st})->Width;
  auto l = s.sys->Layout(Params{.Text = "AVAVAVAV", .Style = st, .Width = three + 1});
  ASSERT_GE(l->Lines.size(), 2u);
  for (const Line& line : l->Lines) {
    std::string text(base::FromRunes(std::u32string_view(l->Runes).substr(line.Start, line.End - line.Start)));
    auto alone = s.sys->Layout(Params{.Text = text, .Style = st});
    ASSERT_EQ(alone->Lines.size(), 1u) << text;
    const Line& want = alone->Lines[0];
    ASSERT_EQ(line.Glyphs.size(), want.Glyphs.size()) << text;
    for (size_t i = 0; i < want.Glyphs.size(); i++) {
      EXPECT_EQ(line.Glyphs[i].ID, want.Glyphs[i].ID) << text << " glyph " << i;
      EXPECT_FLOAT_EQ(line.Glyphs[i].Advance, want.Glyphs[i].Advance) << text << " glyph " << i;
    }
  }
}

// Wrapped lines take their glyphs from the paragraph's one shaping: each
// line holds what its own text shapes to alone, in either direction.
TEST(CoreTextShaping, WrappedLinesHoldWhatTheirTextShapesToAlone) {
  coreTextSystem s;
  Style st{.Size = 20};
  for (const char* text : {"Printers shared by a whole team show who printed what and when",
                           "שלום עולם ברוכים הבאים למדפסת המשרד שלנו היום"}) {
    auto l = s.sys->Layout(Params{.Text = text, .Style = st, .Width = 150});
    ASSERT_GE(l->Lines.size(), 3u) << text;
    for (const Line& line : l->Lines) {
      std::u32string_view runes = std::u32string_view(l->Runes).substr(line.Start, line.End - line.Start);
      auto alone = s.sys->Layout(Params{.Text = std::string(base::FromRunes(runes)), .Style = st});
      const Line& want = alone->Lines[0];
      ASSERT_EQ(line.Glyphs.size(), want.Glyphs.size()) << text << " line at " << line.Start;
      for (size_t i = 0; i < want.Glyphs.size(); i++) {
        EXPECT_EQ(line.Glyphs[i].ID, want.Glyphs[i].ID) << text << " line at " << line.Start << " glyph " << i;
        EXPECT_EQ(line.Glyphs[i].Cluster - line.Start, want.Glyphs[i].Cluster) << text << " glyph " << i;
        EXPECT_NEAR(line.Glyphs[i].X - line.X, want.Glyphs[i].X - want.X, 1e-3) << text << " glyph " << i;
      }
    }
  }
}

// Too narrow for any two clusters, a text breaks into its grapheme clusters
// one a line: the typesetter's clusters are those the caret steps over,
// whether it finds them itself (text in which no character joins another)
// or through the full rules.
TEST(CoreTextShaping, ANarrowLineHoldsOneGraphemeCluster) {
  coreTextSystem s;
  for (const char* text : {"ab\rcd", "打印机 ok", "a\u0301e\u0308", "\U0001F469\u200D\U0001F4BB!",
                           "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", "\u1100\u1161\u11A8\uAC00", "x\U0001F600y"}) {
    auto l = s.sys->Layout(Params{.Text = text, .Style = {.Size = 16}, .Width = 1});
    Boundaries b;
    b.Reset(l->Runes);
    std::vector<int64_t> starts;
    for (const Line& line : l->Lines) starts.push_back(line.Start);
    starts.push_back(int64_t(l->Runes.size()));
    EXPECT_EQ(starts, b.GraphemeOffsets()) << text;
  }
}

// Breaking a long paragraph into lines costs the typesetter work in
// proportion to its length: four times the text, about four times the work
// (it once rescanned the paragraph's glyphs, or its text when no break
// opportunity fitted, for every line).
TEST(CoreTextShaping, BreakingALongParagraphCostsWorkInProportionToItsLength) {
  coreTextSystem s;
  struct sample {
    const char* name;
    std::string unit;
    bool boldWords = false;  // every other word in a span of its own
  };
  for (const sample& c : {sample{"words", "the quick brown fox jumps over a lazy dog "},
                          sample{"one long right-to-left word", "שלוםעולםברוכים"},
                          sample{"one long word", "abcdefghij"},
                          sample{"words in spans", "quick brown ", true}}) {
    auto work = [&](size_t repeats) {
      std::string text;
      std::vector<Span> spans;
      for (size_t i = 0; i < repeats; i++) {
        text += c.unit;
        if (c.boldWords) spans.push_back(Span{.End = int64_t(text.size()) - 6, .Weight = 700});
        if (c.boldWords) spans.push_back(Span{.End = int64_t(text.size())});
      }
      uint64_t before = standin::coretext::LineWork();
      auto l = s.sys->Shape(Params{.Text = text, .Style = {.Size = 14}, .Width = 200, .Spans = EncodeSpans(spans)});
      EXPECT_GT(l->Lines.size(), repeats / 8) << c.name;
      return double(standin::coretext::LineWork() - before);
    };
    double small = work(60), large = work(240);
    EXPECT_LT(large / small, 5.0) << c.name << ": " << small << " then " << large;
  }
}

// ICU ends a bidi paragraph at each of these separators, and a line that
// holds one cannot be made as one ICU line: its letters still run right to
// left.
TEST(CoreTextShaping, RightToLeftLettersStayRightToLeftBesideParagraphSeparators) {
  coreTextSystem s;
  for (const char* separator : {"\u2029", "\u0085", "\x1c", "\x1d", "\x1e"}) {
    std::string text = std::string("אבג") + separator + "דה";
    auto l = s.sys->Layout(Params{.Text = text, .Style = {.Size = 16}});
    ASSERT_EQ(l->Lines.size(), 1u);
    std::vector<std::pair<float, int64_t>> letters;  // x and cluster of the Hebrew letters
    for (const Glyph& g : l->Lines[0].Glyphs) {
      if (l->Runes[g.Cluster] >= U'\u05D0' && l->Runes[g.Cluster] <= U'\u05EA') {
        EXPECT_TRUE(g.RTL) << "separator U+" << std::hex << int64_t{l->Runes[3]};
        letters.emplace_back(g.X, g.Cluster);
      }
    }
    std::sort(letters.begin(), letters.end());
    std::vector<int64_t> leftToRight;
    for (auto [x, cluster] : letters) leftToRight.push_back(cluster);
    EXPECT_EQ(leftToRight, (std::vector<int64_t>{5, 4, 2, 1, 0})) << "separator U+" << std::hex << int64_t{l->Runes[3]};
  }
}

// Kerning between right-to-left letters stays between them: each cluster's
// box ends where the next one's begins, so a whole selection is one box and
// no two caret stops sit a sliver apart.
TEST(CoreTextShaping, RightToLeftRunsAmongIdeographsAndOtherPlanes) {
  // Which code points come out right to left, whatever else the text holds:
  // letters beyond the basic plane, Arabic digits and explicit overrides
  // count as much as Hebrew does.
  struct sample {
    const char* text;
    std::vector<bool> rtl;  // per code point
  };
  const std::vector<sample> samples = {
      {"中文 abc", {false, false, false, false, false, false}},
      {"中文 😀 ok", {false, false, false, false, false, false, false}},
      {"中 \U0001E900\U0001E901 a", {false, false, true, true, false, false}},
      {"中 \u05D0\u05D1 a", {false, false, true, true, false, false}},
      {"中\u202Eab\u202C c", {false, false, true, true, false, false, false}},
  };
  coreTextSystem s;
  for (const sample& t : samples) {
    auto l = s.sys->Layout(Params{.Text = t.text, .Style = {.Size = 16}});
    ASSERT_EQ(l->Runes.size(), t.rtl.size()) << t.text;
    ASSERT_EQ(l->Lines.size(), 1u) << t.text;
    for (const Glyph& g : l->Lines[0].Glyphs) {
      // Controls may or may not keep a glyph; the letters around them decide.
      if (l->Runes[g.Cluster] == 0x202E || l->Runes[g.Cluster] == 0x202C) continue;
      EXPECT_EQ(g.RTL, t.rtl[g.Cluster]) << t.text << " at " << g.Cluster;
    }
  }
}

TEST(CoreTextShaping, RightToLeftClustersTileThroughKerning) {
  coreTextSystem s;
  // Noto Sans Hebrew kerns the vav of שלום against the final mem.
  auto l = s.sys->Layout(Params{.Text = "שלום עולם", .Style = {.Size = 100}});
  ASSERT_EQ(l->Lines.size(), 1u);
  const Line& line = l->Lines[0];
  for (size_t k = 1; k < line.Glyphs.size(); k++) {
    const Glyph& a = line.Glyphs[k - 1];
    EXPECT_NEAR(a.X + a.Advance, line.Glyphs[k].X, 1e-3) << "glyph " << k;
  }
  EXPECT_EQ(l->Selection(0, int64_t(l->Runes.size())).size(), 1u);
  CaretPosition p{0, Downstream};
  for (size_t step = 0; step < l->Runes.size(); step++) {
    CaretPosition q = l->MoveCaret(p, -1);
    EXPECT_GT(std::get<0>(l->CaretAt(p)) - std::get<0>(l->CaretAt(q)), 10.0f) << "from " << p.Index << " to " << q.Index;
    p = q;
  }
}

// ---- a typesetter that suggests a break inside a surrogate pair
int64_t breakInsidePair(cfType, int64_t start, double) { return start == 0 ? 2 : 100; }

TEST(CoreTextShaping, ALineNeverEndsInsideASurrogatePair) {
  scriptedTable table({.answers = {{"CTTypesetterSuggestLineBreak", fn(&breakInsidePair)}}});
  auto e = testing::makeCoreText();
  ASSERT_TRUE(e);
  // UTF-16: a, the two halves of U+1F600, b. The suggestion of 2 units ends
  // after the high half.
  std::u32string runes = U"a😀b";
  std::span<shapedLine> lines = e->shape(runes, Style{.Size = 16}, {}, 100, false, false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].start, 0);
  EXPECT_EQ(lines[0].end, 2);
  EXPECT_EQ(lines[1].start, 2);
  EXPECT_EQ(lines[1].end, 3);
  for (const shapedLine& line : lines) {
    for (const shapedRun& run : line.runs) {
      for (const Glyph& g : run.glyphs) EXPECT_NE(g.ID, 0u) << "a half of a pair was shaped alone";
    }
  }
  e->resetScratch();
}

// ---- decorations and fonts over the stand-in
TEST(CoreTextDecorations, UnderlineOfGyIsCutAroundBothDescenders) {
  coreTextSystem s;
  // The g's descender starts within one thickness of its left edge, so a
  // letter before it carries the first piece.
  auto l = s.sys->Layout(Params{.Text = "agy", .Style = {.Size = 32}});
  std::vector<Stroke> under = s.sys->Decorate(l.get(), 0, 0, 3, 0, 0, 1, Underline, 0);
  ASSERT_EQ(under.size(), 3u);
  std::span<const Glyph> g = l->Lines[0].Glyphs;
  // Each cut starts and ends inside the letter whose descender makes it.
  auto inside = [&](float x, int k) { return x > g[k].X && x < g[k].X + g[k].Advance; };
  EXPECT_TRUE(inside(under[0].X1, 1) && inside(under[1].X0, 1)) << under[0].X1 << " " << under[1].X0;
  EXPECT_TRUE(inside(under[1].X1, 2) && inside(under[2].X0, 2)) << under[1].X1 << " " << under[2].X0;
  for (size_t k = 1; k < under.size(); k++) EXPECT_GT(under[k].X0, under[k - 1].X1);
  std::vector<Stroke> through = s.sys->Decorate(l.get(), 0, 0, 3, 0, 0, 1, Strikethrough, 0);
  EXPECT_EQ(through.size(), 1u) << "strikethroughs are never cut";
  // Letters without descenders leave the underline whole.
  auto flat = s.sys->Layout(Params{.Text = "ab", .Style = {.Size = 32}});
  EXPECT_EQ(s.sys->Decorate(flat.get(), 0, 0, 2, 0, 0, 1, Underline, 0).size(), 1u);
}

TEST(CoreTextFontCaches, AFontAtAFreedFontsPlaceIsMeasuredAfresh) {
  auto e = testing::makeCoreText();
  ASSERT_TRUE(e);
  auto small = e->font(Style{.Size = 12});
  auto big = e->font(Style{.Size = 48});
  ASSERT_TRUE(small && big);
  std::span<shapedLine> lines = e->shape(U"g", Style{.Size = 12}, {}, 0, false, false);
  ASSERT_EQ(lines.size(), 1u);
  uint32_t g = lines[0].runs[0].glyphs[0].ID;
  e->resetScratch();

  auto fresh = testing::makeCoreText();
  auto [bigLo, bigHi, bigInk] = fresh->inkInBand(*big, g, -3, -2);
  ASSERT_TRUE(bigInk);
  // One engine font record, first the small font, then the big one in its
  // place: the second question is about another font.
  Font reused = *small;
  auto [smallLo, smallHi, smallInk] = e->inkInBand(reused, g, -3, -2);
  ASSERT_TRUE(smallInk);
  ASSERT_NE(smallHi - smallLo, bigHi - bigLo);
  reused = *big;
  auto [lo, hi, ink] = e->inkInBand(reused, g, -3, -2);
  EXPECT_TRUE(ink);
  EXPECT_EQ(lo, bigLo);
  EXPECT_EQ(hi, bigHi);
}

TEST(CoreTextFontCaches, ForgettingFontsLeavesHeldLayoutsTheirFonts) {
  coreTextSystem s;
  auto l = s.sys->Layout(Params{.Text = "held 你好", .Style = {.Size = 20}});
  ASSERT_GT(s.eng->fontCount(), 1);
  s.eng->forgetFonts();
  s.eng->forgetPrimary();
  EXPECT_EQ(s.eng->fontCount(), 0);
  // Past every purge of the system too: the layout alone holds its fonts.
  for (int i = 0; i < 300; i++) s.sys->EndFrame();
  for (const Glyph& g : l->Lines[0].Glyphs) {
    ASSERT_TRUE(g.Font);
    EXPECT_EQ(ct.CTFontGetSize(g.Font->native), 20);
    bitmap b = s.eng->glyph(*g.Font, g.ID, 1, 0, 0, false);
    if (l->Runes[g.Cluster] != U' ') {
      EXPECT_GT(b.w * b.h, 0);
    }
  }
  // New requests make new fonts that draw the same.
  auto again = s.sys->Layout(Params{.Text = "held 你好 ", .Style = {.Size = 20}});
  EXPECT_EQ(again->Lines[0].Glyphs[0].ID, l->Lines[0].Glyphs[0].ID);
}

// The file of the font that draws the code point at index i of a one-line layout.
std::string fileAt(const Layout& l, int64_t i) {
  for (const Glyph& g : l.Lines[0].Glyphs) {
    if (g.Cluster == i && g.Font) return standin::coretext::FileOf(g.Font->native, nullptr);
  }
  return "";
}

TEST(CoreTextFontCaches, FallbackChoicesFollowTheirContextWhateverCameBefore) {
  // Punctuation that the base font lacks takes the Han face after Han and
  // the general fallback after Latin; the same character in another base
  // font (bold) is chosen for that font. Each text is laid out cold first,
  // then after all the others, and chooses the same fonts both times.
  struct text {
    const char* s;
    int64_t weight;
  };
  const std::vector<text> texts = {
      {"中。（", 400}, {"a。（", 400}, {"中。（", 700}, {"a。（", 700}, {"😀。", 400}, {"x😀", 400},
  };
  std::vector<std::vector<std::string>> cold;
  for (const text& t : texts) {
    coreTextSystem s;
    auto l = s.sys->Layout(Params{.Text = t.s, .Style = {.Size = 18, .Weight = t.weight}});
    ASSERT_EQ(l->Lines.size(), 1u) << t.s;
    std::vector<std::string> files;
    for (size_t i = 0; i < l->Runes.size(); i++) files.push_back(fileAt(*l, int64_t(i)));
    cold.push_back(files);
  }
  EXPECT_EQ(cold[0][1], cold[0][0]) << "the full stop after Han is drawn as Han";
  coreTextSystem s;
  for (int round = 0; round < 2; round++) {
    for (size_t k = 0; k < texts.size(); k++) {
      size_t at = round == 0 ? k : texts.size() - 1 - k;
      auto l = s.sys->Layout(Params{.Text = texts[at].s, .Style = {.Size = 18, .Weight = texts[at].weight}});
      for (size_t i = 0; i < l->Runes.size(); i++) {
        EXPECT_EQ(fileAt(*l, int64_t(i)), cold[at][i]) << texts[at].s << " at " << i << " round " << round;
      }
    }
  }
}

TEST(CoreTextPictures, MixedSampleFromTheAtlas) {
  coreTextSystem s;
  auto l = s.sys->Layout(Params{.Text = "Hello שלום 你好 😀 gy", .Style = {.Size = 20}});
  base::Result<testsupport::RGBAImage> img = tools::DrawText(*s.sys, *l, {.Scale = 2, .Underline = true});
  ASSERT_TRUE(img.ok()) << img.error().Text();
  EXPECT_TRUE(testsupport::MatchesGolden(*img, "mixed_sample.png", {.MaxDiff = 24, .Pixels = 40}));
}

// A picture is bounded by its pixels, not by its text's size and scale alone:
// within the tool's ranges of both, a long text once made a picture of nearly
// a billion pixels.
TEST(CoreTextPictures, APictureBeyondItsPixelBoundIsRefused) {
  coreTextSystem s;
  // About 90,000 × 450 pixels.
  auto l = s.sys->Layout(Params{.Text = std::string(300, 'W'), .Style = {.Size = 20}});
  base::Result<testsupport::RGBAImage> img = tools::DrawText(*s.sys, *l, {.Scale = 16});
  ASSERT_FALSE(img.ok());
  EXPECT_THAT(img.error().Text(), ::testing::MatchesRegex("the picture would be [0-9]+ × [0-9]+ pixels, more than "
                                                          "the 33554432 a picture may hold"));
  // Within the bound a picture is made as before.
  auto one = s.sys->Layout(Params{.Text = "W", .Style = {.Size = 20}});
  EXPECT_TRUE(tools::DrawText(*s.sys, *one, {.Scale = 16}).ok());
}

}  // namespace
}  // namespace text
