// The band renderer: draws one range of a display list into one horizontal
// band of the target, replaying the clip stack from op 0 each time. Every op
// drawer clips through its state: the narrowed bounds x0..x1 x y0..y1, the
// per-row fully-inside span and the per-pixel clip coverage.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "qelo/internal/raster/paint.h"
#include "qelo/internal/raster/raster.h"
#include "qelo/internal/raster/shape.h"

namespace raster {

// A point of an op's or a clip's own space, in double precision.
struct localPoint {
  double x = 0, y = 0;
};

// The inverse of a map as coverage applies it: in double precision, straight
// from the map's own matrix (its adjugate), and with no lower bound on the
// divisor. Through the float inverse a sample a few millionths of a pixel off
// an edge can land on the wrong side of it; and where a map sends the
// frame's corner behind the eye, the float inverse's own divisor is negative
// over everything in front, so its lower bound would throw every point of the
// shape far away.
struct backMap {
  std::array<double, 9> m{};  // the adjugate, row by row; divided by its last element when affine
  bool set = false;           // the map moves points: set and not the identity
  bool affine = false;        // no projective row: the divisor is 1 everywhere
  double reach = 0;           // affine maps: how far a pixel reaches in local space (twice its half-diagonals)

  static backMap of(const scene::Affine& t);
  localPoint at(double x, double y) const;
};

struct clip {
  raster::shape shape;
  scene::Affine transform;
  backMap back;        // the inverse of transform
  bool valid = false;  // the inverse exists (and the shape is finite)
  bool round = false;  // a corner radius is not 0
  int spans = -1;      // start of this clip's row cache in spanBuf, or -1
};

// Where one column (or one row) of an image op samples its image: the two
// texel indices and the weight of the second.
struct texelColumn {
  int a = 0, b = 0;
  float f = 0;
};

// One pixel of a small image op as sampled: its colour (B, G, R, A lanes),
// whether its four texels are all clear (it draws nothing), and for an
// opaque sample the bytes it stores at full coverage.
struct sampledTexel {
  lanes c{};
  uint32_t bytes = 0;
  uint8_t state = 0;  // 0: draws nothing, 1: blends c, 2: opaque, bytes hold it
};

// The samples of one small image op over its whole pixel rectangle, found
// again by the texels every column and row reads: icons drawn many times at
// one scale and one phase sample alike.
struct sampledTile {
  const scene::Image* img = nullptr;
  bool gray = false;
  int w = 0, h = 0;
  size_t keys = 0;  // w columns then h rows in tileKeys
  size_t pix = 0;   // w x h samples in tilePix
};

// Room for the sampled tiles of one renderer; when full they are all forgotten.
inline constexpr size_t kTileCount = 64, kTileKeys = 8192, kTilePixels = 16384;

struct renderer {
  Image* dst = nullptr;
  const scene::Scene* s = nullptr;
  std::vector<clip> clips;
  scene::PixelRect area;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<float> profile;
  std::vector<texelColumn> columns;
  std::vector<int32_t> spanBuf;
  std::vector<sampledTile> tiles;
  std::vector<texelColumn> tileKeys;
  std::vector<sampledTexel> tilePix;

  void render(Image* dst, const scene::Scene* s, const scene::PixelRect& area, int from, int to,
              const std::vector<scene::PixelRect>& bounds, scene::EffectPixels* px, const scene::BackdropImage* b);
  // Makes room in the scratch lists for bands of up to width x rows and clip
  // stacks up to depth deep, so that drawing them allocates nothing.
  void prepare(int width, int rows, size_t depth);
  void clear(const scene::Color& c);
  // Makes the room of the sampled tiles, once; a team's drawer makes it for
  // every member before a frame with images starts.
  void makeTileRoom();
  // Forgets the sampled tiles: images may change between frames.
  void forgetTiles() {
    tiles.clear();
    tileKeys.clear();
    tilePix.clear();
  }
  // The samples of an image op whose whole rectangle `full` is small, or null.
  const sampledTexel* sampledTileOf(const scene::Op& op, const scene::Image& img, const scene::PixelRect& full);
  void updateBounds();
  float clipCoverage(int x, int y) const;
  // Columns [start, end) of row y that every clip covers wholly.
  std::pair<int, int> clipSolid(int y) { return clips.empty() ? std::pair<int, int>{x0, x1} : clipSolidRow(y); }
  std::pair<int, int> clipSolidRow(int y);

