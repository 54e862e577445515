/*
 * Converts texels between their stored bytes and four floats for shader code that runs on the CPU.
 * Read and Write find a texel by row stride and pixel size, then switch on the format for the
 * channel order. The msl functions build on Read: they accept a null texture, and bilinear
 * sampling leaves the edges to Read's clamping.
 */
#include "qelo/internal/gpu/cpuexec/texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qelo/internal/gpu/cpuexec/shim.h"

namespace cpuexec {

namespace {

float unorm(uint8_t b) { return float(b) / 255; }

uint8_t toUnorm(float v) {
  // Written as a negation so that NaN also gives 0 and never reaches the integer conversion; 0.5
  // gives 128.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return uint8_t(int(v * 255 + 0.5f));
}

}  // namespace

int BytesPerPixel(Format f) {
  switch (f) {
    case Format::R8Unorm:
      return 1;
    case Format::RGBA8Unorm:
    case Format::BGRA8Unorm:
      return 4;
    case Format::RGBA16Float:
      return 8;
    default:
      return 0;
  }
}

std::array<float, 4> TextureView::Read(int x, int y) const {
  if (!Valid()) return {0, 0, 0, 0};
  x = std::clamp(x, 0, w - 1);
  y = std::clamp(y, 0, h - 1);
  const uint8_t* p = pix + int64_t(y) * stride + int64_t(x) * BytesPerPixel(format);
  switch (format) {
    case Format::R8Unorm:
      return {unorm(p[0]), 0, 0, 1};
    case Format::RGBA8Unorm:
      return {unorm(p[0]), unorm(p[1]), unorm(p[2]), unorm(p[3])};
    case Format::BGRA8Unorm:
      return {unorm(p[2]), unorm(p[1]), unorm(p[0]), unorm(p[3])};
    case Format::RGBA16Float: {
      _Float16 h[4];
      // Copied rather than cast, because pix and stride need not be aligned for a 16-bit float.
      std::memcpy(h, p, sizeof h);
      return {float(h[0]), float(h[1]), float(h[2]), float(h[3])};
    }
    default:
      return {0, 0, 0, 0};
  }
}

void TextureView::Write(int x, int y, const std::array<float, 4>& c) const {
  // Unlike Read, a position outside is dropped, so a stray write cannot change an edge texel.
  if (!Valid() || x < 0 || y < 0 || x >= w || y >= h) return;
  uint8_t* p = pix + int64_t(y) * stride + int64_t(x) * BytesPerPixel(format);
  switch (format) {
    case Format::R8Unorm:
      p[0] = toUnorm(c[0]);
      return;
    case Format::RGBA8Unorm:
      p[0] = toUnorm(c[0]), p[1] = toUnorm(c[1]), p[2] = toUnorm(c[2]), p[3] = toUnorm(c[3]);
      return;
    case Format::BGRA8Unorm:
      p[0] = toUnorm(c[2]), p[1] = toUnorm(c[1]), p[2] = toUnorm(c[0]), p[3] = toUnorm(c[3]);
      return;
    case Format::RGBA16Float: {
      _Float16 h[4] = {_Float16(c[0]), _Float16(c[1]), _Float16(c[2]), _Float16(c[3])};
      std::memcpy(p, h, sizeof h);
      return;
    }
    default:
      return;
  }
}

namespace msl {

float4 readTexel(const TextureView* t, int x, int y) {
  if (!t) return float4(0.0f);
  std::array<float, 4> c = t->Read(x, y);
  return {c[0], c[1], c[2], c[3]};
}

float4 sampleBilinear(const TextureView* t, float2 uv) {
  if (!t || !t->Valid()) return float4(0.0f);
  // Texel centres lie at half positions: with w = 4, uv.x = 0.5 gives u = 1.5, an even mix of
  // columns 1 and 2.
  float u = uv.x * float(t->w) - 0.5f, v = uv.y * float(t->h) - 0.5f;
  if (!std::isfinite(u) || !std::isfinite(v)) return float4(0.0f);
  float fu = std::floor(u), fv = std::floor(v);
  float tx = u - fu, ty = v - fv;
  // The clamp keeps the conversion within int range. At -1 both columns read as column 0, and at w
  // both read as w - 1, so the edge colour extends outwards.
  int x0 = int(std::clamp(fu, -1.0f, float(t->w))), y0 = int(std::clamp(fv, -1.0f, float(t->h)));
  std::array<float, 4> a = t->Read(x0, y0), b = t->Read(x0 + 1, y0), c = t->Read(x0, y0 + 1),
                       d = t->Read(x0 + 1, y0 + 1);
  float4 out;
  for (int i = 0; i < 4; i++) {
    float top = a[size_t(i)] * (1 - tx) + b[size_t(i)] * tx;
    float bottom = c[size_t(i)] * (1 - tx) + d[size_t(i)] * tx;
    out.ref(i) = top * (1 - ty) + bottom * ty;
  }
  return out;
}

}  // namespace msl
}  // namespace cpuexec
