// AppKit's windows as the stand-in keeps them: frames and title bars, the
// three window buttons, ordering, key and main status, miniaturising, zoom,
// full screen, closing, sheets, child windows and occlusion, and the event
// routing inside a window.
//
// Geometry: a titled window without a full-size content view has a 28-point
// title bar above its content; the close, miniaturise and zoom buttons are
// 14 points square, 20 points apart, in a title-bar view inside the title-bar
// container (the buttons' superview's superview), which sits at the top of
// the window's frame view. The window's delegate hears its notifications
// through the default centre, as AppKit arranges when the delegate is set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin/appkit/geometry.h"

namespace standin {

inline constexpr uint64_t kStyleTitled = 1;
inline constexpr uint64_t kStyleClosable = 2;
inline constexpr uint64_t kStyleMiniaturizable = 4;
inline constexpr uint64_t kStyleResizable = 8;
inline constexpr uint64_t kStyleFullScreen = 0x4000;
inline constexpr uint64_t kStyleFullSizeContentView = 0x8000;
inline constexpr double kTitleBarHeight = 28;
inline constexpr double kWindowButtonSize = 14;
inline constexpr double kWindowButtonSpacing = 20;
inline constexpr uint64_t kOcclusionVisible = 2;

struct WindowObj : Object {
  uint64_t styleMask = 0;
  RectD frame;                 // screen coordinates
  id frameView = nullptr;      // retained: the root of the window's views
  id contentView = nullptr;    // held by the frame view
  id container = nullptr;      // the title-bar container, held by the frame view; nil without a title bar
  id buttons[3] = {};          // close, miniaturise, zoom; held by the container's title-bar view
  std::string title;
  id delegate = nullptr;       // not retained
  bool releasedWhenClosed = true;
  int64_t windowDrags = 0;     // performWindowDragWithEvent: calls: the system moves the window with the pointer
  bool visible = false;
  bool miniaturized = false;
  bool closed = false;
  int64_t orderStamp = 0;      // larger is nearer the front within a level
  int64_t level = 0;
  uint64_t collectionBehavior = 0;
  double alpha = 1;
  bool hasShadow = true;
  bool opaque = true;
  id background = nullptr;     // retained; nil for the default
  bool movable = true;
  SizeD minSize;
  SizeD maxSize{3.4028234663852886e38, 3.4028234663852886e38};
  int64_t sharingType = 1;
  bool ignoresMouseEvents = false;
  bool hidesOnDeactivate = false;
  id toolbar = nullptr;        // retained
  bool titlebarTransparent = false;
  int64_t titleVisibility = 0;
  int64_t tabbingMode = 0;
  id firstResponder = nullptr;  // not retained; nil means the window itself
  id parent = nullptr;          // not retained
  std::vector<id> children;     // not retained
  id sheetParent = nullptr;     // not retained
  id attachedSheet = nullptr;   // not retained
  id sheetHandler = nullptr;    // copied block
  std::optional<RectD> userFrame;        // to come back to from zoom
  std::optional<RectD> windowedFrame;    // to come back to from full screen
  uint64_t presentationOptions = 0;      // asked of the delegate on entering full screen
  bool occludedByTest = false;
  uint64_t occlusion = 0;
  int64_t number = 0;
  id appearance = nullptr;      // retained
  id mouseTarget = nullptr;     // the view that took the last press, until its release
  ~WindowObj();
  static Class klass;
};

WindowObj* windowOf(id o);
// Every live window, in creation order.
const std::vector<id>& allWindows();
id windowWithNumber(int64_t number);
id currentKeyWindow();
id currentMainWindow();

RectD contentRectFor(RectD frame, uint64_t styleMask);
RectD frameRectFor(RectD content, uint64_t styleMask);

// Posts one of the window's notifications from the default centre.
void postWindowNote(id window, const char* name);
// Moves or resizes the frame, with the notifications that follow.
void setWindowFrame(id window, RectD frame);
void orderWindowFront(id window);
void orderWindowOut(id window);
// The window stops being key (and main), with the notifications.
void resignKey(id window);
void resignKeyAndMain(id window);
// NSWindow's own sendEvent:: presses make the window key and go to the view
// under them, drags and releases to the view that took the press, keys to the
// first responder.
void routeWindowEvent(id window, id event);
// Asks canBecomeKeyWindow by message; the old key window resigns first.
void makeKeyWindow(id window);
// Ends the window's first-responder status without asking it, as when the view goes away.
void forgetResponder(id responder);
// Recomputes occlusion and reports a change.
void updateOcclusion(id window);
// Makes a window of the class (NSWindow or below) with the content rectangle and style; the caller owns it.
id newWindow(Class cls, RectD content, uint64_t styleMask);

// While on, NSWindow's initialiser answers nil, as when the system cannot make a window.
void refuseWindows(bool refuse);

// The primary screen (screen.cpp).
RectD screenFrame();
RectD screenVisibleFrame();

void declareWindows();
void declareWindowStates(ClassBuilder window);
void declareScreens();

}  // namespace standin
