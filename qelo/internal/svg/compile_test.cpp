/*
 * Checks the compiler from SVG text to render tree: most tests write a small document, parse and
 * compile it through one helper, and inspect the nodes, paints, gradients, clips and masks that
 * come out. Tables of cases cover sizes, dropped elements, outlines and attribute fallbacks. Later
 * tests cover reference cycles, sharing between uses, and the budgets and nesting limit that keep
 * hostile or huge documents bounded. Tests that need the compiler's counters or a single method
 * parse the text themselves and keep the element tree alive beside the compiler, which refers to
 * it.
 */
#include "qelo/internal/svg/compile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/strings.h"

namespace svg {
namespace {

// The element tree and the compiler are gone when this returns, so the Doc must not point into
// either. EXPECT is used because gtest's ASSERT macros need a function returning void; after a
// parse failure the caller gets an empty Doc without a root.
Doc compile(const std::string& doc) {
  base::Result<std::unique_ptr<elem>> root = parseXML(doc);
  EXPECT_TRUE(root.ok()) << doc << ": " << root.error().Text();
  if (!root.ok()) return {};
  return compiler(**root).doc();
}

// The nodes of the tree in pre-order.
int countNodes(const node* n) {
  // Null counts as 0, which covers a document without a root. A shared subtree is counted again at
  // each place it hangs, and clip and mask content is not counted, since only kids are followed.
  if (n == nullptr) return 0;
  int c = 1;
  for (const auto& k : n->kids) c += countNodes(k.get());
  return c;
}

// A leaf has depth 1. Unlike countNodes this needs a node that is not null.
int depthOf(const node* n) {
  int d = 0;
  for (const auto& k : n->kids) d = std::max(d, depthOf(k.get()));
  return d + 1;
}

// The first node with a shape, depth first.
const node* firstShape(const node* n) {
  if (n == nullptr) return nullptr;
  if (n->shape) return n;
  for (const auto& k : n->kids) {
    if (const node* s = firstShape(k.get())) return s;
  }
  return nullptr;
}

// With a viewBox of 24 by 12, one given side sets the other by its ratio: width 48 gives height
// 24, height 48 gives width 96. A viewBox with a zero side or too few numbers is ignored. A
// negative width gives a document 0 wide while its view keeps the -5. 2pt is 2 * 96 / 72, or 8/3
// pixels.
TEST(SvgCompile, DocumentSize) {
  struct Case {
    std::string attrs;
    double w, h;
    box view;
  } cases[] = {
      {"", 300, 150, {0, 0, 300, 150}},
      {"width=\"100%\" height=\"50\"", 300, 50, {0, 0, 300, 50}},
      {"viewBox=\"0 0 24 12\"", 24, 12, {0, 0, 24, 12}},
      {"viewBox=\"0 0 24 12\" width=\"48\"", 48, 24, {0, 0, 24, 12}},
      {"viewBox=\"0 0 24 12\" height=\"48\"", 96, 48, {0, 0, 24, 12}},
      {"viewBox=\"0 0 24 12\" width=\"10\" height=\"10\"", 10, 10, {0, 0, 24, 12}},
      {"viewBox=\"0 0 0 12\" width=\"10\"", 10, 150, {0, 0, 10, 150}},
      {"viewBox=\"0 0 24\"", 300, 150, {0, 0, 300, 150}},
      {"width=\"-5\"", 0, 150, {0, 0, -5, 150}},
      {"width=\"1in\" height=\"2pt\"", 96, 8.0 / 3, {0, 0, 96, 8.0 / 3}},
  };
  for (const Case& c : cases) {
    Doc d = compile("<svg " + c.attrs + "/>");
    EXPECT_EQ(d.w, c.w) << c.attrs;
    EXPECT_EQ(d.h, c.h) << c.attrs;
    EXPECT_EQ(d.view.w, c.view.w) << c.attrs;
    EXPECT_EQ(d.view.h, c.view.h) << c.attrs;
    ASSERT_TRUE(d.root) << "the root node stays even when empty";
  }
  // A root with display none leaves no tree but keeps the document's size. Its currentColor does
  // not count, because the rect that would use it is not compiled.
  Doc hidden = compile("<svg width=\"10\" height=\"20\" style=\"display:none\" fill=\"currentColor\"><rect width=\"5\" height=\"5\"/></svg>");
  EXPECT_FALSE(hidden.root);
  EXPECT_EQ(hidden.w, 10);
  EXPECT_FALSE(hidden.current);
}

// Groups left empty vanish, while a line of zero length still makes a node. A hidden group keeps a
// child that turns itself visible, so group and rect make 2. A switch does not go on to the rect
// when an earlier child was chosen but draws nothing. The nested svg makes 4: the element, a node
// that clips to the viewport, one that maps its coordinates, and the rect.
TEST(SvgCompile, WhatMakesNodes) {
  struct Case {
    std::string body;
    int nodes;  // besides the root
  } cases[] = {
      {"<rect width=\"0\" height=\"5\"/>", 0},
      {"<circle r=\"-1\"/>", 0},
      {"<ellipse rx=\"3\" ry=\"0\"/>", 0},
      {"<line x1=\"5\" y1=\"5\" x2=\"5\" y2=\"5\"/>", 1},
      {"<polyline points=\"\"/>", 0},
      {"<polyline points=\"a b\"/>", 0},
      {"<path d=\"L10 10\"/>", 0},
      {"<g/>", 0},
      {"<g><rect width=\"5\" height=\"5\" display=\"none\"/></g>", 0},
      {"<g visibility=\"hidden\"><rect width=\"5\" height=\"5\" visibility=\"visible\"/></g>", 2},
      {"<rect width=\"5\" height=\"5\" visibility=\"hidden\"/>", 0},
      {"<defs><rect id=\"r\" width=\"5\" height=\"5\"/></defs>", 0},
      {"<text>hi</text><image href=\"x.png\"/><pattern/><symbol><rect width=\"1\" height=\"1\"/></symbol>", 0},
      {"<switch><rect requiredExtensions=\"x\" width=\"5\" height=\"5\"/><rect width=\"5\" height=\"5\"/></switch>", 2},
      {"<switch><desc/><text/><rect width=\"5\" height=\"5\"/></switch>", 0},
      {"<a><rect width=\"5\" height=\"5\"/></a>", 2},
      {"<svg width=\"0\"><rect width=\"5\" height=\"5\"/></svg>", 0},
      {"<svg><rect width=\"5\" height=\"5\"/></svg>", 4},
  };
  for (const Case& c : cases) {
    Doc d = compile("<svg>" + c.body + "</svg>");
    ASSERT_TRUE(d.root) << c.body;
    EXPECT_EQ(countNodes(d.root.get()) - 1, c.nodes) << c.body;
  }
}

// The svg has no size, so percentages resolve against 300 by 150. An ellipse with only rx uses it
// on both axes, and the polygon's fifth number has no partner, leaving a box of height 0.
TEST(SvgCompile, ShapeOutlines) {
  struct Case {
    std::string el;
    box want;
  } cases[] = {
      {"<rect x=\"1\" y=\"2\" width=\"10\" height=\"20\" rx=\"5\"/>", {1, 2, 10, 20}},
      {"<circle cx=\"0\" cy=\"0\" r=\"50%\"/>", {-118.58541225631423, -118.58541225631423, 237.17082451262846, 237.17082451262846}},
      {"<ellipse rx=\"10\"/>", {-10, -10, 20, 20}},
      {"<polygon points=\"0,0 10,0 10\"/>", {0, 0, 10, 0}},
      {"<polyline points=\"0 0 4 3 8 0\"/>", {0, 0, 8, 3}},
  };
  for (const Case& c : cases) {
    Doc d = compile("<svg>" + c.el + "</svg>");
    const node* s = firstShape(d.root.get());
    ASSERT_NE(s, nullptr) << c.el;
    EXPECT_NEAR(s->bbox.x, c.want.x, 1e-9) << c.el;
    EXPECT_NEAR(s->bbox.y, c.want.y, 1e-9) << c.el;
    EXPECT_NEAR(s->bbox.w, c.want.w, 1e-9) << c.el;
    EXPECT_NEAR(s->bbox.h, c.want.h, 1e-9) << c.el;
  }
  Doc poly = compile("<svg><polygon points=\"0,0 10,0 10\"/></svg>");
  // Even with only two points left, a polygon ends with a close.
  EXPECT_EQ(firstShape(poly.root.get())->shape->p->ops.back(), opClose);
}

TEST(SvgCompile, CornerRadii) {
  struct Case {
    std::string attrs;
    double rx, ry;
  } cases[] = {
      {"rx=\"5\"", 5, 5}, {"ry=\"3\"", 3, 3}, {"rx=\"-1\" ry=\"3\"", 3, 3}, {"rx=\"auto\"", 0, 0},
      {"rx=\"2\" ry=\"4\"", 2, 4}, {"", 0, 0},
  };
  for (const Case& c : cases) {
    auto root = parseXML("<svg><rect " + c.attrs + "/></svg>");
    ASSERT_TRUE(root.ok());
    // The compiler keeps a reference to the root element, so the parse result has to outlive it.
    compiler comp(**root);
    auto [rx, ry] = comp.radii(*(*root)->kids[0], 100, 100);
    EXPECT_EQ(rx, c.rx) << c.attrs;
    EXPECT_EQ(ry, c.ry) << c.attrs;
  }
  // The outline's first point lies one radius right of the rect's left edge at 0, which lets x
  // read back the radius after clamping.
  Doc clamped = compile("<svg><rect width=\"10\" height=\"10\" rx=\"20\"/></svg>");
  const path& p = *firstShape(clamped.root.get())->shape->p;
  EXPECT_EQ(p.pts[0].x, 5) << "rx 20 on a 10 by 10 rect is clamped to 5";
}

// A fallback colour is taken when the id is missing or names a pattern, but not when it names a
// gradient without stops. A paint that is not an own colour leaves its colour field at the
// default, which the table compares too.
TEST(SvgCompile, Paints) {
  const std::string defs =
      "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"red\"/></linearGradient>"
      "<linearGradient id=\"empty\"/><pattern id=\"p\"/></defs>";
  struct Case {
    std::string fill;
    uint8_t kind;
    rgba color;
    bool usesCurrent;
  } cases[] = {
      {"url(#missing) red", 1, {1, 0, 0, 1}, false},
      {"url(#missing)", 0, {}, false},
      {"url(#empty) red", 0, {}, false},
      {"url(#p) blue", 1, {0, 0, 1, 1}, false},
      {"url(#g)", 3, {}, false},
      {"currentColor", 2, {}, true},
      {"url(#missing) currentColor", 2, {}, true},
  };
  for (const Case& c : cases) {
    Doc d = compile("<svg>" + defs + "<rect width=\"5\" height=\"5\" fill=\"" + c.fill + "\" stroke=\"red\"/></svg>");
    const node* s = firstShape(d.root.get());
    ASSERT_NE(s, nullptr) << c.fill;
    EXPECT_EQ(s->shape->fill.kind, c.kind) << c.fill;
    EXPECT_EQ(s->shape->fill.color, c.color) << c.fill;
    EXPECT_EQ(d.current, c.usesCurrent) << c.fill;
  }
  // A colour set on an ancestor settles currentColor while compiling, so the document no longer
  // depends on the draw call's colour.
  Doc blue = compile("<svg><g color=\"blue\"><rect width=\"5\" height=\"5\" fill=\"currentColor\"/></g></svg>");
  EXPECT_EQ(firstShape(blue.root.get())->shape->fill.color, (rgba{0, 0, 1, 1}));
  EXPECT_FALSE(blue.current);
}

// Defs must define the gradient under the id a. The result is null when the rect ends up without a
// gradient paint, for instance when the chain yields no stops. Shared ownership keeps the gradient
// alive after the Doc is destroyed. The vb text is inserted right after the tag name, so it has to
// begin with a space.
std::shared_ptr<const gradient> gradientOf(const std::string& defs, const std::string& vb = "") {
  Doc d = compile("<svg" + vb + "><defs>" + defs + "</defs><rect width=\"5\" height=\"5\" fill=\"url(#a)\"/></svg>");
  const node* s = firstShape(d.root.get());
  if (s == nullptr) return nullptr;
  return s->shape->fill.grad;
}

TEST(SvgCompile, GradientChains) {
  const std::string stops = "<stop offset=\"0\"/><stop offset=\"1\" stop-color=\"red\"/>";
  auto own = gradientOf("<linearGradient id=\"a\" href=\"#b\"><stop offset=\"0.5\"/></linearGradient><linearGradient id=\"b\">" + stops + "</linearGradient>");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->stops.size(), 1u) << "own stops win";
  auto borrowed = gradientOf("<linearGradient id=\"a\" href=\"#b\"/><linearGradient id=\"b\">" + stops + "</linearGradient>");
  ASSERT_TRUE(borrowed);
  EXPECT_EQ(borrowed->stops.size(), 2u);

