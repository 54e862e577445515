// Reading and writing PNG files as un-premultiplied 8-bit R, G, B, A pixels,
// for golden images and for tools that render to pictures.
//
//   testsupport::RGBAImage img{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
//   base::Error err = testsupport::WritePNG("/tmp/two.png", img);
//   base::Result<testsupport::RGBAImage> back = testsupport::ReadPNG("/tmp/two.png");
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"

namespace testsupport {

// Un-premultiplied R, G, B, A bytes, rows of exactly 4 × W bytes.
struct RGBAImage {
  int W = 0;
  int H = 0;
  std::vector<uint8_t> Pix;
};

// Any PNG, converted to 8-bit RGBA.
base::Result<RGBAImage> ReadPNG(const std::string& path);
// An error when Pix does not hold 4 × W × H bytes or a side is not positive.
base::Error WritePNG(const std::string& path, const RGBAImage& img);

}  // namespace testsupport
