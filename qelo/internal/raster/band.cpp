/*
 * Paints a range of a scene's ops into one pixel rectangle of a target image. The renderer replays
 * the clip pushes and pops in op order and hands the drawable ops to a painter chosen by kind and
 * by whether a transform is set. Each change of the clip stack recomputes the pixel bounds x0..y1,
 * while coverage within those bounds comes from clipCoverage and clipSolidRow. The free functions
 * reject non-finite numbers, bad index ranges and pixel buffers shorter than their stated size.
 * The clip stack and its span cache belong to one render call, which empties both at its start.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "qelo/internal/raster/band.h"

namespace raster {

namespace {

// Marks a cached row whose span has not been worked out yet; only the first number of a pair is
// tested against it.
constexpr int32_t kNotComputed = INT32_MIN;

bool finite(float v) { return std::isfinite(v); }
bool finite(const scene::Rect& r) { return finite(r.X) && finite(r.Y) && finite(r.W) && finite(r.H); }
template <size_t N>
bool finite(const std::array<float, N>& a) {
  for (float v : a) {
    if (!finite(v)) return false;
  }
  return true;
}

// Indexes Glyphs unchecked, so validRun must have accepted the op first.
bool hasGlyphTransform(const scene::Scene& s, const scene::Op& op) {
  for (int32_t i = op.Start; i < op.End; i++) {
    if (s.Glyphs[size_t(i)].Transform.Set) return true;
  }
  return false;
}

}  // namespace

bool finiteMap(const scene::Affine& m) {
  if (!m.Set) return true;
  return finite(m.A) && finite(m.B) && finite(m.C) && finite(m.D) && finite(m.X) && finite(m.Y) && finite(m.G) &&
         finite(m.H);
}

bool finiteGlyph(const scene::Glyph& g) {
  return finite(g.X) && finite(g.Y) && finite(g.W) && finite(g.H) && finiteMap(g.Transform);
}

// An empty run is valid. Start >= 0 and Start <= End together keep End from being negative, so the
// cast to size_t cannot wrap.
bool validRun(const scene::Scene& s, const scene::Op& op) {
  return op.Start >= 0 && op.Start <= op.End && size_t(op.End) <= s.Glyphs.size();
}

// Tests only the fields that the op's kind and paint use, so a NaN left in the gradient of a solid
// fill does not drop the fill.
bool finiteOp(const scene::Scene& s, const scene::Op& op) {
  if (!finiteMap(op.Transform)) return false;
  bool gradient = op.Paint == scene::PaintGradient || op.Paint == scene::PaintOklab;
  switch (op.Kind) {
    case scene::KindFill:
      return finite(op.Rect) && finite(op.Radii) && finite(op.Opacity) && finite(op.Border) &&
             (!(gradient || op.Paint == scene::PaintStripes) || finite(op.Gradient));
    case scene::KindShadow:
      return finite(op.Rect) && finite(op.Radii) && finite(op.Opacity) && finite(op.Blur) && finite(op.Cast) &&
             finite(op.CastRadii);
    case scene::KindGlyphs:
      return finite(op.Opacity) && (!gradient || finite(op.Gradient));
    case scene::KindImage:
      return finite(op.Rect) && finite(op.Radii) && finite(op.Opacity) && finite(op.Src);
    case scene::KindPushClip:
      return finite(op.Rect) && finite(op.Radii);
    case scene::KindEffect:
      if (op.Start >= 0 && size_t(op.Start) < s.Effects.size() && !finite(s.Effects[size_t(op.Start)].Blur)) {
        return false;
      }
      return finite(op.Rect) && finite(op.Radii) && finite(op.Opacity);
    case scene::KindHole:
      return finite(op.Rect) && finite(op.Radii) && finite(op.Opacity);
    default:
      return true;
  }
}

const scene::Atlas* glyphAtlas(const scene::Scene& s, const scene::Glyph& g) {
  bool color = g.Colored || g.Subpixel;
  const scene::Atlas* a = color ? s.ColorAtlas.get() : s.MaskAtlas.get();
  if (!a || a->W < 0 || a->H < 0 || a->BPP < (color ? 4 : 1)) return nullptr;
  // The product is taken in 64 bits: 40000 × 40000 × 4 is 6.4 billion, beyond a 32-bit int.
  if (int64_t(a->Pix.size()) < int64_t(a->W) * a->H * a->BPP) return nullptr;
  // The far edge may equal the atlas size: U 1000 with UW 24 fits a width of 1024.
  if (int(g.U) + g.UW > a->W || int(g.V) + g.VH > a->H) return nullptr;
  return a;
}

const scene::Image* drawableImage(const scene::Op& op) {
  const scene::Image* img = op.Image.get();
  if (!img || img->W <= 0 || img->H <= 0 || op.Rect.Empty() || op.Src.Empty()) return nullptr;
  if (int64_t(img->Pix.size()) < int64_t(4) * img->W * img->H) return nullptr;
  return img;
}

// Rounds outwards so that partly covered pixels are kept, then limits to the window: X 2.3 and W 4
// give columns 2 up to, but not including, 7.
scene::PixelRect pixelRange(const scene::Rect& r, int x0, int y0, int x1, int y1) {
  return scene::Pixels(std::max(x0, scene::FloorInt(r.X)), std::max(y0, scene::FloorInt(r.Y)),
                       std::min(x1, scene::CeilInt(r.X + r.W)), std::min(y1, scene::CeilInt(r.Y + r.H)));
}

void renderer::render(Image* target, const scene::Scene* scene_, const scene::PixelRect& band, int from, int to,
                      const std::vector<scene::PixelRect>& bounds, scene::EffectPixels* px,
                      const scene::BackdropImage* b) {
  dst = target;
  s = scene_;
  clips.clear();
  spanBuf.clear();
  area = band.Intersect(scene::Pixels(0, 0, dst->W, dst->H));
  if (area.Empty()) return;
  // Only the range that begins at op 0 clears; a later range draws over what the target already
  // holds.
  if (from == 0) clear(s->Clear);
  updateBounds();
  // Starts at 0 rather than at from, because clips pushed by earlier ops may still be open when
  // the range begins.
  for (int i = 0; i < to; i++) {
    const scene::Op& op = s->Ops[size_t(i)];
    if (op.Kind == scene::KindPushClip) {
      push(op);
      continue;
    }
    if (op.Kind == scene::KindPopClip) {
      pop();
      continue;
    }
    if (i < from || bounds[size_t(i)].Empty() || !bounds[size_t(i)].Overlaps(area)) continue;
    if (!finiteOp(*s, op)) continue;
    bool mapped = op.Transform.Set;
    switch (op.Kind) {
      case scene::KindFill:
        mapped ? transformed(op, nullptr, nullptr) : fill(op);
        break;
      case scene::KindShadow:
        if (mapped) {
          transformed(op, nullptr, nullptr);
        } else {
          op.Inset ? insetShadow(op) : shadow(op);
        }
        break;
      case scene::KindGlyphs:
        if (!validRun(*s, op)) break;
        // One glyph with its own transform sends the whole run down the transformed path.
        mapped || hasGlyphTransform(*s, op) ? transformedGlyphs(op) : glyphs(op);
        break;
      case scene::KindImage:
        mapped ? transformed(op, nullptr, nullptr) : image(op);
        break;
      case scene::KindEffect:
        // The call carries a single px, so only an effect at from itself is drawn; an effect later
        // in the range is skipped.
        if (i != from || !px) break;
        mapped ? transformed(op, px, b) : effect(op, px, b);
        break;
      case scene::KindHole:
        mapped ? transformed(op, nullptr, nullptr) : hole(op);
        break;
      default:
        break;
    }
  }
}

// Buffers only grow. The span cache takes two numbers per row and clip: 64 rows at depth 3 reserve
// 384. Within these limits push does not reallocate.
void renderer::prepare(int width, int rows, size_t depth) {
  if (profile.size() < size_t(width)) profile = std::vector<float>(size_t(width));
  if (columns.size() < size_t(width)) columns = std::vector<texelColumn>(size_t(width));
  clips.reserve(depth);
  spanBuf.reserve(size_t(2) * size_t(rows) * depth);
}

void renderer::clear(const scene::Color& c) {
  float a = float(c.A) / 255;
  // Bytes are premultiplied, in blue, green, red, alpha order: red 255 at alpha 128 gives red and
  // alpha the same byte, q(128/255).
  const uint8_t px[4] = {q(float(c.B) / 255 * a), q(float(c.G) / 255 * a), q(float(c.R) / 255 * a), q(a)};
  size_t n = size_t(area.Dx()) * 4;
  // White, black and transparent repeat one byte: memset needs no source to read.
  if (px[0] == px[1] && px[1] == px[2] && px[2] == px[3]) {
    for (int y = area.Min.Y; y < area.Max.Y; y++) std::memset(pixel(area.Min.X, y), px[0], n);
    return;
  }
  for (int y = area.Min.Y; y < area.Max.Y; y++) fillPixels(pixel(area.Min.X, y), px, size_t(area.Dx()));
}

void renderer::push(const scene::Op& op) {
  clip c;
  bool ok = finite(op.Rect) && finite(op.Radii) && finiteMap(op.Transform);
  scene::Radii radii = signedRadii(op.Rect, op.Radii, op.Continuous);
  c.shape = newShape(op.Rect, radii);
  c.round = radii[0] != 0 || radii[1] != 0 || radii[2] != 0 || radii[3] != 0;
  c.transform = op.Transform;
  c.back = backMap::of(op.Transform);
  // A clip made of non-finite numbers clips everything away until its pop.
  c.valid = ok && op.Transform.Inverse().second;
  if (c.valid && c.shape.continuous && !c.transform.Set) {
    // Kept as an offset, not a pointer, since a later resize may move the buffer.
    c.spans = int(spanBuf.size());
    spanBuf.resize(spanBuf.size() + size_t(2) * size_t(area.Dy()), kNotComputed);
  }
  clips.push_back(c);
  updateBounds();
}

void renderer::pop() {
  if (clips.empty()) return;
  // Clips close in reverse order, so the top clip's rows are the tail of the buffer and cutting
  // there leaves the outer clips' rows intact.
  if (clips.back().spans >= 0) spanBuf.resize(size_t(clips.back().spans));
  clips.pop_back();
  updateBounds();
}

// Rebuilt from the whole stack, because an intersection cannot be undone when a clip is popped.
// Disjoint clips can leave x1 below x0, which also means empty.
void renderer::updateBounds() {
  x0 = area.Min.X;
  y0 = area.Min.Y;
  x1 = area.Max.X;
  y1 = area.Max.Y;
  for (const clip& c : clips) {
    if (!c.valid) {
      x1 = x0;
      y1 = y0;
      return;
    }
    scene::Rect b = c.transform.Bounds(c.shape.r);
    x0 = std::max(x0, scene::FloorInt(b.X));
    y0 = std::max(y0, scene::FloorInt(b.Y));
    x1 = std::min(x1, scene::CeilInt(b.X + b.W));
    y1 = std::min(y1, scene::CeilInt(b.Y + b.H));
  }
}

// Multiplies the coverage of all open clips at the pixel's centre and stops at the first zero.
float renderer::clipCoverage(int x, int y) const {
  float px = float(x) + 0.5f, py = float(y) + 0.5f;
  float cov = 1;
  for (const clip& c : clips) {
    if (c.transform.Set) {
      if (!c.valid) return 0;
      cov *= transformedCoverage(c.shape, c.transform, c.back, px, py);
    } else if (!c.valid) {
      return 0;
    } else if (c.round) {
      cov *= coverage(c.shape, px, py);
    } else {
      const scene::Rect& r = c.shape.r;
      // Distance from the centre to the nearer edge plus a half: a left edge at 10.25 gives pixel
      // 10 a coverage of 10.5 - 10.25 + 0.5 = 0.75.
      float cx = scene::Clamp01(std::min(px - r.X, r.X + r.W - px) + 0.5f);
      float cy = scene::Clamp01(std::min(py - r.Y, r.Y + r.H - py) + 0.5f);
      cov *= cx * cy;
    }
    if (cov == 0) return 0;
  }
  return cov;
}

// Returns the columns [lo, hi) of row y that lie in the solid span of every clip; hi may be below
// lo when there are none. A transformed or invalid clip yields an empty span.
std::pair<int, int> renderer::clipSolidRow(int y) {
  int lo = x0, hi = x1;
  for (const clip& c : clips) {
    if (c.transform.Set || !c.valid) return {lo, lo};
    int a, e;
    bool cached = c.spans >= 0 && y >= area.Min.Y && y < area.Max.Y;
    // With area starting at row 100 and spans at 128, row 103 has its pair at 134 and 135.
    int32_t* entry = cached ? &spanBuf[size_t(c.spans) + size_t(2) * size_t(y - area.Min.Y)] : nullptr;
    if (entry && entry[0] != kNotComputed) {
      a = entry[0];
      e = entry[1];
    } else {
      std::tie(a, e) = solidSpan(c.shape, float(y), float(y) + 1);
      if (entry) {
        entry[0] = a;
        entry[1] = e;
      }
    }
    lo = std::max(lo, a);
    hi = std::min(hi, e);
  }
  return {lo, hi};
}

}  // namespace raster
