/*
 * Checks the CSS side of the SVG reader at two levels. The first tests call the parsers directly
 * on short strings and compare the rules, selectors and declarations that come back. The cascade
 * tests parse whole documents with parseOK and read an element's result with winner, which takes
 * the last matching entry in props, so what they pin down is the order in which declarations are
 * appended. The limit tests also compare root->truncated, where the reader records what it cut.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "qelo/internal/svg/dom.h"
#include "qelo/internal/svg/dom_testing.h"

namespace svg {
namespace {

TEST(SvgCSS, Sheets) {
  struct Case {
    std::string sheet;
    std::vector<std::string> selectors;  // tag|id|classes of each rule
  } cases[] = {
      {"rect, g > rect, .a { fill: red }", {"rect||", "||a"}},
      {"@media screen { rect { fill: red } } circle { fill: blue }", {"circle||"}},
      {"@import url(x.css); path { fill: red }", {"path||"}},
      {"<!-- rect { fill: red } -->", {"rect||"}},
      {"/* c */ g.b/* x */ { fill: red } g/* x */.b { fill: red }", {"g||b"}},
      {"/* unterminated rect { fill: red }", {}},
      {"rect { fill: red", {"rect||"}},
      {"@font-face { src: url(f) ", {}},
      {"* { fill: red } #x.y { } g rect, circle {fill:red}", {"||", "|x|y", "circle||"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    // Flattens a rule so that rows compare as plain strings: "#x.y" gives "|x|y", and "*" gives
    // "||" because its tag is empty.
    for (const rule& r : parseCSS(c.sheet)) got.push_back(r.sel.tag + "|" + r.sel.id + "|" + base::Join(r.sel.classes, "."));
    EXPECT_EQ(got, c.selectors) << c.sheet;
  }
  std::vector<rule> shared = parseCSS("rect, .a { fill: red }");
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0].decls, shared[1].decls) << "one declaration list per selector list";
}

TEST(SvgCSS, Selectors) {
  struct Case {
    std::string text;
    bool ok;
    // Weights add up as 10000 per id, 100 per class and 1 per tag, so "g#x.a" is 10000 + 100 + 1 =
    // 10101 and "*" is 0.
    int64_t spec;
  } cases[] = {
      {"rect", true, 1},     {"*", true, 0},           {".a.b", true, 200}, {"#x", true, 10000},
      {"g#x.a", true, 10101}, {"#a#b", true, 20000},   {"", false, 0},      {"g rect", false, 0},
      {"a>b", false, 0},     {"[x]", false, 0},        {"a:hover", false, 0}, {".", false, 0},
      {"#", false, 0},       {"x\xC3\xA9", true, 1},   {"*.a", true, 100},
  };
  for (const Case& c : cases) {
    selector s;
    EXPECT_EQ(parseSelector(c.text, s), c.ok) << c.text;
    // The 0 in rejected rows is only filler; spec is compared after a successful parse.
    if (c.ok) {
      EXPECT_EQ(s.spec, c.spec) << c.text;
    }
  }
}

TEST(SvgCSS, Declarations) {
  // Two of five entries survive. Names are lowercased, values keep their case and lose
  // "!important", and entries without a value or a colon are dropped. "width: 3" is well formed
  // but is dropped as well.
  std::vector<decl> d = parseDecls("FILL : Red !IMPORTANT; fill:;stroke; width: 3; stroke-width: 2 ;");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].name, "fill");
  EXPECT_EQ(d[0].value, "Red");
  EXPECT_EQ(d[1].name, "stroke-width");
  EXPECT_EQ(d[1].value, "2");
  EXPECT_TRUE(parseDecls("fill:;stroke").empty());
  // A closed comment leaves one space, so the text around it cannot fuse; an open one swallows the
  // rest.
  EXPECT_EQ(stripComments("a/* x */b/* open"), "a b");
}

