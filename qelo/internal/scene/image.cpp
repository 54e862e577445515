/*
 * Makes and resizes the pixel buffers that image ops draw. The sized constructor and NewImage draw
 * ids from one atomic counter, so images made on different threads never share one. NewImage
 * either takes over the picture's memory or converts it pixel by pixel into zeroed memory.
 */
#include <atomic>

#include "qelo/internal/scene/scene.h"

namespace scene {

namespace {

std::atomic<uint64_t> lastImageID{0};

// Widening before the multiplication keeps large sizes from overflowing int.
size_t pixelBytes(int w, int h) { return size_t(4) * size_t(std::max(w, 0)) * size_t(std::max(h, 0)); }

// Straight to premultiplied as a 16-bit colour pipeline does it, so decoded
// pictures get the bytes the decoders' own compositing would give.
uint8_t premul(uint8_t c, uint8_t a) {
  // Multiplying by 0x101 spreads 0..255 over 0..65535, and the largest product still fits 32 bits.
  // Colour 200 at alpha 128 gives 51400 * 32896 / 65535 = 25800, whose high byte is 100.
  uint32_t c16 = uint32_t(c) * 0x101, a16 = uint32_t(a) * 0x101;
  return uint8_t((c16 * a16 / 0xffff) >> 8);
}

int bytesPerPixel(PixelFormat f) {
  switch (f) {
    case PixelFormat::RGBA:
    case PixelFormat::NRGBA:
      return 4;
    case PixelFormat::RGB:
      return 3;
    case PixelFormat::GrayAlpha:
      return 2;
    case PixelFormat::Gray:
    case PixelFormat::Alpha:
      return 1;
  }
  return 4;
}

void convertPixel(PixelFormat f, const uint8_t* s, uint8_t* d) {
  switch (f) {
    case PixelFormat::RGBA:
      d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = s[3];
      return;
    case PixelFormat::NRGBA:
      d[0] = premul(s[0], s[3]), d[1] = premul(s[1], s[3]), d[2] = premul(s[2], s[3]), d[3] = s[3];
      return;
    case PixelFormat::RGB:
      d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
      return;
    case PixelFormat::Gray:
      d[0] = d[1] = d[2] = s[0], d[3] = 255;
      return;
    case PixelFormat::GrayAlpha:
      d[0] = d[1] = d[2] = premul(s[0], s[1]), d[3] = s[1];
      return;
    case PixelFormat::Alpha:
      // Coverage becomes premultiplied white, so all four channels are equal.
      d[0] = d[1] = d[2] = d[3] = s[0];
      return;
  }
}

}  // namespace

Image::Image(int w, int h) : W(std::max(w, 0)), H(std::max(h, 0)), Pix(pixelBytes(w, h)), id_(++lastImageID) {}

void Image::Resize(int w, int h) {
  W = std::max(w, 0);
  H = std::max(h, 0);
  size_t n = pixelBytes(W, H);
  // Within capacity the memory stays where it is and only bytes past the old size are zeroed; old
  // bytes remain, though a new width shifts them to other pixels.
  if (Pix.capacity() >= n) {
    Pix.resize(n);
  } else {
    Pix = std::vector<uint8_t>(n);
  }
  version_++;
}

std::shared_ptr<Image> NewImage(Picture pic) {
  // std::make_shared cannot reach the private constructor, which this friend function can.
  std::shared_ptr<Image> img(new Image());
  img->id_ = ++lastImageID;
  int w = std::max(pic.Bounds.Dx(), 0), h = std::max(pic.Bounds.Dy(), 0);
  img->W = w;
  img->H = h;
  size_t n = pixelBytes(w, h);
  if (pic.Format == PixelFormat::RGBA && pic.Bounds.Min == Point{} && int64_t(pic.Stride) == 4 * int64_t(w) &&
      pic.Pix.size() >= n) {
    // Cuts off surplus bytes so that Pix holds exactly 4 w h.
    pic.Pix.resize(n);
    img->Pix = std::move(pic.Pix);
    return img;
  }
  img->Pix.assign(n, 0);
  int bpp = bytesPerPixel(pic.Format);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      // Bounds.Min is not added, because Pix already starts at that pixel.
      size_t at = size_t(y) * size_t(std::max(pic.Stride, 0)) + size_t(x) * bpp;
      // A picture shorter than its bounds leaves the missing pixels transparent.
      if (at + bpp > pic.Pix.size()) continue;
      convertPixel(pic.Format, pic.Pix.data() + at, img->Pix.data() + (size_t(y) * w + x) * 4);
    }
  }
  return img;
}

}  // namespace scene
