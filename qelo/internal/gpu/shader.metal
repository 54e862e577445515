// The renderer's shader: one instanced quad per display-list op, its pixels
// computed from signed distances, glyph atlases or an image by the software
// renderer's pixel rules, blended as colour + target * (1 - alpha) with the
// second output as the per-channel alpha. Also the two backdrop passes.
//
// The same text compiles as C++ under the CPU shim, so it keeps to what both
// accept: one-component member access only (xy(), zw() and rgb() instead of
// swizzles), float literals with an f, no double. With EFFECT defined only
// the parts an effect library needs remain.
#ifdef __METAL_VERSION__
#include <metal_stdlib>
using namespace metal;
#endif

struct Inst {
  float4 rect;
  float4 radii;
  float4 inner;
  float4 color;
  float4 color2;
  float4 border;
  float4 grad;
  float4 uv;
  float4 clip;
  float4 clipRadii;
  float4 params;
  float4 transform0;
  float4 transform1;
  float4 transform2;
};

struct VSOut {
  float4 pos [[position]];
  float2 p;
  float3 world;
  float2 tex;
  uint inst [[flat]];
};

struct PSOut {
  float4 color [[color(0), index(0)]];
  float4 alpha [[color(0), index(1)]];
};

struct ContCorner {
  float r;
  float e;
  float eff;
  float cx;
  float cy;
};

// A rectangle with its corners; cont marks continuous corners, whose
// curves c0 to c3 (top-left, top-right, bottom-right, bottom-left) are set up once.
struct Shape {
  float4 r;
  float4 radii;
  bool cont;
  ContCorner c0;
  ContCorner c1;
  ContCorner c2;
  ContCorner c3;
};

struct Frame {
  float2 s;
  float3 c0;
  float3 c1;
  float3 c2;
  bool persp;
};

// The local point of a fragment and, under a map, how far one frame pixel
// reaches in local space: the derivatives of p for an affine map, the
// mapped half-diagonals for a projective one.
struct Local {
  float2 p;
  float2 dx;
  float2 dy;
  float reach;
  bool mapped;
};

struct Distance {
  float d;
  bool near;
};

float2 xy(float4 v) { return float2(v.x, v.y); }
float2 zw(float4 v) { return float2(v.z, v.w); }
float3 rgb(float4 v) { return float3(v.x, v.y, v.z); }

float3 mapPoint(thread const Inst& n, float2 q) {
  return float3(n.transform0.x * q.x + n.transform0.y * q.y + n.transform0.z,
                n.transform1.x * q.x + n.transform1.y * q.y + n.transform1.z,
                n.transform2.x * q.x + n.transform2.y * q.y + n.transform2.z);
}

vertex VSOut vs(uint vid [[vertex_id]], uint iid [[instance_id]], const device Inst* insts [[buffer(0)]],
                constant float4& globals [[buffer(1)]]) {
  Inst n = insts[iid];
  float2 corner = float2(float(vid & 1u), float(vid >> 1u));
  float kind = n.params.x;
  float grow = 0.0f;
  // Fills, holes, images and effects reach half a pixel past their edge;
  // shadows three sigmas and a pixel. Glyphs sit on whole pixels.
  if (kind < 0.5f || (kind > 3.5f && kind < 4.5f) || kind > 5.5f) {
    grow = 1.0f;
  } else if (kind < 1.5f) {
    grow = 3.0f * n.params.z + 1.0f;
  }
  float2 lo = xy(n.rect) - float2(grow, grow);
  float2 hi = xy(n.rect) + zw(n.rect) + float2(grow, grow);
  if (n.transform0.w > 0.5f) {
    float3 h = mapPoint(n, lo + (hi - lo) * corner);
    if (h.z > 0.0f) {
      float sx = h.x / h.z;
      float sy = h.y / h.z;
      float a = (n.transform0.x - sx * n.transform2.x) / h.z;
      float c = (n.transform0.y - sx * n.transform2.y) / h.z;
      float b = (n.transform1.x - sy * n.transform2.x) / h.z;
      float d = (n.transform1.y - sy * n.transform2.y) / h.z;
      float2 e = float2(abs(d) + abs(c), abs(b) + abs(a)) / abs(a * d - b * c);
      lo = lo - e;
      hi = hi + e;
    }
  }
  float2 p = lo + (hi - lo) * corner;
  float3 h = mapPoint(n, p);
  VSOut o;
  o.pos = float4(2.0f * h.x / globals.x - h.z, -2.0f * h.y / globals.y + h.z, 0.0f, h.z);
  o.p = p;
  o.world = h;
  o.tex = xy(n.uv) + (p - xy(n.rect)) / zw(n.rect) * (zw(n.uv) - xy(n.uv));
  o.inst = iid;
  return o;
}

