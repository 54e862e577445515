// Glyph drawing with FreeType: outlines are scaled from design units to the
// device exactly (no hinting), emboldened when the context smooths fonts (the
// lighter the fill, the more, as font smoothing thickens light text on dark
// ground most), and rasterised straight into the context's memory. Colour
// glyphs come from the face's bitmap strikes, scaled with a box filter.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb.h>

#include <algorithm>
#include <cmath>

#include "standin/coregraphics/coregraphics.h"

using namespace standin;

namespace {

struct spanTarget {
  ContextObj* c;
};

void drawSpans(int y, int count, const FT_Span* spans, void* user) {
  auto* t = static_cast<spanTarget*>(user);
  int64_t row = t->c->h - 1 - y;
  for (int i = 0; i < count; i++) {
    for (int k = 0; k < spans[i].len; k++) blendCoverage(t->c, spans[i].x + k, row, spans[i].coverage);
  }
}

// How many device pixels font smoothing adds to a stroke's width.
double smoothingWidth(const ContextObj* c) {
  double grey = std::clamp((c->fill[0] + c->fill[1] + c->fill[2]) / 3, 0.0, 1.0);
  return 0.2 + 0.4 * grey;
}

FT_Library library(FT_Face face) { return face->glyph->library; }

// A glyph's box in design units. HarfBuzz measures a CFF glyph by running its
// charstring over the file's mapping, which would keep resident every stretch
// of the outline table (most of a CJK font) that a glyph or its subroutines
// touched; FreeType reads the same charstring from the file into a small
// buffer. The box is the same: HarfBuzz's is the control box of the points
// the charstring draws, and so is the outline's, in whole design units.
bool glyphExtents(Face& face, uint16_t glyph, hb_glyph_extents_t* e) {
  if (!face.boxesFromOutline()) return hb_font_get_glyph_extents(face.hbFont(), glyph, e);
  std::lock_guard lock(freetypeLock());
  FT_Face ft = face.ft();
  if (!ft || FT_Load_Glyph(ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
      ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
    return false;
  }
  FT_BBox box;
  FT_Outline_Get_CBox(&ft->glyph->outline, &box);
  *e = {};
  if (box.xMin < box.xMax) {
    e->x_bearing = static_cast<hb_position_t>(box.xMin);
    e->width = static_cast<hb_position_t>(box.xMax - box.xMin);
  }
  if (box.yMin < box.yMax) {
    e->y_bearing = static_cast<hb_position_t>(box.yMax);
    e->height = static_cast<hb_position_t>(box.yMin - box.yMax);
  }
  return true;
}

}  // namespace

namespace standin {

void drawOutlineGlyph(ContextObj* c, FontObj* f, uint16_t glyph, double x, double yUp) {
  std::lock_guard lock(freetypeLock());
  FT_Face face = f->face->ft();
  if (!face) return;
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return;
  const FT_Outline& source = face->glyph->outline;
  if (source.n_points == 0) return;
  FT_Outline outline;
  if (FT_Outline_New(library(face), source.n_points, source.n_contours, &outline) != 0) return;
  FT_Outline_Copy(&source, &outline);
  double kx = f->size * c->sx / f->face->upem();
  double ky = f->size * c->sy / f->face->upem();
  for (int i = 0; i < outline.n_points; i++) {
    outline.points[i].x = std::lround((x + static_cast<double>(source.points[i].x) * kx) * 64);
    outline.points[i].y = std::lround((yUp + static_cast<double>(source.points[i].y) * ky) * 64);
  }
  if (c->smoothFonts) {
    auto strength = std::lround(smoothingWidth(c) * 64);
    FT_Outline_EmboldenXY(&outline, strength, strength);
  }
  spanTarget target{c};
  FT_Raster_Params params{};
  params.source = &outline;
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = drawSpans;
  params.user = &target;
  params.clip_box = {0, 0, static_cast<FT_Pos>(c->w), static_cast<FT_Pos>(c->h)};
  FT_Outline_Render(library(face), &outline, &params);
  FT_Outline_Done(library(face), &outline);
}

bool drawBitmapGlyph(ContextObj* c, FontObj* f, uint16_t glyph, double x, double yUp) {
  if (!f->face->color) return false;
  std::lock_guard lock(freetypeLock());
  FT_Face face = f->face->ft();
  if (!face || face->num_fixed_sizes == 0) return false;
  double want = f->size * c->sy;
  int strike = 0;
  for (int i = 1; i < face->num_fixed_sizes; i++) {
    double have = face->available_sizes[i].y_ppem / 64.0;
    double best = face->available_sizes[strike].y_ppem / 64.0;
    if ((best < want && have > best) || (have >= want && have < best)) strike = i;
  }
  if (FT_Select_Size(face, strike) != 0 || FT_Load_Glyph(face, glyph, FT_LOAD_COLOR) != 0) return true;
  const FT_Bitmap& bm = face->glyph->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) return true;
  double scale = want / (face->available_sizes[strike].y_ppem / 64.0);
  double left = x + face->glyph->bitmap_left * scale;
  double top = static_cast<double>(c->h) - (yUp + face->glyph->bitmap_top * scale);  // y down
  double right = left + bm.width * scale, bottom = top + bm.rows * scale;
  auto x0 = static_cast<int64_t>(std::floor(left)), x1 = static_cast<int64_t>(std::ceil(right));
  auto y0 = static_cast<int64_t>(std::floor(top)), y1 = static_cast<int64_t>(std::ceil(bottom));
  // Each device pixel averages the strike's pixels under it, weighted by overlap.
  for (int64_t row = std::max<int64_t>(y0, 0); row < std::min(y1, c->h); row++) {
    double sy0 = (row - top) / scale, sy1 = (row + 1 - top) / scale;
    for (int64_t col = std::max<int64_t>(x0, 0); col < std::min(x1, c->w); col++) {
      double sx0 = (col - left) / scale, sx1 = (col + 1 - left) / scale;
      double sum[4] = {0, 0, 0, 0};
      for (auto sy = static_cast<int64_t>(std::max(0.0, std::floor(sy0)));
           sy < std::min<int64_t>(static_cast<int64_t>(std::ceil(sy1)), bm.rows); sy++) {
        double wy = std::min<double>(sy + 1, sy1) - std::max<double>(sy, sy0);
        if (wy <= 0) continue;
        const uint8_t* line = bm.buffer + sy * bm.pitch;
        for (auto sx = static_cast<int64_t>(std::max(0.0, std::floor(sx0)));
             sx < std::min<int64_t>(static_cast<int64_t>(std::ceil(sx1)), bm.width); sx++) {
          double wx = std::min<double>(sx + 1, sx1) - std::max<double>(sx, sx0);
          if (wx <= 0) continue;
          const uint8_t* p = line + 4 * sx;  // B, G, R, A, premultiplied
          double w = wx * wy;
          sum[0] += p[2] * w;
          sum[1] += p[1] * w;
          sum[2] += p[0] * w;
          sum[3] += p[3] * w;
        }
      }
      double area = scale * scale / (255.0);
      double rgba[4] = {sum[0] * area, sum[1] * area, sum[2] * area, sum[3] * area};
      if (rgba[3] > 0) blendPremultiplied(c, col, row, rgba);
    }
  }
  return true;
}

}  // namespace standin

extern "C" {

struct CGRect {
  double x, y, w, h;
};

CGRect CTFontGetBoundingRectsForGlyphs(const void* font, uint32_t, const uint16_t* glyphs, CGRect* rects,
                                       long count) {
  FontObj* f = fontOf(font);
  CGRect all{0, 0, 0, 0};
  bool any = false;
  for (long i = 0; f && glyphs && i < count; i++) {
    hb_glyph_extents_t e{};
    CGRect r{0, 0, 0, 0};
    if (glyphExtents(*f->face, glyphs[i], &e) && e.width != 0 && e.height != 0) {
      double k = f->size / f->face->upem();
      r = {e.x_bearing * k, (e.y_bearing + e.height) * k, e.width * k, -e.height * k};
      if (!any) {
        all = r;
        any = true;
      } else {
        double x0 = std::min(all.x, r.x), y0 = std::min(all.y, r.y);
        double x1 = std::max(all.x + all.w, r.x + r.w), y1 = std::max(all.y + all.h, r.y + r.h);
        all = {x0, y0, x1 - x0, y1 - y0};
      }
    }
    if (rects) rects[i] = r;
  }
  return all;
}

}  // extern "C"
