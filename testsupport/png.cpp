/*
 * Converts between PNG files and tightly packed RGBA buffers through libpng's simplified API.
 * Reading takes two steps, so the size from the header can be checked before the pixel buffer is
 * allocated.
 */
#include "testsupport/png.h"

#include <png.h>

#include "base/format.h"

namespace testsupport {

namespace {

// Golden images are small; this keeps a damaged or hostile header from asking for gigabytes.
constexpr uint64_t kMaxBytes = uint64_t(1) << 30;

}  // namespace

base::Result<RGBAImage> ReadPNG(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return base::Errorf("read %s: %s", path, png.message);
  // The product is widened first, since 65536 × 65536 would be 0 in 32 bits. An image of 16384 ×
  // 16384 takes exactly kMaxBytes and still passes.
  uint64_t bytes = uint64_t(png.width) * png.height * 4;
  if (bytes > kMaxBytes) {
    png_image_free(&png);
    return base::Errorf("read %s: %dx%d pixels is too large", path, png.width, png.height);
  }
  png.format = PNG_FORMAT_RGBA;
  RGBAImage img{int(png.width), int(png.height), std::vector<uint8_t>(bytes)};
  if (!png_image_finish_read(&png, nullptr, img.Pix.data(), 0, nullptr)) {
    base::Error err = base::Errorf("read %s: %s", path, png.message);
    png_image_free(&png);
    return err;
  }
  return img;
}

base::Error WritePNG(const std::string& path, const RGBAImage& img) {
  // A side of zero or less makes want 0, which is refused even when Pix is empty too.
  uint64_t want = img.W > 0 && img.H > 0 ? uint64_t(img.W) * uint64_t(img.H) * 4 : 0;
  if (want == 0 || img.Pix.size() != want) {
    return base::Errorf("write %s: a %dx%d image needs %d bytes, not %d", path, img.W, img.H, want, img.Pix.size());
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = png_uint_32(img.W);
  png.height = png_uint_32(img.H);
  png.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&png, path.c_str(), 0, img.Pix.data(), 0, nullptr)) {
    return base::Errorf("write %s: %s", path, png.message);
  }
  return {};
}

}  // namespace testsupport