// ---- coverage

float areaCov(float4 r, float2 p) {
  float cx = clamp(min(r.x + r.z, p.x + 0.5f) - max(r.x, p.x - 0.5f), 0.0f, 1.0f);
  float cy = clamp(min(r.y + r.w, p.y + 0.5f) - max(r.y, p.y - 0.5f), 0.0f, 1.0f);
  return cx * cy;
}

float quadrantRadius(float4 radii, float2 q) {
  if (q.y < 0.0f) {
    return q.x < 0.0f ? radii.x : radii.y;
  }
  return q.x < 0.0f ? radii.w : radii.z;
}

float sdRound(float4 r, float4 radii, float2 p) {
  float2 k = zw(r) * 0.5f;
  float2 q = p - xy(r) - k;
  float rad = quadrantRadius(radii, q);
  float2 a = abs(q) - k + float2(rad, rad);
  return length(max(a, float2(0.0f, 0.0f))) + min(max(a.x, a.y), 0.0f) - rad;
}

ContCorner contCorner(float r, float rh, float rv, float w, float h) {
  ContCorner c;
  c.r = r;
  c.e = 1.528665f * r;
  c.cx = clamp((1.528665f - w / max(r + rh, 0.000001f)) / 0.528665f, 0.0f, 1.0f);
  c.cy = clamp((1.528665f - h / max(r + rv, 0.000001f)) / 0.528665f, 0.0f, 1.0f);
  c.eff = c.e + (r - c.e) * max(c.cx, c.cy);
  return c;
}

// About the signed distance to the corner's curve of a point u inside its
// vertical edge and v inside its horizontal edge.
float cornerValue(ContCorner c, float u, float v) {
  float ax = max(0.0f, 1.0f - u / c.e);
  float ay = max(0.0f, 1.0f - v / c.e);
  float l = sqrt(ax * ax + ay * ay);
  float hi = max(ax, ay);
  float t = hi > 0.0f ? min(min(ax, ay) / hi, 1.0f) : 0.0f;
  float pe = 0.268531f + t * (1.26803f + t * (-3.64122f + t * (3.15601f - 0.926054f * t)));
  float f1 = l + 1.0f - 1.0f / (1.0f - t * t * min(l, 1.0f) * pe);
  float bx = max(0.0f, 1.528665f * ax - 0.528665f);
  float by = max(0.0f, 1.528665f * ay - 0.528665f);
  float f2 = 0.345834f + 0.654166f * sqrt(bx * bx + by * by);
  float fx = f1 + (f2 - f1) * c.cx;
  float fy = f1 + (f2 - f1) * c.cy;
  float sg = ay > ax ? 1.0f : -1.0f;
  float m = clamp(0.5f - sg + sg * t, 0.0f, 1.0f);
  return c.e * (fx + (fy - fx) * m - 1.0f) + min(0.0f, c.eff - min(u, v));
}

Shape makeShape(float4 r, float4 radii) {
  Shape s;
  s.r = r;
  s.radii = radii;
  s.cont = radii.x < 0.0f || radii.y < 0.0f || radii.z < 0.0f || radii.w < 0.0f;
  float4 m = abs(radii);
  if (s.cont) {
    s.radii = m;
  }
  s.c0 = contCorner(m.x, m.y, m.w, r.z, r.w);
  s.c1 = contCorner(m.y, m.x, m.z, r.z, r.w);
  s.c2 = contCorner(m.z, m.w, m.y, r.z, r.w);
  s.c3 = contCorner(m.w, m.z, m.x, r.z, r.w);
  return s;
}

