#include "qelo/internal/svg/pixels.h"

#include <cstring>

#include "qelo/internal/svg/numeric.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace svg {

namespace {

// The per-pixel formulas, for the pixels a wide step leaves over and for
// builds without SSE2. A byte keeps the low eight bits of its sum.
void overPixel(uint8_t* d, const uint8_t* s) {
  const uint32_t a = s[3];
  if (a == 0) return;
  for (int c = 0; c < 4; c++) d[c] = static_cast<uint8_t>(div255(d[c] * (255 - a)) + s[c]);
}

void scalePixel(uint8_t* p, uint32_t v) {
  for (int c = 0; c < 4; c++) p[c] = static_cast<uint8_t>(div255(p[c] * v));
}

uint8_t luma(const uint8_t* p) {
  // The weights sum to 256: the value never passes 255.
  return static_cast<uint8_t>((54 * p[0] + 183 * p[1] + 19 * p[2] + 128) >> 8);
}

#if defined(__SSE2__)

__m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Bytes 0..7 and 8..15 as 16-bit lanes, and back; every lane the kernels
// make from well-formed pixels is at most 255.
__m128i low16(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
__m128i high16(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
__m128i bytes(__m128i lo, __m128i hi) { return _mm_packus_epi16(lo, hi); }

// div255 of every lane (at most 65025): (u + (u >> 8)) >> 8 with u = t + 128
// is the high half of u · 257.
__m128i div255x8(__m128i t) { return _mm_mulhi_epu16(_mm_add_epi16(t, _mm_set1_epi16(128)), _mm_set1_epi16(257)); }

// The alpha lane of each of two pixels, in all four of its lanes.
__m128i alphas(__m128i p) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, 0xFF), 0xFF); }

// A well-formed source of alpha 0 is all zero, and adds nothing.
__m128i over2(__m128i d, __m128i s) {
  return _mm_add_epi16(div255x8(_mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(255), alphas(s)))), s);
}

// Which of four pixels have an alpha byte of 0, and of 255, as bits.
int alphaZero(__m128i p) { return _mm_movemask_epi8(_mm_cmpeq_epi8(p, _mm_setzero_si128())) & 0x8888; }
int alphaFull(__m128i p) { return _mm_movemask_epi8(_mm_cmpeq_epi8(p, _mm_set1_epi8(-1))) & 0x8888; }

// Four bytes of v, each repeated over the four bytes of its pixel.
__m128i perPixel(const uint8_t* v) {
  uint32_t four;
  std::memcpy(&four, v, 4);
  const __m128i x = _mm_cvtsi32_si128(static_cast<int>(four));
  const __m128i twice = _mm_unpacklo_epi8(x, x);
  return _mm_unpacklo_epi16(twice, twice);
}

#endif

}  // namespace

void overRow(uint8_t* d, const uint8_t* s, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    const __m128i sv = load(s + i * 4);
    // Opaque sources replace, transparent ones leave: the formula's answers.
    if (alphaZero(sv) == 0x8888) continue;
    if (alphaFull(sv) == 0x8888) {
      store(d + i * 4, sv);
      continue;
    }
    const __m128i dv = load(d + i * 4);
    store(d + i * 4, bytes(over2(low16(dv), low16(sv)), over2(high16(dv), high16(sv))));
  }
#endif
  for (; i < n; i++) overPixel(d + i * 4, s + i * 4);
}

void overRowScaled(uint8_t* d, const uint8_t* s, int n, uint32_t o) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i ov = _mm_set1_epi16(static_cast<int16_t>(o));
  for (; i + 4 <= n; i += 4) {
    const __m128i sv = load(s + i * 4), dv = load(d + i * 4);
    const __m128i lo = div255x8(_mm_mullo_epi16(low16(sv), ov)), hi = div255x8(_mm_mullo_epi16(high16(sv), ov));
    store(d + i * 4, bytes(over2(low16(dv), lo), over2(high16(dv), hi)));
  }
#endif
  for (; i < n; i++) {
    const uint8_t* p = s + i * 4;
    const uint8_t scaled[4] = {static_cast<uint8_t>(div255(p[0] * o)), static_cast<uint8_t>(div255(p[1] * o)),
                               static_cast<uint8_t>(div255(p[2] * o)), static_cast<uint8_t>(div255(p[3] * o))};
    overPixel(d + i * 4, scaled);
  }
}

void overRowMasked(uint8_t* d, const uint8_t* s, int n, const uint8_t* v, uint32_t o) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i ov = _mm_set1_epi16(static_cast<int16_t>(o));
  for (; i + 4 <= n; i += 4) {
    uint32_t four;
    std::memcpy(&four, v + i, 4);
    if (four == 0) continue;
    const __m128i sv = load(s + i * 4), vv = perPixel(v + i);
    __m128i lo = div255x8(_mm_mullo_epi16(low16(sv), low16(vv))), hi = div255x8(_mm_mullo_epi16(high16(sv), high16(vv)));
    if (o != 255) {
      lo = div255x8(_mm_mullo_epi16(lo, ov));
      hi = div255x8(_mm_mullo_epi16(hi, ov));
    }
    const __m128i dv = load(d + i * 4);
    store(d + i * 4, bytes(over2(low16(dv), lo), over2(high16(dv), hi)));
  }
#endif
  for (; i < n; i++) {
    uint8_t p[4];
    std::memcpy(p, s + i * 4, 4);
    scalePixel(p, v[i]);
    if (o != 255) scalePixel(p, o);
    overPixel(d + i * 4, p);
  }
}

