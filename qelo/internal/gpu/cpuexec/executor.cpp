/*
 * Rasterises triangle strips in software. DrawStrip runs the vertex function over an instance's
 * vertices, clips each triangle in homogeneous coordinates and fans the remaining polygon into the
 * rasterizer, which tests pixel centres, runs the fragment function and blends into the target.
 * Coverage uses snapped integers, while interpolation uses the unsnapped positions. Derivatives
 * pass through msl::fragmentDerivatives, state outside the rasterizer that is set up anew for each
 * shaded pixel.
 */
#include "qelo/internal/gpu/cpuexec/executor.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "qelo/internal/gpu/cpuexec/shim.h"

namespace cpuexec {

namespace {

constexpr double kSubpixels = 256;  // vertices snap to 1/256 pixel
// Clipping keeps w at or above about this value, so the later divisions by w neither hit zero nor
// change sign.
constexpr double kNearW = 1e-6;

struct clipVertex {
  double x = 0, y = 0, z = 0, w = 0;
  std::array<float, kMaxVaryings> v{};
};

// Works before the division by w, where position and varyings are both linear along an edge. Only
// the first n varyings are blended; the rest stay zero.
clipVertex lerp(const clipVertex& a, const clipVertex& b, double t, int n) {
  clipVertex o;
  o.x = a.x + (b.x - a.x) * t;
  o.y = a.y + (b.y - a.y) * t;
  o.z = a.z + (b.z - a.z) * t;
  o.w = a.w + (b.w - a.w) * t;
  for (int i = 0; i < n; i++) o.v[size_t(i)] = float(a.v[size_t(i)] + (b.v[size_t(i)] - a.v[size_t(i)]) * t);
  return o;
}

// Has to list the same factors as factor(), whose default branch stands for OneMinusSource1Alpha.
// DrawStrip checks all four factors here first, even with blending off, so an unknown value does
// not reach that branch.
bool knownFactor(uint32_t f) {
  switch (f) {
    case Zero:
    case One:
    case SourceColor:
    case OneMinusSourceColor:
    case SourceAlpha:
    case OneMinusSourceAlpha:
    case Source1Color:
    case OneMinusSource1Color:
    case Source1Alpha:
    case OneMinusSource1Alpha:
      return true;
    default:
      return false;
  }
}

float factor(uint32_t f, size_t ch, const color& s, const color& s1) {
  switch (f) {
    case Zero:
      return 0;
    case One:
      return 1;
    case SourceColor:
      return s[ch];
    case OneMinusSourceColor:
      return 1 - s[ch];
    case SourceAlpha:
      return s[3];
    case OneMinusSourceAlpha:
      return 1 - s[3];
    case Source1Color:
      return s1[ch];
    case OneMinusSource1Color:
      return 1 - s1[ch];
    case Source1Alpha:
      return s1[3];
    default:
      return 1 - s1[3];
  }
}

// With One and OneMinusSourceAlpha, source 0.5 at alpha 0.5 over destination 1 gives 0.5 * 1 + 1 *
// 0.5 = 1. Nothing is clamped here.
color blend(const Blend& b, const color& s, const color& s1, const color& d) {
  if (!b.enabled) return s;
  color out;
  for (size_t c = 0; c < 4; c++) {
    uint32_t sf = c < 3 ? b.srcRGB : b.srcAlpha, df = c < 3 ? b.dstRGB : b.dstAlpha;
    out[c] = s[c] * factor(sf, c, s, s1) + d[c] * factor(df, c, s, s1);
  }
  return out;
}

// One triangle ready for rasterising: window coordinates, snapped copies
// for the coverage test, and what interpolation needs.
class rasterizer {
 public:
  rasterizer(const TextureView& target, const Draw& d, uint32_t flat)
      : target_(target), d_(d), flat_(flat), n_(d.vertex.varyings) {}