Distance cornerStep(Distance acc, ContCorner c, float u, float v) {
  if (c.r > 0.0f && u < c.e && v < c.e) {
    acc.d = max(acc.d, cornerValue(c, u, v));
    acc.near = true;
  }
  return acc;
}

Distance contValue(thread const Shape& s, float2 p) {
  float left = p.x - s.r.x;
  float right = s.r.x + s.r.z - p.x;
  float top = p.y - s.r.y;
  float bottom = s.r.y + s.r.w - p.y;
  Distance acc;
  acc.d = -min(min(left, right), min(top, bottom));
  acc.near = false;
  acc = cornerStep(acc, s.c0, left, top);
  acc = cornerStep(acc, s.c1, right, top);
  acc = cornerStep(acc, s.c2, right, bottom);
  acc = cornerStep(acc, s.c3, left, bottom);
  return acc;
}

float contCov(thread const Shape& s, float2 p) {
  Distance v = contValue(s, p);
  if (!v.near) {
    return areaCov(s.r, p);
  }
  if (abs(v.d) > 2.0f) {
    return v.d < 0.0f ? 1.0f : 0.0f;
  }
  float dx = contValue(s, p + float2(0.0625f, 0.0f)).d;
  float dy = contValue(s, p + float2(0.0f, 0.0625f)).d;
  return clamp(0.5f - v.d * 0.0625f / max(abs(dx - v.d) + abs(dy - v.d), 0.000001f), 0.0f, 1.0f);
}

// Coverage of the pixel centred at p, without a map.
float rectCov(thread const Shape& s, float2 p) {
  if (s.cont) {
    return contCov(s, p);
  }
  float2 q = p - xy(s.r) - zw(s.r) * 0.5f;
  if (quadrantRadius(s.radii, q) > 0.0f) {
    return clamp(0.5f - sdRound(s.r, s.radii, p), 0.0f, 1.0f);
  }
  return areaCov(s.r, p);
}

float shapeValue(thread const Shape& s, float2 p) {
  if (s.cont) {
    return contValue(s, p).d;
  }
  return sdRound(s.r, s.radii, p);
}

float2 mapBack(thread const Frame& f, float2 s) {
  float3 q = f.c0 * s.x + f.c1 * s.y + f.c2;
  return float2(q.x, q.y) / q.z;
}

// Coverage under a map: exact inside and outside the reach of a frame
// pixel, else 16 samples where the software renderer puts its own.
float mappedCov(thread const Shape& s, thread const Frame& f, thread const Local& l) {
  float d = shapeValue(s, l.p);
  if (d < -l.reach) {
    return 1.0f;
  }
  if (d > l.reach) {
    return 0.0f;
  }
  float count = 0.0f;
  for (int j = 0; j < 4; j++) {
    for (int i = 0; i < 4; i++) {
      float ox = (float(i) + 0.5f) * 0.25f - 0.5f;
      float oy = (float(j) + 0.5f) * 0.25f - 0.5f;
      float2 q = f.persp ? mapBack(f, f.s + float2(ox, oy)) : l.p + l.dx * ox + l.dy * oy;
      if (shapeValue(s, q) <= 0.0f) {
        count += 1.0f;
      }
    }
  }
  return count * 0.0625f;
}

float cover(thread const Shape& s, thread const Frame& f, thread const Local& l) {
  return l.mapped ? mappedCov(s, f, l) : rectCov(s, l.p);
}

// Coverage of an op's own shape: without a map, like the software renderer,
// nothing outside the whole pixels its rectangle touches.
float opCov(thread const Shape& s, thread const Frame& f, thread const Local& l) {
  if (!l.mapped && (l.p.x < floor(s.r.x) || l.p.x > ceil(s.r.x + s.r.z) || l.p.y < floor(s.r.y) ||
                    l.p.y > ceil(s.r.y + s.r.w))) {
    return 0.0f;
  }
  return cover(s, f, l);
}

