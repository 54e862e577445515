/*
 * Tests underline and strikethrough geometry against fonts whose metrics come from plain functions
 * put into the binding table in place of CoreText's. A test sets the shared metrics, and the code
 * under test reads them back through ct, so expected numbers can be worked out by hand. The metric
 * tests call the two measuring functions directly; the decorate tests build a line of evenly
 * spaced glyphs and compare the finished strokes. The scripted table has to be in place before the
 * load or the engine's making, because that is when the fakes are bound.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qelo/internal/text/coretext.h"
#include "qelo/internal/text/coretext_script_test.h"

namespace text {
namespace {

using testing::fn;
using testing::scriptedTable;

// ---- a font whose metrics and OS/2 table the test sets
struct fakeMetrics {
  double ascent = 0, descent = 0, underlinePosition = 0, underlineThickness = 0, xHeight = 0;
  double size = 16;
  uint32_t unitsPerEm = 1000;
  std::vector<uint8_t> os2;  // empty: the font has no such table
};
// Global because the fakes are plain function pointers and have no other way to reach a test's
// values. Each test assigns it before measuring.
fakeMetrics metrics;
// Counts the tables handed out, which shows whether the OS/2 fallback was taken.
int tablesCopied = 0;

double fakeAscent(cfType) { return metrics.ascent; }
double fakeDescent(cfType) { return metrics.descent; }
double fakeUnderlinePosition(cfType) { return metrics.underlinePosition; }
double fakeUnderlineThickness(cfType) { return metrics.underlineThickness; }
double fakeXHeight(cfType) { return metrics.xHeight; }
double fakeSize(cfType) { return metrics.size; }
uint32_t fakeUnitsPerEm(cfType) { return metrics.unitsPerEm; }
// Like the real function, returns a new reference that the caller must release, or 0 when the font
// has no such table.
cfType fakeCopyTable(cfType, uint32_t tag, uint32_t) {
  if (tag != 0x4F532F32 || metrics.os2.empty()) return 0;
  tablesCopied++;
  return ct.CFDataCreate(0, metrics.os2.data(), static_cast<int64_t>(metrics.os2.size()));
}
// No outlines: nothing to skip around.
cfType noPath(cfType, uint16_t, const void*) { return 0; }

// Replaces the metric and outline functions by name; whatever is not listed here keeps the
// scripted table's own answer.
testing::tableScript fakeFontTable() {
  return {.answers = {{"CTFontGetAscent", fn(&fakeAscent)},
                      {"CTFontGetDescent", fn(&fakeDescent)},
                      {"CTFontGetUnderlinePosition", fn(&fakeUnderlinePosition)},
                      {"CTFontGetUnderlineThickness", fn(&fakeUnderlineThickness)},
                      {"CTFontGetXHeight", fn(&fakeXHeight)},
                      {"CTFontGetSize", fn(&fakeSize)},
                      {"CTFontGetUnitsPerEm", fn(&fakeUnitsPerEm)},
                      {"CTFontCopyTable", fn(&fakeCopyTable)},
                      {"CTFontCreatePathForGlyph", fn(&noPath)}}};
}

// An OS/2 table of n bytes holding the strikeout size and position.
std::vector<uint8_t> os2(size_t n, int16_t strikeSize, int16_t strikePosition) {
  std::vector<uint8_t> t(n, 0);
  auto put = [&](size_t at, int16_t v) {
    // Drops a field that does not fit whole: with n = 29 the size at 26 is written, but the
    // position at 28 would need byte 29. A length of 30 holds both.
    if (at + 1 >= n) return;
    // High byte first, the order font tables use.
    t[at] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    t[at + 1] = static_cast<uint8_t>(v & 0xFF);
  };
  put(26, strikeSize);
  put(28, strikePosition);
  return t;
}

TEST(CoreTextDecorationMetrics, UnderlineFromTheFontsMetrics) {
  scriptedTable table(fakeFontTable());
  ASSERT_FALSE(loadCoreText());
  struct row {
    const char* name;
    fakeMetrics m;
    float pos, thick;
  };
  const double e = 16.7;  // min(5.3637 × 3.4, 13.3 + 3.4)
  // The second row has no position, so it starts from 0.08806 × 16.7 = 1.47 and snaps to 1.5. In
  // the third, d is 1.5, too small to snap, and the lower limit of 1 + 0.25 gives 1.25. In the
  // last, 2.5 rounds up to 3, loses a point for reaching the descent of 3, and the centre moves to
  // 3 + 1 = 4.
  const std::vector<row> rows = {
      {"snapped to a whole point centred on a half", {.ascent = 13.3, .descent = 3.4, .underlinePosition = -1.5,
                                                      .underlineThickness = 1.0}, 1.5f, 1.0f},
      {"no position: a share of the extent, snapped the same",
       {.ascent = 13.3, .descent = 3.4, .underlinePosition = 0, .underlineThickness = 1.0}, 1.5f, 1.0f},
      {"small descent: not snapped, kept below the thickness",
       {.ascent = 5, .descent = 1, .underlinePosition = -0.5, .underlineThickness = 0.5}, 1.25f, 0.5f},
      {"no thickness: a share of the extent, placed before it is set",
       {.ascent = 13.3, .descent = 3.4, .underlinePosition = -1.5, .underlineThickness = 0}, 1.5f,
       static_cast<float>(0.044027731269610945 * e)},
      {"a thickness as deep as the descent loses a point; the top stays ceil(thickness) down",
       {.ascent = 10, .descent = 3, .underlinePosition = -2, .underlineThickness = 2.5}, 4.0f, 2.0f},
  };
  for (const row& r : rows) {
    metrics = r.m;
    // The handle just has to be some number here, as these fakes ignore it.
    Font f{.Size = 16, .native = 1};
    auto [pos, thick] = ctUnderline(f);
    EXPECT_FLOAT_EQ(pos, r.pos) << r.name;
    EXPECT_FLOAT_EQ(thick, r.thick) << r.name;
  }
}

TEST(CoreTextDecorationMetrics, StrikethroughFromXHeightOrTheOS2Table) {
  scriptedTable table(fakeFontTable());
  ASSERT_FALSE(loadCoreText());
  struct row {
    const char* name;
    fakeMetrics m;
    float height, thick;
    int tables;  // OS/2 copies made (each released by the engine)
  };
  // Half of 7.4 is 3.7, which snaps to 3.5 under a one-point stroke but stays 3.7 when the
  // thickness is 0. The short table is copied yet not read, so the font's 0.5 remains, and a
  // height of 0 is too low to be snapped.
  const std::vector<row> rows = {
      {"half the x-height, snapped", {.underlineThickness = 1.0, .xHeight = 7.4}, 3.5f, 1.0f, 0},
      {"no thickness stays none", {.underlineThickness = 0, .xHeight = 7.4}, 3.7f, 0.0f, 0},
      {"OS/2 strikeout fields: (300 − 25) × 16/1000 = 4.4, 0.8 thick",
       {.underlineThickness = 0.5, .size = 16, .unitsPerEm = 1000, .os2 = os2(96, 50, 300)}, 4.5f, 1.0f, 1},
      {"units per em 0 counts as 1",
       {.underlineThickness = 0.5, .size = 1, .unitsPerEm = 0, .os2 = os2(30, 1, 3)}, 2.5f, 1.0f, 1},
      {"a table one byte short is not read",
       {.underlineThickness = 0.5, .size = 16, .os2 = os2(29, 50, 300)}, 0.0f, 0.5f, 1},
      {"no table", {.underlineThickness = 0.5}, 0.0f, 0.5f, 0},
  };
  for (const row& r : rows) {
    metrics = r.m;
    // Reset for each row, since the expected count is per call.
    tablesCopied = 0;
    Font f{.Size = 16, .native = 1};
    auto [height, thick] = ctStrikethrough(f);
    EXPECT_FLOAT_EQ(height, r.height) << r.name;
    EXPECT_FLOAT_EQ(thick, r.thick) << r.name;
    EXPECT_EQ(tablesCopied, r.tables) << r.name;
  }
}

// A line of fixed glyphs over fake fonts, to decorate directly.
struct decoLine {
  Layout l;
  std::vector<Glyph> glyphs;
  // Shared by every glyph at first, and also passed as the range's font, which strikethrough
  // measures.
  std::shared_ptr<const Font> font = std::make_shared<Font>(Font{.Size = 16, .native = 1});

  // One glyph per rune, with Cluster equal to the index, so glyph and rune positions agree and the
  // trimming of spaces can be read off the string.
  explicit decoLine(std::u32string runes, float advance = 10.3f) {
    l.Runes = std::move(runes);
    for (size_t k = 0; k < l.Runes.size(); k++) {
      glyphs.push_back(Glyph{.Font = font, .ID = 1, .X = advance * static_cast<float>(k), .Advance = advance,
                             .Cluster = static_cast<int64_t>(k), .Runes = 1});
    }
    l.Lines.resize(1);
    // Not a whole number, so the rounding of the baseline shows in the results.
    l.Lines[0].Baseline = 10.4f;
    // The mixed-font test changes glyphs after this and expects decorate to notice, so the line
    // has to refer to this vector and not hold a copy.
    l.Lines[0].Glyphs = glyphs;
  }
  // The result points into this decoLine and must not outlive it.
  decoRange range(int64_t i, int64_t j, Decoration d, float scale) {
    return decoRange{.l = &l, .line = &l.Lines[0], .i = i, .j = j, .font = font, .scale = scale, .d = d};
  }
};

TEST(CoreTextDecorate, SpansTrimOnlyAtTheLineEndsAndStrokesSitOnTheBaselineRow) {
  scriptedTable table(fakeFontTable());
  metrics = {.ascent = 13.3, .descent = 3.4, .underlinePosition = -1.5, .underlineThickness = 1.0, .xHeight = 7.4};
  auto e = testing::makeCoreText();
  ASSERT_TRUE(e);
  decoLine line(U" a b ");
  struct row {
    const char* name;
    int64_t i, j;
    Decoration d;
    std::vector<Stroke> want;
  };
  // Baseline row at scale 2: ceil(20.8 − 0.001) = 21. Underline centred 1.5
  // below, 1 thick; strikethrough centred 3.5 above.
  const std::vector<row> rows = {
      {"whole line: spaces at both ends dropped, width rounded up", 0, 5, Underline,
       {{20.6f, 20.6f + 2 * 31, 23, 25}}},
      {"ending before the last glyph keeps its space", 1, 4, Underline, {{20.6f, 20.6f + 2 * 31, 23, 25}}},
      {"a range of one inner space is drawn", 2, 3, Underline, {{41.2f, 41.2f + 2 * 11, 23, 25}}},
      {"only spaces at the line's start", 0, 1, Underline, {}},
      {"empty", 3, 3, Underline, {}},
      {"strikethrough", 1, 2, Strikethrough, {{20.6f, 20.6f + 2 * 11, 21 - 8, 21 - 6}}},
  };
  for (const row& r : rows) {
    std::vector<Stroke> got;
    // Each row gets an empty vector, as decorate appends and does not clear.
    e->decorate(line.range(r.i, r.j, r.d, 2), got);
    ASSERT_EQ(got.size(), r.want.size()) << r.name;
    for (size_t k = 0; k < got.size(); k++) {
      EXPECT_FLOAT_EQ(got[k].X0, r.want[k].X0) << r.name;
      EXPECT_FLOAT_EQ(got[k].X1, r.want[k].X1) << r.name;
      EXPECT_FLOAT_EQ(got[k].Top, r.want[k].Top) << r.name;
      EXPECT_FLOAT_EQ(got[k].Bottom, r.want[k].Bottom) << r.name;
    }
  }
}

TEST(CoreTextDecorate, MixedFontsTakeTheLowestAndThickestUnderline) {
  scriptedTable table(fakeFontTable());
  metrics = {.ascent = 13.3, .descent = 3.4, .underlinePosition = -1.5, .underlineThickness = 1.0};
  auto e = testing::makeCoreText();
  ASSERT_TRUE(e);
  decoLine line(U"ab");
  // The second glyph's font has other metrics: the fake answers by handle.
  static fakeMetrics second{.ascent = 20, .descent = 6, .underlinePosition = -3, .underlineThickness = 2.2};
  struct perHandle {
    static double ascent(cfType f) { return f == 2 ? second.ascent : metrics.ascent; }
    static double descent(cfType f) { return f == 2 ? second.descent : metrics.descent; }
    static double position(cfType f) { return f == 2 ? second.underlinePosition : metrics.underlinePosition; }
    static double thickness(cfType f) { return f == 2 ? second.underlineThickness : metrics.underlineThickness; }
  };
  // Written straight into ct once the engine exists; a load after this point would bind the
  // scripted answers again.
  ct.CTFontGetAscent = &perHandle::ascent;
  ct.CTFontGetDescent = &perHandle::descent;
  ct.CTFontGetUnderlinePosition = &perHandle::position;
  ct.CTFontGetUnderlineThickness = &perHandle::thickness;
  // Changes the glyph's font but not the range's. Underlines measure the glyphs' fonts, so this is
  // enough to bring the second set of metrics in.
  line.glyphs[1].Font = std::make_shared<Font>(Font{.Size = 16, .native = 2});
  // For these metrics the thickness rounds up from 2.2 to 3, and the centre moves from 3.5 to 4.5
  // to keep the top edge 3 below the baseline. With the baseline rounded from 10.4 to 11, the
  // stroke runs from 14 to 17.
  auto [p2, t2] = ctUnderline(*line.glyphs[1].Font);
  ASSERT_GT(p2, 1.5f);
  ASSERT_GT(t2, 1.0f);
  std::vector<Stroke> got;
  e->decorate(line.range(0, 2, Underline, 1), got);
  // One stroke for both glyphs: a change of font takes the larger values and does not split the
  // line.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FLOAT_EQ(got[0].Top, 11 + p2 - t2 / 2);
  EXPECT_FLOAT_EQ(got[0].Bottom, 11 + p2 + t2 / 2);
}

}  // namespace
}  // namespace text
