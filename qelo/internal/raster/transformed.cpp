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
  if (!m.Perspective()) return true;
  double w = double(m.G) * l.x + double(m.H) * l.y + 1;
  return m.Negated ? w < 0 : w > 0;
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

namespace {

// How the points of a frame rectangle lie against a shape under a map:
// all inside it, all outside it, or either.
enum class areaSide : uint8_t { mixed, inside, outside };

// The box in local space that holds the local points of a frame rectangle.
// Where the map's divisor keeps one sign over the rectangle these lie in the
// convex hull of its four corners mapped back (a projective map takes lines
// to lines), so in the box of those. slack bounds, many times over, how far
// the rounding of the exact mapping and of the shape's value can move a
// point, so that points called inside or outside a shape are on the side
// that mapping each of them finds.
struct localBox {
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  double slack = 0;
  bool known = false;   // finite, and the divisor keeps its sign
  bool front = false;   // every point lies in front of the eye
  bool behind = false;  // every point lies behind the eye
};

localBox boxOf(const backMap& back, const scene::Affine& m, double fx0, double fx1, double fy0, double fy1) {
  localBox r;
  const std::array<double, 9>& a = back.m;
  if (back.affine) {
    double cx = (fx0 + fx1) / 2, cy = (fy0 + fy1) / 2, hx = (fx1 - fx0) / 2, hy = (fy1 - fy0) / 2;
    double lx = a[0] * cx + a[1] * cy + a[2], ly = a[3] * cx + a[4] * cy + a[5];
    double ex = std::fabs(a[0]) * hx + std::fabs(a[1]) * hy, ey = std::fabs(a[3]) * hx + std::fabs(a[4]) * hy;
    double scale = std::fabs(a[0] * cx) + std::fabs(a[1] * cy) + std::fabs(a[2]) + std::fabs(a[3] * cx) +
                   std::fabs(a[4] * cy) + std::fabs(a[5]) + ex + ey;
    if (!std::isfinite(scale) || !std::isfinite(lx) || !std::isfinite(ly)) return r;
    return {lx - ex, lx + ex, ly - ey, ly + ey, 1e-8 * scale, true, true, false};
  }
  double minW = INFINITY, maxW = 0, maxN = 0, maxL = 0;
  r.x0 = r.y0 = INFINITY;
  r.x1 = r.y1 = -INFINITY;
  std::array<localPoint, 4> corners;
  for (size_t k = 0; k < 4; k++) {
    double x = k & 1 ? fx1 : fx0, y = k & 2 ? fy1 : fy0;
    double w = a[6] * x + a[7] * y + a[8];
    double wn = std::fabs(a[6] * x) + std::fabs(a[7] * y) + std::fabs(a[8]);
    // Near the horizon the divisor's rounding is large against it; across
    // it the rectangle's points are not in one convex piece.
    if (!(std::fabs(w) > 1e-6 * wn) || (k > 0 && (w > 0) != (a[6] * fx0 + a[7] * fy0 + a[8] > 0))) return r;
    double n = std::fabs(a[0] * x) + std::fabs(a[1] * y) + std::fabs(a[2]) + std::fabs(a[3] * x) +
               std::fabs(a[4] * y) + std::fabs(a[5]);
    double k1 = 1 / w;  // the slack covers the rounding of one division and two products
    localPoint l{(a[0] * x + a[1] * y + a[2]) * k1, (a[3] * x + a[4] * y + a[5]) * k1};
    if (!std::isfinite(l.x) || !std::isfinite(l.y) || !std::isfinite(n) || !std::isfinite(wn)) return r;
    corners[k] = l;
    r.x0 = std::min(r.x0, l.x), r.x1 = std::max(r.x1, l.x), r.y0 = std::min(r.y0, l.y), r.y1 = std::max(r.y1, l.y);
    minW = std::min(minW, std::fabs(w));
    maxW = std::max(maxW, wn);
    maxN = std::max(maxN, n);
    maxL = std::max({maxL, std::fabs(l.x), std::fabs(l.y)});
  }
  double scale = (maxN + maxL * maxW) / minW + maxL;
  if (!std::isfinite(scale)) return r;
  r.known = true;
  r.slack = 1e-8 * scale;
  // The eye's side is affine in local points: the corners decide it.
  double g = m.G, h = m.H, eye = m.Negated ? -1 : 1;
  r.front = r.behind = true;
  for (const localPoint& l : corners) {
    double w = eye * (g * l.x + h * l.y + 1);
    double margin = 1e-8 * (std::fabs(g * l.x) + std::fabs(h * l.y) + 1 + (std::fabs(g) + std::fabs(h)) * scale);
    r.front = r.front && w > margin;
    r.behind = r.behind && w < -margin;
  }
  return r;
}

// A shape's edges and how far its corner curves reach in from them.
struct limits {
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  // No corner curve reaches a point this far from the two edges that meet
  // at its corner, so the shape holds the cross of its rectangle narrowed by
  // this across and its rectangle narrowed by this down.
  double corner = 0;
  double slack = 0;  // rounding in the shape's value, bounded many times over
};

limits limitsOf(const shape& s) {
  limits l;
  l.x0 = s.r.X, l.y0 = s.r.Y, l.x1 = l.x0 + double(s.r.W), l.y1 = l.y0 + double(s.r.H);
  for (size_t i = 0; i < 4; i++) l.corner = std::max(l.corner, double(s.continuous ? s.corners[i].e : s.radii[i]));
  l.slack = 1e-8 * (std::fabs(l.x0) + std::fabs(l.y0) + std::fabs(l.x1) + std::fabs(l.y1) + l.corner);
  return l;
}

// Where the box lies against the shape, wherever the eye is.
areaSide sideOf(const localBox& b, const limits& s) {
  if (!b.known) return areaSide::mixed;
  double e = b.slack + s.slack;
  if (b.x1 < s.x0 - e || b.x0 > s.x1 + e || b.y1 < s.y0 - e || b.y0 > s.y1 + e) return areaSide::outside;
  if (!(b.x0 > s.x0 + e && b.x1 < s.x1 - e && b.y0 > s.y0 + e && b.y1 < s.y1 - e)) return areaSide::mixed;
  double c = s.corner + e;
  bool across = b.x0 > s.x0 + c && b.x1 < s.x1 - c, down = b.y0 > s.y0 + c && b.y1 < s.y1 - c;
  return across || down ? areaSide::inside : areaSide::mixed;
}

// Where the pixels of a run lie against the shape: inside when every
// centre and every supersample falls inside it in front of the eye, so that
// each pixel's coverage is 1 whatever its reach; outside when every one
// falls outside it or every centre behind the eye, so nothing is drawn.
areaSide areaSideOf(const localBox& b, const limits& s) {
  if (b.known && b.behind) return areaSide::outside;
  areaSide side = sideOf(b, s);
  return side == areaSide::inside && !b.front ? areaSide::mixed : side;
}

// Coverage under a map of the pixel centred at (px, py), whose centre maps
// back to l.
float coverageAt(const shape& s, const scene::Affine& transform, const backMap& back, float px, float py,
                 const localPoint& l) {
  if (!inFront(transform, l)) return 0;
  double d = localDistance(s, l);
  double reach = back.reach;
  if (!back.affine) {
    localPoint a = back.at(double(px) + 0.5, double(py) + 0.5), b = back.at(double(px) + 0.5, double(py) - 0.5);
    reach = 2 * std::max(std::fabs(a.x - l.x) + std::fabs(a.y - l.y), std::fabs(b.x - l.x) + std::fabs(b.y - l.y));
  }
  if (d < -reach) return 1;
  if (d > reach) return 0;
  // Sixteen samples that all lie on one side of the outline need no count.
  double cx = px, cy = py;
  areaSide side = sideOf(boxOf(back, transform, cx - 0.375, cx + 0.375, cy - 0.375, cy + 0.375), limitsOf(s));
  if (side != areaSide::mixed) return side == areaSide::inside ? 1 : 0;
  int count = 0;
  for (int j = 0; j < 4; j++) {
    for (int i = 0; i < 4; i++) {
      localPoint p = back.at(double(px) - 0.5 + (i + 0.5) * 0.25, double(py) - 0.5 + (j + 0.5) * 0.25);
      if (localDistance(s, p) <= 0) count++;
    }
  }
  return float(count) * 0.0625f;
}

// Runs shorter than this are taken pixel by pixel rather than split further.
constexpr int kShortestRun = 4;

}  // namespace

