#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/strings.h"
#include "qelo/internal/svg/picture.h"
#include "qelo/internal/svg/render.h"
#include "qelo/internal/svg/render_testing.h"

namespace svg {
namespace {

// Levels of groups, each with attr and painting the whole view before the
// next level: nesting that makes a large canvas draw in bands.
std::string nestedLevels(int levels, int view, const std::string& defs, const std::string& attr) {
  std::string doc = "<svg viewBox=\"0 0 " + std::to_string(view) + " " + std::to_string(view) + "\"><defs>" + defs + "</defs>";
  const std::string side = std::to_string(view);
  for (int i = 0; i < levels; i++) {
    doc += "<g " + attr + "><rect width=\"" + side + "\" height=\"" + side + "\" fill=\"#" + (i % 2 ? "c0f" : "0c3") + "\"/>";
  }
  for (int i = 0; i < levels; i++) doc += "</g>";
  return doc + "</svg>";
}

std::string nestedClips(int levels) {
  return nestedLevels(levels, 200, "<clipPath id=\"c\"><circle cx=\"100\" cy=\"100\" r=\"95\"/></clipPath>",
                      "clip-path=\"url(#c)\"");
}

std::string nestedMasks(int levels) {
  return nestedLevels(levels, 100, "<mask id=\"m\"><rect width=\"100\" height=\"100\" fill=\"#eee\"/></mask>",
                      "mask=\"url(#m)\"");
}

// A renderer for a side × side canvas whose limits grow with the canvas as a
// large canvas's do, without the fixed part a small canvas has on top, and
// whose layers for a root holding layers of them at once fit one row at a
// time: the most bands a canvas can be cut into.
renderer inRows(int side, int layers) {
  renderer r;
  r.layerLimit = int64_t{side} * 4 * 2 * layers;
  r.pixelWork.limit = drawWorkPerPixel * side * side;
  r.pathWork.limit = pathWorkPerSide * 2 * side;
  return r;
}

// Deep nesting of clip paths and masks makes a large canvas draw in many
// bands, each band clipping and masking every level again. Within the
// budgets of its size, the picture is drawn whole, as one band draws it.
TEST(SvgBudget, DeepNestingDrawsWholeInBands) {
  struct Case {
    std::string name;
    std::string doc;
  } cases[] = {
      {"60 nested clip paths", nestedClips(60)},
      {"250 nested clip paths", nestedClips(250)},
      {"250 nested masks", nestedMasks(250)},
  };
  const int side = 256;
  for (const Case& c : cases) {
    Doc d = parse(c.doc);
    renderer one;
    std::vector<uint8_t> want = drawWith(one, d, side, side);
    renderer banded = inRows(side, d.root->layers + 1);
    bool whole = false;
    std::vector<uint8_t> got = drawWith(banded, d, side, side, &whole);
    ASSERT_GT(one.layerPeak, banded.layerLimit) << c.name << ": the layers need bands";
    EXPECT_TRUE(whole) << c.name;
    int emptyRows = 0, off = 0;
    for (int y = 0; y < side; y++) {
      bool inked = false, drawn = false;
      for (int x = 0; x < side; x++) {
        inked = inked || pixel(want, side, x, y)[3] != 0;
        drawn = drawn || pixel(got, side, x, y)[3] != 0;
      }
      emptyRows += inked && !drawn;
    }
    for (size_t i = 0; i < want.size(); i++) off += std::abs(int(got[i]) - int(want[i])) > 1;
    EXPECT_EQ(emptyRows, 0) << c.name;
    EXPECT_EQ(off, 0) << c.name << ": bands draw the picture one band draws";
  }
}

// Stripes from top to bottom, each a node of its own that takes a layer, in
// a picture drawn in bands. With work for about half of them, some stripes
// are drawn from top to bottom and the others not at all: no band leaves out
// what another draws, and a clip path or mask goes with the node it applies to.
TEST(SvgBudget, SpentBudgetLeavesWholeNodesOut) {
  struct Case {
    std::string name;
    std::string defs;
    std::string stripe;  // $ is the stripe's x
  } cases[] = {
      {"groups", "", "<g opacity=\"0.5\"><rect x=\"$\" width=\"1\" height=\"64\" fill=\"red\"/><rect x=\"$\" width=\"1\" height=\"64\" fill=\"blue\"/></g>"},
      {"clipped", "<clipPath id=\"c\"><rect width=\"64\" height=\"64\"/></clipPath>",
       "<rect x=\"$\" width=\"1\" height=\"64\" fill=\"red\" clip-path=\"url(#c)\"/>"},
      {"masked", "<mask id=\"m\"><rect width=\"64\" height=\"64\" fill=\"white\"/><rect width=\"64\" height=\"64\" fill=\"#eee\"/></mask>",
       "<rect x=\"$\" width=\"1\" height=\"64\" fill=\"red\" mask=\"url(#m)\"/>"},
  };
  const int side = 64, stripes = 32;
  for (const Case& c : cases) {
    std::string doc = "<svg viewBox=\"0 0 64 64\"><defs>" + c.defs + "</defs><g opacity=\"0.9\"><rect width=\"1\" height=\"1\"/>";
    for (int i = 0; i < stripes; i++) {
      std::string s = c.stripe;
      for (size_t at; (at = s.find('$')) != std::string::npos;) s.replace(at, 1, std::to_string(2 * i));
      doc += s;
    }
    Doc d = parse(doc + "</g></svg>");
    renderer all;
    bool whole = false;
    drawWith(all, d, side, side, &whole);
    ASSERT_TRUE(whole) << c.name;
    renderer half;
    half.layerLimit = 4 * side * 4 * 3;
    half.pixelWork.limit = all.pixelWork.done / 2;
    std::vector<uint8_t> pix = drawWith(half, d, side, side, &whole);
    EXPECT_FALSE(whole) << c.name << ": the draw says it left something out";
    int drawn = 0;
    for (int i = 0; i < stripes; i++) {
      int rows = 0;
      for (int y = 0; y < side; y++) rows += pixel(pix, side, 2 * i, y)[3] != 0;
      EXPECT_TRUE(rows == 0 || rows == side) << c.name << ": stripe " << i << " has " << rows << " rows";
      drawn += rows == side;
    }
    EXPECT_GT(drawn, 0) << c.name;
    EXPECT_LT(drawn, stripes) << c.name;
    // Each draw has its own budget: a second one leaves out the same nodes.
    EXPECT_EQ(drawWith(half, d, side, side, &whole), pix) << c.name;
    EXPECT_FALSE(whole) << c.name;
  }
}

// Two thousand layers of a radial gradient over the whole picture are more
// work than a draw may do: the caller learns the picture was drawn in part,
// and a picture within the limits is drawn whole.
TEST(SvgBudget, DrawAnswersWhetherItDrewEverything) {
  Doc many = parse(radialLayers(2000));
  Doc plain = parse("<svg viewBox=\"0 0 8 8\"><rect width=\"8\" height=\"8\" fill=\"red\" opacity=\"0.5\"/></svg>");
  std::vector<uint8_t> pix(64 * 64 * 4);
  const RGBA dst{pix.data(), 64 * 4, {0, 0, 64, 64}};
  EXPECT_FALSE(many.Draw(dst, {}, false));
  EXPECT_FALSE(many.DrawRotated(dst, {}, 64, 64, 30));
  EXPECT_FALSE(drawPicture(many, {.w = 64, .h = 64}).whole);
  EXPECT_TRUE(plain.Draw(dst, {}, false));
  EXPECT_TRUE(plain.DrawRotated(dst, {}, 64, 64, 30));
  EXPECT_TRUE(drawPicture(plain, {.w = 64, .h = 64}).whole);
  EXPECT_TRUE(plain.Draw(RGBA{pix.data(), 0, {0, 0, 0, 0}}, {}, false)) << "nothing to draw is drawn whole";
}

// Circles whose arcs barely touch the canvas: their work off the canvas is
// neither done nor charged, so the shapes after them are drawn and the
// picture is whole. The same circles on the canvas are more work than the
// draw may do. Where a tenth of the circles stand for the whole, the draw
// has a tenth of the budgets.
TEST(SvgBudget, WorkOffTheCanvasIsNotCharged) {
  const std::string arcs = "fill=\"none\" stroke=\"red\" ";
  struct Case {
    std::string name;
    std::string doc;
    int share;  // of the budgets
    bool whole;
  } cases[] = {
      {"2,000 dashed arcs", circlesThenShapes(2000, 1e5, 128, 1e5 + 250, arcs + "stroke-dasharray=\"4 4\""), 1, true},
      {"dashed arcs, round caps",
       circlesThenShapes(200, 1e5, 128, 1e5 + 250, arcs + "stroke-dasharray=\"4 4\" stroke-linecap=\"round\""), 10, true},
      {"stroked arcs", circlesThenShapes(200, 1e5, 128, 1e5 + 250, arcs + "stroke-width=\"3\""), 10, true},
      {"filled arcs", circlesThenShapes(200, 1e5, 128, 1e5 + 250, "fill=\"red\""), 10, true},
      {"dashed circles on the canvas", circlesThenShapes(200, 120, 128, 128, arcs + "stroke-dasharray=\"0.2 0.2\""), 10, false},
  };
  for (const Case& c : cases) {
    Doc d = parse(c.doc);
    renderer r;
    r.pixelWork.limit = pixelWorkFor(256, 256).limit / c.share;
    r.pathWork.limit = pathWorkFor(256, 256).limit / c.share;
    bool whole = false;
    std::vector<uint8_t> pix = drawWith(r, d, 256, 256, &whole);
    EXPECT_EQ(whole, c.whole) << c.name;
    if (!c.whole) continue;
    EXPECT_EQ(pixel(pix, 256, 55, 35)[2], 255) << c.name << ": the polyline";
    EXPECT_EQ(pixel(pix, 256, 40, 140), (rgba8{0, 255, 0, 255})) << c.name << ": the rect";
  }
}

// A stroke makes at most 65,536 dashes that its pattern finishes: one whose
// pattern asks for more where they can show is drawn in part, and says so;
// one that asks for exactly as many is whole, and so is one whose dashes are
// all cut off by the ends of their subpaths, however many.
TEST(SvgBudget, DashesPastTheirCapAreDrawnInPart) {
  std::string shortOnes;
  for (int i = 0; i < 70000; i++) shortOnes += "M" + std::to_string(i % 60) + " " + std::to_string(i % 64) + "h4";
  struct Case {
    std::string name;
    std::string doc;
    bool whole;
  } cases[] = {
      {"a few dashes", dashedZigzag("1 1"), true},
      {"more dashes than a stroke makes", dashedZigzag("0.01 0.01"), false},
      {"more dashes on the canvas than a stroke makes, from far away",
       "<svg viewBox=\"0 0 64 64\"><path d=\"M1000000000 32 H0\" stroke=\"red\" stroke-dasharray=\"0.0004 0.0004\"/></svg>",
       false},
      {"as many dashes as a stroke makes",
       "<svg viewBox=\"0 0 131072 64\"><path d=\"M0 32 H131072\" stroke=\"red\" stroke-dasharray=\"1 1\"/></svg>", true},
      {"70,000 subpaths, each one dash cut off by its end",
       "<svg viewBox=\"0 0 64 64\"><path d=\"" + shortOnes + "\" stroke=\"red\" stroke-dasharray=\"5 5\"/></svg>", true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> pix(64 * 64 * 4);
    EXPECT_EQ(parse(c.doc).Draw(RGBA{pix.data(), 64 * 4, {0, 0, 64, 64}}, {}, false), c.whole) << c.name;
  }
}

// What reading and compiling leave out for their limits (elements nested
// deeper than the tree holds, style rules past those used, references
// nested deeper than the compiler follows, elements and path points past
// its budgets) is missing from every draw of the document, which answers
// that it drew the picture in part, as a draw that runs out of work does. A
// picture kept whole is drawn whole.
TEST(SvgBudget, WhatCompilingLeftOutIsDrawnInPart) {
  std::string clips = "<svg viewBox=\"0 0 8 8\">", masks = "<svg viewBox=\"0 0 8 8\">";
  for (int i = 0; i < 300; i++) {
    const std::string n = std::to_string(i), next = std::to_string(i + 1);
    clips += "<clipPath id=\"c" + n + "\" clip-path=\"url(#c" + next + ")\"><rect width=\"8\" height=\"8\"/></clipPath>";
    masks += "<mask id=\"m" + n + "\"><rect width=\"8\" height=\"8\" fill=\"white\" mask=\"url(#m" + next + ")\"/></mask>";
  }
  std::string zigzag = "M0 0";
  for (int i = 1; i < 1000; i++) zigzag += " L" + std::to_string(i * 37 % 101) + " " + std::to_string(i * 53 % 103);
  struct Case {
    std::string name;
    std::string doc;
    bool whole;
  } cases[] = {
      {"a plain picture", "<svg viewBox=\"0 0 8 8\"><rect width=\"8\" height=\"8\" fill=\"red\"/></svg>", true},
      {"a use chain as deep as the compiler follows", useChain(100), true},
      {"instances within the budgets", doublingChain(12, "<rect width=\"1\" height=\"1\"/>"), true},
      {"a use chain deeper than the compiler follows", useChain(300), false},
      {"a doubling chain past the element budget", doublingChain(20, "<rect width=\"1\" height=\"1\"/>"), false},
      {"elements past the element budget",
       "<svg viewBox=\"0 0 8 8\">" + base::Repeat("<g/>", compileBudget) + "<rect width=\"8\" height=\"8\"/></svg>", false},
      // Off the canvas, the instances cost the draw nothing.
      {"path points past the point budget",
       doublingChain(13, "<path transform=\"translate(-200 0)\" d=\"" + zigzag + "\"/>"), false},
      {"a clip path chain deeper than the compiler follows",
       clips + "<rect width=\"8\" height=\"8\" clip-path=\"url(#c0)\"/></svg>", false},
      {"a mask chain deeper than the compiler follows",
       masks + "<rect width=\"8\" height=\"8\" mask=\"url(#m0)\"/></svg>", false},
      {"elements as deep as the tree holds", nestedGroups(maxDepth - 2), true},
      {"elements nested deeper than the tree holds", nestedGroups(maxDepth - 1), false},
      {"style rules past those used, none of them applying", rulesThen(".other{fill:green}"), true},
      {"style rules past those used, one of them applying", rulesThen("rect{fill:green}"), false},
      {"a gradient chain as long as the compiler follows", gradientChain(maxGradientChain), true},
      {"a gradient chain longer than the compiler follows", gradientChain(maxGradientChain + 1), false},
  };
  std::vector<uint8_t> pix(64 * 64 * 4);
  const RGBA dst{pix.data(), 64 * 4, {0, 0, 64, 64}};
  for (const Case& c : cases) {
    Doc d = parse(c.doc);
    EXPECT_EQ(d.Draw(dst, {}, false), c.whole) << c.name;
    EXPECT_EQ(d.DrawRotated(dst, {}, 64, 64, 30), c.whole) << c.name;
    EXPECT_EQ(drawPicture(d, {.w = 64, .h = 64}).whole, c.whole) << c.name;
    // The draw's own budgets were never the limit.
    renderer r;
    r.pixelWork = pixelWorkFor(64, 64);
    r.pathWork = pathWorkFor(64, 64);
    bool drawn = false;
    drawWith(r, d, 64, 64, &drawn);
    EXPECT_TRUE(drawn) << c.name;
  }
}

// Flattening makes at most 2^20 points before it draws each further curve
// as its chord: a shape whose curves need more is drawn in part, whether
// filled, stroked or clipping, and says so; one whose last curve starts
// under the cap, or whose curves past it are straight anyway, is whole.
TEST(SvgBudget, CurvesPastTheFlatteningCapAreDrawnInPart) {
  auto shape = [](const std::string& d, const std::string& attrs) {
    return "<svg viewBox=\"0 0 8 8\"><path d=\"" + d + "\" " + attrs + "/></svg>";
  };
  struct Case {
    std::string name;
    std::string doc;
    cuts left;
  } cases[] = {
      {"curves up to the cap", shape(longCurves(1049), ""), 0},
      {"curves past the cap", shape(longCurves(1050), ""), cutFlattening},
      {"a straight curve past the cap", shape(longCurves(1049) + " c1 1 2 2 3 3", ""), 0},
      {"a stroke's curves past the cap", shape(longCurves(1050), "fill=\"none\" stroke=\"red\""), cutFlattening},
      {"a clip path's curves past the cap",
       "<svg viewBox=\"0 0 8 8\"><clipPath id=\"c\"><path d=\"" + longCurves(1050) +
           "\"/></clipPath><rect width=\"8\" height=\"8\" clip-path=\"url(#c)\"/></svg>",
       cutFlattening},
  };
  for (const Case& c : cases) {
    const picture p = drawPicture(parse(c.doc), {.w = 64, .h = 64});
    EXPECT_EQ(p.left, c.left) << c.name;
    EXPECT_EQ(p.whole, c.left == 0) << c.name;
  }
}

}  // namespace
}  // namespace svg
