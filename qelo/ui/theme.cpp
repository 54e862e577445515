/*
 * Supplies the light and dark palettes, adapts a palette to the user's preferences, and fills the
 * process-wide key table and seeds. A caller takes one of the two themes and lets follow change it
 * in place. The accessors at the end read plain globals without a lock, so init must have finished
 * first; before it the table is empty and both seeds are 0.
 */
#include "qelo/ui/theme.h"

#include <cmath>
#include <mutex>

#include "base/random.h"
#include "qelo/ui/key.h"

namespace ui {

namespace {

Color hex(std::string_view s) { return parseHex(s).value(); }

std::once_flag initOnce;
std::unordered_map<Key, Key> ctrlKeys;
uint64_t pathSeedValue = 0, iconSeedValue = 0;

uint64_t drawSeed() {
  // Int63 yields 63 bits, so one draw is shifted up and a second mixed in to reach all 64. The
  // loop repeats on 0, which therefore never comes out as a seed.
  uint64_t s = 0;
  while (s == 0) s = (uint64_t(base::GlobalRand().Int63()) << 1) ^ uint64_t(base::GlobalRand().Int63());
  return s;
}

}  // namespace

Theme LightTheme() {
  Theme t;
  t.Dark = false;
  t.Background = hex("#ffffff");
  t.Surface = hex("#f4f4f5");
  t.SurfaceHover = hex("#e9e9ec");
  t.SurfacePressed = hex("#dddde1");
  t.Border = hex("#d9d9de");
  t.Text = hex("#18181b");
  t.TextMuted = hex("#71717a");
  t.Accent = hex("#2563eb");
  t.AccentHover = hex("#1d4ed8");
  t.AccentPressed = hex("#1e40af");
  t.AccentText = hex("#ffffff");
  t.Danger = hex("#dc2626");
  t.Warning = hex("#d97706");
  t.Success = hex("#16a34a");
  // The accent at a quarter of full alpha, the same share that follow gives a system accent on a
  // light theme.
  t.Selection = {37, 99, 235, 64};
  t.Focus = {37, 99, 235, 140};
  t.Scrollbar = {0, 0, 0, 82};
  t.Radius = 6;
  t.Spacing = 4;
  t.FontSize = 13;
  return t;
}

Theme DarkTheme() {
  Theme t;
  t.Dark = true;
  t.Background = hex("#18181b");
  t.Surface = hex("#27272a");
  t.SurfaceHover = hex("#323236");
  t.SurfacePressed = hex("#3c3c41");
  t.Border = hex("#3f3f46");
  t.Text = hex("#f4f4f5");
  t.TextMuted = hex("#a1a1aa");
  t.Accent = hex("#3b82f6");
  t.AccentHover = hex("#60a5fa");
  t.AccentPressed = hex("#2563eb");
  t.AccentText = hex("#ffffff");
  t.Danger = hex("#ef4444");
  t.Warning = hex("#f59e0b");
  t.Success = hex("#22c55e");
  t.Selection = {59, 130, 246, 102};
  t.Focus = {96, 165, 250, 153};
  t.Scrollbar = {255, 255, 255, 89};
  t.Radius = 6;
  t.Spacing = 4;
  t.FontSize = 13;
  return t;
}

// In float32 throughout: the built-in alphas (102, 153, 64, 140, and 131,
// 142 under high contrast) come out exactly only at this precision.
Color scaleAlpha(Color c, float f) {
  float v = f * float(c.A) / 255.0f;
  if (v <= 0) {
    c.A = 0;
  } else if (v >= 1) {
    c.A = 255;
  } else {
    c.A = uint8_t(std::trunc(v * 255.0f + 0.5f));
  }
  return c;
}

void Theme::follow(const Preferences& p) {
  if (p.Accent.A != 0) {
    Color a = p.Accent;
    // Made opaque before the alphas are derived: 0.4 of 255 gives 102, while an accent with alpha
    // 128 would give only 51.
    a.A = 255;
    const Color black{0, 0, 0, 255}, white{255, 255, 255, 255};
    Accent = a;
    if (Dark) {
      AccentHover = a.Mix(white, 0.2f);
      AccentPressed = a.Mix(black, 0.15f);
      Selection = scaleAlpha(a, 0.4f);
      Focus = scaleAlpha(a.Mix(white, 0.2f), 0.6f);
    } else {
      AccentHover = a.Mix(black, 0.12f);
      AccentPressed = a.Mix(black, 0.25f);
      Selection = scaleAlpha(a, 0.25f);
      Focus = scaleAlpha(a, 0.55f);
    }
    AccentText = white;
    // Weighted brightness from 0 to 255. The blue 37, 99, 235 comes to 96 and keeps white text;
    // pure yellow comes to 237 and gets dark text.
    float lum = std::trunc(0.2126f * a.R + 0.7152f * a.G + 0.0722f * a.B + 0.5f);
    if (lum > 165) AccentText = hex("#18181b");
  }
  if (p.HighContrast) {
    Border = Border.Mix(Text, 0.45f);
    TextMuted = TextMuted.Mix(Text, 0.4f);
    // Has to follow the accent step, which would set a translucent focus colour again.
    Focus.A = 255;
    Scrollbar = scaleAlpha(Scrollbar, 1.6f);
  }
  // Multiplies the current size, so a second call compounds: 13 at scale 1.5 becomes 19.5, then
  // 29.25. Start from a fresh theme each time.
  if (p.TextScale > 0 && p.TextScale != 1) FontSize *= p.TextScale;
}

void init() {
  std::call_once(initOnce, [] {
    setStringSeed(drawSeed());
    ctrlKeys = {{51, 12}, {55, 13}, {65, 14}, {63, 15}, {57, 3}, {53, 6}};
    pathSeedValue = drawSeed();
    iconSeedValue = drawSeed();
  });
}

const std::unordered_map<Key, Key>& controlKeys() { return ctrlKeys; }
uint64_t pathSeed() { return pathSeedValue; }
uint64_t iconSeed() { return iconSeedValue; }

}  // namespace ui
