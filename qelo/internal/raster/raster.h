// The software rasteriser: draws a display list (scene::Scene) into a
// premultiplied B, G, R, A image, in horizontal bands spread over a team of
// up to eight threads, with damage tracking that redraws only what changed.
//
//   raster::Renderer r;                          // one per window
//   for (each frame) {
//     const auto& damage = r.Render(scene);      // rectangles redrawn
//     present(r.Image.Pix, r.Image.Stride, damage);
//   }
//   r.Release();                                 // when idle: frees the pixels
//
// raster::Render draws a whole scene into any image once, without tracking.
// Degenerate input (empty shapes, absent images or atlases, non-finite
// numbers, out-of-range indices) draws nothing and reports nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "qelo/internal/scene/scene.h"

namespace raster {

// A premultiplied B, G, R, A image; pixel (x, y) is at y * Stride + 4 x.
class Image {
 public:
  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  Image(Image&&) = default;
  Image& operator=(Image&&) = default;

  int W = 0;
  int H = 0;
  int Stride = 0;
  std::span<uint8_t> Pix;

  // Sets the size with a tight stride; keeps the bytes when the memory is
  // large enough, else takes new zeroed memory. Negative sizes count as 0;
  // a size past scene::kMaxFramePixels gives an empty image.
  void Resize(int w, int h);
  // A tightly packed copy in R, G, B, A order (still premultiplied).
  std::vector<uint8_t> RGBA() const;

 private:
  friend class Renderer;
  std::vector<uint8_t> own_;
};

// Draws the whole scene into dst, overwriting every pixel.
void Render(Image* dst, const scene::Scene* s);

struct pixels;
struct drawer;

// An atlas as a renderer last saw it.
struct atlasMark {
  std::shared_ptr<scene::Atlas> atlas;
  uint64_t gen = 0;
  uint64_t version = 0;

  // The texel rectangles changed since, into *rects; false when the atlas
  // was replaced or changed as a whole.
  bool changes(const std::shared_ptr<scene::Atlas>& now, std::vector<scene::PixelRect>* rects) const;
};

// The software renderer of one window. Used by one thread at a time.
class Renderer {
 public:
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  raster::Image Image;

  // Draws the scene, redrawing only what changed since the last frame, and
  // returns the rectangles redrawn (valid until the next call). An empty list
  // means nothing was drawn. A frame past scene::kMaxFramePixels, or one whose
  // pixel memory cannot be had, draws nothing and leaves an empty Image.
  const std::vector<scene::PixelRect>& Render(const scene::Scene& s);
  // The next Render draws the whole frame.
  void Invalidate() { valid_ = false; }
  // Frees the pixel memory and forgets everything.
  void Release();

 private:
  friend void Render(raster::Image* dst, const scene::Scene* s);
  friend struct rendererPeer;  // the package's tests

  void opBounds(const scene::Scene& s, std::vector<scene::PixelRect>* dst);
  bool whole(const scene::Scene& s);
  bool diff(const scene::Scene& s);
  bool same(size_t a, const scene::Scene& s, size_t b) const;
  void addBackdrops(const scene::Scene& s);
  void remember(const scene::Scene& s);
  bool resize(int w, int h);
  drawer& d();

  std::unique_ptr<pixels> mem_;
  std::unique_ptr<drawer> d_;
  bool valid_ = false;
  int w_ = 0;
  int h_ = 0;
  scene::Color clear_;
  scene::TextParams text_;
  std::vector<scene::Op> ops_;
  std::vector<scene::Glyph> glyphs_;
  std::vector<scene::EffectOp> effects_;
  std::vector<scene::PixelRect> bounds_;
  std::vector<scene::PixelRect> next_;
  std::vector<uint64_t> versions_;
  atlasMark mask_;
  atlasMark color_;
  std::vector<scene::PixelRect> damage_;
  std::vector<scene::PixelRect> clips_;
  std::vector<scene::PixelRect> maskChanged_;
  std::vector<scene::PixelRect> colorChanged_;
};

// Renders clip shapes into an alpha mask of the area's size (bytes 0, 0, 0, a
// per pixel), reusing img when given; an empty list gives 255 everywhere.
std::shared_ptr<scene::Image> ClipMask(std::shared_ptr<scene::Image> img, std::span<const scene::ClipShape> shapes,
                                       const scene::PixelRect& area);

// Hit test of a rounded or continuous-corner rectangle; the outline is inside.
bool Contains(const scene::Rect& r, const scene::Radii& radii, bool continuous, float x, float y);

// How many processors the worker teams may use: n > 0 overrides the count
// the scheduler allows this process (tests and benchmarks); 0 restores it.
void SetProcessors(int n);
int Processors();

}  // namespace raster