void scaleRow(uint8_t* p, const uint8_t* v, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    uint32_t four;
    std::memcpy(&four, v + i, 4);
    // A value of 255 keeps a pixel, 0 clears it: the formula's answers.
    if (four == 0xFFFFFFFF) continue;
    if (four == 0) {
      store(p + i * 4, _mm_setzero_si128());
      continue;
    }
    const __m128i pv = load(p + i * 4), vv = perPixel(v + i);
    store(p + i * 4, bytes(div255x8(_mm_mullo_epi16(low16(pv), low16(vv))),
                           div255x8(_mm_mullo_epi16(high16(pv), high16(vv)))));
  }
#endif
  for (; i < n; i++) scalePixel(p + i * 4, v[i]);
}

void fadeRow(uint8_t* p, int n, uint32_t o) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i ov = _mm_set1_epi16(static_cast<int16_t>(o));
  auto fade2 = [&](__m128i x) {
    const __m128i clear = _mm_cmpeq_epi16(alphas(x), _mm_setzero_si128());
    return _mm_andnot_si128(clear, div255x8(_mm_mullo_epi16(x, ov)));
  };
  for (; i + 4 <= n; i += 4) {
    const __m128i pv = load(p + i * 4);
    store(p + i * 4, bytes(fade2(low16(pv)), fade2(high16(pv))));
  }
#endif
  for (; i < n; i++) {
    uint8_t* q = p + i * 4;
    if (q[3] == 0) std::memset(q, 0, 4);
    else scalePixel(q, o);
  }
}

void paintRow(uint8_t* d, const uint8_t* c, int n, uint32_t color) {
  uint8_t src[4];
  std::memcpy(src, &color, 4);
  int i = 0;
#if defined(__SSE2__)
  const __m128i whole = _mm_set1_epi32(static_cast<int>(color)), sv = low16(whole);
  for (; i + 4 <= n; i += 4) {
    uint32_t four;
    std::memcpy(&four, c + i, 4);
    if (four == 0) continue;
    if (four == 0xFFFFFFFF) {
      // Fully covered: an opaque colour replaces the pixels, another one
      // blends as it is.
      if (src[3] == 255) {
        store(d + i * 4, whole);
      } else {
        const __m128i dv = load(d + i * 4);
        store(d + i * 4, bytes(over2(low16(dv), sv), over2(high16(dv), sv)));
      }
      continue;
    }
    const __m128i cv = perPixel(c + i), dv = load(d + i * 4);
    const __m128i lo = div255x8(_mm_mullo_epi16(sv, low16(cv))), hi = div255x8(_mm_mullo_epi16(sv, high16(cv)));
    store(d + i * 4, bytes(over2(low16(dv), lo), over2(high16(dv), hi)));
  }
#endif
  for (; i < n; i++) {
    const uint32_t v = c[i];
    const uint8_t covered[4] = {static_cast<uint8_t>(div255(src[0] * v)), static_cast<uint8_t>(div255(src[1] * v)),
                                static_cast<uint8_t>(div255(src[2] * v)), static_cast<uint8_t>(div255(src[3] * v))};
    overPixel(d + i * 4, covered);
  }
}

void alphaRow(uint8_t* v, const uint8_t* p, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_srli_epi32(load(p + i * 4), 24), b = _mm_srli_epi32(load(p + i * 4 + 16), 24);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i), packed);
  }
#endif
  for (; i < n; i++) v[i] = p[i * 4 + 3];
}

void lumaRow(uint8_t* v, const uint8_t* p, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i weights = _mm_setr_epi16(54, 183, 19, 0, 54, 183, 19, 0);
  // (54·R + 183·G, 19·B) of each of two pixels, summed in the first lane of each.
  auto sums = [&](__m128i two) {
    const __m128i t = _mm_madd_epi16(two, weights);
    return _mm_shuffle_epi32(_mm_add_epi32(t, _mm_srli_epi64(t, 32)), _MM_SHUFFLE(3, 3, 2, 0));
  };
  for (; i + 4 <= n; i += 4) {
    const __m128i x = load(p + i * 4);
    __m128i l = _mm_unpacklo_epi64(sums(low16(x)), sums(high16(x)));
    l = _mm_srli_epi32(_mm_add_epi32(l, _mm_set1_epi32(128)), 8);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(l, l), _mm_setzero_si128());
    const auto four = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
    std::memcpy(v + i, &four, 4);
  }
#endif
  for (; i < n; i++) v[i] = luma(p + i * 4);
}

void productRow(uint8_t* o, const uint8_t* v, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i ov = load(o + i), vv = load(v + i);
    store(o + i, bytes(div255x8(_mm_mullo_epi16(low16(ov), low16(vv))),
                       div255x8(_mm_mullo_epi16(high16(ov), high16(vv)))));
  }
#endif
  for (; i < n; i++) o[i] = static_cast<uint8_t>(div255(o[i] * uint32_t{v[i]}));
}

void unionRow(uint8_t* o, const uint8_t* v, int n) {
  int i = 0;
#if defined(__SSE2__)
  auto unite = [](__m128i a, __m128i b) {
    return _mm_sub_epi16(_mm_add_epi16(a, b), div255x8(_mm_mullo_epi16(a, b)));
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i ov = load(o + i), vv = load(v + i);
    store(o + i, bytes(unite(low16(ov), low16(vv)), unite(high16(ov), high16(vv))));
  }
#endif
  for (; i < n; i++) o[i] = static_cast<uint8_t>(o[i] + v[i] - div255(o[i] * uint32_t{v[i]}));
}

}  // namespace svg