Frame frameOf(thread const Inst& n, VSOut v) {
  Frame f;
  f.persp = n.transform2.x != 0.0f || n.transform2.y != 0.0f;
  f.s = f.persp ? float2(v.pos.x, v.pos.y) : float2(v.world.x, v.world.y) / v.world.z;
  float3 r0 = float3(n.transform0.x, n.transform0.y, n.transform0.z);
  float3 r1 = float3(n.transform1.x, n.transform1.y, n.transform1.z);
  float3 r2 = float3(n.transform2.x, n.transform2.y, n.transform2.z);
  f.c0 = cross(r1, r2);
  f.c1 = cross(r2, r0);
  f.c2 = cross(r0, r1);
  return f;
}

Local localOf(thread const Inst& n, thread const Frame& f, VSOut v) {
  Local l;
  l.p = v.p;
  l.dx = float2(0.0f, 0.0f);
  l.dy = float2(0.0f, 0.0f);
  l.reach = 0.0f;
  l.mapped = n.transform0.w > 0.5f;
  if (!l.mapped) {
    return l;
  }
  if (f.persp) {
    l.p = mapBack(f, f.s);
    l.dx = mapBack(f, f.s + float2(0.5f, 0.5f)) - l.p;
    l.dy = mapBack(f, f.s + float2(0.5f, -0.5f)) - l.p;
    l.reach = 2.0f * max(abs(l.dx.x) + abs(l.dx.y), abs(l.dy.x) + abs(l.dy.y));
    return l;
  }
  l.dx = dfdx(v.p);
  l.dy = dfdy(v.p);
  float2 a = (l.dx + l.dy) * 0.5f;
  float2 b = (l.dx - l.dy) * 0.5f;
  l.reach = 2.0f * max(abs(a.x) + abs(a.y), abs(b.x) + abs(b.y));
  return l;
}

// By clip mode: 0 a rounded rectangle in frame space, 1 the mask alone,
// 2 a rectangle in the op's own space times the mask of the clips around it.
float clipCov(thread const Inst& n, thread const Frame& f, thread const Local& l, texture2d<float> mask,
              sampler smp) {
  float mode = n.transform1.w;
  if (mode < 0.5f) {
    Shape s = makeShape(n.clip, n.clipRadii);
    return rectCov(s, f.s);
  }
  if (mode > 1.5f) {
    Shape s = makeShape(n.clip, float4(0.0f));
    return cover(s, f, l) * mask.sample(smp, (f.s - xy(n.clipRadii)) / zw(n.clipRadii)).w;
  }
  return mask.sample(smp, (f.s - xy(n.clip)) / zw(n.clip)).w;
}

// Glyph and image texels, kept inside the instance's own texture rectangle
// so that neither an enlarged quad nor a filter tap reads a neighbour.
float4 sampleLocal(texture2d<float> t, sampler smp, thread const Inst& n, float2 tex) {
  float2 ht = float2(0.5f / float(t.get_width()), 0.5f / float(t.get_height()));
  float2 lo = xy(n.uv) + ht;
  float2 hi = zw(n.uv) - ht;
  return t.sample(smp, max(min(tex, hi), lo));
}

// An image's texels, kept inside the whole texels its source rectangle
// touches (inner: the first column and row, the last ones plus 1), as the
// software renderer clamps them: past a fractional edge of the source the
// edge texel repeats, and nothing of the image beyond it is read.
float4 sampleImage(texture2d<float> t, sampler smp, thread const Inst& n, float2 tex) {
  float2 size = float2(float(t.get_width()), float(t.get_height()));
  float2 lo = (xy(n.inner) + 0.5f) / size;
  float2 hi = (zw(n.inner) - 0.5f) / size;
  return t.sample(smp, max(min(tex, hi), lo));
}

float4 premul(float4 c) { return float4(c.x * c.w, c.y * c.w, c.z * c.w, c.w); }

float3 unpremul(float4 c) {
  if (c.w <= 0.0f) {
    return float3(0.0f);
  }
  return rgb(c) / c.w;
}

#ifndef EFFECT

