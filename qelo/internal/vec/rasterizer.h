// Antialiased 8-bit coverage masks of paths (lines, quadratic and cubic
// Bézier curves, several subpaths) with the nonzero or even-odd fill rule,
// for the SVG renderer and the widget toolkit's path painting.
//
// Coordinates are float32 mask pixels, origin top-left, y down; pixel (x, y)
// covers [x, x + 1) × [y, y + 1). Each segment adds its exact signed area to
// one float cell per pixel; a mask operation sums every row from the left.
// Keep one rasteriser and reset it for each shape: its memory is reused.
//
//   vec::Rasterizer z;
//   z.Reset(w, h);
//   z.MoveTo(1, 1);
//   z.LineTo(3, 1);
//   z.QuadTo(4, 2, 3, 3);
//   z.LineTo(1, 3);
//   z.Mask(coverage, w);   // closes the open subpath, writes w × h bytes
//
// Degenerate input draws nothing where nothing was added: zero-length and
// horizontal segments, shapes off the mask, and any segment with a NaN or
// infinite coordinate. A buffer too small for the mask stops with base::Panic.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vec {

class Rasterizer {
 public:
  // Sizes the mask and clears every cell; a negative side counts as 0. The pen
  // stays where the last shape left it.
  void Reset(int w, int h);

  // Closes an open subpath, then starts a new one at (x, y).
  void MoveTo(float x, float y);
  // Adds the segment from the pen to (x, y); needs no MoveTo before it.
  void LineTo(float x, float y);
  void QuadTo(float cx, float cy, float x, float y);
  void CubeTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
  // Adds a line back to the open subpath's first point.
  void ClosePath();

  // Close an open subpath, then write row y's w bytes at dst[y * stride].
  // dst must hold (h - 1) * stride + w bytes and stride must be at least w.
  // The cells are kept: the next shape starts with Reset.
  void Mask(std::span<uint8_t> dst, int stride);
  void MaskEvenOdd(std::span<uint8_t> dst, int stride);

 private:
  void addRow(float* row, float x, float xNext, float d);
  void checkMask(std::span<const uint8_t> dst, int stride) const;

  int w_ = 0;
  int h_ = 0;
  std::vector<float> acc_;
  float penX_ = 0;
  float penY_ = 0;
  float firstX_ = 0;
  float firstY_ = 0;
  bool open_ = false;
};

}  // namespace vec
