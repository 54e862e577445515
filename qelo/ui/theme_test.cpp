/*
 * Checks the theme's built-in values, how it adapts to the user's preferences, and the copy of it
 * that a build pass works on. The value tests call LightTheme and DarkTheme directly and apply
 * follow to a new theme per row, with no window involved. The key and seed checks run init first.
 * The last test drives a test window through a frame of more than one pass.
 */
#include <gtest/gtest.h>

#include "qelo/ui/engine.h"
#include "qelo/ui/testkit/window.h"
#include "qelo/ui/theme.h"

namespace ui {
namespace {

Color rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return Color{r, g, b, a}; }

TEST(Theme, BuiltInValues) {
  Theme l = LightTheme(), d = DarkTheme();
  EXPECT_FALSE(l.Dark);
  EXPECT_TRUE(d.Dark);
  EXPECT_EQ(l.Background, rgba(255, 255, 255, 255));
  EXPECT_EQ(d.Background, rgba(0x18, 0x18, 0x1b, 255));
  EXPECT_EQ(l.Selection, rgba(37, 99, 235, 64));
  EXPECT_EQ(d.Focus, rgba(96, 165, 250, 153));
  EXPECT_EQ(l.Inverse, Color{});
  EXPECT_EQ(l.Space(2), 8);
  EXPECT_EQ(l.Rem(2), 26);
  // A default-constructed Theme must measure like the light one: 4 per Space step and 13 per Rem,
  // so 2 gives 8 and 26.
  Theme zero;
  EXPECT_EQ(zero.Space(2), 8);
  EXPECT_EQ(zero.Rem(2), 26);
}

TEST(Theme, Follow) {
  struct row {
    const char* name;
    bool dark;
    Preferences p;
    Color accent, accentText, selection, focus, scrollbar;
    float fontSize;
  };
  const Color white = rgba(255, 255, 255, 255), ink = rgba(0x18, 0x18, 0x1b, 255);
  Theme l = LightTheme(), d = DarkTheme();
  Color blue = rgba(0, 0, 255, 255), yellow = rgba(255, 255, 0, 255);
  // The expected alphas are fractions of 255: 64 is about 0.25, 102 is 0.4, 140 is about 0.55 and
  // 153 is 0.6. In the dark blue row the focus colour is also lighter: 51 is a fifth of 255, so
  // blue went a fifth of the way to white.
  for (row r : {
           row{"no accent", false, {}, l.Accent, l.AccentText, l.Selection, l.Focus, l.Scrollbar, 13},
           row{"blue accent, light", false, {.Accent = blue}, blue, white, rgba(0, 0, 255, 64),
               rgba(0, 0, 255, 140), l.Scrollbar, 13},
           row{"blue accent, dark", true, {.Accent = blue}, blue, white, rgba(0, 0, 255, 102),
               rgba(51, 51, 255, 153), d.Scrollbar, 13},
           row{"yellow accent gets dark text", false, {.Accent = yellow}, yellow, ink, rgba(255, 255, 0, 64),
               rgba(255, 255, 0, 140), l.Scrollbar, 13},
           row{"partial alpha used opaque", false, {.Accent = rgba(0, 0, 255, 10)}, blue, white,
               rgba(0, 0, 255, 64), rgba(0, 0, 255, 140), l.Scrollbar, 13},
           row{"high contrast, light", false, {.HighContrast = true}, l.Accent, l.AccentText, l.Selection,
               rgba(37, 99, 235, 255), rgba(0, 0, 0, 131), 13},
           row{"high contrast, dark", true, {.HighContrast = true}, d.Accent, d.AccentText, d.Selection,
               rgba(96, 165, 250, 255), rgba(255, 255, 255, 142), 13},
           row{"text scale 1.5", false, {.TextScale = 1.5f}, l.Accent, l.AccentText, l.Selection, l.Focus,
               l.Scrollbar, 19.5f},
           row{"text scale negative", false, {.TextScale = -1}, l.Accent, l.AccentText, l.Selection, l.Focus,
               l.Scrollbar, 13},
       }) {
    // follow changes the theme in place, so each row starts from a new one.
    Theme t = r.dark ? DarkTheme() : LightTheme();
    t.follow(r.p);
    EXPECT_EQ(t.Accent, r.accent) << r.name;
    EXPECT_EQ(t.AccentText, r.accentText) << r.name;
    EXPECT_EQ(t.Selection, r.selection) << r.name;
    EXPECT_EQ(t.Focus, r.focus) << r.name;
    EXPECT_EQ(t.Scrollbar, r.scrollbar) << r.name;
    EXPECT_EQ(t.FontSize, r.fontSize) << r.name;
  }
}

TEST(Theme, ControlKeys) {
  init();
  const auto& m = controlKeys();
  EXPECT_EQ(m.size(), 6u);
  EXPECT_EQ(m.at(51), 12);
  EXPECT_EQ(m.at(53), 6);
  EXPECT_EQ(m.count(50), 0u);
  EXPECT_NE(pathSeed(), 0u);
  EXPECT_NE(iconSeed(), 0u);
}

TEST(Theme, EachPassGetsAFreshCopyOfTheWindowsTheme) {
  testkit::Window w;
  w.host->dark = true;
  w.host->prefs.TextScale = 2;
  w.view = [&](context& c) {
    EXPECT_TRUE(c.theme->Dark);
    EXPECT_EQ(c.theme->FontSize, 26);
    c.theme->FontSize = 99;  // lasts for this pass only
    // Only pass 0 asks for another pass; the next one runs the checks above again and would see 99
    // if the passes shared one copy.
    if (c.rt->pass == 0) c.rt->consumed = true;
  };
  w.frame();
  EXPECT_EQ(w.rt->theme.FontSize, 26);
}

}  // namespace
}  // namespace ui
