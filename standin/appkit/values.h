// AppKit's small value classes as the stand-in keeps them: colours, images
// (PNG, sized by their pixels at 72 dpi), toolbars and the user's defaults.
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
  static Class klass;
};

struct ImageObj : Object {
  SizeD size;
  bool isTemplate = false;
  static Class klass;
};

struct ToolbarObj : Object {
  std::string identifier;
  bool showsBaselineSeparator = true;
  static Class klass;
};

// "r,g,b,a" with each component as 0-255, "clear" for the clear colour, "" for nil.
std::string describeColor(id color);

void declareAppKitValues();

}  // namespace standin
