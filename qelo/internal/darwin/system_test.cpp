#include <gtest/gtest.h>

#include "base/fs.h"
#include "qelo/internal/darwin/harness_test.h"
#include "qelo/internal/darwin/services.h"
#include "standin/control/app.h"
#include "standin/control/screens.h"
#include "standin/control/system.h"
#include "standin/control/world.h"
#include "testsupport/scoped_env.h"

namespace darwin {
namespace {

class Shell : public QuietBackend {
 protected:
  std::shared_ptr<platform::Shell> shell = backend().Shell();
};

TEST_F(Shell, OpeningURLsAndFiles) {
  std::string existing = base::fs::Executable().value();
  struct Row {
    bool file;
    std::string target;
    // An empty error's Text() is "<nil>", so one comparison covers success and failure.
    std::string err;
  } rows[] = {
      {false, "https://orvanta.example/help", "<nil>"},
      {false, "not a url", "qelo: invalid URL \"not a url\""},
      {false, "orvanta-unknown://print?job=1", "qelo: no application can open \"orvanta-unknown://print?job=1\""},
      {true, existing, "<nil>"},
      {true, "/nonexistent/report \"q\".pdf", "qelo: cannot open \"/nonexistent/report \\\"q\\\".pdf\""},
  };
  for (const Row& row : rows) {
    base::Error err = row.file ? shell->OpenPath(row.target) : shell->OpenExternal(row.target);
    EXPECT_EQ(err.Text(), row.err) << row.target;
  }
  // Only the targets that opened are listed, in order; the three failed rows leave no entry.
  EXPECT_EQ(standin::system::Opened(),
            (std::vector<std::string>{"https://orvanta.example/help", "file://" + existing}));
}

TEST_F(Shell, RevealTrashAndBeep) {
  base::Result<std::string> home = base::fs::MkdirTemp("", "qelo-trash-");
  ASSERT_TRUE(home.ok());
  testsupport::ScopedEnv env("HOME", home->c_str());
  std::string doc = *home + "/job.pdf";
  for (int i = 0; i < 2; i++) {
    ASSERT_FALSE(base::fs::WriteFile(doc, "%PDF", 0644));
    EXPECT_FALSE(shell->TrashItem(doc));
  }
  EXPECT_TRUE(base::fs::Exists(*home + "/.Trash/job.pdf"));
  EXPECT_TRUE(base::fs::Exists(*home + "/.Trash/job 2.pdf")) << "a second file of the name keeps the first";
  // Both copies are in the Trash by now, so doc no longer exists, and the third call takes the
  // path that converts the system's error instead of the fixed fallback text.
  EXPECT_EQ(shell->TrashItem(doc).Text(), "\u201cjob.pdf\u201d couldn\u2019t be moved to the Trash because it doesn\u2019t exist.")
      << "the system's own description";

  shell->ShowItemInFolder(*home + "/.Trash/job.pdf");
  EXPECT_EQ(standin::system::Revealed(), std::vector<std::string>{*home + "/.Trash/job.pdf"});
  shell->Beep();
  shell->Beep();
  EXPECT_EQ(standin::system::Beeps(), 2);
  base::fs::RemoveAll(*home);
}

class Screens : public QuietBackend {
 protected:
  void TearDown() override {
    standin::screens::Reset();
    QuietBackend::TearDown();
  }
  std::shared_ptr<platform::Screen> screen = backend().Screen();
};

TEST_F(Screens, DisplaysAreMeasuredFromThePrimaryScreensTopLeft) {
  // Frames are in AppKit's coordinates, y upwards from the primary's bottom edge. With the primary
  // 900 high, a top edge becomes 900 - (y + height): 900 - (900 + 1080) = -1080 for the second
  // screen and 900 - (0 + 1080) = -180 for the third.
  standin::screens::Set({
      {.Number = 1, .Frame = {0, 0, 1440, 900}, .Visible = {0, 0, 1440, 875}, .BuiltIn = true, .Name = "Built-in"},
      {.Number = 7, .Frame = {0, 900, 1920, 1080}, .Scale = 1, .Rotation = 89.5, .Name = "Above"},
      {.Number = 9, .Frame = {-1920.5, 0, 1920, 1080}, .Rotation = -89.5},
  });
  std::vector<platform::Display> d = screen->Displays();
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].Bounds, (platform::Rect{0, 0, 1440, 900}));
  EXPECT_EQ(d[0].WorkArea, (platform::Rect{0, 25, 1440, 875})) << "below the menu bar";
  EXPECT_EQ(d[1].Bounds, (platform::Rect{0, -1080, 1920, 1080})) << "a screen above the primary";
  EXPECT_EQ(d[2].Bounds, (platform::Rect{-1921, -180, 1920, 1080})) << "to the left; halves round away from zero";
  std::string flags;
  for (const platform::Display& x : d) {
    flags += std::to_string(x.ID) + ":" + x.Label + ":" + std::to_string(x.Rotation) + ":" +
             (x.Internal ? "internal" : "external") + ":" + (x.Primary ? "primary" : "-") + ":" +
             std::to_string(x.ScaleFactor).substr(0, 3) + " ";
  }
  EXPECT_EQ(flags, "1:Built-in:0:internal:primary:2.0 7:Above:90:external:-:1.0 9::-90:external:-:2.0 ");
  settle();
  // An exact match: the three screens set together cause one announcement, not one each.
  EXPECT_EQ(recorder().take(), "DisplaysChanged") << "the new arrangement was announced";
}

