// Scene files: a display list written as JSON, read into a scene::Scene for
// the scene tool, the renderer's golden tests and the renderer benchmarks.
// The format is small enough that a node script draws the same files with
// another 2D library.
//
//   base::Result<std::unique_ptr<testsupport::SceneFile>> f = testsupport::ReadSceneFile("card.json");
//   if (!f.ok()) return f.error();
//   raster::Render(&img, &(*f)->Scene);
//
// A file gives the frame in points and a scale in pixels per point; every
// length is multiplied by the scale on reading (image source rectangles, in
// image pixels, are not). Colours are "#rrggbb" or "#rrggbbaa", straight.
//
//   {"width": 320, "height": 200, "scale": 2, "clear": "#f1f5f9",
//    "images": {"bell": "icons/bell.png"},          (PNG files beside the scene file)
//    "ops": [
//     {"op": "fill", "rect": [x, y, w, h], "radii": 8 or [tl, tr, br, bl], "continuous": false,
//      "color": "#..", "paint": "solid" | "gradient" | "oklab" | "stripes", "color2": "#..",
//      "gradient": [x0, y0, x1, y1] (stripes: [dx, dy, width, period]),
//      "border": 1 or [t, r, b, l], "borderColor": "#..", "dashed": false, "opacity": 0.5},
//     {"op": "shadow", "rect", "radii", "color", "blur", "cast": [x, y, w, h], "castRadii", "inset"},
//     {"op": "text", "x", "y" (the baseline), "size", "text", "color"},
//     {"op": "image", "image": "bell", "rect", "radii", "src": [x, y, w, h], "grayscale"},
//     {"op": "path", "d": "M x y L x y Q cx cy x y C c1x c1y c2x c2y x y Z", "color", "evenOdd"},
//     {"op": "clip", "rect", "radii", "continuous"}, {"op": "pop"},
//     {"op": "effect", "effect": "frost", "rect", "radii", "blur" (sigma), "tint": "#rrggbbaa"},
//     {"op": "hole", "rect", "radii"}]}
//
// Any op may carry "id" to be found again (IDs). "opacity" follows the
// display list's rule: absent or 0 is opaque.
//
// Text is DejaVu Sans, laid out glyph by glyph on whole pixels with
// FreeType's unhinted advances and drawn from FreeType's unhinted grey
// bitmaps in the mask atlas. A path is filled with vec::Rasterizer into a
// lasting place of the mask atlas and drawn as one glyph in its colour, the
// way path painting hands masks to the renderer.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "qelo/internal/raster/raster.h"
#include "qelo/internal/scene/scene.h"
#include "qelo/internal/vec/rasterizer.h"
#include "testsupport/png.h"

namespace testsupport {

// The face every text run is set in.
inline constexpr const char* kSceneFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// One glyph of a text run: its index in the face and its pen position on the
// baseline, in whole frame pixels.
struct PlacedGlyph {
  uint32_t Index = 0;
  int X = 0;
  int Y = 0;
};

// What a glyph op made from a text op holds, for drawing it another way.
struct TextRun {
  size_t Op = 0;
  float Size = 0;  // pixels per em
  scene::Color Color;
  std::vector<PlacedGlyph> Glyphs;  // the glyphs that leave ink, in order
};

// One step of a path, in frame pixels. Verb 'M', 'L', 'Q' (P[0..3]), 'C' (P[0..5]) or 'Z'.
struct PathStep {
  char Verb = 'Z';
  std::array<float, 6> P{};
};

// What a glyph op made from a path op holds.
struct PathShape {
  size_t Op = 0;
  std::vector<PathStep> Steps;
  bool EvenOdd = false;
  scene::Color Color;
  scene::PixelRect Frame;  // where the mask lies in the frame
  scene::Point At;         // where it lies in the mask atlas
};

// The frost test effect: the blurred backdrop with a tint over it,
// backdrop * (1 - a) + tint * a for the tint's straight colour and alpha a
// (Params[0]); opaque. Without a backdrop it is the tint over black.
std::shared_ptr<scene::Effect> FrostEffect();

class SceneFile {
 public:
  scene::Scene Scene;
  std::vector<TextRun> Runs;
  std::vector<PathShape> Paths;
  std::map<std::string, size_t> IDs;  // op index by the op's "id"

  // Fills every path's mask again, as a frame that paints its paths anew does.
  void RedrawPaths();

 private:
  friend class sceneReader;
  vec::Rasterizer z_;
  std::vector<uint8_t> mask_;
};

// Reads a scene file; scale, when above 0, replaces the file's scale.
base::Result<std::unique_ptr<SceneFile>> ReadSceneFile(const std::string& path, float scale = 0);

// Un-premultiplied R, G, B, A of a premultiplied B, G, R, A picture.
RGBAImage FromBGRA(const uint8_t* pix, int w, int h, int stride);
inline RGBAImage FromBGRA(const raster::Image& img) { return FromBGRA(img.Pix.data(), img.W, img.H, img.Stride); }

}  // namespace testsupport
