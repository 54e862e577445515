// ui::Painter: the drawing context of one window's paint pass. The element
// walk fills the frame's display list through it, and drawing callbacks and
// materials receive it to draw in an element's box. Everything taken is in
// window points; ops come out in device pixels.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "base/time.h"
#include "qelo/internal/scene/scene.h"
#include "qelo/internal/text/text.h"
#include "qelo/ui/color.h"
#include "qelo/ui/path.h"
#include "qelo/ui/types.h"

namespace ui {

struct engine;
struct node;
struct Theme;
class Painter;
class SVG;
class ImageSource;
class TextLayout;

// An element's opaque box, and how many holes were punched before it: only
// later holes can show through it.
struct opaqueBox {
  Rect r;
  int64_t holes = 0;
};

// An object that paints an element's background with the painter.
class Material {
 public:
  virtual ~Material() = default;
  virtual void PaintMaterial(Painter& p, Rect r, std::array<float, 4> radii) = 0;
};

class Element;
// A material that is first asked for the material of a given element.
class MaterialBuilder : public Material {
 public:
  virtual std::shared_ptr<Material> BuildMaterial(const Element& e) = 0;
};
// The same, for code that holds the node.
class nodeMaterialBuilder : public Material {
 public:
  virtual std::shared_ptr<Material> BuildMaterial(node* n) = 0;
};

// A pre-shaped glyph for Painter::Glyphs.
struct Glyph {
  int64_t Cluster = 0, Runes = 0;
  float X = 0, Advance = 0;
  std::shared_ptr<const text::Font> font;
  uint32_t id = 0;
  bool thick = false, flat = false;
};

// Rich-text paint data: spans and their layout styles, in the same order.
struct spanPaint {
  std::vector<Span> spans;
  std::vector<text::Span> styles;

  // The span holding a code point, or -1.
  int64_t at(int64_t cluster) const;
  Color color(int64_t span, Color def) const;
  // Calls fn(span, first, end, x0, x1) for each maximal run of a line's
  // glyphs in one span; x in layout points.
  void runs(const text::Line& l, const std::function<void(int64_t, int64_t, int64_t, float, float)>& fn) const;
};

// The five values that decorate text.
struct decoStyle {
  bool underline = false, wavy = false, strike = false;
  Color color;
  float thickness = 0;
};

// What text editing supplies to text painting: a text element's spans and
// its visible selection. Text editing installs them; tests install doubles.
struct editingHooks {
  std::function<const spanPaint*(node*)> spans;
  std::function<bool(engine&, node*, text::Range&)> selection;
};
editingHooks& textEditing();

// Glyphs of one font that the text engine may draw as one image, and the
// quads of the text being painted, kept for reuse from text to text.
struct glyphRun {
  const text::Font* font = nullptr;
  text::Shade shade = 0;
  std::vector<uint32_t> ids;
  std::vector<float> pens;
  std::vector<scene::Glyph> glyphs;
  text::GlyphImage last;
  // The text's quads, appended to the scene after its decorations.
  std::vector<scene::Glyph> quads;

  void add(Painter& p, uint32_t id, const text::GlyphImage& img, const scene::Glyph& q, float pen,
           text::Shade shade, const text::Font* font, std::vector<scene::Glyph>& out);
  void flush(Painter& p, float baseline, std::vector<scene::Glyph>& out);
};

class Painter {
 public:
  engine* rt = nullptr;
  scene::Scene* s = nullptr;
  float scale = 1;
  float opacity = 1;
  Rect clip;
  scene::Affine transform;
  node* inline_ = nullptr;  // the text element whose text is being painted
  bool opaque = false;
  std::vector<opaqueBox> under;
  std::vector<Rect> holes;
  // Decoration strokes of the line being painted, kept from frame to frame.
  std::vector<text::Stroke> strokes;

  // Public drawing operations for callbacks and materials.
  void Fill(Rect r, Color c, float radius);
  void Stroke(Rect r, Color c, float radius, float width);
  void StrokeDashed(Rect r, Color c, float radius, float width);
  void FillGradient(Rect r, const LinearGradient& g, float radius);
  void Shadow(Rect r, float radius, float x, float y, float blur, float spread, Color c);
  void Line(float x0, float y0, float x1, float y1, float width, Color c);
  void FocusRing(Rect r, std::array<float, 4> radii);
  ui::Theme* Theme() const;
  std::pair<std::array<float, 4>, std::array<float, 4>> EffectColor(Color c);
  void Effect(const std::shared_ptr<scene::Effect>& e, Rect r, std::array<float, 4> radii, float blur,
              const std::array<std::array<float, 4>, 5>& params);
  // Draws what fn draws clipped to r with rounded corners.
  void Clip(Rect r, float radius, const std::function<void()>& fn);
  base::Time Now() const;
  void AnimationFrame();
  void After(base::Duration d);

