/*
 * Checks how parseXML turns text into a tree of elem nodes: which input fails and with what
 * message, which sloppy markup is accepted, and where limits stop the reading. Tests of accepted
 * input go through parseOK and then compare names, attributes, kids and text. Several rows depend
 * on the tokenizer's recovery rules, such as one end tag closing several elements, so a change
 * there shows up here as a different tree shape.
 */
#include "qelo/internal/svg/dom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "qelo/internal/svg/dom_testing.h"

namespace svg {
namespace {

// Keeps a missing attribute apart from one that is present but empty.
std::string attrOf(const elem& e, const std::string& key) {
  const std::string* v = e.attr(key);
  return v == nullptr ? "<absent>" : *v;
}

// Counts the element itself, so a lone root has depth 1 and a root with one child has depth 2.
int depthOf(const elem& e) {
  int d = 1;
  for (const auto& k : e.kids) d = std::max(d, 1 + depthOf(*k));
  return d;
}

TEST(SvgXML, Errors) {
  struct Case {
    std::string doc;
    std::string want;  // exact text, or a prefix ending in "*"
  } cases[] = {
      {"", "svg: no svg element"},
      {"<!-- only a comment -->", "svg: no svg element"},
      {"<html><svg/></html>", "svg: no svg element"},
      {"<svg><g>", "svg: XML syntax error on line 1: unexpected EOF"},
      {"<svg>\n<g>\n<rect a=\"1", "svg: XML syntax error on line 3: *"},
      {"<svg><rect x=\"1\" y=\"<\"/></svg>", "svg: *"},
      {"<?xml version=\"1.1\"?><svg/>", "svg: *"},
      {"<svg>\xff</svg>", "svg: XML syntax error on line 1: invalid UTF-8"},
      {"<svg>\x01</svg>", "svg: XML syntax error on line 1: illegal character code U+0001"},
      {"<svg><!-- open", "svg: *"},
      {"<svg>< g/></svg>", "svg: *"},
  };
  for (const Case& c : cases) {
    base::Result<std::unique_ptr<elem>> r = parseXML(c.doc);
    ASSERT_FALSE(r.ok()) << c.doc;
    if (base::HasSuffix(c.want, "*")) {
      EXPECT_TRUE(base::HasPrefix(r.error().Text(), c.want.substr(0, c.want.size() - 1)))
          << c.doc << ": " << r.error().Text();
    } else {
      EXPECT_EQ(r.error().Text(), c.want) << c.doc;
    }
  }
}

TEST(SvgXML, TooManyElements) {
  // The root counts too: maxElements - 1 children plus the svg hit the limit exactly and pass, and
  // one more child fails.
  std::string doc = "<svg>" + base::Repeat("<g/>", maxElements - 1) + "</svg>";
  EXPECT_TRUE(parseXML(doc).ok());
  doc = "<svg>" + base::Repeat("<g/>", maxElements) + "</svg>";
  base::Result<std::unique_ptr<elem>> r = parseXML(doc);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "svg: too many elements");
}

TEST(SvgXML, LenientReading) {
  // An unquoted value stops before "/>", so fill=red/> reads as "red" and the tag still closes
  // itself. An attribute without a value takes its own name.
  auto root = parseOK(
      "<svg width=10 hidden><rect fill=red/><circle r='5'/>"
      "<text>&custom; &lt;&#65;&#x42;&amp;</text></svg>");
  EXPECT_EQ(attrOf(*root, "width"), "10");
  EXPECT_EQ(attrOf(*root, "hidden"), "hidden");
  ASSERT_EQ(root->kids.size(), 3u);
  EXPECT_EQ(attrOf(*root->kids[0], "fill"), "red");
  EXPECT_EQ(attrOf(*root->kids[1], "r"), "5");
}

TEST(SvgXML, EntitiesStayLiteralAndAreNeverExpanded) {
  std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n<!ENTITY lol \"lol\">\n"
      "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
  for (int i = 2; i <= 9; i++) {
    // Each level refers ten times to the one below, so expanding lol9 would produce 10^9 copies of
    // "lol". Kept literal, it stays six characters.
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + base::Repeat("&lol" + std::to_string(i - 1) + ";", 10) + "\">\n";
  }
  laughs += "]>\n<svg><g id=\"&lol9;\" class=\"&#x41;&amp;&unknown;\"/><style>rect{fill:red}&lol9;</style></svg>";
  auto root = parseOK(laughs);
  EXPECT_EQ(attrOf(*root->kids[0], "id"), "&lol9;");
  // The first ampersand is the decoded "&amp;" and the second belongs to the unknown reference;
  // the result is not decoded again.
  EXPECT_EQ(attrOf(*root->kids[0], "class"), "A&&unknown;");
  EXPECT_EQ(root->kids[1]->text, "rect{fill:red}&lol9;");
}

TEST(SvgXML, PrefixesAndHref) {
  auto root = parseOK(
      "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" xmlns=\"x\" xmlns:xlink=\"l\" xml:space=\"p\" foo:bar=\"1\">"
      "<svg:use xlink:href=\"#a\" href=\"#b\"/><use href=\"#b\" xlink:href=\"#a\"/><use xlink:href=\"#a\"/>"
      "</svg:svg>");
  EXPECT_EQ(root->name, "svg");
  EXPECT_EQ(attrOf(*root, "xmlns"), "x");
  // Only xmlns is left on the root. A prefixed href is the exception: it is kept under the plain
  // name, but an unprefixed href wins in either order.
  EXPECT_EQ(root->attrs.size(), 1u) << "prefixed attributes are dropped";
  ASSERT_EQ(root->kids.size(), 3u);
  EXPECT_EQ(root->kids[0]->name, "use");
  EXPECT_EQ(attrOf(*root->kids[0], "href"), "#b");
  EXPECT_EQ(attrOf(*root->kids[1], "href"), "#b");
  EXPECT_EQ(attrOf(*root->kids[2], "href"), "#a");
}

TEST(SvgXML, MismatchedEndTagsCloseInnerElements) {
  // The rect is never closed, so </g> ends it first and then the g, which leaves circle as a child
  // of the root.
  auto root = parseOK("<svg><g><rect></g><circle/></svg>");
  ASSERT_EQ(root->kids.size(), 2u);
  EXPECT_EQ(root->kids[0]->kids.size(), 1u);
  EXPECT_EQ(root->kids[1]->name, "circle");
  // An end tag matching nothing closes everything, the root included.
  auto closed = parseOK("<svg><g></nothing><rect/>");
  // The stray end tag closes g and then svg. Reading stops with the root, so the rect is not
  // added.
  EXPECT_EQ(closed->kids.size(), 1u);
}

TEST(SvgXML, NothingAfterTheRootIsRead) {
  // Inside the root, the broken tags or the invalid byte would be an error.
  auto root = parseOK("<svg><g/></svg><<<broken & \xff");
  EXPECT_EQ(root->kids.size(), 1u);
}

// Levels past the limit are dropped with their subtrees, and the document
// says so.
TEST(SvgXML, DeepNestingIsDropped) {
  std::string doc;
  // Builds one svg and 299 nested g elements, which must be deeper than maxDepth for the cut to
  // happen. The style inside them is on level 301.
  for (int i = 0; i < 300; i++) doc += i == 0 ? "<svg>" : "<g>";
  doc += "<style>rect{fill:red}</style>";
  for (int i = 299; i >= 0; i--) doc += i == 0 ? "</svg>" : "</g>";
  auto root = parseOK(doc);
  EXPECT_EQ(depthOf(*root), maxDepth);
  EXPECT_EQ(root->truncated, cutNesting);
}

// windows-1252 is read as Latin-1, so byte 0x80 becomes U+0080. An unknown label such as koi8-r
// leaves the bytes alone, which is why that row already holds UTF-8.
TEST(SvgXML, Latin1Labels) {
  struct Case {
    std::string label;
    std::string byte;
    std::string want;
  } cases[] = {
      {"ISO-8859-1", "\xE9", "\xC3\xA9"},
      {"windows-1252", "\xE9", "\xC3\xA9"},
      {"windows-1252", "\x80", "\xC2\x80"},
      {"latin1", "\xFF", "\xC3\xBF"},
      {"UTF-8", "\xC3\xA9", "\xC3\xA9"},
      {"koi8-r", "\xC3\xA9", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    auto root = parseOK("<?xml version=\"1.0\" encoding=\"" + c.label + "\"?><svg id=\"" + c.byte + "\"/>");
    EXPECT_EQ(attrOf(*root, "id"), c.want) << c.label;
  }
  // The label matches in any case, and ASCII bytes pass through unchanged.
  EXPECT_EQ(charsetReader("LATIN-1", "a\x80"), "a\xC2\x80");
}

TEST(SvgXML, OnlyTheFirstDeclarationConvertsTheInput) {
  // Converting once turns E9 into C3 A9; a second pass would turn that into C3 83 C2 A9, so the
  // expected id shows there was just one.
  std::string doc = "<?xml version=\"1.0\" encoding=\"latin1\"?>";
  for (int i = 0; i < 40; i++) doc += "<?xml version=\"1.0\" encoding=\"latin1\"?>";
  doc += "<svg id=\"\xE9\"/>";
  auto root = parseOK(doc);
  EXPECT_EQ(attrOf(*root, "id"), "\xC3\xA9");
}

TEST(SvgXML, StyleTextWithCDATAAndComments) {
  // The comment vanishes, the CDATA text joins its neighbours with its "<" intact, and CR LF
  // becomes one newline. Text directly inside g is not kept.
  auto root = parseOK("<svg><style>a{<!-- x -->}<![CDATA[ b < c ]]>\r\nd</style><g>text</g></svg>");
  EXPECT_EQ(root->kids[0]->text, "a{} b < c \nd");
  EXPECT_EQ(root->kids[1]->text, "");
}

}  // namespace
}  // namespace svg
