/*
 * Converts colours between encoded sRGB, linear light, Oklab and Oklch, and maps those a display
 * space cannot show. Map is built on the rest: it turns Oklch into linear components with toSpace,
 * and if they fall outside 0..1 it searches for a lower chroma. At each step it clips a candidate,
 * takes it back to Oklab with fromSpace and measures how far it moved. Display P3 is reached
 * through linear sRGB in both directions, with components allowed to be negative or above 1 on the
 * way.
 */
#include "qelo/internal/gamut/gamut.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qelo/internal/gamut/gamut_internal.h"

namespace gamut {

namespace {

constexpr int kDisplayP3 = 1;
// CSS Color 4: the just-noticeable difference in Oklab and the chroma resolution.
constexpr double kJND = 0.02;
// Used both for the width at which the chroma search ends and for how close to kJND a difference
// must come to be accepted early.
constexpr double kEpsilon = 0.0001;
// Slack for rounding in the matrices, so that white or a pure primary is not taken for out of
// gamut. Because of it, colours that pass inGamut are still clamped.
constexpr double kTolerance = 0.00001;

bool inGamut(const RGB& c) {
  auto in = [](double v) { return v >= -kTolerance && v <= 1 + kTolerance; };
  return in(c.r) && in(c.g) && in(c.b);
}

RGB clamped(const RGB& c) { return {std::clamp(c.r, 0.0, 1.0), std::clamp(c.g, 0.0, 1.0), std::clamp(c.b, 0.0, 1.0)}; }

}  // namespace

double Decode(double c) {
  // The curve works on the magnitude and puts the sign back, since pow of a negative base with a
  // fractional exponent is NaN.
  double a = std::abs(c);
  if (a <= 0.04045) return c / 12.92;
  return std::copysign(std::pow((a + 0.055) / 1.055, 2.4), c);
}

double Encode(double c) {
  double a = std::abs(c);
  if (a <= 0.0031308) return c * 12.92;
  return std::copysign(1.055 * std::pow(a, 1 / 2.4) - 0.055, c);
}

Lab Oklab(double r, double g, double b) {
  // cbrt takes negative values, which colours outside sRGB can produce here.
  double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

RGB LinearSRGB(double L, double a, double b) {
  double l = L + 0.3963377774 * a + 0.2158037573 * b;
  double m = L - 0.1055613458 * a - 0.0638541728 * b;
  double s = L - 0.0894841775 * a - 1.2914855480 * b;
  l = l * l * l, m = m * m * m, s = s * s * s;
  return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
          -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

Lch Oklch(double L, double a, double b) {
  double h = std::atan2(b, a) * 180 / std::numbers::pi;
  // atan2 answers -180 to 180 degrees, so a = 0, b = -0.1 gives -90 and becomes 270.
  if (h < 0) h += 360;
  return {L, std::hypot(a, b), h};
}

RGB toSpace(int space, double L, double a, double b) {
  RGB c = LinearSRGB(L, a, b);
  if (space != kDisplayP3) return c;
  // Each row sums to about 1, so white stays white.
  return {0.8224621 * c.r + 0.177538 * c.g, 0.0331941 * c.r + 0.9668058 * c.g,
          0.0170827 * c.r + 0.0723974 * c.g + 0.9105199 * c.b};
}

Lab fromSpace(int space, double r, double g, double b) {
  if (space == kDisplayP3) {
    double sr = 1.2249401 * r - 0.2249404 * g;
    double sg = -0.0420569 * r + 1.0420571 * g;
    double sb = -0.0196376 * r - 0.0786361 * g + 1.0982735 * b;
    // Assigned only after all three rows are computed, since each row reads the old components.
    r = sr, g = sg, b = sb;
  }
  return Oklab(r, g, b);
}

RGB Map(int space, double L, double C, double h) {
  // A NaN lightness would slip past both ends and come out as NaN components.
  if (std::isnan(L)) L = 0;
  if (L >= 1) return {1, 1, 1};
  if (L <= 0) return {0, 0, 0};
  // Written as a negated comparison so that NaN becomes 0 along with negative chroma.
  if (!(C > 0)) C = 0;
  if (C > 1) C = 1;
  if (!std::isfinite(h)) h = 0;
  double theta = h * std::numbers::pi / 180;
  double cosT = std::cos(theta), sinT = std::sin(theta);

  RGB original = toSpace(space, L, C * cosT, C * sinT);
  if (inGamut(original)) return clamped(original);

  RGB clipped;
  // Clips the colour at a chroma and answers how far clipping moved it in Oklab.
  auto clip = [&](double chroma) {
    // Measured against the colour at this same chroma, not the original one, so the result is the
    // cost of clipping alone. The call also leaves its colour in clipped.
    double a = chroma * cosT, b = chroma * sinT;
    clipped = clamped(toSpace(space, L, a, b));
    Lab back = fromSpace(space, clipped.r, clipped.g, clipped.b);
    return std::sqrt((back.L - L) * (back.L - L) + (back.a - a) * (back.a - a) + (back.b - b) * (back.b - b));
  };

  if (clip(C) < kJND) return clipped;
  double min = 0, max = C;
  // True while min is known to be inside the gamut. Such midpoints raise min without any clipping;
  // once a clipped colour has been accepted, the gamut test is skipped and deltaE alone decides.
  bool minInGamut = true;
  // Halving a chroma range of at most 1 gets below 0.0001 within 14 steps.
  while (max - min > kEpsilon) {
    double chroma = (min + max) / 2;
    if (minInGamut && inGamut(toSpace(space, L, chroma * cosT, chroma * sinT))) {
      min = chroma;
      continue;
    }
    double deltaE = clip(chroma);
    if (deltaE < kJND) {
      // Just under the limit, for example 0.01995 against 0.02, is close enough; more chroma would
      // soon be visible. A smaller difference leaves room, so min moves up.
      if (kJND - deltaE < kEpsilon) return clipped;
      minInGamut = false;
      min = chroma;
    } else {
      max = chroma;
    }
  }
  return clipped;
}

}  // namespace gamut
