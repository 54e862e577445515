// Colour spaces, bitmap contexts over the caller's memory and their drawing
// states, and CTFontDrawGlyphs, which draws into them.
#include <algorithm>
#include <cmath>

#include "standin/coregraphics/coregraphics.h"
#include "standin/foundation/foundation.h"
#include "standin/metal/metal.h"

using namespace standin;

namespace {

constexpr uint32_t kAlphaOnly = 7;                  // kCGImageAlphaOnly
constexpr uint32_t kPremultipliedLast = 1;          // R, G, B, A with A last
constexpr uint32_t kByteOrder32Big = 4u << 12;      // the bytes in memory order
constexpr uint32_t kPremultipliedRGBA = kPremultipliedLast | kByteOrder32Big;

id obj(const void* p) { return static_cast<id>(const_cast<void*>(p)); }
// Callers must test the result: each setter below does nothing, and CTFontDrawGlyphs returns
// early, when no context state comes back.
ContextObj* context(const void* p) { return stateOf<ContextObj>(obj(p)); }

// Clamping comes before rounding so that a sum slightly above 1 saturates at 255 instead of
// wrapping when narrowed to a byte; 0.52 gives 132.6, stored as 133.
uint8_t toByte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

}  // namespace

extern "C" {
// The colour space names (CFStringRef constants).
const void* kCGColorSpaceSRGB = nullptr;
const void* kCGColorSpaceExtendedSRGB = nullptr;
}

namespace standin {

Class ColorSpaceObj::klass = nullptr;
Class ContextObj::klass = nullptr;

// The pixel memory belongs to the caller and is left alone; only the colour space reference taken
// in CGBitmapContextCreate is given back.
ContextObj::~ContextObj() {
  if (colorSpace) releaseObj(colorSpace);
}

void blendCoverage(ContextObj* c, int64_t x, int64_t row, unsigned coverage) {
  if (x < 0 || x >= c->w || row < 0 || row >= c->h || coverage == 0) return;
  // Without antialiasing a pixel is either fully covered or untouched: 127 becomes 0 and 128
  // becomes 255.
  if (!c->antialias) coverage = coverage >= 128 ? 255 : 0;
  // The fill is kept as straight colour, so each channel is multiplied by the combined alpha here,
  // giving the premultiplied pixel that blendPremultiplied expects.
  double a = coverage / 255.0 * std::clamp(c->fill[3], 0.0, 1.0);
  double rgba[4] = {c->fill[0] * a, c->fill[1] * a, c->fill[2] * a, a};
  blendPremultiplied(c, x, row, rgba);
}

void blendPremultiplied(ContextObj* c, int64_t x, int64_t row, const double rgba[4]) {
  if (x < 0 || x >= c->w || row < 0 || row >= c->h) return;
  // Source-over on premultiplied values: the new pixel plus whatever share of the old one its
  // alpha leaves. With alpha 0.4 over a stored 51 (0.2), the result is 0.4 + 0.2 * 0.6 = 0.52,
  // stored as 133.
  double keep = 1 - std::clamp(rgba[3], 0.0, 1.0);
  uint8_t* p = c->data + row * c->bytesPerRow + (c->alphaOnly ? x : 4 * x);
  if (c->alphaOnly) {
    p[0] = toByte(rgba[3] + p[0] / 255.0 * keep);
    return;
  }
  for (int k = 0; k < 4; k++) p[k] = toByte(rgba[k] + p[k] / 255.0 * keep);
}

void declareCoreGraphicsClasses() {
  declare<ColorSpaceObj>("CGColorSpace", "NSObject", Framework::Foundation);
  declare<ContextObj>("CGContext", "NSObject", Framework::Foundation);
  declarePathClass();
  // The name constants are null until this runs, so it has to come before any lookup by name. They
  // are immortal because callers use them as constants and own no reference to them.
  kCGColorSpaceSRGB = makeImmortal(newString("kCGColorSpaceSRGB"));
  kCGColorSpaceExtendedSRGB = makeImmortal(newString("kCGColorSpaceExtendedSRGB"));
}

}  // namespace standin

