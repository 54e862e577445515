// The drawn view's share of the system (display.cpp): layers, the display
// pass, display links, timers, tracking areas, cursors and CGImage, with the
// switches the test controls turn. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "standin/objc/runtime.h"

extern "C" {
long CFDataGetLength(const void* data);
const uint8_t* CFDataGetBytePtr(const void* data);
}

namespace standin {

// The bytes a CGImage's provider holds, without a copy.
struct ImageBytes {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  int width = 0;
  int height = 0;
  int stride = 0;
  uint32_t bitmapInfo = 0;
};
bool cgImageBytes(id image, ImageBytes& out);

// The screen's maximumFramesPerSecond, which display links tick at.
void setScreenRate(int fps);
void setWindowBackingScale(id window, double scale);
void setLiveResize(id window, bool on);
// The cursor last set: its class method's name, "frameResize:<position>:<directions>", or "image".
const std::string& currentCursorName();
void resetDisplay();
// The keyboard's layout type is ISO rather than ANSI.
bool keyboardISO();
// What interpretKeyEvents: does with typed characters: 0 commits them, 1 treats
// ` as a dead key, 2 composes until Return.
void setInputMethod(int kind);
void setConversion(const std::string& reading, const std::string& text);
// The view's input context's discardMarkedText and invalidateCharacterCoordinates counts.
std::pair<int, int> inputContextCounts(id view);
// A view going away takes its input context with it.
void forgetInputContext(id view);
void setKeyboardISO(bool on);

void declareDisplay();

}  // namespace standin
