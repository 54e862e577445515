/*
 * Checks the shortcut parser with tables of cases: accepted texts with their modifier bits and
 * key, refused texts with the exact error, and the raw parts of the split. The first two go
 * through Parse, while the last calls splitParts directly, so a wrong split can be told from a
 * wrong reading of the parts. The loops name the case in their failure messages.
 */
#include "qelo/internal/accelerator/accelerator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelo/internal/accelerator/accelerator_internal.h"

namespace accelerator {
namespace {

TEST(AcceleratorParse, ModifiersAndKeys) {
  // Some rows pair one text with two platforms: "CmdOrCtrl+Shift+S" gives 1 | 8 = 9 on darwin and
  // 2 | 8 = 10 on linux. The row with five names for Command expects the single bit.
  struct Case {
    std::string accel;
    std::string platform;
    Modifiers mods;
    std::string key;
  } cases[] = {
      {"CmdOrCtrl+Shift+S", "darwin", Command | Shift, "s"},
      {"CmdOrCtrl+Shift+S", "linux", Control | Shift, "s"},
      {"CommandOrControl+Q", "darwin", Command, "q"},
      {"CommandOrControl+Q", "windows", Control, "q"},
      {" ctrl + alt + DEL ", "darwin", Control | Alt, "Delete"},
      {"Ctrl++", "darwin", Control, "+"},
      {"+", "darwin", 0, "+"},
      {"Ctrl+plus", "darwin", Control, "+"},
      {"Super+Meta+Win+Cmd+Command+A", "linux", Command, "a"},
      {"Option+AltGr+Control+Shift+1", "darwin", Alt | Control | Shift, "1"},
      {"F12", "darwin", 0, "F12"},
      {"f12", "darwin", 0, "F12"},
      {"F1", "darwin", 0, "F1"},
      {"Shift+F24", "darwin", Shift, "F24"},
      {"num7", "darwin", 0, "Num7"},
      {"NUM0", "darwin", 0, "Num0"},
      {"Command+\xC3\x89", "darwin", Command, "\xC3\xA9"},  // É gives é
      {"Alt+Cmd+I", "darwin", Alt | Command, "i"},
      {"CmdOrCtrl+-", "darwin", Command, "-"},
      {"Esc", "darwin", 0, "Escape"},
      {"Return", "darwin", 0, "Enter"},
      {"Shift+Ins", "darwin", Shift, "Insert"},
      {"mediaplaypause", "darwin", 0, "MediaPlayPause"},
  };
  for (const Case& c : cases) {
    base::Result<Parsed> got = Parse(c.accel, c.platform);
    // Stops here on failure, because the next checks read the value, which a failed result does
    // not hold.
    ASSERT_TRUE(got.ok()) << c.accel << ": " << got.error().Text();
    EXPECT_EQ(got->Modifiers, c.mods) << c.accel << " on " << c.platform;
    EXPECT_EQ(got->Key, c.key) << c.accel;
  }
}

TEST(AcceleratorParse, ErrorTexts) {
  struct Case {
    std::string accel;
    std::string want;
    // True where the error comes from parseKey and is wrapped by Parse; errors that Parse makes
    // itself wrap nothing.
    bool wrapsKeyError;
  } cases[] = {
      {"", "accelerator: empty accelerator", false},
      {"   \t", "accelerator: empty accelerator", false},
      {"Shift", "accelerator: unknown key \"Shift\" in \"Shift\"", true},
      {"Ctrl+Shift", "accelerator: unknown key \"Shift\" in \"Ctrl+Shift\"", true},
      {"Ctrl+Foo+A", "accelerator: unknown modifier \"Foo\" in \"Ctrl+Foo+A\"", false},
      {"Ctrl+", "accelerator: invalid accelerator \"Ctrl+\"", false},
      {"Ctrl++A", "accelerator: invalid accelerator \"Ctrl++A\"", false},
      {"++", "accelerator: invalid accelerator \"++\"", false},
      {"F25", "accelerator: unknown key \"F25\" in \"F25\"", true},
      {"F01", "accelerator: unknown key \"F01\" in \"F01\"", true},
      {"F0", "accelerator: unknown key \"F0\" in \"F0\"", true},
      {"F+1", "accelerator: unknown modifier \"F\" in \"F+1\"", false},
      {"Num10", "accelerator: unknown key \"Num10\" in \"Num10\"", true},
      {"Cmd+Hyper", "accelerator: unknown key \"Hyper\" in \"Cmd+Hyper\"", true},
      {" Cmd + Nope ", "accelerator: unknown key \"Nope\" in \" Cmd + Nope \"", true},
  };
  for (const Case& c : cases) {
    base::Result<Parsed> got = Parse(c.accel, "darwin");
    ASSERT_FALSE(got.ok()) << c.accel;
    EXPECT_EQ(got.error().Text(), c.want) << c.accel;
    EXPECT_EQ(got.error().Unwrap().size(), c.wrapsKeyError ? 1u : 0u) << c.accel;
  }
}

TEST(AcceleratorParse, SplittingKeepsThePlusKey) {
  // The parts are compared before any check for empty ones, so "Ctrl+" and "++" show the empty
  // part that makes Parse refuse them.
  struct Case {
    std::string in;
    std::vector<std::string> want;
  } cases[] = {
      {"Ctrl++", {"Ctrl", "+"}},
      {"+", {"+"}},
      {"++", {"", "+"}},
      {"A+B", {"A", "B"}},
      {"Ctrl+", {"Ctrl", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitParts(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace accelerator