  void push(const scene::Op& op);
  void pop();
  uint8_t* row(int y) const { return dst->Pix.data() + int64_t(y) * dst->Stride; }
  // Calls fn(pixel, centre x, centre y, coverage) for every pixel of the op's
  // rectangle that its shape and the clips cover, the coverage times the op's
  // opacity: the walk of image and effect ops.
  template <class F>
  void covered(const scene::Op& op, F&& fn);
  uint8_t* pixel(int x, int y) const { return row(y) + int64_t(x) * 4; }

  // Op drawers, each in its own file.
  void fill(const scene::Op& op);
  void hole(const scene::Op& op);
  void glyphs(const scene::Op& op);
  void maskOpaque(const scene::Atlas& atlas, const scene::Glyph& g, int gx, int gy, int cx0, int cx1, int cy0,
                  int cy1);
  void maskBlend(const scene::Atlas& atlas, const scene::Glyph& g, int gx, int gy, int cx0, int cx1, int cy0,
                 int cy1);
  void image(const scene::Op& op);
  void shadow(const scene::Op& op);
  void insetShadow(const scene::Op& op);
  void transformed(const scene::Op& op, scene::EffectPixels* px, const scene::BackdropImage* b);
  void transformedGlyphs(const scene::Op& op);
  void effect(const scene::Op& op, scene::EffectPixels* px, const scene::BackdropImage* b);
};

// What the ops read, checked before anything reaches an int or a pixel.
bool finiteOp(const scene::Scene& s, const scene::Op& op);
bool finiteMap(const scene::Affine& m);
bool finiteGlyph(const scene::Glyph& g);
// 0 <= Start <= End <= the number of glyphs.
bool validRun(const scene::Scene& s, const scene::Op& op);
// The atlas a glyph samples, or null when it is absent, too small for the
// glyph's rectangle or holds fewer bytes than its size says.
const scene::Atlas* glyphAtlas(const scene::Scene& s, const scene::Glyph& g);
// The image an image op draws, or null when it cannot be drawn.
const scene::Image* drawableImage(const scene::Op& op);
// A glyph coordinate rounded to whole pixels, halves away from zero.
inline float roundHalfAway(float v) { return std::round(v); }
// The floor/ceil pixel columns and rows of a float rectangle, narrowed to bounds.
scene::PixelRect pixelRange(const scene::Rect& r, int x0, int y0, int x1, int y1);

// The texels an image op may read: every texel its source rectangle
// touches, first and last column and row, inside the image. Sampling clamps
// each of the four texel indices to them, so a fractional source edge
// repeats its edge texel.
struct texelLimits {
  int loX = 0, loY = 0, hiX = 0, hiY = 0;
};
texelLimits texelLimitsOf(const scene::Image& img, const scene::Rect& src);
// Bilinear sample of an image within its source rectangle.
colorF sample(const scene::Image& img, float u, float v, const scene::Rect& src);
// Coverage of a shape under a map, supersampled near its edge; back is the
// map's inverse.
float transformedCoverage(const shape& s, const scene::Affine& transform, const backMap& back, float px, float py);
// How much of a dashed border shows at a point, in 0..1.
float dash(const scene::Rect& r, float px, float py, const std::array<float, 4>& widths);
// The blurred box of a shadow op at a local point.
float transformedShadowAt(const scene::Op& op, const shape& s, float x, float y);

template <class F>
void renderer::covered(const scene::Op& op, F&& fn) {
  float opacity = scene::OpacityOf(op);
  raster::shape shp = opShape(op.Rect, op.Radii, op.Continuous);
  bool round = shp.round();
  scene::PixelRect range = pixelRange(op.Rect, x0, y0, x1, y1);
  for (int y = range.Min.Y; y < range.Max.Y; y++) {
    auto [cs, ce] = clipSolid(y);
    auto [ss, se] = solidSpan(shp, float(y), float(y) + 1);
    float cy = float(y) + 0.5f;
    for (int x = range.Min.X; x < range.Max.X; x++) {
      float cx = float(x) + 0.5f;
      float cov = round && x >= ss && x < se ? opacity : coverage(shp, cx, cy) * opacity;
      if (x < cs || x >= ce) cov *= clipCoverage(x, y);
      if (cov > 0) fn(pixel(x, y), cx, cy, cov);
    }
  }
}

}  // namespace raster