  // A linear gradient borrows units, transform, spread and stops from a radial one, but no
  // coordinates: x1 9 is ignored and the default applies. The borrowed user space units make the
  // default x2 of 100% resolve to 300.
  auto mixed = gradientOf(
      "<linearGradient id=\"a\" xlink:href=\"#r\"/>"
      "<radialGradient id=\"r\" gradientUnits=\"userSpaceOnUse\" gradientTransform=\"scale(2)\" spreadMethod=\"reflect\" "
      "x1=\"9\" cx=\"3\" r=\"4\">" + stops + "</radialGradient>");
  ASSERT_TRUE(mixed);
  EXPECT_FALSE(mixed->radial);
  EXPECT_FALSE(mixed->bbox);
  EXPECT_EQ(mixed->m.a, 2);
  EXPECT_EQ(mixed->spread, 1);
  EXPECT_EQ(mixed->x1, 0) << "x1 is not taken from a radial gradient";
  EXPECT_EQ(mixed->x2, 300) << "100% of the viewport width";

  // The walk goes from a to b and ends on meeting a again, so b's stops are still found.
  auto cycle = gradientOf("<linearGradient id=\"a\" href=\"#b\"/><linearGradient id=\"b\" href=\"#a\">" + stops + "</linearGradient>");
  ASSERT_TRUE(cycle);
  EXPECT_EQ(cycle->stops.size(), 2u);

