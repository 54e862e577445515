#include <algorithm>
#include <cmath>

#include "qelo/internal/raster/band.h"

namespace raster {

namespace {

// The signed distance that decides coverage under a map: negative inside.
double localDistance(const shape& s, const localPoint& l) {
  if (s.continuous) return s.contDistPrecise(l.x, l.y).first;
  return scene::SDRoundRectPrecise(s.r, s.radii, l.x, l.y);
}

// Whether a pixel centre maps back to a point of the op's plane in front of
// the eye: not behind it, and not on the horizon (where nothing finite lies).
bool inFront(const scene::Affine& m, const localPoint& l) {
  if (!std::isfinite(l.x) || !std::isfinite(l.y)) return false;
  return !m.Perspective() || double(m.G) * l.x + double(m.H) * l.y + 1 > 0;
}

scene::Vec2 single(const localPoint& l) { return {float(l.x), float(l.y)}; }

scene::PixelRect mappedPixels(const scene::Affine& m, const scene::Rect& r, int x0, int y0, int x1, int y1) {
  return pixelRange(m.Bounds(r), x0, y0, x1, y1);
}

std::array<float, 3> straightColour(const colorF& c) {
  if (c[3] <= 0) return {0, 0, 0};
  return {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
}

// Bilinear sample of a glyph's atlas rectangle, texel centres at +0.5.
colorF atlasSample(const scene::Atlas& atlas, float u, float v, int x0, int y0, int w, int h) {
  float fu = u - 0.5f, fv = v - 0.5f;
  float fi = std::floor(fu), fj = std::floor(fv);
  float tx = fu - fi, ty = fv - fj;
  int ix = scene::ToInt(fi), iy = scene::ToInt(fj);
  colorF out{};
  int channels = std::min(atlas.BPP, 4);
  for (int j = 0; j < 2; j++) {
    for (int i = 0; i < 2; i++) {
      int col = std::clamp(ix + i, x0, x0 + w - 1), row = std::clamp(iy + j, y0, y0 + h - 1);
      float wgt = (i ? tx : 1 - tx) * (j ? ty : 1 - ty);
      const uint8_t* t = atlas.Pix.data() + (int64_t(row) * atlas.W + col) * atlas.BPP;
      for (int c = 0; c < channels; c++) out[size_t(c)] += wgt * (float(t[c]) / 255);
    }
  }
  return out;
}

}  // namespace

backMap backMap::of(const scene::Affine& t) {
  backMap b;
  b.set = t.Set && !(t.A == 1 && t.B == 0 && t.C == 0 && t.D == 1 && t.X == 0 && t.Y == 0 && t.G == 0 && t.H == 0);
  if (!b.set) return b;
  double a = t.A, c = t.C, x = t.X, bb = t.B, d = t.D, y = t.Y, g = t.G, h = t.H;
  b.m = {d - y * h, x * h - c, c * y - x * d, y * g - bb, a - x * g, x * bb - a * y, bb * h - d * g, c * g - a * h,
         a * d - c * bb};
  double det = a * d - c * bb;
  b.affine = t.G == 0 && t.H == 0;
  if (b.affine && det != 0) {
    for (double& v : b.m) v /= det;
    // Twice the larger of the pixel's half-diagonals (0.5, 0.5) and (0.5, -0.5) mapped back.
    b.reach = std::max(std::fabs(b.m[0] + b.m[1]) + std::fabs(b.m[3] + b.m[4]),
                       std::fabs(b.m[0] - b.m[1]) + std::fabs(b.m[3] - b.m[4]));
  }
  return b;
}

localPoint backMap::at(double x, double y) const {
  if (!set) return {x, y};
  if (affine) return {m[0] * x + m[1] * y + m[2], m[3] * x + m[4] * y + m[5]};
  double w = m[6] * x + m[7] * y + m[8];
  return {(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w};
}

float transformedCoverage(const shape& s, const scene::Affine& transform, const backMap& back, float px, float py) {
  if (!back.set) return coverage(s, px, py);
  localPoint l = back.at(px, py);
  if (!inFront(transform, l)) return 0;
  double d = localDistance(s, l);
  double reach = back.reach;
  if (!back.affine) {
    localPoint a = back.at(double(px) + 0.5, double(py) + 0.5), b = back.at(double(px) + 0.5, double(py) - 0.5);
    reach = 2 * std::max(std::fabs(a.x - l.x) + std::fabs(a.y - l.y), std::fabs(b.x - l.x) + std::fabs(b.y - l.y));
  }
  if (d < -reach) return 1;
  if (d > reach) return 0;
  int count = 0;
  for (int j = 0; j < 4; j++) {
    for (int i = 0; i < 4; i++) {
      localPoint p = back.at(double(px) - 0.5 + (i + 0.5) * 0.25, double(py) - 0.5 + (j + 0.5) * 0.25);
      if (localDistance(s, p) <= 0) count++;
    }
  }
  return float(count) * 0.0625f;
}

void renderer::transformed(const scene::Op& op, scene::EffectPixels* px, const scene::BackdropImage* b) {
  if (!op.Transform.Inverse().second) return;
  backMap back = backMap::of(op.Transform);
  bool innerShadow = op.Kind == scene::KindShadow && op.Inset;
  if (innerShadow ? op.Cast.Empty() : op.Rect.Empty()) return;
  const scene::Image* img = nullptr;
  if (op.Kind == scene::KindImage && !(img = drawableImage(op))) return;
  float opacity = scene::OpacityOf(op);
  scene::Radii radii = signedRadii(op.Rect, op.Radii, op.Continuous);
  shape shp = newShape(op.Rect, radii);
  std::array<float, 4> widths = op.BorderColor.A == 0 ? std::array<float, 4>{} : op.Border;
  bool hasBorder = op.Kind == scene::KindFill && (widths[0] > 0 || widths[1] > 0 || widths[2] > 0 || widths[3] > 0);
  shape inner;
  bool innerEmpty = true;
  if (hasBorder) {
    auto [ir, iradii] = scene::InnerRadii(op.Rect, radii, widths);
    inner = newShape(ir, iradii);
    innerEmpty = ir.W <= 0 || ir.H <= 0;
  }
  painter paint = newPainter(op, opacity);
  bool visible = paint.c1[3] > 0 || (!paint.plain() && paint.c2[3] > 0);
  colorF border = op.BorderColor.Premul(opacity);
  colorF colour = op.Color.Premul(opacity);
  bool hasCast = !op.Cast.Empty();
  shape cast = opShape(op.Cast, op.CastRadii, op.Continuous);
  scene::Rect reach = op.Rect;
  if (innerShadow) {
    reach = op.Cast;
  } else if (op.Kind == scene::KindShadow) {
    float e = 1.5f * scene::ShadowBlur(op.Blur) + 1;
    reach = {op.Rect.X - e, op.Rect.Y - e, op.Rect.W + 2 * e, op.Rect.H + 2 * e};
  }
  const scene::Affine& m = op.Transform;
  auto cover = [&](const shape& s, float cx, float cy) { return transformedCoverage(s, m, back, cx, cy); };
  scene::PixelRect range = mappedPixels(m, reach, x0, y0, x1, y1);
  for (int y = range.Min.Y; y < range.Max.Y; y++) {
    for (int x = range.Min.X; x < range.Max.X; x++) {
      float cc = clipCoverage(x, y);
      if (cc <= 0) continue;
      float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
      localPoint lp = back.at(cx, cy);
      if (!inFront(m, lp)) continue;
      scene::Vec2 l = single(lp);
      uint8_t* p = pixel(x, y);
      if (op.Kind == scene::KindShadow) {
        float s = scene::ShadowBlur(op.Blur) < 1 ? cover(shp, cx, cy) : transformedShadowAt(op, shp, l.X, l.Y);
        float v;
        if (innerShadow) {
          float a = cover(cast, cx, cy);
          v = op.Rect.Empty() ? a : a * (1 - s);
        } else {
          v = hasCast ? s * (1 - cover(cast, cx, cy)) : s;
        }
        blend(p, colour, v * cc);
        continue;
      }
      float cov = cover(shp, cx, cy);
      if (cov <= 0) continue;
      switch (op.Kind) {
        case scene::KindFill: {
          if (visible) blend(p, paint.at(l.X, l.Y), cov * cc);
          if (!hasBorder) break;
          float ring = std::max(cov - (innerEmpty ? 0 : cover(inner, cx, cy)), 0.0f);
          if (op.Dashed) ring *= dash(op.Rect, l.X, l.Y, widths);
          blend(p, border, ring * cc);
          break;
        }
        case scene::KindImage: {
          float u = (l.X - op.Rect.X) * op.Src.W / op.Rect.W + op.Src.X;
          float v = (l.Y - op.Rect.Y) * op.Src.H / op.Rect.H + op.Src.Y;
          colorF c = sample(*img, u, v, op.Src);
          if (op.Grayscale) c[0] = c[1] = c[2] = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
          blend(p, c, opacity * cov * cc);
          break;
        }
        case scene::KindEffect:
          if (px) blend(p, px->Color(l.X, l.Y, b), opacity * cov * cc);
          break;
        case scene::KindHole: {
          float k = opacity * cov * cc;
          for (int i = 0; i < 4; i++) p[i] = q(float(p[i]) / 255 * (1 - k));
          break;
        }
        default:
          break;
      }
    }
  }
}

void renderer::transformedGlyphs(const scene::Op& op) {
  bool gradient = op.Paint == scene::PaintGradient || op.Paint == scene::PaintOklab;
  painter paint;
  if (gradient) paint = newPainter(op, scene::OpacityOf(op));
  const scene::TextParams& tp = s->Text;
  for (int32_t i = op.Start; i < op.End; i++) {
    const scene::Glyph& g = s->Glyphs[size_t(i)];
    if (!finiteGlyph(g)) continue;
    scene::Affine m = op.Transform.Mul(g.Transform);
    if (!m.Inverse().second) continue;
    backMap back = backMap::of(m);
    const scene::Atlas* atlas = glyphAtlas(*s, g);
    if (!atlas) continue;
    float gx = roundHalfAway(g.X), gy = roundHalfAway(g.Y);
    shape quad = newShape({gx, gy, float(g.UW), float(g.VH)}, {});
    scene::PixelRect range = mappedPixels(m, quad.r, x0, y0, x1, y1);
    colorF own = g.Color.Premul(1);
    float contrast = g.Subpixel ? tp.SubpixelContrast : tp.Contrast;
    for (int y = range.Min.Y; y < range.Max.Y; y++) {
      for (int x = range.Min.X; x < range.Max.X; x++) {
        float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
        float cov = transformedCoverage(quad, m, back, cx, cy) * clipCoverage(x, y);
        if (cov <= 0) continue;
        scene::Vec2 l = single(back.at(cx, cy));
        colorF t = atlasSample(*atlas, l.X + float(g.U) - gx, l.Y + float(g.V) - gy, g.U, g.V, g.UW, g.VH);
        colorF c = gradient ? paint.at(l.X, l.Y) : own;
        uint8_t* p = pixel(x, y);
        if (g.Colored) {
          float a = float(g.Color.A) / 255;
          blend(p, {t[0] * a, t[1] * a, t[2] * a, t[3] * a}, cov);
          continue;
        }
        float k = g.Subpixel ? (t[0] + t[1] + t[2]) / 3 : t[0];
        k = scene::TextCoverage(k, straightColour(c), contrast, g.Thin ? 0.5f : 0, tp.GammaRatios);
        blend(p, c, k * cov);
      }
    }
  }
}

std::shared_ptr<scene::Image> ClipMask(std::shared_ptr<scene::Image> img, std::span<const scene::ClipShape> shapes,
                                       const scene::PixelRect& area) {
  int w = std::max(area.Dx(), 0), h = std::max(area.Dy(), 0);
  if (!img) {
    img = std::make_shared<scene::Image>(w, h);
  } else if (img->W != w || img->H != h || img->Pix.size() != size_t(4) * size_t(w) * size_t(h)) {
    img->Resize(w, h);
  }
  std::vector<clip> clips;
  clips.reserve(shapes.size());
  for (const scene::ClipShape& cs : shapes) {
    clip c;
    c.shape = opShape(cs.Rect, cs.Radii, cs.Continuous);
    c.transform = cs.Transform;
    c.valid = cs.Transform.Inverse().second;
    c.back = backMap::of(cs.Transform);
    clips.push_back(c);
  }
  for (int j = 0; j < h; j++) {
    for (int i = 0; i < w; i++) {
      float px = float(area.Min.X + i) + 0.5f, py = float(area.Min.Y + j) + 0.5f;
      float cov = 1;
      for (const clip& c : clips) {
        cov = c.valid ? cov * transformedCoverage(c.shape, c.transform, c.back, px, py) : 0;
        if (cov == 0) break;
      }
      uint8_t* p = img->Pix.data() + (size_t(j) * size_t(w) + size_t(i)) * 4;
      p[0] = p[1] = p[2] = 0;
      p[3] = q(cov);
    }
  }
  img->Changed();
  return img;
}

bool Contains(const scene::Rect& r, const scene::Radii& radii, bool continuous, float x, float y) {
  if (!r.Contains(x, y)) return false;
  shape s = opShape(r, radii, continuous);
  if (s.continuous) return s.contDist(x, y).first <= 0;
  return scene::SDRoundRect(r, s.radii, x, y) <= 0;
}

}  // namespace raster
