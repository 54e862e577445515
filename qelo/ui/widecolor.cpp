// Wide colours: extended-range sRGB kept in fixed point beside an 8-bit
// fallback that gamut mapping chose, and the scene's side table that hands
// them to wide-gamut targets.
#include <cmath>

#include "qelo/internal/gamut/gamut.h"
#include "qelo/ui/color.h"
#include "qelo/ui/paint.h"

namespace ui {

namespace {

// Components within half a 1/256 step of the sRGB range count as inside:
// q from -16 to 8208.
constexpr int16_t insideLow = -16, insideHigh = 8208;

// Rounds to the nearest byte, halves up: 0.5 gives 127.5 + 0.5 = 128. Nothing is clamped here, so
// v must already lie in 0 to 1.
uint8_t encodedByte(double v) { return uint8_t(std::trunc(v * 255 + 0.5)); }

}  // namespace

// 1.0 becomes 8192, so the limits of 32767 either way hold components up to about 4.0. NaN would
// pass both comparisons, hence the finite check in fromWide before it calls this.
int16_t toWide(float x) {
  double q = std::round(double(x) * 8192);  // halves away from zero
  if (q > 32767) q = 32767;
  if (q < -32767) q = -32767;
  return int16_t(q);
}

// Non-finite input gives opaque black. After the rounding only the fixed-point values count, so
// the fallback bytes belong to the very colour that is stored.
Color fromWide(float r, float g, float b) {
  if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b)) return Color{0, 0, 0, 255};
  wideRGB w{{toWide(r), toWide(g), toWide(b)}};
  bool inside = true;
  for (int16_t q : w.q) inside = inside && q >= insideLow && q <= insideHigh;
  std::array<float, 3> x = w.rgb();
  // Such a colour gets no wide part. The clamp takes off the tolerated excess: 8208 / 8192 is
  // about 1.002 and still gives 255.
  if (inside) {
    auto byte = [](float v) { return uint8_t(std::trunc(std::max(0.0f, std::min(v, 1.0f)) * 255 + 0.5f)); };
    return Color{byte(x[0]), byte(x[1]), byte(x[2]), 255};
  }
  gamut::Lab lab = gamut::Oklab(gamut::Decode(x[0]), gamut::Decode(x[1]), gamut::Decode(x[2]));
  gamut::Lch lch = gamut::Oklch(lab.L, lab.a, lab.b);
  gamut::RGB m = gamut::Map(0, lch.L, lch.C, lch.h);
  Color c{encodedByte(gamut::Encode(m.r)), encodedByte(gamut::Encode(m.g)), encodedByte(gamut::Encode(m.b)), 255};
  c.wide = w;
  return c;
}

// Two wide colours can mix to a plain one, as fromWide judges the result afresh. Alpha is not
// mixed: the result is opaque.
Color mixWide(const Color& c, const Color& d, float t) {
  std::array<float, 3> a = c.extended(), b = d.extended();
  float u = 1 - t;
  return fromWide(a[0] * u + b[0] * t, a[1] * u + b[1] * t, a[2] * u + b[2] * t);
}

scene::WideColors wideSet(const Color& color, const Color& color2, const Color& border) {
  scene::WideColors w;
  if (color.wideRGBA(w.Color)) w.Set |= scene::WideColor;
  if (color2.wideRGBA(w.Color2)) w.Set |= scene::WideColor2;
  if (border.wideRGBA(w.Border)) w.Set |= scene::WideBorder;
  return w;
}

// Returns a one-based index; 0 means no entry. Comparing with the last entry alone is enough for a
// run of glyphs in one colour to share it: the first gets 1, and so do the repeats.
uint16_t Painter::addWide(const scene::WideColors& w) {
  std::vector<scene::WideColors>& list = s->Wide;
  size_t n = list.size();
  if (n > 0) {
    const scene::WideColors& last = list[n - 1];
    if (last.Set == w.Set && last.Color == w.Color && last.Color2 == w.Color2 && last.Border == w.Border) {
      return uint16_t(n);
    }
  }
  if (n >= 65535) return 0;  // full: 8-bit colours only from here on
  list.push_back(w);
  return uint16_t(n + 1);
}

uint16_t Painter::wide(const Color& color, const Color& color2, const Color& border) {
  if (!color.wide.ok() && !color2.wide.ok() && !border.wide.ok()) return 0;
  scene::WideColors w = wideSet(color, color2, border);
  if (w.Set == 0) return 0;
  return addWide(w);
}

uint16_t Painter::glyphWide(const Color& c) {
  if (!c.wide.ok() || c.A == 0) return 0;
  return addWide(wideSet(c, Color{}, Color{}));
}

scene::Glyph Painter::glyphQuad(const text::GlyphImage& img, float x, float y, const Color& c) {
  scene::Glyph q;
  q.X = x;
  q.Y = y;
  q.W = img.W;
  q.H = img.H;
  q.U = img.X;
  q.V = img.Y;
  q.UW = img.W;
  q.VH = img.H;
  q.Color = c.scene();
  q.Wide = glyphWide(c);
  return q;
}

}  // namespace ui
