#include <algorithm>
#include <cmath>
#include <cstring>

#include "qelo/internal/raster/band.h"

namespace raster {

namespace {

// Every byte of the pixel scaled by 1 - k, so it stays a premultiplied colour.
void fade(uint8_t* p, float k) {
  for (int i = 0; i < 4; i++) p[i] = q(float(p[i]) / 255 * (1 - k));
}

// Source-over of the colour c at full coverage: where its alpha is exactly
// 1 the pixel below weighs exactly 0, so the result is c whatever lies
// below, and the pixel need not be read. Says whether it was so.
inline bool overFull(uint8_t* p, lanes c) {
  if (c[3] == 1) {
    storePixel(p, c);
    return true;
  }
  blendLanes(p, c, 1);
  return false;
}

// storePixel for four pixels given channel by channel (blue, green, red,
// alpha, each across the four pixels): the same clamp, rounding and bytes.
inline void storeChannels4(uint8_t* p, lanes b, lanes g, lanes r, lanes a) {
#ifdef __SSE2__
  auto ints = [](lanes v) {
    const lanes zero{}, one = zero + 1;
    v = v > zero ? v : zero;
    v = v < one ? v : one;
    return __m128i(__builtin_convertvector(v * 255 + 0.5f, lanesInt));
  };
  __m128i bg = _mm_or_si128(ints(b), _mm_slli_epi32(ints(g), 8));
  __m128i ra = _mm_or_si128(_mm_slli_epi32(ints(r), 16), _mm_slli_epi32(ints(a), 24));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(bg, ra));
#else
  for (int i = 0; i < 4; i++) storePixel(p + 4 * i, lanes{b[i], g[i], r[i], a[i]});
#endif
}

// blendLanes(p + 4 * i, c[i], 1) for four pixels, read and written
// together: per pixel the same steps, so the same bytes. Where a colour has
// no alpha blendLanes leaves its pixel alone; those go one by one.
inline void blendLanes4(uint8_t* p, const lanes c[4]) {
#ifdef __SSE2__
  if (c[0][3] > 0 && c[1][3] > 0 && c[2][3] > 0 && c[3][3] > 0) {
    const __m128i zero = _mm_setzero_si128();
    __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
    lanes below[4] = {lanes(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero))),
                      lanes(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero))),
                      lanes(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero))),
                      lanes(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)))};
    __m128i out[4];
    for (int i = 0; i < 4; i++) {
      const lanes z{}, one = z + 1;
      lanes v = below[i] / 255 * (1 - c[i][3]) + c[i] * 1.0f;
      v = v > z ? v : z;
      v = v < one ? v : one;
      out[i] = __m128i(__builtin_convertvector(v * 255 + 0.5f, lanesInt));
    }
    __m128i w = _mm_packus_epi16(_mm_packs_epi32(out[0], out[1]), _mm_packs_epi32(out[2], out[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), w);
    return;
  }
#endif
  for (int i = 0; i < 4; i++) blendLanes(p + 4 * i, c[i], 1);
}