TEST_F(Screens, PointerAtThePrimaryScreensCorners) {
  // The y values are flipped against a height of 900 and then rounded: 900 - 450.4 = 449.6 gives
  // 450, and 900 - 1000 = -100 lies above the primary.
  struct Row {
    double x, y;
    platform::Point want;
  } rows[] = {{0, 900, {0, 0}}, {0, 0, {0, 900}}, {1439.6, 450.4, {1440, 450}}, {-10.5, 1000, {-11, -100}}};
  for (const Row& row : rows) {
    standin::screens::SetMouseLocation(row.x, row.y);
    EXPECT_EQ(screen->CursorPoint(), row.want) << row.x << "," << row.y;
  }
}

class Theme : public QuietBackend {
 protected:
  void TearDown() override {
    // Drops any forced appearance, so that the application follows the system again.
    theme->SetSource("");
    standin::app::SetAppearance(false);
    settle();
    QuietBackend::TearDown();
  }
  std::shared_ptr<platform::Theme> theme = backend().Theme();
};

TEST_F(Theme, SourceForcesAnAppearanceOrFollowsTheSystem) {
  standin::app::SetAppearance(true);  // the system is dark
  settle();
  // With the system dark, the light row shows that forcing wins. The "Dark" row comes while "dark"
  // is still forced, so it also shows that an unknown word clears the override.
  struct Row {
    const char* source;
    const char* forced;
    bool dark;
  } rows[] = {
      {"light", "NSAppearanceNameAqua", false}, {"dark", "NSAppearanceNameDarkAqua", true},
      {"Dark", "", true},                       {"", "", true},
      {"system", "", true},
  };
  for (const Row& row : rows) {
    theme->SetSource(row.source);
    EXPECT_EQ(standin::system::ForcedAppearance(), row.forced) << row.source;
    EXPECT_EQ(theme->IsDark(), row.dark) << row.source;
  }
  EXPECT_EQ(theme->UIFont(), "");
  EXPECT_EQ(theme->FontRendering().Antialias + theme->FontRendering().Hinting + theme->FontRendering().Subpixels, "");
}

TEST_F(Theme, AccentColourAndDisplayOptions) {
  using standin::system::Accent;
  struct Row {
    std::optional<Accent> accent;
    platform::Color want;
  } rows[] = {
      {Accent{0.5, 0.5, 0.5, 1}, {128, 128, 128, 255}},
      {Accent{1.2, -0.1, 0.25, 0.3}, {255, 0, 64, 255}},  // extended range clamps; alpha is always opaque
      {std::nullopt, {0, 0, 0, 0}},
      {Accent{0.5, 0.5, 0.5, 1, false}, {0, 0, 0, 0}},  // no sRGB form
  };
  for (const Row& row : rows) {
    standin::system::SetAccentColor(row.accent);
    // Cleared in each round, so the count below covers one Preferences() call.
    standin::world::ClearTrace();
    EXPECT_EQ(theme->Preferences().Accent, row.want);
    int restored = 0;
    for (const std::string& line : standin::world::Trace()) restored += line == "+[NSAppearance setCurrentAppearance:]";
    // Two also in the rows without a usable colour: the previous appearance has to return before
    // Preferences() gives up on the accent.
    EXPECT_EQ(restored, 2) << "made current, then the previous one back";
  }
  standin::system::SetAccessibilityDisplay(true, false);
  platform::Preferences p = theme->Preferences();
  EXPECT_TRUE(p.ReduceMotion);
  EXPECT_FALSE(p.HighContrast);
  EXPECT_EQ(p.TextScale, 0);
}

}  // namespace
}  // namespace darwin