  void triangle(const clipVertex& a, const clipVertex& b, const clipVertex& c) {
    const clipVertex* v[3] = {&a, &b, &c};
    double sx[3], sy[3];
    int64_t fx[3], fy[3];
    for (int i = 0; i < 3; i++) {
      // Maps -1..1 to the window: on a 200 pixel wide target x/w = 0.5 lands at 150. Y is flipped,
      // so +1 is the top row.
      sx[i] = (v[i]->x / v[i]->w + 1) * 0.5 * target_.w;
      sy[i] = (1 - v[i]->y / v[i]->w) * 0.5 * target_.h;
      fx[i] = std::llround(sx[i] * kSubpixels);
      fy[i] = std::llround(sy[i] * kSubpixels);
    }
    int64_t area = (fx[1] - fx[0]) * (fy[2] - fy[0]) - (fy[1] - fy[0]) * (fx[2] - fx[0]);
    if (area == 0) return;
    // Strips alternate their winding and nothing is culled, so a negative area is turned positive
    // by swapping two corners. All the arrays must swap together, or coverage and interpolation
    // would disagree about which corner is which.
    if (area < 0) {
      std::swap(v[1], v[2]);
      std::swap(sx[1], sx[2]);
      std::swap(sy[1], sy[2]);
      std::swap(fx[1], fx[2]);
      std::swap(fy[1], fy[2]);
    }
    for (int i = 0; i < 3; i++) {
      vx_[i] = v[i];
      sx_[i] = sx[i];
      sy_[i] = sy[i];
    }
    sarea_ = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sy[1] - sy[0]) * (sx[2] - sx[0]);
    // The unsnapped area can be zero even when the snapped one is not, and interpolate divides by
    // it.
    if (sarea_ == 0) return;
    int64_t minX = std::min({fx[0], fx[1], fx[2]}), maxX = std::max({fx[0], fx[1], fx[2]});
    int64_t minY = std::min({fy[0], fy[1], fy[2]}), maxY = std::max({fy[0], fy[1], fy[2]});
    int x0 = std::max<int64_t>({int64_t(std::floor(double(minX) / kSubpixels)), d_.scissor.x, 0});
    int y0 = std::max<int64_t>({int64_t(std::floor(double(minY) / kSubpixels)), d_.scissor.y, 0});
    int x1 = std::min<int64_t>({int64_t(std::ceil(double(maxX) / kSubpixels)) + 1, int64_t(d_.scissor.x) + d_.scissor.w,
                                int64_t(target_.w)});
    int y1 = std::min<int64_t>({int64_t(std::ceil(double(maxY) / kSubpixels)) + 1, int64_t(d_.scissor.y) + d_.scissor.h,
                                int64_t(target_.h)});
    // With y down and a positive area, a top edge runs right and a left edge runs up. A pixel
    // centre exactly on an edge counts only for those, so two triangles sharing the edge don't
    // both blend that pixel.
    bool topLeft[3];
    for (int e = 0; e < 3; e++) {
      int a = e, b = (e + 1) % 3;
      int64_t dx = fx[b] - fx[a], dy = fy[b] - fy[a];
      topLeft[e] = (dy == 0 && dx > 0) || dy < 0;
    }
    for (int y = y0; y < y1; y++) {
      // Pixel centre in snapped units: row 3 gives 3 * 256 + 128 = 896, which is 3.5 pixels. The
      // literals must follow kSubpixels.
      int64_t py = int64_t(y) * 256 + 128;
      for (int x = x0; x < x1; x++) {
        int64_t px = int64_t(x) * 256 + 128;
        bool inside = true;
        for (int e = 0; e < 3 && inside; e++) {
          int a = e, b = (e + 1) % 3;
          int64_t edge = (fx[b] - fx[a]) * (py - fy[a]) - (fy[b] - fy[a]) * (px - fx[a]);
          inside = edge > 0 || (edge == 0 && topLeft[e]);
        }
        if (inside) shade(x, y);
      }
    }
  }

 private:
  // The varyings at a point of the window, perspective-correct.
  void interpolate(double px, double py, Varyings* out) const {
    // Weights of the three corners, summing to one. Shade also asks for points one pixel to the
    // right or below, which may lie outside the triangle; a weight then goes negative and the
    // values extrapolate.
    double l[3];
    for (int i = 0; i < 3; i++) {
      int b = (i + 1) % 3, c = (i + 2) % 3;
      l[i] = ((sx_[c] - sx_[b]) * (py - sy_[b]) - (sy_[c] - sy_[b]) * (px - sx_[b])) / sarea_;
    }
    double inv = 0, z = 0;
    double wgt[3];
    for (int i = 0; i < 3; i++) {
      // Varyings are linear in the window only after division by w. Halfway between value 0 at w =
      // 1 and value 1 at w = 3 the weights are 1/2 and 1/6, so the result is (1/6) / (2/3) = 0.25.
      wgt[i] = l[i] / vx_[i]->w;
      inv += wgt[i];
      z += l[i] * (vx_[i]->z / vx_[i]->w);
    }
    out->pos = {float(px), float(py), float(z), float(inv)};
    for (int k = 0; k < n_; k++) {
      double sum = 0;
      for (int i = 0; i < 3; i++) sum += wgt[i] * vx_[i]->v[size_t(k)];
      out->v[size_t(k)] = float(sum / inv);
    }
    out->flat = flat_;
  }

  void run(double px, double py, color* out, color* out1) {
    interpolate(px, py, &in_);
    *out1 = {};
    d_.fragment.fn(d_.fs, in_, out, out1);
  }

