/*
 * Redraws as little of a frame as it can. Render first works out the pixel bounds of each op, then
 * compares ops, glyphs, images, effects and atlases with what was kept from the last drawn frame.
 * What differs becomes a short list of rectangles, widened for effects that read their backdrop;
 * when these add up to half the frame or more, or the frames cannot be compared, the whole frame
 * is drawn. The new scene is remembered only after drawing, because remember swaps away the bounds
 * in next_ that drawing reads.
 */
#include <algorithm>

#include "qelo/internal/raster/drawer.h"

namespace raster {

namespace {

constexpr size_t kMaxDamage = 8;
constexpr int kMergeReach = 8;

// A float rectangle grown by a pixel and rounded outward.
scene::PixelRect pixelBounds(const scene::Rect& r) {
  int ax = scene::FloorInt(double(r.X - 1)), ay = scene::FloorInt(double(r.Y - 1));
  int bx = scene::CeilInt(double(r.X + r.W + 1)), by = scene::CeilInt(double(r.Y + r.H + 1));
  if (bx < ax) std::swap(ax, bx);
  if (by < ay) std::swap(ay, by);
  return scene::Pixels(ax, ay, bx, by);
}

// Plain float equality: a NaN differs from itself, so an op holding one in a compared field is
// never taken as unchanged.
bool sameRect(const scene::Rect& a, const scene::Rect& b) { return a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H; }

bool sameMap(const scene::Affine& a, const scene::Affine& b) {
  return a.A == b.A && a.B == b.B && a.C == b.C && a.D == b.D && a.X == b.X && a.Y == b.Y && a.G == b.G &&
         a.H == b.H && a.Set == b.Set && a.Negated == b.Negated;
}

// Field by field, floats as numbers; Start, End and Wide take no part, and
// images compare by id so that a new image is never taken for an old one.
bool sameFields(const scene::Op& a, const scene::Op& b) {
  // Start and End shift when glyphs or effects are added earlier in the scene, so same compares
  // what they point at instead. An id of 0 stands for no image.
  uint64_t ia = a.Image ? a.Image->ID() : 0, ib = b.Image ? b.Image->ID() : 0;
  return a.Kind == b.Kind && sameRect(a.Rect, b.Rect) && sameMap(a.Transform, b.Transform) && a.Radii == b.Radii &&
         a.Continuous == b.Continuous && a.Color == b.Color && a.Paint == b.Paint && a.Color2 == b.Color2 &&
         a.Gradient == b.Gradient && a.Border == b.Border && a.BorderColor == b.BorderColor && a.Dashed == b.Dashed &&
         a.Inset == b.Inset && a.Blur == b.Blur && sameRect(a.Cast, b.Cast) && a.CastRadii == b.CastRadii &&
         ia == ib && sameRect(a.Src, b.Src) && a.Grayscale == b.Grayscale && a.Opacity == b.Opacity;
}

bool sameGlyph(const scene::Glyph& a, const scene::Glyph& b) {
  return sameMap(a.Transform, b.Transform) && a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H && a.U == b.U &&
         a.V == b.V && a.UW == b.UW && a.VH == b.VH && a.Color == b.Color && a.Colored == b.Colored &&
         a.Subpixel == b.Subpixel && a.Thin == b.Thin;
}

bool touches(const scene::Glyph& g, const std::vector<scene::PixelRect>& changed) {
  scene::PixelRect t = scene::Pixels(g.U, g.V, int(g.U) + g.UW, int(g.V) + g.VH);
  for (const scene::PixelRect& c : changed) {
    if (t.Overlaps(c)) return true;
  }
  return false;
}

void addRect(std::vector<scene::PixelRect>* list, const scene::PixelRect& r) {
  if (r.Empty()) return;
  for (scene::PixelRect& d : *list) {
    if (d.Grow(kMergeReach).Overlaps(r)) {
      d = d.Union(r);
      return;
    }
  }
  list->push_back(r);
  if (list->size() > kMaxDamage) {
    scene::PixelRect all;
    for (const scene::PixelRect& d : *list) all = all.Union(d);
    list->clear();
    list->push_back(all);
  }
}

// Copies src over dst keeping dst's storage; entries dropped from the end
// release their references.
template <class T>
void copyInto(std::vector<T>* dst, const std::vector<T>& src) {
  if (dst->size() > src.size()) dst->resize(src.size());
  std::copy(src.begin(), src.begin() + std::ptrdiff_t(dst->size()), dst->begin());
  dst->insert(dst->end(), src.begin() + std::ptrdiff_t(dst->size()), src.end());
}

}  // namespace

// Returns false when the changes since the mark cannot be listed, which makes diff ask for a whole
// frame: the atlas appeared, went away, was replaced, or Changes returned true. On true, rects
// holds the changed texels, and is empty when neither frame has an atlas.
bool atlasMark::changes(const std::shared_ptr<scene::Atlas>& now, std::vector<scene::PixelRect>* rects) const {
  rects->clear();
  if (!now && !atlas) return true;
  if (!now || !atlas || now != atlas) return false;
  return !now->Changes(gen, version, rects);
}

Renderer::Renderer() = default;
Renderer::~Renderer() = default;

drawer& Renderer::d() {
  if (!d_) d_ = std::make_unique<drawer>();
  return *d_;
}

// Appends one rectangle per op, so that an index into s.Ops is also one into dst; the caller
// empties dst first. An op that draws nothing keeps an empty rectangle.
void Renderer::opBounds(const scene::Scene& s, std::vector<scene::PixelRect>* dst) {
  clips_.clear();
  scene::PixelRect frame = scene::Pixels(0, 0, s.Width, s.Height);
  scene::PixelRect current = frame;
  for (const scene::Op& op : s.Ops) {
    scene::PixelRect r;
    bool finite = finiteOp(s, op);
    switch (op.Kind) {
      case scene::KindFill:
      case scene::KindImage:
      case scene::KindEffect:
      case scene::KindHole:
        if (finite) r = pixelBounds(op.Transform.Bounds(op.Rect));
        break;
      case scene::KindShadow:
        if (!finite) break;
        if (op.Inset) {
          r = pixelBounds(op.Transform.Bounds(op.Cast));
        } else {
          // For a ShadowBlur of 10 this is 16, so a shadow of columns 50..60 reaches 34..76 before
          // pixelBounds adds its margin.
          float e = 1.5f * scene::ShadowBlur(op.Blur) + 1;
          r = pixelBounds(op.Transform.Bounds({op.Rect.X - e, op.Rect.Y - e, op.Rect.W + 2 * e, op.Rect.H + 2 * e}));
        }
        break;
      case scene::KindGlyphs:
        if (!finite || !validRun(s, op)) break;
        for (int32_t i = op.Start; i < op.End; i++) {
          const scene::Glyph& g = s.Glyphs[size_t(i)];
          if (!finiteGlyph(g)) continue;
          r = r.Union(pixelBounds(op.Transform.Mul(g.Transform).Bounds({g.X, g.Y, g.W, g.H})));
        }
        break;
      case scene::KindPushClip: {
        // A clip of non-finite numbers clips everything until its pop.
        scene::PixelRect c = finite ? pixelBounds(op.Transform.Bounds(op.Rect)) : scene::PixelRect{};
        // The enclosing area is saved for the pop. A push reports its whole clipped area, so a
        // changed clip damages both its old and its new area.
        clips_.push_back(current);
        current = current.Intersect(c);
        r = current;
        break;
      }
      case scene::KindPopClip:
        if (!clips_.empty()) {
          current = clips_.back();
          clips_.pop_back();
        }
        break;
      default:
        break;
    }
    dst->push_back(r.Intersect(current).Intersect(frame));
  }
}

const std::vector<scene::PixelRect>& Renderer::Render(const scene::Scene& s) {
  bool all = whole(s);
  if (all || Image.W != s.Width || Image.H != s.Height) {
    damage_.clear();
    if (!resize(s.Width, s.Height)) {
      // No memory for the frame: it draws nothing, and the next frame that
      // fits is drawn whole.
      valid_ = false;
      return damage_;
    }
    damage_.push_back(scene::Pixels(0, 0, s.Width, s.Height));
  }
  for (const scene::PixelRect& r : damage_) d().draw(&Image, s, r, next_);
  remember(s);
  return damage_;
}

bool Renderer::whole(const scene::Scene& s) {
  // The bounds are needed even when the answer is a whole frame: Render draws with them and
  // remember keeps them.
  next_.clear();
  opBounds(s, &next_);
  if (!valid_ || s.Width != w_ || s.Height != h_ || !(s.Clear == clear_)) return true;
  // Glyph coverage depends on the text parameters everywhere text is drawn.
  if (!(s.Text == text_)) return true;
  return !diff(s);
}

bool Renderer::diff(const scene::Scene& s) {
  if (!mask_.changes(s.MaskAtlas, &maskChanged_) || !color_.changes(s.ColorAtlas, &colorChanged_)) return false;
  size_t n0 = ops_.size(), n1 = s.Ops.size();
  // Equal ops at both ends are skipped. Going from A B C to A X B C, i ends at 1 and k at 2, so
  // only X is damaged; k stops at n0 - i and n1 - i so that no op is matched twice.
  size_t i = 0;
  while (i < n0 && i < n1 && same(i, s, i)) i++;
  size_t k = 0;
  while (k < n0 - i && k < n1 - i && same(n0 - 1 - k, s, n1 - 1 - k)) k++;
  damage_.clear();
  if (n0 == n1) {
    for (size_t m = i; m < n0 - k; m++) {
      if (same(m, s, m)) continue;
      // Both places count: the old one to remove the op, the new one to draw it.
      addRect(&damage_, bounds_[m]);
      addRect(&damage_, next_[m]);
    }
  } else {
    for (size_t m = i; m < n0 - k; m++) addRect(&damage_, bounds_[m]);
    for (size_t m = i; m < n1 - k; m++) addRect(&damage_, next_[m]);
  }
  addBackdrops(s);
  int64_t sum = 0;
  for (const scene::PixelRect& r : damage_) sum += r.Area();
  // Partial drawing is kept below half the frame: at 100 x 100, a sum of 4999 passes and 5000 does
  // not. Overlapping rectangles count twice.
  return int64_t(s.Width) * int64_t(s.Height) > 2 * sum;
}

bool Renderer::same(size_t a, const scene::Scene& s, size_t b) const {
  const scene::Op& x = ops_[a];
  const scene::Op& y = s.Ops[b];
  if (!sameFields(x, y)) return false;
  switch (x.Kind) {
    case scene::KindGlyphs: {
      // A run outside its glyph list draws nothing; it is never taken as unchanged.
      bool oldOk = x.Start >= 0 && x.Start <= x.End && size_t(x.End) <= glyphs_.size();
      if (!oldOk || !validRun(s, y) || x.End - x.Start != y.End - y.Start) return false;
      for (int32_t g = 0; g < x.End - x.Start; g++) {
        const scene::Glyph& og = glyphs_[size_t(x.Start + g)];
        const scene::Glyph& ng = s.Glyphs[size_t(y.Start + g)];
        if (!sameGlyph(og, ng)) return false;
        // Subpixel glyphs live in the colour atlas too.
        if (touches(ng, ng.Colored || ng.Subpixel ? colorChanged_ : maskChanged_)) return false;
      }
      return true;
    }
    case scene::KindImage:
      // Both ops may share one image object, so its present version says nothing about the last
      // frame; versions_ holds the number seen then.
      return !y.Image || versions_[a] == y.Image->Version();
    case scene::KindEffect: {
      if (x.Start < 0 || size_t(x.Start) >= effects_.size() || y.Start < 0 || size_t(y.Start) >= s.Effects.size()) {
        return false;
      }
      const scene::EffectOp& e0 = effects_[size_t(x.Start)];
      const scene::EffectOp& e1 = s.Effects[size_t(y.Start)];
      return e0.Effect == e1.Effect && e0.Blur == e1.Blur && e0.Params == e1.Params;
    }
    default:
      return true;
  }
}

void Renderer::addBackdrops(const scene::Scene& s) {
  if (s.Effects.empty() || damage_.empty()) return;
  // A backdrop effect depends on the pixels within its reach, so damage that touches the reach is
  // widened to all of it. That can touch the reach of another effect, hence the repeat until a
  // pass changes nothing.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t m = 0; m < s.Ops.size(); m++) {
      const scene::Op& op = s.Ops[m];
      if (op.Kind != scene::KindEffect || op.Start < 0 || size_t(op.Start) >= s.Effects.size() || next_[m].Empty()) {
        continue;
      }
      const scene::EffectOp& use = s.Effects[size_t(op.Start)];
      if (!use.Effect || !use.Effect->Backdrop) continue;
      scene::Backdrop b = scene::BackdropOf(s.Width, s.Height, op.Transform.Bounds(op.Rect), use.Blur);
      scene::PixelRect reach = b.Area.Union(next_[m]);
      for (const scene::PixelRect& d : damage_) {
        if (!d.Overlaps(reach) || reach.In(d)) continue;
        addRect(&damage_, reach);
        changed = true;
        // addRect may have reallocated the list, so the loop over it must end here.
        break;
      }
    }
    // Joining overlaps also lets the outer loop end: otherwise a second rectangle that overlaps
    // the reach without containing it would add the reach again in every pass.
    for (size_t i = 0; i < damage_.size(); i++) {
      for (size_t j = i + 1; j < damage_.size();) {
        if (damage_[i].Overlaps(damage_[j])) {
          damage_[i] = damage_[i].Union(damage_[j]);
          damage_.erase(damage_.begin() + std::ptrdiff_t(j));
          changed = true;
          // The grown rectangle may now meet entries already passed over.
          j = i + 1;
        } else {
          j++;
        }
      }
    }
  }
}