// painter::at and blend over a run of pixels of a linear gradient, with
// what does not change along the row worked out once. Says whether every
// pixel of the run came out independent of what lay below it.
bool gradientRun(uint8_t* line, int from, int to, float cy, const painter& paint) {
  const std::array<float, 4>& g = paint.grad;
  float ddx = g[2] - g[0], ddy = g[3] - g[1];
  float L = ddx * ddx + ddy * ddy;
  if (!(L > 0)) {
    for (int x = from; x < to; x++) blend(line + int64_t(x) * 4, paint.c1, 1);
    return false;
  }
  float div = std::max(L, 0.0001f);
  float along = (cy - g[1]) * ddy;
  const lanes c1{paint.c1[2], paint.c1[1], paint.c1[0], paint.c1[3]};
  const lanes c2{paint.c2[2], paint.c2[1], paint.c2[0], paint.c2[3]};
  auto mix = [&](float t) { return c1 * (1 - t) + c2 * t; };
  bool independent = true;
  if (ddx == 0) {
    // t is the same all along the row: the x term is a zero, which adds nothing to the row's term.
    lanes c = mix(scene::Clamp01(((float(from) + 0.5f - g[0]) * ddx + along) / div));
    if (c[3] == 1) {
      uint8_t px[4];
      storePixel(px, c);
      fillPixels(line + int64_t(from) * 4, px, size_t(to - from));
      return true;
    }
    const lanes four[4] = {c, c, c, c};
    int x = from;
    for (; x + 4 <= to; x += 4) blendLanes4(line + int64_t(x) * 4, four);
    for (; x < to; x++) blendLanes(line + int64_t(x) * 4, c, 1);
    return false;
  }
  int x = from;
  // Four values of t at once; the clamp in the order of scene::Clamp01, so NaN and -0 stay as they were.
  const lanes zero{}, one = zero + 1;
  for (; x + 4 <= to; x += 4) {
    lanes cx = lanes{float(x), float(x + 1), float(x + 2), float(x + 3)} + 0.5f;
    lanes t = ((cx - g[0]) * ddx + along) / div;
    t = t < zero ? zero : t;
    t = one < t ? one : t;
    // mix for the four pixels, one channel at a time: the same products
    // and sums per channel as mix(t[i]).
    const lanes u = one - t;
    const lanes b = c1[0] * u + c2[0] * t, g = c1[1] * u + c2[1] * t, r = c1[2] * u + c2[2] * t,
                a = c1[3] * u + c2[3] * t;
    if (a[0] == 1 && a[1] == 1 && a[2] == 1 && a[3] == 1) {
      storeChannels4(line + int64_t(x) * 4, b, g, r, a);
      continue;
    }
    const lanes m[4] = {lanes{b[0], g[0], r[0], a[0]}, lanes{b[1], g[1], r[1], a[1]}, lanes{b[2], g[2], r[2], a[2]},
                        lanes{b[3], g[3], r[3], a[3]}};
    if (a[0] < 1 && a[1] < 1 && a[2] < 1 && a[3] < 1) {
      blendLanes4(line + int64_t(x) * 4, m);
      independent = false;
      continue;
    }
    for (int i = 0; i < 4; i++) independent &= overFull(line + int64_t(x + i) * 4, m[i]);
  }
  for (; x < to; x++) {
    independent &= overFull(line + int64_t(x) * 4, mix(scene::Clamp01(((float(x) + 0.5f - g[0]) * ddx + along) / div)));
  }
  return independent;
}

}  // namespace

float dash(const scene::Rect& r, float px, float py, const std::array<float, 4>& widths) {
  float lx = px - r.X, ly = py - r.Y;
  auto norm = [](float d, float w) { return w > 0 ? d / w : 1000000000.0f; };
  float top = norm(ly, widths[0]), right = norm(r.W - lx, widths[1]), bottom = norm(r.H - ly, widths[2]),
        left = norm(lx, widths[3]);
  float pos, length, width;
  if (top <= right && top <= bottom && top <= left) {
    pos = lx, length = r.W, width = widths[0];
  } else if (right <= bottom && right <= left) {
    pos = ly, length = r.H, width = widths[1];
  } else if (bottom <= left) {
    pos = r.W - lx, length = r.W, width = widths[2];
  } else {
    pos = r.H - ly, length = r.H, width = widths[3];
  }
  int n = std::max(1, scene::FloorInt((length / (3 * width) + 1) * 0.5f + 0.5f));
  // n saturates at 2^30 for a hairline width on a long side: the count of
  // dashes and gaps is formed in float, where it cannot overflow.
  float seg = length / (2 * float(n) - 1);
  float k = std::floor(pos / seg);
  float f = pos - k * seg;
  float e = std::min(f, seg - f);
  bool gap = std::fmod(std::fabs(k), 2.0f) == 1;
  return gap ? scene::Clamp01(0.5f - e) : scene::Clamp01(0.5f + e);
}