  // Index 0 is a and index i is g followed by i, so g31 is the 32nd element of the chain and g32
  // the 33rd. At first only the 40th has stops, too far along to be reached, so the rect gets no
  // gradient.
  std::string longChain;
  for (int i = 0; i < 40; i++) {
    std::string id = i == 0 ? "a" : "g" + std::to_string(i);
    longChain += "<linearGradient id=\"" + id + "\" href=\"#g" + std::to_string(i + 1) + "\"" +
                 (i == 31 ? " spreadMethod=\"repeat\"" : i == 32 ? " spreadMethod=\"reflect\"" : "") + ">" +
                 (i == 39 ? stops : "") + "</linearGradient>";
  }
  auto chained = gradientOf(longChain);
  EXPECT_FALSE(chained) << "the stops at the 40th link are out of reach";
  // These replacements must match the generated tags character for character; otherwise they
  // change nothing and the chain stays without reachable stops. Once g31 has stops, a limit one
  // element lower would still give null, so a result with spread 2 shows that g31 is reached.
  longChain = base::ReplaceAll(longChain, "<linearGradient id=\"g32\" href=\"#g33\" spreadMethod=\"reflect\">",
                               "<linearGradient id=\"g32\" href=\"#g33\" spreadMethod=\"reflect\">" + stops);
  longChain = base::ReplaceAll(longChain, "<linearGradient id=\"g31\" href=\"#g32\" spreadMethod=\"repeat\">",
                               "<linearGradient id=\"g31\" href=\"#g32\" spreadMethod=\"repeat\">" + stops);
  chained = gradientOf(longChain);
  ASSERT_TRUE(chained);
  EXPECT_EQ(chained->spread, 2) << "the 32nd element is in the chain, the 33rd is not";
}

// Keywords are trimmed but compared case by case, so "UserSpaceOnUse" leaves bounding box units on
// and "Repeat" leaves the spread at pad. A coordinate that does not parse takes its own default:
// the bogus cx gives 0.5.
TEST(SvgCompile, GradientAttributes) {
  const std::string stops = "<stop offset=\"0\"/>";
  struct Case {
    std::string attrs;
    std::function<void(const gradient&)> check;
  } cases[] = {
      {"cx=\"0.5\" r=\"0.5\" fx=\"2\"", [](const gradient& g) { EXPECT_NEAR(g.fx, 0.9995, 1e-12); }},
      {"fx=\"junk\" cx=\"0.2\"", [](const gradient& g) { EXPECT_EQ(g.fx, 0.5); }},
      {"cx=\"0.2\" cy=\"30%\"", [](const gradient& g) { EXPECT_EQ(g.fx, 0.2); EXPECT_EQ(g.fy, 0.3); }},
      {"gradientUnits=\" userSpaceOnUse \" r=\"50%\"",
       [](const gradient& g) { EXPECT_FALSE(g.bbox); EXPECT_NEAR(g.r, 0.5 * std::sqrt((300.0 * 300 + 150 * 150) / 2), 1e-9); }},
      {"gradientUnits=\"UserSpaceOnUse\"", [](const gradient& g) { EXPECT_TRUE(g.bbox); }},
      {"spreadMethod=\"Repeat\"", [](const gradient& g) { EXPECT_EQ(g.spread, 0); }},
      {"fr=\"0.1\" cx=\"bogus\"", [](const gradient& g) { EXPECT_EQ(g.fr, 0.1); EXPECT_EQ(g.cx, 0.5); }},
  };
  for (const Case& c : cases) {
    auto g = gradientOf("<radialGradient id=\"a\" " + c.attrs + ">" + stops + "</radialGradient>");
    ASSERT_TRUE(g) << c.attrs;
    // The checks run inside lambdas that do not know their row, so the trace adds the attributes
    // to a failure message.
    SCOPED_TRACE(c.attrs);
    c.check(*g);
  }
}

// Five of the six children are stops; the g is skipped. The second stop is raised from 0.2 to 0.5,
// 150% is limited to 1, and the last two, at 0 and 30%, are raised to 1.
TEST(SvgCompile, Stops) {
  auto g = gradientOf(
      "<linearGradient id=\"a\" color=\"lime\"><stop offset=\"0.5\"/><stop offset=\"0.2\" stop-color=\"currentColor\"/>"
      "<stop offset=\"150%\" stop-opacity=\"0.5\"/><stop/><g/><stop offset=\" 30% \"/></linearGradient>");
  ASSERT_TRUE(g);
  ASSERT_EQ(g->stops.size(), 5u);
  std::vector<double> offsets;
  for (const stop& s : g->stops) offsets.push_back(s.offset);
  EXPECT_EQ(offsets, (std::vector<double>{0.5, 0.5, 1, 1, 1}));
  EXPECT_EQ(g->stops[1].color, (rgba{0, 1, 0, 1})) << "currentColor by the stop's own ancestors";
  EXPECT_FALSE(g->stops[1].current);
  EXPECT_EQ(g->stops[2].opacity, 0.5);

  // With no colour set on the stop or its ancestors, the stop stays open until the draw, and the
  // whole document is flagged for it.
  Doc d = compile("<svg><linearGradient id=\"a\"><stop stop-color=\"currentColor\"/></linearGradient><rect width=\"1\" height=\"1\" fill=\"url(#a)\"/></svg>");
  EXPECT_TRUE(firstShape(d.root.get())->shape->fill.grad->stops[0].current);
  EXPECT_TRUE(d.current);
}

TEST(SvgCompile, UsePlacementAndCycles) {
  Doc placed = compile("<svg><defs><rect id=\"r\" width=\"5\" height=\"5\"/></defs><use href=\"#r\" x=\"10\" transform=\"scale(2)\"/></svg>");
  // The defs element makes no node, so the use is the root's first kid. Its x of 10 is applied
  // before scale(2), giving 20.
  const node* u = placed.root->kids[0].get();
  EXPECT_EQ(u->m.apply({0, 0}).x, 20);

  struct Case {
    std::string body;
    int nodes;
  } cases[] = {
      {"<g id=\"g\"><rect width=\"1\" height=\"1\"/><use href=\"#g\"/></g>", 2},
      {"<g id=\"a\"><rect width=\"1\" height=\"1\"/><use href=\"#b\"/></g><g id=\"b\"><use href=\"#a\"/></g>", 11},
      {"<use id=\"u\" href=\"#u\"/>", 0},
      {"<use href=\"other.svg#a\"/><rect id=\"a\" width=\"1\" height=\"1\"/>", 1},
      {"<use href=\"#lg\"/><linearGradient id=\"lg\"/>", 0},
      {"<rect id=\"d\" width=\"1\" height=\"1\"/><rect id=\"d\" width=\"2\" height=\"2\"/><use href=\"#d\"/>", 4},
  };
  // A use of its own ancestor is dropped at once, leaving the group and its rect. In the mutual
  // case the first group gives 7 nodes: a, rect, use, b, use, a, rect, where the inner use of b is
  // dropped. The second gives 4: b, use, a, rect, because expanding b again would leave it empty.
  // Two rects sharing an id, a use and its copy make 4.
  for (const Case& c : cases) {
    Doc d = compile("<svg>" + c.body + "</svg>");
    EXPECT_EQ(countNodes(d.root.get()) - 1, c.nodes) << c.body;
  }
  Doc dup = compile("<svg><rect id=\"d\" width=\"1\" height=\"1\"/><rect id=\"d\" width=\"2\" height=\"2\"/><use href=\"#d\"/></svg>");
  EXPECT_EQ(dup.root->kids[2]->kids[0]->bbox.w, 1) << "the first of two equal ids wins";
}

TEST(SvgCompile, SymbolsAndNestedViewports) {
  // The symbol draws nothing where it stands, so the first kid is the use. Below it comes a node
  // clipped to the 20 by 20 viewport, then one that scales the 10 unit viewBox by 2.
  Doc sym = compile(
      "<svg><symbol id=\"s\" viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\"/></symbol>"
      "<use href=\"#s\" width=\"20\" height=\"20\"/></svg>");
  const node* outer = sym.root->kids[0]->kids[0].get();
  ASSERT_TRUE(outer->clip);
  EXPECT_TRUE(outer->flat);
  // The compiler does not fill in bbox for clip content, so the extent has to be read from the
  // path itself.
  EXPECT_EQ(outer->clip->kids[0]->bbox.w, 0) << "clip kids carry no box";
  auto [b, ok] = outer->clip->kids[0]->shape->p->bounds();
  EXPECT_EQ(b.w, 20);
  EXPECT_EQ(outer->kids[0]->m.a, 2);

  // The inner svg is 50% of 200, so its clip is 100 wide; the rect inside takes 50% of that 100,
  // not of the outer 200.
  Doc nested = compile("<svg viewBox=\"0 0 200 100\"><svg width=\"50%\"><rect width=\"50%\" height=\"10\"/></svg></svg>");
  const node* vp = nested.root->kids[0]->kids[0].get();
  auto [vb, vbOK] = vp->clip->kids[0]->shape->p->bounds();
  EXPECT_EQ(vb.w, 100);
  EXPECT_EQ(firstShape(vp)->bbox.w, 50) << "percentages of the nested viewport";
}

// A path of n points, zigzagging within a 100 × 100 box.
std::string zigzag(int n) {
  // Each command adds one point, so n is also what drawing the path once costs from the point
  // budget.
  std::string d = "M0 0";
  for (int i = 1; i < n; i++) d += " L" + std::to_string(i * 37 % 101) + " " + std::to_string(i * 53 % 103);
  return d;
}

// Each node and each path once, however many places share them.
struct distinct {
  std::unordered_set<const node*> nodes;
  std::unordered_set<const path*> paths;
  int64_t shapeInstances = 0;  // every place a shape is drawn

