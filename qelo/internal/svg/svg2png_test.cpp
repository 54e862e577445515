#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "qelo/internal/svg/render_testing.h"

namespace svg {
namespace {

// The tool writes the picture either way, and says on its error output when
// the document or the draw left part of it out, naming each limit met.
TEST(Svg2png, SaysWhenThePictureWasDrawnInPart) {
  // The use chain's document with the dashed zigzag's path in it, dashed
  // finely enough that the part of it on the chain's 8-unit canvas asks for
  // more dashes than a stroke makes.
  const std::string chain = useChain(300), zigzag = dashedZigzag("0.0005 0.0005");
  const std::string both = chain.substr(0, chain.rfind("</svg>")) + zigzag.substr(zigzag.find("<path"));
  struct Case {
    std::string name;
    std::string doc;
    bool inPart;
    std::string why;
  } cases[] = {
      {"a picture", radialLayers(3), false, ""},
      {"more work than a draw may do", radialLayers(2000), true, "drawing all of it takes more work than a draw may do"},
      {"a use chain deeper than the compiler follows", useChain(300), true,
       "it nests or repeats more than a document may hold"},
      {"a style rule past those used", rulesThen("rect{fill:green}"), true,
       "a style rule past the 4096 a document uses applies"},
      {"more dashes than a stroke makes", dashedZigzag("0.01 0.01"), true,
       "a stroke asks for more than the 65536 dashes a stroke may make"},
      {"an outline past its points", wideDots(8193), true,
       "a stroke's outline needs more than the 2097152 points an outline may hold"},
      {"curves past the flattening cap", "<svg viewBox=\"0 0 8 8\"><path d=\"" + longCurves(1050) + "\"/></svg>", true,
       "a shape's curves need more than the 1048576 points flattening may make"},
      {"limits of the document and the draw", both, true,
       "it nests or repeats more than a document may hold; a stroke asks for more than the 65536 dashes a stroke may make"},
  };
  base::Result<std::string> dir = base::fs::MkdirTemp("", "svg2png");
  ASSERT_TRUE(dir.ok());
  for (const Case& c : cases) {
    const std::string in = *dir + "/in.svg", out = *dir + "/out.png";
    ASSERT_FALSE(base::fs::WriteFile(in, c.doc, 0600));
    base::fs::RemoveAll(out);
    base::CommandOutput run =
        base::RunCommand(base::Background(), {.Path = SVG2PNG, .Args = {in, out, "64", "64"}, .Timeout = 60 * base::Second});
    EXPECT_FALSE(run.Err) << c.name << ": " << run.Err.Text() << " " << run.Output;
    EXPECT_EQ(base::Contains(run.Output, "svg2png: " + in + " was drawn in part: " + c.why + "\n"), c.inPart)
        << c.name << ": " << run.Output;
    EXPECT_TRUE(base::fs::Exists(out)) << c.name;
  }
  base::fs::RemoveAll(*dir);
}

}  // namespace
}  // namespace svg
