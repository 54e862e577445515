/*
 * Works out an op's colour at a point and composites colours onto rows of pixels. newPainter
 * converts the op's colours once, and painter::at then reads only that prepared state, so it can
 * be called for points in any order. Oklab gradients go through the conversion helpers both ways:
 * oklab when the painter is built, fromOklab at each sampled point. Spans of one colour are
 * blended with integers, while coverage given per channel is blended in float.
 */
#include "qelo/internal/raster/paint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace raster {

namespace {

colorF mix(const colorF& a, const colorF& b, float t) {
  return {a[0] * (1 - t) + b[0] * t, a[1] * (1 - t) + b[1] * t, a[2] * (1 - t) + b[2] * t, a[3] * (1 - t) + b[3] * t};
}

float cbrt64(float v) { return float(std::cbrt(double(v))); }

}  // namespace

// Input at or below the threshold, including negatives, takes the linear segment, so pow gets no
// negative base; toSRGB is guarded the same way.
float toLinear(float v) {
  if (v <= 0.04045f) return v / 12.92f;
  return float(std::pow(double((v + 0.055f) / 1.055f), 2.4));
}

float toSRGB(float v) {
  if (v <= 0.0031308f) return v * 12.92f;
  return 1.055f * float(std::pow(double(v), 1.0 / 2.4)) - 0.055f;
}

