// Colour conversions between the sRGB encoding, linear light, Oklab and Oklch,
// and gamut mapping of a colour outside sRGB or Display P3 into it, the way
// CSS Color 4 does: lower the Oklch chroma at constant lightness and hue until
// clipping no longer makes a visible difference.
//
// The widget toolkit derives the 8-bit sRGB stand-in of a wide colour so:
//
//   gamut::Lab lab = gamut::Oklab(gamut::Decode(r), gamut::Decode(g), gamut::Decode(b));
//   gamut::Lch lch = gamut::Oklch(lab.L, lab.a, lab.b);
//   gamut::RGB m = gamut::Map(0, lch.L, lch.C, lch.h);   // linear sRGB, each 0..1
//   uint8_t red = uint8_t(gamut::Encode(m.r) * 255 + 0.5);
//
// A target space is an int: 0 sRGB, 1 Display P3, anything else sRGB. Both
// have the D65 white. Every function is pure, in double precision.
#pragma once

namespace gamut {

struct RGB {
  double r, g, b;
};

// Oklab: lightness L (0 black, 1 white) and the opponent axes a and b.
struct Lab {
  double L, a, b;
};

// Oklab in polar form: chroma C and hue h in degrees, 0 to below 360.
struct Lch {
  double L, C, h;
};

// The sRGB transfer curve and its inverse, mirrored around 0 so that the
// negative components of extended sRGB keep their sign.
double Decode(double c);
double Encode(double c);

// Linear sRGB to Oklab and back.
Lab Oklab(double r, double g, double b);
RGB LinearSRGB(double L, double a, double b);

Lch Oklch(double L, double a, double b);

// The Oklch colour's linear components in the space, each within 0..1. A
// lightness at or above 1 is white, at or below 0 (or NaN) black; chroma is
// held to 0..1 and a hue that is not finite counts as 0.
RGB Map(int space, double L, double C, double h);

}  // namespace gamut
