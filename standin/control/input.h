// Test control: the display and the pointer as a drawn view meets them.
//
// Windows and views are named by their object's address. Points are in the
// window's content, from its top-left corner, y downwards.
//
//   standin::input::SetScreenRate(120);              // display links tick at 120 Hz
//   standin::input::SetLiveResize(window, true);     // inLiveResize answers YES
//   standin::input::MovePointer(window, 10, 20);     // tracking areas: entered, moved, cursor update
//   EXPECT_EQ(standin::input::Cursor(), "IBeamCursor");
#pragma once

#include <cstdint>
#include <string>

namespace standin::input {

// The screen's maximumFramesPerSecond (0: not reported).
void SetScreenRate(int fps);
// The window's backingScaleFactor; its views hear viewDidChangeBackingProperties.
void SetBackingScale(uintptr_t window, double scale);
void SetLiveResize(uintptr_t window, bool on);
// Moves the pointer over the window's content: each view's tracking areas send
// mouseExited:, mouseEntered:, mouseMoved: and cursorUpdate: as AppKit does.
void MovePointer(uintptr_t window, double x, double y);
// The cursor last set: the NSCursor class method's name ("arrowCursor"),
// "frameResize:<position>:<directions>", or "image" for a made cursor.
std::string Cursor();
// Back to 60 Hz, scale 2, no live resize and the arrow.
void Reset();

}  // namespace standin::input
