/*
 * Reads a JSON scene description into a scene::Scene, with side tables for tests: op indexes by
 * ID, text runs and path shapes. ReadSceneFile parses the file, settles the scale and hands both
 * to sceneReader, which turns each described op into one scene op and scales lengths from points
 * to pixels. Text is rasterised by FreeType into the mask atlas while reading; paths merely
 * reserve their place there, and RedrawPaths fills in their coverage afterwards. The first error
 * ends the read and is returned with the file's path in front.
 */
#include "testsupport/scene_file.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <span>

#include "base/format.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/unicode.h"

namespace testsupport {

namespace {

// One flat record serves the different op kinds; a builder reads the members of its own kind and
// ignores the rest. Lengths are in points, except src, which is in image pixels.
struct fileOp {
  std::string Op, ID;
  std::vector<float> Rect;
  base::json::Value Radii;
  bool Continuous = false;
  std::string Color, Paint, Color2;
  std::vector<float> Gradient;
  base::json::Value Border;
  std::string BorderColor;
  bool Dashed = false;
  float Opacity = 0;
  float Blur = 0;
  std::vector<float> Cast;
  base::json::Value CastRadii;
  bool Inset = false;
  float X = 0, Y = 0, Size = 0;
  std::string Text;
  std::string Image;
  std::vector<float> Src;
  bool Grayscale = false;
  std::string D;
  bool EvenOdd = false;
  std::string Effect, Tint;
};
BASE_JSON_FIELDS(fileOp, (Op, "op"), (ID, "id"), (Rect, "rect"), (Radii, "radii"), (Continuous, "continuous"),
                 (Color, "color"), (Paint, "paint"), (Color2, "color2"), (Gradient, "gradient"), (Border, "border"),
                 (BorderColor, "borderColor"), (Dashed, "dashed"), (Opacity, "opacity"), (Blur, "blur"),
                 (Cast, "cast"), (CastRadii, "castRadii"), (Inset, "inset"), (X, "x"), (Y, "y"), (Size, "size"),
                 (Text, "text"), (Image, "image"), (Src, "src"), (Grayscale, "grayscale"), (D, "d"),
                 (EvenOdd, "evenOdd"), (Effect, "effect"), (Tint, "tint"));

struct fileScene {
  // A scale of 0 or less becomes 1, unless the caller of ReadSceneFile passes a positive one,
  // which wins over the file's.
  float Width = 0, Height = 0, Scale = 0;
  std::string Clear;
  std::map<std::string, std::string> Images;
  std::vector<fileOp> Ops;
};
BASE_JSON_FIELDS(fileScene, (Width, "width"), (Height, "height"), (Scale, "scale"), (Clear, "clear"),
                 (Images, "images"), (Ops, "ops"));

// Blends the tint over the backdrop: with tint alpha 0.25, a tint channel of 0 and a backdrop
// channel of 0.8, the result is 0.8 * 0.75 = 0.6. The output is opaque, and without a backdrop
// image the tint lies over black.
class frost : public scene::EffectPixels {
 public:
  void Begin(const scene::EffectOp& op, const scene::Rect&, const scene::Radii&) override { tint_ = op.Params[0]; }
  std::array<float, 4> Color(float x, float y, const scene::BackdropImage* b) override {
    std::array<float, 3> back = b ? b->Sample(x, y) : std::array<float, 3>{};
    float a = tint_[3];
    return {back[0] * (1 - a) + tint_[0] * a, back[1] * (1 - a) + tint_[1] * a, back[2] * (1 - a) + tint_[2] * a,
            1};
  }