std::array<float, 3> oklab(const scene::Color& c) {
  float r = toLinear(float(c.R) / 255), g = toLinear(float(c.G) / 255), b = toLinear(float(c.B) / 255);
  float l = cbrt64(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  float m = cbrt64(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  float s = cbrt64(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
          1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
          0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

// Cubing undoes the cube roots taken in oklab. Mixed colours can leave the sRGB range, so results
// may fall outside 0..1 and painter::at clamps them.
std::array<float, 3> fromOklab(float L, float a, float b) {
  float l = L + 0.3963377774f * a + 0.2158037573f * b;
  float m = L - 0.1055613458f * a - 0.0638541728f * b;
  float s = L - 0.0894841775f * a - 1.2914855480f * b;
  l = l * l * l;
  m = m * m * m;
  s = s * s * s;
  return {toSRGB(4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s),
          toSRGB(-1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s),
          toSRGB(-0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s)};
}

painter newPainter(const scene::Op& op, float opacity) {
  painter p;
  p.c1 = op.Color.Premul(opacity);
  p.c2 = op.Color2.Premul(opacity);
  p.kind = op.Paint;
  p.grad = op.Gradient;
  p.ox = op.Rect.X;
  p.oy = op.Rect.Y;
  if (p.kind == scene::PaintOklab) {
    std::array<float, 3> l1 = oklab(op.Color), l2 = oklab(op.Color2);
    for (int i = 0; i < 3; i++) {
      // Weighted by alpha, opacity included, so a transparent end adds no hue: halfway from opaque
      // red to transparent blue, the sum divided by its alpha is still red's Lab.
      p.lab1[i] = l1[i] * p.c1[3];
      p.lab2[i] = l2[i] * p.c2[3];
    }
  }
  return p;
}

colorF painter::at(float x, float y) const {
  if (plain()) return c1;
  if (kind == scene::PaintStripes) {
    float period = grad[3], width = grad[2];
    // A stripe pattern needs a period; without one it is plain Color.
    if (!(period > 0)) return c1;
    float s = (x - ox) * grad[0] + (y - oy) * grad[1];
    // Using floor keeps the phase in 0..period left of the origin too: s = -1 with period 10 gives
    // 9, not -1.
    float phase = s - std::floor(s / period) * period;
    // Signed distance to the nearest band, negative inside; the last term reaches the next
    // repeat's start. Width 4, period 10, phase 9.75: min(5.75, 0.25) = 0.25, so k = 0.25.
    float d = std::min(std::max(-phase, phase - width), period - phase);
    float k = scene::Clamp01(0.5f - d);
    return {c1[0] * k + c2[0] * (1 - k), c1[1] * k + c2[1] * (1 - k), c1[2] * k + c2[2] * (1 - k),
            c1[3] * k + c2[3] * (1 - k)};
  }
  float ddx = grad[2] - grad[0], ddy = grad[3] - grad[1];
  float L = ddx * ddx + ddy * ddy;
  // Coinciding end points leave t at 0, which is the first colour.
  float t = L > 0 ? scene::Clamp01(((x - grad[0]) * ddx + (y - grad[1]) * ddy) / std::max(L, 0.0001f)) : 0;
  if (kind == scene::PaintGradient) return mix(c1, c2, t);
  float a = c1[3] * (1 - t) + c2[3] * t;
  // Returns before the division by a below.
  if (a <= 0) return {0, 0, 0, 0};
  float lab[3];
  for (int i = 0; i < 3; i++) lab[i] = (lab1[i] * (1 - t) + lab2[i] * t) / a;
  std::array<float, 3> rgb = fromOklab(lab[0], lab[1], lab[2]);
  // Clamped before multiplying by a, so no channel exceeds alpha.
  return {scene::Clamp01(rgb[0]) * a, scene::Clamp01(rgb[1]) * a, scene::Clamp01(rgb[2]) * a, a};
}

// Covers from up to but not including to; neither is clipped here, so the caller must keep both
// within the row.
void blendSpan(uint8_t* row, int from, int to, const colorF& c, float k) {
  float a = c[3] * k;
  if (to <= from || !(a > 0)) return;
  uint8_t sb = q(c[2] * k), sg = q(c[1] * k), sr = q(c[0] * k);
  uint32_t sa = a >= 1 ? 255 : uint32_t(a * 255 + 0.5f);
  uint8_t* p = row + size_t(from) * 4;
  size_t n = size_t(to - from) * 4;
  // Also reached by alphas that merely round to 255, where inv would be 0 and the old pixel would
  // add nothing.
  if (sa == 255) {
    const uint8_t px[4] = {sb, sg, sr, 255};
    fillPixels(p, px, size_t(to - from));
    return;
  }
  const uint32_t s[4] = {sb, sg, sr, sa};
  uint32_t inv = 255 - sa;
  size_t i = 0;
#ifdef __SSE2__
  // Four pixels at a time in 16-bit lanes: p * inv + 128 plus its high byte
  // stays below 65536, and the saturating pack is the min with 255.
  {
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(128);
    const __m128i inv16 = _mm_set1_epi16(int16_t(inv));
    const __m128i src = _mm_setr_epi16(int16_t(sb), int16_t(sg), int16_t(sr), int16_t(sa), int16_t(sb), int16_t(sg),
                                       int16_t(sr), int16_t(sa));
    auto two = [&](__m128i d) {
      __m128i t = _mm_add_epi16(_mm_mullo_epi16(d, inv16), round);
      return _mm_add_epi16(src, _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8));
    };
    // Leaves at most three pixels to the loop below, which continues from the same i and rounds
    // identically.
    for (; i + 16 <= n; i += 16) {
      __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      __m128i lo = two(_mm_unpacklo_epi8(px, zero)), hi = two(_mm_unpackhi_epi8(px, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi16(lo, hi));
    }
  }
#endif
  for (; i < n; i += 4) {
    for (int ch = 0; ch < 4; ch++) p[i + ch] = uint8_t(std::min<uint32_t>(255, s[ch] + div255(p[i + ch] * inv)));
  }
}

// Each channel has its own coverage, ordered r, g, b while p is B, G, R, A, hence the crossed
// indices. The single alpha byte takes the mean: coverage 1, 0, 0 over a clear pixel gives alpha
// 85.
void blendSubpixel(uint8_t* p, const std::array<float, 3>& rgb, const std::array<float, 3>& cov, float f) {
  float kr = cov[0] * f, kg = cov[1] * f, kb = cov[2] * f;
  float m = (kr + kg + kb) / 3;
  p[0] = q(float(p[0]) / 255 * (1 - kb) + rgb[2] * kb);
  p[1] = q(float(p[1]) / 255 * (1 - kg) + rgb[1] * kg);
  p[2] = q(float(p[2]) / 255 * (1 - kr) + rgb[0] * kr);
  p[3] = q(float(p[3]) / 255 * (1 - m) + m);
}

}  // namespace raster
