/*
 * Draws the glyph and image ops of one band, blending atlas masks or filtered image texels into
 * pixels stored blue first. Glyphs take one of three routes: an integer blend for plain opaque
 * colours, a float blend that remembers its last result for plain translucent ones, and a general
 * loop for coloured, subpixel, gradient or corrected text. Images are sampled bilinearly, and
 * small ones go through a cache of finished samples so that repeated icons, or further bands of
 * the same op, skip the filtering. All routes ask clipSolid for the span of a row that needs no
 * clip coverage and work out coverage per pixel only outside it.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "qelo/internal/raster/band.h"

namespace raster {

namespace {

// Undoes premultiplication, so {0.25, 0, 0, 0.5} gives a red of 0.5. Zero alpha has no colour to
// recover and returns black instead of dividing by zero.
std::array<float, 3> straight(const colorF& c) {
  if (c[3] <= 0) return {0, 0, 0};
  return {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
}

// An opaque colour over the pixel through mask value k in 1..254, in
// integers: div255 of pixel * (255 - k) + colour * k, and for alpha
// div255(alpha * (255 - k)) + k, which cannot pass 255.
inline void maskOver(uint8_t* p, uint32_t cb, uint32_t cg, uint32_t cr, uint32_t k) {
  uint32_t ik = 255 - k;
#ifdef __SSE2__
  // All four bytes in 16-bit lanes: every sum stays below 65536.
  __m128i zero = _mm_setzero_si128();
  __m128i px = _mm_unpacklo_epi8(
      _mm_cvtsi32_si128(int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24)),
      zero);
  // Pixel 100 under colour 200 with k 128 gives 12700 + 25600 + 128 = 38428, which the next step
  // turns into 150. The casts to int16_t only keep the low 16 bits; the logical shifts then read
  // them as unsigned.
  __m128i t = _mm_add_epi16(_mm_mullo_epi16(px, _mm_set1_epi16(int16_t(ik))),
                            _mm_setr_epi16(int16_t(cb * k + 128), int16_t(cg * k + 128), int16_t(cr * k + 128), 128,
                                           0, 0, 0, 0));
  __m128i d = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  // An opaque colour adds exactly k to alpha, so k is added after the division and the alpha lane
  // above holds only the rounding term.
  d = _mm_add_epi16(d, _mm_setr_epi16(0, 0, 0, int16_t(k), 0, 0, 0, 0));
  uint32_t u = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(d, d)));
  p[0] = uint8_t(u), p[1] = uint8_t(u >> 8), p[2] = uint8_t(u >> 16), p[3] = uint8_t(u >> 24);
#else
  p[0] = uint8_t(div255(p[0] * ik + cb * k));
  p[1] = uint8_t(div255(p[1] * ik + cg * k));
  p[2] = uint8_t(div255(p[2] * ik + cr * k));
  p[3] = uint8_t(std::min<uint32_t>(255, div255(p[3] * ik) + k));
#endif
}

#ifdef __SSE2__
// maskOver for four pixels at once, mask values m (one byte each, any of
// 0..255: 0 leaves a pixel as it is, 255 gives the colour), two pixels per
// register of 16-bit lanes.
inline void maskOver4(uint8_t* p, __m128i colour, uint32_t m) {
  __m128i zero = _mm_setzero_si128();
  __m128i k16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(m)), zero);  // k0 k1 k2 k3 in 16 bits
  __m128i k32 = _mm_unpacklo_epi16(k16, k16);                            // k0 k0 k1 k1 k2 k2 k3 k3
  // Repeats each mask value over the four channels of its pixel: kLo is k0 four times, then k1
  // four times.
  __m128i kLo = _mm_unpacklo_epi32(k32, k32), kHi = _mm_unpackhi_epi32(k32, k32);
  __m128i all = _mm_set1_epi16(255), round = _mm_set1_epi16(128);
  // Lets k through in the alpha lanes only. The colour passed in must have 0 in those lanes, or
  // alpha would be counted twice.
  __m128i alpha = _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1);
  __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  auto two = [&](__m128i d, __m128i k) {
    // With k 0 a channel of 200 becomes 51000 + 128 = 51128, and the next line brings back 200, so
    // untouched pixels in a group of four survive unchanged.
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(all, k)), _mm_add_epi16(_mm_mullo_epi16(colour, k), round));
    __m128i r = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    return _mm_add_epi16(r, _mm_and_si128(k, alpha));
  };
  __m128i lo = two(_mm_unpacklo_epi8(px, zero), kLo), hi = two(_mm_unpackhi_epi8(px, zero), kHi);
  // Writes 16 bytes, so the caller must have four whole pixels left in the row; no alignment is
  // needed.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
}
#endif

}  // namespace

// The route is chosen per glyph, since one op can mix coloured, subpixel and plain glyphs. The
// cheap routes are open only when nothing but the mask and the glyph's own colour decides the
// result.
void renderer::glyphs(const scene::Op& op) {
  bool gradient = op.Paint == scene::PaintGradient || op.Paint == scene::PaintOklab;
  painter paint;
  // Set up only for gradients; each later use of paint is behind the same flag.
  if (gradient) paint = newPainter(op, scene::OpacityOf(op));
  const scene::TextParams& tp = s->Text;
  bool gammaSet = tp.GammaRatios[0] != 0 || tp.GammaRatios[1] != 0 || tp.GammaRatios[2] != 0 || tp.GammaRatios[3] != 0;
  for (int32_t i = op.Start; i < op.End; i++) {
    const scene::Glyph& g = s->Glyphs[size_t(i)];
    const scene::Atlas* atlas = glyphAtlas(*s, g);
    if (!atlas || !finiteGlyph(g)) continue;
    // Snapping to whole pixels lines the atlas texels up with the pixels one to one, so masks are
    // read without filtering.
    int gx = scene::ToInt(roundHalfAway(g.X)), gy = scene::ToInt(roundHalfAway(g.Y));
    // Cuts the glyph to the band. A 12 wide glyph at gx -3 in a band from x 0 covers columns 0 to
    // 8, and its first texel read is U + 3.
    int cx0 = std::max(gx, x0), cx1 = std::min(gx + int(g.UW), x1);
    int cy0 = std::max(gy, y0), cy1 = std::min(gy + int(g.VH), y1);
    if (cx0 >= cx1 || cy0 >= cy1) continue;
    float contrast = g.Subpixel ? tp.SubpixelContrast : tp.Contrast;
    float boost = g.Thin ? 0.5f : 0;
    // Any one of these settings alters the mask value, which the two integer-mask routes below use
    // as it stands, so it forces the general loop.
    bool correct = contrast != 0 || boost != 0 || gammaSet;
    if (!g.Colored && !g.Subpixel && !gradient && !correct && g.Color.A == 255) {
      maskOpaque(*atlas, g, gx, gy, cx0, cx1, cy0, cy1);
      continue;
    }
    int bpp = atlas->BPP;
    // Only translucent colours get here, because opaque ones left through the branch above.
    if (!g.Colored && !g.Subpixel && !gradient && !correct) {
      maskBlend(*atlas, g, gx, gy, cx0, cx1, cy0, cy1);
      continue;
    }
    colorF colour = g.Color.Premul(1);
    for (int y = cy0; y < cy1; y++) {
      auto [cs, ce] = clipSolid(y);
      const uint8_t* texRow = atlas->Pix.data() + (int64_t(g.V) + (y - gy)) * atlas->W * bpp;
      float cy = float(y) + 0.5f;
      for (int x = cx0; x < cx1; x++) {
        // Pixels in the half-open span cs to ce count as fully inside the clips; the others pay
        // for a coverage lookup.
        float clip = x >= cs && x < ce ? 1 : clipCoverage(x, y);
        if (clip <= 0) continue;
        const uint8_t* t = texRow + (int64_t(g.U) + (x - gx)) * bpp;
        uint8_t* p = pixel(x, y);
        float cx = float(x) + 0.5f;
        if (g.Colored) {
          float a = colour[3];
          // A coloured glyph brings its own colours, so only the alpha of g.Color applies. It
          // scales all four channels alike, which keeps a premultiplied texel premultiplied.
          colorF c = {float(t[0]) / 255 * a, float(t[1]) / 255 * a, float(t[2]) / 255 * a, float(t[3]) / 255 * a};
          blend(p, c, clip);
        } else if (g.Subpixel) {
          if (t[0] == 0 && t[1] == 0 && t[2] == 0) continue;
          colorF c = gradient ? paint.at(cx, cy) : colour;
          std::array<float, 3> rgb = straight(c);
          // Each channel has its own coverage, so the colour is passed unpremultiplied and its
          // alpha joins the clip in the last argument.
          std::array<float, 3> cov = {float(t[0]) / 255, float(t[1]) / 255, float(t[2]) / 255};
          if (correct) cov = scene::SubpixelCoverage(cov, rgb, contrast, boost, tp.GammaRatios);
          blendSubpixel(p, rgb, cov, c[3] * clip);
        } else {
          if (t[0] == 0) continue;
          colorF c = gradient ? paint.at(cx, cy) : colour;
          float a = float(t[0]) / 255;
          // The correction depends on the text colour and takes it unpremultiplied, while blend
          // gets the premultiplied c.
          if (correct) a = scene::TextCoverage(a, straight(c), contrast, boost, tp.GammaRatios);
          blend(p, c, a * clip);
        }
      }
    }
  }
}

// Expects the bounds already cut to the band and the glyph, as glyphs() does, since the pointers
// are advanced without further checks.
void renderer::maskOpaque(const scene::Atlas& atlas, const scene::Glyph& g, int gx, int gy, int cx0, int cx1,
                          int cy0, int cy1) {
  const uint32_t cb = g.Color.B, cg = g.Color.G, cr = g.Color.R;
  // Only pixels the clips cover in part blend in float.
  colorF colour = clips.empty() ? colorF{} : g.Color.Premul(1);
#ifdef __SSE2__
  const __m128i colour16 = _mm_setr_epi16(int16_t(cb), int16_t(cg), int16_t(cr), 0, int16_t(cb), int16_t(cg),
                                          int16_t(cr), 0);
  // On little-endian x86 this is stored as blue, green, red, 255: red 10, green 20, blue 30 make
  // 0xff0a141e.
  const uint32_t solid = cb | cg << 8 | cr << 16 | 0xff000000u;
#endif
  for (int y = cy0; y < cy1; y++) {
    auto [cs, ce] = clipSolid(y);
    const uint8_t* m = atlas.Pix.data() + (int64_t(g.V) + (y - gy)) * atlas.W * atlas.BPP +
                       (int64_t(g.U) + (cx0 - gx)) * atlas.BPP;
    uint8_t* p = pixel(cx0, y);
    int x = cx0;
#ifdef __SSE2__
    // Where the clips cover whole pixels, four at a time without a branch per
    // pixel: the integer blend is exact for mask values 0 and 255 as well.
    if (atlas.BPP == 1) {
      // Handles the partly clipped pixels before the solid span, so the groups of four start at cs
      // or later.
      for (; x < cs && x < cx1; x++, m++, p += 4) {
        if (*m != 0) blend(p, colour, float(*m) / 255 * clipCoverage(x, y));
      }
      // Stops where the solid span or the glyph ends. From x 5 with end 14, groups start at 5 and
      // 9, and pixel 13 is left to the loop below.
      for (int end = std::min(ce, cx1); x + 4 <= end; x += 4, m += 4, p += 16) {
        uint32_t k4;
        std::memcpy(&k4, m, 4);
        if (k4 == 0) continue;
        // Inside glyph stems all four masks are often full, and the result no longer depends on
        // the pixels below.
        if (k4 == 0xffffffffu) {
          const uint32_t four[4] = {solid, solid, solid, solid};
          std::memcpy(p, four, 16);
        } else {
          maskOver4(p, colour16, k4);
        }
      }
    }
#endif
    // Finishes the row: leftovers of the groups and pixels past the solid span. It draws the
    // entire row when a texel has more than one byte or there is no SSE2.
    for (; x < cx1; x++, m += atlas.BPP, p += 4) {
      uint32_t k = *m;
      if (k == 0) continue;
      if (x < cs || x >= ce) {
        blend(p, colour, float(k) / 255 * clipCoverage(x, y));
      } else if (k == 255) {
        p[0] = uint8_t(cb), p[1] = uint8_t(cg), p[2] = uint8_t(cr), p[3] = 255;
      } else {
        maskOver(p, cb, cg, cr, k);
      }
    }
  }
}

// The colour is fixed for the whole glyph, so inside the solid span the mask value and the pixel
// below fully determine the result. The starting lastK of 256 matches no byte, which forces a real
// blend first.
void renderer::maskBlend(const scene::Atlas& atlas, const scene::Glyph& g, int gx, int gy, int cx0, int cx1,
                          int cy0, int cy1) {
  colorF colour = g.Color.Premul(1);
  // Wide runs of one mask value over one background repeat one result: the
  // last one is kept, and the float blend runs only where either changes.
  uint32_t lastK = 256, lastBelow = 0, lastOut = 0;
  for (int y = cy0; y < cy1; y++) {
    auto [cs, ce] = clipSolid(y);
    const uint8_t* m = atlas.Pix.data() + (int64_t(g.V) + (y - gy)) * atlas.W * atlas.BPP +
                       (int64_t(g.U) + (cx0 - gx)) * atlas.BPP;
    uint8_t* p = pixel(cx0, y);
    for (int x = cx0; x < cx1; x++, m += atlas.BPP, p += 4) {
      uint32_t k = *m;
      if (k == 0) continue;
      // Clip coverage is a third input that the remembered result does not record, so these pixels
      // neither use nor update it.
      if (x < cs || x >= ce) {
        blend(p, colour, float(k) / 255 * clipCoverage(x, y));
        continue;
      }
      // Copied before blend overwrites the pixel, as it is half of the key for the next
      // comparison.
      uint32_t below;
      std::memcpy(&below, p, 4);
      if (k != lastK || below != lastBelow) {
        blend(p, colour, float(k) / 255);
        lastK = k, lastBelow = below;
        std::memcpy(&lastOut, p, 4);
      } else {
        std::memcpy(p, &lastOut, 4);
      }
    }
  }
}

// Both ends are inclusive. In an image 16 wide, a source from X 2 with width 4.5 ends at 6.5 and
// allows texels 2 to 6. The image must be at least 1 x 1, or the clamps would have an upper limit
// below the lower one.
texelLimits texelLimitsOf(const scene::Image& img, const scene::Rect& src) {
  // The limits stay inside the image on all four sides, whatever Src says.
  return {std::clamp(scene::ToInt(src.X), 0, img.W - 1), std::clamp(scene::ToInt(src.Y), 0, img.H - 1),
          std::clamp(std::min(scene::CeilInt(src.X + src.W) - 1, img.W - 1), 0, img.W - 1),
          std::clamp(std::min(scene::CeilInt(src.Y + src.H) - 1, img.H - 1), 0, img.H - 1)};
}

colorF sample(const scene::Image& img, float u, float v, const scene::Rect& src) {
  // Texel centres lie at half coordinates. For u 3.25 this gives 2.75, so the result is a quarter
  // of texel 2 and three quarters of texel 3.
  float fu = u - 0.5f, fv = v - 0.5f;
  float fi = std::floor(fu), fj = std::floor(fv);
  float fx = fu - fi, fy = fv - fj;
  int i0 = scene::ToInt(fi), j0 = scene::ToInt(fj);
  texelLimits t = texelLimitsOf(img, src);
  auto limX = [&](int i) { return std::max(std::min(i, t.hiX), t.loX); };
  auto limY = [&](int j) { return std::max(std::min(j, t.hiY), t.loY); };
  // Each neighbour is limited on its own, so at an edge both become the same texel and the edge
  // colour repeats instead of bleeding in from outside the source.
  int xa = limX(i0), xb = limX(i0 + 1), ya = limY(j0), yb = limY(j0 + 1);
  const uint8_t* p00 = img.Pix.data() + (int64_t(ya) * img.W + xa) * 4;
  const uint8_t* p10 = img.Pix.data() + (int64_t(ya) * img.W + xb) * 4;
  const uint8_t* p01 = img.Pix.data() + (int64_t(yb) * img.W + xa) * 4;
  const uint8_t* p11 = img.Pix.data() + (int64_t(yb) * img.W + xb) * 4;
  colorF c;
  for (int ch = 0; ch < 4; ch++) {
    float top = float(p00[ch]) * (1 - fx) + float(p10[ch]) * fx;
    float bottom = float(p01[ch]) * (1 - fx) + float(p11[ch]) * fx;
    c[ch] = (top * (1 - fy) + bottom * fy) / 255;
  }
  return c;
}

namespace {

// The texels an image op reads: per column (from its left edge) or per row
// (from its top), the two texel indices and the weight of the second.
struct imageAxes {
  float sx = 0, sy = 0;
  int loX = 0, hiX = 0, loY = 0, hiY = 0;

  imageAxes(const scene::Op& op, const scene::Image& img) {
    const scene::Rect& src = op.Src;
    // Source texels per drawn pixel: 16 texels over 32 pixels give 0.5.
    sx = src.W / op.Rect.W, sy = src.H / op.Rect.H;
    texelLimits t = texelLimitsOf(img, src);
    loX = t.loX, loY = t.loY, hiX = t.hiX, hiY = t.hiY;
  }
  texelColumn column(const scene::Op& op, int x) const {
    // With the rect and x both at 10, a scale of 0.5 and a source at 0, fu is -0.25. The indices
    // -1 and 0 are both limited to 0, so the weight of 0.75 has no effect.
    float fu = ((float(x) + 0.5f) - op.Rect.X) * sx + op.Src.X - 0.5f;
    float fi = std::floor(fu);
    int i0 = scene::ToInt(fi);
    return {std::max(std::min(i0, hiX), loX), std::max(std::min(i0 + 1, hiX), loX), fu - fi};
  }
  texelColumn row(const scene::Op& op, int y) const {
    float fv = ((float(y) + 0.5f) - op.Rect.Y) * sy + op.Src.Y - 0.5f;
    float fj = std::floor(fv);
    int j0 = scene::ToInt(fj);
    return {std::max(std::min(j0, hiY), loY), std::max(std::min(j0 + 1, hiY), loY), fv - fj};
  }
};

// sample() at one pixel, from its column's and row's texels; state 0 when
// the four texels are clear, which draws nothing.
sampledTexel sampleTexel(const scene::Image& img, const texelColumn& col, const texelColumn& row, bool gray) {
  const uint8_t* top = img.Pix.data() + int64_t(row.a) * img.W * 4;
  const uint8_t* bottom = img.Pix.data() + int64_t(row.b) * img.W * 4;
  const uint8_t *p00 = top + int64_t(col.a) * 4, *p10 = top + int64_t(col.b) * 4;
  const uint8_t *p01 = bottom + int64_t(col.a) * 4, *p11 = bottom + int64_t(col.b) * 4;
  sampledTexel out;
  uint32_t u00, u10, u01, u11;
  std::memcpy(&u00, p00, 4), std::memcpy(&u10, p10, 4), std::memcpy(&u01, p01, 4), std::memcpy(&u11, p11, 4);
  // Tests the raw bytes before any float work. A texel with colour bytes but zero alpha does not
  // count as clear here.
  if ((u00 | u10 | u01 | u11) == 0) return out;
  float fy = row.f;
  lanes t = loadPixel(p00) * (1 - col.f) + loadPixel(p10) * col.f;
  lanes b = loadPixel(p01) * (1 - col.f) + loadPixel(p11) * col.f;
  lanes c = (t * (1 - fy) + b * fy) / 255;  // R, G, B, A
  if (gray) {
    // The weights add up to 1, so white stays white; alpha is left alone.
    float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    c = lanes{l, l, l, c[3]};
  }
  // Reorders red first to blue first, the order of the destination.
  out.c = __builtin_shufflevector(c, c, 2, 1, 0, 3);
  out.state = 1;
  // Full coverage of an opaque sample: the pixel below weighs exactly 0.
  if (c[3] == 1) {
    // Rounded to bytes once here, so that a fully covered pixel can later be copied instead of
    // blended.
    uint8_t bytes[4];
    storePixel(bytes, out.c);
    std::memcpy(&out.bytes, bytes, 4);
    out.state = 2;
  }
  return out;
}

}  // namespace

// tilePix is reserved last, so its capacity also tells that the other two have been reserved.
// Drawing calls this again on demand.
void renderer::makeTileRoom() {
  // Made once: tiles hand out pointers into the room, so it never grows.
  if (tilePix.capacity() >= kTilePixels) return;
  tiles.reserve(kTileCount);
  tileKeys.reserve(kTileKeys);
  tilePix.reserve(kTilePixels);
}

// Samples the whole rect of the op, not just the part in this band, so a later band drawn by the
// same renderer finds the tile ready. Returns null when the rect is too big for the room, and the
// caller then samples pixel by pixel.
const sampledTexel* renderer::sampledTileOf(const scene::Op& op, const scene::Image& img,
                                            const scene::PixelRect& full) {
  int64_t w = full.Dx(), h = full.Dy();
  if (full.Empty() || w * h > int64_t(kTilePixels) || w + h > int64_t(kTileKeys)) return nullptr;
  imageAxes axes(op, img);
  makeTileRoom();
  // This op's keys go after the kept ones, where a new tile would keep them.
  if (tiles.size() == kTileCount || tileKeys.size() + size_t(w + h) > kTileKeys ||
      tilePix.size() + size_t(w * h) > kTilePixels) {
    // Must happen before keys are added, as it drops them all. The size check above ensures that
    // this op fits in the emptied room.
    forgetTiles();
  }
  size_t keys = tileKeys.size();
  for (int x = full.Min.X; x < full.Max.X; x++) tileKeys.push_back(axes.column(op, x));
  for (int y = full.Min.Y; y < full.Max.Y; y++) tileKeys.push_back(axes.row(op, y));
  const texelColumn* mine = tileKeys.data() + keys;
  size_t bytes = size_t(w + h) * sizeof(texelColumn);
  for (const sampledTile& t : tiles) {
    // Equal keys mean equal texels and weights for every column and row, so one icon drawn at two
    // places can share a tile. Comparing bytes is strict: the smallest difference in a weight is
    // just a miss.
    if (t.img == &img && t.gray == op.Grayscale && t.w == w && t.h == h &&
        std::memcmp(tileKeys.data() + t.keys, mine, bytes) == 0) {
      // On a hit the trial keys are taken back, leaving the room as it was.
      tileKeys.resize(keys);
      return tilePix.data() + t.pix;
    }
  }
  sampledTile t{&img, op.Grayscale, int(w), int(h), keys, tilePix.size()};
  for (int64_t y = 0; y < h; y++) {
    // Row keys follow the w column keys. In a 16 x 16 tile, pixel (3, 2) is sample 35 and uses
    // keys 3 and 18.
    for (int64_t x = 0; x < w; x++) tilePix.push_back(sampleTexel(img, mine[x], mine[w + y], op.Grayscale));
  }
  tiles.push_back(t);
  return tilePix.data() + t.pix;
}

void renderer::image(const scene::Op& op) {
  const scene::Image* img = drawableImage(op);
  if (!img) return;
  float opacity = scene::OpacityOf(op);
  raster::shape shp = opShape(op.Rect, op.Radii, op.Continuous);
  scene::PixelRect range = pixelRange(op.Rect, x0, y0, x1, y1);
  if (range.Empty()) return;
  // The unclipped pixel bounds of the rect, unlike range, so each band asks for the same tile.
  scene::PixelRect full = scene::Pixels(scene::FloorInt(op.Rect.X), scene::FloorInt(op.Rect.Y),
                                        scene::CeilInt(op.Rect.X + op.Rect.W), scene::CeilInt(op.Rect.Y + op.Rect.H));
  const sampledTexel* tile = sampledTileOf(op, *img, full);
  // sample() per pixel, with what depends on one axis only worked out once
  // per column and once per row.
  imageAxes axes(op, *img);
  if (!tile) {
    // Scratch kept between ops; it only grows, and entries past this op's width are stale.
    if (columns.size() < size_t(range.Dx())) columns.resize(size_t(range.Dx()));
    for (int x = range.Min.X; x < range.Max.X; x++) columns[size_t(x - range.Min.X)] = axes.column(op, x);
  }
  for (int y = range.Min.Y; y < range.Max.Y; y++) {
    auto [cs, ce] = clipSolid(y);
    // Inside the solid span every shape covers the whole pixel.
    auto [ss, se] = solidSpan(shp, float(y), float(y) + 1);
    float cy = float(y) + 0.5f;
    texelColumn rowTexels = tile ? texelColumn{} : axes.row(op, y);
    // Shifted by the tile's left edge so that it can be indexed with the absolute x.
    const sampledTexel* samples = tile ? tile + int64_t(y - full.Min.Y) * full.Dx() - full.Min.X : nullptr;
    uint8_t* line = row(y);
    for (int x = range.Min.X; x < range.Max.X; x++) {
      float cx = float(x) + 0.5f;
      float cov = x >= ss && x < se ? opacity : coverage(shp, cx, cy) * opacity;
      if (x < cs || x >= ce) cov *= clipCoverage(x, y);
      // Written this way round so that a NaN coverage is skipped too.
      if (!(cov > 0)) continue;
      sampledTexel here;
      const sampledTexel* t = samples ? samples + x : &here;
      // Sampling waits until the pixel is known to be covered, so rounded corners and clipped
      // parts cost no filtering.
      if (!samples) here = sampleTexel(*img, columns[size_t(x - range.Min.X)], rowTexels, op.Grayscale);
      if (t->state == 0) continue;
      uint8_t* p = line + int64_t(x) * 4;
      // At full coverage an opaque sample replaces the pixel, so its prepared bytes are copied.
      if (cov == 1 && t->state == 2) {
        std::memcpy(p, &t->bytes, 4);
        continue;
      }
      blendLanes(p, t->c, cov);
    }
  }
}

}  // namespace raster