  // The element walk.
  void element(node* n);
  void add(scene::Op op);
  scene::Rect snap(Rect r) const;
  bool visible(Rect r, float margin) const;
  bool covered(Rect r) const;
  void pushClip(Rect r, std::array<float, 4> radii);
  void popClip();
  void debug(node* n);
  bool inlineTransforms() const;
  scene::Affine inlineTransform(int64_t i) const;
  bool inlineVisible(node* n) const;

  // Box layers.
  std::array<float, 4> borders(std::array<float, 4> b) const;
  void fill(Rect r, std::array<float, 4> radii, Color c, Color borderC, float width);
  void background(Rect r, node* n, bool withBorder);
  void border(Rect r, node* n);
  void gradient(const LinearGradient& g, scene::Op* op) const;
  void dividers(node* n);
  void divider(float pos, bool vertical, float from, float to, float width, Color c);
  void shadow(Rect r, std::array<float, 4> radii, const ui::shadow& sh);
  void insetShadow(Rect r, std::array<float, 4> radii, std::array<float, 4> borderW, const ui::shadow& sh);

  // Wide colours.
  uint16_t wide(const Color& color, const Color& color2, const Color& border);
  uint16_t glyphWide(const Color& c);
  // A quad showing the whole of img's atlas rectangle at (x, y) in colour c.
  scene::Glyph glyphQuad(const text::GlyphImage& img, float x, float y, const Color& c);
  uint16_t addWide(const scene::WideColors& w);

  // Text.
  void textLayout(Color c, const textStyle& st, text::Layout* l, float x, float y, const spanPaint* spans);
  void textBackgrounds(text::Layout* l, float x, float y, const spanPaint* spans, const textStyle& st);
  void textForeground(text::Layout* l, float x, float y, const spanPaint* spans, Color c, const textStyle& st);
  void decorations(text::Layout* l, int64_t line, int64_t i, int64_t j, float x, float y, const decoStyle& d,
                   Color c);
  void decorationRun(text::Layout* l, int64_t line, int64_t i, int64_t j, float x, float y, const decoStyle& d,
                     Color c);
  void wave(Color c, float x0, float x1, float y, float th);

  // Bitmaps.
  void Image(const ImageSource& src, Rect r, Fit fit);
  void drawBitmap(Bitmap* b, Rect box, Fit fit, std::array<float, 4> radius, bool gray);

  // Icons.
  void Icon(const std::shared_ptr<const SVG>& s, Rect r, Color c);
  void drawIcon(const SVG* s, Rect r, float rotate, Color c);
  void drawSVG(const SVG* s, Rect box, uint8_t fit, std::array<float, 4> radius, bool gray, Color current);

  // Paths.
  void FillPath(const Path& path, Color c);
  void FillPathGradient(const Path& path, const LinearGradient& g);
  void StrokePath(const Path& path, float width, Color c);
  void StrokePathGradient(const Path& path, float width, const LinearGradient& g);
  void drawPath(flatPath& f, float width, const LinearGradient* g, Color c);
  void Glyphs(const std::vector<ui::Glyph>& glyphs, float x, float y, Color c);
  float Scale() const { return scale; }
  void Text(float x, float y, const std::string& s, float size, Color c);
  // Rich text: the spans laid out as one text at a width and painted with
  // its top left at (x, y); both answer the laid-out width and height, and
  // share the window's measurement cache (richtext.cpp).
  std::pair<float, float> RichText(float x, float y, float width, std::span<const Span> spans);
  std::pair<float, float> RichText(float x, float y, float width, std::initializer_list<Span> spans);
  std::pair<float, float> MeasureText(float width, std::span<const Span> spans);
  std::pair<float, float> MeasureText(float width, std::initializer_list<Span> spans);
  // A layout made for custom drawing, top left at (x, y); null paints nothing.
  void TextLayout(const ui::TextLayout* t, float x, float y, Color c);
  // The span paint of the text element being painted, kept for reuse.
  spanPaint spanScratch;

  // What later layers paint; each answers whether it painted.
  void image(node* n);
  void hole(node* n);
  bool scrollbars(node* n);
  bool contentText(node* n, float x, float y, const spanPaint* spans, const textStyle& st);
  bool contentImage(node* n);
  bool contentIcon(node* n, Rect box, Color c);
  void paintInline(node* n);
  void paintInput(node* n);
  void animateColors(node* n);
};

// The image of an element being dragged, over everything.
void paintDrag(Painter& p, float w, float h);
// How many rows a virtualised list container has.
int64_t listRows(const node* n);

// The box inside border and padding.
Rect contentBox(const node* n);

}  // namespace ui
