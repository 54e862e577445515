// One colour model from op to pixel: every op colour becomes a premultiplied
// float colour (r, g, b, a in 0..1) and meets a B, G, R, A premultiplied
// target pixel by source-over in sRGB-encoded space.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "qelo/internal/scene/scene.h"

namespace raster {

using colorF = std::array<float, 4>;  // premultiplied r, g, b, a

// A float to a byte: 0 at or below 0 (and for NaN), 255 at or above 1.
// Written without branches so that loops of it vectorise.
inline uint8_t q(float v) {
  v = v > 0 ? v : 0;
  v = v < 1 ? v : 1;
  return uint8_t(int(v * 255 + 0.5f));
}

// The exact rounded quotient t / 255 for t in 0..65025.
inline uint32_t div255(uint32_t t) { return (t + 128 + ((t + 128) >> 8)) >> 8; }

// The paint of one op, evaluated per pixel; a plain value built per op.
struct painter {
  scene::Paint kind = scene::PaintSolid;
  colorF c1{};
  colorF c2{};
  std::array<float, 3> lab1{};
  std::array<float, 3> lab2{};
  std::array<float, 4> grad{};
  float ox = 0, oy = 0;

  colorF at(float x, float y) const;
  // Only colour c1 everywhere.
  bool plain() const { return kind == scene::PaintSolid || kind > scene::PaintStripes; }
};

painter newPainter(const scene::Op& op, float opacity);

// Four floats, one per byte of a pixel, in one SSE register: the hot loops
// do per lane exactly what the scalar code does per byte.
using lanes = float __attribute__((vector_size(16)));
using lanesInt = int32_t __attribute__((vector_size(16)));
using lanesByte = uint8_t __attribute__((vector_size(4)));

inline lanes loadPixel(const uint8_t* p) {
#ifdef __SSE2__
  uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  __m128i b = _mm_cvtsi32_si128(int32_t(u));
  __m128i zero = _mm_setzero_si128();
  return lanes(_mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero)));
#else
  lanesByte b;
  std::memcpy(&b, p, 4);
  return __builtin_convertvector(b, lanes);
#endif
}

// q() per lane.
inline void storePixel(uint8_t* p, lanes v) {
  const lanes zero{}, one = zero + 1;
  v = v > zero ? v : zero;
  v = v < one ? v : one;
  lanesInt i = __builtin_convertvector(v * 255 + 0.5f, lanesInt);
#ifdef __SSE2__
  __m128i w = _mm_packs_epi32(__m128i(i), __m128i(i));
  uint32_t u = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
  std::memcpy(p, &u, 4);
#else
  lanesByte b = __builtin_convertvector(i, lanesByte);
  std::memcpy(p, &b, 4);
#endif
}

// Source-over of premultiplied r, g, b, a (in lanes B, G, R, A order) scaled
// by k onto the pixel p, in float.
inline void blendLanes(uint8_t* p, lanes bgra, float k) {
  float a = bgra[3] * k;
  if (!(a > 0)) return;
  storePixel(p, loadPixel(p) / 255 * (1 - a) + bgra * k);
}

// Source-over of c scaled by k onto the pixel p, in float.
inline void blend(uint8_t* p, const colorF& c, float k) { blendLanes(p, lanes{c[2], c[1], c[0], c[3]}, k); }

// Sets count pixels from p to the four bytes px: stores only, where copying
// the pixels already set would read as much as it writes.
inline void fillPixels(uint8_t* p, const uint8_t px[4], size_t count) {
  uint32_t u;
  std::memcpy(&u, px, 4);
  size_t i = 0;
#ifdef __SSE2__
  __m128i four = _mm_set1_epi32(int32_t(u));
  for (; i + 4 <= count; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * 4), four);
#endif
  for (; i < count; i++) std::memcpy(p + i * 4, &u, 4);
}

void blendSpan(uint8_t* row, int from, int to, const colorF& c, float k);
void blendSubpixel(uint8_t* p, const std::array<float, 3>& rgb, const std::array<float, 3>& cov, float f);

float toLinear(float v);
float toSRGB(float v);
std::array<float, 3> oklab(const scene::Color& c);
std::array<float, 3> fromOklab(float L, float a, float b);

}  // namespace raster
