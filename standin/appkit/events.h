// Input events as the stand-in's system makes them, the event monitors, the
// application's current event and the pointer's position. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "standin/appkit/geometry.h"

namespace standin {

// Event types.
inline constexpr uint64_t kLeftMouseDown = 1;
inline constexpr uint64_t kLeftMouseUp = 2;
inline constexpr uint64_t kRightMouseDown = 3;
inline constexpr uint64_t kRightMouseUp = 4;
inline constexpr uint64_t kLeftMouseDragged = 6;
inline constexpr uint64_t kRightMouseDragged = 7;
inline constexpr uint64_t kKeyDown = 10;
inline constexpr uint64_t kKeyUp = 11;
inline constexpr uint64_t kOtherMouseDown = 25;
inline constexpr uint64_t kOtherMouseUp = 26;
inline constexpr uint64_t kOtherMouseDragged = 27;

// Modifier flags.
inline constexpr uint64_t kShiftFlag = 0x20000;
inline constexpr uint64_t kControlFlag = 0x40000;
inline constexpr uint64_t kOptionFlag = 0x80000;
inline constexpr uint64_t kCommandFlag = 0x100000;
inline constexpr uint64_t kModifierFlags = kShiftFlag | kControlFlag | kOptionFlag | kCommandFlag;

inline bool isMousePress(uint64_t type) { return type == 1 || type == 3 || type == 25; }
inline bool isMouseEvent(uint64_t type) { return (type >= 1 && type <= 7 && type != 5) || (type >= 25 && type <= 27); }

// Autoreleased events; a nil window gives window number 0 (another application's).
id newMouseEvent(uint64_t type, id window, PointD inWindow, uint64_t flags, int64_t clicks);
id newKeyEvent(uint64_t type, id window, const std::string& characters, uint16_t keyCode, uint64_t flags);

// The event being dispatched, or nil.
id currentEvent();
// Runs fn with event as the application's current event, as while AppKit
// hands it to a view.
void withCurrentEvent(id event, const std::function<void()>& fn);
// The pointer in screen coordinates; injected mouse events move it.
PointD mouseLocation();
void setMouseLocation(PointD p);
// An event of another application: the global monitors that watch its type
// see it, and a press closes the transient popovers.
void dispatchOtherApplicationEvent(id event);

// The attention requests not yet cancelled, by number.
std::vector<int64_t> attentionRequests();

// Provided by popover.cpp: a press outside every shown transient popover closes
// them (each asked first).
void closeTransientPopovers(id pressEvent);
// Provided by menu.cpp: offers a key-down to the main menu's key equivalents.
bool mainMenuKeyEquivalent(id keyEvent);
// Provided by menu.cpp: sends an action along the responder chain when target is nil.
bool sendAction(SEL action, id target, id sender);

void declareEventExtras();

}  // namespace standin