float transformedCoverage(const shape& s, const scene::Affine& transform, const backMap& back, float px, float py) {
  if (!back.set) return coverage(s, px, py);
  return coverageAt(s, transform, back, px, py, back.at(px, py));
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
  auto cover = [&](const shape& s, float cx, float cy, const localPoint& l) {
    return back.set ? coverageAt(s, m, back, cx, cy, l) : coverage(s, cx, cy);
  };
  bool ringed = hasBorder && !innerEmpty;
  // One pixel; outer and ring tell how the run it lies in meets the op's
  // shape and the inner edge of its border.
  auto one = [&](int x, int y, areaSide outer, areaSide ring) {
    float cc = clipCoverage(x, y);
    if (cc <= 0) return;
    float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
    localPoint lp = back.at(cx, cy);
    if (!inFront(m, lp)) return;
    scene::Vec2 l = single(lp);
    uint8_t* p = pixel(x, y);
    if (op.Kind == scene::KindShadow) {
      float s = scene::ShadowBlur(op.Blur) < 1 ? cover(shp, cx, cy, lp) : transformedShadowAt(op, shp, l.X, l.Y);
      float v;
      if (innerShadow) {
        float a = cover(cast, cx, cy, lp);
        v = op.Rect.Empty() ? a : a * (1 - s);
      } else {
        v = hasCast ? s * (1 - cover(cast, cx, cy, lp)) : s;
      }
      blend(p, colour, v * cc);
      return;
    }
    float cov = outer == areaSide::inside ? 1 : cover(shp, cx, cy, lp);
    if (cov <= 0) return;
    switch (op.Kind) {
      case scene::KindFill: {
        if (visible) blend(p, paint.at(l.X, l.Y), cov * cc);
        if (!hasBorder) break;
        float in = !ringed || ring == areaSide::outside ? 0 : ring == areaSide::inside ? 1 : cover(inner, cx, cy, lp);
        float edge = std::max(cov - in, 0.0f);
        if (op.Dashed) edge *= dash(op.Rect, l.X, l.Y, widths);
        blend(p, border, edge * cc);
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
  };
  // A plain fill drawn wholly inside its shape (and inside the inner edge of
  // its border) and under no clip lays its one colour at full coverage.
  bool plainRuns = op.Kind == scene::KindFill && paint.plain() && clips.empty();
  lanes solid{paint.c1[2], paint.c1[1], paint.c1[0], paint.c1[3]};
  uint8_t opaque[4];
  storePixel(opaque, solid);
  // Runs are split until their pixels all lie inside or all outside the
  // shape, or until they are short; shadows reach past their shape and go
  // pixel by pixel.
  bool split = back.set && op.Kind != scene::KindShadow;
  limits outerLimits = limitsOf(shp), innerLimits = limitsOf(inner);
  scene::PixelRect range = mappedPixels(m, reach, x0, y0, x1, y1);
  for (int y = range.Min.Y; y < range.Max.Y; y++) {
    if (!split) {
      for (int x = range.Min.X; x < range.Max.X; x++) one(x, y, areaSide::mixed, areaSide::mixed);
      continue;
    }
    int x = range.Min.X, n = range.Dx();
    while (x < range.Max.X) {
      n = std::min(n, range.Max.X - x);
      localBox box = boxOf(back, m, x, x + n, y, y + 1);
      areaSide outer = areaSideOf(box, outerLimits), ring = areaSide::mixed;
      if (outer == areaSide::inside && ringed) ring = areaSideOf(box, innerLimits);
      bool decided = outer == areaSide::outside || (outer == areaSide::inside && (!ringed || ring != areaSide::mixed));
      if (!decided && n > kShortestRun) {
        n = std::max(kShortestRun, n / 2);
        continue;
      }
      if (outer == areaSide::inside && plainRuns && (!hasBorder || ring == areaSide::inside)) {
        uint8_t* p = pixel(x, y);
        if (visible && paint.c1[3] == 1) {
          fillPixels(p, opaque, size_t(n));
        } else if (visible) {
          for (int i = 0; i < n; i++) blendLanes(p + 4 * i, solid, 1);
        }
      } else if (outer != areaSide::outside) {
        for (int i = x; i < x + n; i++) one(i, y, outer, ring);
      }
      x += n;
      if (decided) n *= 2;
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
