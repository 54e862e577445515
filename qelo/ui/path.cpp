// Paths: recording, flattening to device-pixel polylines, trimming by arc
// length, and drawing as a cached coverage mask shown by one glyph.
#include "qelo/ui/path.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/key.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/theme.h"

namespace ui {

namespace {

// Longest side of a path's mask in device pixels. drawPath draws nothing for a path that would
// need more.
constexpr int maskLimit = 4096;

fpt lerp(fpt p, fpt q, float t) { return {p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t}; }

// Scales an alpha and rounds to nearest: 255 at 0.5 is 127.5 and becomes 128. The limits are
// tested before the cast because converting an out-of-range float to uint8_t is undefined.
uint8_t fadedAlpha(uint8_t a, float factor) {
  float v = factor * a / 255;
  if (v <= 0) return 0;
  if (v >= 1) return 255;
  return uint8_t(std::trunc(v * 255 + 0.5f));
}

// Writes the low byte first by shifting, so the key's bytes do not depend on the machine's byte
// order.
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}

}  // namespace

// The recording methods store an op number that flatten switches on: 0 move, 1 line, 2 quadratic,
// 3 cubic, 4 close. Coordinates stay in points until then.
Path& Path::MoveTo(float x, float y) {
  cmds.push_back(pathCmd{0, {fpt{x, y}}});
  return *this;
}
Path& Path::LineTo(float x, float y) {
  cmds.push_back(pathCmd{1, {fpt{x, y}}});
  return *this;
}
Path& Path::QuadTo(float cx, float cy, float x, float y) {
  cmds.push_back(pathCmd{2, {fpt{cx, cy}, fpt{x, y}}});
  return *this;
}
Path& Path::CubeTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  cmds.push_back(pathCmd{3, {fpt{c1x, c1y}, fpt{c2x, c2y}, fpt{x, y}}});
  return *this;
}
Path& Path::Close() {
  cmds.push_back(pathCmd{4, {}});
  return *this;
}

