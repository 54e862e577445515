// NSImage as the stand-in keeps it: the pixels of an image read from PNG,
// JPEG, GIF or baseline TIFF data, as 8-bit R, G, B, A, and its size in
// points (its pixels at 72 dpi until it is given another).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "standin/appkit/geometry.h"

namespace standin {

struct Pixels {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> rgba;  // rows of 4 × w bytes, straight alpha
  std::string format;         // "png", "jpeg", "gif" or "tiff"
};

// False for data that is none of the four formats or that is damaged.
bool decodeImage(const uint8_t* data, size_t size, Pixels& out);
bool decodePNG(const uint8_t* data, size_t size, Pixels& out);
bool decodeJPEG(const uint8_t* data, size_t size, Pixels& out);
bool decodeGIF(const uint8_t* data, size_t size, Pixels& out);
bool decodeTIFF(const uint8_t* data, size_t size, Pixels& out);

struct ImageObj : Object {
  Pixels pixels;
  SizeD size;
  bool isTemplate = false;
  static Class klass;
};

// "<w>x<h>" of an image, "none" for nil.
std::string describeImage(id image);

void declareImages();

}  // namespace standin