extern "C" {

const void* CGColorSpaceCreateDeviceRGB() { return allocInstance(ColorSpaceObj::klass); }

// A new colour space (+1) of a known name; NULL for others, and for the
// extended one when a test took it away.
const void* CGColorSpaceCreateWithName(const void* name) {
  bool srgb = objectsEqual(obj(name), obj(kCGColorSpaceSRGB));
  bool extended = objectsEqual(obj(name), obj(kCGColorSpaceExtendedSRGB));
  if (!srgb && !(extended && hasExtendedColorSpace())) return nullptr;
  auto* cs = static_cast<ColorSpaceObj*>(allocInstance(ColorSpaceObj::klass));
  cs->srgb = srgb;
  cs->name = srgb ? "kCGColorSpaceSRGB" : "kCGColorSpaceExtendedSRGB";
  return cs;
}

const void* CGBitmapContextCreate(void* data, size_t w, size_t h, size_t bitsPerComponent, size_t bytesPerRow,
                                  const void* space, uint32_t info) {
  // Two layouts are accepted: coverage alone with no colour space, or premultiplied RGBA with a
  // real one. Other combinations are recorded as unemulated, while bad dimensions below just
  // return NULL.
  bool alphaOnly = info == kAlphaOnly && !space;
  bool rgba = info == kPremultipliedRGBA && stateOf<ColorSpaceObj>(obj(space));
  if (!data || bitsPerComponent != 8 || !(alphaOnly || rgba)) {
    recordUnemulated("CGBitmapContextCreate (" + std::string(data ? "" : "no memory, ") + std::to_string(bitsPerComponent) +
                     " bits, info " + std::to_string(info) + ")");
    return nullptr;
  }
  // A row may be padded but not short: 100 RGBA pixels need at least 400 bytes, 100 coverage
  // pixels at least 100.
  if (w == 0 || h == 0 || bytesPerRow < w * (alphaOnly ? 1 : 4)) return nullptr;
  auto* c = static_cast<ContextObj*>(allocInstance(ContextObj::klass));
  c->data = static_cast<uint8_t*>(data);
  c->w = static_cast<int64_t>(w);
  c->h = static_cast<int64_t>(h);
  c->bytesPerRow = static_cast<int64_t>(bytesPerRow);
  c->alphaOnly = alphaOnly;
  c->colorSpace = space ? retainObj(obj(space)) : nullptr;
  return c;
}

void CGContextRelease(const void* c) {
  if (c) releaseObj(obj(c));
}

void CGContextSetShouldAntialias(const void* c, bool on) {
  if (ContextObj* x = context(c)) x->antialias = on;
}
void CGContextSetShouldSmoothFonts(const void* c, bool on) {
  if (ContextObj* x = context(c)) x->smoothFonts = on;
}
void CGContextSetAllowsFontSubpixelPositioning(const void* c, bool on) {
  if (ContextObj* x = context(c)) x->allowSubpixelPositioning = on;
}
void CGContextSetShouldSubpixelPositionFonts(const void* c, bool on) {
  if (ContextObj* x = context(c)) x->subpixelPositioning = on;
}
void CGContextSetAllowsFontSubpixelQuantization(const void* c, bool on) {
  if (ContextObj* x = context(c)) x->allowSubpixelQuantization = on;
}
void CGContextSetShouldSubpixelQuantizeFonts(const void* c, bool on) {
  if (ContextObj* x = context(c)) x->subpixelQuantization = on;
}

// Scales accumulate: two calls with 2 leave a factor of 4. The factor applies to glyph positions
// in CTFontDrawGlyphs and to glyph size in the drawing functions.
void CGContextScaleCTM(const void* c, double sx, double sy) {
  if (ContextObj* x = context(c)) {
    x->sx *= sx;
    x->sy *= sy;
  }
}

void CGContextSetRGBFillColor(const void* c, double r, double g, double b, double a) {
  if (ContextObj* x = context(c)) {
    x->fill[0] = r;
    x->fill[1] = g;
    x->fill[2] = b;
    x->fill[3] = a;
  }
}

struct CGPoint {
  double x, y;
};

void CTFontDrawGlyphs(const void* font, const uint16_t* glyphs, const CGPoint* positions, size_t count,
                      const void* ctx) {
  FontObj* f = fontOf(font);
  ContextObj* c = context(ctx);
  if (!f || !c || !glyphs || !positions) return;
  for (size_t i = 0; i < count; i++) {
    double x = positions[i].x * c->sx;
    double y = positions[i].y * c->sy;
    // Fractional positions need both the permission and the request; otherwise the origin snaps to
    // a whole pixel, 10.3 becoming 10.
    if (!(c->allowSubpixelPositioning && c->subpixelPositioning)) {
      x = std::round(x);
      y = std::round(y);
    } else if (c->allowSubpixelQuantization && c->subpixelQuantization) {
      // Quantization keeps quarter pixels horizontally, so 10.3 becomes 10.25; y keeps its
      // fraction.
      x = std::round(x * 4) / 4;
    }
    // The bitmap attempt goes first. It also returns true when a colour face has strikes but no
    // usable image for this glyph, and then no outline is drawn.
    if (!drawBitmapGlyph(c, f, glyphs[i], x, y)) drawOutlineGlyph(c, f, glyphs[i], x, y);
  }
}

}  // extern "C"
