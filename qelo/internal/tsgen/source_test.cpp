/*
 * Checks the source reader against the fixtures in testdata/src, from raw comment text up to a
 * finished module. The DocAbove cases pass plain lines, the SourceReader tests look up names,
 * docs, literals and parse counts in greeter.h and broken.h, and the last test runs Generate so
 * the same lookups show up as TypeScript. Expected strings repeat the fixtures' comments word for
 * word, so an edit to greeter.h has to be matched here.
 */
#include "qelo/internal/tsgen/source.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/strings.h"
#include "qelo/internal/tsgen/generate.h"
#include "qelo/internal/tsgen/testdata/src/greeter.h"

namespace tsgen {
namespace {

// __FILE__ may be relative to the build folder, so sourceFile puts it below the project root
// before the folder is taken.
std::string fixtureFile(const char* name) {
  return base::fs::Join(base::fs::Dir(sourceFile(__FILE__)), std::string("testdata/src/") + name);
}

TEST(DocAbove, TakesTheCommentBlockRightAboveTheLine) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string want;
  } cases[] = {
      {"line comments", {"// One.", "//  Two.", "int x;"}, "One.\n Two."},
      {"triple slashes", {"/// One.", "int x;"}, "One."},
      {"a block", {"/**", " * One.", " *", " * Two.", " */", "int x;"}, "One.\n\nTwo."},
      {"a one-line block", {"/* One. */", "int x;"}, "One."},
      {"directives and runs of empty lines", {"// NOLINT", "// One.  ", "//", "//", "// clang-format off", "// Two.", "//", "int x;"},
       "One.\n\nTwo."},
      {"an empty line between", {"// One.", "", "int x;"}, ""},
      {"nothing above", {"int x;"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(docAbove(c.lines, static_cast<int>(c.lines.size())), c.want) << c.name;
}

class SourceReader : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so parse counts start from zero and no
  // test sees files another one has read.
  sources src;
};

TEST_F(SourceReader, FindsMethodsTheirNamesAndDocs) {
  methodSrc at = src.learnPC("srcfix::Greeter::Hello", fixtureFile("greeter.h"));
  ASSERT_EQ(at.file, fixtureFile("greeter.h"));
  std::optional<funcDeclInfo> hello = src.funcDecl(at.file, at.line, "Hello");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->params, (std::vector<std::string>{"ctx", "name", "function", ""}));
  EXPECT_EQ(hello->doc, "Says hello to someone.\n\nThe second paragraph.");
  EXPECT_FALSE(src.funcDecl(at.file, at.line, "Count")) << "the line decides";
  EXPECT_EQ(src.learnPC("srcfix::Greeter::Missing", fixtureFile("greeter.h")).line, 0);
  EXPECT_EQ(src.typeDocOf("srcfix::Greeter", fixtureFile("greeter.h")), "Greets the people it is given.");
}

TEST_F(SourceReader, FindsTypeFieldAndValueDocs) {
  EXPECT_EQ(src.typeDoc(TypeOf<srcfix::Label>()), "A label to print.");
  EXPECT_EQ(src.typeDoc(TypeOf<srcfix::Level>()), "A level of service.");
  EXPECT_EQ(src.fieldDoc(TypeOf<srcfix::Label>(), "Text"), "What it says.");
  EXPECT_EQ(src.fieldDoc(TypeOf<srcfix::Label>(), "Copies"), "How many to print.");
  EXPECT_EQ(src.fieldDoc(TypeOf<srcfix::Label>(), "Plain"), "");
  EXPECT_EQ(src.valueDoc(fixtureFile("greeter.h"), 20), "") << "not a variable's line";
  // The line of kJobDone is searched for, so lines added above it in the fixture don't break the
  // check. The index is 0-based and valueDoc counts from 1, hence the + 1.
  std::vector<std::string> lines = base::Split(*base::fs::ReadFile(fixtureFile("greeter.h")), "\n");
  int line = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].find("kJobDone") != std::string::npos) line = static_cast<int>(i) + 1;
  }
  EXPECT_EQ(src.valueDoc(fixtureFile("greeter.h"), line), "Sent when a job ends.");
}