  void walk(const node* n) {
    // Kids are walked even when the node was seen before; stopping there would count a shared
    // shape once instead of once for every place it is drawn.
    if (n->shape) {
      paths.insert(n->shape->p.get());
      shapeInstances++;
    }
    nodes.insert(n);
    for (const auto& k : n->kids) walk(k.get());
  }
};

// Ten levels of ten uses each would draw a large path 10^10 times. The path
// is built once and every level once; the budgets count each instance, so
// the instances stop once their points would pass the point budget.
TEST(SvgCompile, BudgetBoundsExplodingUses) {
  // Level 0 is the path and each further level is a group of ten uses of the level below, so only
  // a handful of distinct elements describe the whole explosion.
  std::string doc = "<svg><defs><path id=\"l0\" d=\"" + zigzag(1001) + "\"/>";
  for (int level = 1; level <= 10; level++) {
    doc += "<g id=\"l" + std::to_string(level) + "\">";
    for (int i = 0; i < 10; i++) doc += "<use href=\"#l" + std::to_string(level - 1) + "\"/>";
    doc += "</g>";
  }
  doc += "</defs><use href=\"#l10\"/></svg>";
  auto root = parseXML(doc);
  ASSERT_TRUE(root.ok());
  compiler c(**root);
  Doc d = c.doc();
  ASSERT_TRUE(d.root);
  distinct seen;
  seen.walk(d.root.get());
  // 4194304 points pay for 4190 drawings of 1001 points and leave 114, too few for another, so the
  // remaining instances get no shape.
  EXPECT_EQ(seen.shapeInstances, pointBudget / 1001);
  EXPECT_EQ(seen.paths.size(), 1u);
  EXPECT_EQ(c.pointsBuilt(), 1001) << "the path is built once";
  EXPECT_LT(seen.nodes.size(), 200u) << "each level's nodes are shared by its instances";
  EXPECT_LT(c.points(), 1001);
  EXPECT_EQ(c.budget(), 0) << "the instances that found no points still spent the element budget";
}

// A use target compiled again in the same context is the same subtree; a
// change of inherited style, viewport or expansion makes its own.
TEST(SvgCompile, UsesShareWhatCompilesTheSame) {
  // All these uses have equal attributes, yet each still gets its own node to hold its placement;
  // only the target below is shared. At 50 points each they cost 204800 points, well within the
  // budget.
  Doc same = compile("<svg><defs><path id=\"p\" d=\"" + zigzag(50) + "\"/></defs>" +
                     base::Repeat("<use href=\"#p\" x=\"3\"/>", 4096) + "</svg>");
  ASSERT_EQ(same.root->kids.size(), 4096u);
  distinct seen;
  seen.walk(same.root.get());
  EXPECT_EQ(seen.shapeInstances, 4096);
  EXPECT_EQ(seen.nodes.size(), 1u + 4096 + 1) << "the root, one node per use, one shared path node";

  // The inherited fill is part of the key, so red and blue get separate shape nodes, while the
  // third use finds the first one's node again. The outline is kept by element and does not depend
  // on the fill.
  Doc fills = compile("<svg><defs><path id=\"p\" d=\"M0 0 L9 0 L9 9\"/></defs><use href=\"#p\" fill=\"red\"/>"
                      "<use href=\"#p\" fill=\"blue\"/><use href=\"#p\" fill=\"red\"/></svg>");
  const node* red = fills.root->kids[0]->kids[0].get();
  const node* blue = fills.root->kids[1]->kids[0].get();
  EXPECT_EQ(red->shape->fill.color, (rgba{1, 0, 0, 1}));
  EXPECT_EQ(blue->shape->fill.color, (rgba{0, 0, 1, 1}));
  EXPECT_EQ(red->shape->p, blue->shape->p) << "one outline for both fills";
  EXPECT_EQ(fills.root->kids[2]->kids[0].get(), red);

  // A rect's percentages depend on the viewport, so neither its outline nor its node may be reused
  // between the two: 50% gives 50 in the outer viewport and 20 in the one 40 wide.
  Doc viewports = compile(
      "<svg viewBox=\"0 0 100 100\"><defs><rect id=\"r\" width=\"50%\" height=\"10\"/></defs><use href=\"#r\"/>"
      "<svg width=\"40\"><use href=\"#r\"/></svg></svg>");
  EXPECT_EQ(firstShape(viewports.root->kids[0].get())->bbox.w, 50);
  EXPECT_EQ(firstShape(viewports.root->kids[1].get())->bbox.w, 20) << "the percentage of the nested viewport";

  // Which use a cycle drops depends on the targets being expanded around it:
  // b expanded under the first use drops a's use of b, while b as a plain
  // element expands a's use of b once more. The same target in another
  // expansion is compiled anew.
  Doc cycle = compile(
      "<svg><use href=\"#b\"/><g id=\"a\"><rect width=\"1\" height=\"1\"/><use href=\"#b\"/></g>"
      "<g id=\"b\"><circle r=\"1\"/><use href=\"#a\"/></g></svg>");
  ASSERT_EQ(cycle.root->kids.size(), 3u);
  // The counts include the uses and groups themselves. Here they are use b, group b, circle, use
  // a, group a and rect; the next use of b is dropped because b is already being expanded.
  EXPECT_EQ(countNodes(cycle.root->kids[0].get()), 6) << "use b: circle, use a: rect";
  EXPECT_EQ(countNodes(cycle.root->kids[1].get()), 8) << "a: rect, use b: circle, use a: rect";
  EXPECT_EQ(countNodes(cycle.root->kids[2].get()), 8) << "b: circle, use a: rect, use b: circle";
}

// A chain of distinct targets nests no deeper than the tree itself could.
TEST(SvgCompile, ReferenceNestingIsBounded) {
  // All targets differ, so no cycle check ends these chains; the nesting limit has to. The rect in
  // each link keeps its group or definition from being empty, since an empty group would vanish
  // and take the uses above it along.
  const int links = 2000;
  std::string uses = "<svg><use href=\"#g0\"/>";
  std::string clips = "<svg>";
  std::string masks = "<svg>";
  for (int i = 0; i < links; i++) {
    std::string n = std::to_string(i), next = std::to_string(i + 1);
    uses += "<g id=\"g" + n + "\"><rect width=\"1\" height=\"1\"/><use href=\"#g" + next + "\"/></g>";
    clips += "<clipPath id=\"c" + n + "\" clip-path=\"url(#c" + next + ")\"><rect width=\"9\" height=\"9\"/></clipPath>";
    masks += "<mask id=\"m" + n + "\"><rect width=\"9\" height=\"9\" fill=\"white\" mask=\"url(#m" + next + ")\"/></mask>";
  }
  uses += "</svg>";
  clips += "<rect width=\"5\" height=\"5\" clip-path=\"url(#c0)\"/></svg>";
  masks += "<rect width=\"5\" height=\"5\" mask=\"url(#m0)\"/></svg>";
  Doc u = compile(uses);
  // Each link adds both a use node and a group node to the tree, so the bound on tree depth leaves
  // room above the nesting limit itself.
  EXPECT_LE(depthOf(u.root.get()), 3 * maxNesting);
  Doc c = compile(clips);
  int clipDepth = 0;
  // Follows each clip path's own clip-path reference down to the link that got none. The raw
  // pointers stay valid because c keeps the tree alive through the loop.
  for (const clipDef* k = firstShape(c.root.get())->clip.get(); k != nullptr; k = k->clip.get()) clipDepth++;
  EXPECT_GT(clipDepth, 100);
  EXPECT_LE(clipDepth, maxNesting);
  Doc m = compile(masks);
  int maskDepth = 0;
  // Goes from a masked rect into its mask and on to the first masked rect there. The lower floor
  // of 50 allows for each link nesting both a mask and the element inside it, where a clip link
  // nests only its definition.
  for (const node* n = firstShape(m.root.get()); n != nullptr && n->mask;) {
    maskDepth++;
    n = n->mask->kids.empty() ? nullptr : firstShape(n->mask->kids[0].get());
  }
  EXPECT_GT(maskDepth, 50);
  EXPECT_LE(maskDepth, maxNesting);
}

TEST(SvgCompile, ClipPaths) {
  // Returns null when the reference names nothing or some other element. A clip path that exists
  // but holds nothing usable is a definition with no kids, and the two results must stay distinct.
  auto clipOf = [](const std::string& defs, const std::string& ref = "c") {
    Doc d = compile("<svg>" + defs + "<rect width=\"5\" height=\"5\" clip-path=\"url(#" + ref + ")\"/></svg>");
    return firstShape(d.root.get())->clip;
  };
  EXPECT_FALSE(clipOf("<mask id=\"c\"/>"));
  EXPECT_FALSE(clipOf("", "none"));
  auto onlyGroup = clipOf("<clipPath id=\"c\"><g><rect width=\"1\" height=\"1\"/></g></clipPath>");
  ASSERT_TRUE(onlyGroup);
  EXPECT_TRUE(onlyGroup->kids.empty());
  auto hidden = clipOf("<clipPath id=\"c\"><rect width=\"1\" height=\"1\" visibility=\"hidden\"/><rect width=\"1\" height=\"1\" display=\"none\"/></clipPath>");
  EXPECT_TRUE(hidden->kids.empty());
  // Only the first of the three uses counts: the second names a group, and the third names another
  // use, which clip content does not follow.
  auto used = clipOf(
      "<defs><rect id=\"r\" width=\"1\" height=\"1\"/><g id=\"g\"/><use id=\"u\" href=\"#r\"/></defs>"
      "<clipPath id=\"c\"><use href=\"#r\" x=\"10\" transform=\"scale(2)\"/><use href=\"#g\"/><use href=\"#u\"/></clipPath>");
  ASSERT_EQ(used->kids.size(), 1u);
  EXPECT_EQ(used->kids[0]->m.apply({0, 0}).x, 20) << "the use's x applies before its transform";
  // The rule set on the clipPath is inherited by its children, and the second rect overrides it.
  auto rules = clipOf("<clipPath id=\"c\" clip-rule=\"evenodd\"><rect width=\"1\" height=\"1\"/><rect width=\"1\" height=\"1\" clip-rule=\"nonzero\"/></clipPath>");
  EXPECT_TRUE(rules->kids[0]->shape->evenOdd);
  EXPECT_FALSE(rules->kids[1]->shape->evenOdd);
  EXPECT_TRUE(clipOf("<clipPath id=\"c\" clipPathUnits=\"objectBoundingBox\"/>")->bbox);
  EXPECT_FALSE(clipOf("<clipPath id=\"c\" clipPathUnits=\"ObjectBoundingBox\"/>")->bbox);
  // While d is compiled, c is still under construction and cannot be handed out, so the chain ends
  // after c and d.
  auto mutual = clipOf("<clipPath id=\"c\" clip-path=\"url(#d)\"/><clipPath id=\"d\" clip-path=\"url(#c)\"/>");
  ASSERT_TRUE(mutual->clip);
  EXPECT_FALSE(mutual->clip->clip);
}

TEST(SvgCompile, Masks) {
  auto maskOf = [](const std::string& defs, const std::string& root = "") {
    Doc d = compile("<svg" + root + ">" + defs + "<rect width=\"5\" height=\"5\" mask=\"url(#m)\"/></svg>");
    return firstShape(d.root.get())->mask;
  };
  auto plain = maskOf("<mask id=\"m\"/>");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->units);
  EXPECT_FALSE(plain->content);
  EXPECT_NEAR(plain->region.x, -0.1, 1e-15);
  EXPECT_NEAR(plain->region.w, 1.2, 1e-15);
  // The region defaults follow maskUnits alone: 10% of 200 by 100 outside each edge gives -20,
  // -10, 240 and 120, whatever the content units are.
  auto user = maskOf("<mask id=\"m\" maskUnits=\"userSpaceOnUse\" maskContentUnits=\"objectBoundingBox\"/>", " width=\"200\" height=\"100\"");
  EXPECT_FALSE(user->units);
  EXPECT_TRUE(user->content);
  EXPECT_EQ(user->region.x, -20);
  EXPECT_EQ(user->region.y, -10);
  EXPECT_EQ(user->region.w, 240);
  EXPECT_EQ(user->region.h, 120);
  EXPECT_EQ(maskOf("<mask id=\"m\" x=\"-10%\"/>")->region.x, -0.1);
  EXPECT_TRUE(maskOf("<mask id=\"m\" mask-type=\"alpha\"/>")->alpha);
  // The mask type is read from the mask element's own style; setting it on a child has no effect.
  EXPECT_FALSE(maskOf("<mask id=\"m\"><rect width=\"1\" height=\"1\" mask-type=\"alpha\"/></mask>")->alpha);
  // The rect inside refers to the mask still being built, so the rect is kept but drawn without a
  // mask.
  auto self = maskOf("<mask id=\"m\"><rect width=\"1\" height=\"1\" mask=\"url(#m)\"/></mask>");
  ASSERT_EQ(self->kids.size(), 1u);
  EXPECT_FALSE(self->kids[0]->mask);
  EXPECT_FALSE(maskOf("<clipPath id=\"m\"/>"));
}

