/*
 * Registers real font files and checks which family names they answer to, and that a refused
 * registration changes nothing. Faces are told apart by measuring: text in the given family must
 * get the same advance and ascent as text in the font's own family. Each test resolves a style
 * before registering, so that the engine's caches hold something for a success to drop and a
 * failure to keep.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qelo/internal/text/coretext.h"
#include "qelo/internal/text/coretext_script_test.h"

namespace text {
namespace {

// A file that cannot be opened gives an empty string; registerFont then reports that there is no
// font data, and the calling test fails on that.
std::string fontFile(const std::string& name) {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/" + name, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  return data.str();
}

// The advance of "a" and the ascent of a style's font.
std::pair<float, float> measure(coreText& e, const Style& s) {
  // The lines lie in the engine's scratch storage, so the advance is copied out before
  // resetScratch.
  std::span<shapedLine> lines = e.shape(U"a", s, {}, 0, false, false);
  float advance = lines.empty() || lines[0].runs.empty() ? 0 : lines[0].runs[0].glyphs[0].Advance;
  e.resetScratch();
  return {advance, e.font(s)->Ascent};
}

TEST(CoreTextRegistration, FacesAnswerForTheirOwnFamilyAndTheGivenOne) {
  auto e = testing::makeCoreText();
  ASSERT_TRUE(e);
  Style regular{.Family = "Brand Serif", .Size = 20}, bold{.Family = "brand serif", .Size = 20, .Weight = 700};
  auto before = measure(*e, regular);
  ASSERT_FALSE(e->registerFont(fontFile("DejaVuSerif.ttf"), "Brand Serif"));
  ASSERT_FALSE(e->registerFont(fontFile("DejaVuSerif-Bold.ttf"), "Brand Serif"));
  EXPECT_EQ(e->primaryCount(), 0u);
  EXPECT_EQ(e->attrsCount(), 0u);
  // Each file adds one entry under the lower-cased given name and one under its own, so two files
  // make two in both lists.
  EXPECT_EQ(e->registeredFaces("brand serif"), 2u);
  EXPECT_EQ(e->registeredFaces("dejavu serif"), 2u);

  auto installed = measure(*e, Style{.Family = "DejaVu Serif", .Size = 20});
  auto installedBold = measure(*e, Style{.Family = "DejaVu Serif", .Size = 20, .Weight = 700});
  ASSERT_NE(before, installed) << "the test needs a face unlike the system font";
  EXPECT_EQ(measure(*e, regular), installed);
  EXPECT_EQ(measure(*e, bold), installedBold) << "the weight read from the face picks the bold one";
  EXPECT_GT(installedBold.first, installed.first);

  // A name equal to the face's own but for case lists the face twice.
  ASSERT_FALSE(e->registerFont(fontFile("DejaVuSerif.ttf"), "DEJAVU SERIF"));
  // Both names become "dejavu serif" in lower case, so this one face adds two entries: 2 + 2 = 4.
  EXPECT_EQ(e->registeredFaces("dejavu serif"), 4u);
  EXPECT_EQ(e->registeredFaces("brand serif"), 2u);

  e->forgetFonts();
  EXPECT_EQ(e->fontCount(), 0);
}

TEST(CoreTextRegistration, FailuresLeaveEverythingAsItWas) {
  struct row {
    const char* name;
    testing::tableScript script;
    std::string data;
    std::string message;
  };
  // The last row pairs a missing entry point with empty data to fix the order of the checks: the
  // system's support comes before the data.
  const std::vector<row> rows = {
      {"no data", {}, "", "qelo: no font data"},
      {"not a font", {}, "this is not a font file", "qelo: cannot add font: not a font Core Text reads"},
      {"a truncated font", {}, fontFile("DejaVuSerif.ttf").substr(0, 12),
       "qelo: cannot add font: not a font Core Text reads"},
      {"an older system, whatever the data",
       {.droppedNames = {"CTFontManagerCreateFontDescriptorsFromData"}},
       "",
       "qelo: adding fonts needs macOS 10.13 or later"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    testing::scriptedTable table(r.script);
    auto e = testing::makeCoreText();
    ASSERT_TRUE(e);
    // Fills the primary cache; with an empty one, the unchanged count below would prove nothing.
    e->font(Style{.Family = "Brand", .Size = 12});
    size_t primary = e->primaryCount();
    ASSERT_GT(primary, 0u);
    base::Error err = e->registerFont(r.data, "Brand");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), r.message);
    EXPECT_EQ(e->primaryCount(), primary);
    EXPECT_EQ(e->registeredFaces("brand"), 0u);
  }
}

}  // namespace
}  // namespace text
