/*
 * Paints box shadows, outside a caster or inside a box, and evaluates single points of a shadow
 * under a transform. The blur is computed analytically instead of by filtering pixels: makeBox
 * reduces the rectangle to a blurBox, samples integrates the Gaussian vertically once per row, and
 * value brings in the horizontal integral for each pixel. A sigma below half a pixel takes a sharp
 * path built on plain shape coverage, which also keeps makeBox from dividing by a zero sigma. Both
 * renderer methods clamp their loops to x0, y0, x1, y1 and weight edge pixels by the clip.
 */
#include <algorithm>
#include <cmath>

#include "qelo/internal/raster/band.h"

namespace raster {

namespace {

// The published four-term rational approximation, without its |t|^3 term.
float erf4(float t) {
  float a = std::fabs(t);
  float d = 1 + 0.278393f * a + 0.230389f * a * a + 0.078108f * (a * a) * (a * a);
  float d2 = d * d;
  float v = 1 - 1 / (d2 * d2);
  return t < 0 ? -v : v;
}

// Normalised density: 2.5066283 is the square root of 2 pi, so values times their step width sum
// to about 1 over the whole curve.
float gaussian(float x, float sigma) {
  float e = -(x * x) / (2 * sigma * sigma);
  return float(std::exp(double(e))) / (2.5066283f * sigma);
}

// The blurred rounded box of a shadow, one radius for all four corners.
struct blurBox {
  float hx = 0, hy = 0, cx = 0, cy = 0;
  float corner = 0;
  bool continuous = false;
  contCorner cc;
  float sigma = 0, k = 0, cut = 0;

  // Share of a Gaussian centred at px that falls within [-c, c]; k holds 1 / (sigma * sqrt 2), the
  // scale erf expects.
  float x(float px, float c) const { return 0.5f * (erf4((px + c) * k) - erf4((px - c) * k)); }

  // Half-width of the box at vertical offset t from its centre.
  float halfWidth(float t) const {
    if (continuous) {
      float v = std::max(hy - t, 0.0f);
      return hx - cc.inset(v).first;
    }
    // d is negative only in rows that cross the rounded corner. With hx 20, hy 10, corner 4 and t
    // 8 it is -2, so the half-width is 16 + sqrt(16 - 4), about 19.46.
    float d = std::min(hy - corner - t, 0.0f);
    if (d < 0) return hx - corner + std::sqrt(std::max(0.0f, corner * corner - d * d));
    return hx;
  }

  // Four Gaussian samples along y of the row at vertical offset py.
  struct row {
    float w[4];
    float c[4];
    float S = 0;
    float m = 0;
    bool straight = true;  // every half-width is hx
  };
  row samples(float py) const {
    row r;
    float low = py - hy, high = py + hy;
    // Integrates over the part of +-3 sigma that meets the box. For a row farther away than that,
    // both ends clamp to the same value, so dy, the weights and S become 0. Deep inside a tall box
    // the four midpoints sum to about 0.9986, not exactly 1.
    float from = std::min(std::max(-3 * sigma, low), high), to = std::min(std::max(3 * sigma, low), high);
    float dy = (to - from) * 0.25f;
    r.m = hx;
    for (int n = 0; n < 4; n++) {
      float ys = from + (float(n) + 0.5f) * dy;
      r.w[n] = gaussian(ys, sigma) * dy;
      r.c[n] = halfWidth(std::fabs(py - ys));
      r.S += r.w[n];
      r.m = std::min(r.m, r.c[n]);
      r.straight = r.straight && r.c[n] == hx;
    }
    return r;
  }

