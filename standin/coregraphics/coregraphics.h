// CoreGraphics as the stand-in keeps it for text: bitmap contexts over the
// caller's memory (8-bit coverage, or premultiplied RGBA bytes in R, G, B, A
// order), the few drawing states that glyph drawing honours, and paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "standin/coretext/coretext.h"

namespace standin {

struct ColorSpaceObj : Object {
  std::string name;  // the name it was made with; empty for the device space
  bool srgb = false;
  static Class klass;
};

struct ContextObj : Object {
  uint8_t* data = nullptr;  // the caller's
  int64_t w = 0;
  int64_t h = 0;
  int64_t bytesPerRow = 0;
  bool alphaOnly = false;
  id colorSpace = nullptr;  // retained; nil for alpha only
  bool antialias = true;
  bool smoothFonts = false;
  bool allowSubpixelPositioning = true;
  bool subpixelPositioning = false;
  bool allowSubpixelQuantization = true;
  bool subpixelQuantization = false;
  double fill[4] = {0, 0, 0, 1};  // straight R, G, B, A
  double sx = 1;
  double sy = 1;
  ~ContextObj();
  static Class klass;
};

// Source-over of coverage (0..255) in the fill colour onto one pixel, and of
// one premultiplied R, G, B, A pixel (bytes) scaled by a coverage.
void blendCoverage(ContextObj* c, int64_t x, int64_t row, unsigned coverage);
void blendPremultiplied(ContextObj* c, int64_t x, int64_t row, const double rgba[4]);

// Draws one glyph with its origin at a device position (x right, y up from
// the bottom edge), with the context's antialiasing and font smoothing.
void drawOutlineGlyph(ContextObj* c, FontObj* f, uint16_t glyph, double x, double yUp);
// Draws a glyph of a face's colour bitmap strikes; false when it has none.
bool drawBitmapGlyph(ContextObj* c, FontObj* f, uint16_t glyph, double x, double yUp);

void declarePathClass();

}  // namespace standin
