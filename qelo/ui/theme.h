// Theme and Preferences: the colours and metrics every widget takes, and the
// user's system preferences that adapt them. init runs the toolkit's one-time
// start-up before the first window.
#pragma once

#include <string>
#include <unordered_map>

#include "qelo/ui/neighbours.h"
#include "qelo/ui/types.h"

namespace ui {

struct Preferences {
  Color Accent;  // alpha 0: no accent set
  bool ReduceMotion = false;
  bool HighContrast = false;
  float TextScale = 0;
};

struct Theme {
  bool Dark = false;
  Color Background;
  Color Surface, SurfaceHover, SurfacePressed;
  Color Border;
  Color Text;
  Color TextMuted;
  Color Accent, AccentHover, AccentPressed;
  Color AccentText;
  Color Danger, Warning, Success;
  Color Selection;
  Color Focus;
  Color Inverse, InverseText;
  Color Scrollbar;
  float ScrollbarWidth = 0;
  float Radius = 0;
  float Spacing = 0;
  float FontSize = 0;
  std::string Font;

  float Space(float n) const { return n * (Spacing > 0 ? Spacing : 4); }
  float Rem(float n) const { return n * (FontSize > 0 ? FontSize : 13); }
  // Adapts the theme to the system accent, contrast and text size.
  void follow(const Preferences& p);
};

Theme LightTheme();
Theme DarkTheme();

// The alpha of c scaled by f, rounded and clamped to 0..255.
Color scaleAlpha(Color c, float f);

// Runs once per process, before the first engine; later calls do nothing.
void init();
const std::unordered_map<Key, Key>& controlKeys();
uint64_t pathSeed();
uint64_t iconSeed();

}  // namespace ui