  float value(const row& r, float px) const {
    // With equal half-widths the x integral factors out of the sum, which is what lets shadow
    // reuse one profile for such rows.
    if (r.straight) return r.S * x(px, hx);
    float b = 0;
    for (int n = 0; n < 4; n++) b += r.w[n] * x(px, r.c[n]);
    return b;
  }
};

// Takes the largest radius for all corners, by magnitude because signedRadii marks continuous
// corners with a minus sign. blur must be above 0, since k divides by sigma.
blurBox makeBox(const scene::Rect& rect, const scene::Radii& radii, bool continuous, float blur) {
  blurBox b;
  b.hx = rect.W / 2;
  b.hy = rect.H / 2;
  b.cx = rect.X + b.hx;
  b.cy = rect.Y + b.hy;
  for (float r : radii) b.corner = std::max(b.corner, std::fabs(r));
  b.continuous = continuous && b.corner > 0;
  if (b.continuous) b.cc = newContCorner(b.corner, b.corner, b.corner, rect.W, rect.H);
  b.sigma = blur / 2;
  b.k = 0.70710677f / b.sigma;
  // At this distance inside an edge (about 3.7 sigma) the argument of erf4 is 2.6, where the
  // result is practically 1.
  b.cut = 2.6f / b.k;
  return b;
}

scene::PixelRect rectPixels(const scene::Rect& r) {
  return scene::Pixels(scene::FloorInt(r.X), scene::FloorInt(r.Y), scene::CeilInt(r.X + r.W),
                       scene::CeilInt(r.Y + r.H));
}

}  // namespace

// x and y are in the op's own coordinates, before its transform. The caster is not subtracted
// here.
float transformedShadowAt(const scene::Op& op, const shape& s, float x, float y) {
  float blur = scene::ShadowBlur(op.Blur);
  if (blur / 2 < 0.5f) return coverage(s, x, y);
  blurBox b = makeBox(op.Rect, s.radii, s.continuous, blur);
  float px = x - op.Rect.X - b.hx, py = y - op.Rect.Y - b.hy;
  return b.value(b.samples(py), px);
}

void renderer::shadow(const scene::Op& op) {
  float blur = scene::ShadowBlur(op.Blur), sigma = blur / 2;
  bool hasCast = op.Cast.W > 0 && op.Cast.H > 0;
  // With neither blur nor caster the shadow is just a solid fill, so a copy of the op goes through
  // fill, without its border.
  if (sigma < 0.5f && !hasCast) {
    scene::Op f = op;
    f.Kind = scene::KindFill;
    f.Paint = scene::PaintSolid;
    f.Border = {};
    fill(f);
    return;
  }
  float opacity = scene::OpacityOf(op);
  colorF colour = op.Color.Premul(opacity);
  scene::Radii radii = signedRadii(op.Rect, op.Radii, op.Continuous);
  shape box = newShape(op.Rect, radii);
  shape cast = opShape(op.Cast, op.CastRadii, op.Continuous);
  if (sigma < 0.5f) {
    scene::PixelRect px = rectPixels(op.Rect).Intersect(scene::Pixels(x0, y0, x1, y1));
    for (int y = px.Min.Y; y < px.Max.Y; y++) {
      for (int x = px.Min.X; x < px.Max.X; x++) {
        float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
        float v = coverage(box, cx, cy) * (1 - coverage(cast, cx, cy));
        if (v > 0) blend(pixel(x, y), colour, v * clipCoverage(x, y));
      }
    }
    return;
  }
  if (op.Rect.Empty()) return;
  blurBox b = makeBox(op.Rect, radii, op.Continuous, blur);
  float reach = 3 * sigma;
  int px0 = std::max(x0, scene::FloorInt(op.Rect.X - reach)), px1 = std::min(x1, scene::CeilInt(op.Rect.X + op.Rect.W + reach));
  int py0 = std::max(y0, scene::FloorInt(op.Rect.Y - reach)), py1 = std::min(y1, scene::CeilInt(op.Rect.Y + op.Rect.H + reach));
  if (px0 >= px1 || py0 >= py1) return;
  if (profile.size() < size_t(px1 - px0)) profile = std::vector<float>(size_t(px1 - px0));
  // The horizontal integral at full half-width is the same for every straight row, so it is
  // computed once here and only scaled by r.S below.
  for (int x = px0; x < px1; x++) profile[size_t(x - px0)] = b.x(float(x) + 0.5f - b.cx, b.hx);
  scene::PixelRect castPx = hasCast ? rectPixels(op.Cast) : scene::PixelRect{};
  for (int y = py0; y < py1; y++) {
    float py = float(y) + 0.5f - b.cy;
    blurBox::row r = b.samples(py);
    // 0.002 is about half of one level in 255, too faint to matter.
    if (r.S <= 0.002f) continue;
    auto [s0, s1] = clipSolid(y);
    // Columns whose centres lie at least cut inside the narrowest sample take the constant r.S.
    // With centre 50, r.m 40 and sigma 4, cut is about 14.7 and the span is [25, 75). It is also
    // held to the solid clip columns, because blendSpan gets no clip coverage.
    int in0 = std::max({px0, scene::CeilInt(b.cx - r.m + b.cut - 0.5f), s0});
    int in1 = std::min({px1, scene::FloorInt(b.cx + r.m - b.cut - 0.5f) + 1, s1});
    int c0 = 0, c1 = 0, k0 = 0, k1 = 0;
    if (hasCast && y >= castPx.Min.Y && y < castPx.Max.Y) {
      c0 = castPx.Min.X;
      c1 = castPx.Max.X;
      std::tie(k0, k1) = solidSpan(cast, float(y), float(y) + 1);
    }
    // The caster's columns are cut out of the constant span: [25, 75) with a caster over [30, 60)
    // leaves [25, 30) and [60, 75). Without a caster bStart equals in1, so the second span is
    // empty.
    bool castCols = c1 > c0;
    int aEnd = castCols ? std::min(in1, c0) : in1;  // first interior span [in0, aEnd)
    int bStart = castCols ? std::max(in0, c1) : in1;  // second [bStart, in1)
    uint8_t* line = row(y);
    blendSpan(line, in0, aEnd, colour, r.S);
    if (castCols) blendSpan(line, bStart, in1, colour, r.S);
    float cy = float(y) + 0.5f;
    for (int x = px0; x < px1; x++) {
      // Skips pixels the spans have already blended, which would otherwise darken twice, and those
      // wholly under the caster.
      if ((x >= in0 && x < aEnd) || (x >= bStart && x < in1) || (x >= k0 && x < k1)) continue;
      float cx = float(x) + 0.5f;
      float v = r.straight ? profile[size_t(x - px0)] * r.S : b.value(r, cx - b.cx);
      if (x >= c0 && x < c1) v *= 1 - coverage(cast, cx, cy);
      if (v <= 0.002f) continue;
      if (x < s0 || x >= s1) v *= clipCoverage(x, y);
      blend(line + int64_t(x) * 4, colour, v);
    }
  }
}

// Here op.Cast is the box being shaded and op.Rect the hole that stays light, so the shadow is the
// box's coverage times one minus the hole's. An empty hole shades the whole box.
void renderer::insetShadow(const scene::Op& op) {
  scene::PixelRect a = rectPixels(op.Cast).Intersect(scene::Pixels(x0, y0, x1, y1));
  if (a.Empty() || op.Cast.Empty()) return;
  float blur = scene::ShadowBlur(op.Blur), sigma = blur / 2;
  colorF colour = op.Color.Premul(scene::OpacityOf(op));
  shape box = opShape(op.Cast, op.CastRadii, op.Continuous);
  scene::Radii radii = signedRadii(op.Rect, op.Radii, op.Continuous);
  shape hole = newShape(op.Rect, radii);
  bool hasHole = !op.Rect.Empty();
  if (sigma < 0.5f || !hasHole) {
    for (int y = a.Min.Y; y < a.Max.Y; y++) {
      auto [k0, k1] = hasHole ? solidSpan(hole, float(y), float(y) + 1) : std::pair<int, int>{0, 0};
      float cy = float(y) + 0.5f;
      for (int x = a.Min.X; x < a.Max.X; x++) {
        if (x >= k0 && x < k1) continue;
        float cx = float(x) + 0.5f;
        float v = coverage(box, cx, cy);
        if (hasHole) v *= 1 - coverage(hole, cx, cy);
        if (v > 0) blend(pixel(x, y), colour, v * clipCoverage(x, y));
      }
    }
    return;
  }
  blurBox b = makeBox(op.Rect, radii, op.Continuous, blur);
  for (int y = a.Min.Y; y < a.Max.Y; y++) {
    float py = float(y) + 0.5f - b.cy;
    blurBox::row r = b.samples(py);
    auto [s0, s1] = clipSolid(y);
    int skip0 = 0, skip1 = 0;
    // Only rows where the vertical integral is nearly complete have a middle left unshaded; the
    // 0.9986 that samples reaches deep inside a tall hole still passes this test.
    if (1 - r.S <= 0.002f) {
      skip0 = std::max(a.Min.X, scene::CeilInt(b.cx - r.m + b.cut - 0.5f));
      skip1 = std::min(a.Max.X, scene::FloorInt(b.cx + r.m - b.cut - 0.5f) + 1);
    }
    float cy = float(y) + 0.5f;
    for (int x = a.Min.X; x < a.Max.X; x++) {
      if (x >= skip0 && x < skip1) continue;
      float cx = float(x) + 0.5f;
      float v = coverage(box, cx, cy) * (1 - b.value(r, cx - b.cx));
      if (v <= 0.002f) continue;
      if (x < s0 || x >= s1) v *= clipCoverage(x, y);
      blend(pixel(x, y), colour, v);
    }
  }
}

}  // namespace raster
