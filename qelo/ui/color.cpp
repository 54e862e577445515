// Colour arithmetic on the 8-bit channels: every result is rounded by
// truncating value + 0.5 in float32, so the same inputs give the same bytes
// on every target.
#include "qelo/ui/color.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/strings.h"

namespace ui {

namespace {

uint8_t roundByte(float v) { return uint8_t(std::trunc(v + 0.5f)); }

}  // namespace

std::array<float, 3> wideRGB::rgb() const {
  constexpr float step = 1.0f / 8192;
  return {q[0] * step, q[1] * step, q[2] * step};
}

int hexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

base::Result<Color> parseHex(std::string_view text) {
  // Owns the characters that s views, so it must live as long as s.
  const std::string trimmed = base::TrimSpace(text);
  std::string_view s = trimmed;
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  // Quotes the argument untrimmed, so the message shows what the caller passed.
  auto bad = [&] { return base::Errorf("ui: invalid color %q", std::string(text)); };
  std::array<int, 8> d{};
  size_t n = 0;
  for (char ch : s) {
    // Tested before the store below, which keeps n inside d.
    if (n == d.size()) return bad();  // too long, whatever follows
    int v = hexDigit(ch);
    if (v < 0) return bad();
    d[n++] = v;
  }
  auto pair = [&](int i) { return uint8_t(d[i] * 16 + d[i + 1]); };
  switch (n) {
    case 3:
    case 4:
      // A digit times 17 repeats it: A is 10, and 170 is AA. Without a fourth digit the colour is
      // opaque.
      return Color{uint8_t(d[0] * 17), uint8_t(d[1] * 17), uint8_t(d[2] * 17), uint8_t(n == 4 ? d[3] * 17 : 255)};
    case 6:
    case 8:
      return Color{pair(0), pair(2), pair(4), n == 8 ? pair(6) : uint8_t(255)};
    default:
      return bad();
  }
}

Color Hex(std::string_view s) {
  base::Result<Color> c = parseHex(s);
  if (!c.ok()) base::Panic(c.error().Text());
  return *c;
}

uint8_t alphaByte(float a) {
  // Written as a negation because a comparison with NaN is false.
  if (!(a > 0)) return 0;  // NaN too
  if (a >= 1) return 255;
  return roundByte(a * 255);
}

Color RGBA(uint8_t r, uint8_t g, uint8_t b, float a) { return Color{r, g, b, alphaByte(a)}; }

Color Color::Alpha(float a) const {
  Color c = *this;
  // Only A changes, so a wide colour keeps its wide components. 128 halved gives 64.
  c.A = alphaByte(A / 255.0f * a);
  return c;
}

Color Color::Mix(Color d, float t) const {
  t = std::max(0.0f, std::min(t, 1.0f));
  auto mix = [t](uint8_t x, uint8_t y) { return roundByte(x * (1 - t) + y * t); };
  if (!wide.ok() && !d.wide.ok()) return Color{mix(R, d.R), mix(G, d.G), mix(B, d.B), mix(A, d.A)};
  Color c = mixWide(*this, d, t);
  // Replaces whatever alpha mixWide produced, so alpha follows the same byte rounding as in a
  // plain mix.
  c.A = mix(A, d.A);
  return c;
}

Color Color::Over(Color d) const {
  // The more opaque this colour, the less of d is mixed in: A = 255 gives t = 0, A = 0 gives t =
  // 1. The alpha mixed along the way is then replaced by d's.
  Color c = Mix(d, 1 - A / 255.0f);
  c.A = d.A;
  return c;
}

// The weights sum to 1, so white stays 255; pure red gives 54.2, hence 54. The wide part is
// dropped.
Color Color::gray() const {
  uint8_t y = roundByte(0.2126f * R + 0.7152f * G + 0.0722f * B);
  return Color{y, y, y, A};
}

std::array<float, 3> Color::extended() const {
  if (wide.ok()) return wide.rgb();
  return {R / 255.0f, G / 255.0f, B / 255.0f};
}

bool Color::wideRGBA(std::array<float, 4>& out) const {
  if (!wide.ok() || A == 0) {
    // Cleared on failure too, so out holds no stale components.
    out = {};
    return false;
  }
  std::array<float, 3> v = wide.rgb();
  out = {v[0], v[1], v[2], A / 255.0f};
  return true;
}

}  // namespace ui
