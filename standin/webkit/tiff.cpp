// Baseline TIFF of straight RGBA rows, as an image's TIFFRepresentation.
#include "standin/appkit/pasteboard.h"
#include "standin/webkit/webkit.h"

namespace standin {

std::vector<uint8_t> tiffOfRGBA(int width, int height, const std::vector<uint8_t>& rgba) {
  return encodeTIFF(RGBARows{width, height, rgba});
}

}  // namespace standin