 private:
  std::array<float, 4> tint_{};
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty text gives the default colour rather than an error, so a missing key is accepted. For
// #2860c8 the loop reads the pairs at 1, 3 and 5 into v[0] to v[2] as 40, 96 and 200, and alpha
// stays 255.
base::Result<scene::Color> parseColor(const std::string& text) {
  if (text.empty()) return scene::Color{};
  if (text[0] != '#' || (text.size() != 7 && text.size() != 9)) {
    return base::Errorf("colour %q is not #rrggbb or #rrggbbaa", text);
  }
  uint8_t v[4] = {0, 0, 0, 255};
  for (size_t i = 1; i < text.size(); i += 2) {
    int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return base::Errorf("colour %q is not #rrggbb or #rrggbbaa", text);
    v[i / 2] = uint8_t(hi * 16 + lo);
  }
  return scene::Color{v[0], v[1], v[2], v[3]};
}

// A number or four numbers; absent is four zeros.
base::Result<std::array<float, 4>> parseFour(const base::json::Value& v, float scale, const char* what) {
  if (v.IsNull()) return std::array<float, 4>{};
  if (v.IsNumber()) {
    float f = float(v.AsDouble()) * scale;
    return std::array<float, 4>{f, f, f, f};
  }
  if (v.IsArray() && v.AsArray().size() == 4) {
    std::array<float, 4> out{};
    for (size_t i = 0; i < 4; i++) {
      // Leaving the loop early lands on the error below.
      if (!v.AsArray()[i].IsNumber()) break;
      out[i] = float(v.AsArray()[i].AsDouble()) * scale;
      if (i == 3) return out;
    }
  }
  return base::Errorf("%s needs a number or four numbers", what);
}

base::Result<scene::Rect> parseRect(const std::vector<float>& v, float scale, const char* what) {
  if (v.size() != 4) return base::Errorf("%s needs four numbers", what);
  return scene::Rect{v[0] * scale, v[1] * scale, v[2] * scale, v[3] * scale};
}

// Path data: absolute M, L, Q, C and Z with numbers apart by spaces or commas.
base::Result<std::vector<PathStep>> parsePath(const std::string& d, float scale) {
  // Steps keep the order of the text, with coordinates already in pixels: at scale 2, M10,20 gives
  // P[0] = 20 and P[1] = 40. A command letter is needed before each group of numbers, so "M 0 0 5
  // 5" fails at the first 5.
  std::vector<PathStep> steps;
  size_t i = 0;
  auto skip = [&] {
    while (i < d.size() && (d[i] == ' ' || d[i] == ',' || d[i] == '\n' || d[i] == '\t')) i++;
  };
  auto number = [&]() -> std::optional<float> {
    skip();
    const char* start = d.c_str() + i;
    char* end = nullptr;
    float f = std::strtof(start, &end);
    if (end == start) return std::nullopt;
    i += size_t(end - start);
    return f * scale;
  };
  for (skip(); i < d.size(); skip()) {
    PathStep s{.Verb = d[i++]};
    int n = 0;
    switch (s.Verb) {
      case 'M': case 'L': n = 2; break;
      case 'Q': n = 4; break;
      case 'C': n = 6; break;
      case 'Z': break;
      default: return base::Errorf("path command %q is not one of M L Q C Z", std::string(1, s.Verb));
    }
    for (int k = 0; k < n; k++) {
      std::optional<float> f = number();
      if (!f) return base::Errorf("path command %s needs %d numbers", std::string(1, s.Verb), n);
      s.P[k] = *f;
    }
    steps.push_back(s);
  }
  return steps;
}

struct cachedGlyph {
  scene::Point at;
  int w = 0, h = 0, left = 0, top = 0;
  float advance = 0;
};

}  // namespace

std::shared_ptr<scene::Effect> FrostEffect() {
  auto fx = std::make_shared<scene::Effect>();
  fx->Name = "frost";
  fx->Backdrop = true;
  // A new frost per call, so the tint stored by Begin belongs to one object.
  fx->Pixels = [] { return std::make_shared<frost>(); };
  return fx;
}

// Builds the SceneFile for one read. It appends to vectors whose sizes serve as indexes, so an op,
// glyph or effect index is taken before the matching push_back. The SceneFile is borrowed and must
// outlive the reader.
class sceneReader {
 public:
  sceneReader(SceneFile* out, std::string dir, float scale) : f_(out), dir_(std::move(dir)), scale_(scale) {}
  // The face belongs to the library, so it is released first; both stay null when the scene has no
  // text.
  ~sceneReader() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }

