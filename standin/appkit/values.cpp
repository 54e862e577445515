// NSColor, NSImage and NSToolbar.
#include "standin/appkit/values.h"

#include <cmath>
#include <cstring>

#include "standin/foundation/foundation.h"

namespace standin {

Class ColorObj::klass = nullptr;
Class ImageObj::klass = nullptr;
Class ToolbarObj::klass = nullptr;

namespace {

// ---- NSColor
ColorObj* c(id self) { return static_cast<ColorObj*>(self); }
id colorWithSRGB(id cls, SEL, double r, double g, double b, double a) {
  id color = allocInstance(reinterpret_cast<Class>(cls));
  c(color)->r = r;
  c(color)->g = g;
  c(color)->b = b;
  c(color)->a = a;
  return autoreleaseObj(color);
}
id clearColor(id cls, SEL s) {
  id color = colorWithSRGB(cls, s, 0, 0, 0, 0);
  c(color)->name = "clearColor";
  return color;
}
double red(id self, SEL) { return c(self)->r; }
double green(id self, SEL) { return c(self)->g; }
double blue(id self, SEL) { return c(self)->b; }
double alpha(id self, SEL) { return c(self)->a; }

// ---- NSImage: PNG only, its size from the header.
uint32_t bigEndian(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

id initWithData(id self, SEL, id data) {
  static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  DataObj* d = stateOf<DataObj>(data);
  if (!d || d->bytes.size() < 24 || std::memcmp(d->bytes.data(), signature, 8) != 0 ||
      std::memcmp(d->bytes.data() + 12, "IHDR", 4) != 0) {
    releaseObj(self);
    return nullptr;
  }
  auto* image = static_cast<ImageObj*>(self);
  image->size = {double(bigEndian(d->bytes.data() + 16)), double(bigEndian(d->bytes.data() + 20))};
  return self;
}
SizeD imageSize(id self, SEL) { return static_cast<ImageObj*>(self)->size; }
void setImageSize(id self, SEL, SizeD size) { static_cast<ImageObj*>(self)->size = size; }
void setTemplate(id self, SEL, signed char on) { static_cast<ImageObj*>(self)->isTemplate = on != 0; }
bool isTemplate(id self, SEL) { return static_cast<ImageObj*>(self)->isTemplate; }

// ---- NSToolbar
id initWithIdentifier(id self, SEL, id identifier) {
  static_cast<ToolbarObj*>(self)->identifier = stringOf(identifier);
  return self;
}
id identifier(id self, SEL) { return string(static_cast<ToolbarObj*>(self)->identifier); }
void setShowsBaseline(id self, SEL, signed char on) { static_cast<ToolbarObj*>(self)->showsBaselineSeparator = on != 0; }
bool showsBaseline(id self, SEL) { return static_cast<ToolbarObj*>(self)->showsBaselineSeparator; }

}  // namespace

std::string describeColor(id color) {
  ColorObj* s = stateOf<ColorObj>(color);
  if (!s) return "";
  if (s->name == "clearColor") return "clear";
  auto byte = [](double v) { return std::to_string(static_cast<int>(std::lround(v * 255))); };
  return byte(s->r) + "," + byte(s->g) + "," + byte(s->b) + "," + byte(s->a);
}

void declareAppKitValues() {
  declare<ColorObj>("NSColor", "NSObject", Framework::AppKit)
      .classMethod<&colorWithSRGB>("colorWithSRGBRed:green:blue:alpha:")
      .classMethod<&clearColor>("clearColor")
      .method<&red>("redComponent")
      .method<&green>("greenComponent")
      .method<&blue>("blueComponent")
      .method<&alpha>("alphaComponent");
  declare<ImageObj>("NSImage", "NSObject", Framework::AppKit)
      .method<&initWithData>("initWithData:")
      .method<&imageSize>("size")
      .method<&setImageSize>("setSize:")
      .method<&setTemplate>("setTemplate:")
      .method<&isTemplate>("isTemplate");
  declare<ToolbarObj>("NSToolbar", "NSObject", Framework::AppKit)
      .method<&initWithIdentifier>("initWithIdentifier:")
      .method<&identifier>("identifier")
      .method<&setShowsBaseline>("setShowsBaselineSeparator:")
      .method<&showsBaseline>("showsBaselineSeparator");
}

}  // namespace standin
