// AppKit's small value classes as the stand-in keeps them: colours (with the
// user's accent colour), toolbars and the user's defaults.
#pragma once

#include <map>
#include <string>

#include "standin/appkit/geometry.h"

namespace standin {

struct ColorObj : Object {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 0;
  std::string name;  // "clearColor" for the named clear colour, else empty
  bool srgb = true;         // device-independent sRGB components
  bool convertible = true;  // colorUsingColorSpace: can make an sRGB colour of it
  static Class klass;
};

struct ToolbarObj : Object {
  std::string identifier;
  bool showsBaselineSeparator = true;
  static Class klass;
};

// A new autoreleased sRGB colour.
id srgbColor(double r, double g, double b, double a);
// "r,g,b,a" with each component as 0-255, "clear" for the clear colour, "" for nil.
std::string describeColor(id color);

void declareAppKitValues();

}  // namespace standin
