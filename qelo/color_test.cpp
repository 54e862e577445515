/*
 * Checks the colour grammar through tables of texts, then the colours that windows hand to the
 * fake backend. The text helpers turn a result into one string, either the channels or the error
 * message, so a table row can expect success or failure in the same way.
 */
#include "qelo/color.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "qelo/app_services.h"
#include "qelo/window_harness_test.h"

namespace qelo {
namespace {

std::string text(const base::Result<platform::Color>& c) {
  if (!c.ok()) return c.error().Text();
  return base::Sprintf("%d,%d,%d,%d", c->R, c->G, c->B, c->A);
}

std::string text(const base::Result<background>& bg) {
  if (!bg.ok()) return bg.error().Text();
  return text(bg->light) + " / " + text(bg->dark);
}

// Several rows pin down edges of the number parsing. In "rgb(300, -20, 12.5)" the first two values
// clamp to 255 and 0, and 12.5 rounds to 13. "0x10p0" is read as 16, while "0x10" without an
// exponent is refused. A tab does not separate pieces, so "1\t2\t3" counts as one piece and fails.
TEST(Color, Grammar) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  #FFF  ", "255,255,255,255"},
      {"#0f08", "0,255,0,136"},
      {"#123456", "18,52,86,255"},
      {"#11223344", "17,34,51,68"},
      {"#12345", "qelo: invalid color \"#12345\""},
      {"#", "qelo: invalid color \"#\""},
      {"# fff", "qelo: invalid color \"# fff\""},
      {"#ggg", "qelo: invalid color \"#ggg\""},
      {"#+fff", "qelo: invalid color \"#+fff\""},
      {"rgb(255, 0, 0)", "255,0,0,255"},
      {"rgb(255 0 0 / 50%)", "255,0,0,128"},  // 127.5 rounds away from zero
      {"rgba(0,0,0,0.5)", "0,0,0,128"},
      {"rgb(100%, 50%, 0%)", "255,128,0,255"},
      {"rgb(300, -20, 12.5)", "255,0,13,255"},
      {"rgba(1, 2, 3)", "1,2,3,255"},
      {"rgb(1, 2, 3, 1)", "1,2,3,255"},
      {"rgb(1, 2, 3, 128)", "1,2,3,255"},
      {"rgb(0x10p0, 1e1, inf, nan)", "16,10,255,0"},
      {"rgb(0x10, 1, 2)", "qelo: invalid color \"rgb(0x10, 1, 2)\""},
      {"rgbish(1,2,3)trailing", "1,2,3,255"},
      {"RGB(1,2,3)", "1,2,3,255"},
      {"rgb(1, 2)", "qelo: invalid color \"rgb(1, 2)\""},
      {"rgb(1, 2, 3, 4, 5)", "qelo: invalid color \"rgb(1, 2, 3, 4, 5)\""},
      {"rgb(1,2,3", "qelo: invalid color \"rgb(1,2,3\""},
      {"rgb)1,2,3(", "qelo: invalid color \"rgb)1,2,3(\""},
      {"rgb(1\t2\t3)", "qelo: invalid color \"rgb(1\\t2\\t3)\""},
      {"rgb(a, 2, 3)", "qelo: invalid color \"rgb(a, 2, 3)\""},
      {"red", "qelo: invalid color \"red\""},
      {"hsl(0, 0%, 0%)", "qelo: invalid color \"hsl(0, 0%, 0%)\""},
      {"", "qelo: invalid color \"\""},
      {"transparent", "0,0,0,0"},
      {"TRANSPARENT", "0,0,0,0"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(parseColor(c.in)), c.want) << c.in;
}

// The error text depends on the path taken. A text that begins as a pair is quoted as given, with
// its capitals and spaces, while "  Not A Colour " goes to parseColor and is quoted trimmed and in
// lower case.
TEST(Color, LightDarkPairs) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"light-dark(#fff, #000)", "255,255,255,255 / 0,0,0,255"},
      {" LIGHT-DARK(#FFF, #000) ", "255,255,255,255 / 0,0,0,255"},
      {"light-dark(rgb(1, 2, 3), rgb(4, 5, 6))", "1,2,3,255 / 4,5,6,255"},
      {"#abc", "170,187,204,255 / 170,187,204,255"},
      {"light-dark(#fff)", "qelo: invalid color \"light-dark(#fff)\""},
      {"light-dark(#fff, #000", "qelo: invalid color \"light-dark(#fff, #000\""},
      {"light-dark()", "qelo: invalid color \"light-dark()\""},
      {" Light-Dark(red, #000)", "qelo: invalid color \" Light-Dark(red, #000)\""},
      {"light-dark (#fff, #000)", "qelo: invalid color \"light-dark (#fff, #000)\""},
      {"  Not A Colour ", "qelo: invalid color \"not a colour\""},
  };
  for (const Case& c : cases) EXPECT_EQ(text(parseBackground(c.in)), c.want) << c.in;
}

