/*
 * Holds the arithmetic behind colours, corners and text coverage, and clears a Scene between
 * frames. InnerRadii passes its result through FitRadii, so inner corners fit the inner rectangle
 * too. The two coverage functions share their contrast and correction steps and differ in whether
 * one mix of the paint colour or each channel steers the gamma part.
 */
#include "qelo/internal/scene/scene.h"

#include <algorithm>
#include <cmath>

namespace scene {

std::array<float, 4> Color::Premul(float opacity) const {
  float a = float(A) / 255 * opacity;
  return {float(R) / 255 * a, float(G) / 255 * a, float(B) / 255 * a, a};
}

Rect Rect::Intersect(const Rect& o) const {
  float x0 = std::max(X, o.X), y0 = std::max(Y, o.Y);
  float x1 = std::min(X + W, o.X + o.W), y1 = std::min(Y + H, o.Y + o.H);
  if (x0 >= x1 || y0 >= y1) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

Radii FitRadii(const Rect& r, const Radii& radii) {
  // One factor for all corners keeps their proportions: radii of 30 on a 40 x 100 rectangle give
  // 40 / 60, so each becomes 20.
  float s = 1;
  auto side = [&](float a, float b, float length) {
    float sum = a + b;
    if (sum > length && sum > 0) s = std::min(s, length / sum);
  };
  side(radii[0], radii[1], r.W);
  side(radii[2], radii[3], r.W);
  side(radii[3], radii[0], r.H);
  side(radii[2], radii[1], r.H);
  Radii out;
  for (int i = 0; i < 4; i++) out[i] = std::max(radii[i] * s, 0.0f);
  return out;
}

std::pair<Rect, Radii> InnerRadii(const Rect& r, const Radii& radii, const std::array<float, 4>& border) {
  float t = border[0], rt = border[1], b = border[2], l = border[3];
  Rect inner{r.X + l, r.Y + t, r.W - rt - l, r.H - t - b};
  bool continuous = false;
  // A single negative radius marks all four. The sign is put back only after fitting, since
  // FitRadii would turn negative radii into 0.
  for (float v : radii) continuous = continuous || v < 0;
  const float w1[4] = {t, t, b, b};
  const float w2[4] = {l, rt, rt, l};
  Radii out;
  // The wider of the two borders meeting at a corner is taken off: radius 8 with top 2 and left 3
  // leaves 5.
  for (int i = 0; i < 4; i++) out[i] = std::max(std::fabs(radii[i]) - std::max(w1[i], w2[i]), 0.0f);
  out = FitRadii(inner, out);
  if (continuous) {
    for (float& v : out) v = -v;
  }
  return {inner, out};
}

namespace {

float contrastOf(const std::array<float, 3>& c, float contrast, float boost) {
  // Full contrast applies up to a brightness of 0.5, where 3 - 4 * 0.5 = 1, and fades to none at
  // 0.75, so dark text gains the most.
  return boost + contrast * Clamp01(3 - 4 * (0.30f * c[0] + 0.59f * c[1] + 0.11f * c[2]));
}

float corrected(float a, float k, float f, const std::array<float, 4>& g) {
  // Coverage 0 and 1 stay fixed while the middle rises: 0.5 with k = 1 becomes 1 / 1.5, about
  // 0.67. The factor e * (1 - e) below likewise vanishes at both ends.
  float e = a * (1 + k) / (1 + k * a);
  return Clamp01(e + e * (1 - e) * ((g[0] * f + g[1]) * e + (g[2] * f + g[3])));
}

}  // namespace

float TextCoverage(float a, const std::array<float, 3>& c, float contrast, float boost,
                   const std::array<float, 4>& g) {
  float k = contrastOf(c, contrast, boost);
  // One coverage serves three channels here, so f is their weighted mean.
  float f = 0.25f * c[0] + 0.5f * c[1] + 0.25f * c[2];
  return corrected(a, k, f, g);
}

std::array<float, 3> SubpixelCoverage(const std::array<float, 3>& a, const std::array<float, 3>& c,
                                      float contrast, float boost, const std::array<float, 4>& g) {
  float k = contrastOf(c, contrast, boost);
  return {corrected(a[0], k, c[0], g), corrected(a[1], k, c[1], g), corrected(a[2], k, c[2], g)};
}

void Scene::Reset(int width, int height, scene::Color clear) {
  Width = width;
  Height = height;
  Clear = clear;
  // clear() destroys the entries, dropping their image and effect references,
  // and keeps the storage.
  Ops.clear();
  Glyphs.clear();
  Effects.clear();
  Wide.clear();
}

bool Scene::HasTransforms() const {
  for (const Op& op : Ops) {
    if (op.Transform.Set) return true;
  }
  // Glyphs carry transforms of their own, so the ops alone cannot answer this.
  for (const Glyph& g : Glyphs) {
    if (g.Transform.Set) return true;
  }
  return false;
}

}  // namespace scene
