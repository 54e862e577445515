// Joined glyph runs: consecutive glyphs whose inks overlap drawn from one
// image of the whole run, their coverages added up.
#include <algorithm>
#include <cmath>

#include "qelo/internal/text/system.h"

namespace text {

namespace {

constexpr int64_t maxRunWidth = 4095;  // the widest image an atlas can hold beside its padding
constexpr int64_t maxRunHeight = 2048;

struct box {
  int64_t x0, y0, x1, y1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Whether an image's rectangle lies inside its atlas, so that its pixels may be read.
bool inside(const GlyphImage& g, const scene::Atlas& a) {
  return int64_t{g.X} + g.W <= a.W && int64_t{g.Y} + g.H <= a.H;
}

}  // namespace

bool System::JoinsGlyphs() {
  std::lock_guard lock(mu_);
  return eng().join();
}

bool System::Shares(const GlyphImage& a, float ax, float ay, const GlyphImage& b, float bx, float by) {
  if (!a.OK || !b.OK || a.Colored || b.Colored || a.Subpixel != b.Subpixel) return false;
  int64_t ax0 = toInt(std::trunc(ax)), ay0 = toInt(std::trunc(ay));
  int64_t bx0 = toInt(std::trunc(bx)), by0 = toInt(std::trunc(by));
  box both{std::max(ax0, bx0), std::max(ay0, by0), std::min(ax0 + a.W, bx0 + b.W), std::min(ay0 + a.H, by0 + b.H)};
  if (both.empty()) return false;

  std::lock_guard lock(mu_);
  const scene::Atlas& atlas = a.Subpixel ? *ColorAtlas : *MaskAtlas;
  if (!inside(a, atlas) || !inside(b, atlas)) return false;
  auto inked = [&](int64_t x, int64_t y) {
    const uint8_t* p = atlas.Pix.data() + (y * atlas.W + x) * atlas.BPP;
    return atlas.BPP == 1 ? p[0] != 0 : (p[0] | p[1] | p[2]) != 0;
  };
  for (int64_t py = both.y0; py < both.y1; py++) {
    for (int64_t px = both.x0; px < both.x1; px++) {
      if (inked(a.X + px - ax0, a.Y + py - ay0) && inked(b.X + px - bx0, b.Y + py - by0)) return true;
    }
  }
  return false;
}

GlyphImage System::GlyphRun(const Font* font, std::span<const uint32_t> ids, std::span<const float> xs,
                            float scale, Shade shade, bool subpixel) {
  if (!font || ids.empty() || ids.size() != xs.size()) return {};
  int64_t failed;
  {
    std::lock_guard lock(mu_);
    failed = failed_;
  }
  // Glyph takes the lock itself; the storage is the calling thread's own.
  thread_local std::vector<GlyphImage> images;
  images.clear();
  for (size_t i = 0; i < ids.size(); i++) images.push_back(Glyph(font, ids[i], scale, xs[i], shade, subpixel));

  std::lock_guard lock(mu_);
  shade = shadeFor(*font, shade);
  subpixel = subpixel && subpixel_;
  int64_t base = toInt(std::floor(xs[0]));
  thread_local runKey key;
  key.font = font->serial;
  key.key = std::to_string(scaleKey(scale));
  key.key += static_cast<char>('0' + shade);
  if (subpixel) key.key += 's';
  for (size_t i = 0; i < ids.size(); i++) {
    placed at = place(*font, scale, xs[i], subpixel);
    int64_t offset = toInt(std::floor(xs[i])) - base + static_cast<int64_t>(at.shift);
    key.key += ' ' + std::to_string(ids[i]) + '@' + std::to_string(offset) + '+' + std::to_string(at.phase);
  }
  if (auto it = runs_.find(key); it != runs_.end()) {
    it->second.used = frame_;
    return it->second.image;
  }

  bitmap b = addGlyphs(images, xs, base);
  if (b.w <= 0 || b.h <= 0 || b.w > maxRunWidth || b.h > maxRunHeight) return {};
  GlyphImage image = put(b, font->thin);
  if (!image.OK) return {};
  // A run one of whose glyphs lacked room is made again once they all have it.
  if (failed_ == failed) runs_[key] = atlasEntry{image, frame_};
  return image;
}

bitmap System::addGlyphs(std::span<const GlyphImage> images, std::span<const float> xs, int64_t base) {
  // The format is the first image's; images of another kind are left out,
  // since their pixels lie in the other atlas.
  auto first = std::find_if(images.begin(), images.end(), [](const GlyphImage& g) { return g.OK; });
  if (first == images.end()) return {};
  bool subpixel = first->Subpixel;
  const scene::Atlas& atlas = subpixel ? *ColorAtlas : *MaskAtlas;
  auto takes = [&](const GlyphImage& g) { return g.OK && !g.Colored && g.Subpixel == subpixel && inside(g, atlas); };
  auto place = [&](size_t i) {
    int64_t x0 = toInt(std::floor(xs[i])) - base + toInt(images[i].Left);
    int64_t y0 = toInt(images[i].Top);
    return box{x0, y0, x0 + images[i].W, y0 + images[i].H};
  };

  box bounds{0, 0, 0, 0};
  bool any = false;
  for (size_t i = 0; i < images.size(); i++) {
    if (!takes(images[i])) continue;
    box r = place(i);
    if (r.empty()) continue;
    bounds = any ? box{std::min(bounds.x0, r.x0), std::min(bounds.y0, r.y0), std::max(bounds.x1, r.x1),
                       std::max(bounds.y1, r.y1)}
                 : r;
    any = true;
  }
  if (!any) return {};
  bitmap b{.left = bounds.x0, .top = bounds.y0, .w = bounds.x1 - bounds.x0, .h = bounds.y1 - bounds.y0,
           .subpixel = subpixel};
  // Too large to be kept: answered by size alone, before any storage is made.
  if (b.w > maxRunWidth || b.h > maxRunHeight) return b;

  int64_t bpp = atlas.BPP;
  std::vector<uint16_t> sums(static_cast<size_t>(b.w * b.h * bpp));
  for (size_t i = 0; i < images.size(); i++) {
    if (!takes(images[i])) continue;
    box r = place(i);
    const GlyphImage& g = images[i];
    for (int64_t y = 0; y < g.H; y++) {
      const uint8_t* src = atlas.Pix.data() + ((g.Y + y) * atlas.W + g.X) * bpp;
      uint16_t* dst = sums.data() + ((r.y0 - bounds.y0 + y) * b.w + (r.x0 - bounds.x0)) * bpp;
      for (int64_t k = 0; k < g.W * bpp; k++) dst[k] = static_cast<uint16_t>(dst[k] + src[k]);
    }
  }
  b.pix.resize(sums.size());
  for (size_t k = 0; k < sums.size(); k++) b.pix[k] = static_cast<uint8_t>(std::min<uint16_t>(sums[k], 255));
  return b;
}

}  // namespace text