  // Runs the fragment function once in record mode, which is enough if it takes no derivatives.
  // Otherwise it runs again one pixel right and one below to collect their values, then a fourth
  // time in replay mode with both lists at hand. The lists are read from the start, so the
  // function should take its derivatives in the same order at all three points. Only the last
  // run's colours are blended.
  void shade(int x, int y) {
    msl::derivatives& dv = msl::fragmentDerivatives;
    double px = x + 0.5, py = y + 0.5;
    color out, out1;
    dv = {};
    dv.mode = msl::derivatives::record;
    run(px, py, &out, &out1);
    if (dv.used) {
      dv.values.clear();
      run(px + 1, py, &out, &out1);
      right_.swap(dv.values);
      dv.values.clear();
      run(px, py + 1, &out, &out1);
      below_.swap(dv.values);
      dv.mode = msl::derivatives::replay;
      dv.right = &right_;
      dv.below = &below_;
      dv.next = 0;
      run(px, py, &out, &out1);
    }
    dv.mode = msl::derivatives::off;
    target_.Write(x, y, blend(d_.blend, out, out1, target_.Read(x, y)));
  }

  const TextureView& target_;
  const Draw& d_;
  uint32_t flat_;
  int n_;
  const clipVertex* vx_[3] = {};
  double sx_[3] = {}, sy_[3] = {};
  double sarea_ = 0;
  Varyings in_;
  std::vector<msl::float4> right_, below_;
};

// Sutherland-Hodgman against the near side of the eye and a guard band that
// keeps window coordinates well inside 64-bit edge arithmetic.
std::vector<clipVertex> clipPolygon(std::vector<clipVertex> poly, double guard, int n) {
  // Keeps the points with dist >= 0 and adds one where an edge crosses the plane: distances 1 and
  // -3 cross at t = 1 / 4. The signs differ there, so da - db isn't zero. A polygon wholly outside
  // becomes empty, which later passes accept.
  auto clipBy = [&](auto dist) {
    std::vector<clipVertex> out;
    for (size_t i = 0; i < poly.size(); i++) {
      const clipVertex& a = poly[i];
      const clipVertex& b = poly[(i + 1) % poly.size()];
      double da = dist(a), db = dist(b);
      if (da >= 0) out.push_back(a);
      if ((da >= 0) != (db >= 0)) out.push_back(lerp(a, b, da / (da - db), n));
    }
    poly.swap(out);
  };
  // Only w, x and y are clipped; z has no near or far limit and merely reaches the fragment
  // function.
  clipBy([](const clipVertex& v) { return v.w - kNearW; });
  clipBy([&](const clipVertex& v) { return guard * v.w - v.x; });
  clipBy([&](const clipVertex& v) { return guard * v.w + v.x; });
  clipBy([&](const clipVertex& v) { return guard * v.w - v.y; });
  clipBy([&](const clipVertex& v) { return guard * v.w + v.y; });
  return poly;
}

}  // namespace

void DrawStrip(const TextureView& target, const Draw& d) {
  if (!target.Valid() || !d.vertex.fn || !d.fragment.fn || d.vertexCount < 3) return;
  if (!knownFactor(d.blend.srcRGB) || !knownFactor(d.blend.dstRGB) || !knownFactor(d.blend.srcAlpha) ||
      !knownFactor(d.blend.dstAlpha)) {
    return;
  }
  // Bounds window coordinates to about 2^21 pixels whatever the target size: for 1024 pixels guard
  // is 4096, and 4097 * 0.5 * 1024 is about 2^21. Snapped that is 2^29, so differences reach 2^30
  // and their products 2^60, which fits int64_t.
  double guard = double(1 << 22) / std::max(target.w, target.h);
  std::vector<Varyings> verts(d.vertexCount);
  for (uint32_t inst = 0; inst < d.instanceCount; inst++) {
    for (uint32_t k = 0; k < d.vertexCount; k++) d.vertex.fn(d.vs, d.vertexStart + k, inst, &verts[k]);
    for (uint32_t t = 0; t + 2 < d.vertexCount; t++) {
      std::vector<clipVertex> poly(3);
      for (int i = 0; i < 3; i++) {
        const Varyings& s = verts[t + uint32_t(i)];
        poly[size_t(i)] = {s.pos[0], s.pos[1], s.pos[2], s.pos[3], s.v};
      }
      poly = clipPolygon(std::move(poly), guard, d.vertex.varyings);
      // The flat value comes from the triangle's first strip vertex, whatever clipping does to the
      // corners.
      rasterizer r(target, d, verts[t].flat);
      // The clipped polygon is convex, so a fan from its first point covers it: five points give
      // three triangles, and fewer than three give none.
      for (size_t i = 1; i + 1 < poly.size(); i++) r.triangle(poly[0], poly[i], poly[i + 1]);
    }
  }
}

// Covers the whole target, with neither scissor nor blending.
void Clear(const TextureView& target, const color& c) {
  for (int y = 0; y < target.h; y++) {
    for (int x = 0; x < target.w; x++) target.Write(x, y, c);
  }
}

}  // namespace cpuexec