  base::Error read(const fileScene& in) {
    scene::Scene& s = f_->Scene;
    base::Result<scene::Color> clear = parseColor(in.Clear);
    if (!clear.ok()) return base::Errorf("clear: %w", clear.error());
    s.Reset(int(std::lround(in.Width * scale_)), int(std::lround(in.Height * scale_)), *clear);
    s.Scale = scale_;
    if (s.Width <= 0 || s.Height <= 0) return base::Errorf("the frame of %vx%v points is empty", in.Width, in.Height);
    // Images load before the ops, since image ops look them up by name. File names are relative to
    // the scene file's directory.
    for (const auto& [name, file] : in.Images) {
      base::Result<RGBAImage> png = ReadPNG(base::fs::Join(dir_, file));
      if (!png.ok()) return base::Errorf("image %s: %w", name, png.error());
      scene::Picture pic{.Format = scene::PixelFormat::NRGBA, .Bounds = scene::Pixels(0, 0, png->W, png->H),
                         .Stride = png->W * 4, .Pix = std::move(png->Pix)};
      images_[name] = scene::NewImage(std::move(pic));
    }
    for (size_t i = 0; i < in.Ops.size(); i++) {
      if (base::Error err = op(in.Ops[i])) return base::Errorf("op %d (%s): %w", int(i), in.Ops[i].Op, err);
    }
    return {};
  }

 private:
  base::Error op(const fileOp& in) {
    scene::Op o;
    // The index this op will get. It holds for text and paths too, because each of them pushes
    // exactly one op.
    if (!in.ID.empty()) f_->IDs[in.ID] = f_->Scene.Ops.size();
    base::Result<scene::Color> color = parseColor(in.Color);
    if (!color.ok()) return color.error();
    o.Color = *color;
    o.Opacity = in.Opacity;
    // Text and paths need no rect and build their own op, so they leave before the rect is
    // required.
    if (in.Op == "text") return text(in, o.Color);
    if (in.Op == "path") return path(in, o.Color);
    if (in.Op == "pop") {
      o.Kind = scene::KindPopClip;
      f_->Scene.Ops.push_back(o);
      return {};
    }
    base::Result<scene::Rect> rect = parseRect(in.Rect, scale_, "rect");
    if (!rect.ok()) return rect.error();
    o.Rect = *rect;
    base::Result<std::array<float, 4>> radii = parseFour(in.Radii, scale_, "radii");
    if (!radii.ok()) return radii.error();
    o.Radii = *radii;
    o.Continuous = in.Continuous;
    base::Error err;
    if (in.Op == "fill") err = fill(in, o);
    else if (in.Op == "shadow") err = shadow(in, o);
    else if (in.Op == "image") err = image(in, o);
    else if (in.Op == "effect") err = effect(in, o);
    else if (in.Op == "clip") o.Kind = scene::KindPushClip;
    else if (in.Op == "hole") o.Kind = scene::KindHole;
    else return base::Errorf("unknown op %q", in.Op);
    if (err) return err;
    f_->Scene.Ops.push_back(std::move(o));
    return {};
  }

  base::Error fill(const fileOp& in, scene::Op& o) {
    o.Kind = scene::KindFill;
    static const std::map<std::string, scene::Paint> paints = {
        {"", scene::PaintSolid}, {"solid", scene::PaintSolid}, {"gradient", scene::PaintGradient},
        {"oklab", scene::PaintOklab}, {"stripes", scene::PaintStripes}};
    auto p = paints.find(in.Paint);
    if (p == paints.end()) return base::Errorf("unknown paint %q", in.Paint);
    o.Paint = p->second;
    base::Result<scene::Color> c2 = parseColor(in.Color2);
    if (!c2.ok()) return c2.error();
    o.Color2 = *c2;
    if (o.Paint != scene::PaintSolid) {
      if (in.Gradient.size() != 4) return base::NewError("gradient needs four numbers");
      // Stripes give a unit direction first; only their width and period are lengths.
      float ds = o.Paint == scene::PaintStripes ? 1 : scale_;
      // At scale 2, the numbers 0,1,4,8 become 0,1,8,16 for stripes and 0,2,8,16 for a gradient.
      o.Gradient = {in.Gradient[0] * ds, in.Gradient[1] * ds, in.Gradient[2] * scale_, in.Gradient[3] * scale_};
    }
    base::Result<std::array<float, 4>> border = parseFour(in.Border, scale_, "border");
    if (!border.ok()) return border.error();
    o.Border = *border;
    base::Result<scene::Color> bc = parseColor(in.BorderColor);
    if (!bc.ok()) return bc.error();
    o.BorderColor = *bc;
    o.Dashed = in.Dashed;
    return {};
  }

