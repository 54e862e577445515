/*
 * Turns part of the frame into a small float image and paints effect ops that may sample it. A
 * read goes through up to three passes: average blocks into img.Pix, blur rows into tmp, blur
 * columns back into img.Pix. The passes share the fields pass, dst and weights, so each must
 * finish before the next begins.
 */
#include <algorithm>
#include <cmath>

#include "qelo/internal/raster/drawer.h"

namespace raster {

namespace {

constexpr int64_t kUnitsPerMember = 65536;

// A float rounded to a byte and back, as every backdrop pass stores it.
float byteValue(float v) { return float(q(v)) / 255; }

}  // namespace

void backdrop::read(const Image* frame, const scene::Backdrop& b) {
  static_cast<scene::Backdrop&>(img) = b;
  auto [w, h] = b.Size();
  img.W = w;
  img.H = h;
  size_t n = size_t(4) * size_t(w) * size_t(h);
  // Both buffers are allocated together, so one capacity stands for both. New vectors avoid
  // copying old contents that are overwritten anyway.
  if (img.Pix.capacity() < n) {
    img.Pix = std::vector<float>(n);
    tmp = std::vector<float>(n);
  }
  img.Pix.resize(n);
  tmp.resize(n);
  if (n == 0) return;
  int d = std::max(b.Down, 1);
  dst = frame;
  run(0, h, int64_t(w) * d * d);
  if (b.Radius != 0) {
    weights.resize(size_t(b.Radius) + 1);
    for (int k = 0; k <= b.Radius; k++) weights[size_t(k)] = scene::BlurWeight(k, b.Sigma);
    run(1, h, int64_t(2 * int64_t(b.Radius) + 1) * w);
    run(2, w, int64_t(2 * int64_t(b.Radius) + 1) * h);
  }
  dst = nullptr;
}

void backdrop::run(int p, int lineCount, int64_t cost) {
  pass = p;
  // One member per 65,536 units of work: 300 lines at cost 6,400 make 1,920,000 units, so 29
  // members before the limits. Small jobs give 0, which the clamp raises to 1, and run on the
  // calling thread.
  int64_t members = std::min<int64_t>(processors(), int64_t(lineCount) * cost / kUnitsPerMember);
  members = std::clamp<int64_t>(members, 1, kMaxMembers);
  if (members == 1) {
    for (int i = 0; i < lineCount; i++) line(0, i);
    return;
  }
  if (!lines.fn) lines.fn = [this](int member, int l) { line(member, l); };
  lines.run(int(members), lineCount);
}

void backdrop::line(int, int l) {
  switch (pass) {
    case 0:
      average(l);
      break;
    case 1:
      blur(tmp.data(), img.Pix.data(), 4, 4 * img.W, img.W, l);
      break;
    default:
      blur(img.Pix.data(), tmp.data(), 4 * img.W, 4, img.H, l);
      break;
  }
}

void backdrop::average(int ty) {
  const scene::PixelRect& a = img.Area;
  int d = std::max(img.Down, 1);
  float scale = 1 / float(d * d);
  for (int tx = 0; tx < img.W; tx++) {
    float sum[4] = {0, 0, 0, 0};
    for (int dy = 0; dy < d; dy++) {
      // Blocks past the edge repeat the last pixel, so the divisor stays d * d: with d = 4 and 10
      // columns, the third block reads 8, 9, 9, 9.
      int y = std::min(a.Min.Y + ty * d + dy, a.Max.Y - 1);
      const uint8_t* row = dst->Pix.data() + int64_t(y) * dst->Stride;
      for (int dx = 0; dx < d; dx++) {
        const uint8_t* p = row + int64_t(std::min(a.Min.X + tx * d + dx, a.Max.X - 1)) * 4;
        sum[0] += float(p[2]) / 255;
        sum[1] += float(p[1]) / 255;
        sum[2] += float(p[0]) / 255;
        sum[3] += float(p[3]) / 255;
      }
    }
    float* out = img.Pix.data() + (size_t(ty) * size_t(img.W) + size_t(tx)) * 4;
    for (int c = 0; c < 4; c++) out[c] = byteValue(sum[c] * scale);
  }
}

// Source and output must be different buffers, since later pixels still read unblurred neighbours.
// Swapping step and stride turns rows into columns. Beyond the ends the edge pixel repeats, so the
// weight sum holds everywhere.
void backdrop::blur(float* out, const float* src, int step, int stride, int count, int l) const {
  int r = img.Radius;
  float norm = 0;
  for (int k = 1; k <= r; k++) norm += weights[size_t(k)];
  norm = weights[0] + 2 * norm;
  const float* base = src + int64_t(l) * stride;
  float* dstLine = out + int64_t(l) * stride;
  for (int i = 0; i < count; i++) {
    const float* at = base + int64_t(i) * step;
    float acc[4];
    for (int c = 0; c < 4; c++) acc[c] = weights[0] * at[c];
    bool inside = i - r >= 0 && i + r < count;
    for (int k = 1; k <= r; k++) {
      int lo = inside ? i - k : std::max(i - k, 0);
      int hi = inside ? i + k : std::min(i + k, count - 1);
      const float* a = base + int64_t(lo) * step;
      const float* b = base + int64_t(hi) * step;
      for (int c = 0; c < 4; c++) acc[c] += weights[size_t(k)] * (a[c] + b[c]);
    }
    float* o = dstLine + int64_t(i) * step;
    for (int c = 0; c < 4; c++) o[c] = byteValue(acc[c] / norm);
  }
}

void renderer::effect(const scene::Op& op, scene::EffectPixels* px, const scene::BackdropImage* b) {
  if (op.Rect.Empty()) return;
  covered(op, [&](uint8_t* p, float cx, float cy, float cov) {
    colorF c = px->Color(cx, cy, b);
    // Full coverage with an opaque colour hides what lies below, so the pixel is written without
    // reading it.
    if (cov >= 1 && c[3] >= 1) {
      p[0] = q(c[2]), p[1] = q(c[1]), p[2] = q(c[0]), p[3] = 255;
    } else {
      blend(p, c, cov);
    }
  });
}

}  // namespace raster
