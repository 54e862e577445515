// The AppKit views and colours that the stand-in keeps: a view's frame,
// visibility and subviews, and the few kinds of control whose state the
// application's observable results depend on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin/control/system.h"
#include "standin/objc/runtime.h"

namespace standin {

struct RectD {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

struct SizeD {
  double w = 0;
  double h = 0;
};

struct ViewObj : Object {
  RectD frame;
  bool hidden = false;
  std::vector<id> subviews;  // retained
  id superview = nullptr;    // not retained
  ~ViewObj();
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

// NSTextField and NSButton.
struct ControlObj : ViewObj {
  std::string text;  // stringValue or title
  int64_t state = 0;
  std::string keyEquivalent;
  static Class klass;
};

struct ColorObj : Object {
  double r = 0, g = 0, b = 0, a = 1;
  bool srgb = true;         // device-independent sRGB components
  bool convertible = true;  // colorUsingColorSpace: can make an sRGB colour of it
  static Class klass;
};

// A new autoreleased sRGB colour.
id srgbColor(double r, double g, double b, double a);
// "40,40,40,200": components times 255, rounded; "none" for nil.
std::string describeColor(id color);
// The view and its subviews as the test control reports them.
system::View describeView(id view);

void declareViews();

}  // namespace standin
