// Test control of the displays and the pointer.
//
// Screens are given as AppKit sees them: frames in points with the origin at
// the bottom-left corner of the primary screen (the first), y upwards. By
// default there is one built-in 1440 × 900 screen at scale 2 with a 25-point
// menu bar.
//
//   standin::screens::Set({
//       {.Number = 1, .Frame = {0, 0, 1440, 900}, .Visible = {0, 0, 1440, 875}},
//       {.Number = 7, .Frame = {-1920, 900, 1920, 1080}, .Name = "Studio Display"},
//   });
//   standin::screens::SetMouseLocation(0, 900);   // the top-left corner of the primary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin::screens {

struct Rect {
  double X = 0, Y = 0, W = 0, H = 0;
};

struct Screen {
  uint32_t Number = 1;  // the CoreGraphics display number
  Rect Frame;
  Rect Visible;  // without the menu bar and the Dock; the whole frame when left empty
  double Scale = 2;
  int64_t FramesPerSecond = 60;
  double Rotation = 0;  // degrees, as CGDisplayRotation answers
  bool BuiltIn = false;
  std::optional<std::string> Name;  // none: the screen answers no localizedName
};

// Replaces the screen list and, once the application runs, posts
// NSApplicationDidChangeScreenParametersNotification.
void Set(const std::vector<Screen>& screens);
// Back to the default single screen, without a notification.
void Reset();
// The pointer, in AppKit's screen coordinates.
void SetMouseLocation(double x, double y);

}  // namespace standin::screens
