// Rows of premultiplied RGBA pixels blended, scaled and read as masks: the
// renderer's inner loops. Each gives the bytes of its per-pixel formula,
// with every byte product divided by 255 as div255 rounds it; x86-64 builds
// work on four pixels at once (SSE2, which every x86-64 processor has).
// Sources are well formed, as every layer is: no colour byte above alpha.
#pragma once

#include <cstdint>

namespace svg {

// d = s + d · (255 − s.alpha) ÷ 255 for n pixels; a source of alpha 0 leaves
// its pixel alone.
void overRow(uint8_t* d, const uint8_t* s, int n);
// The same with the source first scaled by o ÷ 255 (0..255).
void overRowScaled(uint8_t* d, const uint8_t* s, int n, uint32_t o);
// The same with the source first scaled by v[i] ÷ 255 per pixel, then by
// o ÷ 255 when o is below 255.
void overRowMasked(uint8_t* d, const uint8_t* s, int n, const uint8_t* v, uint32_t o);
// Every byte of pixel i times v[i] ÷ 255.
void scaleRow(uint8_t* p, const uint8_t* v, int n);
// Every byte times o ÷ 255; a pixel of alpha 0 becomes all zero.
void fadeRow(uint8_t* p, int n, uint32_t o);
// The premultiplied colour (bytes R, G, B, A in memory order) times
// coverage c[i] ÷ 255, blended over pixel i.
void paintRow(uint8_t* d, const uint8_t* c, int n, uint32_t color);
// The mask value of each pixel: its alpha, or its luminance
// (54·R + 183·G + 19·B + 128) >> 8.
void alphaRow(uint8_t* v, const uint8_t* p, int n);
void lumaRow(uint8_t* v, const uint8_t* p, int n);
// o[i] · v[i] ÷ 255, and the union o[i] + v[i] − o[i] · v[i] ÷ 255.
void productRow(uint8_t* o, const uint8_t* v, int n);
void unionRow(uint8_t* o, const uint8_t* v, int n);

}  // namespace svg
