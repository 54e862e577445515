// NSColor and NSColorSpace for sRGB colours and the user's accent colour,
// and NSToolbar.
#include "standin/appkit/values.h"

#include <cmath>
#include <mutex>
#include <optional>

#include "standin/control/system.h"
#include "standin/foundation/foundation.h"

namespace standin {

// Colours are autoreleased objects holding four components, all built by srgbColor. The user's
// accent is a separate mutex-guarded value, copied into a new colour on each request and marked so
// that its components can be read with getRGBA only after colorUsingColorSpace has converted it.
// Toolbars just store an identifier and a separator flag.
Class ColorObj::klass = nullptr;
Class ToolbarObj::klass = nullptr;

namespace {

constexpr system::Accent kBlue{0, 0.478, 1, 1, true};

struct accentState {
  std::mutex mu;
  // Starts as blue; nullopt stands for having no accent, and controlAccentColor then returns null.
  std::optional<system::Accent> accent = kBlue;
};

accentState& accents() {
  static auto* a = new accentState;
  return *a;
}

// ---- NSColor, NSColorSpace
ColorObj* c(id self) { return static_cast<ColorObj*>(self); }
id colorWithSRGB(id, SEL, double r, double g, double b, double a) { return srgbColor(r, g, b, a); }
id clearColor(id cls, SEL s) {
  id color = colorWithSRGB(cls, s, 0, 0, 0, 0);
  // The name tells this colour from one made with the same zeros: describeColor gives "clear" here
  // and "0,0,0,0" for the other.
  c(color)->name = "clearColor";
  return color;
}
double red(id self, SEL) { return c(self)->r; }
double green(id self, SEL) { return c(self)->g; }
double blue(id self, SEL) { return c(self)->b; }
double alpha(id self, SEL) { return c(self)->a; }

void getRGBA(id self, SEL, double* r, double* g, double* b, double* a) {
  ColorObj* o = c(self);
  if (!o->srgb) {
    violation("-[NSColor getRed:green:blue:alpha:] of a colour without RGB components");
    return;
  }
  // Each output pointer may be null when the caller does not want that component.
  if (r) *r = o->r;
  if (g) *g = o->g;
  if (b) *b = o->b;
  if (a) *a = o->a;
}

id colorUsingColorSpace(id self, SEL, id space) {
  ColorObj* o = c(self);
  // Only the presence of a space is tested, not which one it is. The result is a new colour with
  // the same components, without the name or the accent's restrictions; a colour marked as not
  // convertible gives null.
  if (!space || !o->convertible) return nullptr;
  return srgbColor(o->r, o->g, o->b, o->a);
}

id controlAccentColor(id, SEL) {
  std::optional<system::Accent> a;
  {
    // Copied under the lock so that the colour is built from one consistent accent even if another
    // thread sets a new one.
    std::lock_guard lock(accents().mu);
    a = accents().accent;
  }
  if (!a) return nullptr;
  id color = srgbColor(a->R, a->G, a->B, a->A);
  // A catalogue colour: its components come only through a conversion.
  c(color)->srgb = false;
  c(color)->convertible = a->convertible;
  return color;
}

id sRGBColorSpace(id cls, SEL) {
  static id const space = makeImmortal(allocInstance(reinterpret_cast<Class>(cls)));
  return space;
}

// ---- NSToolbar
id initWithIdentifier(id self, SEL, id identifier) {
  static_cast<ToolbarObj*>(self)->identifier = stringOf(identifier);
  return self;
}
id identifier(id self, SEL) { return string(static_cast<ToolbarObj*>(self)->identifier); }
void setShowsBaseline(id self, SEL, signed char on) { static_cast<ToolbarObj*>(self)->showsBaselineSeparator = on != 0; }
bool showsBaseline(id self, SEL) { return static_cast<ToolbarObj*>(self)->showsBaselineSeparator; }

}  // namespace

id srgbColor(double r, double g, double b, double a) {
  id color = allocInstance(ColorObj::klass);
  c(color)->r = r;
  c(color)->g = g;
  c(color)->b = b;
  c(color)->a = a;
  return autoreleaseObj(color);
}

// Reads the components directly, so an accent colour can be described without a conversion. Each
// is scaled to 255 and rounded: 0.478 gives 122, and the default blue reads "0,122,255,255". An
// object without colour state gives an empty string.
std::string describeColor(id color) {
  ColorObj* s = stateOf<ColorObj>(color);
  if (!s) return "";
  if (s->name == "clearColor") return "clear";
  auto byte = [](double v) { return std::to_string(static_cast<int>(std::lround(v * 255))); };
  return byte(s->r) + "," + byte(s->g) + "," + byte(s->b) + "," + byte(s->a);
}

void declareAppKitValues() {
  declare<ColorObj>("NSColor", "NSObject", Framework::AppKit)
      .anyThreadClass<&colorWithSRGB>("colorWithSRGBRed:green:blue:alpha:")
      .classMethod<&clearColor>("clearColor")
      .method<&red>("redComponent")
      .method<&green>("greenComponent")
      .method<&blue>("blueComponent")
      .method<&alpha>("alphaComponent")
      .classMethod<&controlAccentColor>("controlAccentColor")
      .anyThread<&getRGBA>("getRed:green:blue:alpha:")
      .anyThread<&colorUsingColorSpace>("colorUsingColorSpace:");
  declare("NSColorSpace", "NSObject", Framework::AppKit).anyThreadClass<&sRGBColorSpace>("sRGBColorSpace");
  // Puts the blue accent back on every world reset, so a test's choice does not carry over.
  onWorldReset([] { system::SetAccentColor(kBlue); });
  declare<ToolbarObj>("NSToolbar", "NSObject", Framework::AppKit)
      .method<&initWithIdentifier>("initWithIdentifier:")
      .method<&identifier>("identifier")
      .method<&setShowsBaseline>("setShowsBaselineSeparator:")
      .method<&showsBaseline>("showsBaselineSeparator");
}

namespace system {

// Affects later requests only; accent colours already handed out keep their components.
void SetAccentColor(std::optional<Accent> accent) {
  std::lock_guard lock(accents().mu);
  accents().accent = accent;
}

}  // namespace system
}  // namespace standin
