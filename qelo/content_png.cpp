// Captured pixels to a PNG file.
#include <png.h>

#include <array>
#include <memory>

#include "base/format.h"
#include "qelo/window_internal.h"

namespace qelo {
namespace {

// straight[a][c]: the straight colour of premultiplied component c at alpha a,
// the 16-bit conversion of the common image libraries taken back to 8 bits.
const std::array<std::array<uint8_t, 256>, 256>& straightTable() {
  static const auto* table = [] {
    auto* t = new std::array<std::array<uint8_t, 256>, 256>{};
    for (uint32_t a = 1; a < 256; a++) {
      for (uint32_t c = 0; c < 256; c++) {
        uint32_t v = (c * 0x101 * 0xffff / (a * 0x101)) >> 8;
        (*t)[a][c] = uint8_t(v > 255 ? 255 : v);  // a colour above its alpha is not premultiplied; keep it bright
      }
    }
    return t;
  }();
  return *table;
}

}  // namespace

void unpremultiply(std::vector<uint8_t>& pixels) {
  const auto& table = straightTable();
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    uint8_t a = pixels[i + 3];
    if (a == 255) continue;
    const auto& row = table[a];
    pixels[i] = row[pixels[i]];
    pixels[i + 1] = row[pixels[i + 1]];
    pixels[i + 2] = row[pixels[i + 2]];
  }
}

base::Result<std::vector<uint8_t>> encodePNG(const std::vector<uint8_t>& pixels, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
  if (!png_image_write_to_memory(&image, buffer.get(), &size, 0, pixels.data(), 0, nullptr)) {
    base::Error err = base::Errorf("qelo: cannot encode the window's content as PNG: %s", image.message);
    png_image_free(&image);
    return err;
  }
  return std::vector<uint8_t>(buffer.get(), buffer.get() + size);
}

}  // namespace qelo
