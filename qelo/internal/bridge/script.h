// The text injected into every document of a window: the page runtime wrapped
// in a function that receives the window's configuration, and the small
// scripts through which the host tells the page about its title bar.
//
//   std::string text = bridge::Script({"darwin", 3, "0.4.5", secret});
//   options.UserScripts.push_back({text});
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qelo/internal/tsgen/types.h"

namespace bridge {

// What the page runtime knows of its window; the secret never leaves the runtime.
struct Config {
  std::string Platform;
  int64_t WindowID = 0;
  std::string Version;
  std::string Secret;
};
QELO_RECORD(Config, (Platform, "platform"), (WindowID, "windowId"), (Version, "version"), (Secret, "secret"));

// The geometry of a hidden title bar in CSS pixels: its height and the room the
// window buttons take at its left and right edges.
struct TitleBar {
  double Height = 0;
  double Left = 0;
  double Right = 0;
};
QELO_RECORD(TitleBar, (Height, "height"), (Left, "left"), (Right, "right"));

// The page runtime's source, as built into the program.
std::string_view RuntimeText();

// The runtime wrapped in a function called with the configuration.
std::string Script(const Config& config);

// Tells a page's runtime the title bar's geometry, given in points; a scale of
// 0 or less counts as 1. Does nothing in a page without the runtime.
std::string TitleBarScript(int height, int left, int right, double scale);

}  // namespace bridge
