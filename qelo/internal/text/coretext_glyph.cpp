// Glyph images through CoreGraphics (a bitmap context over a fresh buffer,
// coverage or premultiplied RGBA) and glyph outlines flattened into straight
// segments, with the cache of glyph ink within horizontal bands that
// underlines skip around.
#include <algorithm>
#include <cmath>

#include "qelo/internal/text/coretext.h"

namespace text {

namespace {

constexpr uint32_t kAlphaOnly = 7;
constexpr uint32_t kPremultipliedRGBA = 16385;
// Largest image side in pixels; a glyph beyond it yields an empty bitmap.
constexpr int64_t kMaxImage = 2048;
constexpr int kCurveSteps = 16;

void addSegment(outlineBuilder& b, cgPoint to) {
  b.segments.push_back({b.current.x, b.current.y, to.x, to.y});
  b.current = to;
}

// Callback for CGPathApply, with info being the outlineBuilder passed there. Kinds 2 and 3 are
// quadratic and cubic curves, cut into kCurveSteps straight pieces; kind 4 closes the subpath with
// a segment back to its start.
void pathElement(void* info, const cgPathElement* e) {
  auto& b = *static_cast<outlineBuilder*>(info);
  switch (e->kind) {
    case 0:
      b.current = b.start = e->points[0];
      break;
    case 1:
      addSegment(b, e->points[0]);
      break;
    case 2:
    case 3: {
      // The curve's first point is copied before the loop, because addSegment moves b.current with
      // each piece.
      std::array<cgPoint, 4> control{b.current, e->points[0], e->points[1], e->kind == 3 ? e->points[2] : cgPoint{}};
      std::span<const cgPoint> points(control.data(), e->kind == 2 ? 3 : 4);
      for (int i = 1; i <= kCurveSteps; i++) addSegment(b, bezier(points, static_cast<double>(i) / kCurveSteps));
      break;
    }
    case 4:
      addSegment(b, b.start);
      break;
    default:
      break;
  }
}

}  // namespace

// Mixes the shifted running hash into each step, so the order of the fields matters and swapping
// lo and hi generally changes the result.
size_t bandKeyHash::operator()(const bandKey& k) const {
  size_t h = std::hash<uint64_t>{}(k.font);
  h ^= std::hash<uint32_t>{}(k.glyph) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<float>{}(k.lo) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<float>{}(k.hi) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// Treats the shade as quarters of linear light and applies the sRGB curve: shade 2 is 0.5 and
// comes out at about 0.735.
double shadeGray(Shade shade) {
  double l = shade * 0.25;
  return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}

// De Casteljau's method: each level replaces neighbours by their interpolation at t until one
// point is left. The check for an empty list also keeps p.size() - 1 from wrapping around.
cgPoint bezier(std::span<const cgPoint> control, double t) {
  if (control.empty()) return {};
  std::vector<cgPoint> p(control.begin(), control.end());
  for (size_t level = p.size() - 1; level >= 1; level--) {
    for (size_t i = 0; i < level; i++) {
      p[i] = {p[i].x + t * (p[i + 1].x - p[i].x), p[i].y + t * (p[i + 1].y - p[i].y)};
    }
  }
  return p[0];
}

bitmap coreText::glyph(const Font& f, uint32_t id, float scale, float subX, Shade shade, bool) {
  auto glyphID = static_cast<uint16_t>(id & 0xFFFF);
  cgRect r{};
  ct.CTFontGetBoundingRectsForGlyphs(f.native, 0, &glyphID, &r, 1);
  // A scale of 0 (or none at all) draws nothing and would place the glyph at
  // an infinite point.
  if (r.w <= 0 || r.h <= 0 || !(scale > 0)) return {};
  // Shaded fonts are smoothed except at shade 5, others only at shade 4. Smoothing can spread ink
  // outwards, hence the wider margin.
  bool smoothing = f.shaded ? shade != 5 : shade == 4;
  int64_t m = smoothing ? 2 : 1;
  double s = scale, o = subX;
  // Font coordinates point up and image rows run down, so top comes from the upper edge, negated.
  // With x 1, y -2, width 5, height 10, scale 2, subX 0.25 and margin 1, the box is left 1, right
  // 14, top -17, bottom 5.
  int64_t left = toInt(std::floor(r.x * s + o)) - m;
  int64_t right = toInt(std::ceil((r.x + r.w) * s + o)) + m;
  int64_t top = toInt(std::floor(-(r.y + r.h) * s)) - m;
  int64_t bottom = toInt(std::ceil(-r.y * s)) + m;
  int64_t w = right - left, h = bottom - top;
  if (w > kMaxImage || h > kMaxImage) return {};
  // The trait is read afresh: a colour cache keyed by handle could answer for
  // a font that a freed one's handle now names.
  bool colored = (ct.CTFontGetSymbolicTraits(f.native) & kColorGlyphsTrait) != 0;
  // Zeroed, since the glyph is drawn over whatever the buffer holds. Rows are packed without
  // padding, matching the row sizes passed below.
  std::vector<uint8_t> pix(static_cast<size_t>(w * h * (colored ? 4 : 1)), 0);
  auto uw = static_cast<uint64_t>(w), uh = static_cast<uint64_t>(h);
  cfType ctx = colored ? ct.CGBitmapContextCreate(pix.data(), uw, uh, 8, uw * 4, srgb_, kPremultipliedRGBA)
                       : ct.CGBitmapContextCreate(pix.data(), uw, uh, 8, uw, 0, kAlphaOnly);
  if (!ctx) return {};
  ct.CGContextSetShouldAntialias(ctx, true);
  ct.CGContextSetShouldSmoothFonts(ctx, smoothing);
  ct.CGContextSetAllowsFontSubpixelPositioning(ctx, true);
  ct.CGContextSetShouldSubpixelPositionFonts(ctx, true);
  // With quantization off the glyph is drawn at the exact subX offset instead of being snapped to
  // a coarser one.
  ct.CGContextSetAllowsFontSubpixelQuantization(ctx, false);
  ct.CGContextSetShouldSubpixelQuantizeFonts(ctx, false);
  double g = shade == 4 ? 1 : smoothing ? shadeGray(shade) : 0;
  ct.CGContextSetRGBFillColor(ctx, g, g, g, 1);
  ct.CGContextScaleCTM(ctx, s, s);
  // Divided by s because the context is already scaled. In the example above this is (-0.375,
  // 2.5).
  cgPoint at{(o - static_cast<double>(left)) / s, static_cast<double>(bottom) / s};
  ct.CTFontDrawGlyphs(f.native, &glyphID, &at, 1, ctx);
  ct.CGContextRelease(ctx);
  return bitmap{.left = left, .top = top, .w = w, .h = h, .pix = std::move(pix), .color = colored};
}

// Collects into the reused outline_ and returns a copy. A glyph without a path, such as a space,
// gives an empty list.
std::vector<segment> coreText::glyphOutline(cfType font, uint16_t glyph) {
  outline_.segments.clear();
  cfType path = ct.CTFontCreatePathForGlyph(font, glyph, nullptr);
  if (!path) return {};
  ct.CGPathApply(path, &outline_, pathElement);
  ct.CGPathRelease(path);
  return outline_.segments;
}

// The key uses the font's serial and not its CTFont handle, which could be reused after a release.
std::tuple<float, float, bool> coreText::inkInBand(const Font& f, uint32_t glyph, float lo, float hi) {
  bandKey key{f.serial, glyph, lo, hi};
  if (auto it = bands_.find(key); it != bands_.end()) {
    auto [x0, x1] = it->second;
    return {x0, x1, x1 >= x0};
  }
  if (bands_.size() >= 4096) bands_.clear();
  std::vector<segment> outline = glyphOutline(f.native, static_cast<uint16_t>(glyph));
  extent e = bandX(outline, lo, hi);
  // A band without ink is stored as 1 and 0. The reversed pair makes x1 >= x0 false on a later
  // hit, so the absence is cached too.
  std::array<float, 2> stored = e.ok ? std::array{static_cast<float>(e.xmin), static_cast<float>(e.xmax)}
                                     : std::array{1.0f, 0.0f};
  bands_[key] = stored;
  return {stored[0], stored[1], e.ok};
}

}  // namespace text
