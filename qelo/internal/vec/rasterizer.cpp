#include "qelo/internal/vec/rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/format.h"
#include "qelo/internal/vec/rasterizer_internal.h"

namespace vec {

namespace {

constexpr int kIntLimit = 1 << 30;
constexpr int kMaxSegments = 100;

int clampSegments(double n) { return std::clamp(saturatingInt(static_cast<float>(n)), 1, kMaxSegments); }

// The coverage byte of an absolute running sum; fold maps it into 0..1.
template <class Fold>
uint8_t coverageByte(float sum, Fold fold) {
  float a = fold(std::fabs(sum));
  // The cells only ever receive finite areas; the negated test keeps a NaN out of the cast anyway.
  if (!(a <= 1.0f)) a = 1.0f;
  return static_cast<uint8_t>(static_cast<int>(a * 255.0f + 0.5f));
}

// Most cells of a mask stay 0: only pixels an edge crosses receive area. A
// zero cell leaves the running sum and so the byte as it was, so runs of them
// are copied without the arithmetic; adding them would give the same bytes.
template <class Fold>
void writeRows(const float* cells, int w, int h, uint8_t* dst, int stride, Fold fold) {
  constexpr int kRun = 8;
  for (int y = 0; y < h; ++y) {
    const float* row = cells + size_t(y) * w;
    uint8_t* out = dst + size_t(y) * stride;
    float sum = 0.0f;
    uint8_t byte = coverageByte(sum, fold);
    int x = 0;
    while (x < w) {
      if (x + kRun <= w) {
        uint64_t bits[kRun / 2];
        std::memcpy(bits, row + x, sizeof bits);
        // The sign bit is masked out: a -0 cell adds nothing either.
        if (((bits[0] | bits[1] | bits[2] | bits[3]) & 0x7fffffff7fffffffULL) == 0) {
          std::memset(out + x, byte, kRun);
          x += kRun;
          continue;
        }
      }
      int end = std::min(x + kRun, w);
      for (; x < end; ++x) {
        sum += row[x];
        out[x] = byte = coverageByte(sum, fold);
      }
    }
  }
}

}  // namespace

int saturatingInt(float v) {
  if (std::isnan(v)) return 0;
  if (v <= -static_cast<float>(kIntLimit)) return -kIntLimit;
  if (v >= static_cast<float>(kIntLimit)) return kIntLimit;
  return static_cast<int>(v);
}

int64_t cellCount(int w, int h) { return static_cast<int64_t>(std::max(w, 0)) * std::max(h, 0); }

int quadSegments(float p0x, float p0y, float cx, float cy, float px, float py) {
  double dx = double(p0x) - 2.0 * cx + px;
  double dy = double(p0y) - 2.0 * cy + py;
  return clampSegments(std::ceil(std::sqrt(2.0 * std::hypot(dx, dy))));
}

int cubeSegments(float p0x, float p0y, float c1x, float c1y, float c2x, float c2y, float px, float py) {
  double ax = double(p0x) - 2.0 * c1x + c2x, ay = double(p0y) - 2.0 * c1y + c2y;
  double bx = double(c1x) - 2.0 * c2x + px, by = double(c1y) - 2.0 * c2y + py;
  double d = std::max(ax * ax + ay * ay, bx * bx + by * by);
  return clampSegments(std::ceil(std::sqrt(3.0 * std::sqrt(d))));
}

void Rasterizer::Reset(int w, int h) {
  w_ = std::max(w, 0);
  h_ = std::max(h, 0);
  acc_.assign(static_cast<size_t>(cellCount(w, h)), 0.0f);
  open_ = false;
}

void Rasterizer::MoveTo(float x, float y) {
  ClosePath();
  penX_ = firstX_ = x;
  penY_ = firstY_ = y;
  open_ = true;
}

void Rasterizer::ClosePath() {
  if (!open_) return;
  LineTo(firstX_, firstY_);
  open_ = false;
}

void Rasterizer::QuadTo(float cx, float cy, float x, float y) {
  float p0x = penX_, p0y = penY_;
  int n = quadSegments(p0x, p0y, cx, cy, x, y);
  for (int i = 1; i <= n; ++i) {
    float t = static_cast<float>(i) / static_cast<float>(n);
    float u = 1.0f - t;
    LineTo(u * u * p0x + 2.0f * u * t * cx + t * t * x, u * u * p0y + 2.0f * u * t * cy + t * t * y);
  }
}

void Rasterizer::CubeTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  float p0x = penX_, p0y = penY_;
  int n = cubeSegments(p0x, p0y, c1x, c1y, c2x, c2y, x, y);
  for (int i = 1; i <= n; ++i) {
    float t = static_cast<float>(i) / static_cast<float>(n);
    float u = 1.0f - t;
    float b0 = u * u * u, b1 = 3.0f * u * u * t, b2 = 3.0f * u * t * t, b3 = t * t * t;
    LineTo(b0 * p0x + b1 * c1x + b2 * c2x + b3 * x, b0 * p0y + b1 * c1y + b2 * c2y + b3 * y);
  }
}

