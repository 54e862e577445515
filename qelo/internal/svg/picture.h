// Renders a document into a straight-alpha picture, as the golden corpus
// keeps it: the svg2png tool writes these pictures and the golden test
// compares with them.
#pragma once

#include <cstdint>
#include <vector>

#include "qelo/internal/svg/svg.h"

namespace svg {

struct pictureOptions {
  int w = 0;
  int h = 0;
  Color current{204, 51, 51, 255};
  bool stretch = false;
  // With rotated set, the view box is fitted into boxW × boxH and turned.
  bool rotated = false;
  double boxW = 0, boxH = 0, degrees = 0;
};

// Un-premultiplied R, G, B, A bytes, rows of exactly 4 × w bytes; whole is
// false when the draw left part of the document out, and left says for
// which limits.
struct picture {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> pix;
  bool whole = true;
  cuts left = 0;
};

// A picture holds at most this many pixels, 8192 × 4096 (128 MiB of RGBA):
// the tool refuses a larger size before anything is allocated.
constexpr int64_t maxPicturePixels = int64_t{1} << 25;

inline bool pictureFits(int w, int h) { return w > 0 && h > 0 && int64_t{w} * h <= maxPicturePixels; }

// o.w × o.h must fit (pictureFits).
inline picture drawPicture(const Doc& doc, const pictureOptions& o) {
  picture img{o.w, o.h, std::vector<uint8_t>(static_cast<size_t>(o.w) * o.h * 4, 0)};
  RGBA dst{img.pix.data(), o.w * 4, {0, 0, o.w, o.h}};
  img.left = doc.draw(dst, o.current,
                      o.rotated ? doc.rotatedMatrix(o.w, o.h, o.boxW, o.boxH, o.degrees) : doc.viewMatrix(o.w, o.h, o.stretch));
  img.whole = img.left == 0;
  for (size_t i = 0; i < img.pix.size(); i += 4) {
    uint32_t a = img.pix[i + 3];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; c++) img.pix[i + c] = static_cast<uint8_t>((img.pix[i + c] * 255u + a / 2) / a);
  }
  return img;
}

}  // namespace svg