  base::Error shadow(const fileOp& in, scene::Op& o) {
    o.Kind = scene::KindShadow;
    o.Blur = in.Blur * scale_;
    o.Inset = in.Inset;
    if (!in.Cast.empty()) {
      base::Result<scene::Rect> cast = parseRect(in.Cast, scale_, "cast");
      if (!cast.ok()) return cast.error();
      o.Cast = *cast;
    }
    base::Result<std::array<float, 4>> radii = parseFour(in.CastRadii, scale_, "castRadii");
    if (!radii.ok()) return radii.error();
    o.CastRadii = *radii;
    return {};
  }

  base::Error image(const fileOp& in, scene::Op& o) {
    o.Kind = scene::KindImage;
    auto img = images_.find(in.Image);
    if (img == images_.end()) return base::Errorf("no image %q", in.Image);
    o.Image = img->second;
    o.Grayscale = in.Grayscale;
    if (in.Src.empty()) {
      o.Src = {0, 0, float(o.Image->W), float(o.Image->H)};
    } else {
      // Source rects address image pixels, so the scene scale does not apply.
      base::Result<scene::Rect> src = parseRect(in.Src, 1, "src");
      if (!src.ok()) return src.error();
      o.Src = *src;
    }
    return {};
  }

  base::Error effect(const fileOp& in, scene::Op& o) {
    if (in.Effect != "frost") return base::Errorf("unknown effect %q", in.Effect);
    if (!frost_) frost_ = FrostEffect();
    base::Result<scene::Color> tint = parseColor(in.Tint);
    if (!tint.ok()) return tint.error();
    scene::EffectOp use{.Effect = frost_, .Blur = in.Blur * scale_};
    use.Params[0] = {tint->R / 255.0f, tint->G / 255.0f, tint->B / 255.0f, tint->A / 255.0f};
    o.Kind = scene::KindEffect;
    // For an effect op, Start is the index into Scene.Effects, so it is read before the push.
    o.Start = int32_t(f_->Scene.Effects.size());
    f_->Scene.Effects.push_back(std::move(use));
    return {};
  }

  // Lays the text out on one line without kerning: pen keeps the fractional position while glyphs
  // are placed at the nearest whole pixel. From pen 10.4 with an advance of 7.3, the first glyph
  // lands at 10 and the next, from 17.7, at 18. The same positions go into a TextRun.
  base::Error text(const fileOp& in, scene::Color color) {
    if (base::Error err = openFont()) return err;
    float px = in.Size * scale_;
    if (!(px > 0)) return base::NewError("text needs a size above 0");
    // Sizes are in 1/64 point, and at 72 dpi a point is a pixel: 32 pixels are passed as 2048. The
    // size stays set on the face, and glyph relies on it.
    if (FT_Set_Char_Size(face_, 0, FT_F26Dot6(std::lround(px * 64)), 72, 72)) {
      return base::Errorf("cannot set the font size %v", px);
    }
    scene::Scene& s = f_->Scene;
    TextRun run{.Op = s.Ops.size(), .Size = px, .Color = color};
    // Start and End bound a half-open range of Scene.Glyphs. Text with no visible glyph, such as
    // spaces, still gets an op, with an empty range.
    scene::Op o{.Kind = scene::KindGlyphs, .Start = int32_t(s.Glyphs.size())};
    float pen = in.X * scale_;
    int baseline = int(std::lround(in.Y * scale_));
    for (size_t i = 0; i < in.Text.size();) {
      base::DecodedRune r = base::DecodeRune(std::string_view(in.Text).substr(i));
      i += size_t(r.width);
      uint32_t index = FT_Get_Char_Index(face_, FT_ULong(r.rune));
      base::Result<cachedGlyph> g = glyph(px, index);
      if (!g.ok()) return g.error();
      int x = int(std::lround(pen));
      if (g->w > 0 && g->h > 0) {
        // The bitmap's top counts upward from the baseline while Y grows downward: baseline 40 and
        // top 12 give Y 28.
        s.Glyphs.push_back({.X = float(x + g->left), .Y = float(baseline - g->top), .W = float(g->w),
                            .H = float(g->h), .U = uint16_t(g->at.X), .V = uint16_t(g->at.Y),
                            .UW = uint16_t(g->w), .VH = uint16_t(g->h), .Color = color});
        run.Glyphs.push_back({index, x, baseline});
      }
      pen += g->advance;
    }
    o.End = int32_t(s.Glyphs.size());
    s.Ops.push_back(o);
    f_->Runs.push_back(std::move(run));
    return {};
  }

