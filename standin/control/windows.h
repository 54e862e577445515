// Test control of windows: what the application's windows look like to the
// system, and what the user does to them.
//
// Main thread only. Every action is carried out before the call returns, the
// way AppKit handles the event it stands for; the window's delegate hears the
// notifications that follow. Windows are named by their object's address
// (what the backend calls a window's handle):
//
//   standin::windows::Window w = standin::windows::Describe(handle);
//   EXPECT_EQ(w.frame.y, 250);                            // AppKit coordinates, y upwards
//   standin::windows::ClickCloseButton(handle);           // asks windowShouldClose:
//   standin::windows::SetOccluded(handle, true);          // another window covers it
//   bool reached = standin::windows::Mouse(handle, standin::windows::Button::Left,
//                                          standin::windows::Phase::Press, 10, 380);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin::windows {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Window {
  uintptr_t handle = 0;
  std::string className;
  std::string title;
  uint64_t styleMask = 0;
  Rect frame;    // screen coordinates, origin bottom left, y upwards
  Rect content;  // the content view's frame, in window coordinates
  bool visible = false;
  bool key = false;
  bool main = false;
  bool miniaturized = false;
  bool zoomed = false;
  bool fullScreen = false;
  bool closed = false;
  int64_t level = 0;
  uint64_t collectionBehavior = 0;
  double alpha = 1;
  bool hasShadow = false;
  bool opaque = true;
  std::string background;  // "r,g,b,a" (0-255), "clear", or "" for the default
  bool movable = false;
  double minWidth = 0;
  double minHeight = 0;
  double maxWidth = 0;
  double maxHeight = 0;
  int64_t sharingType = 0;
  bool ignoresMouseEvents = false;
  bool titlebarTransparent = false;
  int64_t titleVisibility = 0;
  int64_t tabbingMode = 0;
  std::string toolbar;  // the toolbar's identifier, "" without one
  bool toolbarBaselineSeparator = false;
  uint64_t presentationOptions = 0;  // as the delegate answered on entering full screen
  uintptr_t parent = 0;
  uintptr_t sheetParent = 0;
  uintptr_t attachedSheet = 0;
  std::vector<uintptr_t> children;
  uint64_t occlusionState = 0;
  bool releasedWhenClosed = true;
  int64_t windowDrags = 0;  // window drags the application started (performWindowDragWithEvent:)
  uintptr_t firstResponder = 0;  // 0 when the window itself is
  uintptr_t contentView = 0;
  // The title bar: its container's frame in the window, and the close,
  // miniaturise and zoom buttons' frames in the title-bar view.
  Rect titleBar;
  std::vector<Rect> buttons;
  std::vector<bool> buttonsHidden;
  std::vector<bool> buttonsEnabled;
};

// Live windows in creation order (status-bar and popover windows included).
std::vector<uintptr_t> All();
Window Describe(uintptr_t handle);
uintptr_t KeyWindow();
uintptr_t MainWindow();

// A view and what is below it, one line per view: its class, its frame in its
// superview, " hidden" when hidden; children indented by two spaces.
std::string Views(uintptr_t view);

// ---- the user
// The title-bar buttons (performClose:, performMiniaturize:, performZoom: of the window).
void ClickCloseButton(uintptr_t window);
void ClickMiniaturizeButton(uintptr_t window);
void ClickZoomButton(uintptr_t window);
// The window is brought back from the Dock.
void Deminiaturize(uintptr_t window);
// The user enters or leaves full screen (the green button with Option, or the menu).
void ToggleFullScreen(uintptr_t window);
// Another window covers the window entirely, or uncovers it.
void SetOccluded(uintptr_t window, bool occluded);

enum class Button { Left, Right, Other };
enum class Phase { Press, Drag, Release };
// A mouse event at a point of the window (window coordinates, y upwards),
// moving the pointer there. False when a local event monitor swallowed it.
bool Mouse(uintptr_t window, Button button, Phase phase, double x, double y, uint64_t modifierFlags = 0);
// A key pressed in the key window: what it types ("\t", "\x1b", "a") and its
// modifier flags; the main menu's key equivalents see it first.
void Key(const std::string& characters, uint64_t modifierFlags = 0, uint16_t keyCode = 0);
// A press in another application's window at a screen point: the global
// monitors see it, and transient popovers close.
void ClickInAnotherApplication(double x, double y, Button button = Button::Left);

// While on, NSWindow's initialiser answers nil, as when the system cannot make a window.
void RefuseWindows(bool refuse);

// ---- the user's settings
// A global user default, as `defaults write -g key value` sets it; an empty value removes it.
void SetUserDefault(const std::string& key, const std::string& value);

// ---- what the application asked of the system
// Attention requests (requestUserAttention:) not yet cancelled, by number.
std::vector<int64_t> AttentionRequests();

}  // namespace standin::windows
