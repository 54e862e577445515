// Bitmaps in the paint: fitting into a box and the image op that draws them.
#include <algorithm>

#include "qelo/ui/bitmap.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/svg.h"

namespace ui {

// The bitmap wins when a source holds both kinds, and a source with neither gives {0, 0}.
// coreImage takes a zero height as having no aspect, which also keeps it from dividing by zero.
std::pair<float, float> ImageSource::imageSize() const {
  if (bitmap_) return bitmap_->imageSize();
  if (svg_) return {svg_->w, svg_->h};
  return {0, 0};
}

node* coreImage(context& c, const ImageSource& src) {
  node* n = c.newElement(kindImage);
  n->image = src.bitmap();
  n->svg = src.svg();
  if (auto [w, h] = src.imageSize(); h > 0) n->aspect = w / h;
  return n;
}

// The first rectangle is the visible part of the picture in the box's units, the second the part
// of the picture it shows, as fractions of its sides. Covering a 100 x 100 box with 200 x 100
// gives scale 1 and x = -50, so a quarter is cut on the left and the source is {0.25, 0, 0.5, 1}.
std::pair<Rect, Rect> fitIn(Fit fit, Rect box, float iw, float ih) {
  if (fit == FitFill) return {box, Rect{0, 0, 1, 1}};
  float s = fitScale(fit, box.W, box.H, iw, ih);
  float dw = iw * s, dh = ih * s;
  float x = box.X + (box.W - dw) / 2, y = box.Y + (box.H - dh) / 2;
  float cx0 = std::max(x, box.X), cy0 = std::max(y, box.Y);
  float cx1 = std::min(x + dw, box.X + box.W), cy1 = std::min(y + dh, box.Y + box.H);
  Rect dest{cx0, cy0, 0, 0};
  if (cx0 < cx1 && cy0 < cy1) dest = Rect{cx0, cy0, cx1 - cx0, cy1 - cy0};
  return {dest, Rect{(cx0 - x) / dw, (cy0 - y) / dh, dest.W / dw, dest.H / dh}};
}

void Painter::drawBitmap(Bitmap* b, Rect box, Fit fit, std::array<float, 4> radius, bool gray) {
  auto [dest, src] = fitIn(fit, box, float(b->w), float(b->h));
  // Must come before src is used: an empty destination can come from a zero scale, whose fractions
  // are 0 / 0. The negated comparison also stops on NaN.
  if (!(dest.W > 0) || !(dest.H > 0)) return;
  // Picture pixels per device pixel, taken from the axis that is shrunk least so that the other
  // choice cannot cost it detail.
  float ratio = std::min(float(b->w) * src.W / (scale * dest.W), float(b->h) * src.H / (scale * dest.H));
  std::shared_ptr<scene::Image> level = b->smaller(ratio);
  scene::Op op;
  op.Kind = scene::KindImage;
  op.Rect = snap(dest);
  for (int i = 0; i < 4; ++i) op.Radii[i] = radius[i] * scale;
  op.Continuous = true;
  float lw = float(level->W), lh = float(level->H);
  // The fractions are scaled by the level's own sides, not the bitmap's, because the level may
  // have been halved.
  op.Src = scene::Rect{src.X * lw, src.Y * lh, src.W * lw, src.H * lh};
  op.Image = std::move(level);
  op.Grayscale = gray;
  op.Opacity = opacity;
  add(op);
}

void Painter::image(node* n) {
  if (n->svg) {
    drawSVG(n->svg.get(), contentBox(n), n->fit, n->radius, n->gray, resolvedText(n).color);
  } else if (n->image && n->image->w != 0 && n->image->h != 0) {
    drawBitmap(n->image.get(), contentBox(n), n->fit, n->radius, n->gray);
  }
}

void Painter::Image(const ImageSource& src, Rect r, Fit fit) {
  if (const std::shared_ptr<Bitmap>& b = src.bitmap()) {
    if (b->w > 0 && b->h > 0) drawBitmap(b.get(), r, fit, {}, false);
  } else if (const std::shared_ptr<const SVG>& s = src.svg()) {
    ui::Theme* th = Theme();
    drawSVG(s.get(), r, fit, {}, false, th ? th->Text : Color{});
  }
}

}  // namespace ui