// The empty text succeeds with a null pointer, meaning no background. Three spaces are not empty,
// so they reach the parser, which trims them to nothing and fails.
TEST(Color, OptionsTextOfOnlySpacesIsNoColour) {
  auto none = backgroundOption("");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);
  auto spaces = backgroundOption("   ");
  ASSERT_FALSE(spaces.ok());
  EXPECT_EQ(spaces.error().Text(), "qelo: invalid color \"\"");
}

using ColorWindow = wintest::WindowTest;

TEST_F(ColorWindow, CreationAndAppearanceChanges) {
  fake()->SetSystemDark(false);
  auto pair = make({.BackgroundColor = "light-dark(#ffffff, #000000)"});
  auto single = make({.BackgroundColor = "#ffffff"});
  auto clear = make({.Transparent = true, .BackgroundColor = "light-dark(#ffffff, #000000)"});
  auto same = make({.BackgroundColor = "light-dark(#fff, #fff)"});
  auto none = make();
  const platform::Color white{255, 255, 255, 255}, black{0, 0, 0, 255};
  EXPECT_EQ(fakeOf(pair)->options.BackgroundColor, white);
  EXPECT_EQ(fakeOf(clear)->options.BackgroundColor, white) << "a transparent window gets its colour once";
  EXPECT_FALSE(fakeOf(none)->options.BackgroundColor.has_value());
  // Clears the recorded colours so that a later value can only come from a new call to the
  // backend. Without this, setting the same white again would go unnoticed.
  for (const auto& w : {single, same}) fakeOf(w)->options.BackgroundColor.reset();

  fake()->SetSystemDark(true);
  // Comes after the theme switch because the colour is chosen from IsDark at the time of this
  // call.
  updateBackgrounds();
  EXPECT_EQ(fakeOf(pair)->options.BackgroundColor, black);
  EXPECT_FALSE(fakeOf(single)->options.BackgroundColor.has_value()) << "one colour does not follow the appearance";
  EXPECT_FALSE(fakeOf(same)->options.BackgroundColor.has_value()) << "an equal pair does not either";
  EXPECT_EQ(fakeOf(clear)->options.BackgroundColor, white) << "a transparent window keeps its creation colour";

  // The system is dark at this point, so the second colour, green, is applied at once. The window
  // now holds the pair, and the next update in light mode turns it red.
  EXPECT_FALSE(clear->SetBackgroundColor("light-dark(#ff0000, #00ff00)"));
  EXPECT_EQ(fakeOf(clear)->options.BackgroundColor, (platform::Color{0, 255, 0, 255}));
  fake()->SetSystemDark(false);
  updateBackgrounds();
  EXPECT_EQ(fakeOf(clear)->options.BackgroundColor, (platform::Color{255, 0, 0, 255}))
      << "after SetBackgroundColor it follows the appearance";
}

TEST_F(ColorWindow, SetBackgroundColorRefusesBadTextsAndIgnoresClosedWindows) {
  auto w = make({.BackgroundColor = "#010203"});
  // The text has no comma to split at, so parsing fails before the window is touched and the old
  // colour stays.
  base::Error err = w->SetBackgroundColor("light-dark(#fff)");
  EXPECT_EQ(err.Text(), "qelo: invalid color \"light-dark(#fff)\"");
  EXPECT_EQ(fakeOf(w)->options.BackgroundColor, (platform::Color{1, 2, 3, 255})) << "unchanged";
  w->Destroy();
  // The text is valid, so the method returns no error even though the window is gone; the
  // unchanged colour below shows that nothing was applied.
  EXPECT_FALSE(w->SetBackgroundColor("#fff")) << "no error on a closed window";
  EXPECT_EQ(fakeOf(w)->options.BackgroundColor, (platform::Color{1, 2, 3, 255}));
}

}  // namespace
}  // namespace qelo
