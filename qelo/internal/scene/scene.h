// The display list of one frame: a flat, ordered list of drawing ops, the
// glyph quads text ops refer to, the custom effects effect ops refer to, the
// extended-range colours of wide-gamut targets, the frame's text parameters
// and the two glyph atlases. The widget toolkit's painter fills one Scene per
// window and frame; both renderers draw it by the same pixel rules.
//
// Coordinates are float frame pixels, origin top-left, y down. Colours are
// straight 8-bit sRGB; image pixels are premultiplied RGBA. An op's Opacity
// of 0 means opaque, so a zeroed op is drawn opaque.
//
//   scene::Scene s;
//   s.Reset(800, 600, {255, 255, 255, 255});
//   s.Ops.push_back({.Kind = scene::KindFill, .Rect = {10, 10, 100, 40},
//                    .Radii = {8, 8, 8, 8}, .Color = {40, 90, 200, 255}});
//   raster::Render(&image, &s);
//
// Images, effects and atlases are shared by std::shared_ptr: renderers keep
// the pointers they remember, so a new object can never be taken for an old
// one that happened to live at the same address.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qelo/internal/scene/affine.h"
#include "qelo/internal/scene/atlas.h"
#include "qelo/internal/scene/geometry.h"

namespace scene {

using Radii = std::array<float, 4>;  // top-left, top-right, bottom-right, bottom-left

// A straight (not premultiplied) 8-bit sRGB colour.
struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;

  // (R a, G a, B a, a) with a = A / 255 * opacity, each channel / 255.
  std::array<float, 4> Premul(float opacity) const;
  friend bool operator==(const Color&, const Color&) = default;
};

struct Rect {
  float X = 0, Y = 0, W = 0, H = 0;

  // NaN sizes count as empty.
  bool Empty() const { return !(W > 0) || !(H > 0); }
  Rect Intersect(const Rect& o) const;
  bool Contains(float x, float y) const { return X <= x && x < X + W && Y <= y && y < Y + H; }
};

using Kind = uint8_t;
inline constexpr Kind KindFill = 0;
inline constexpr Kind KindShadow = 1;
inline constexpr Kind KindGlyphs = 2;
inline constexpr Kind KindImage = 3;
inline constexpr Kind KindPushClip = 4;
inline constexpr Kind KindPopClip = 5;
inline constexpr Kind KindEffect = 6;
inline constexpr Kind KindHole = 7;

using Paint = uint8_t;
inline constexpr Paint PaintSolid = 0;
inline constexpr Paint PaintGradient = 1;  // linear, mixed in sRGB
inline constexpr Paint PaintOklab = 2;     // linear, mixed in Oklab
inline constexpr Paint PaintStripes = 3;

struct Picture;

// An image that image ops draw: premultiplied RGBA rows of exactly 4 W bytes.
// Renderers cache what they derive under ID() and refresh it when Version()
// changes, so an owner that writes into Pix calls Changed().
class Image {
 public:
  // A zeroed image of w x h with the next process-unique id and version 1.
  Image(int w, int h);
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  uint64_t ID() const { return id_; }
  uint64_t Version() const { return version_; }
  void Changed() { version_++; }
  // Keeps the pixel memory (and its contents) when it holds 4 w h bytes,
  // else takes new zeroed memory; raises the version. Negative sizes count as 0.
  void Resize(int w, int h);

  int W = 0;
  int H = 0;
  std::vector<uint8_t> Pix;

 private:
  friend std::shared_ptr<Image> NewImage(Picture pic);
  Image() = default;
  uint64_t id_ = 0;
  uint64_t version_ = 1;
};

// A decoded picture in any of the formats the decoders give, with Pix
// starting at pixel Bounds.Min and rows Stride bytes apart.
enum class PixelFormat : uint8_t {
  RGBA,       // premultiplied
  NRGBA,      // straight alpha
  RGB,        // opaque
  Gray,       // opaque
  GrayAlpha,  // straight alpha
  Alpha,      // coverage only
};
struct Picture {
  PixelFormat Format = PixelFormat::RGBA;
  PixelRect Bounds;
  int Stride = 0;
  std::vector<uint8_t> Pix;
};

// Wraps a premultiplied RGBA picture at the origin with a tight stride without
// copying its memory; converts any other picture into a new one.
std::shared_ptr<Image> NewImage(Picture pic);

// One display-list entry; every kind reads only its own fields.
struct Op {
  scene::Kind Kind = KindFill;
  scene::Rect Rect;
  Affine Transform;
  scene::Radii Radii{};
  bool Continuous = false;
  scene::Color Color;
  scene::Paint Paint = PaintSolid;
  scene::Color Color2;
  uint16_t Wide = 0;
  std::array<float, 4> Gradient{};
  std::array<float, 4> Border{};  // top, right, bottom, left
  scene::Color BorderColor;
  bool Dashed = false;
  bool Inset = false;
  float Blur = 0;
  scene::Rect Cast;
  scene::Radii CastRadii{};
  int32_t Start = 0;
  int32_t End = 0;
  std::shared_ptr<scene::Image> Image;
  scene::Rect Src;
  bool Grayscale = false;
  float Opacity = 0;
};

// One glyph quad, textured from an atlas.
struct Glyph {
  Affine Transform;
  float X = 0, Y = 0, W = 0, H = 0;
  uint16_t U = 0, V = 0, UW = 0, VH = 0;
  scene::Color Color;
  uint16_t Wide = 0;
  bool Colored = false;
  bool Subpixel = false;
  bool Thin = false;
};

using WideSet = uint8_t;
inline constexpr WideSet WideColor = 1;
inline constexpr WideSet WideColor2 = 2;
inline constexpr WideSet WideBorder = 4;