// Opacity over a single paint can be folded into it, so the first group needs no layer. Two rects
// in a group, or a fill and a stroke on one rect, are two paints and are not single. Folding
// leaves the stored opacity at 0.5 for the renderer to apply.
TEST(SvgCompile, LayerFlags) {
  Doc d = compile(
      "<svg><g opacity=\"0.5\"><rect width=\"5\" height=\"5\"/></g>"
      "<g opacity=\"0.5\"><rect width=\"5\" height=\"5\"/><rect width=\"5\" height=\"5\"/></g>"
      "<rect width=\"5\" height=\"5\" stroke=\"red\"/></svg>");
  EXPECT_TRUE(d.root->kids[0]->single);
  EXPECT_FALSE(d.root->kids[1]->single);
  EXPECT_FALSE(d.root->kids[2]->single);
  EXPECT_TRUE(d.root->kids[0]->kids[0]->flat);
  EXPECT_EQ(d.root->kids[0]->opacity, 0.5);
}

// The ink box holds what a node can paint, stroke included, and the layer
// count what drawing it holds at once.
TEST(SvgCompile, InkAndLayers) {
  struct Case {
    std::string body;
    box ink;
    int layers;
  } cases[] = {
      {"<rect x=\"1\" y=\"2\" width=\"10\" height=\"20\"/>", {1, 2, 10, 20}, 0},
      {"<rect width=\"10\" height=\"10\" stroke=\"red\" stroke-width=\"4\" stroke-miterlimit=\"3\"/>", {-6, -6, 22, 22}, 0},
      {"<rect width=\"10\" height=\"10\" stroke=\"red\" stroke-width=\"4\" stroke-linejoin=\"round\"/>",
       {-2.8284271247461903, -2.8284271247461903, 15.656854249492381, 15.656854249492381}, 0},
      {"<path d=\"M0 0 C 0 10 10 10 10 0\"/>", {0, 0, 10, 10}, 0},
      {"<g><rect transform=\"translate(5 0)\" width=\"1\" height=\"1\"/><rect y=\"3\" width=\"1\" height=\"1\"/></g>", {0, 0, 6, 4}, 0},
      {"<g opacity=\"0.5\"><rect width=\"1\" height=\"1\"/><g opacity=\"0.5\"><rect width=\"1\" height=\"1\"/>"
       "<rect width=\"1\" height=\"1\"/></g></g>", {0, 0, 1, 1}, 2},
      {"<mask id=\"m\"><g opacity=\"0.5\"><rect width=\"1\" height=\"1\"/><rect width=\"1\" height=\"1\"/></g></mask>"
       "<rect width=\"1\" height=\"1\" mask=\"url(#m)\"/>", {0, 0, 1, 1}, 3},
  };
  for (const Case& c : cases) {
    Doc d = compile("<svg>" + c.body + "</svg>");
    // Definitions such as the mask make no node, so the last kid is the node being checked.
    const node* n = d.root->kids.back().get();
    ASSERT_TRUE(n->hasInk) << c.body;
    EXPECT_NEAR(n->ink.x, c.ink.x, 1e-12) << c.body;
    EXPECT_NEAR(n->ink.y, c.ink.y, 1e-12) << c.body;
    EXPECT_NEAR(n->ink.w, c.ink.w, 1e-12) << c.body;
    EXPECT_NEAR(n->ink.h, c.ink.h, 1e-12) << c.body;
    EXPECT_EQ(n->layers, c.layers) << c.body;
  }
}

}  // namespace
}  // namespace svg