void renderer::fill(const scene::Op& op) {
  if (op.Rect.Empty()) return;
  float opacity = scene::OpacityOf(op);
  scene::Radii radii = signedRadii(op.Rect, op.Radii, op.Continuous);
  shape outer = newShape(op.Rect, radii);
  painter paint = newPainter(op, opacity);
  bool visible = paint.c1[3] > 0 || (!paint.plain() && paint.c2[3] > 0);
  float ab = float(op.BorderColor.A) / 255 * opacity;
  colorF border = {float(op.BorderColor.R) / 255 * ab, float(op.BorderColor.G) / 255 * ab,
                   float(op.BorderColor.B) / 255 * ab, ab};
  std::array<float, 4> widths = op.BorderColor.A == 0 ? std::array<float, 4>{} : op.Border;
  bool hasBorder = widths[0] > 0 || widths[1] > 0 || widths[2] > 0 || widths[3] > 0;
  if (!visible && !hasBorder) return;
  shape inner = outer;
  bool innerEmpty = false;
  if (hasBorder) {
    auto [ir, iradii] = scene::InnerRadii(op.Rect, radii, widths);
    inner = newShape(ir, iradii);
    innerEmpty = ir.W <= 0 || ir.H <= 0;
  }
  scene::PixelRect px = pixelRange(op.Rect, x0, y0, x1, y1);
  // A gradient along x alone gives every row the same run; once a run came
  // out whatever lay below it, the next row over the same columns is a copy.
  bool rowsAlike = paint.kind == scene::PaintGradient && paint.grad[3] - paint.grad[1] == 0;
  const uint8_t* lastRun = nullptr;
  int lastA = 0, lastB = 0;
  for (int y = px.Min.Y; y < px.Max.Y; y++) {
    auto [cs, ce] = clipSolid(y);
    auto [os, oe] = solidSpan(outer, float(y), float(y) + 1);
    int is = os, ie = oe;
    if (hasBorder) {
      std::tie(is, ie) = innerEmpty ? std::pair<int, int>{0, 0} : solidSpan(inner, float(y), float(y) + 1);
    }
    int a = std::max({is, cs, px.Min.X}), b = std::min({ie, ce, px.Max.X});
    uint8_t* line = row(y);
    if (b > a && visible) {
      if (paint.plain()) {
        blendSpan(line, a, b, paint.c1, 1);
      } else if (paint.kind == scene::PaintGradient) {
        if (lastRun && a == lastA && b == lastB) {
          std::memcpy(line + int64_t(a) * 4, lastRun + int64_t(a) * 4, size_t(b - a) * 4);
        } else {
          bool independent = gradientRun(line, a, b, float(y) + 0.5f, paint);
          lastRun = rowsAlike && independent ? line : nullptr;
          lastA = a, lastB = b;
        }
      } else {
        for (int x = a; x < b; x++) blend(line + int64_t(x) * 4, paint.at(float(x) + 0.5f, float(y) + 0.5f), 1);
      }
    }
    float cy = float(y) + 0.5f;
    for (int x = px.Min.X; x < px.Max.X; x++) {
      if (x == a && b > a) x = b;
      if (x >= px.Max.X) break;
      float cx = float(x) + 0.5f;
      uint8_t* p = line + int64_t(x) * 4;
      float clip = x >= cs && x < ce ? 1 : clipCoverage(x, y);
      if (clip <= 0) continue;
      float cov = x >= os && x < oe ? 1 : coverage(outer, cx, cy);
      if (cov <= 0) continue;
      if (visible) blend(p, paint.at(cx, cy), cov * clip);
      if (!hasBorder) continue;
      float icov = innerEmpty ? 0 : coverage(inner, cx, cy);
      float bc = cov - icov;
      if (bc > 0 && op.Dashed) bc *= dash(op.Rect, cx, cy, widths);
      if (bc > 0) blend(p, border, bc * clip);
    }
  }
}

void renderer::hole(const scene::Op& op) {
  if (op.Rect.Empty()) return;
  float opacity = scene::OpacityOf(op);
  shape s = opShape(op.Rect, op.Radii, op.Continuous);
  scene::PixelRect px = pixelRange(op.Rect, x0, y0, x1, y1);
  for (int y = px.Min.Y; y < px.Max.Y; y++) {
    auto [cs, ce] = clipSolid(y);
    auto [ss, se] = solidSpan(s, float(y), float(y) + 1);
    int a = std::max({px.Min.X, cs, ss}), b = std::min({px.Max.X, ce, se});
    uint8_t* line = row(y);
    if (b > a) {
      if (opacity >= 1) {
        std::memset(line + int64_t(a) * 4, 0, size_t(b - a) * 4);
      } else {
        for (int x = a; x < b; x++) fade(line + int64_t(x) * 4, opacity);
      }
    }
    for (int x = px.Min.X; x < px.Max.X; x++) {
      if (x >= a && x < b) continue;
      float clip = clipCoverage(x, y);
      if (clip <= 0) continue;
      float cov = x >= ss && x < se ? clip : coverage(s, float(x) + 0.5f, float(y) + 0.5f) * clip;
      if (cov > 0) fade(line + int64_t(x) * 4, cov * opacity);
    }
  }
}

}  // namespace raster