// Extended-range colours of one op or glyph, read only by wide-gamut targets.
struct WideColors {
  std::array<float, 4> Color{};
  std::array<float, 4> Color2{};
  std::array<float, 4> Border{};
  WideSet Set = 0;
};

struct TextParams {
  std::array<float, 4> GammaRatios{};
  float Contrast = 0;
  float SubpixelContrast = 0;
  friend bool operator==(const TextParams&, const TextParams&) = default;
};

struct ClipShape {
  scene::Rect Rect;
  scene::Radii Radii{};
  Affine Transform;
  bool Continuous = false;
};

// What an effect's backdrop is made from.
struct Backdrop {
  PixelRect Area;
  int Down = 1;
  float Sigma = 0;
  int Radius = 0;

  // Texels: ceil(Area width / Down) by ceil(Area height / Down).
  std::pair<int, int> Size() const;
};

// A computed backdrop: premultiplied RGBA floats, four per texel.
struct BackdropImage : Backdrop {
  Affine Transform;  // the effect op's local-to-frame map
  int W = 0;
  int H = 0;
  std::vector<float> Pix;

  // Premultiplied red, green, blue at a local point, bilinear, edges repeating.
  std::array<float, 3> Sample(float x, float y) const;
};

struct EffectOp;

// The CPU implementation of an effect. Color is called from several band
// workers at once after Begin and must not change shared state.
class EffectPixels {
 public:
  virtual ~EffectPixels() = default;
  // Once per effect op and frame, before any pixel.
  virtual void Begin(const EffectOp& op, const scene::Rect& r, const scene::Radii& radii) = 0;
  // The premultiplied colour at a point of the op's local space.
  virtual std::array<float, 4> Color(float x, float y, const BackdropImage* backdrop) = 0;
};

struct EffectCode {
  std::string Source;
  std::vector<uint8_t> Compiled;
  std::string Sum;
};

// A custom effect, defined once by the application.
struct Effect {
  std::string Name;
  bool Backdrop = false;
  EffectCode Metal;
  EffectCode HLSL;
  std::string GLSL;
  // Makes the CPU implementation; empty when the effect has none.
  std::function<std::shared_ptr<EffectPixels>()> Pixels;
};

// One use of an effect in a frame.
struct EffectOp {
  std::shared_ptr<scene::Effect> Effect;
  float Blur = 0;
  std::array<std::array<float, 4>, 5> Params{};
};

// The most pixels a frame may have (1 GiB of B, G, R, A): a frame past it
// is drawn by neither renderer, so no frame asks for more pixel memory than
// a machine can give, and every row stride and coordinate of one fits an int.
inline constexpr int64_t kMaxFramePixels = int64_t(1) << 28;
inline bool FrameTooLarge(int width, int height) {
  return int64_t(std::max(width, 0)) * int64_t(std::max(height, 0)) > kMaxFramePixels;
}

struct Scene {
  int Width = 0;
  int Height = 0;
  float Scale = 0;
  scene::Color Clear;
  std::vector<Op> Ops;
  std::vector<Glyph> Glyphs;
  std::vector<EffectOp> Effects;
  std::vector<WideColors> Wide;
  TextParams Text;
  std::shared_ptr<Atlas> MaskAtlas;
  std::shared_ptr<Atlas> ColorAtlas;

  // Starts a new frame: sets the size and clear colour and empties the lists,
  // keeping their storage; Scale, Text and the atlases stay.
  void Reset(int width, int height, scene::Color clear);
  bool HasTransforms() const;
};

// The blur a shadow op is drawn with: a negative or NaN Blur is 0, a sharp
// shadow. Both renderers draw, bound and track the damage of shadows through
// it, so what a shadow may touch always holds what it paints.
inline float ShadowBlur(float blur) { return blur > 0 ? blur : 0; }

// The opacity an op is drawn with: 0 reads as opaque, and any other value is
// held to 0..1, a NaN counting as 0. Both renderers take it from here, so a
// value out of range draws the same on both: never brighter than opaque,
// never a negative amount of colour.
inline float OpacityOf(const Op& op) {
  if (op.Opacity == 0) return 1;
  return op.Opacity > 0 ? std::min(op.Opacity, 1.0f) : 0;
}

// Radii scaled down by one factor so adjacent corners fit the rectangle;
// negative radii come out as 0.
Radii FitRadii(const Rect& r, const Radii& radii);

// The inner edge of a border: rectangle and radii. Negative input radii mark
// continuous corners and come back negated.
std::pair<Rect, Radii> InnerRadii(const Rect& r, const Radii& radii, const std::array<float, 4>& border);

// Coverage of a glyph texel corrected for contrast and gamma; c is the straight
// paint colour, boost 0.5 for a thin glyph.
float TextCoverage(float a, const std::array<float, 3>& c, float contrast, float boost,
                   const std::array<float, 4>& g);
std::array<float, 3> SubpixelCoverage(const std::array<float, 3>& a, const std::array<float, 3>& c,
                                      float contrast, float boost, const std::array<float, 4>& g);

// The backdrop geometry of an effect whose shape has frame bounds r, for a blur
// of standard deviation sigma (a negative or NaN sigma is 0; one beyond 128
// frame pixels is drawn as 128).
Backdrop BackdropOf(int width, int height, const Rect& r, float sigma);
// The Gaussian weight of offset i, not normalised; 1 when sigma <= 0.
float BlurWeight(int i, float sigma);
// Signed distance from a point to a rounded rectangle, negative inside.
float SDRoundRect(const Rect& r, const Radii& radii, float px, float py);
// The same in double precision, for points that must land on their own side
// of an edge however close to it they lie.
double SDRoundRectPrecise(const Rect& r, const Radii& radii, double px, double py);

}  // namespace scene
