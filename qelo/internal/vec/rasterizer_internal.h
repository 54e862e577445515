// The rasteriser's numeric steps, visible to its tests.
#pragma once

#include <cstdint>

namespace vec {

// Float to int without undefined behaviour: NaN is 0, and anything beyond
// ±2^30 is ±2^30, far outside any mask yet safe to add small offsets to.
int saturatingInt(float v);

// Cells of a w × h mask in 64 bits; a negative side counts as 0.
int64_t cellCount(int w, int h);

// How many line segments stand for a curve from p0 (1..100).
int quadSegments(float p0x, float p0y, float cx, float cy, float px, float py);
int cubeSegments(float p0x, float p0y, float c1x, float c1y, float c2x, float c2y, float px, float py);

}  // namespace vec
