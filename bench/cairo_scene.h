// The benchmark's comparison anchor: draws a scene file with Cairo on an
// image surface, single-threaded, the way a toolkit on Cairo draws the same
// widgets: rounded rectangles as arc paths, borders as even-odd rings,
// linear gradients as Cairo patterns, text with cairo_show_glyphs in the
// scene's own face and glyph positions, paths with cairo_fill, images as
// bilinear surface patterns, clips with cairo_clip. Shadows are drawn into
// an A8 mask, blurred by three box blurs and laid on with cairo_mask_surface;
// a frosted effect copies its backdrop, blurs it the same way and paints it
// back under its tint.
//
// A fill under an affine map is drawn under the same Cairo matrix. Cairo
// has no projective matrix: a fill in perspective is its outline flattened
// in the op's own space, each point mapped, then filled.
//
// Only what the benchmark scenes use is drawn: ops other than fills under a
// transform, gradients in perspective, Oklab gradients, stripes, dashed
// borders, grayscale images and other effects stop the program.
#pragma once

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "testsupport/scene_file.h"

namespace bench {

class CairoScene {
 public:
  explicit CairoScene(const testsupport::SceneFile& f)
      : f_(f), runOf_(f.Scene.Ops.size(), -1), pathOf_(f.Scene.Ops.size(), -1) {
    if (FT_Init_FreeType(&lib_) || FT_New_Face(lib_, testsupport::kSceneFont, 0, &face_)) {
      fail("cannot open the scene font");
    }
    font_ = cairo_ft_font_face_create_for_ft_face(face_, 0);
    options_ = cairo_font_options_create();
    // The scene's glyphs are FreeType's unhinted grey bitmaps.
    cairo_font_options_set_antialias(options_, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options_, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_OFF);
    for (size_t i = 0; i < f.Runs.size(); i++) runOf_[f.Runs[i].Op] = int(i);
    for (size_t i = 0; i < f.Paths.size(); i++) pathOf_[f.Paths[i].Op] = int(i);
    runs_.resize(f.Runs.size());
    for (size_t i = 0; i < f.Runs.size(); i++) {
      for (const testsupport::PlacedGlyph& g : f.Runs[i].Glyphs) runs_[i].push_back({g.Index, double(g.X), double(g.Y)});
    }
    for (const scene::Op& op : f.Scene.Ops) {
      if (op.Transform.Set && op.Kind != scene::KindFill) fail("ops other than fills under a transform");
      if (op.Kind == scene::KindImage && op.Image && !images_.count(op.Image.get())) {
        images_[op.Image.get()] = surfaceOf(*op.Image);
      }
    }
  }
  ~CairoScene() {
    if (flat_) cairo_destroy(flat_);
    for (auto& [img, s] : images_) cairo_surface_destroy(s);
    cairo_font_options_destroy(options_);
    cairo_font_face_destroy(font_);
    FT_Done_Face(face_);
    FT_Done_FreeType(lib_);
  }
  CairoScene(const CairoScene&) = delete;
  CairoScene& operator=(const CairoScene&) = delete;

  // Clears the target to the scene's clear colour and draws every op.
  void Draw(cairo_surface_t* target) {
    target_ = target;
    cairo_t* cr = cairo_create(target);
    const scene::Color& c = f_.Scene.Clear;
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    int clips = 0;
    for (size_t i = 0; i < f_.Scene.Ops.size(); i++) {
      const scene::Op& op = f_.Scene.Ops[i];
      switch (op.Kind) {
        case scene::KindFill: fill(cr, op); break;
        case scene::KindShadow: op.Inset ? insetShadow(cr, op) : shadow(cr, op); break;
        case scene::KindGlyphs: glyphs(cr, i, op); break;
        case scene::KindImage: image(cr, op); break;
        case scene::KindPushClip:
          cairo_save(cr);
          roundRect(cr, op.Rect, op.Radii);
          cairo_clip(cr);
          clips++;
          break;
        case scene::KindPopClip:
          if (clips > 0) cairo_restore(cr), clips--;
          break;
        case scene::KindEffect: effect(cr, op); break;
        case scene::KindHole: hole(cr, op); break;
        default: break;
      }
    }
    cairo_destroy(cr);
    cairo_surface_flush(target);
  }

