// Bitmaps: decoding with the JPEG orientation, and half-size levels.
#include "qelo/ui/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ui {

namespace {

// Levels deeper than this would halve past a single pixel for any size an
// image can have, so an unbounded ratio stops here.
constexpr int deepestLevel = 40;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace

base::Result<std::shared_ptr<Bitmap>> DecodeBitmap(std::span<const uint8_t> data) {
  base::Result<decodedImage> d = decodeImage(data);
  if (!d.ok()) return d.error();
  std::shared_ptr<scene::Image> img = scene::NewImage(std::move(d->pic));
  if (d->format == "jpeg") {
    if (int o = exifOrientation(data); o > 1) img = orient(*img, o);
  }
  auto b = std::make_shared<Bitmap>();
  b->w = img->W;
  b->h = img->H;
  b->img = std::move(img);
  return b;
}

base::Result<std::shared_ptr<Bitmap>> DecodeBitmap(const std::string& data) {
  return DecodeBitmap(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

void Bitmap::Update(const scene::Picture& pic) {
  std::shared_ptr<scene::Image> next = scene::NewImage(pic);
  fresh = 0;
  if (img && next->W == img->W && next->H == img->H) {
    img->Pix.swap(next->Pix);
    img->Changed();
    return;
  }
  img = std::move(next);
  w = img->W;
  h = img->H;
  levels.clear();
}

std::shared_ptr<scene::Image> Bitmap::smaller(float ratio) {
  if (!(ratio >= 2)) return img;
  size_t n = size_t(ratio >= 0x1p40f ? deepestLevel : std::min(int(std::log2(ratio)), deepestLevel));
  // Start at the deepest level on the way that is still held and current.
  size_t start = std::min(n, fresh);
  while (start > 0 && !(start - 1 < levels.size() && levels[start - 1])) --start;
  std::shared_ptr<scene::Image> src = start > 0 ? levels[start - 1] : img;
  // Levels made here only as steps towards a smaller one are let go once it
  // is made: a large picture shown small would otherwise keep a third more
  // memory than itself in levels nobody draws from. Levels held before stay.
  uint64_t made = 0;  // bit i: level i was made by this call
  for (size_t at = start; at < n; ++at) {
    if (at < levels.size() && levels[at]) {
      if (at >= fresh) {
        halveInto(*levels[at], *src);
        levels[at]->Changed();
      }
    } else {
      if (src->W < 2 && src->H < 2) break;
      if (at == levels.size()) levels.emplace_back();
      levels[at] = halve(*src);
      made |= uint64_t{1} << at;
    }
    fresh = std::max(fresh, at + 1);
    src = levels[at];
  }
  for (size_t at = 0; at < levels.size(); ++at) {
    if ((made >> at & 1) && levels[at] != src) levels[at].reset();
  }
  return src;
}

std::shared_ptr<scene::Image> halve(const scene::Image& src) {
  auto dst = std::make_shared<scene::Image>(std::max((src.W + 1) / 2, 1), std::max((src.H + 1) / 2, 1));
  halveInto(*dst, src);
  return dst;
}

void halveInto(scene::Image& dst, const scene::Image& src) {
  const int W = src.W, H = src.H;
  if (W <= 0 || H <= 0) return;
  const size_t stride = size_t(W) * 4;
  const int pairs = W / 2;  // destination columns whose two source columns both exist
  for (int y = 0; y < dst.H; ++y) {
    const uint8_t* r0 = src.Pix.data() + size_t(std::min(2 * y, H - 1)) * stride;
    const uint8_t* r1 = src.Pix.data() + size_t(std::min(2 * y + 1, H - 1)) * stride;
    uint8_t* d = dst.Pix.data() + size_t(y) * size_t(dst.W) * 4;
    for (int x = 0; x < pairs; ++x) {
      const uint8_t *a = r0 + 8 * x, *b = r1 + 8 * x;
      for (int k = 0; k < 4; ++k) d[4 * x + k] = uint8_t((a[k] + a[k + 4] + b[k] + b[k + 4] + 2) >> 2);
    }
    if (pairs < dst.W) {  // an odd width repeats the last column
      const uint8_t *a = r0 + stride - 4, *b = r1 + stride - 4;
      uint8_t* o = d + 4 * size_t(pairs);
      for (int k = 0; k < 4; ++k) o[k] = uint8_t((2 * a[k] + 2 * b[k] + 2) >> 2);
    }
  }
}

int exifOrientation(std::span<const uint8_t> data) {
  const uint64_t n = data.size();
  if (n < 4 || data[0] != 0xFF || data[1] != 0xD8) return 0;
  for (uint64_t i = 2;;) {
    if (n - i < 4 || data[i] != 0xFF) return 0;
    uint8_t marker = data[i + 1];
    uint64_t len = be16(&data[i + 2]);
    if (marker == 0xDA || len < 2 || i + 2 + len > n) return 0;
    const uint8_t* payload = &data[i + 4];
    if (marker == 0xE1 && len - 2 > 14 && std::memcmp(payload, "Exif\0\0", 6) == 0) {
      return tiffOrientation(std::span<const uint8_t>(payload + 6, len - 8));
    }
    i += 2 + len;
  }
}

int tiffOrientation(std::span<const uint8_t> b) {
  const uint64_t n = b.size();
  if (n < 8) return 0;
  bool little;
  if (b[0] == 'I' && b[1] == 'I') {
    little = true;
  } else if (b[0] == 'M' && b[1] == 'M') {
    little = false;
  } else {
    return 0;
  }
  auto u16 = [&](uint64_t at) {
    return little ? uint32_t(b[at] | b[at + 1] << 8) : uint32_t(b[at] << 8 | b[at + 1]);
  };
  auto u32 = [&](uint64_t at) {
    return little ? uint64_t(u16(at)) | uint64_t(u16(at + 2)) << 16 : uint64_t(u16(at)) << 16 | u16(at + 2);
  };
  uint64_t dir = u32(4);
  if (dir < 8 || dir + 2 > n) return 0;
  uint64_t count = u16(dir);
  for (uint64_t e = 0; e < count; ++e) {
    uint64_t at = dir + 2 + 12 * e;
    if (at + 12 > n) return 0;
    if (u16(at) != 0x0112 || u16(at + 2) != 3) continue;
    uint32_t v = u16(at + 8);
    return v >= 1 && v <= 8 ? int(v) : 0;
  }
  return 0;
}

std::shared_ptr<scene::Image> orient(const scene::Image& src, int o) {
  const int W = src.W, H = src.H;
  const bool swap = o >= 5 && o <= 8;
  auto dst = std::make_shared<scene::Image>(swap ? H : W, swap ? W : H);
  const uint32_t* s = reinterpret_cast<const uint32_t*>(src.Pix.data());
  uint32_t* d = reinterpret_cast<uint32_t*>(dst->Pix.data());
  for (int y = 0; y < dst->H; ++y) {
    for (int x = 0; x < dst->W; ++x) {
      int sx = x, sy = y;
      switch (o) {
        case 2: sx = W - 1 - x; break;
        case 3: sx = W - 1 - x, sy = H - 1 - y; break;
        case 4: sy = H - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = H - 1 - x; break;
        case 7: sx = W - 1 - y, sy = H - 1 - x; break;
        case 8: sx = W - 1 - y, sy = x; break;
        default: break;
      }
      std::memcpy(d + size_t(y) * size_t(dst->W) + size_t(x), s + size_t(sy) * size_t(W) + size_t(sx), 4);
    }
  }
  return dst;
}

}  // namespace ui
