// ui::Bitmap: a raster image decoded once (PNG, JPEG, GIF, BMP or WebP) and
// drawn any number of times. It holds one premultiplied scene::Image and, made
// on demand, half-size copies so that a large picture drawn small is sampled
// from a suitably reduced one.
//
//   base::Result<std::shared_ptr<ui::Bitmap>> logo = ui::DecodeBitmap(pngBytes);
//   if (!logo.ok()) return base::Errorf("decode logo: %w", logo.err());
//   painter.Image(*logo, ui::Rect{0, 0, 64, 64}, ui::FitContain);
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "qelo/internal/scene/scene.h"
#include "qelo/ui/types.h"

namespace ui {

class SVG;
struct context;
struct node;

inline constexpr Fit FitContain = 0;
inline constexpr Fit FitCover = 1;
inline constexpr Fit FitFill = 2;
inline constexpr Fit FitScaleDown = 3;
inline constexpr Fit FitNone = 4;

class Bitmap {
 public:
  std::shared_ptr<scene::Image> img;
  int w = 0, h = 0;
  // levels[i] is img halved i + 1 times. Only levels drawn from are held: one
  // made as a step towards a smaller level is let go (null) and made again
  // if a draw needs it.
  std::vector<std::shared_ptr<scene::Image>> levels;
  // Levels at or past fresh no longer match img and are refilled when drawn.
  size_t fresh = 0;

  // Replaces the pixels; the same size keeps the image and its identifier.
  void Update(const scene::Picture& pic);
  std::pair<int, int> Size() const { return {w, h}; }
  std::pair<float, float> imageSize() const { return {float(w), float(h)}; }
  // The picture to sample at ratio source pixels per device pixel.
  std::shared_ptr<scene::Image> smaller(float ratio);
};

// A bitmap or an SVG document: whatever an image element or Painter::Image
// may show.
class ImageSource {
 public:
  ImageSource() = default;
  ImageSource(std::shared_ptr<Bitmap> b) : bitmap_(std::move(b)) {}  // NOLINT: either kind converts
  ImageSource(std::shared_ptr<const SVG> s) : svg_(std::move(s)) {}  // NOLINT
  ImageSource(std::shared_ptr<SVG> s) : svg_(std::move(s)) {}        // NOLINT

  // The natural size in points; (0, 0) without a source.
  std::pair<float, float> imageSize() const;
  const std::shared_ptr<Bitmap>& bitmap() const { return bitmap_; }
  const std::shared_ptr<const SVG>& svg() const { return svg_; }

 private:
  std::shared_ptr<Bitmap> bitmap_;
  std::shared_ptr<const SVG> svg_;
};

// Decodes PNG, JPEG, GIF (its first frame), BMP or WebP into a bitmap; a JPEG
// is turned upright by its EXIF orientation. Safe on any thread.
base::Result<std::shared_ptr<Bitmap>> DecodeBitmap(std::span<const uint8_t> data);
base::Result<std::shared_ptr<Bitmap>> DecodeBitmap(const std::string& data);

// An image element of the current build pass showing src.
node* coreImage(context& c, const ImageSource& src);

// A decoded picture and the name of its format ("png", "jpeg", "gif", "bmp",
// "webp").
struct decodedImage {
  std::string format;
  scene::Picture pic;
};
base::Result<decodedImage> decodeImage(std::span<const uint8_t> data);
base::Result<scene::Picture> decodeBMP(std::span<const uint8_t> data);

// Half the size (odd sides round up), 2 x 2 box-filtered.
std::shared_ptr<scene::Image> halve(const scene::Image& src);
void halveInto(scene::Image& dst, const scene::Image& src);

// The EXIF orientation of a JPEG file and the orientation tag of a TIFF
// structure: 1 to 8, or 0 when absent or unreadable.
int exifOrientation(std::span<const uint8_t> data);
int tiffOrientation(std::span<const uint8_t> b);
// A new image with orientation o applied (5 to 8 swap the sides).
std::shared_ptr<scene::Image> orient(const scene::Image& src, int o);

// Where an iw x ih image fitted into box goes, and the part of it shown as
// fractions of the image.
std::pair<Rect, Rect> fitIn(Fit fit, Rect box, float iw, float ih);

}  // namespace ui