// ---- text

float contrastOf(float3 c, float contrast, float boost) {
  return boost + contrast * clamp(3.0f - 4.0f * (0.30f * c.x + 0.59f * c.y + 0.11f * c.z), 0.0f, 1.0f);
}

float corrected(float a, float k, float f, float4 g) {
  float e = a * (1.0f + k) / (1.0f + k * a);
  return clamp(e + e * (1.0f - e) * ((g.x * f + g.y) * e + (g.z * f + g.w)), 0.0f, 1.0f);
}

float textCoverage(float a, float3 c, float contrast, float boost, float4 g) {
  return corrected(a, contrastOf(c, contrast, boost), 0.25f * c.x + 0.5f * c.y + 0.25f * c.z, g);
}

// ---- shadows

float erf4(float x) {
  float a = abs(x);
  float t = 1.0f + 0.278393f * a + 0.230389f * a * a + 0.078108f * (a * a) * (a * a);
  float t2 = t * t;
  float v = 1.0f - 1.0f / (t2 * t2);
  return x < 0.0f ? -v : v;
}

float gauss(float x, float sigma) { return exp(-(x * x) / (2.0f * sigma * sigma)) / (2.5066283f * sigma); }

// How far inside its vertical edge the corner's curve lies at depth v.
float insetAt(ContCorner c, float v) {
  if (v >= c.e || c.r <= 0.0f) {
    return 0.0f;
  }
  float lo = v < c.r ? c.r - sqrt(v * (2.0f * c.r - v)) : 0.0f;
  float hi = c.e - sqrt(v * (2.0f * c.e - v));
  float dlo = cornerValue(c, lo, v);
  float dhi = cornerValue(c, hi, v);
  if (dlo <= 0.0f) {
    return lo;
  }
  if (dhi >= 0.0f) {
    return hi;
  }
  int side = 0;
  for (int i = 0; i < 5; i++) {
    float m = (lo * dhi - hi * dlo) / (dhi - dlo);
    float dm = cornerValue(c, m, v);
    if (dm > 0.0f) {
      lo = m;
      dlo = dm;
      if (side == 1) {
        dhi = dhi * 0.5f;
      }
      side = 1;
    } else {
      hi = m;
      dhi = dm;
      if (side == -1) {
        dlo = dlo * 0.5f;
      }
      side = -1;
    }
  }
  return (lo * dhi - hi * dlo) / (dhi - dlo);
}

// The box blurred by a Gaussian of sigma at p: exact across x, four
// samples along y.
float blurredBox(float4 r, float4 radii, float sigma, float2 p) {
  float4 m = abs(radii);
  float corner = max(max(m.x, m.y), max(m.z, m.w));
  bool cont = (radii.x < 0.0f || radii.y < 0.0f || radii.z < 0.0f || radii.w < 0.0f) && corner > 0.0f;
  ContCorner cc = contCorner(corner, corner, corner, r.z, r.w);
  float2 k = zw(r) * 0.5f;
  float2 q = p - xy(r) - k;
  float low = q.y - k.y;
  float high = q.y + k.y;
  float from = min(max(-3.0f * sigma, low), high);
  float to = min(max(3.0f * sigma, low), high);
  float dy = (to - from) * 0.25f;
  float kx = 0.70710677f / sigma;
  float sum = 0.0f;
  for (int i = 0; i < 4; i++) {
    float y = from + (float(i) + 0.5f) * dy;
    float t = abs(q.y - y);
    float hw = k.x;
    if (cont) {
      hw = k.x - insetAt(cc, max(k.y - t, 0.0f));
    } else {
      float d = min(k.y - corner - t, 0.0f);
      if (d < 0.0f) {
        hw = k.x - corner + sqrt(max(0.0f, corner * corner - d * d));
      }
    }
    sum += gauss(y, sigma) * dy * (0.5f * (erf4((q.x + hw) * kx) - erf4((q.x - hw) * kx)));
  }
  return sum;
}

// ---- colour

float toLinear(float v) {
  float a = abs(v);
  float l = a <= 0.04045f ? a / 12.92f : pow((a + 0.055f) / 1.055f, 2.4f);
  return v < 0.0f ? -l : l;
}

