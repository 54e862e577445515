/*
 * Renders a corpus of SVG files and compares each picture with the stored PNG of the same name. A
 * case goes from file text through the parser and drawPicture to the image comparison, with its
 * options fixing the canvas size and the placement. Unreadable or unparsable input ends the test,
 * while a differing picture lets the remaining cases run.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "qelo/internal/svg/picture.h"
#include "testsupport/golden.h"

namespace svg {
namespace {

// A file that cannot be opened gives an empty string, which the caller must check.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One picture per feature, each reviewed by eye once; regenerated only on
// purpose (ORVANTA_UPDATE_GOLDENS=1, or the svg2png tool).
TEST(SvgGolden, Corpus) {
  struct Case {
    std::string name;
    // Fields not named keep their defaults. With rotated set, drawPicture places the document by
    // boxW, boxH and degrees and does not read stretch.
    pictureOptions options;
  } cases[] = {
      {"shapes", {.w = 48, .h = 48}},
      {"path_commands", {.w = 48, .h = 48}},
      {"transforms", {.w = 48, .h = 48}},
      {"viewbox_aspect", {.w = 48, .h = 48}},
      {"nested_svg", {.w = 48, .h = 48}},
      {"symbol_use", {.w = 48, .h = 48}},
      {"switch", {.w = 32, .h = 32}},
      {"style_sheets", {.w = 48, .h = 48}},
      {"colors", {.w = 40, .h = 40}},
      {"current_color", {.w = 32, .h = 32}},
      {"opacity", {.w = 48, .h = 48}},
      {"fill_rules", {.w = 48, .h = 24}},
      {"caps_joins", {.w = 48, .h = 48}},
      {"miters", {.w = 48, .h = 48}},
      {"dashes", {.w = 48, .h = 48}},
      {"paint_order", {.w = 48, .h = 24}},
      {"linear_gradient", {.w = 48, .h = 48}},
      {"radial_gradient", {.w = 48, .h = 48}},
      {"spreads", {.w = 48, .h = 48}},
      {"gradient_units_href", {.w = 48, .h = 48}},
      {"clip_paths", {.w = 48, .h = 48}},
      {"masks", {.w = 48, .h = 48}},
      {"visibility", {.w = 32, .h = 32}},
      {"stretch", {.w = 64, .h = 32, .stretch = true}},
      {"rotated", {.w = 48, .h = 48, .rotated = true, .boxW = 40, .boxH = 20, .degrees = 30}},
  };
  for (const Case& c : cases) {
    std::string text = readFile(std::string(ORVANTA_SVG_TESTDATA) + "/golden/" + c.name + ".svg");
    ASSERT_FALSE(text.empty()) << c.name;
    base::Result<Doc> doc = Parse(text);
    // Must come before *doc below, which needs a parsed document.
    ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error().Text();
    picture img = drawPicture(*doc, c.options);
    // The pixels are already un-premultiplied here; moving them spares a copy, as img is not used
    // again.
    EXPECT_TRUE(testsupport::MatchesGolden({img.w, img.h, std::move(img.pix)}, "golden/" + c.name + ".png", {.MaxDiff = 1}))
        << c.name;
  }
}

}  // namespace
}  // namespace svg
