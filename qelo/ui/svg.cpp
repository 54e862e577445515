// SVG icons: the document rasterised in software into a coverage mask of the
// icon's exact device-pixel size (and rotation), kept in the glyph mask
// atlas and tinted per glyph.
#include "qelo/ui/svg.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "qelo/ui/engine.h"
#include "qelo/ui/key.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/theme.h"

namespace ui {

namespace {

// Incremented before use, so parsed documents get ids from 1 up and the default id 0 belongs to
// none of them. It is atomic so that parses on different threads still get distinct ids.
std::atomic<uint64_t> nextSVG{0};
// Largest side in device pixels, for icons and pictures alike: 4096 is drawn, 4097 is skipped.
constexpr int iconLimit = 4096;

}  // namespace

base::Result<std::shared_ptr<const SVG>> ParseSVG(std::string_view data) {
  base::Result<svg::Doc> doc = svg::Parse(data);
  if (!doc.ok()) return doc.error();
  auto s = std::make_shared<SVG>();
  s->doc = std::move(*doc);
  s->id = ++nextSVG;
  auto [w, h] = s->doc.Size();
  s->w = float(w);
  s->h = float(h);
  return std::shared_ptr<const SVG>(std::move(s));
}

// Panics with "ui: " in front of the parser's own text, so it suits documents that are known to
// parse.
std::shared_ptr<const SVG> MustParseSVG(std::string_view data) {
  base::Result<std::shared_ptr<const SVG>> s = ParseSVG(data);
  if (!s.ok()) base::Panic("ui: " + s.error().Text());
  return *s;
}

// The aspect is read before s is moved into the node. A null document or a zero height leaves the
// aspect unset instead of dividing by zero.
node* coreIcon(context& c, std::shared_ptr<const SVG> s) {
  node* n = c.newElement(kindIcon);
  if (s && s->h > 0) n->aspect = s->w / s->h;
  n->svg = std::move(s);
  return n;
}

// Returns a cleared view into the shared canvas, valid until the next call. A canvas that is too
// small is replaced rather than grown, which spares copying pixels that are wiped anyway.
svg::RGBA iconScratch::canvasFor(int w, int h) {
  size_t n = size_t(w) * size_t(h) * 4;
  if (canvas.capacity() < n) canvas = std::vector<uint8_t>(n);
  canvas.assign(n, 0);
  return svg::RGBA{canvas.data(), 4 * w, svg::Rect{0, 0, w, h}};
}

// Takes its input from job, since the atlas callback has no arguments. The result is a copy of the
// mask, so the scratch can serve the next icon at once.
text::Coverage iconScratch::rasterizeIcon() {
  svg::RGBA c = canvasFor(job.cw, job.ch);
  if (job.rotate != 0) {
    job.s->doc.DrawRotated(c, svg::Color{0, 0, 0, 255}, job.w, job.h, job.rotate);
  } else {
    job.s->doc.Draw(c, svg::Color{0, 0, 0, 255}, false);
  }
  size_t n = size_t(job.cw) * size_t(job.ch);
  if (mask.capacity() < n) mask = std::vector<uint8_t>(n);
  mask.resize(n);
  // Black as the current colour leaves every shape's coverage in alpha.
  for (size_t i = 0; i < n; ++i) mask[i] = canvas[4 * i + 3];
  return text::Coverage{job.cw, job.ch, std::vector<uint8_t>(mask.begin(), mask.begin() + ptrdiff_t(n))};
}

void Painter::Icon(const std::shared_ptr<const SVG>& s, Rect r, Color c) { drawIcon(s.get(), r, 0, c); }

void Painter::drawIcon(const SVG* s, Rect r, float rotate, Color c) {
  if (!s || c.A == 0 || !rt || !rt->text) return;
  // A turned icon reaches outside r, so the test is widened by more than its half diagonal.
  if (!visible(r, r.W + r.H)) return;
  scene::Rect d = snap(r);
  int pw = int(d.W), ph = int(d.H);
  if (pw < 1 || ph < 1 || pw > iconLimit || ph > iconLimit) return;
  // Brings the angle into 0 to 360 in steps of 1/16 degree so that near-equal angles share a mask:
  // -90 becomes 270, and 359.99 rounds up to 360, which the last step turns into 0.
  float a = std::fmod(rotate, 360.0f);
  if (a < 0) a += 360;
  a = std::round(a * 16) / 16;
  if (a == 360) a = 0;
  int cw = pw, ch = ph;
  if (a != 0) {
    double rad = double(a) * 3.14159265358979323846 / 180;
    double sa = std::abs(std::sin(rad)), ca = std::abs(std::cos(rad));
    // The bounding box of the turned icon plus a pixel on each side. The parity term keeps cw - pw
    // even, so the canvas is centred by whole pixels: 21 x 10 at 45 degrees needs 22 x 22, and the
    // canvas is 25 x 24.
    int rw = int(std::ceil(pw * ca + ph * sa)), rh = int(std::ceil(pw * sa + ph * ca));
    cw = rw + 2 + ((rw - pw) % 2 != 0 ? 1 : 0);
    ch = rh + 2 + ((rh - ph) % 2 != 0 ? 1 : 0);
  }
  // One tag byte, then id, width, height and angle: 1 + 8 + 4 + 4 + 4 = 21. The colour is left
  // out, so one mask serves every tint.
  char key[21];
  key[0] = 's';
  uint64_t id = s->id;
  uint32_t w32 = uint32_t(pw), h32 = uint32_t(ph), a32 = std::bit_cast<uint32_t>(a);
  for (int i = 0; i < 8; ++i) key[1 + i] = char(id >> (8 * i));
  for (int i = 0; i < 4; ++i) {
    key[9 + i] = char(w32 >> (8 * i));
    key[13 + i] = char(h32 >> (8 * i));
    key[17 + i] = char(a32 >> (8 * i));
  }
  uint64_t hash = stringHash(std::string_view(key, sizeof key), iconSeed());
  iconScratch& is = rt->icons;
  // Must be filled before Mask, whose callback reads it.
  is.job = iconJob{s, pw, ph, cw, ch, a};
  // An already bound callback is kept. The closure refers to the engine's scratch, not to this
  // call's icon.
  if (!is.draw) is.draw = [&is] { return is.rasterizeIcon(); };
  text::GlyphImage img = rt->text->Mask(hash, [&is] { return is.draw(); });
  // The job does not own the document, so the pointer is dropped once the mask exists.
  is.job.s = nullptr;
  if (!img.OK) return;
  Color shown = c;
  shown.A = alphaByte(c.A / 255.0f * opacity);
  // Steps back by half of what the canvas adds to the icon, so the turned shape stays centred on
  // the snapped box.
  scene::Glyph q = glyphQuad(img, d.X - float((cw - pw) / 2), d.Y - float((ch - ph) / 2), shown);
  int32_t index = int32_t(this->s->Glyphs.size());
  // The member s is the scene; the parameter s, which hides it, is the SVG.
  this->s->Glyphs.push_back(q);
  scene::Op op;
  op.Kind = scene::KindGlyphs;
  op.Start = index;
  op.End = index + 1;
  add(op);
}

}  // namespace ui

