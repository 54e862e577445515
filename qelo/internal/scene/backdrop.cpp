/*
 * Plans the backdrop of an effect and reads it back. BackdropOf chooses the down-sampling, the
 * blur left to do and the frame area needed, and Size turns that area into texels. Sample maps a
 * local point through the same Area and Down, so an image must keep the values it was made with.
 * The signed distances share one template for float and double.
 */
#include <algorithm>
#include <cmath>

#include "qelo/internal/scene/scene.h"

namespace scene {

std::pair<int, int> Backdrop::Size() const {
  int d = std::max(Down, 1);
  int w = std::max(Area.Dx(), 0), h = std::max(Area.Dy(), 0);
  // Rounds up so a partial texel is kept: 17 pixels at Down 8 give (17 + 7) / 8 = 3.
  return {(w + d - 1) / d, (h + d - 1) / d};
}

namespace {

// The strongest backdrop blur drawn, in frame pixels (16 texels of the
// largest down-sampling): past it a backdrop is one smooth wash anyway, and
// below it the blur costs at most a fixed number of taps per frame pixel,
// so an absurd Blur cannot make a frame slower than its pixels allow.
constexpr float kMaxBackdropSigma = 128;

}  // namespace

Backdrop BackdropOf(int width, int height, const Rect& r, float sigma) {
  float s = std::min(sigma > 0 ? sigma : 0, kMaxBackdropSigma);
  Backdrop b;
  // Doubles while at least 2 texels of blur remain: sigma 10 passes 5 and 2.5, then stops at Down
  // 4 because 8 would leave 1.25.
  b.Down = 1;
  while (b.Down < 8 && s / float(2 * b.Down) >= 2) b.Down *= 2;
  float down = float(b.Down);
  // A box of down pixels already has variance down * down / 12, so that is taken off first. Sigma
  // 10 at Down 4 leaves about 2.48 texels and a Radius of 8. The max keeps a tiny sigma from a
  // negative root.
  b.Sigma = s == 0 ? 0 : std::sqrt(std::max(s * s - down * down / 12, 0.0f)) / down;
  b.Radius = CeilInt(3 * b.Sigma);
  float margin = float(b.Radius + 1) * down;
  PixelRect area = Pixels(FloorInt(r.X - margin), FloorInt(r.Y - margin), CeilInt(r.X + r.W + margin),
                          CeilInt(r.Y + r.H + margin));
  b.Area = area.Intersect(Pixels(0, 0, width, height));
  return b;
}

float BlurWeight(int i, float sigma) {
  // The negated test also catches NaN.
  if (!(sigma > 0)) return 1;
  double s = sigma;
  return float(std::exp(-(double(i) * double(i)) / (2 * s * s)));
}

std::array<float, 3> BackdropImage::Sample(float x, float y) const {
  if (W <= 0 || H <= 0 || Pix.size() < size_t(4) * size_t(W) * size_t(H)) return {0, 0, 0};
  Vec2 f = Transform.Point(x, y);
  float down = float(std::max(Down, 1));
  // Texel centres lie at half steps: 4 pixels into the area at Down 8 gives u = 0, exactly the
  // first texel.
  float u = (f.X - float(Area.Min.X)) / down - 0.5f;
  float v = (f.Y - float(Area.Min.Y)) / down - 0.5f;
  float fx0 = std::floor(u), fy0 = std::floor(v);
  float tx = u - fx0, ty = v - fy0;
  int x0 = ToInt(fx0), y0 = ToInt(fy0);
  // The indices are clamped after tx is taken, so outside the image both neighbours are the same
  // edge texel and the weight has no effect.
  int xa = std::clamp(x0, 0, W - 1), xb = std::clamp(x0 + 1, 0, W - 1);
  int ya = std::clamp(y0, 0, H - 1), yb = std::clamp(y0 + 1, 0, H - 1);
  auto at = [&](int tx_, int ty_, int c) { return Pix[(size_t(ty_) * W + tx_) * 4 + c]; };
  std::array<float, 3> out;
  for (int c = 0; c < 3; c++) {
    float top = at(xa, ya, c) + (at(xb, ya, c) - at(xa, ya, c)) * tx;
    float bottom = at(xa, yb, c) + (at(xb, yb, c) - at(xa, yb, c)) * tx;
    out[c] = top + (bottom - top) * ty;
  }
  return out;
}

namespace {

template <class T>
T sdRoundRect(const Rect& r, const Radii& radii, T px, T py) {
  T hw = T(r.W) / 2, hh = T(r.H) / 2;
  T dx = px - T(r.X) - hw, dy = py - T(r.Y) - hh;
  T c;
  if (dx < 0 && dy < 0) {
    c = radii[0];
  } else if (dx >= 0 && dy < 0) {
    c = radii[1];
  } else if (dx >= 0 && dy >= 0) {
    c = radii[2];
  } else {
    c = radii[3];
  }
  // For a 20 x 20 square with radius 5, the middle of the right edge gives qx = 5 and qy = -5, so
  // 5 + 0 - 5 = 0.
  T qx = std::fabs(dx) - hw + c, qy = std::fabs(dy) - hh + c;
  T ox = std::max(qx, T(0)), oy = std::max(qy, T(0));
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), T(0)) - c;
}

}  // namespace

float SDRoundRect(const Rect& r, const Radii& radii, float px, float py) { return sdRoundRect(r, radii, px, py); }

double SDRoundRectPrecise(const Rect& r, const Radii& radii, double px, double py) {
  return sdRoundRect(r, radii, px, py);
}

}  // namespace scene
