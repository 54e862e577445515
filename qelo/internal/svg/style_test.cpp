/*
 * Checks the readers of property values directly, then the computed style of an element nested in
 * a small parsed document. The style cases go through the XML parser and two rounds of
 * computeStyle, group first and child second, so they cover parsing, inheritance, resets and the
 * order of declarations together. Most cases pair a usable value with an unusable one, because
 * whether a bad value keeps or clears the field differs between properties.
 */
#include "qelo/internal/svg/style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qelo/internal/svg/dom.h"

namespace svg {
namespace {

TEST(SvgValues, Lengths) {
  struct Case {
    std::string text;
    double ref;
    bool ok;
    double want;
  } cases[] = {
      {"10PX", 0, true, 10},     {"0.5in", 0, true, 48},       {"1e1", 0, true, 10},
      {"50%", 200, true, 100},   {"2.54cm", 0, true, 96 * 2.54 / 2.54}, {"25.4mm", 0, true, 96 * 25.4 / 25.4},
      {"4Q", 0, true, 96 * 4 / 101.6}, {"3pt", 0, true, 4},    {"1pc", 0, true, 16},
      {"2em", 0, true, 32},      {"2rem", 0, true, 32},        {"2ex", 0, true, 16},
      {" 7 ", 0, true, 7},       {"10 px", 0, false, 0},       {"px", 0, false, 0},
      {"10vw", 0, false, 0},     {"", 0, false, 0},            {"1e400", 0, false, 0},
  };
  for (const Case& c : cases) {
    auto [v, ok] = parseLength(c.text, c.ref);
    EXPECT_EQ(ok, c.ok) << c.text;
    // Refused text must also give 0, not a partly read number.
    EXPECT_EQ(v, c.want) << c.text;
  }
}

TEST(SvgValues, NumbersOpacitiesDashes) {
  EXPECT_EQ(parseNumber(" 1.5 ").first, 1.5);
  EXPECT_FALSE(parseNumber("1.5px").second);
  EXPECT_FALSE(parseNumber("").second);
  EXPECT_EQ(parseOpacity("50%", 1), 0.5);
  // Out-of-range opacities are clamped to 0..1; the fallback is for text that can't be read.
  EXPECT_EQ(parseOpacity("1.5", 0), 1);
  EXPECT_EQ(parseOpacity("-1", 1), 0);
  EXPECT_EQ(parseOpacity("abc", 0.25), 0.25);
  EXPECT_EQ(parseOpacity("50 %", 0.25), 0.5);
  EXPECT_EQ(parseOpacity("50% ", 0.25), 0.25) << "the % is tested on the untrimmed text";

  // An odd number of entries is repeated to make dashes and gaps pair up, so 5,3,2 becomes six
  // entries and a lone 10% of 100 becomes {10, 10}. A negative entry, all zeros or a stray word
  // empties the whole list.
  struct Case {
    std::string text;
    std::vector<double> want;
  } cases[] = {
      {"5,3 2", {5, 3, 2, 5, 3, 2}}, {"5 -1", {}}, {"0 0", {}}, {"none", {}}, {"", {}},
      {"4, 2", {4, 2}},              {"10%", {10, 10}}, {"1 x", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseDashes(c.text, 100), c.want) << c.text;
}

TEST(SvgValues, AspectAndViewBox) {
  // Alignment values are the share of the spare room put before the content: Min 0, Mid 0.5, Max
  // 1. A leading "defer" is skipped, and an unknown last word leaves meet in force.
  struct Case {
    std::string text;
    bool none;
    double ax, ay;
    bool slice;
  } cases[] = {
      {"xMaxYMin slice", false, 1, 0, true}, {"defer xMinYMax", false, 0, 1, false},
      {"xmidymid", false, 0.5, 0.5, false},  {"none slice", true, 0.5, 0.5, false},
      {"", false, 0.5, 0.5, false},          {"xMinYMid meet", false, 0, 0.5, false},
      {"xMinYMid bogus", false, 0, 0.5, false},
  };
  for (const Case& c : cases) {
    aspect a = parseAspect(c.text);
    EXPECT_EQ(a.none, c.none) << c.text;
    EXPECT_EQ(a.ax, c.ax) << c.text;
    EXPECT_EQ(a.ay, c.ay) << c.text;
    EXPECT_EQ(a.slice, c.slice) << c.text;
  }
  EXPECT_TRUE(parseViewBox("0 0 24 24").second);
  EXPECT_TRUE(parseViewBox("0,0,24,24").second);
  // Four numbers are enough and what follows is ignored; fewer than four, or a zero width, is
  // refused.
  EXPECT_TRUE(parseViewBox("0 0 24 24 junk").second);
  EXPECT_FALSE(parseViewBox("0 0 24").second);
  EXPECT_FALSE(parseViewBox("0 0 0 24").second);

  // Meet takes the smaller of 100 / 10 and 100 / 20, so the box is drawn 50 wide and half of the
  // 50 left over goes before it, 25.
  matrix meet = viewBoxTransform({0, 0, 10, 20}, {}, 100, 100);
  EXPECT_EQ(meet.a, 5);
  EXPECT_EQ(meet.e, 25);
  // Slice takes the larger scale, 10. The box is then 200 high in 100, and centring moves it up by
  // half the excess, to -50.
  matrix slice = viewBoxTransform({0, 0, 10, 20}, parseAspect("xMidYMid slice"), 100, 100);
  EXPECT_EQ(slice.a, 10);
  EXPECT_EQ(slice.f, -50);
  // With none set, each axis is scaled by itself: 48 / 24 and 24 / 24.
  matrix stretch = viewBoxTransform({0, 0, 24, 24}, {true, 0, 0, false}, 48, 24);
  EXPECT_EQ(stretch.a, 2);
  EXPECT_EQ(stretch.d, 1);
  // A box without width would mean dividing by zero, so the scale stays 1.
  matrix bad = viewBoxTransform({0, 0, 0, 5}, {}, 10, 10);
  EXPECT_EQ(bad.a, 1);
}

// A style computed for `child` under `parentDecls`, both written as style attributes.
style styled(const std::string& parentStyle, const std::string& childStyle, double vw = 100, double vh = 100) {
  // The texts go unescaped into double-quoted attributes, so they must not contain double quotes;
  // url('#c') uses single ones. There is no white space between the tags, so kids[0] is the
  // element meant. The group is computed against baseStyle, without a style for the root.
  std::string doc = "<svg><g style=\"" + parentStyle + "\"><rect style=\"" + childStyle + "\"/></g></svg>";
  auto root = parseXML(doc);
  EXPECT_TRUE(root.ok());
  const elem& g = *(*root)->kids[0];
  style gs = computeStyle(g, baseStyle, vw, vh);
  return computeStyle(*g.kids[0], gs, vw, vh);
}

TEST(SvgStyle, BaseValues) {
  style s = styled("", "");
  EXPECT_EQ(s.fill.kind, 1);
  EXPECT_EQ(s.fill.color, (rgba{0, 0, 0, 1}));
  EXPECT_EQ(s.stroke.kind, 0);
  EXPECT_EQ(s.strokeWidth, 1);
  EXPECT_EQ(s.miterLimit, 4);
  EXPECT_FALSE(s.colorSet);
  EXPECT_TRUE(s.display);
  EXPECT_TRUE(s.visible);
}

TEST(SvgStyle, Properties) {
  // A bad fill keeps the earlier red, while a bad dash array two lines down clears the earlier
  // one.
  EXPECT_EQ(styled("", "fill: red; fill: bogus").fill.color, (rgba{1, 0, 0, 1}));
  EXPECT_EQ(styled("", "fill: red; fill: none").fill.kind, 0);
  EXPECT_FALSE(styled("", "stroke-dasharray: 2 2; stroke-dasharray: x").hasDashes());
  EXPECT_EQ(styled("", "stroke-width: 10%").strokeWidth, 10);
  EXPECT_NEAR(styled("", "stroke-width: 10%", 300, 100).strokeWidth, 22.360679774997898, 1e-12);
  EXPECT_EQ(styled("", "stroke-width: -1").strokeWidth, 1);
  // Opacity and stop-color start afresh on each element, so the parent's value arrives only when
  // asked for by "inherit".
  EXPECT_EQ(styled("opacity: 0.5", "opacity: inherit").opacity, 0.5);
  EXPECT_EQ(styled("opacity: 0.5", "").opacity, 1);
  EXPECT_EQ(styled("stop-color: red", "").stopColor.color, (rgba{0, 0, 0, 1}));
  EXPECT_EQ(styled("stop-color: red", "stop-color: inherit").stopColor.color, (rgba{1, 0, 0, 1}));
  EXPECT_EQ(styled("", "stop-color: CurrentColor").stopColor.kind, 2);
  EXPECT_EQ(styled("", "stroke-miterlimit: 0.5").miterLimit, 4);
  EXPECT_EQ(styled("", "stroke-miterlimit: 1").miterLimit, 1);
  EXPECT_TRUE(styled("", "paint-order: markers stroke fill").strokeFirst);
  EXPECT_FALSE(styled("paint-order: stroke", "paint-order: normal").strokeFirst);
  EXPECT_TRUE(styled("paint-order: stroke", "").strokeFirst) << "inherited";
  EXPECT_FALSE(styled("visibility: hidden", "visibility: inherit").visible);
  // A bad visibility keeps the inherited hidden; it does not fall back to visible.
  EXPECT_FALSE(styled("visibility: hidden", "visibility: bogus").visible);
  EXPECT_TRUE(styled("visibility: hidden", "visibility: visible").visible);
  EXPECT_FALSE(styled("", "visibility: collapse").visible);
  EXPECT_FALSE(styled("", "display: none").display);
  EXPECT_TRUE(styled("display: none", "").display) << "display is reset";
  EXPECT_EQ(styled("", "stroke-linejoin: miter-clip; stroke-linecap: square").join, 0);
  EXPECT_EQ(styled("", "stroke-linejoin: bevel").join, 2);
  EXPECT_EQ(styled("", "stroke-linecap: square").cap, 2);
  EXPECT_EQ(styled("", "stroke-linecap: Round").cap, 0) << "keywords are case-sensitive";
  EXPECT_EQ(styled("", "clip-path: url('#c')").clipPath, "c");
  // Here the bad second value clears the reference set by the first.
  EXPECT_EQ(styled("", "clip-path: url(#c); clip-path: bogus").clipPath, "");
  EXPECT_EQ(styled("clip-path: url(#c)", "").clipPath, "") << "clip-path is reset";
  EXPECT_TRUE(styled("", "mask-type: alpha").maskAlpha);
  EXPECT_TRUE(styled("fill-rule: evenodd", "").fillEvenOdd);
  EXPECT_EQ(styled("", "stroke-dashoffset: -3").dashOffset, -3);
  EXPECT_EQ(styled("", "fill-opacity: 20%").fillOpacity, 0.2);

  // The blue and its colorSet both come from the parent; currentColor by itself, as in the last
  // check, doesn't count as setting a color.
  style colored = styled("color: blue", "color: currentColor");
  EXPECT_TRUE(colored.colorSet);
  EXPECT_EQ(colored.color, (rgba{0, 0, 1, 1}));
  EXPECT_FALSE(styled("", "color: currentColor").colorSet);
}

}  // namespace
}  // namespace svg
