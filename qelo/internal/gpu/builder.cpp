#include <algorithm>
#include <cmath>

#include "qelo/internal/gpu/gpu.h"
#include "qelo/internal/raster/band.h"
#include "qelo/internal/raster/raster.h"
#include "qelo/internal/raster/shape.h"

namespace gpu {

namespace {

float4 rectOf(const scene::Rect& r) { return {r.X, r.Y, r.W, r.H}; }
float4 radiiOf(const scene::Radii& r) { return {r[0], r[1], r[2], r[3]}; }
float4 byteColor(const scene::Color& c) {
  return {float(c.R) / 255, float(c.G) / 255, float(c.B) / 255, float(c.A) / 255};
}
float4 scissorRect(const Scissor& s) {
  return {float(s.Left), float(s.Top), float(s.Right - s.Left), float(s.Bottom - s.Top)};
}
bool finite(const scene::Rect& r) {
  return std::isfinite(r.X) && std::isfinite(r.Y) && std::isfinite(r.W) && std::isfinite(r.H);
}

// Fitted radii of the rectangle, negated for continuous corners.
float4 fitted(const scene::Rect& r, const scene::Radii& radii, bool continuous) {
  return radiiOf(raster::signedRadii(r, radii, continuous));
}

bool sameMap(const scene::Affine& a, const scene::Affine& b) {
  return a.A == b.A && a.B == b.B && a.C == b.C && a.D == b.D && a.X == b.X && a.Y == b.Y && a.G == b.G &&
         a.H == b.H && a.Set == b.Set && a.Negated == b.Negated;
}

bool sameRect(const scene::Rect& a, const scene::Rect& b) { return a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H; }

bool sameShape(const scene::ClipShape& a, const scene::ClipShape& b) {
  return sameRect(a.Rect, b.Rect) && a.Radii == b.Radii && sameMap(a.Transform, b.Transform) &&
         a.Continuous == b.Continuous;
}

bool sameShapes(const std::vector<scene::ClipShape>& kept, std::span<const scene::ClipShape> now) {
  if (kept.size() != now.size()) return false;
  for (size_t i = 0; i < now.size(); i++) {
    if (!sameShape(kept[i], now[i])) return false;
  }
  return true;
}

// Paint values above stripes are drawn as a plain colour, as in software.
float paintOf(scene::Paint p) { return p > scene::PaintStripes ? 0.0f : float(p); }

// How far inside the parent's solid span a pixel must lie, in whole pixels,
// for its coverage to be 1 without evaluating it: past any rounding of the
// corner curves and of continuous corners' estimated distance.
constexpr int kSureMargin = 2;

// Whether some pixel of row y, among columns [from, to), is one the child
// covers at all while the parent does not cover it fully. The child's
// coverage along a row only falls walking away from its vertical centre line
// (each half of a shape is convex and takes one corner radius), so each walk
// starts at that line and stops where the child covers nothing.
bool leaksInRow(const raster::shape& parent, const raster::shape& child, int y, int from, int to) {
  if (from >= to) return false;
  float cy = float(y) + 0.5f;
  // The first column whose centre lies on the right half of the child.
  int mid = std::clamp(scene::CeilInt(double(child.r.X) + child.r.W / 2 - 0.5), from, to);
  auto leaks = [&](int x) {
    float cx = float(x) + 0.5f;
    return raster::coverage(parent, cx, cy) < 1;
  };
  for (int x = mid; x < to; x++) {
    if (!(raster::coverage(child, float(x) + 0.5f, cy) > 0)) break;
    if (leaks(x)) return true;
  }
  for (int x = mid - 1; x >= from; x--) {
    if (!(raster::coverage(child, float(x) + 0.5f, cy) > 0)) break;
    if (leaks(x)) return true;
  }
  return false;
}

// Whether the parent clip covers every pixel the child may cover fully, so
// that the child's own analytic coverage equals the software renderer's
// product of both: the child's scissor lies in the whole pixels inside the
// parent's rectangle, and near the parent's rounded corners every pixel the
// child touches is one the parent covers fully. In a corner, each row is
// decided by the parent's solid span: only the columns outside it that the
// child reaches are evaluated, so the cost grows with a corner's rows, not
// with its area.
bool coversFully(const clip& parent, const scene::Rect& r, const scene::Radii& radii, const Scissor& sc) {
  const scene::Rect& p = parent.rect;
  scene::PixelRect s = scene::Pixels(sc.Left, sc.Top, sc.Right, sc.Bottom);
  scene::PixelRect inside = scene::Pixels(scene::CeilInt(p.X), scene::CeilInt(p.Y), scene::FloorInt(double(p.X) + p.W),
                                          scene::FloorInt(double(p.Y) + p.H));
  if (!s.In(inside)) return false;
  raster::shape ps = raster::newShape(p, parent.radii), cs = raster::newShape(r, radii);
  for (int i = 0; i < 4; i++) {
    float reach = ps.continuous ? 1.528665f * ps.radii[i] : ps.radii[i];
    if (!(reach > 0)) continue;
    float x0 = i == 0 || i == 3 ? p.X : p.X + p.W - reach, y0 = i < 2 ? p.Y : p.Y + p.H - reach;
    scene::PixelRect corner = scene::Pixels(scene::FloorInt(x0), scene::FloorInt(y0), scene::CeilInt(double(x0) + reach),
                                            scene::CeilInt(double(y0) + reach))
                                  .Intersect(s);
    for (int y = corner.Min.Y; y < corner.Max.Y; y++) {
      auto [a, b] = raster::solidSpan(ps, float(y - kSureMargin), float(y + 1 + kSureMargin));
      a = std::max(a + kSureMargin, corner.Min.X);
      b = std::min(b - kSureMargin, corner.Max.X);
      if (b <= a) {
        if (leaksInRow(ps, cs, y, corner.Min.X, corner.Max.X)) return false;
        continue;
      }
      if (leaksInRow(ps, cs, y, corner.Min.X, a) || leaksInRow(ps, cs, y, b, corner.Max.X)) return false;
    }
  }
  return true;
}

}  // namespace

const scene::Scene* Builder::Build(const scene::Scene* s, const ImageTextureFn& imageTexture) {
  transformed_ = s->HasTransforms();
  imageTexture_ = &imageTexture;
  maskUsed_ = 0;
  nestedUsed_ = 0;
  Instances.clear();
  Batches.clear();
  Backdrops.clear();
  clipShapes_.clear();
  stack_.resize(1);
  clip& base = stack_[0];
  base = clip{};
  base.rect = {-1000000, -1000000, 2000000, 2000000};
  base.bounds = {0, 0, float(s->Width), float(s->Height)};
  base.scissor = {0, 0, int32_t(std::clamp(s->Width, 0, scene::kIntLimit)),
                  int32_t(std::clamp(s->Height, 0, scene::kIntLimit))};
  // A frame past the size any renderer draws gets nothing, clip masks of
  // its size included.
  if (!scene::FrameTooLarge(s->Width, s->Height)) {
    for (const scene::Op& o : s->Ops) op(*s, o);
  }
  for (size_t i = size_t(maskUsed_); i < maskSlots_.size(); i++) maskSlots_[i] = clipMaskSlot{};
  maskSlots_.resize(std::min(maskSlots_.size(), size_t(maskUsed_)));
  nested_.resize(std::min(nested_.size(), nestedUsed_));
  imageTexture_ = nullptr;
  return s;
}

void Builder::op(const scene::Scene& s, const scene::Op& op) {
  if (op.Kind == scene::KindPushClip) {
    push(op);
    return;
  }
  if (op.Kind == scene::KindPopClip) {
    if (stack_.size() > 1) {
      stack_.pop_back();
      clipShapes_.pop_back();
    }
    return;
  }
  if (op.Kind > scene::KindHole || !raster::finiteOp(s, op)) return;
  float opacity = scene::OpacityOf(op);
  const scene::WideColors* w = wideOf(s, op.Wide);
  Instance in;
  switch (op.Kind) {
    case scene::KindFill: {
      if (op.Rect.Empty()) return;
      scene::Radii radii = raster::signedRadii(op.Rect, op.Radii, op.Continuous);
      std::array<float, 4> widths = op.BorderColor.A == 0 ? std::array<float, 4>{} : op.Border;
      bool border = widths[0] > 0 || widths[1] > 0 || widths[2] > 0 || widths[3] > 0;
      in.Rect = rectOf(op.Rect);
      in.Radii = radiiOf(radii);
      if (border) in.Inner = radiiOf(scene::InnerRadii(op.Rect, radii, widths).second);
      in.Color = colorOf(op.Color, w, scene::WideColor, w ? w->Color : float4{});
      in.Color2 = colorOf(op.Color2, w, scene::WideColor2, w ? w->Color2 : float4{});
      in.Border = colorOf(op.BorderColor, w, scene::WideBorder, w ? w->Border : float4{});
      in.Grad = op.Gradient;
      in.UV = widths;
      in.Params = {KindFill, op.Dashed ? 1.0f : 0.0f, paintOf(op.Paint), opacity};
      add(in, 0, op.Transform);
      return;
    }
    case scene::KindShadow: {
      const scene::Rect& box = op.Inset ? op.Cast : op.Rect;
      if (box.Empty()) return;
      const scene::Rect& other = op.Inset ? op.Rect : op.Cast;
      float sigma = scene::ShadowBlur(op.Blur) * 0.5f;
      if (sigma < 0.5f) sigma = 0;
      in.Rect = rectOf(box);
      in.Radii = op.Inset ? fitted(op.Cast, op.CastRadii, op.Continuous) : fitted(op.Rect, op.Radii, op.Continuous);
      if (!other.Empty()) {
        in.Inner = op.Inset ? fitted(op.Rect, op.Radii, op.Continuous) : fitted(op.Cast, op.CastRadii, op.Continuous);
        in.UV = rectOf(other);
      }
      in.Color = colorOf(op.Color, w, scene::WideColor, w ? w->Color : float4{});
      in.Params = {KindShadow, op.Inset ? 1.0f : 0.0f, sigma, opacity};
      add(in, 0, op.Transform);
      return;
    }
    case scene::KindGlyphs:
      glyphs(s, op);
      return;
    case scene::KindImage: {
      const scene::Image* img = raster::drawableImage(op);
      if (!img) return;
      Texture tex = (*imageTexture_)(*img);
      if (tex == 0) return;
      float iw = float(img->W), ih = float(img->H);
      in.Rect = rectOf(op.Rect);
      in.Radii = fitted(op.Rect, op.Radii, op.Continuous);
      in.UV = {op.Src.X / iw, op.Src.Y / ih, (op.Src.X + op.Src.W) / iw, (op.Src.Y + op.Src.H) / ih};
      // The whole texels the sampler may read, as the software renderer
      // limits them; exact integers, which the normalised UV cannot carry.
      raster::texelLimits t = raster::texelLimitsOf(*img, op.Src);
      in.Inner = {float(t.loX), float(t.loY), float(t.hiX + 1), float(t.hiY + 1)};
      in.Params = {KindImage, op.Grayscale ? 1.0f : 0.0f, 0, opacity};
      add(in, tex, op.Transform);
      return;
    }
    case scene::KindEffect:
      addEffect(s, op);
      return;
    case scene::KindHole:
      addHole(op);
      return;
    default:
      return;
  }
}

void Builder::glyphs(const scene::Scene& s, const scene::Op& op) {
  if (!raster::validRun(s, op)) return;
  bool gradient = op.Paint == scene::PaintGradient || op.Paint == scene::PaintOklab;
  const scene::WideColors* opWide = wideOf(s, op.Wide);
  float opacity = scene::OpacityOf(op);
  for (int32_t i = op.Start; i < op.End; i++) {
    const scene::Glyph& g = s.Glyphs[size_t(i)];
    if (!raster::finiteGlyph(g)) continue;
    const scene::Atlas* atlas = raster::glyphAtlas(s, g);
    if (!atlas) continue;
    float kind = g.Colored ? KindColorGlyph : g.Subpixel ? KindSubpixelGlyph : KindMaskGlyph;
    float contrast = kind == KindSubpixelGlyph ? s.Text.SubpixelContrast : s.Text.Contrast;
    float aw = float(atlas->W), ah = float(atlas->H);
    Instance in;
    in.Rect = {raster::roundHalfAway(g.X), raster::roundHalfAway(g.Y), float(g.UW), float(g.VH)};
    in.Radii = s.Text.GammaRatios;
    in.Inner = {contrast, g.Thin ? 0.5f : 0.0f, 0, 0};
    in.UV = {float(g.U) / aw, float(g.V) / ah, float(int(g.U) + g.UW) / aw, float(int(g.V) + g.VH) / ah};
    if (gradient && !g.Colored) {
      in.Color = colorOf(op.Color, opWide, scene::WideColor, opWide ? opWide->Color : float4{});
      in.Color2 = colorOf(op.Color2, opWide, scene::WideColor2, opWide ? opWide->Color2 : float4{});
      in.Grad = op.Gradient;
      in.Params = {kind, 0, float(op.Paint), opacity};
    } else {
      const scene::WideColors* gw = wideOf(s, g.Wide);
      in.Color = gw ? gw->Color : byteColor(g.Color);
      in.Params = {kind, 0, 0, 1};
    }
    add(in, 0, op.Transform.Mul(g.Transform));
  }
}

void Builder::push(const scene::Op& op) {
  const clip& parent = stack_.back();
  clip c;
  c.rect = op.Rect;
  c.shape = {op.Rect, op.Radii, op.Transform, op.Continuous};
  bool usable = finite(op.Rect) && std::isfinite(op.Radii[0]) && std::isfinite(op.Radii[1]) &&
                std::isfinite(op.Radii[2]) && std::isfinite(op.Radii[3]) && raster::finiteMap(op.Transform) &&
                op.Transform.Inverse().second;
  // A clip that cannot be evaluated clips everything away until its pop,
  // as in software; its scissor and bounds stay empty.
  if (usable) {
    scene::Radii radii = raster::signedRadii(op.Rect, op.Radii, op.Continuous);
    c.radii = radii;
    scene::Rect fb = op.Transform.Bounds(op.Rect);
    const scene::Rect& pb = parent.bounds;
    float left = std::max(fb.X, pb.X), top = std::max(fb.Y, pb.Y);
    float right = std::min(fb.X + fb.W, pb.X + pb.W), bottom = std::min(fb.Y + fb.H, pb.Y + pb.H);
    float w = right - left, h = bottom - top;
    // An empty intersection is the all-zero rectangle: bounds of NaN would
    // let a clip pushed inside it reach past the frame.
    if (!(left < right) || !(top < bottom)) left = top = w = h = 0;
    c.bounds = {left, top, w, h};
    if (w > 0 && h > 0) {
      c.scissor = {scene::FloorInt(left), scene::FloorInt(top), scene::CeilInt(double(left) + w),
                   scene::CeilInt(double(top) + h)};
    }
    bool round = radii[0] != 0 || radii[1] != 0 || radii[2] != 0 || radii[3] != 0;
    c.masked = parent.masked || (transformed_ && (op.Transform.Set || round));
    // The shader clips by the innermost clip alone; where an enclosing one
    // would still cut into it, the clip goes through a mask like a
    // transformed one, which holds the product of all of them.
    if (!c.masked && stack_.size() > 1 && !c.scissor.Empty() && !covered(parent, op.Rect, radii, c.scissor)) {
      c.masked = true;
    }
  }
  if (c.masked) c.maskSlot = maskUsed_++;
  clipShapes_.push_back(c.shape);
  stack_.push_back(c);
}

bool Builder::covered(const clip& parent, const scene::Rect& r, const scene::Radii& radii, const Scissor& sc) {
  size_t i = nestedUsed_++;
  if (i < nested_.size()) {
    const nestedDecision& d = nested_[i];
    if (sameRect(d.parent, parent.rect) && d.parentRadii == parent.radii && sameRect(d.child, r) &&
        d.childRadii == radii && d.scissor == sc) {
      return d.covers;
    }
  } else {
    nested_.resize(i + 1);
  }
  nested_[i] = {parent.rect, parent.radii, r, radii, sc, coversFully(parent, r, radii, sc)};
  return nested_[i].covers;
}

bool Builder::prepare(Instance* in, const scene::Affine& m) {
  preparedMask_ = 0;
  const clip& top = stack_.back();
  if (top.scissor.Empty() || !(in->Rect[2] > 0) || !(in->Rect[3] > 0)) return false;
  if (m.Set && !m.Inverse().second) return false;
  float mode = 0;
  size_t maskEntry = 0, maskShapes = 0;
  if (!top.masked) {
    in->Clip = rectOf(top.rect);
    in->ClipRadii = radiiOf(top.radii);
  } else {
    const clip& below = stack_[stack_.size() - 2];
    bool square = top.shape.Radii[0] == 0 && top.shape.Radii[1] == 0 && top.shape.Radii[2] == 0 &&
                  top.shape.Radii[3] == 0;
    if (square && m.Set && sameMap(top.shape.Transform, m) && below.masked) {
      // A transformed container clips its own content exactly in local
      // space; only its ancestors need a mask.
      mode = 2;
      maskEntry = stack_.size() - 2;
      maskShapes = clipShapes_.size() - 1;
      in->Clip = rectOf(top.rect);
      in->ClipRadii = scissorRect(below.scissor);
    } else {
      mode = 1;
      maskEntry = stack_.size() - 1;
      maskShapes = clipShapes_.size();
      in->Clip = scissorRect(top.scissor);
      in->ClipRadii = {};
    }
  }
  if (m.Set) {
    // The map's own matrix, sign and all: the divisor it gives is positive
    // in front of the eye, where the rasteriser keeps what it draws.
    float s = m.Negated ? -1 : 1;
    in->Transform0 = {s * m.A, s * m.C, s * m.X, 1};
    in->Transform1 = {s * m.B, s * m.D, s * m.Y, mode};
    in->Transform2 = {s * m.G, s * m.H, s, 0};
  } else {
    in->Transform0 = {1, 0, 0, 0};
    in->Transform1 = {0, 1, 0, mode};
    in->Transform2 = {0, 0, 1, 0};
  }
  if (mode == 0) return true;
  Texture tex = clipTexture(maskEntry, maskShapes);
  if (tex == 0) return false;
  preparedMask_ = tex;
  return true;
}

Texture Builder::clipTexture(size_t entry, size_t shapes) {
  clip& e = stack_[entry];
  if (e.maskTexture != 0) return e.maskTexture;
  if (maskSlots_.size() <= size_t(e.maskSlot)) maskSlots_.resize(size_t(e.maskSlot) + 1);
  clipMaskSlot& slot = maskSlots_[size_t(e.maskSlot)];
  scene::PixelRect area = scene::Pixels(std::min(e.scissor.Left, e.scissor.Right), std::min(e.scissor.Top, e.scissor.Bottom),
                                        std::max(e.scissor.Left, e.scissor.Right), std::max(e.scissor.Top, e.scissor.Bottom));
  std::span<const scene::ClipShape> now(clipShapes_.data(), shapes);
  if (!slot.image || slot.area != area || !sameShapes(slot.shapes, now)) {
    slot.image = raster::ClipMask(slot.image, now, area);
    slot.area = area;
    slot.shapes.assign(now.begin(), now.end());
  }
  e.maskTexture = (*imageTexture_)(*slot.image);
  return e.maskTexture;
}

void Builder::add(const Instance& instance, Texture image, const scene::Affine& transform) {
  Instance in = instance;
  if (!prepare(&in, transform)) return;
  const Scissor& scissor = stack_.back().scissor;
  Batch* last = Batches.empty() ? nullptr : &Batches.back();
  bool join = last && last->Scissor == scissor && !last->Effect && !last->Hole && last->ClipMask == preparedMask_ &&
              (image == 0 || last->Image == image || last->Image == 0);
  if (join) {
    if (image != 0) last->Image = image;
  } else {
    Batches.push_back(Batch{.Start = int(Instances.size()), .Scissor = scissor, .Image = image, .ClipMask = preparedMask_});
    last = &Batches.back();
  }
  Instances.push_back(in);
  last->Count++;
}

void Builder::addHole(const scene::Op& op) {
  if (op.Rect.Empty()) return;
  Instance in;
  in.Rect = rectOf(op.Rect);
  in.Radii = fitted(op.Rect, op.Radii, op.Continuous);
  in.Color = {0, 0, 0, 1};
  in.Params = {KindFill, 0, 0, scene::OpacityOf(op)};
  if (!prepare(&in, op.Transform)) return;
  const Scissor& scissor = stack_.back().scissor;
  Batch* last = Batches.empty() ? nullptr : &Batches.back();
  if (!(last && last->Hole && last->Scissor == scissor && last->ClipMask == preparedMask_)) {
    Batches.push_back(Batch{.Start = int(Instances.size()), .Scissor = scissor, .ClipMask = preparedMask_, .Hole = true});
    last = &Batches.back();
  }
  Instances.push_back(in);
  last->Count++;
}

void Builder::addEffect(const scene::Scene& s, const scene::Op& op) {
  if (op.Rect.Empty() || op.Start < 0 || size_t(op.Start) >= s.Effects.size()) return;
  const scene::EffectOp& entry = s.Effects[size_t(op.Start)];
  if (!entry.Effect || stack_.back().scissor.Empty()) return;
  Instance in;
  in.Rect = rectOf(op.Rect);
  in.Radii = fitted(op.Rect, op.Radii, op.Continuous);
  in.Inner = entry.Params[0];
  in.Color = entry.Params[1];
  in.Color2 = entry.Params[2];
  in.Border = entry.Params[3];
  in.Grad = entry.Params[4];
  in.Params = {KindEffect, 0, 1, scene::OpacityOf(op)};
  if (!prepare(&in, op.Transform)) return;
  int backdrop = 0;
  if (entry.Effect->Backdrop) {
    scene::Backdrop b = scene::BackdropOf(s.Width, s.Height, op.Transform.Bounds(op.Rect), entry.Blur);
    if (b.Area.Empty()) return;
    auto [tw, th] = b.Size();
    in.UV = {float(b.Area.Min.X), float(b.Area.Min.Y), float(tw), float(th)};
    in.Params[2] = float(b.Down);
    Backdrops.push_back(b);
    backdrop = int(Backdrops.size());
  }
  Batches.push_back(Batch{.Start = int(Instances.size()),
                          .Count = 1,
                          .Scissor = stack_.back().scissor,
                          .ClipMask = preparedMask_,
                          .Effect = entry.Effect,
                          .Backdrop = backdrop});
  Instances.push_back(in);
}

float4 Builder::colorOf(const scene::Color& c, const scene::WideColors* w, scene::WideSet bit, const float4& wide) const {
  if (w && (w->Set & bit) != 0) return wide;
  return byteColor(c);
}

const scene::WideColors* Builder::wideOf(const scene::Scene& s, uint16_t index) const {
  if (!Wide || index == 0 || size_t(index) > s.Wide.size()) return nullptr;
  return &s.Wide[size_t(index) - 1];
}

std::pair<int, int> Builder::BackdropSize() const {
  int w = 0, h = 0;
  for (const scene::Backdrop& b : Backdrops) {
    auto [bw, bh] = b.Size();
    w = std::max(w, bw);
    h = std::max(h, bh);
  }
  return {w, h};
}

void Builder::Release() { *this = Builder{}; }

}  // namespace gpu
