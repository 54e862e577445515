/*
 * Compares the Metal renderer with the software raster, which serves as the reference, on a table
 * of small scenes. A row pairs a name with a function that builds its scene, and shared helpers
 * supply plain fills, glyph atlases and a test image. The test at the end walks the table, renders
 * each scene in software, draws it through the GPU path and hands both pictures to the golden
 * matcher with the row's tolerance, then repeats the GPU half on the wide target. Ops refer to
 * glyphs and effects by index, so a row must fill those lists before it returns its scene.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qelo/internal/gpu/cpuexec/effects.h"
#include "qelo/internal/gpu/metal/testing_test.h"
#include "qelo/internal/raster/raster.h"
#include "testsupport/golden.h"

namespace metal {
namespace {

using cpuexec::TintEffect;
using testing::Surface;

// Both sides of a comparison pass through this conversion, so the matcher sees the same layout for
// the reference and for the presented frame.
testsupport::RGBAImage picture(const raster::Image& img) { return {img.W, img.H, img.RGBA()}; }

// ---- fixtures

constexpr int kW = 96, kH = 64;

// The frame size is fixed at kW x kH because the test sets the view to that size once for the
// whole table. Rows that need atlases, glyphs, text settings or effects add them to the returned
// scene.
scene::Scene sceneOf(std::vector<scene::Op> ops, scene::Color clear = {245, 240, 230, 255}) {
  scene::Scene s;
  s.Reset(kW, kH, clear);
  s.Ops = std::move(ops);
  return s;
}

// Leaves opacity, transform, border and paint at the defaults of scene::Op; a row that needs one
// of them spells out the op instead. Without radii the corners are square.
scene::Op fill(scene::Rect r, scene::Color c, scene::Radii radii = {}) {
  return {.Kind = scene::KindFill, .Rect = r, .Radii = radii, .Color = c};
}

// Glyph atlases: a soft round mask at (0, 0) 14 x 14, a colour picture at
// (0, 0) 12 x 12 and subpixel coverages at (16, 0) 12 x 12 of the colour atlas.
void addAtlases(scene::Scene* s) {
  // One byte per texel and 32 texels per row, which is why the index below is y * 32 + x.
  auto mask = scene::NewAtlas(1, 32, 32);
  for (int y = 0; y < 14; y++) {
    for (int x = 0; x < 14; x++) {
      // Distance from the texel's centre to (7, 7), the middle of the 14 x 14 cell.
      float d = std::hypot(float(x) + 0.5f - 7, float(y) + 0.5f - 7);
      // Full coverage up to 5.5 from the centre, none from 6.5 on, and a ramp one texel wide
      // between. In row 6, texel x = 0 has d = 6.52 and gets 0, while x = 1 has d = 5.52 and gets
      // 249.
      mask->Pix[size_t(y) * 32 + size_t(x)] = uint8_t(std::clamp(6.5f - d, 0.0f, 1.0f) * 255);
    }
  }
  auto color = scene::NewAtlas(4, 32, 16);
  for (int y = 0; y < 12; y++) {
    for (int x = 0; x < 12; x++) {
      uint8_t* p = &color->Pix[(size_t(y) * 32 + size_t(x)) * 4];
      // The left half is opaque and the right half about half transparent, so one colour glyph
      // exercises both cases.
      uint8_t a = uint8_t(x < 6 ? 255 : 128);
      // Colours are stored premultiplied by alpha. At x = 11 the red is 220 * 128 / 255 = 110 with
      // alpha 128; storing 220 there would make the colour exceed its alpha.
      p[0] = uint8_t(x * 20 * a / 255), p[1] = uint8_t(y * 20 * a / 255), p[2] = uint8_t(120 * a / 255), p[3] = a;
      // Starts 16 texels to the right in the same row, which is where glyphs with U = 16 read.
      uint8_t* q = &color->Pix[(size_t(y) * 32 + 16 + size_t(x)) * 4];
      // The three channels get different coverages so that swapped or merged channels change the
      // picture: x = 3 gives 120, 120 and 240. The cap at 255 is needed before the cast, since 440
      // at x = 11 would wrap to 184.
      q[0] = uint8_t(std::min(255, x * 40)), q[1] = uint8_t(std::min(255, (x + 1) * 30)),
      q[2] = uint8_t(std::min(255, (11 - x) * 30)), q[3] = 255;
    }
  }
  s->MaskAtlas = mask;
  s->ColorAtlas = color;
}

// Even cells share one flat colour, while odd cells encode their own position in red and green, so
// sampling a neighbouring texel shows up as a different colour. With w = 8, the cell (1, 0) is
// (31, 0, 200). Alpha is 255 throughout, so opacity in a picture comes from the op and not from
// the image.
std::shared_ptr<scene::Image> checker(int w, int h) {
  auto img = std::make_shared<scene::Image>(w, h);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      uint8_t* p = &img->Pix[(size_t(y) * size_t(w) + size_t(x)) * 4];
      bool on = (x + y) % 2 == 0;
      p[0] = uint8_t(on ? 220 : x * 255 / w), p[1] = uint8_t(on ? 40 : y * 255 / h), p[2] = uint8_t(on ? 60 : 200);
      p[3] = 255;
    }
  }
  return img;
}

// One entry of the table. A row that gives just a name and a function gets the default tolerance
// and is drawn on both targets.
struct parityRow {
  // Serves as the trace label on failure and, with spaces turned into underscores, as the
  // picture's name, so it must be unique in the table.
  std::string name;
  // Builds the scene on demand, so a row's ops, atlases and glyphs are made when the test reaches
  // it.
  std::function<scene::Scene()> make;
  // Passed to the matcher as MaxDiff for the normal and the wide comparison alike.
  int maxDiff = 2;
  bool inGamut = true;  // also drawn on the float16 target
};

// The lambdas are called after this function has returned, so they capture the shared maps, image
// and effect by value. Capturing by reference would leave them pointing at dead locals.
std::vector<parityRow> rows() {
  // A turn followed by a shift to (30, -6), which brings the turned shapes into the frame.
  scene::Affine rotate = scene::Rotation(17);
  rotate.X = 30;
  rotate.Y = -6;
  // The seventh and eighth numbers weigh x and y in the perspective divisor, 1 + 0.004x + 0.002y.
  // It stays positive for the shapes that use this map.
  scene::Affine persp{0.9f, 0.05f, -0.1f, 1.0f, 20, 6, 0.004f, 0.002f, true};
  auto img = checker(8, 6);
  auto tint = TintEffect();
  return {
      {"fills", [] {
         // Covers whole and fractional edges, equal and mixed radii, and continuous corners with
         // opacity. The black fill runs from x = 4.5 to 5, half of a single pixel column, so it
         // tests coverage of a shape thinner than a pixel.
         return sceneOf({fill({4, 4, 30, 20}, {200, 30, 40, 255}, {6, 6, 6, 6}),
                         fill({40.3f, 5.6f, 20.5f, 11.2f}, {20, 120, 220, 180}),
                         fill({64, 4, 28, 28}, {30, 160, 90, 255}, {10, 4, 10, 4}),
                         fill({4.5f, 30, 0.5f, 20}, {0, 0, 0, 255}),
                         {.Kind = scene::KindFill, .Rect = {10, 30, 40, 30}, .Radii = {12, 12, 12, 12}, .Continuous = true,
                          .Color = {90, 40, 160, 255}, .Opacity = 0.6f}});
       }},
      {"paints", [] {
         // The gradients run between two points, given as x and y pairs: corner to corner in the
         // first fill, straight across in the second. The last fill has two fully transparent
         // colours and overlaps the other four, so a renderer that leaves any trace of it differs
         // there.
         return sceneOf({{.Kind = scene::KindFill, .Rect = {2, 2, 44, 28}, .Color = {255, 0, 0, 255},
                          .Paint = scene::PaintGradient, .Color2 = {0, 0, 255, 100}, .Gradient = {2, 2, 46, 30}},
                         {.Kind = scene::KindFill, .Rect = {50, 2, 44, 28}, .Color = {255, 200, 0, 255},
                          .Paint = scene::PaintOklab, .Color2 = {0, 80, 255, 255}, .Gradient = {50, 0, 94, 0}},
                         {.Kind = scene::KindFill, .Rect = {2, 34, 44, 28}, .Radii = {6, 6, 6, 6},
                          .Color = {20, 20, 20, 255}, .Paint = scene::PaintStripes, .Color2 = {240, 240, 0, 255},
                          .Gradient = {0.70710677f, 0.70710677f, 3, 7}},
                         {.Kind = scene::KindFill, .Rect = {50, 34, 44, 28}, .Color = {20, 120, 20, 255},
                          .Paint = scene::PaintStripes, .Color2 = {240, 0, 0, 255}, .Gradient = {1, 0, 2, 0}},
                         {.Kind = scene::KindFill, .Rect = {20, 20, 56, 20}, .Color = {0, 0, 0, 0},
                          .Paint = scene::PaintOklab, .Color2 = {0, 0, 0, 0}, .Gradient = {20, 0, 76, 0}}});
       }},
      {"borders", [] {
         // Mixes even and uneven widths, dashes, a translucent border and a border around a fully
         // transparent fill. In the last op the 4 px borders need 8 px across a 3 px shape, so no
         // interior is left and its inner size would be negative.
         return sceneOf({{.Kind = scene::KindFill, .Rect = {3, 3, 40, 26}, .Radii = {8, 8, 8, 8},
                          .Color = {250, 250, 250, 255}, .Border = {2, 2, 2, 2}, .BorderColor = {30, 60, 200, 255}},
                         {.Kind = scene::KindFill, .Rect = {50.5f, 3.5f, 40, 26}, .Radii = {6, 0, 6, 0},
                          .Continuous = true, .Color = {255, 220, 220, 255}, .Border = {1, 4, 1, 1},
                          .BorderColor = {200, 0, 0, 200}, .Dashed = true},
                         {.Kind = scene::KindFill, .Rect = {3, 34, 40, 26}, .Color = {0, 0, 0, 0},
                          .Border = {2, 2, 2, 2}, .BorderColor = {0, 0, 0, 255}, .Dashed = true},
                         {.Kind = scene::KindFill, .Rect = {50, 34, 40, 26}, .Radii = {5, 5, 5, 5},
                          .Color = {40, 200, 40, 255}, .Border = {3, 3, 3, 3}, .BorderColor = {0, 0, 0, 255},
                          .Opacity = 0.5f},
                         {.Kind = scene::KindFill, .Rect = {44, 30, 3, 3}, .Color = {255, 0, 255, 255},
                          .Border = {4, 4, 4, 4}, .BorderColor = {0, 128, 0, 255}}});
       }},
      {"shadows", [] {
         // The blurs include values just under 1 and exactly 1, one larger than the shape's height
         // of 20, and a negative one. Some ops give a separate Cast rectangle, shifted from or
         // smaller than Rect, and others leave it out, so both paths are compared.
         return sceneOf({{.Kind = scene::KindShadow, .Rect = {6, 6, 24, 16}, .Radii = {4, 4, 4, 4},
                          .Color = {0, 0, 0, 160}, .Blur = 0.9f},
                         {.Kind = scene::KindShadow, .Rect = {40, 6, 24, 16}, .Radii = {4, 4, 4, 4},
                          .Color = {0, 0, 90, 200}, .Blur = 1, .Cast = {40, 4, 24, 16}, .CastRadii = {4, 4, 4, 4}},
                         {.Kind = scene::KindShadow, .Rect = {24, 30, 40, 20}, .Radii = {8, 8, 8, 8},
                          .Color = {20, 0, 0, 180}, .Blur = 24, .Cast = {24, 26, 40, 20}, .CastRadii = {8, 8, 8, 8}},
                         {.Kind = scene::KindShadow, .Rect = {70, 34, 20, 20}, .Radii = {8, 8, 8, 8},
                          .Continuous = true, .Color = {0, 60, 0, 200}, .Blur = 6},
                         {.Kind = scene::KindShadow, .Rect = {2, 40, 18, 20}, .Radii = {5, 5, 5, 5},
                          .Color = {90, 0, 90, 220}, .Blur = -12, .Cast = {6, 44, 8, 8}}});
       }},
      {"inner shadows", [] {
         // In the first two ops the Cast rectangle encloses Rect, for example x from 4 to 40
         // around 10 to 34. The third sets no Rect at all, which checks that both renderers treat
         // the missing one alike.
         return sceneOf({{.Kind = scene::KindShadow, .Rect = {10, 10, 24, 16}, .Radii = {4, 4, 4, 4},
                          .Color = {0, 0, 0, 200}, .Inset = true, .Blur = 6, .Cast = {4, 4, 36, 28},
                          .CastRadii = {8, 8, 8, 8}},
                         {.Kind = scene::KindShadow, .Rect = {54, 10, 30, 12}, .Color = {120, 0, 0, 255},
                          .Inset = true, .Blur = 0.5f, .Cast = {50, 6, 40, 24}, .CastRadii = {3, 3, 3, 3}},
                         {.Kind = scene::KindShadow, .Color = {0, 0, 120, 100}, .Inset = true, .Blur = 4,
                          .Cast = {10, 38, 70, 20}, .CastRadii = {10, 10, 10, 10}}});
       }},
      {"glyphs", [] {
         scene::Scene s = sceneOf({});
         addAtlases(&s);
         // Nonzero gamma and contrast settings, because a renderer that ignored them would still
         // agree with the other if they were zero.
         s.Text = {.GammaRatios = {0.02f, -0.05f, 0.03f, 0.01f}, .Contrast = 0.4f, .SubpixelContrast = 0.3f};
         // The glyphs cover mask, thin, coloured and subpixel kinds, and the first one sits at a
         // fractional position. Indexes matter: the first four belong to one run and the last
         // three to the other.
         s.Glyphs = {
             {.X = 3.4f, .Y = 2.5f, .UW = 14, .VH = 14, .Color = {20, 20, 30, 255}},
             {.X = 19, .Y = 3, .UW = 14, .VH = 14, .Color = {200, 40, 40, 200}, .Thin = true},
             {.X = 36, .Y = 3, .UW = 12, .VH = 12, .Color = {0, 0, 0, 180}, .Colored = true},
             {.X = 52, .Y = 3, .U = 16, .UW = 12, .VH = 12, .Color = {10, 10, 120, 255}, .Subpixel = true},
             {.X = 3, .Y = 30, .UW = 14, .VH = 14, .Color = {0, 0, 0, 255}},
             {.X = 20, .Y = 30, .U = 16, .UW = 12, .VH = 12, .Color = {0, 0, 0, 255}, .Subpixel = true},
             {.X = 36, .Y = 30, .UW = 12, .VH = 12, .Color = {0, 0, 0, 255}, .Colored = true},
         };
         // Start is included and End is not, so 0 to 4 and 4 to 7 split the seven glyphs without
         // overlap. The first run uses the glyphs' own colours; the second carries a gradient and
         // an opacity across all three glyph kinds.
         s.Ops = {{.Kind = scene::KindGlyphs, .Start = 0, .End = 4},
                  {.Kind = scene::KindGlyphs, .Color = {255, 0, 0, 255}, .Paint = scene::PaintGradient,
                   .Color2 = {0, 0, 255, 255}, .Gradient = {0, 30, 50, 44}, .Start = 4, .End = 7, .Opacity = 0.7f}};
         return s;
       }},
      {"images", [img] {
         // Covers enlarging, cropping, rounded corners, greyscale with opacity and a fractional
         // target. The first op enlarges 8 x 6 texels four times to 32 x 24, and the last shrinks
         // them to 6 x 5.
         return sceneOf({{.Kind = scene::KindImage, .Rect = {4, 4, 32, 24}, .Image = img, .Src = {0, 0, 8, 6}},
                         {.Kind = scene::KindImage, .Rect = {40, 4, 24, 24}, .Radii = {8, 8, 8, 8}, .Image = img,
                          .Src = {2, 1, 4, 4}},
                         {.Kind = scene::KindImage, .Rect = {68, 4, 24, 24}, .Image = img, .Src = {1, 1, 6, 4},
                          .Grayscale = true, .Opacity = 0.7f},
                         {.Kind = scene::KindImage, .Rect = {4.6f, 34.3f, 20.5f, 15.2f}, .Image = img,
                          .Src = {0, 0, 8, 6}},
                         {.Kind = scene::KindImage, .Rect = {40, 34, 6, 5}, .Radii = {2, 2, 2, 2}, .Continuous = true,
                          .Image = img, .Src = {0, 0, 8, 6}}});
       }},
      // Sources with fractional edges, as a cover fit crops an image: both
      // renderers read only the whole texels a source touches.
      {"fractional image sources", [img, rotate] {
         // The fourth source spans x from 6.6 to 7.8 and y from 4.1 to 5.8, so it touches columns
         // 6 and 7 and rows 4 and 5, the last ones of the 8 x 6 image. The third starts a hair
         // below 3, where rounding down gives column 2; snapping it to 3 first would drop a
         // column.
         return sceneOf({{.Kind = scene::KindImage, .Rect = {2, 2, 40, 30}, .Image = img, .Src = {0.75f, 0.5f, 6.3f, 4.7f}},
                         {.Kind = scene::KindImage, .Rect = {46, 2, 24, 30}, .Radii = {6, 6, 6, 6}, .Continuous = true,
                          .Image = img, .Src = {1.5f, 0.25f, 3.2f, 5.1f}},
                         {.Kind = scene::KindImage, .Rect = {74, 2, 20, 20}, .Image = img,
                          .Src = {2.9999998f, 1.0000001f, 3.4f, 2.6f}, .Grayscale = true},
                         {.Kind = scene::KindImage, .Rect = {4, 36, 36, 26}, .Image = img, .Src = {6.6f, 4.1f, 1.2f, 1.7f}},
                         {.Kind = scene::KindImage, .Rect = {30, 24, 30, 20}, .Transform = rotate, .Image = img,
                          .Src = {0.4f, 0.9f, 5.3f, 3.8f}, .Opacity = 0.8f}});
       }},
      {"holes", [] {
         // The order carries the test: holes are cut into an opaque fill, a translucent fill is
         // laid over them, and another hole then cuts through both layers.
         return sceneOf({fill({0, 0, 96, 64}, {30, 90, 200, 255}),
                         {.Kind = scene::KindHole, .Rect = {10, 10, 30, 20}, .Radii = {6, 6, 6, 6}},
                         {.Kind = scene::KindHole, .Rect = {50.5f, 10.5f, 30, 20}, .Opacity = 0.5f},
                         fill({20, 20, 60, 30}, {250, 200, 0, 120}),
                         {.Kind = scene::KindHole, .Rect = {30, 36, 30, 20}, .Radii = {10, 10, 10, 10},
                          .Continuous = true}});
       }},
      // Opacities outside 0..1 draw as the nearer end of the range on both.
      {"opacity out of range", [img, tint] {
         // One scene takes fills, holes, a shadow, images, glyph runs and an effect past the
         // range. Translucent colours make a missing clamp visible: alpha 180 at opacity 1.5 would
         // become 270, more than full, where the clamped result stays at 180.
         scene::Scene s = sceneOf({fill({0, 0, 96, 64}, {30, 90, 200, 200}),
                                   {.Kind = scene::KindFill, .Rect = {2, 2, 20, 14}, .Radii = {4, 4, 4, 4},
                                    .Color = {200, 60, 20, 180}, .Border = {2, 2, 2, 2},
                                    .BorderColor = {0, 0, 0, 150}, .Opacity = 1.5f},
                                   {.Kind = scene::KindFill, .Rect = {26, 2, 20, 14}, .Color = {200, 60, 20, 180},
                                    .Opacity = -0.5f},
                                   {.Kind = scene::KindFill, .Rect = {50, 2, 20, 14}, .Color = {255, 0, 0, 200},
                                    .Paint = scene::PaintOklab, .Color2 = {0, 200, 60, 120},
                                    .Gradient = {50, 0, 70, 0}, .Opacity = 2},
                                   {.Kind = scene::KindHole, .Rect = {74, 2, 18, 14}, .Radii = {4, 4, 4, 4},
                                    .Opacity = -0.5f},
                                   {.Kind = scene::KindHole, .Rect = {74.5f, 20.5f, 18, 14}, .Opacity = 1.5f},
                                   {.Kind = scene::KindShadow, .Rect = {4, 22, 16, 10}, .Radii = {3, 3, 3, 3},
                                    .Color = {0, 0, 0, 160}, .Blur = 4, .Opacity = 1.5f},
                                   {.Kind = scene::KindImage, .Rect = {26, 20, 20, 14}, .Image = img,
                                    .Src = {0, 0, 8, 6}, .Opacity = 1.5f},
                                   {.Kind = scene::KindImage, .Rect = {50, 20, 20, 14}, .Image = img,
                                    .Src = {0, 0, 8, 6}, .Opacity = -0.5f},
                                   {.Kind = scene::KindGlyphs, .Color = {255, 0, 0, 200},
                                    .Paint = scene::PaintGradient, .Color2 = {0, 0, 255, 255},
                                    .Gradient = {0, 40, 40, 40}, .Start = 0, .End = 2, .Opacity = 1.5f},
                                   {.Kind = scene::KindGlyphs, .Color = {255, 0, 0, 200},
                                    .Paint = scene::PaintGradient, .Color2 = {0, 0, 255, 255},
                                    .Gradient = {0, 40, 40, 40}, .Start = 2, .End = 3, .Opacity = -0.5f},
                                   {.Kind = scene::KindEffect, .Rect = {50, 40, 40, 20}, .Radii = {6, 6, 6, 6},
                                    .Start = 0, .Opacity = 1.5f}});
         // The glyph ops above already name indexes 0 to 3, which is fine as long as the lists are
         // filled before the scene is drawn.
         addAtlases(&s);
         s.Glyphs = {{.X = 3, .Y = 40, .UW = 14, .VH = 14, .Color = {0, 0, 0, 255}},
                     {.X = 18, .Y = 40, .U = 16, .UW = 12, .VH = 12, .Color = {0, 0, 0, 255}, .Subpixel = true},
                     {.X = 32, .Y = 40, .UW = 14, .VH = 14, .Color = {0, 0, 0, 255}}};
         // The scene's single effect, which the op with Start = 0 refers to.
         s.Effects.push_back({tint, 4, {{{1, 1, 1, 0.3f}}}});
         return s;
       }},
      {"clip mode 0", [] {
         // Nested rounded clips that stay parallel to the axes. The inner one reaches x = 90 but
         // the outer ends at 68.5, so the second fill may show just where the two overlap. Pushes
         // and pops must balance.
         return sceneOf({{.Kind = scene::KindPushClip, .Rect = {8.5f, 6, 60, 40}, .Radii = {14, 14, 14, 14}},
                         fill({0, 0, 96, 64}, {200, 30, 40, 255}),
                         {.Kind = scene::KindPushClip, .Rect = {20, 10, 70, 30}, .Radii = {10, 0, 0, 0},
                          .Continuous = true},
                         fill({0, 0, 96, 64}, {30, 200, 40, 255}),
                         {.Kind = scene::KindPopClip},
                         {.Kind = scene::KindPopClip}});
       }},
      {"clip mode 1", [rotate] {
         // The inner clip is turned while the fills are not, so the overlap of the two clips is no
         // longer a rectangle along the axes.
         return sceneOf({{.Kind = scene::KindPushClip, .Rect = {8.5f, 6, 60, 40}, .Radii = {14, 14, 14, 14}},
                         fill({0, 0, 96, 64}, {200, 30, 40, 255}),
                         {.Kind = scene::KindPushClip, .Rect = {0, 0, 40, 30}, .Transform = rotate},
                         fill({0, 0, 96, 64}, {30, 200, 40, 255}),
                         {.Kind = scene::KindPopClip},
                         {.Kind = scene::KindPopClip}});
       }},
      {"clip mode 2", [rotate] {
         // The clip and the fills share one turned map. The first fill reaches 10 or more units
         // past the inner clip on every side, so its visible edges come from the clips and not
         // from the fill itself.
         return sceneOf({{.Kind = scene::KindPushClip, .Rect = {4, 4, 80, 50}, .Radii = {16, 16, 16, 16}},
                         {.Kind = scene::KindPushClip, .Rect = {0, 0, 50, 30}, .Transform = rotate},
                         {.Kind = scene::KindFill, .Rect = {-10, -10, 80, 60}, .Transform = rotate,
                          .Color = {30, 60, 200, 255}},
                         {.Kind = scene::KindFill, .Rect = {5, 5, 20, 10}, .Transform = rotate, .Radii = {4, 4, 4, 4},
                          .Color = {250, 250, 250, 255}},
                         {.Kind = scene::KindPopClip},
                         {.Kind = scene::KindPopClip}});
       }},
      {"affine maps", [rotate, img] {
         // Sends a bordered fill, a shadow, an image, and both mask and subpixel glyphs through
         // the same turned map. Their coordinates are those before the turn.
         scene::Scene s = sceneOf({});
         addAtlases(&s);
         s.Glyphs = {{.X = 40, .Y = 30, .UW = 14, .VH = 14, .Color = {0, 0, 0, 255}},
                     {.X = 56, .Y = 30, .U = 16, .UW = 12, .VH = 12, .Color = {0, 0, 90, 255}, .Subpixel = true}};
         s.Ops = {{.Kind = scene::KindFill, .Rect = {0, 0, 30, 20}, .Transform = rotate, .Radii = {5, 5, 5, 5},
                   .Color = {200, 80, 20, 255}, .Border = {2, 2, 2, 2}, .BorderColor = {0, 0, 0, 255}},
                  {.Kind = scene::KindShadow, .Rect = {0, 24, 30, 16}, .Transform = rotate, .Radii = {4, 4, 4, 4},
                   .Color = {0, 0, 0, 150}, .Blur = 6},
                  {.Kind = scene::KindImage, .Rect = {34, 0, 16, 12}, .Transform = rotate, .Image = img,
                   .Src = {0, 0, 8, 6}},
                  {.Kind = scene::KindGlyphs, .Transform = rotate, .Start = 0, .End = 2}};
         return s;
       }},
      {"projective map", [persp, img] {
         // The divisor grows from 1 at the fill's corner (0, 0) to 1 + 0.16 + 0.06 = 1.22 at (40,
         // 30), so the far side shrinks while staying in front of the eye.
         return sceneOf({{.Kind = scene::KindFill, .Rect = {0, 0, 40, 30}, .Transform = persp, .Radii = {6, 6, 6, 6},
                          .Color = {40, 90, 200, 255}, .Border = {2, 2, 2, 2}, .BorderColor = {250, 250, 250, 255},
                          .Dashed = true},
                         {.Kind = scene::KindImage, .Rect = {44, 4, 24, 18}, .Transform = persp, .Image = img,
                          .Src = {0, 0, 8, 6}}});
       }},
      // A supersample that lies 1.4 millionths of a pixel outside the edge
      // of a fill under a perspective map: mapped back exactly, it stays out.
      {"perspective fill with a sample at its edge", [] {
         // Keep the digits as they are: the case depends on exact float values, and a rounded
         // number would move the sample to a clear side of the edge.
         return sceneOf({{.Kind = scene::KindFill,
                          .Rect = {30.0632668f, -4.59159327f, 56.64748f, 6.11601305f},
                          .Transform = {1.28405738f, -0.0262202322f, 0.0279312432f, 1.36784911f, 35.8206329f,
                                        54.0094528f, 0.000757694244f, -0.00575028267f, true},
                          .Radii = {4.33856583f, 4.33856583f, 4.33856583f, 4.33856583f},
                          .Color = {27, 187, 217, 192}}});
       }},
      // Slanted translucent 9 px text: a supersample 1.9 millionths of a
      // pixel past the right edge of a glyph's quad stays out.
      {"slanted text with a sample at a glyph's edge", [] {
         // Both perspective terms are 0, so the map is a plain slant: over the glyph's 8 rows the
         // shift in x is 8 * 0.2146, about 1.7 px.
         scene::Scene s = sceneOf({{.Kind = scene::KindGlyphs,
                                    .Transform = {1, 0, -0.214584708f, 1, -9.58835888f, -1.52625537f, 0, 0, true},
                                    .Start = 0,
                                    .End = 1}});
         // The "d" of DejaVu Sans at 9 px.
         constexpr uint8_t d[8][5] = {
             {0, 0, 0, 0, 172},   {0, 0, 2, 0, 204},   {2, 168, 176, 150, 209}, {80, 140, 0, 36, 227},
             {119, 91, 0, 0, 211}, {87, 129, 0, 25, 226}, {6, 185, 157, 159, 211}, {0, 0, 18, 0, 0},
         };
         // The atlas rows are 16 bytes long while the glyph's are 5, so they are copied one at a
         // time to y * 16.
         auto mask = scene::NewAtlas(1, 16, 16);
         for (int y = 0; y < 8; y++) std::copy(d[y], d[y] + 5, mask->Pix.begin() + y * 16);
         s.MaskAtlas = mask;
         // W and H equal UW and VH, so before the slant one texel covers one pixel.
         s.Glyphs = {{.X = 33, .Y = 9, .W = 5, .H = 8, .UW = 5, .VH = 8, .Color = {214, 214, 32, 230}}};
         return s;
       }},
      // A perspective whose horizon runs between the frame's top-left corner
      // and the shape: the shape is wholly in front of the eye and drawn.
      {"perspective with the frame's corner behind the eye", [] {
         // At the shape's top-left corner the divisor is about 1 + 0.178 + 0.009 = 1.19, and it
         // grows towards the other corners. Mapping the frame's (0, 0) back gives a negative one,
         // so a check made at that corner alone would wrongly discard the shape.
         return sceneOf({{.Kind = scene::KindFill,
                          .Rect = {33.7655182f, 1.46030331f, 48.2754288f, 38.2693291f},
                          .Transform = {0.658008754f, 0.0384882055f, -0.0520476773f, 0.889826536f, 87.9710159f,
                                        72.3611984f, 0.00526782963f, 0.00599886663f, true},
                          .Color = {205, 1, 214, 255},
                          .Border = {2.08854342f, 2.08854342f, 2.08854342f, 2.08854342f},
                          .BorderColor = {210, 123, 15, 255},
                          .Dashed = true}});
       }},
      // Shapes turned in perspective about their own centres near the
      // frame's right and bottom edges, where the frame's origin lies
      // behind the eye of their maps.
      {"perspective with the frame's origin behind the eye", [img] {
         // Reads from right to left: move the centre (ox, oy) to the origin, turn, and move it
         // back, so the centre stays in place.
         auto about = [](float ox, float oy, scene::Affine turn) {
           return scene::Affine{1, 0, 0, 1, ox, oy, 0, 0, true}.Mul(turn).Mul({1, 0, 0, 1, -ox, -oy, 0, 0, true});
         };
         const double a = 35 * M_PI / 180;
         float c = float(std::cos(a)), s = float(std::sin(a));
         // For the fill the divisor is 1 + (s / 40)(x - 75): about 0.78 at its left edge, x = 60,
         // but -0.08 at x = 0. The image does the same in y, about 0.72 at y = 38 and -0.15 at y =
         // 0.
         return sceneOf({{.Kind = scene::KindFill, .Rect = {60, 12, 30, 30},
                          .Transform = about(75, 27, {c, 0, 0, 1, 0, 0, s / 40, 0, true}), .Radii = {6, 6, 6, 6},
                          .Color = {40, 90, 200, 255}, .Border = {2, 2, 2, 2}, .BorderColor = {250, 250, 250, 255}},
                         {.Kind = scene::KindImage, .Rect = {10, 38, 24, 24},
                          .Transform = about(22, 50, {1, 0, 0, c, 0, 0, 0, s / 25, true}), .Image = img,
                          .Src = {0, 0, 8, 6}}});
       }},
      {"backdrop effect", [tint] {
         // The effect comes after the red, blue and white fills because it works on what is
         // already drawn, and its rectangle straddles their border at x = 48. The black fill
         // follows it and must stay untouched on top.
         scene::Scene s = sceneOf({fill({0, 0, 48, 64}, {200, 30, 40, 255}), fill({48, 0, 48, 64}, {20, 30, 220, 255}),
                                   fill({20, 20, 56, 4}, {255, 255, 255, 255}),
                                   {.Kind = scene::KindEffect, .Rect = {16, 12, 64, 40}, .Radii = {10, 10, 10, 10},
                                    .Start = 0},
                                   fill({40, 28, 16, 8}, {0, 0, 0, 255})});
         s.Effects.push_back({tint, 6, {{{1, 1, 1, 0.3f}}}});
         return s;
       }},
  };
}

// Every row is drawn by the software renderer and by the Metal renderer on
// the stand-in, its command buffers run on the CPU.
TEST_F(Surface, SoftwareAndGPUDrawTheSamePixels) {
  // Matches the view to the size that sceneOf gives the scenes, so frame and reference have equal
  // dimensions.
  setViewSize(kW, kH);
  for (const parityRow& r : rows()) {
    SCOPED_TRACE(r.name);
    scene::Scene s = r.make();
    s.Scale = 1;
    raster::Image want;
    want.Resize(s.Width, s.Height);
    // The reference is drawn once and reused for both targets.
    raster::Render(&want, &s);
    std::string name = "parity/" + r.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    Renderer& gpu = make();
    // Render returns an error that is true on failure. ASSERT ends the whole test here, since
    // there would be no frame to compare, whereas a picture mismatch below is an EXPECT and lets
    // the remaining rows run.
    ASSERT_FALSE(gpu.Render(s));
    EXPECT_TRUE(testsupport::MatchesPicture(picture(presented(gpu)), picture(want), name, {.MaxDiff = r.maxDiff}));
    if (!r.inGamut) continue;
    // Must follow the normal comparison, because from here on the renderer draws to the wide
    // target. A false result means that the wide pipelines could not be made.
    ASSERT_TRUE(gpu.SetWide(true));
    ASSERT_FALSE(gpu.Render(s));
    // Compared with the same 8-bit reference under its own name, so the two results of a row do
    // not share one picture name.
    EXPECT_TRUE(testsupport::MatchesPicture(picture(presented(gpu)), picture(want), name + "-wide", {.MaxDiff = r.maxDiff}));
  }
}

}  // namespace
}  // namespace metal
