// The glyph cache and the atlases: glyph images at subpixel phases, coverage
// masks that last only while they are drawn, and the room-making between two
// paints of a frame (grow, repack what is in use, or flush).
#include <algorithm>
#include <cmath>

#include "qelo/internal/text/system.h"

namespace text {

namespace {

void mixHash(size_t& h, size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

// Nothing wider or higher fits an atlas of 4096 pixels beside its padding.
constexpr int64_t maxAtlasImage = 4095;
constexpr int64_t maxGlyphImage = 2048;

}  // namespace

size_t glyphKeyHash::operator()(const glyphKey& k) const {
  size_t h = std::hash<uint64_t>{}(k.font);
  mixHash(h, k.id);
  mixHash(h, k.scale);
  mixHash(h, k.subX);
  // The shift leaves the lowest bit to subpixel, so the two fields cannot overlap: shade 1 gives 2
  // without subpixel and 3 with it.
  mixHash(h, size_t{k.shade} << 1 | k.subpixel);
  return h;
}

size_t placeKeyHash::operator()(const placeKey& k) const {
  size_t h = std::hash<uint64_t>{}(k.font);
  mixHash(h, k.scale);
  mixHash(h, k.subpixel);
  return h;
}

size_t runKeyHash::operator()(const runKey& k) const {
  size_t h = std::hash<uint64_t>{}(k.font);
  mixHash(h, std::hash<std::string>{}(k.key));
  return h;
}

// NaN has to leave first, because clamp needs ordered values. The clamp then brings infinities and
// huge values into the range where the cast is defined.
int64_t toInt(double v) {
  constexpr double limit = 1LL << 53;
  if (!(v == v)) return 0;
  return static_cast<int64_t>(std::clamp(v, -limit, limit));
}

// Rounds to steps of 1/256: 1 gives 256, and so does 1.001. Scales with the same key share one
// image, drawn at the exact scale of the first request. NaN, zero and negative scales give 0.
uint32_t scaleKey(float scale) {
  float v = scale * 256 + 0.5f;
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// Reduces a request to the shade that is really drawn, so that equal results share a cache key.
// The test for 4 comes first because a thickening font honours it even when it is not shaded; a
// font that is only shaded gets 3 instead.
Shade shadeFor(const Font& f, Shade requested) {
  if (requested == 4 && f.thickens) return 4;
  if (!f.shaded) return 0;
  if (requested == 5) return 5;
  return requested > 3 ? 3 : requested;
}

void System::BeginFrame() {
  std::lock_guard lock(mu_);
  // The atlas region and transient_ must be emptied together, or a mask found in the map could
  // point at room since given to another.
  MaskAtlas->ResetTransient();
  transient_.clear();
  full_ = {};
  want_ = {};
  wantSize_ = {};
  rooms_ = 0;
}

bool System::Full() {
  std::lock_guard lock(mu_);
  return full_[0] || full_[1];
}

float System::Baseline(float y) {
  std::lock_guard lock(mu_);
  return eng().baseline(y);
}

scene::TextParams System::TextParams() {
  std::lock_guard lock(mu_);
  auto [params, subpixel] = eng().textParams();
  // Glyph combines this switch with its own argument, so subpixel images depend on this call
  // having come first.
  subpixel_ = subpixel;
  return params;
}

System::placed System::place(const Font& f, float scale, float x, bool subpixel) {
  placeKey key{f.serial, scaleKey(scale), subpixel};
  auto it = places_.find(key);
  if (it == places_.end()) {
    auto [n, round] = eng().positions(f, scale, subpixel);
    // At least one phase, since Glyph divides by the count.
    it = places_.emplace(key, placement{std::max<int64_t>(n, 1), round}).first;
  }
  const placement& p = it->second;
  double px = std::isfinite(x) ? x : 0;
  double frac = px - std::floor(px);
  auto n = static_cast<double>(p.n);
  if (p.round) {
    int64_t k = toInt(std::floor(frac * n + 0.5));
    if (k == p.n) return {0, p.n, 1};
    return {k, p.n, 0};
  }
  // A tiny negative x such as -1e-20 has a fraction that rounds to exactly 1, which would give
  // phase n; the cap keeps it in the last phase.
  return {std::min(toInt(std::trunc(frac * n)), p.n - 1), p.n, 0};
}

GlyphImage System::Glyph(const Font* font, uint32_t id, float scale, float x, Shade shade, bool subpixel) {
  std::lock_guard lock(mu_);
  if (!font) return {};
  shade = shadeFor(*font, shade);
  subpixel = subpixel && subpixel_;
  placed at = place(*font, scale, x, subpixel);
  glyphKey key{font->serial, id, scaleKey(scale), static_cast<uint32_t>(at.phase), shade, subpixel};
  atlasEntry fresh;
  atlasEntry* entry;
  if (auto it = glyphs_.find(key); it != glyphs_.end()) {
    entry = &it->second;
  } else {
    // An image that is not OK has two meanings: the glyph has none, which is worth caching, or the
    // atlas was full, which is not. Only the second moves failed_, so comparing it tells them
    // apart.
    int64_t failed = failed_;
    fresh.image = rasterize(*font, id, scale, static_cast<float>(at.phase) / static_cast<float>(at.phases),
                            shade, subpixel);
    // A glyph that found no room is drawn again once there is room.
    entry = failed_ == failed ? &glyphs_.emplace(key, fresh).first->second : &fresh;
  }
  entry->used = frame_;
  GlyphImage image = entry->image;
  // The shift goes on the copy, because one cached phase 0 image serves both x = 3 and x = 3.9.
  image.Left += at.shift;
  return image;
}

GlyphImage System::rasterize(const Font& f, uint32_t id, float scale, float phase, Shade shade, bool subpixel) {
  bitmap b = eng().glyph(f, id, scale, phase, shade, subpixel);
  if (b.w <= 0 || b.h <= 0 || b.w > maxGlyphImage || b.h > maxGlyphImage) return {};
  return put(b, f.thin && !b.color);
}

GlyphImage System::put(const bitmap& b, bool thin) {
  // Subpixel coverage needs four bytes a pixel, so it lives in the colour atlas although Colored
  // stays false. makeRoom sorts entries by the same test.
  bool color = b.color || b.subpixel;
  int64_t bpp = color ? 4 : 1;
  if (static_cast<int64_t>(b.pix.size()) != b.w * b.h * bpp) return {};
  std::optional<scene::Point> at = alloc(color, b.w, b.h);
  if (!at) return {};
  scene::Atlas& atlas = color ? *ColorAtlas : *MaskAtlas;
  atlas.Put(at->X, at->Y, static_cast<int>(b.w), static_cast<int>(b.h), b.pix, static_cast<int>(b.w * bpp));
  return GlyphImage{.OK = true,
                    .Colored = b.color,
                    .Subpixel = b.subpixel,
                    .Thin = thin,
                    .X = static_cast<uint16_t>(at->X),
                    .Y = static_cast<uint16_t>(at->Y),
                    .W = static_cast<uint16_t>(b.w),
                    .H = static_cast<uint16_t>(b.h),
                    .Left = static_cast<float>(b.left),
                    .Top = static_cast<float>(b.top)};
}

void System::noRoom(int i, int64_t w, int64_t h) {
  full_[i] = true;
  // The area is a sum over failed requests, repeats included, while the size keeps the largest
  // sides, since one wide image needs a wide atlas however small its area. The added 1 is padding.
  want_[i] += (w + 1) * (h + 1);
  wantSize_[i].X = std::max<int>(wantSize_[i].X, static_cast<int>(w + 1));
  wantSize_[i].Y = std::max<int>(wantSize_[i].Y, static_cast<int>(h + 1));
  failed_++;
}

std::optional<scene::Point> System::alloc(bool color, int64_t w, int64_t h) {
  scene::Atlas& atlas = color ? *ColorAtlas : *MaskAtlas;
  // A fresh atlas takes the size of its first image without a failed paint.
  if (atlas.Version() == 0) {
    while ((atlas.W < w + 1 || atlas.H < h + 1) && atlas.Grow()) {
    }
  }
  std::optional<scene::Point> at = atlas.Alloc(static_cast<int>(w), static_cast<int>(h));
  if (!at) noRoom(color ? 1 : 0, w, h);
  return at;
}

GlyphImage System::Mask(uint64_t id, callback<Coverage()> draw) {
  std::lock_guard lock(mu_);
  if (auto it = masks_.find(id); it != masks_.end()) {
    it->second.used = frame_;
    return it->second.image;
  }
  if (auto it = transient_.find(id); it != transient_.end()) return it->second;
  auto seen = recent_.find(id);
  // A mask becomes lasting when asked for again in a later frame. After MakeRoom has cleared
  // transient_, a repaint in the same frame still finds its record in recent_, and the frame test
  // keeps it transient.
  bool again = seen != recent_.end() && seen->second != frame_;

  Coverage c = draw();
  if (c.W <= 0 || c.H <= 0) return {};
  // A mask that can never fit is not worth growing, repacking and painting
  // again for; nor is one whose callback broke its promise of W × H bytes.
  if (c.W > maxAtlasImage || c.H > maxAtlasImage) return {};
  if (static_cast<int64_t>(c.Pix.size()) != c.W * c.H) return {};

  int w = static_cast<int>(c.W);
  int h = static_cast<int>(c.H);
  std::optional<scene::Point> at = again ? MaskAtlas->Alloc(w, h) : MaskAtlas->AllocTransient(w, h);
  if (!at) {
    noRoom(0, c.W, c.H);
    return {};
  }
  MaskAtlas->Put(at->X, at->Y, w, h, c.Pix, w);
  GlyphImage image{.OK = true,
                   .X = static_cast<uint16_t>(at->X),
                   .Y = static_cast<uint16_t>(at->Y),
                   .W = static_cast<uint16_t>(w),
                   .H = static_cast<uint16_t>(h)};
  if (again) {
    recent_.erase(seen);
    masks_[id] = atlasEntry{image, frame_};
  } else {
    transient_[id] = image;
    recent_[id] = frame_;
  }
  return image;
}

void System::MakeRoom() {
  std::lock_guard lock(mu_);
  rooms_++;
  for (int i = 0; i < 2; i++) {
    if (full_[i]) makeRoom(i == 1, want_[i], wantSize_[i], rooms_ > 1);
  }
  full_ = {};
  want_ = {};
  wantSize_ = {};
}

void System::makeRoom(bool color, int64_t want, scene::Point wantSize, bool growFirst) {
  scene::Atlas& atlas = color ? *ColorAtlas : *MaskAtlas;
  int64_t need = want;
  std::vector<GlyphImage*> kept;
  if (!color) {
    // These masks lose their room here, but the repaint will ask for them again, so their area
    // still counts.
    for (const auto& [id, image] : transient_) need += (int64_t{image.W} + 1) * (int64_t{image.H} + 1);
    transient_.clear();
    atlas.ResetTransient();
    std::erase_if(masks_, [&](const auto& m) { return m.second.used != frame_; });
    for (auto& [id, entry] : masks_) kept.push_back(&entry.image);
  }
  auto keep = [&](auto& cache) {
    std::erase_if(cache, [&](const auto& e) {
      const GlyphImage& image = e.second.image;
      // Entries without an image hold no room and stay, which saves asking the engine again.
      if (!image.OK || (image.Colored || image.Subpixel) != color) return false;
      return e.second.used != frame_;
    });
    for (auto& [key, entry] : cache) {
      const GlyphImage& image = entry.image;
      if (image.OK && (image.Colored || image.Subpixel) == color) kept.push_back(&entry.image);
    }
  };
  keep(glyphs_);
  keep(runs_);

  std::vector<scene::PixelRect> rects;
  rects.reserve(kept.size());
  for (const GlyphImage* image : kept) {
    rects.push_back({{image->X, image->Y}, {image->X + image->W, image->Y + image->H}});
    need += (int64_t{image->W} + 1) * (int64_t{image->H} + 1);
  }

  if (growFirst) atlas.Grow();
  // Asking for twice the needed area leaves slack for packing. The side tests are separate because
  // enough area can still be too narrow for one image.
  while ((int64_t{atlas.W} * atlas.H < 2 * need || wantSize.X > atlas.W || wantSize.Y > atlas.H) && atlas.Grow()) {
  }
  if (std::optional<std::vector<scene::Point>> moved = atlas.Repack(rects)) {
    // Repacked positions are matched to kept by index, so rects must be built in the same order,
    // and no entry kept points at may be erased before this.
    for (size_t i = 0; i < kept.size(); i++) {
      kept[i]->X = static_cast<uint16_t>((*moved)[i].X);
      kept[i]->Y = static_cast<uint16_t>((*moved)[i].Y);
    }
    return;
  }
  // What is in use does not fit even the largest atlas: start again empty.
  atlas.Reset();
  auto inAtlas = [&](const auto& e) {
    const GlyphImage& image = e.second.image;
    return image.OK && (image.Colored || image.Subpixel) == color;
  };
  std::erase_if(glyphs_, inAtlas);
  std::erase_if(runs_, inAtlas);
  if (!color) masks_.clear();
}

}  // namespace text