void Renderer::remember(const scene::Scene& s) {
  valid_ = true;
  w_ = s.Width;
  h_ = s.Height;
  clear_ = s.Clear;
  text_ = s.Text;
  copyInto(&ops_, s.Ops);
  copyInto(&glyphs_, s.Glyphs);
  copyInto(&effects_, s.Effects);
  std::swap(bounds_, next_);
  versions_.resize(s.Ops.size());
  for (size_t i = 0; i < s.Ops.size(); i++) versions_[i] = s.Ops[i].Image ? s.Ops[i].Image->Version() : 0;
  for (auto [mark, atlas] : {std::pair{&mask_, &s.MaskAtlas}, std::pair{&color_, &s.ColorAtlas}}) {
    mark->atlas = *atlas;
    if (*atlas) {
      mark->gen = (*atlas)->Generation();
      mark->version = (*atlas)->Version();
    }
  }
}

bool Renderer::resize(int w, int h) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  int64_t n = int64_t(4) * w * h;
  if (scene::FrameTooLarge(w, h)) n = -1;
  // A buffer that is large enough is kept: after 100 x 100, a 50 x 50 frame uses the first 10000
  // of its 40000 bytes.
  if (n < 0 || !mem_ || int64_t(mem_->n) < n) {
    if (mem_) mem_->free();
    mem_ = n > 0 ? allocPixels(n) : nullptr;
  }
  if (n < 0 || (n > 0 && !mem_->b)) {
    mem_.reset();
    Image.W = Image.H = Image.Stride = 0;
    Image.Pix = {};
    return false;
  }
  Image.W = w;
  Image.H = h;
  Image.Stride = 4 * w;
  Image.Pix = mem_ ? std::span<uint8_t>(mem_->b, size_t(n)) : std::span<uint8_t>();
  return true;
}

void Renderer::Release() {
  Image = raster::Image{};
  mem_.reset();
  d_.reset();
  valid_ = false;
  w_ = h_ = 0;
  clear_ = {};
  text_ = {};
  // Swapping with an empty vector gives back the storage, which clear would keep.
  for (auto* list : {&bounds_, &next_, &damage_, &clips_, &maskChanged_, &colorChanged_}) {
    std::vector<scene::PixelRect>().swap(*list);
  }
  std::vector<scene::Op>().swap(ops_);
  std::vector<scene::Glyph>().swap(glyphs_);
  std::vector<scene::EffectOp>().swap(effects_);
  std::vector<uint64_t>().swap(versions_);
  mask_ = {};
  color_ = {};
}

}  // namespace raster
