// A BMP reader: uncompressed pictures of 1, 2, 4, 8, 16, 24 and 32 bits per
// pixel, palettes, bit-field masks (from the header or after it), rows stored
// bottom-up or top-down. Every offset is checked against the data first.
#include <algorithm>
#include <array>
#include <bit>

#include "base/format.h"
#include "qelo/ui/bitmap.h"

namespace ui {

namespace {

constexpr uint64_t maxBmpPixels = uint64_t(1) << 26;
constexpr uint32_t biRGB = 0, biBitFields = 3, biAlphaBitFields = 6;

uint32_t le16(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// One channel's bit field: where it sits and how to widen it to 8 bits.
struct field {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  explicit field(uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    max = m >> shift;
  }
  uint8_t of(uint32_t px) const {
    if (max == 0) return 0;
    return uint8_t((uint64_t((px & mask) >> shift) * 255 + max / 2) / max);
  }
};

struct header {
  int64_t w = 0, h = 0;
  bool topDown = false;
  uint32_t bpp = 0, compression = 0, colours = 0;
  uint64_t pixels = 0;    // offset of the pixel rows
  uint64_t palette = 0;   // offset of the palette
  uint32_t entry = 4;     // bytes per palette entry
  std::array<uint32_t, 4> masks{};  // red, green, blue, alpha
  bool alpha = false;     // whether masks[3] is to be read
};

base::Error bad(const char* what) { return base::NewError(std::string("bmp: ") + what); }

base::Result<header> readHeader(std::span<const uint8_t> d) {
  const uint64_t n = d.size();
  if (n < 18) return bad("truncated header");
  header hd;
  hd.pixels = le32(&d[10]);
  const uint64_t size = le32(&d[14]);
  if (size < 12 || 14 + size > n) return bad("truncated header");
  const uint8_t* p = &d[14];
  if (size == 12) {  // the oldest header: 16-bit sizes, 3-byte palette entries
    hd.w = le16(p + 4);
    hd.h = int16_t(le16(p + 6));
    hd.bpp = le16(p + 10);
    hd.entry = 3;
  } else {
    if (size < 40) return bad("unsupported header");
    hd.w = int32_t(le32(p + 4));
    hd.h = int32_t(le32(p + 8));
    hd.bpp = le16(p + 14);
    hd.compression = le32(p + 16);
    hd.colours = le32(p + 32);
  }
  hd.palette = 14 + size;
  if (hd.h < 0) {
    hd.topDown = true;
    hd.h = -hd.h;
  }
  if (hd.w <= 0 || hd.h <= 0) return bad("invalid size");
  switch (hd.bpp) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    default: return bad("unsupported bit depth");
  }
  if (hd.compression == biBitFields || hd.compression == biAlphaBitFields) {
    if (hd.bpp != 16 && hd.bpp != 32) return bad("bit fields need 16 or 32 bits per pixel");
    const bool withAlpha = hd.compression == biAlphaBitFields || size >= 56;
    // Version 2 and later headers hold the masks; the first info header is
    // followed by them.
    uint64_t at = size >= 52 ? 14 + 40 : 14 + size;
    uint64_t count = withAlpha ? 4 : 3;
    if (at + 4 * count > n) return bad("truncated bit fields");
    for (uint64_t i = 0; i < count; ++i) hd.masks[i] = le32(&d[at + 4 * i]);
    hd.alpha = withAlpha && hd.masks[3] != 0;
    if (size < 52) hd.palette = at + 4 * count;
  } else if (hd.compression == biRGB) {
    if (hd.bpp == 16) hd.masks = {0x7C00, 0x03E0, 0x001F, 0};
    if (hd.bpp == 32) hd.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  } else {
    return bad("unsupported compression");
  }
  return hd;
}

}  // namespace

base::Result<scene::Picture> decodeBMP(std::span<const uint8_t> d) {
  base::Result<header> r = readHeader(d);
  if (!r.ok()) return r.error();
  const header& hd = *r;
  const uint64_t n = d.size(), w = uint64_t(hd.w), h = uint64_t(hd.h);
  if (w * h > maxBmpPixels) return base::Errorf("bmp: image too large: %dx%d", hd.w, hd.h);
  const uint64_t rowBytes = (w * hd.bpp + 31) / 32 * 4;
  if (hd.pixels > n || rowBytes * h > n - hd.pixels) return bad("truncated pixel data");

  std::vector<std::array<uint8_t, 4>> palette;
  if (hd.bpp <= 8) {
    uint64_t count = hd.colours ? std::min<uint64_t>(hd.colours, uint64_t(1) << hd.bpp) : uint64_t(1) << hd.bpp;
    count = std::min(count, (std::max(hd.pixels, hd.palette) - hd.palette) / hd.entry);
    if (count == 0) return bad("missing palette");
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* e = &d[hd.palette + i * hd.entry];
      palette.push_back({e[2], e[1], e[0], 255});
    }
  }
  const field red(hd.masks[0]), green(hd.masks[1]), blue(hd.masks[2]), alpha(hd.alpha ? hd.masks[3] : 0);

  scene::Picture pic;
  try {
    pic.Pix.resize(size_t(w * h * 4));
  } catch (const std::bad_alloc&) {
    return base::Errorf("bmp: image too large: %dx%d", hd.w, hd.h);
  }
  pic.Bounds = scene::Pixels(0, 0, int(w), int(h));
  pic.Stride = int(w * 4);
  pic.Format = hd.alpha ? scene::PixelFormat::NRGBA : scene::PixelFormat::RGBA;
  for (uint64_t y = 0; y < h; ++y) {
    const uint8_t* row = &d[hd.pixels + (hd.topDown ? y : h - 1 - y) * rowBytes];
    uint8_t* out = pic.Pix.data() + y * w * 4;
    for (uint64_t x = 0; x < w; ++x, out += 4) {
      if (hd.bpp <= 8) {
        uint32_t bits = uint32_t(x * hd.bpp);
        uint32_t k = (row[bits / 8] >> (8 - hd.bpp - bits % 8)) & ((1u << hd.bpp) - 1);
        // An index past the palette shows black, as most readers do.
        std::array<uint8_t, 4> c = k < palette.size() ? palette[k] : std::array<uint8_t, 4>{0, 0, 0, 255};
        std::copy(c.begin(), c.end(), out);
        continue;
      }
      if (hd.bpp == 24) {
        const uint8_t* p = row + 3 * x;
        out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255;
        continue;
      }
      uint32_t px = hd.bpp == 16 ? le16(row + 2 * x) : le32(row + 4 * x);
      out[0] = red.of(px), out[1] = green.of(px), out[2] = blue.of(px);
      out[3] = hd.alpha ? alpha.of(px) : 255;
    }
  }
  return pic;
}

}  // namespace ui