float toSRGB(float v) {
  float a = abs(v);
  float s = a <= 0.0031308f ? a * 12.92f : 1.055f * pow(a, 1.0f / 2.4f) - 0.055f;
  return v < 0.0f ? -s : s;
}

float cbrtSigned(float v) { return v < 0.0f ? -pow(-v, 1.0f / 3.0f) : pow(v, 1.0f / 3.0f); }

float3 oklab(float3 c) {
  float r = toLinear(c.x);
  float g = toLinear(c.y);
  float b = toLinear(c.z);
  float l = cbrtSigned(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  float m = cbrtSigned(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  float s = cbrtSigned(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return float3(0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
                1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
                0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s);
}

float3 fromOklab(float3 lab) {
  float l = lab.x + 0.3963377774f * lab.y + 0.2158037573f * lab.z;
  float m = lab.x - 0.1055613458f * lab.y - 0.0638541728f * lab.z;
  float s = lab.x - 0.0894841775f * lab.y - 1.2914855480f * lab.z;
  l = l * l * l;
  m = m * m * m;
  s = s * s * s;
  return float3(toSRGB(4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s),
                toSRGB(-1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s),
                toSRGB(-0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s));
}

// The premultiplied paint at a local point: solid, a gradient mixed in sRGB
// or in Oklab, or stripes.
float4 paint(thread const Inst& n, float2 p, bool wide) {
  float mode = n.params.z;
  float4 c1 = n.color;
  float4 c2 = n.color2;
  float4 g = n.grad;
  if (mode < 0.5f) {
    return premul(c1);
  }
  if (mode < 2.5f) {
    float2 d = zw(g) - xy(g);
    float t = clamp(dot(p - xy(g), d) / max(dot(d, d), 0.0001f), 0.0f, 1.0f);
    float a = c1.w * (1.0f - t) + c2.w * t;
    if (mode < 1.5f) {
      return float4(rgb(c1) * c1.w * (1.0f - t) + rgb(c2) * c2.w * t, a);
    }
    float3 lab = oklab(rgb(c1)) * c1.w * (1.0f - t) + oklab(rgb(c2)) * c2.w * t;
    if (a <= 0.0f) {
      return float4(0.0f);
    }
    float3 c = fromOklab(lab / a);
    if (!wide) {
      c = clamp(c, float3(0.0f), float3(1.0f));
    }
    return float4(c * a, a);
  }
  // Stripes need a period; without one the paint is plain Color.
  if (!(g.w > 0.0f)) {
    return premul(c1);
  }
  float2 q = p - xy(n.rect);
  float s = q.x * g.x + q.y * g.y;
  float phase = s - floor(s / g.w) * g.w;
  float d = min(max(-phase, phase - g.z), g.w - phase);
  float k = clamp(0.5f - d, 0.0f, 1.0f);
  return premul(c1) * k + premul(c2) * (1.0f - k);
}

// How much of a dashed border shows at p: an odd number of equal dashes and
// gaps per side, starting and ending at the corners.
float dash(thread const Inst& n, float2 p) {
  float4 w = n.uv;
  float2 q = p - xy(n.rect);
  float rw = n.rect.z;
  float rh = n.rect.w;
  float top = w.x > 0.0f ? q.y / w.x : 1000000000.0f;
  float right = w.y > 0.0f ? (rw - q.x) / w.y : 1000000000.0f;
  float bottom = w.z > 0.0f ? (rh - q.y) / w.z : 1000000000.0f;
  float left = w.w > 0.0f ? q.x / w.w : 1000000000.0f;
  float s = rh - q.y;
  float len = rh;
  float bw = w.w;
  if (top <= right && top <= bottom && top <= left) {
    s = q.x;
    len = rw;
    bw = w.x;
  } else if (right <= bottom && right <= left) {
    s = q.y;
    len = rh;
    bw = w.y;
  } else if (bottom <= left) {
    s = rw - q.x;
    len = rw;
    bw = w.z;
  }
  float count = max(1.0f, floor((len / (3.0f * bw) + 1.0f) * 0.5f + 0.5f));
  // A division may be off by one where a side holds a whole number of
  // periods; multiplying back settles the count.
  float period = 6.0f * bw;
  if (count * period <= len) {
    count += 1.0f;
  }
  if ((count - 1.0f) * period > len) {
    count -= 1.0f;
  }
  float seg = len / (2.0f * count - 1.0f);
  float k = floor(s / seg);
  float f = s - k * seg;
  float e = min(f, seg - f);
  float odd = k - 2.0f * floor(k * 0.5f);
  return odd > 0.5f ? clamp(0.5f - e, 0.0f, 1.0f) : clamp(0.5f + e, 0.0f, 1.0f);
}

PSOut result(float4 res) {
  PSOut o;
  o.color = res;
  o.alpha = float4(res.w);
  return o;
}

// A fill and its border as the software renderer lays them: the paint, then
// the border over it, each with its own coverage times clip and opacity.
float4 fillColor(thread const Inst& n, thread const Frame& f, thread const Local& l, float k, bool wide) {
  float outer = opCov(makeShape(n.rect, n.radii), f, l);
  float4 res = paint(n, l.p, wide) * (outer * k);
  float4 w = n.uv;
  if (w.x > 0.0f || w.y > 0.0f || w.z > 0.0f || w.w > 0.0f) {
    float4 ir = float4(n.rect.x + w.w, n.rect.y + w.x, n.rect.z - w.y - w.w, n.rect.w - w.z - w.x);
    float inner = 0.0f;
    if (ir.z > 0.0f && ir.w > 0.0f) {
      inner = cover(makeShape(ir, n.inner), f, l);
    }
    float b = clamp(outer - inner, 0.0f, 1.0f);
    if (n.params.y > 0.5f) {
      b = b * dash(n, l.p);
    }
    float4 bc = premul(n.border) * (b * k);
    res = bc + res * (1.0f - bc.w);
  }
  return res;
}

float4 shadowColor(thread const Inst& n, thread const Frame& f, thread const Local& l) {
  float sigma = n.params.z;
  bool other = n.uv.z > 0.0f && n.uv.w > 0.0f;
  if (n.params.y > 0.5f) {
    float hole = 0.0f;
    if (other) {
      hole = sigma > 0.0f ? blurredBox(n.uv, n.inner, sigma, l.p) : cover(makeShape(n.uv, n.inner), f, l);
    }
    return premul(n.color) * (opCov(makeShape(n.rect, n.radii), f, l) * (1.0f - hole));
  }
  float s = sigma > 0.0f ? blurredBox(n.rect, n.radii, sigma, l.p) : opCov(makeShape(n.rect, n.radii), f, l);
  if (other) {
    s = s * (1.0f - opCov(makeShape(n.uv, n.inner), f, l));
  }
  return premul(n.color) * s;
}

float2 texAt(thread const Inst& n, thread const Frame& f, thread const Local& l, VSOut v) {
  if (f.persp && l.mapped) {
    return xy(n.uv) + (l.p - xy(n.rect)) / zw(n.rect) * (zw(n.uv) - xy(n.uv));
  }
  return v.tex;
}

fragment PSOut ps(VSOut v [[stage_in]], const device Inst* insts [[buffer(0)]], constant float4& globals [[buffer(1)]],
                  texture2d<float> maskAtlas [[texture(0)]], texture2d<float> colorAtlas [[texture(1)]],
                  texture2d<float> image [[texture(2)]], texture2d<float> clipMask [[texture(4)]],
                  sampler smp [[sampler(0)]]) {
  Inst n = insts[v.inst];
  Frame f = frameOf(n, v);
  Local l = localOf(n, f, v);
  float kind = n.params.x;
  float o = n.params.w;
  float cc = clipCov(n, f, l, clipMask, smp);
  bool wide = globals.z > 0.5f;
  if (kind < 0.5f) {
    return result(fillColor(n, f, l, cc * o, wide));
  }
  if (kind < 1.5f) {
    return result(shadowColor(n, f, l) * (cc * o));
  }
  float2 tex = texAt(n, f, l, v);
  float edge = 1.0f;
  if (l.mapped && (kind < 3.5f || kind > 4.5f)) {
    edge = cover(makeShape(n.rect, float4(0.0f)), f, l);
  }
  if (kind < 2.5f) {
    float4 c = paint(n, l.p, wide);
    float a = textCoverage(sampleLocal(maskAtlas, smp, n, tex).x, unpremul(c), n.inner.x, n.inner.y, n.radii);
    return result(c * (a * edge * cc * o));
  }
  if (kind < 3.5f) {
    return result(sampleLocal(colorAtlas, smp, n, tex) * (n.color.w * edge * cc * o));
  }
  if (kind < 4.5f) {
    float4 c = sampleImage(image, smp, n, tex);
    if (n.params.y > 0.5f) {
      float y = 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
      c = float4(y, y, y, c.w);
    }
    return result(c * (opCov(makeShape(n.rect, n.radii), f, l) * cc * o));
  }
  float4 c = paint(n, l.p, wide);
  float3 straight = unpremul(c);
  float4 t = sampleLocal(colorAtlas, smp, n, tex);
  if (l.mapped) {
    // Under a map the three coverages no longer meet their subpixels.
    float a = textCoverage((t.x + t.y + t.z) / 3.0f, straight, n.inner.x, n.inner.y, n.radii);
    return result(c * (a * edge * cc * o));
  }
  float k = contrastOf(straight, n.inner.x, n.inner.y);
  float3 a = float3(corrected(t.x, k, straight.x, n.radii), corrected(t.y, k, straight.y, n.radii),
                    corrected(t.z, k, straight.z, n.radii));
  float3 w = a * (c.w * cc * o);
  float wa = (w.x + w.y + w.z) / 3.0f;
  PSOut res;
  res.color = float4(straight * w, wa);
  res.alpha = float4(w, wa);
  return res;
}

// ---- backdrop passes

struct Pass {
  int2 origin;
  int2 limit;
  int2 shift;
  int2 dir;
  int down;
  int radius;
  float sigma;
  float pad;
};

struct PassOut {
  float4 pos [[position]];
};

vertex PassOut passVS(uint vid [[vertex_id]]) {
  PassOut o;
  o.pos = float4(float(vid & 1u) * 2.0f - 1.0f, 1.0f - float(vid >> 1u) * 2.0f, 0.0f, 1.0f);
  return o;
}

// One texel: the mean of a down x down square of the area; squares past
// its far edges repeat its last row and column.
fragment float4 down(PassOut v [[stage_in]], texture2d<float> src [[texture(0)]], constant Pass& pass [[buffer(0)]]) {
  int2 t = int2(int(v.pos.x), int(v.pos.y));
  int2 o = pass.origin + t * pass.down;
  float4 sum = float4(0.0f);
  for (int y = 0; y < pass.down; y++) {
    for (int x = 0; x < pass.down; x++) {
      int2 q = min(o + int2(x, y), pass.limit) - pass.shift;
      sum += src.read(uint2(q));
    }
  }
  return sum * (1.0f / float(pass.down * pass.down));
}

// One texel of a separable Gaussian along dir; the ends repeat.
fragment float4 blur(PassOut v [[stage_in]], texture2d<float> src [[texture(0)]], constant Pass& pass [[buffer(0)]]) {
  int2 t = int2(int(v.pos.x), int(v.pos.y));
  float4 acc = src.read(uint2(t));
  float sides = 0.0f;
  for (int i = 1; i <= pass.radius; i++) {
    float w = pass.sigma > 0.0f ? exp(-float(i * i) / (2.0f * pass.sigma * pass.sigma)) : 1.0f;
    int2 a = clamp(t - pass.dir * i, int2(0, 0), pass.limit);
    int2 b = clamp(t + pass.dir * i, int2(0, 0), pass.limit);
    acc += (src.read(uint2(a)) + src.read(uint2(b))) * w;
    sides += w;
  }
  return acc / (1.0f + 2.0f * sides);
}

#endif