  // Renders a glyph once per size and index, then serves it from the cache, so repeated letters
  // share one atlas place. The face must already be set to px, because px is merely part of the
  // key here.
  base::Result<cachedGlyph> glyph(float px, uint32_t index) {
    auto key = std::make_pair(px, index);
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;
    if (FT_Load_Glyph(face_, index, FT_LOAD_NO_HINTING | FT_LOAD_RENDER)) {
      return base::Errorf("cannot load glyph %d", int(index));
    }
    const FT_GlyphSlot slot = face_->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    cachedGlyph g{.w = int(bm.width), .h = int(bm.rows), .left = slot->bitmap_left, .top = slot->bitmap_top,
                  .advance = float(slot->advance.x) / 64};
    if (g.w > 0 && g.h > 0) {
      base::Result<scene::Point> at = place(g.w, g.h);
      if (!at.ok()) return at.error();
      g.at = *at;
      int pitch = std::abs(bm.pitch);
      // FreeType overwrites the slot's bitmap on the next load, so its pixels go to the atlas now.
      mask()->Put(g.at.X, g.at.Y, g.w, g.h, std::span<const uint8_t>(bm.buffer, size_t(pitch) * g.h), pitch);
    }
    glyphs_[key] = g;
    return g;
  }

  // Reserves an atlas place for the path's bounding box and emits one glyph quad that shows it;
  // RedrawPaths draws the coverage later.
  base::Error path(const fileOp& in, scene::Color color) {
    base::Result<std::vector<PathStep>> steps = parsePath(in.D, scale_);
    if (!steps.ok()) return steps.error();
    // Control points count as well: a Bezier curve stays inside the hull of its points, so the box
    // may be larger than the curve but does not cut it. The start values are reversed so that a
    // path without points fails the area test below.
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const PathStep& st : *steps) {
      int n = st.Verb == 'C' ? 6 : st.Verb == 'Q' ? 4 : st.Verb == 'Z' ? 0 : 2;
      for (int k = 0; k < n; k += 2) {
        x0 = std::min(x0, st.P[k]), x1 = std::max(x1, st.P[k]);
        y0 = std::min(y0, st.P[k + 1]), y1 = std::max(y1, st.P[k + 1]);
      }
    }
    if (!(x0 < x1) || !(y0 < y1)) return base::NewError("the path covers no area");
    PathShape p{.Op = f_->Scene.Ops.size(), .Steps = std::move(*steps), .EvenOdd = in.EvenOdd, .Color = color};
    // Rounded outwards: x from 1.2 to 4.6 gives a frame from 1 to 5, four pixels wide.
    p.Frame = scene::Pixels(scene::FloorInt(x0), scene::FloorInt(y0), scene::CeilInt(x1), scene::CeilInt(y1));
    base::Result<scene::Point> at = place(p.Frame.Dx(), p.Frame.Dy());
    if (!at.ok()) return at.error();
    p.At = *at;
    scene::Scene& s = f_->Scene;
    s.Ops.push_back({.Kind = scene::KindGlyphs, .Start = int32_t(s.Glyphs.size()),
                     .End = int32_t(s.Glyphs.size() + 1)});
    s.Glyphs.push_back({.X = float(p.Frame.Min.X), .Y = float(p.Frame.Min.Y), .W = float(p.Frame.Dx()),
                        .H = float(p.Frame.Dy()), .U = uint16_t(p.At.X), .V = uint16_t(p.At.Y),
                        .UW = uint16_t(p.Frame.Dx()), .VH = uint16_t(p.Frame.Dy()), .Color = color});
    f_->Paths.push_back(std::move(p));
    return {};
  }

  // A lasting place in the mask atlas, growing it when full.
  base::Result<scene::Point> place(int w, int h) {
    // Ends with a place or when Grow refuses. Places handed out earlier are still held in quads,
    // Paths and glyphs_ after a grow, so they have to stay valid.
    for (;;) {
      if (std::optional<scene::Point> at = mask()->Alloc(w, h)) return *at;
      if (!mask()->Grow()) return base::Errorf("the mask atlas has no room for %dx%d pixels", w, h);
    }
  }

  const std::shared_ptr<scene::Atlas>& mask() {
    // Made on first need, so reading a scene without text or paths creates no mask atlas.
    if (!f_->Scene.MaskAtlas) f_->Scene.MaskAtlas = scene::NewAtlas(1, 1024, 1024);
    return f_->Scene.MaskAtlas;
  }

