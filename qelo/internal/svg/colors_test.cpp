/*
 * Runs the colour and paint parsers over tables of text with the expected outcome beside each.
 * Colours go through parseColor alone, so the hex, rgb and hsl parsers are reached only by way of
 * its dispatch. The named table is also asked directly, to show which words it leaves to the
 * parsers above it. The printed text identifies the row when an expectation fails.
 */
#include "qelo/internal/svg/colors.h"

#include <gtest/gtest.h>

#include <string>

namespace svg {
namespace {

// On an expected failure only the flag is compared, so the want column of those rows is never
// read. The tolerance absorbs rounding in the hue arithmetic, where a channel may miss 0 or 1 by a
// few units in the last place.
void expectColor(const std::string& text, bool ok, rgba want) {
  auto [got, gotOK] = parseColor(text);
  EXPECT_EQ(gotOK, ok) << text;
  if (!ok) return;
  EXPECT_NEAR(got.r, want.r, 1e-12) << text;
  EXPECT_NEAR(got.g, want.g, 1e-12) << text;
  EXPECT_NEAR(got.b, want.b, 1e-12) << text;
  EXPECT_NEAR(got.a, want.a, 1e-12) << text;
}

TEST(SvgColor, Syntaxes) {
  const rgba green{0, 1, 0, 1}, cyan{0, 1, 1, 1}, red{1, 0, 0, 1};
  struct Case {
    std::string text;
    bool ok;
    rgba want;
  } cases[] = {
      {"#abc", true, {170 / 255.0, 187 / 255.0, 204 / 255.0, 1}},
      {"#abcd", true, {170 / 255.0, 187 / 255.0, 204 / 255.0, 221 / 255.0}},
      {"#ABCDEF80", true, {0xAB / 255.0, 0xCD / 255.0, 0xEF / 255.0, 128 / 255.0}},
      {"#abcde", false, {}},
      {"#", false, {}},
      {"#abcdefabc", false, {}},
      {"#ggg", false, {}},
      {"rgb(300, -5, 50%)", true, {1, 0, 0.5, 1}},
      {"rgb(255 0 0 / 50%)", true, {1, 0, 0, 0.5}},
      {"rgba(255,0,0,0.5)", true, {1, 0, 0, 0.5}},
      {"rgb(100%, 0%, 0%)", true, red},
      {"RGB(255,0,0)", true, red},
      {"rgb(1 2 3 / 4 5)", false, {}},
      {"rgb(1, 2)", false, {}},
      {"rgb(1, 2, x)", false, {}},
      {"rgb (1,2,3)", false, {}},
      {"hsl(120, 100%, 50%)", true, green},
      {"hsl(120deg 100% 50%)", true, green},
      {"hsl(-240, 100%, 50%)", true, green},
      {"hsl(0.5turn 100% 50%)", true, cyan},
      {"hsl(200grad, 100%, 50%)", true, cyan},
      {"hsl(3.141592653589793rad 100% 50%)", true, cyan},
      {"hsla(120, 100%, 50%, 0.25)", true, {0, 1, 0, 0.25}},
      {"hsl(120, 100, 50%)", false, {}},
      {"lab(1 2 3)", false, {}},
      {"RED", true, red},
      {"Red", true, red},
      {"red", true, red},
      {"  red  ", true, red},
      {"transparent", true, {0, 0, 0, 0}},
      {"notacolour", false, {}},
      {"", false, {}},
      {"#f00 icc-color(x, 1)", true, red},
      {"icc-color(x, 1)", false, {}},
      {"rebeccapurple", true, {0x66 / 255.0, 0x33 / 255.0, 0x99 / 255.0, 1}},
  };
  // Rows worth keeping when editing: 200grad guards the order of the hue units, -240 the wrap to a
  // positive hue, and nine hex digits the length limit.
  for (const Case& c : cases) expectColor(c.text, c.ok, c.want);
}

TEST(SvgColor, NamedTable) {
  // Both spellings of grey count as separate names, so the total is of names and not of distinct
  // colours.
  EXPECT_EQ(namedColorCount(), 148u);
  struct Case {
    const char* name;
    uint32_t want;
  } cases[] = {{"aliceblue", 0xF0F8FF}, {"gray", 0x808080}, {"grey", 0x808080}, {"rebeccapurple", 0x663399},
               {"yellowgreen", 0x9ACD32}, {"darkslategrey", 0x2F4F4F}, {"lightgoldenrodyellow", 0xFAFAD2}};
  for (const Case& c : cases) {
    auto [v, ok] = namedColor(c.name);
    EXPECT_TRUE(ok) << c.name;
    EXPECT_EQ(v, c.want) << c.name;
  }
  // These two words have no fixed opaque value: parseColor answers the first itself and parsePaint
  // the second, so neither may enter the table.
  EXPECT_FALSE(namedColor("transparent").second);
  EXPECT_FALSE(namedColor("currentcolor").second);
}

TEST(SvgPaint, Specs) {
  struct Case {
    std::string text;
    bool ok;
    uint8_t kind;
    std::string id;
    uint8_t fallback;
  } cases[] = {
      {"none", true, 0, "", 0},
      {"currentColor", true, 2, "", 0},
      {"CURRENTCOLOR", true, 2, "", 0},
      {"red", true, 1, "", 0},
      {"url(#g) red", true, 3, "g", 1},
      {"url('#g')", true, 3, "g", 0},
      {"url( \"#g\" )", true, 3, "g", 0},
      {"url(#g) none", true, 3, "g", 0},
      {"url(#g) currentColor", true, 3, "g", 2},
      {"url(g)", false, 0, "", 0},
      {"url(#g) url(#h)", false, 0, "", 0},
      {"url(#g) bogus", false, 0, "", 0},
      {"url(other.svg#g)", false, 0, "", 0},
      {"None", false, 0, "", 0},
      {"bogus", false, 0, "", 0},
  };
  for (const Case& c : cases) {
    auto [p, ok] = parsePaint(c.text);
    EXPECT_EQ(ok, c.ok) << c.text;
    // A failed parse returns a default paint, so there is nothing more to compare.
    if (!ok) continue;
    EXPECT_EQ(p.kind, c.kind) << c.text;
    EXPECT_EQ(p.id, c.id) << c.text;
    // The rows "url('#g')" and "url(#g) none" both expect 0: a missing fallback and an explicit
    // none look the same.
    EXPECT_EQ(p.fallback, c.fallback) << c.text;
  }
  // The fallback's colour sits in the same field that a plain colour uses.
  EXPECT_EQ(parsePaint("url(#g) red").first.color, (rgba{1, 0, 0, 1}));
  // The url( prefix is case-sensitive, unlike colour names and currentColor.
  EXPECT_EQ(urlID("URL(#g)"), "");
  EXPECT_EQ(urlID(" url(#c) "), "c");
  EXPECT_EQ(urlID("url(#c"), "");
}

}  // namespace
}  // namespace svg
