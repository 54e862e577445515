/*
 * Holds the pixel-row kernels to plain per-pixel formulas, byte for byte. Random rows are drawn
 * from one seeded generator, and each case runs twice on copies of the same destination, once
 * through the kernel and once through its formula. The formulas share div255 with the scalar code,
 * so a difference points at the wide steps, the shortcuts or the handling of leftovers, not at the
 * rounding rule itself.
 */
#include "qelo/internal/svg/pixels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "qelo/internal/svg/numeric.h"

namespace svg {
namespace {

// Premultiplied pixels as layers hold them (no colour byte above alpha),
// with runs of transparent, opaque and fully covered pixels among them.
std::vector<uint8_t> pixels(std::mt19937& rnd, int n) {
  std::vector<uint8_t> out(static_cast<size_t>(n) * 4);
  for (int i = 0; i < n; i++) {
    uint8_t* p = &out[static_cast<size_t>(i) * 4];
    const int kind = static_cast<int>(rnd() % 4);
    // Kinds 2 and 3 both take a random alpha; the forced 0 and 255 feed the shortcuts for wholly
    // transparent and wholly opaque groups.
    const uint32_t a = kind == 0 ? 0 : kind == 1 ? 255 : rnd() % 256;
    // No colour may pass its alpha: the sum in a blend then stays within 255. Beyond that a wide
    // step would saturate where the scalar code wraps, and the two would differ.
    for (int c = 0; c < 3; c++) p[c] = static_cast<uint8_t>(a == 0 ? 0 : rnd() % (a + 1));
    p[3] = static_cast<uint8_t>(a);
  }
  return out;
}

std::vector<uint8_t> values(std::mt19937& rnd, int n) {
  std::vector<uint8_t> out(static_cast<size_t>(n));
  for (auto& v : out) {
    const int kind = static_cast<int>(rnd() % 4);
    // 0 and 255 are made frequent because the kernels skip, clear or copy whole groups of them.
    v = static_cast<uint8_t>(kind == 0 ? 0 : kind == 1 ? 255 : rnd() % 256);
  }
  return out;
}

// The per-pixel formulas the renderer is specified with.
void overPixel(uint8_t* d, const uint8_t* s) {
  // For d = 200 under a source byte of 100 with alpha 128, 200 · 127 / 255 rounds to 100 and the
  // sum is 200. Alpha 0 needs no branch: d · 255 / 255 gives d back, and the source adds 0.
  for (int c = 0; c < 4; c++) d[c] = static_cast<uint8_t>(div255(d[c] * (255u - s[3])) + s[c]);
}

void times(uint8_t* p, uint32_t v) {
  for (int c = 0; c < 4; c++) p[c] = static_cast<uint8_t>(div255(p[c] * v));
}

using kernel = std::function<void(uint8_t* d, const uint8_t* s, const uint8_t* v, int n, bool formula)>;

// paintRow with a colour, or its formula.
kernel painting(std::array<uint8_t, 4> colour) {
  // The colour is captured by value because the returned function outlives this call.
  return [colour](uint8_t* d, const uint8_t*, const uint8_t* v, int n, bool formula) {
    uint32_t word;
    // Copying bytes keeps R, G, B, A in memory order, as paintRow expects, whatever the byte order
    // of the machine.
    std::memcpy(&word, colour.data(), 4);
    if (!formula) return paintRow(d, v, n, word);
    for (int i = 0; i < n; i++) {
      uint8_t p[4];
      std::memcpy(p, colour.data(), 4);
      times(p, v[i]);
      overPixel(d + i * 4, p);
    }
  };
}

// Every kernel against its formula, on rows of every length up to 40, so
// that each wide step and each leftover pixel is met, at odd offsets.
TEST(SvgPixelRows, KernelsGiveTheFormulasBytes) {
  struct Case {
    std::string name;
    // Runs the kernel on (d, s, v) of n pixels, or with formula set the formula.
    kernel run;
  } cases[] = {
      {"over", [](uint8_t* d, const uint8_t* s, const uint8_t*, int n, bool formula) {
         if (!formula) return overRow(d, s, n);
         for (int i = 0; i < n; i++) overPixel(d + i * 4, s + i * 4);
       }},
      {"over at 77", [](uint8_t* d, const uint8_t* s, const uint8_t*, int n, bool formula) {
         if (!formula) return overRowScaled(d, s, n, 77);
         for (int i = 0; i < n; i++) {
           uint8_t p[4];
           std::memcpy(p, s + i * 4, 4);
           times(p, 77);
           overPixel(d + i * 4, p);
         }
       }},
      {"over masked", [](uint8_t* d, const uint8_t* s, const uint8_t* v, int n, bool formula) {
         // At 255 the second scaling drops out, so this case tests the mask alone; the next one
         // adds an opacity.
         if (!formula) return overRowMasked(d, s, n, v, 255);
         for (int i = 0; i < n; i++) {
           uint8_t p[4];
           std::memcpy(p, s + i * 4, 4);
           times(p, v[i]);
           overPixel(d + i * 4, p);
         }
       }},
      {"over masked at 200", [](uint8_t* d, const uint8_t* s, const uint8_t* v, int n, bool formula) {
         if (!formula) return overRowMasked(d, s, n, v, 200);
         for (int i = 0; i < n; i++) {
           uint8_t p[4];
           std::memcpy(p, s + i * 4, 4);
           times(p, v[i]);
           // A second rounding, not one combined product: a byte of 1 at mask 128 stays 1, and
           // stays 1 again at 200, whereas 1 · 128 · 200 / 65025 would round to 0.
           times(p, 200);
           overPixel(d + i * 4, p);
         }
       }},
      {"scale", [](uint8_t* d, const uint8_t*, const uint8_t* v, int n, bool formula) {
         if (!formula) return scaleRow(d, v, n);
         for (int i = 0; i < n; i++) times(d + i * 4, v[i]);
       }},
      {"fade", [](uint8_t* d, const uint8_t*, const uint8_t*, int n, bool formula) {
         if (!formula) return fadeRow(d, n, 150);
         for (int i = 0; i < n; i++) {
           if (d[i * 4 + 3] == 0) std::memset(d + i * 4, 0, 4);
           else times(d + i * 4, 150);
         }
       }},
      {"paint", painting({90, 30, 120, 160})},
      {"paint opaque", painting({10, 200, 40, 255})},
      {"alpha", [](uint8_t* d, const uint8_t* s, const uint8_t*, int n, bool formula) {
         if (!formula) return alphaRow(d, s, n);
         for (int i = 0; i < n; i++) d[i] = s[i * 4 + 3];
       }},
      {"luminance", [](uint8_t* d, const uint8_t* s, const uint8_t*, int n, bool formula) {
         if (!formula) return lumaRow(d, s, n);
         for (int i = 0; i < n; i++) {
           const uint8_t* p = s + i * 4;
           // The minimum never bites, as the weights sum to 256: white gives (65280 + 128) >> 8 =
           // 255.
           d[i] = static_cast<uint8_t>(std::min<uint32_t>((54 * p[0] + 183 * p[1] + 19 * p[2] + 128) >> 8, 255));
         }
       }},
      {"product", [](uint8_t* d, const uint8_t*, const uint8_t* v, int n, bool formula) {
         if (!formula) return productRow(d, v, n);
         for (int i = 0; i < n; i++) d[i] = static_cast<uint8_t>(div255(d[i] * uint32_t{v[i]}));
       }},
      {"union", [](uint8_t* d, const uint8_t*, const uint8_t* v, int n, bool formula) {
         if (!formula) return unionRow(d, v, n);
         // Two halves unite to 128 + 128 − 64 = 192; with 255 on either side the result is 255.
         for (int i = 0; i < n; i++) d[i] = static_cast<uint8_t>(d[i] + v[i] - div255(d[i] * uint32_t{v[i]}));
       }},
  };
  // A fixed seed, so that a failing row comes back on the next run.
  std::mt19937 rnd(64);
  for (const Case& c : cases) {
    // Length 0 must write nothing; 40 goes past two steps of sixteen values, the widest used.
    for (int n = 0; n <= 40; n++) {
      for (int offset : {0, 1, 3}) {
        // The destination is pixels, or bytes for the kernels that write values.
        std::vector<uint8_t> d = pixels(rnd, n + offset), s = pixels(rnd, n + offset), v = values(rnd, n + offset + 4);
        // These two read their destination as values, one byte for each pixel, so it is drawn anew
        // in that form.
        if (c.name == "product" || c.name == "union") d = values(rnd, n + offset);
        std::vector<uint8_t> got = d, want = d;
        // The destination's offset in bytes: at offset 3, value rows start at byte 3 and pixel
        // rows at byte 12. The source is always pixels and the mask always values.
        const size_t px = c.name == "product" || c.name == "union" || c.name == "alpha" || c.name == "luminance"
                              ? static_cast<size_t>(offset)
                              : static_cast<size_t>(offset) * 4;
        c.run(got.data() + px, s.data() + offset * 4, v.data() + offset, n, false);
        c.run(want.data() + px, s.data() + offset * 4, v.data() + offset, n, true);
        // Whole buffers are compared, so a kernel that writes ahead of its offset, or past the n
        // values it owes in a larger buffer, fails too.
        ASSERT_EQ(got, want) << c.name << ", " << n << " pixels at " << offset;
      }
    }
  }
}

}  // namespace
}  // namespace svg