 private:
  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "cairo adapter: %s is not drawn here\n", what);
    std::exit(2);
  }

  static double opacity(const scene::Op& op) { return op.Opacity == 0 ? 1.0 : op.Opacity; }
  static void source(cairo_t* cr, scene::Color c, double alpha) {
    cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0 * alpha);
  }

  // A premultiplied RGBA image as a Cairo ARGB32 surface.
  static cairo_surface_t* surfaceOf(const scene::Image& img) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, img.W, img.H);
    uint8_t* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < img.H; y++) {
      for (int x = 0; x < img.W; x++) {
        const uint8_t* p = &img.Pix[(size_t(y) * img.W + x) * 4];
        uint32_t v = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        std::memcpy(data + y * stride + x * 4, &v, 4);
      }
    }
    cairo_surface_mark_dirty(s);
    return s;
  }

  static void roundRect(cairo_t* cr, const scene::Rect& r, const scene::Radii& radii) {
    scene::Radii k = scene::FitRadii(r, radii);
    double x0 = r.X, y0 = r.Y, x1 = r.X + r.W, y1 = r.Y + r.H;
    cairo_new_sub_path(cr);
    if (k[0] == 0 && k[1] == 0 && k[2] == 0 && k[3] == 0) {
      cairo_rectangle(cr, x0, y0, r.W, r.H);
      return;
    }
    cairo_arc(cr, x0 + k[0], y0 + k[0], k[0], M_PI, 1.5 * M_PI);
    cairo_arc(cr, x1 - k[1], y0 + k[1], k[1], 1.5 * M_PI, 2 * M_PI);
    cairo_arc(cr, x1 - k[2], y1 - k[2], k[2], 0, 0.5 * M_PI);
    cairo_arc(cr, x0 + k[3], y1 - k[3], k[3], 0.5 * M_PI, M_PI);
    cairo_close_path(cr);
  }

  // The outline of a rounded rectangle under a projective map: flattened in
  // the op's own space at Cairo's tolerance, each point mapped in double.
  void mappedRoundRect(cairo_t* cr, const scene::Affine& m, const scene::Rect& r, const scene::Radii& radii) {
    if (!flat_) {
      cairo_surface_t* one = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
      flat_ = cairo_create(one);
      cairo_surface_destroy(one);
    }
    cairo_new_path(flat_);
    roundRect(flat_, r, radii);
    cairo_path_t* path = cairo_copy_path_flat(flat_);
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
      const cairo_path_data_t& d = path->data[i];
      if (d.header.type == CAIRO_PATH_CLOSE_PATH) {
        cairo_close_path(cr);
        continue;
      }
      double x = path->data[i + 1].point.x, y = path->data[i + 1].point.y, w = m.G * x + m.H * y + 1;
      double fx = (m.A * x + m.C * y + m.X) / w, fy = (m.B * x + m.D * y + m.Y) / w;
      if (d.header.type == CAIRO_PATH_MOVE_TO) cairo_move_to(cr, fx, fy);
      else cairo_line_to(cr, fx, fy);
    }
    cairo_path_destroy(path);
  }

  void fill(cairo_t* cr, const scene::Op& op) {
    if (op.Rect.Empty()) return;
    if (op.Dashed) fail("a dashed border");
    const scene::Affine& m = op.Transform;
    if (m.Perspective() && op.Paint != scene::PaintSolid) fail("a gradient in perspective");
    bool affine = m.Set && !m.Perspective();
    if (affine) {
      cairo_save(cr);
      cairo_matrix_t t;
      cairo_matrix_init(&t, m.A, m.B, m.C, m.D, m.X, m.Y);
      cairo_transform(cr, &t);
    }
    auto outline = [&](const scene::Rect& r, const scene::Radii& radii) {
      if (m.Perspective()) mappedRoundRect(cr, m, r, radii);
      else roundRect(cr, r, radii);
    };
    double a = opacity(op);
    if (op.Paint == scene::PaintSolid) {
      if (op.Color.A > 0) {
        source(cr, op.Color, a);
        outline(op.Rect, op.Radii);
        cairo_fill(cr);
      }
    } else if (op.Paint == scene::PaintGradient) {
      const auto& g = op.Gradient;
      cairo_pattern_t* p = cairo_pattern_create_linear(g[0], g[1], g[2], g[3]);
      gradientStops(p, op.Color, op.Color2, a);
      cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
      cairo_set_source(cr, p);
      outline(op.Rect, op.Radii);
      cairo_fill(cr);
      cairo_pattern_destroy(p);
    } else {
      fail("an Oklab gradient or stripes");
    }
    bool border = op.BorderColor.A > 0 && (op.Border[0] > 0 || op.Border[1] > 0 || op.Border[2] > 0 || op.Border[3] > 0);
    if (border) {
      auto [inner, innerRadii] = scene::InnerRadii(op.Rect, scene::FitRadii(op.Rect, op.Radii), op.Border);
      source(cr, op.BorderColor, a);
      outline(op.Rect, op.Radii);
      if (!inner.Empty()) outline(inner, innerRadii);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_fill(cr);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    }
    if (affine) cairo_restore(cr);
  }

  // Cairo mixes the straight colours of its stops; the display list mixes
  // premultiplied ones, so that a fade to transparent keeps its hue. Stops
  // of equal alpha mix alike; otherwise 16 pieces, each stop the
  // premultiplied mix made straight again, follow the display list's curve.
  static void gradientStops(cairo_pattern_t* p, scene::Color c1, scene::Color c2, double opacity) {
    int pieces = c1.A == c2.A ? 1 : 16;
    for (int i = 0; i <= pieces; i++) {
      double t = double(i) / pieces, a1 = c1.A / 255.0 * (1 - t), a2 = c2.A / 255.0 * t, a = a1 + a2;
      auto mix = [&](uint8_t v1, uint8_t v2) { return a > 0 ? (v1 * a1 + v2 * a2) / a / 255 : (t < 1 ? v1 : v2) / 255.0; };
      cairo_pattern_add_color_stop_rgba(p, t, mix(c1.R, c2.R), mix(c1.G, c2.G), mix(c1.B, c2.B), a * opacity);
    }
  }

  void hole(cairo_t* cr, const scene::Op& op) {
    if (op.Rect.Empty()) return;
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OUT);
    cairo_set_source_rgba(cr, 0, 0, 0, opacity(op));
    roundRect(cr, op.Rect, op.Radii);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }

  void glyphs(cairo_t* cr, size_t i, const scene::Op& op) {
    if (op.Paint == scene::PaintGradient || op.Paint == scene::PaintOklab) fail("a gradient on glyphs");
    if (pathOf_[i] >= 0) {
      const testsupport::PathShape& p = f_.Paths[size_t(pathOf_[i])];
      for (const testsupport::PathStep& s : p.Steps) {
        const auto& q = s.P;
        double x, y;
        switch (s.Verb) {
          case 'M': cairo_move_to(cr, q[0], q[1]); break;
          case 'L': cairo_line_to(cr, q[0], q[1]); break;
          case 'Q':
            cairo_get_current_point(cr, &x, &y);
            cairo_curve_to(cr, x + 2.0 / 3 * (q[0] - x), y + 2.0 / 3 * (q[1] - y), q[2] + 2.0 / 3 * (q[0] - q[2]),
                           q[3] + 2.0 / 3 * (q[1] - q[3]), q[2], q[3]);
            break;
          case 'C': cairo_curve_to(cr, q[0], q[1], q[2], q[3], q[4], q[5]); break;
          default: cairo_close_path(cr); break;
        }
      }
      cairo_set_fill_rule(cr, p.EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      source(cr, p.Color, 1);
      cairo_fill(cr);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
      return;
    }
    if (runOf_[i] < 0) fail("a glyph op that is neither text nor path");
    const testsupport::TextRun& run = f_.Runs[size_t(runOf_[i])];
    cairo_set_font_face(cr, font_);
    cairo_set_font_size(cr, run.Size);
    cairo_set_font_options(cr, options_);
    source(cr, run.Color, 1);
    const std::vector<cairo_glyph_t>& g = runs_[size_t(runOf_[i])];
    cairo_show_glyphs(cr, g.data(), int(g.size()));
  }

  void image(cairo_t* cr, const scene::Op& op) {
    if (!op.Image || op.Rect.Empty() || op.Src.Empty()) return;
    if (op.Grayscale) fail("a grayscale image");
    cairo_pattern_t* p = cairo_pattern_create_for_surface(images_.at(op.Image.get()));
    cairo_matrix_t m;
    // Pattern space from user space: u = (x - X) * sx + Src.X.
    double sx = op.Src.W / op.Rect.W, sy = op.Src.H / op.Rect.H;
    cairo_matrix_init(&m, sx, 0, 0, sy, op.Src.X - op.Rect.X * sx, op.Src.Y - op.Rect.Y * sy);
    cairo_pattern_set_matrix(p, &m);
    cairo_pattern_set_filter(p, CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, p);
    roundRect(cr, op.Rect, op.Radii);
    if (opacity(op) >= 1) {
      cairo_fill(cr);
    } else {
      cairo_save(cr);
      cairo_clip(cr);
      cairo_paint_with_alpha(cr, opacity(op));
      cairo_restore(cr);
    }
    cairo_pattern_destroy(p);
  }

  // Box sizes of three box blurs that stand for a Gaussian of deviation sigma.
  static int boxSize(double sigma) { return std::max(1, int(std::floor(sigma * 3 * std::sqrt(2 * M_PI) / 4 + 0.5))); }

  // Three box blurs along rows and then along columns of a w x h buffer of
  // `channels` bytes per pixel; beyond the edges the buffer repeats its edge.
  void boxBlur(uint8_t* data, int w, int h, int stride, int channels, int d) {
    int r = d / 2;
    std::vector<uint8_t>& line = line_;
    auto pass = [&](uint8_t* base, int n, int step) {
      line.resize(size_t(n) * channels);
      for (int c = 0; c < channels; c++) {
        for (int k = 0; k < 3; k++) {
          for (int i = 0; i < n; i++) line[size_t(i) * channels + c] = base[size_t(i) * step + c];
          int sum = 0;
          for (int j = -r; j <= r; j++) sum += line[size_t(std::clamp(j, 0, n - 1)) * channels + c];
          for (int i = 0; i < n; i++) {
            base[size_t(i) * step + c] = uint8_t((sum + (2 * r + 1) / 2) / (2 * r + 1));
            sum += line[size_t(std::min(i + r + 1, n - 1)) * channels + c] - line[size_t(std::max(i - r, 0)) * channels + c];
          }
        }
      }
    };
    for (int y = 0; y < h; y++) pass(data + size_t(y) * stride, w, channels);
    for (int x = 0; x < w; x++) pass(data + size_t(x) * channels, h, stride);
  }

  // A zeroed A8 surface of w x h over the scratch buffer.
  cairo_surface_t* scratchA8(int w, int h) {
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
    size_t n = size_t(stride) * h;
    if (scratch_.size() < n) scratch_.resize(n);
    std::fill(scratch_.begin(), scratch_.begin() + long(n), 0);
    return cairo_image_surface_create_for_data(scratch_.data(), CAIRO_FORMAT_A8, w, h, stride);
  }

  // The toolkit's shadow: shape() draws into a cleared A8 mask over box grown
  // by 3 sigma (its cairo_t already moved to frame coordinates), three box
  // blurs soften it, and clip() limits where the colour is laid through it.
  template <class Shape, class Clip>
  void blurredMask(cairo_t* cr, const scene::Op& op, const scene::Rect& box, Shape shape, Clip clip) {
    double sigma = op.Blur / 2;
    int margin = int(std::ceil(3 * sigma));
    int x0 = int(std::floor(box.X)) - margin, y0 = int(std::floor(box.Y)) - margin;
    int w = int(std::ceil(box.X + box.W)) + margin - x0, h = int(std::ceil(box.Y + box.H)) + margin - y0;
    cairo_surface_t* mask = scratchA8(w, h);
    cairo_t* m = cairo_create(mask);
    cairo_translate(m, -x0, -y0);
    shape(m);
    cairo_destroy(m);
    cairo_surface_flush(mask);
    if (sigma >= 0.5) {
      boxBlur(cairo_image_surface_get_data(mask), w, h, cairo_image_surface_get_stride(mask), 1, boxSize(sigma));
    }
    cairo_surface_mark_dirty(mask);
    cairo_save(cr);
    clip(x0, y0, w, h);
    source(cr, op.Color, opacity(op));
    cairo_mask_surface(cr, mask, x0, y0);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
  }

  void shadow(cairo_t* cr, const scene::Op& op) {
    if (op.Rect.Empty()) return;
    blurredMask(
        cr, op, op.Rect,
        [&](cairo_t* m) {
          roundRect(m, op.Rect, op.Radii);
          cairo_fill(m);
        },
        [&](int x0, int y0, int w, int h) {
          if (op.Cast.Empty()) return;
          cairo_rectangle(cr, x0, y0, w, h);
          roundRect(cr, op.Cast, op.CastRadii);
          cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
          cairo_clip(cr);
          cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        });
  }

  void insetShadow(cairo_t* cr, const scene::Op& op) {
    if (op.Cast.Empty()) return;
    blurredMask(
        cr, op, op.Cast,
        [&](cairo_t* m) {
          cairo_paint(m);
          if (op.Rect.Empty()) return;
          cairo_set_operator(m, CAIRO_OPERATOR_CLEAR);
          roundRect(m, op.Rect, op.Radii);
          cairo_fill(m);
        },
        [&](int, int, int, int) {
          roundRect(cr, op.Cast, op.CastRadii);
          cairo_clip(cr);
        });
  }

  // The frost effect: the backdrop behind the shape, blurred, under the tint.
  void effect(cairo_t* cr, const scene::Op& op) {
    if (op.Start < 0 || size_t(op.Start) >= f_.Scene.Effects.size() || op.Rect.Empty()) return;
    const scene::EffectOp& use = f_.Scene.Effects[size_t(op.Start)];
    if (!use.Effect || use.Effect->Name != "frost") fail("an effect other than frost");
    double sigma = use.Blur;
    int margin = int(std::ceil(3 * std::max(sigma, 0.0)));
    int fw = cairo_image_surface_get_width(target_), fh = cairo_image_surface_get_height(target_);
    int x0 = std::max(0, int(std::floor(op.Rect.X)) - margin), y0 = std::max(0, int(std::floor(op.Rect.Y)) - margin);
    int x1 = std::min(fw, int(std::ceil(op.Rect.X + op.Rect.W)) + margin);
    int y1 = std::min(fh, int(std::ceil(op.Rect.Y + op.Rect.H)) + margin);
    if (x1 <= x0 || y1 <= y0) return;
    int w = x1 - x0, h = y1 - y0, stride = w * 4;
    cairo_surface_flush(target_);
    const uint8_t* src = cairo_image_surface_get_data(target_);
    int srcStride = cairo_image_surface_get_stride(target_);
    if (back_.size() < size_t(stride) * h) back_.resize(size_t(stride) * h);
    for (int y = 0; y < h; y++) std::memcpy(&back_[size_t(y) * stride], src + size_t(y0 + y) * srcStride + x0 * 4, size_t(stride));
    if (sigma >= 0.5) boxBlur(back_.data(), w, h, stride, 4, boxSize(sigma));
    cairo_surface_t* blurred = cairo_image_surface_create_for_data(back_.data(), CAIRO_FORMAT_ARGB32, w, h, stride);
    const auto& t = use.Params[0];
    cairo_save(cr);
    roundRect(cr, op.Rect, op.Radii);
    cairo_clip(cr);
    cairo_set_source_surface(cr, blurred, x0, y0);
    cairo_paint_with_alpha(cr, opacity(op));
    cairo_set_source_rgba(cr, t[0], t[1], t[2], t[3] * opacity(op));
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(blurred);
  }

  const testsupport::SceneFile& f_;
  std::vector<int> runOf_;   // per op: its text run, or -1
  std::vector<int> pathOf_;  // per op: its path, or -1
  std::vector<std::vector<cairo_glyph_t>> runs_;
  std::map<const scene::Image*, cairo_surface_t*> images_;
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  cairo_font_face_t* font_ = nullptr;
  cairo_font_options_t* options_ = nullptr;
  cairo_surface_t* target_ = nullptr;
  cairo_t* flat_ = nullptr;  // where outlines are flattened before a projective map
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> back_;
  std::vector<uint8_t> line_;
};

}  // namespace bench