  base::Error openFont() {
    if (face_) return {};
    if (FT_Init_FreeType(&lib_)) return base::NewError("cannot start FreeType");
    if (FT_New_Face(lib_, kSceneFont, 0, &face_)) return base::Errorf("cannot open the font %s", kSceneFont);
    return {};
  }

  SceneFile* f_;
  std::string dir_;
  float scale_;
  std::map<std::string, std::shared_ptr<scene::Image>> images_;
  std::shared_ptr<scene::Effect> frost_;
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  std::map<std::pair<float, uint32_t>, cachedGlyph> glyphs_;
};

// Rasterises the paths into the places reserved by sceneReader::path. It can run again, since it
// changes neither the steps nor their places.
void SceneFile::RedrawPaths() {
  for (const PathShape& p : Paths) {
    int w = p.Frame.Dx(), h = p.Frame.Dy();
    // Steps hold scene pixels, while the rasteriser works from the shape's own corner: with Min.X
    // 30, a point at 32.5 is drawn at 2.5.
    float ox = float(p.Frame.Min.X), oy = float(p.Frame.Min.Y);
    z_.Reset(w, h);
    for (const PathStep& s : p.Steps) {
      const auto& q = s.P;
      switch (s.Verb) {
        case 'M': z_.MoveTo(q[0] - ox, q[1] - oy); break;
        case 'L': z_.LineTo(q[0] - ox, q[1] - oy); break;
        case 'Q': z_.QuadTo(q[0] - ox, q[1] - oy, q[2] - ox, q[3] - oy); break;
        case 'C': z_.CubeTo(q[0] - ox, q[1] - oy, q[2] - ox, q[3] - oy, q[4] - ox, q[5] - oy); break;
        default: z_.ClosePath(); break;
      }
    }
    size_t n = size_t(w) * size_t(h);
    // The buffer grows but does not shrink, so the span is cut to this shape's n bytes.
    if (mask_.size() < n) mask_.resize(n);
    std::span<uint8_t> m(mask_.data(), n);
    if (p.EvenOdd) z_.MaskEvenOdd(m, w);
    else z_.Mask(m, w);
    Scene.MaskAtlas->Put(p.At.X, p.At.Y, w, h, m, w);
  }
}

base::Result<std::unique_ptr<SceneFile>> ReadSceneFile(const std::string& path, float scale) {
  base::Result<std::string> text = base::fs::ReadFile(path);
  if (!text.ok()) return base::Errorf("scene %s: %w", path, text.error());
  fileScene in;
  if (base::Error err = base::json::Unmarshal(*text, in)) return base::Errorf("scene %s: %w", path, err);
  if (scale > 0) in.Scale = scale;
  if (in.Scale <= 0) in.Scale = 1;
  auto f = std::make_unique<SceneFile>();
  {
    // The inner scope closes the font as soon as reading ends; RedrawPaths needs just the
    // SceneFile.
    sceneReader r(f.get(), base::fs::Dir(path), in.Scale);
    if (base::Error err = r.read(in)) return base::Errorf("scene %s: %w", path, err);
  }
  f->RedrawPaths();
  return f;
}

// Turns premultiplied BGRA rows into straight-alpha RGBA. The stride is in bytes and may exceed w
// * 4; the output has no padding.
RGBAImage FromBGRA(const uint8_t* pix, int w, int h, int stride) {
  RGBAImage out{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4)};
  for (int y = 0; y < h; y++) {
    const uint8_t* src = pix + int64_t(y) * stride;
    uint8_t* dst = out.Pix.data() + int64_t(y) * w * 4;
    for (int x = 0; x < w; x++, src += 4, dst += 4) {
      int a = src[3];
      // Fully transparent pixels stay at the zeros the vector began with, which also avoids
      // dividing by zero.
      if (a == 0) continue;
      // Index 2 - c swaps blue and red. Adding a / 2 rounds to nearest: 64 at alpha 128 gives
      // (16320 + 64) / 128 = 128. The cap at 255 catches a channel larger than its alpha.
      for (int c = 0; c < 3; c++) dst[c] = uint8_t(std::min(255, (src[2 - c] * 255 + a / 2) / a));
      dst[3] = uint8_t(a);
    }
  }
  return out;
}

}  // namespace testsupport