void Rasterizer::LineTo(float x, float y) {
  float ax = penX_, ay = penY_;
  penX_ = x;
  penY_ = y;
  if (w_ == 0 || h_ == 0) return;
  if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(x) || !std::isfinite(y)) return;

  float dir = 1.0f, px = ax, py = ay, qx = x, qy = y;
  if (ay > y) {
    dir = -1.0f;
    px = x, py = y, qx = ax, qy = ay;
  }
  if (qy - py <= 0.0f || qy <= 0.0f || py >= static_cast<float>(h_)) return;
  float dxdy = (qx - px) / (qy - py);
  // Only an overflow or a vanishing height gets here; such a sliver adds no visible area.
  if (!std::isfinite(dxdy)) return;

  float cx = px;
  int y0 = saturatingInt(std::floor(py));
  if (y0 < 0) {
    cx += (0.0f - py) * dxdy;
    py = 0.0f;
    y0 = 0;
  }
  int y1 = std::min(saturatingInt(std::ceil(qy)), h_);
  float* row = acc_.data() + static_cast<size_t>(y0) * static_cast<size_t>(w_);
  for (int r = y0; r < y1; ++r, row += w_) {
    float dy = std::min(static_cast<float>(r + 1), qy) - std::max(static_cast<float>(r), py);
    float xNext = cx + dy * dxdy;
    if (!std::isfinite(xNext)) return;
    addRow(row, cx, xNext, dy * dir);
    cx = xNext;
  }
}

// Spreads the area d of the segment's piece from x to xNext within one row over
// the row's cells. Float floors and ceilings carry the geometry, so fractions
// stay right for coordinates far outside the mask; the saturated integers only
// pick cells. A column left of the mask lands in column 0, one at or beyond w
// is dropped: coverage is summed within each row from the left.
void Rasterizer::addRow(float* row, float x, float xNext, float d) {
  float x0 = std::min(x, xNext), x1 = std::max(x, xNext);
  float x0Floor = std::floor(x0), x1Ceil = std::ceil(x1);
  if (x0Floor >= static_cast<float>(w_)) return;
  if (x1Ceil <= 0.0f) {
    row[0] += d;
    return;
  }
  int x0i = saturatingInt(x0Floor), x1i = saturatingInt(x1Ceil);
  auto add = [&](int col, float v) {
    if (col < w_) row[std::max(col, 0)] += v;
  };

  if (x1Ceil <= x0Floor + 1.0f) {
    float xm = (x + xNext) / 2.0f - x0Floor;
    add(x0i, d - d * xm);
    add(x0i + 1, d * xm);
    return;
  }

  float width = x1 - x0;
  if (!std::isfinite(width)) return;
  float s = 1.0f / width;
  float x0f = x0 - x0Floor;
  float a0 = 0.5f * s * (1.0f - x0f) * (1.0f - x0f);
  float x1f = x1 - x1Ceil + 1.0f;
  float am = 0.5f * s * x1f * x1f;
  add(x0i, d * a0);
  if (x1Ceil == x0Floor + 2.0f) {
    add(x0i + 1, d * (1.0f - a0 - am));
  } else {
    float a1 = s * (1.5f - x0f);
    add(x0i + 1, d * (a1 - a0));
    float ds = d * s;
    // Columns left of the mask all land in column 0: one add for the lot, so
    // a piece reaching far left costs no loop over columns that do not exist.
    float runFirst = x0Floor + 2.0f, runLast = x1Ceil - 2.0f;
    if (runFirst < 0.0f && runLast >= runFirst) row[0] += ds * (std::min(runLast, -1.0f) - runFirst + 1.0f);
    int64_t last = std::min<int64_t>(int64_t(x1i) - 2, w_ - 1);
    for (int64_t c = std::max<int64_t>(int64_t(x0i) + 2, 0); c <= last; ++c) row[c] += ds;
    float a2 = a1 + s * (x1Ceil - x0Floor - 3.0f);
    add(x1i - 1, d * (1.0f - a2 - am));
  }
  add(x1i, d * am);
}

void Rasterizer::checkMask(std::span<const uint8_t> dst, int stride) const {
  if (stride < w_) base::Panic(base::Sprintf("vec: mask stride %d is less than the mask width %d", stride, w_));
  int64_t need = int64_t(h_ - 1) * stride + w_;
  if (int64_t(dst.size()) < need) {
    base::Panic(base::Sprintf("vec: mask buffer of %d bytes is too small: a %dx%d mask at stride %d needs %d",
                              dst.size(), w_, h_, stride, need));
  }
}

void Rasterizer::Mask(std::span<uint8_t> dst, int stride) {
  ClosePath();
  if (w_ == 0 || h_ == 0) return;
  checkMask(dst, stride);
  writeRows(acc_.data(), w_, h_, dst.data(), stride, [](float a) { return a; });
}

void Rasterizer::MaskEvenOdd(std::span<uint8_t> dst, int stride) {
  ClosePath();
  if (w_ == 0 || h_ == 0) return;
  checkMask(dst, stride);
  writeRows(acc_.data(), w_, h_, dst.data(), stride, [](float a) {
    float r = a - 2.0f * std::trunc(a / 2.0f);
    return r > 1.0f ? 2.0f - r : r;
  });
}

}  // namespace vec
