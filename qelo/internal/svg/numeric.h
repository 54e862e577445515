// Small numeric helpers with fixed answers for special values.
#pragma once

#include <cmath>
#include <cstdint>

namespace svg {

// Minimum and maximum where an infinity in the direction sought wins, then a
// NaN operand gives NaN, and -0 counts as below +0.
inline double fmin2(double x, double y) {
  if (std::isinf(x) && x < 0) return x;
  if (std::isinf(y) && y < 0) return y;
  if (std::isnan(x) || std::isnan(y)) return std::nan("");
  if (x == 0 && x == y) return std::signbit(x) ? x : y;
  return x < y ? x : y;
}

inline double fmax2(double x, double y) {
  if (std::isinf(x) && x > 0) return x;
  if (std::isinf(y) && y > 0) return y;
  if (std::isnan(x) || std::isnan(y)) return std::nan("");
  if (x == 0 && x == y) return std::signbit(x) ? y : x;
  return x > y ? x : y;
}

// A double turned into an integer within [lo, hi], clamped while still a
// double so that NaN and infinities have fixed answers: NaN gives nanValue.
inline int64_t clampToInt(double v, int64_t lo, int64_t hi, int64_t nanValue) {
  if (std::isnan(v)) return nanValue;
  if (v <= static_cast<double>(lo)) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(v);
}

// A byte product divided by 255, rounded: exact for every t in 0..65025.
inline uint32_t div255(uint32_t t) { return (t + ((t + 128) >> 8) + 128) >> 8; }

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;

}  // namespace svg
