// ui::Color: an 8-bit sRGB colour with straight alpha, and optionally the
// extended-range sRGB value of a colour outside the sRGB gamut. The 8-bit
// channels always hold a drawable fallback; wide targets read the rest.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "qelo/internal/scene/scene.h"

namespace ui {

// Three extended-range sRGB components in fixed point, q / 8192 each.
struct wideRGB {
  std::array<int16_t, 3> q{};

  bool ok() const { return q[0] != 0 || q[1] != 0 || q[2] != 0; }
  std::array<float, 3> rgb() const;
  friend bool operator==(const wideRGB&, const wideRGB&) = default;
};

struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  wideRGB wide;

  // The alpha multiplied by a.
  Color Alpha(float a) const;
  // t of the way from this colour to d, t held to 0..1.
  Color Mix(Color d, float t) const;
  // This colour composited over the backdrop d; the result has d's alpha.
  Color Over(Color d) const;
  // The 8-bit fallback alone.
  Color SRGB() const { return Color{R, G, B, A}; }

  Color gray() const;
  scene::Color scene() const { return scene::Color{R, G, B, A}; }
  std::array<float, 3> extended() const;
  // The wide components and alpha, when the colour is wide and not clear.
  bool wideRGBA(std::array<float, 4>& out) const;

  friend bool operator==(const Color&, const Color&) = default;
};

// A colour left at its zero value, as a theme entry or background never set.
inline bool isUnset(Color c) { return c == Color{}; }

// The plain colour (r, g, b) with alpha a in 0..1.
Color RGBA(uint8_t r, uint8_t g, uint8_t b, float a);
// The colour of a hex string; panics on a malformed one.
Color Hex(std::string_view s);

// A colour from "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (the "#" optional).
base::Result<Color> parseHex(std::string_view text);
// The value of a hex digit, or -1.
int hexDigit(char ch);
uint8_t alphaByte(float a);

// Wide colours (widecolor.cpp).
Color fromWide(float r, float g, float b);
int16_t toWide(float x);
Color mixWide(const Color& c, const Color& d, float t);
scene::WideColors wideSet(const Color& color, const Color& color2, const Color& border);

}  // namespace ui
