/*
 * Pins down the byte format of the spans key, how its reader treats damaged input, and the
 * normalising of styles and shades. Most key tests build bytes with EncodeSpans or by hand and
 * pass them to decodeSpans. A change to the field order or to the number encoding shows up here
 * first as a byte mismatch.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelo/internal/text/text.h"
#include "qelo/internal/text/text_internal.h"

namespace text {
namespace {

using namespace std::string_literals;

TEST(TextSpansKey, ByteFormat) {
  EXPECT_EQ(EncodeSpans({}), "");
  std::vector<Span> one = {{.End = 3}};
  // The twelve zero bytes are the family length (1), size (4), weight (1), italic (1), spacing (4)
  // and features length (1).
  EXPECT_EQ(EncodeSpans(one), std::string("\x03") + std::string(12, '\0'));

  std::vector<Span> full = {{.End = 300, .Family = "Menlo", .Size = 1.5f, .Weight = 700, .Italic = true,
                             .LetterSpacing = -2, .Features = "kern=0"}};
  // The s suffix covers the whole joined literal, so the zero bytes inside it count instead of
  // ending the string.
  std::string want = "\xAC\x02"            // 300
                     "\x05Menlo"           // family
                     "\x00\x00\xC0\x3F"    // 1.5
                     "\xBC\x05"            // 700
                     "\x01"                // italic
                     "\x00\x00\x00\xC0"    // -2
                     "\x06kern=0"s;
  EXPECT_EQ(EncodeSpans(full), want);
}

TEST(TextSpansKey, RoundTripsExceptNegatives) {
  std::vector<Span> spans = {
      {.End = 2, .Family = "Georgia, serif", .Size = 12, .Weight = 400},
      {.End = 1LL << 40, .Italic = true, .LetterSpacing = 0.25f, .Features = "liga=0"},
      {.End = -4, .Weight = -7},
  };
  std::vector<Span> want = spans;
  // Negative ends and weights are written as 0, so they can't come back.
  want[2].End = 0;
  want[2].Weight = 0;
  EXPECT_EQ(decodeSpans(EncodeSpans(spans)), want);
}

TEST(TextSpansKey, KeyCutAnywhereInItsLastSpanGivesTheSpansBefore) {
  std::vector<Span> spans = {{.End = 5, .Family = "A"}, {.End = 9, .Family = "Bee", .Size = 3, .Features = "ss01"}};
  std::string first = EncodeSpans(std::span(spans).first(1));
  std::string key = EncodeSpans(spans);
  // The first cut leaves exactly one whole span and the last lacks a single byte; both must give
  // just the first span.
  for (size_t cut = first.size(); cut < key.size(); cut++) {
    EXPECT_EQ(decodeSpans(std::string_view(key).substr(0, cut)), std::vector<Span>{spans[0]}) << cut;
  }
}

TEST(TextSpansKey, VarintsOfTenBytesAtMost) {
  // Twelve zero bytes complete a plain span, so the bytes of End alone decide whether a case can
  // be read.
  auto withEnd = [](std::string end) { return end + std::string(12, '\0'); };
  std::string max = "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01";  // 2^64 - 1
  // Ten bytes that end in 1 hold 2^64 - 1, which turns into -1 as a signed End. A final 2 would
  // need bit 64 and is refused, while a zero padded to three bytes is accepted.
  struct Case {
    std::string name, key;
    size_t spans;
    int64_t end;
  } cases[] = {
      {"ten bytes, last 1", withEnd(max), 1, -1},
      {"ten bytes, last 2", withEnd("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x02"), 0, 0},
      {"eleven bytes", withEnd("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01"), 0, 0},
      {"padded zero", withEnd("\x80\x80\x00"s), 1, 0},
      {"bytes end inside", "\x80", 0, 0},
  };
  for (const Case& c : cases) {
    auto got = decodeSpans(c.key);
    ASSERT_EQ(got.size(), c.spans) << c.name;
    // Without a span there is no first element to look at.
    if (c.spans) {
      EXPECT_EQ(got[0].End, c.end) << c.name;
    }
  }
}

TEST(TextSpansKey, MalformedTailsAreDropped) {
  std::string good = EncodeSpans(std::vector<Span>{{.End = 1}});
  // In the first tail the family claims 9 bytes while 2 are left. The last tail holds End, an
  // empty family, the size and the weight; the missing italic byte reads as false, and the spacing
  // then fails.
  struct Case {
    std::string name, tail;
  } cases[] = {
      {"family longer than the rest", "\x01\x09" "ab"},
      {"size cut", "\x01\x00\x00\x00"},
      {"no italic byte, so no spacing", std::string("\x01\x00\x00\x00\x00\x00\x00", 7)},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeSpans(good + c.tail).size(), 1u) << c.name;
}

TEST(TextSpan, OverridesOnlyWhatItSets) {
  Style base{.Family = "A", .Size = 10, .Weight = 400, .Italic = true, .LineHeight = 1.5f,
             .LetterSpacing = 1, .Features = "liga"};
  EXPECT_EQ(Span{}.style(base), base);
  // Italic false leaves the base's true in place, and the line height passes through since a span
  // has none.
  Span s{.Family = "B", .Size = 12, .Weight = 700, .Italic = false, .LetterSpacing = -1, .Features = "kern=0"};
  Style want{.Family = "B", .Size = 12, .Weight = 700, .Italic = true, .LineHeight = 1.5f,
             .LetterSpacing = -1, .Features = "kern=0"};
  EXPECT_EQ(s.style(base), want);
}

TEST(TextStyle, NormalisedSizeAndWeight) {
  EXPECT_EQ(Style{}.FontSize(), 14);
  EXPECT_EQ(Style{.Size = -3}.FontSize(), 14);
  EXPECT_EQ(Style{.Size = 9}.FontSize(), 9);
  EXPECT_EQ(Style{.Weight = -5}.weight(), 400);
  EXPECT_EQ(Style{.Weight = 1000}.weight(), 999);
  EXPECT_EQ(Style{.Weight = 1}.weight(), 1);
}

TEST(TextShade, OfColours) {
  // Entry 10 is on the straight part of the sRGB curve (10 / 255 is about 0.039, below 0.04045),
  // and 128 is on the power part.
  const auto& t = srgbToLinear();
  EXPECT_FLOAT_EQ(t[10], 0.0030352699f);
  EXPECT_FLOAT_EQ(t[128], 0.2158605f);
  EXPECT_EQ(t[255], 1.0f);
  // Grey 188 has a linear value of about 0.503, so 4 * 0.503 + 0.5 is 2.51 and the shade is 2.
  struct Case {
    uint8_t r, g, b;
    Shade want;
  } cases[] = {
      {0, 0, 0, 0}, {255, 255, 255, 3}, {128, 128, 128, 1}, {255, 0, 0, 1}, {0, 255, 0, 3}, {188, 188, 188, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(ShadeOf(c.r, c.g, c.b), c.want) << int(c.r) << " " << int(c.g);
}

}  // namespace
}  // namespace text