// Presentation attributes lose to sheet rules, and those lose to the style attribute. Between
// rules the higher specificity wins wherever it stands (.a at 100 beats a later rect at 1), and a
// tie goes to the later rule. "!important" changes nothing.
TEST(SvgCascade, Precedence) {
  struct Case {
    std::string sheet;
    std::string attrs;
    std::string want;
  } cases[] = {
      {"rect { fill: green }", "fill=\"red\" style=\"fill: blue\"", "blue"},
      {"rect { fill: green }", "fill=\"red\"", "green"},
      {"", "fill=\"red\"", "red"},
      {".a { fill: red } rect { fill: blue }", "class=\"a\"", "red"},
      {"rect { fill: red } rect { fill: blue }", "", "blue"},
      {"rect { fill: red !important } rect { fill: blue }", "", "blue"},
      {"rect { fill: red !important }", "style=\"fill: blue\"", "blue"},
      {"#x { fill: red } .a.b.c { fill: blue }", "id=\"x\" class=\"a b c\"", "red"},
      {".a.b.c { fill: blue } #x { fill: red }", "id=\"x\" class=\"c  b a\"", "red"},
      {".a.b { fill: red }", "class=\"b  a\"", "red"},
      {"g rect, circle { fill: red }", "", "<none>"},
      {"rect { FILL: red }", "Fill=\"blue\"", "red"},
      {"* { fill: red }", "", "red"},
      {"rect#y { fill: red }", "id=\"x\"", "<none>"},
  };
  for (const Case& c : cases) {
    auto root = parseOK("<svg><style>" + c.sheet + "</style><rect " + c.attrs + "/></svg>");
    // The style element is kids[0], so the rect under test is kids[1].
    EXPECT_EQ(winner(*root->kids[1], "fill"), c.want) << c.sheet << " / " << c.attrs;
  }
}

// The rect stands before every sheet, so rules must be applied after the whole tree is read. The
// fill rules sit in sheets typed text/less, TEXT/CSS and "text/css; charset=utf-8", and none of
// those may apply; a missing or empty type does.
TEST(SvgCascade, SheetsApplyDocumentWide) {
  auto root = parseOK(
      "<svg><rect class=\"a a\"/><style>.a { stroke: red; stroke: blue }</style>"
      "<style type=\"text/less\">rect{fill:red}</style><style type=\"TEXT/CSS\">rect{fill:red}</style>"
      "<style type=\"text/css; charset=utf-8\">rect{fill:red}</style><style type=\"\">rect{opacity:0.5}</style></svg>");
  const elem& r = *root->kids[0];
  int strokes = 0;
  // The single rule holds two stroke declarations, so 2 means it matched once; matching once per
  // written class would give 4.
  for (const decl* d : r.props) strokes += d->name == "stroke";
  EXPECT_EQ(strokes, 2) << "a class written twice applies its rule once";
  EXPECT_EQ(winner(r, "stroke"), "blue");
  EXPECT_EQ(winner(r, "fill"), "<none>");
  EXPECT_EQ(winner(r, "opacity"), "0.5");
}

// Rules past the limit are ignored, and the document says so when one of
// them would have applied.
TEST(SvgCascade, RulesPastTheLimitAreIgnored) {
  std::string sheet;
  // Uses up the limit exactly with rules that match no element here, which makes the row's own
  // rule the first one past it.
  for (size_t i = 0; i < maxRules; i++) sheet += "g { opacity: 0.5 }";
  struct Case {
    std::string last;
    cuts want;
  } cases[] = {
      {"rect { fill: red }", cutRules},
      {"#r.a { fill: red }", cutRules},
      {"* { fill: red }", cutRules},
      {"rect.b { fill: red }", 0},
      {"circle { fill: red }", 0},
      {"rect { }", 0},
  };
  for (const Case& c : cases) {
    auto root = parseOK("<svg><style>" + sheet + c.last + "</style><rect id=\"r\" class=\"a\"/></svg>");
    EXPECT_EQ(winner(*root->kids[1], "fill"), "<none>") << c.last;
    EXPECT_EQ(root->truncated, c.want) << c.last;
  }
}

// 4,096 universal rules over many elements would otherwise copy a billion
// declarations; past the document's cap elements keep only their own.
TEST(SvgCascade, SheetDeclarationsAreCappedPerDocument) {
  std::string sheet;
  // One declaration per rule, so the wanted total is about 4,096 x 2,048 = 8,388,608, far more
  // than the elements' own declarations.
  for (size_t i = 0; i < maxRules; i++) sheet += "*{opacity:1}";
  const int elements = 2048;
  auto root = parseOK("<svg><style>" + sheet + "</style>" + base::Repeat("<rect fill=\"red\" style=\"stroke:blue\"/>", elements) + "</svg>");
  int64_t sheetDecls = 0;
  // props holds sheet declarations as well as the element's own, so the difference is what the
  // sheets added.
  walk(*root, [&](elem& e) { sheetDecls += static_cast<int64_t>(e.props.size() - e.own.size()); });
  EXPECT_EQ(sheetDecls, maxSheetDecls);
  EXPECT_EQ(root->truncated, cutDeclarations);
  // The last element comes after the cap is reached and keeps just its fill attribute and its
  // inline stroke.
  const elem& last = *root->kids.back();
  EXPECT_EQ(last.props.size(), 2u);
  EXPECT_EQ(winner(last, "fill"), "red");
  EXPECT_EQ(winner(last, "stroke"), "blue");
}

}  // namespace
}  // namespace svg
