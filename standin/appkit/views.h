// AppKit's views as the stand-in keeps them: the view tree with frames,
// autoresizing and coordinate conversion, buttons, text fields, image views,
// boxes, visual-effect views and view controllers, for the windows, status
// items, popovers, Dock tile and dialogs built on them.
//
// Whatever a subclass may override is asked by message (isFlipped, hitTest:,
// setFrameSize:, setFrameOrigin:), so the backend's own view classes take
// part the way they do in AppKit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin/appkit/geometry.h"
#include "standin/control/system.h"

namespace standin {

// Autoresizing mask bits.
inline constexpr uint64_t kMinXMargin = 1;
inline constexpr uint64_t kWidthSizable = 2;
inline constexpr uint64_t kMaxXMargin = 4;
inline constexpr uint64_t kMinYMargin = 8;
inline constexpr uint64_t kHeightSizable = 16;
inline constexpr uint64_t kMaxYMargin = 32;

struct ViewObj : Object {
  RectD frame;                  // in the superview's coordinates
  id superview = nullptr;       // not retained
  std::vector<id> subviews;     // retained, back to front
  id window = nullptr;          // not retained; the window whose tree holds the view
  bool hidden = false;
  uint64_t autoresizingMask = 0;
  id nextKeyView = nullptr;      // not retained
  id previousKeyView = nullptr;  // not retained
  bool needsDisplay = false;
  id layer = nullptr;               // retained, once the view wants a layer
  std::vector<id> trackingAreas;    // retained
  bool pointerInside = false;       // for the tracking areas' entered and exited
  ~ViewObj();
  static Class klass;
};

// NSControl: NSTextField and NSButton.
struct ControlObj : ViewObj {
  std::string text;  // stringValue, or a button's title
  int64_t state = 0;
  std::string keyEquivalent;
  bool enabled = true;
  id target = nullptr;  // not retained, as AppKit does not
  SEL action = nullptr;
  static Class klass;
};

// NSButton, and NSStatusBarButton below it.
struct ButtonObj : ControlObj {
  uint64_t sendActionMask = 0x4;  // NSEventMaskLeftMouseUp
  id image = nullptr;             // retained
  std::string toolTip;
  ~ButtonObj();
  static Class klass;
};

struct ImageViewObj : ViewObj {
  id image = nullptr;  // retained
  ~ImageViewObj();
  static Class klass;
};

struct BoxObj : ViewObj {
  int64_t boxType = 0;
  int64_t titlePosition = 2;
  id fill = nullptr;    // retained
  id border = nullptr;  // retained
  double borderWidth = 1;
  double cornerRadius = 0;
  ~BoxObj();
  static Class klass;
};

struct EffectViewObj : ViewObj {
  int64_t material = 0;
  int64_t blendingMode = 0;
  int64_t state = 0;
  static Class klass;
};

struct ViewControllerObj : Object {
  id view = nullptr;  // retained
  ~ViewControllerObj();
  static Class klass;
};

ViewObj* viewOf(id o);
// A new view of the class with the frame; the caller owns it.
id newView(Class cls, RectD frame);
// Adds child above the others (or below them all when `below`).
void addSubview(id parent, id child, bool below = false);
void removeFromSuperview(id view);
// Sets the window of the view and of everything below it.
void setViewWindow(id view, id window);
bool isFlipped(id view);
// Between a view's own coordinates and those of its window (the root of its tree).
PointD toWindow(id view, PointD p);
PointD fromWindow(id view, PointD p);
RectD rectToWindow(id view, RectD r);
// The deepest view under a point of the window's coordinates, asking hitTest: by message.
id hitTestWindow(id root, PointD p);

// The view and its subviews as the test control reports them.
system::View describeView(id view);

void declareResponder();
void declareViews();

}  // namespace standin