// Four cubic quarters that start at the rightmost point and head towards larger y first, clockwise
// on screen. A trim of the circle therefore counts from the right.
Path& Path::Circle(float cx, float cy, float r) {
  float k = r * kappa;
  MoveTo(cx + r, cy);
  CubeTo(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
  CubeTo(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
  CubeTo(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
  CubeTo(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
  return Close();
}

// Only records the range, as fractions of the path's whole length; flatten applies it. A start
// beyond the end keeps nothing. The finite check comes first because clamping would quietly turn
// an infinity into 0 or 1.
Path& Path::Trim(float start, float end) {
  if (!std::isfinite(double(start)) || !std::isfinite(double(end))) base::Panic("ui: trim values must be finite");
  trim = {std::clamp(start, 0.0f, 1.0f), std::clamp(end, 0.0f, 1.0f)};
  trimmed = true;
  return *this;
}

float dist(fpt a, fpt b) {
  float dx = a[0] - b[0], dy = a[1] - b[1];
  return float(std::hypot(double(dx), double(dy)));
}

// Steps grow with the square root of the control polygon's length in pixels: 100 gives 20, and
// from 1024 on it stays at 64. Quadratics pass their end point twice, which adds no length.
int curveSteps(fpt a, fpt b, fpt c, fpt d) {
  float L = dist(a, b) + dist(b, c) + dist(c, d);
  if (!std::isfinite(L)) return 2;
  double n = std::floor(2 * std::sqrt(double(L)));
  return int(std::clamp(n, 2.0, 64.0));
}

// Positive degrees turn +x towards +y, clockwise on screen: 90 about the origin takes (1, 0) to
// (0, 1).
std::function<fpt(float, float)> rotate(float cx, float cy, float degrees) {
  double a = double(degrees) * 3.14159265358979323846 / 180;
  float s = float(std::sin(a)), c = float(std::cos(a));
  return [=](float x, float y) { return fpt{cx + c * x - s * y, cy + s * x + c * y}; };
}

// A polyline ends where the next one starts, or at the end of pts for the last. The span is valid
// only until pts changes.
std::span<const fpt> flatPath::poly(int64_t i) const {
  size_t a = size_t(starts[size_t(i)]);
  size_t b = size_t(i) + 1 < starts.size() ? size_t(starts[size_t(i) + 1]) : pts.size();
  return std::span<const fpt>(pts).subspan(a, b - a);
}

std::span<fpt> flatPath::poly(int64_t i) {
  size_t a = size_t(starts[size_t(i)]);
  size_t b = size_t(i) + 1 < starts.size() ? size_t(starts[size_t(i) + 1]) : pts.size();
  return std::span<fpt>(pts).subspan(a, b - a);
}

void Path::flatten(flatPath* f, float scale) const {
  f->pts.clear();
  f->starts.clear();
  f->closed.clear();
  f->trimmed = false;
  f->kept = 0;
  fpt cur{0, 0}, first{0, 0};
  size_t sub = 0;
  // Ends the subpath that began at index sub. One with fewer than two points has no segment, so
  // its points are dropped again.
  auto finish = [&](bool closed) {
    if (f->pts.size() - sub < 2) {
      f->pts.resize(sub);
    } else {
      f->starts.push_back(int64_t(sub));
      f->closed.push_back(closed);
    }
    sub = f->pts.size();
  };
  for (const pathCmd& c : cmds) {
    std::array<fpt, 3> p = c.pts;
    for (fpt& q : p) q = {q[0] * scale, q[1] * scale};
    switch (c.op) {
      case 0:
        finish(false);
        first = cur = p[0];
        f->pts.push_back(cur);
        break;
      case 1:
        cur = p[0];
        f->pts.push_back(cur);
        break;
      case 2: {
        int n = curveSteps(cur, p[0], p[1], p[1]);
        // Starts at 1 because t = 0 would give the current point. At i = n, t is exactly 1 and the
        // sample is the curve's end point.
        for (int i = 1; i <= n; ++i) {
          float t = float(i) / float(n), u = 1 - t;
          f->pts.push_back({cur[0] * u * u + p[0][0] * 2 * u * t + p[1][0] * t * t,
                            cur[1] * u * u + p[0][1] * 2 * u * t + p[1][1] * t * t});
        }
        cur = p[1];
        break;
      }
      case 3: {
        int n = curveSteps(cur, p[0], p[1], p[2]);
        for (int i = 1; i <= n; ++i) {
          float t = float(i) / float(n), u = 1 - t;
          f->pts.push_back({cur[0] * u * u * u + p[0][0] * 3 * u * u * t + p[1][0] * 3 * u * t * t + p[2][0] * t * t * t,
                            cur[1] * u * u * u + p[0][1] * 3 * u * u * t + p[1][1] * 3 * u * t * t + p[2][1] * t * t * t});
        }
        cur = p[2];
        break;
      }
      case 4:
        // A Close with no points since the last finished subpath does nothing, so closing twice is
        // the same as closing once.
        if (f->pts.size() > sub) {
          finish(true);
          cur = first;
        }
        break;
      default:
        break;
    }
  }
  finish(false);
  // Trimming comes last because it measures length along the finished polylines, in device pixels.
  if (trimmed) f->trim(trim[0], trim[1]);
}

// Measures everything first, then cuts, treating the polylines as one length in order. A closed
// square of side 10 has length 40, so 0.25 to 0.5 keeps 10 to 20, its second side. The modulo adds
// the closing segment from the last point to the first.
void flatPath::trim(float a, float b) {
  float total = 0;
  for (int64_t i = 0; i < polys(); ++i) {
    std::span<const fpt> p = poly(i);
    size_t n = p.size(), segs = closed[size_t(i)] ? n : n - 1;
    for (size_t s = 0; s < segs; ++s) total += dist(p[s], p[(s + 1) % n]);
  }
  trimmed = true;
  float from = a * total, to = b * total;
  kept = std::max(0.0f, to - from);
  keptPts.clear();
  keptStarts.clear();
  keptClosed.clear();
  float pos = 0;
  for (int64_t i = 0; i < polys(); ++i) {
    std::span<const fpt> p = poly(i);
    size_t n = p.size(), segs = closed[size_t(i)] ? n : n - 1;
    bool in = false;
    for (size_t s = 0; s < segs; ++s) {
      fpt P = p[s], Q = p[(s + 1) % n];
      float d = dist(P, Q);
      float lo = std::max(from, pos), hi = std::min(to, pos + d);
      if (d != 0 && lo < hi) {
        float t0 = (lo - pos) / d, t1 = (hi - pos) / d;
        if (!in) {
          keptStarts.push_back(int64_t(keptPts.size()));
          // Pieces are open even when cut from a closed polyline. Trimming a circle from 0 to 1
          // gives an open one whose last point repeats its first.
          keptClosed.push_back(false);
          keptPts.push_back(lerp(P, Q, t0));
        }
        // A segment kept to its end continues the piece. Testing t1 >= 1
        // instead splits pieces wherever (hi - pos) / d rounds below 1.
        bool whole = hi >= pos + d;
        keptPts.push_back(whole ? Q : lerp(P, Q, t1));
        in = whole;
      } else {
        in = in && d == 0;
      }
      pos += d;
    }
  }
  // Swapped only now, since the spans read above point into pts. The old buffers stay behind for
  // reuse by the next trim.
  pts.swap(keptPts);
  starts.swap(keptStarts);
  closed.swap(keptClosed);
}

// A trimmed stroke shorter than its own width fades in proportion: 1 pixel kept at width 4 gives
// 0.25, and nothing kept gives 0. Both lengths are in device pixels.
float flatPath::capFade(float w) const {
  if (trimmed && w > 0 && kept < w) return kept / w;
  return 1;
}

// Draws the path that drawPath left in job, as a stroke when hw is above 0 and as a fill
// otherwise. It returns a copy, so pix can be reused for the next mask.
text::Coverage paths::rasterizePath() {
  size_t n = size_t(job.w) * size_t(job.h);
  if (pix.capacity() < n) pix = std::vector<uint8_t>(n);
  pix.resize(n);
  raster.Reset(job.w, job.h);
  if (job.hw > 0) {
    strokeInto(raster, loop, *job.f, job.hw, job.x0, job.y0);
  } else {
    fillInto(raster, *job.f, job.x0, job.y0);
  }
  raster.Mask(std::span<uint8_t>(pix.data(), n), job.w);
  return text::Coverage{job.w, job.h, std::vector<uint8_t>(pix.begin(), pix.begin() + ptrdiff_t(n))};
}

void Painter::FillPath(const Path& path, Color c) {
  // The four public methods share this one buffer, so its contents last only until the next path
  // is drawn.
  flatPath& f = rt->paths.flat;
  path.flatten(&f, scale);
  drawPath(f, 0, nullptr, c);
}

void Painter::FillPathGradient(const Path& path, const LinearGradient& g) {
  flatPath& f = rt->paths.flat;
  path.flatten(&f, scale);
  drawPath(f, 0, &g, g.From);
}

void Painter::StrokePath(const Path& path, float width, Color c) {
  flatPath& f = rt->paths.flat;
  path.flatten(&f, scale);
  float w = width * scale;
  // Must follow flatten, which sets the kept length that capFade reads.
  c.A = fadedAlpha(c.A, f.capFade(w));
  drawPath(f, w, nullptr, c);
}

void Painter::StrokePathGradient(const Path& path, float width, const LinearGradient& g) {
  flatPath& f = rt->paths.flat;
  path.flatten(&f, scale);
  float w = width * scale;
  LinearGradient faded = g;
  faded.From.A = fadedAlpha(g.From.A, f.capFade(w));
  faded.To.A = fadedAlpha(g.To.A, f.capFade(w));
  drawPath(f, w, &faded, faded.From);
}

// Finds the bounds, builds a key from the shape, asks for the mask under that key and shows it as
// one glyph. It moves the points of f to quarter pixels on the way. Width is in device pixels, and
// 0 means a fill.
void Painter::drawPath(flatPath& f, float width, const LinearGradient* g, Color c) {
  if (f.polys() == 0 || !rt || !rt->text) return;
  float hw = std::max(width, 0.0f) / 2;
  float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  bool nan = false;
  for (const fpt& p : f.pts) {
    // std::min and std::max keep the old bound when given a NaN, so the bounds alone would not
    // reveal one.
    nan = nan || std::isnan(p[0]) || std::isnan(p[1]);
    minX = std::min(minX, p[0]);
    minY = std::min(minY, p[1]);
    maxX = std::max(maxX, p[0]);
    maxY = std::max(maxY, p[1]);
  }
  if (nan) return;
  float x0 = float(std::floor(double(minX - hw))), y0 = float(std::floor(double(minY - hw)));
  // The extra pixel leaves room for the rounding below, which can move a point outward by an
  // eighth. Bounds of 2.3 to 10.6 in a fill give x0 = 2 and a width of 9 + 1 = 10.
  double wd = std::ceil(double(maxX + hw - x0)) + 1, hd = std::ceil(double(maxY + hw - y0)) + 1;
  if (!(wd > 0) || !(hd > 0) || wd > maskLimit || hd > maskLimit) return;
  int w = int(wd), h = int(hd);
  ui::paths& ps = rt->paths;
  std::string& key = ps.key;
  key.clear();
  // A fill's header is 1 and a stroke's low byte is 2, so the two never share a key. The half
  // width's 32 bits above that byte need the second word.
  uint64_t header = hw > 0 ? (uint64_t(std::bit_cast<uint32_t>(hw)) << 8) + 2 : 1;
  put32(key, uint32_t(header));
  put32(key, uint32_t(header >> 32));
  for (int64_t i = 0; i < f.polys(); ++i) {
    for (fpt& p : f.poly(i)) {
      // Quarter pixels from a whole-pixel origin: moving by whole pixels keeps the key.
      float qx = std::round((p[0] - x0) * 4), qy = std::round((p[1] - y0) * 4);
      // Writing the rounded point back makes the mask come from the coordinates the key holds.
      // With x0 = 2, 2.3 gives qx = 1 and becomes 2.25.
      p = {qx * 0.25f + x0, qy * 0.25f + y0};
      put32(key, std::bit_cast<uint32_t>(qx));
      put32(key, std::bit_cast<uint32_t>(qy));
    }
    // Marks where a polyline ends and whether it is closed; without it, one long polyline and two
    // short ones with the same points would have equal keys.
    key.push_back(char(f.closed[size_t(i)] ? 0xFE : 0xFF));
  }
  uint64_t id = stringHash(key, pathSeed());
  // Has to be filled before the Mask call, whose callback reads it. The pointer to f is cleared
  // afterwards because it is meant only for this call.
  ps.job = pathJob{&f, w, h, hw, x0, y0};
  if (!ps.rasterize) ps.rasterize = [&ps] { return ps.rasterizePath(); };
  text::GlyphImage img = rt->text->Mask(id, [&ps] { return ps.rasterize(); });
  ps.job.f = nullptr;
  if (!img.OK) return;
  Color shown = c;
  // For a solid colour the opacity goes into the glyph's alpha, so the op's own Opacity is set
  // only in the gradient branch.
  shown.A = fadedAlpha(c.A, opacity);
  scene::Glyph q;
  q.X = x0;
  q.Y = y0;
  q.W = float(w);
  q.H = float(h);
  q.U = img.X;
  q.V = img.Y;
  q.UW = img.W;
  q.VH = img.H;
  q.Color = shown.scene();
  q.Wide = glyphWide(shown);
  int32_t index = int32_t(s->Glyphs.size());
  s->Glyphs.push_back(q);
  scene::Op op;
  op.Kind = scene::KindGlyphs;
  op.Start = index;
  op.End = index + 1;
  if (g) {
    // gradient() lays its line across this rect, so it is set first. It is the path's own bounds
    // with the stroke, not the padded mask box.
    op.Rect = {minX - hw, minY - hw, maxX - minX + 2 * hw, maxY - minY + 2 * hw};
    op.Opacity = opacity;
    gradient(*g, &op);
    op.Wide = wide(g->From, g->To, Color{});
  }
  add(op);
}

}  // namespace ui
