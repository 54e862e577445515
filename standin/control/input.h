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
// A press, drag or release of mouse button `number` (0 left, 1 right, 2 and
// above other buttons) at a content point, with click count and modifier flags.
enum class Phase { Press, Drag, Release };
void Button(uintptr_t window, int number, Phase phase, double x, double y, int clicks = 1, uint64_t flags = 0);
// A scroll at a content point: wheel lines (precise false) or a trackpad's points.
void Scroll(uintptr_t window, double x, double y, double dx, double dy, bool precise, uint64_t flags = 0);
// A key by virtual key code, with what it types, modifier flags and auto-repeat;
// flagsChanged when `modifiersOnly`. Goes to the key window's first responder.
void KeyDown(uintptr_t window, uint16_t keyCode, const std::string& characters, uint64_t flags = 0,
             bool repeat = false);
void KeyUp(uintptr_t window, uint16_t keyCode, const std::string& characters, uint64_t flags = 0);
void FlagsChanged(uintptr_t window, uint64_t flags);
// The keyboard's layout type: ISO (true) or ANSI.
void SetKeyboardISO(bool iso);
// The input method behind interpretKeyEvents:: Direct commits each key's
// characters; DeadKey marks a ` and commits it with the next letter (è, à);
// Composing marks the keys typed so far and commits them on Return.
enum class InputMethod { Direct, DeadKey, Composing };
void SetInputMethod(InputMethod im);
// What the Composing input method turns a marked reading into when Space is
// pressed ("zhongguo" into "中国"); the converted text stays marked until Return.
void SetConversion(const std::string& reading, const std::string& text);
// How often the view's input context was told to discard its composition, and
// to invalidate its character coordinates.
int Discards(uintptr_t view);
int Invalidations(uintptr_t view);
// The cursor last set: the NSCursor class method's name ("arrowCursor"),
// "frameResize:<position>:<directions>", or "image" for a made cursor.
std::string Cursor();
// Back to 60 Hz, scale 2, no live resize and the arrow.
void Reset();

}  // namespace standin::input