TEST_F(SourceReader, GivesTheLiteralsOfEnumerations) {
  EXPECT_EQ(src.enumValues(TypeOf<srcfix::Level>()), (std::vector<std::string>{"1", "2", "3"}));
  // AlsoA repeats the value of A, so it adds no second 1.
  EXPECT_EQ(src.enumValues(TypeOf<srcfix::Flags>()), (std::vector<std::string>{"1", "2", "4"}));
  // Color is a struct, so its literals come from the constants kRed and kQuoted, written as
  // escaped TypeScript strings.
  EXPECT_EQ(src.enumValues(TypeOf<srcfix::Color>()), (std::vector<std::string>{"\"red\"", "\"say \\\"hi\\\"\""}));
  EXPECT_TRUE(src.enumValues(TypeOf<srcfix::Label>()).empty());
}

TEST_F(SourceReader, ParsesEachFileOnceAndSkipsOnesThatDoNotParse) {
  // The file that registered a type is read first, and alone when it holds it.
  (void)src.typeDoc(TypeOf<srcfix::Label>());
  EXPECT_EQ(src.parses(), 1);
  // A class that is nowhere lists the whole folder.
  EXPECT_EQ(src.typeDocOf("srcfix::Nowhere", fixtureFile("greeter.h")), "");
  int first = src.parses();
  EXPECT_EQ(first, 2) << "greeter.h and broken.h, once each";
  (void)src.enumValues(TypeOf<srcfix::Level>());
  (void)src.fieldDoc(TypeOf<srcfix::Label>(), "Text");
  EXPECT_EQ(src.typeDocOf("srcfix::Nowhere", fixtureFile("greeter.h")), "");
  EXPECT_EQ(src.parses(), first);
  // broken.h was already tried above, so asking again gives nothing and leaves the count alone; a
  // path that doesn't exist isn't counted either.
  EXPECT_FALSE(src.funcDecl(fixtureFile("broken.h"), 4, "Broken"));
  EXPECT_FALSE(src.funcDecl("/no/such/file.h", 1, "Hello"));
  EXPECT_EQ(src.parses(), first);
}

TEST(GenerateFromSources, UsesDeclaredNamesDocsAndEnumerations) {
  const Type& str = TypeOf<std::string>();
  const Type& num = TypeOf<int>();
  // The context is left out of the types: Hello declares four parameters but lists three here, so
  // the names read from the source must shift by one to give name, function_ and arg2.
  Method hello{"Hello", {&str, &num, &num}, {}, false, &str, true, "srcfix::Greeter::Hello"};
  Method count{"Count", {&num, &num}, {}, false, &TypeOf<srcfix::Level>(), false, "srcfix::Greeter::Count"};
  Method bare{"Bare", {&num}, {}, false, &TypeOf<srcfix::Label>(), false, "srcfix::Greeter::Bare"};
  Method gone{"Gone", {&num}, {}, false, nullptr, false, "srcfix::Greeter::Gone"};
  Method clash{"Clash", {&num, &num}, {}, false, &num, false, "srcfix::Greeter::Clash"};
  Method relay{"Relay", {&num}, {}, false, &num, false, "srcfix::Greeter::Relay"};
  std::string module = Generate(
      {Service{"Greeter", "srcfix::Greeter", fixtureFile("greeter.h"), {bare, clash, count, gone, hello, relay}}}, {});
  for (const char* want : {
           "/** A level of service. */\nexport type Level = 1 | 2 | 3;\n",
           "/** A label to print. */\nexport interface Label {\n  /** What it says. */\n  text: string;\n"
           "  /** How many to print. */\n  copies: number;\n  plain: number;\n}\n",
           "/** Greets the people it is given. */\nexport const Greeter = {\n",
           "  /** Gives back what it got. */\n  bare(arg0: number): Promise<Label> {\n",
           "  /** Counts, ending a comment *\\/ early. */\n  count(arg0: number, var_: number): Promise<Level> {\n",
           "  gone(arg0: number): Promise<void> {\n",
           "  clash(arg0: number, arg0_: number): Promise<number> {\n",
           // A parameter must not hide the call function the body uses.
           "  relay(call_: number): Promise<number> {\n    return call(\"Greeter.Relay\", call_);\n",
           "  /**\n   * Says hello to someone.\n   *\n   * The second paragraph.\n   */\n"
           "  hello(name: string, function_: number, arg2: number): Promise<string> {\n",
       }) {
    EXPECT_NE(module.find(want), std::string::npos) << want << "\n---\n" << module;
  }
}

}  // namespace
}  // namespace tsgen