namespace ui {

namespace {

// Packs the key field by field, so padding bytes of the struct never reach the hash.
uint64_t pictureHash(const pictureKey& k) {
  char b[8 + 4 + 4 + 4 + 1];
  for (int i = 0; i < 8; ++i) b[i] = char(k.s >> (8 * i));
  for (int i = 0; i < 4; ++i) {
    b[8 + i] = char(uint32_t(k.w) >> (8 * i));
    b[12 + i] = char(uint32_t(k.h) >> (8 * i));
  }
  b[16] = char(k.color.R);
  b[17] = char(k.color.G);
  b[18] = char(k.color.B);
  b[19] = char(k.color.A);
  b[20] = k.stretch ? 1 : 0;
  return stringHash(std::string_view(b, sizeof b), iconSeed());
}

// The map holds untyped pointers; the cast relies on engine::picture storing nothing but
// ui::picture in it.
picture* pictureOf(const std::shared_ptr<void>& v) { return static_cast<picture*>(v.get()); }

size_t pictureBytes(const picture& p) { return size_t(p.key.w) * size_t(p.key.h) * 4; }

}  // namespace

// For a 10 x 10 image in a 40 x 20 box, mode 1 covers at 4, the default fits inside at 2, mode 3
// stops at 1 because it never enlarges, and mode 4 keeps the natural size. iw and ih must not be
// zero.
float fitScale(uint8_t fit, float w, float h, float iw, float ih) {
  switch (fit) {
    case 1: return std::max(w / iw, h / ih);
    case 2: return -1;
    case 3: return std::min(std::min(w / iw, h / ih), 1.0f);
    case 4: return 1;
    default: return std::min(w / iw, h / ih);
  }
}

std::shared_ptr<scene::Image> engine::picture(const pictureKey& key, const SVG& s) {
  auto& pics = svgs.pictures;
  uint64_t h = pictureHash(key);
  auto it = pics.find(h);
  // The hash only finds the slot; the full key decides, so a collision cannot show another
  // picture.
  if (it != pics.end() && pictureOf(it->second)->key == key) {
    svgs.used[h] = frame;
    pictureOf(it->second)->used = frame;
    return pictureOf(it->second)->img;
  }
  // Remembered as a bool because the loop below may erase the entry that it points to.
  const bool collides = it != pics.end();
  std::shared_ptr<scene::Image> img;
  // A raster of another colour not drawn in this frame gives its storage;
  // rasters of this colour at another size (a live resize) are dropped.
  for (auto p = pics.begin(); p != pics.end();) {
    const ui::picture& old = *pictureOf(p->second);
    // Rasters used in this frame are spared: ops already in the scene may point at them.
    bool sameDoc = old.key.s == key.s && old.key.stretch == key.stretch && old.used != frame;
    bool recycle = sameDoc && !img && old.key.w == key.w && old.key.h == key.h;
    bool stale = sameDoc && old.key.color == key.color;
    if (recycle || stale) {
      // Shares ownership before the entry is erased, so the pixels survive.
      if (recycle) img = old.img;
      svgs.used.erase(p->first);
      p = pics.erase(p);
    } else {
      ++p;
    }
  }
  if (collides) {  // an entry of another key under the same hash
    svgs.used.erase(h);
    pics.erase(h);
  }
  if (img) {
    std::fill(img->Pix.begin(), img->Pix.end(), 0);
  } else {
    img = std::make_shared<scene::Image>(key.w, key.h);
  }
  svg::RGBA view{img->Pix.data(), 4 * key.w, svg::Rect{0, 0, key.w, key.h}};
  s.doc.Draw(view, svg::Color{key.color.R, key.color.G, key.color.B, key.color.A}, key.stretch);
  // A recycled image keeps its identity, so its version has to tell that the pixels are new.
  img->Changed();
  auto rec = std::make_shared<ui::picture>(ui::picture{key, img, frame});
  pics[h] = rec;
  svgs.used[h] = frame;
  // Keep the rasters within the budget, oldest first, sparing this frame's.
  size_t total = 0;
  for (const auto& [k, v] : pics) total += pictureBytes(*pictureOf(v));
  while (total > pictureBudget) {
    auto victim = pics.end();
    for (auto p = pics.begin(); p != pics.end(); ++p) {
      const ui::picture& c = *pictureOf(p->second);
      if (c.used == frame) continue;
      if (victim == pics.end() || c.used < pictureOf(victim->second)->used) victim = p;
    }
    // Everything left belongs to this frame, so the total may stay over the budget.
    if (victim == pics.end()) break;
    total -= pictureBytes(*pictureOf(victim->second));
    svgs.used.erase(victim->first);
    pics.erase(victim);
  }
  return img;
}

void Painter::drawSVG(const SVG* s, Rect box, uint8_t fit, std::array<float, 4> radius, bool gray, Color current) {
  // Written as !(x > 0) so that NaN sizes are refused too; fitScale divides by both.
  if (!s || !(s->w > 0) || !(s->h > 0) || !rt) return;
  if (!visible(box, 0)) return;
  Rect r = box;
  float k = fitScale(fit, box.W, box.H, s->w, s->h);
  if (k >= 0) {
    float dw = s->w * k, dh = s->h * k;
    r = Rect{box.X + (box.W - dw) / 2, box.Y + (box.H - dh) / 2, dw, dh};
  }
  scene::Rect d = snap(r);
  int pw = int(d.W), ph = int(d.H);
  if (pw < 1 || ph < 1 || pw > iconLimit || ph > iconLimit) return;
  // A document without currentColor gets a zero colour here, so all tints share one raster.
  pictureKey key{s->id, pw, ph, s->doc.UsesCurrentColor() ? current.SRGB() : Color{}, fit == 2};
  scene::Op op;
  op.Kind = scene::KindImage;
  op.Continuous = true;
  op.Rect = d;
  for (int i = 0; i < 4; ++i) op.Radii[i] = radius[i] * scale;
  op.Image = rt->picture(key, *s);
  op.Src = {0, 0, float(pw), float(ph)};
  op.Grayscale = gray;
  op.Opacity = opacity;
  // Only these modes can overflow the box. A 10 x 10 image covering 40 x 20 is rastered at 40 x 40
  // from Y = -10; the cut keeps the box, and Src starts 10 pixels down.
  if (fit == 1 || fit == 4) {
    scene::Rect b = snap(box), cut = d.Intersect(b);
    if (cut.Empty()) cut = {cut.X, cut.Y, 0, 0};
    op.Rect = cut;
    op.Src = {cut.X - d.X, cut.Y - d.Y, cut.W, cut.H};
  }
  add(op);
}

}  // namespace ui
