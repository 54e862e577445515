/*
 * Paints laid-out text onto a white canvas in two stages. Glyph images are first requested and
 * their canvas positions recorded, with the whole pass repeated when the atlases run full; only
 * then are pixels read from the atlases and blended. Underline strokes go on top of the glyphs. A
 * picture of refused size returns before BeginFrame, so no frame is left open.
 */
#include "qelo/internal/text/tools/text_picture.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"

namespace text::tools {

namespace {

using testsupport::RGBAImage;

struct canvas {
  RGBAImage img;

  // Source-over of a premultiplied colour (0..1) onto an opaque pixel.
  void over(int64_t x, int64_t y, const float src[4]) {
    // Glyphs may reach past the canvas, so pixels outside it are dropped rather than wrapped into
    // a neighbouring row.
    if (x < 0 || y < 0 || x >= img.W || y >= img.H) return;
    uint8_t* p = &img.Pix[(static_cast<size_t>(y) * img.W + static_cast<size_t>(x)) * 4];
    for (int k = 0; k < 3; k++) {
      // The source already carries its alpha, so only the destination is weighted: black at alpha
      // 0.2 on white gives 0 + 255 × 0.8 = 204.
      float v = src[k] * 255 + p[k] * (1 - src[3]);
      p[k] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
};

struct placedGlyph {
  text::GlyphImage image;
  int64_t x = 0;  // top-left corner on the canvas
  int64_t y = 0;
};

// Asks for every glyph's image once; answers whether the atlases had room.
bool collect(text::System& ts, const text::Layout& l, const TextPicture& opt, std::vector<placedGlyph>& out) {
  out.clear();
  for (const text::Line& line : l.Lines) {
    float baseline = ts.Baseline(line.Baseline * opt.Scale + static_cast<float>(opt.Margin));
    for (const text::Glyph& g : line.Glyphs) {
      float pen = (line.X + g.X) * opt.Scale + static_cast<float>(opt.Margin);
      text::GlyphImage image = ts.Glyph(g.Font.get(), g.ID, opt.Scale, pen, 0, false);
      if (!image.OK) continue;
      // The pen drops to its whole pixel here, while Glyph got it with its fraction: pen 10.6 and
      // Left 1 give x = 11.
      auto x = static_cast<int64_t>(std::floor(pen) + image.Left);
      auto y = static_cast<int64_t>(std::lround(baseline + (g.Y - line.Baseline) * opt.Scale + image.Top));
      out.push_back({image, x, y});
    }
  }
  return !ts.Full();
}

}  // namespace

base::Result<RGBAImage> DrawText(text::System& ts, const text::Layout& l, const TextPicture& opt) {
  // The size is worked out in double precision and checked before it is
  // made an int or anything is allocated.
  double w = std::ceil(static_cast<double>(l.Width) * opt.Scale) + 2.0 * opt.Margin;
  double h = std::ceil(static_cast<double>(l.Height) * opt.Scale) + 2.0 * opt.Margin;
  // Written as a negation so that a NaN size, for which every comparison is false, is refused too.
  if (!(w >= 1 && h >= 1 && w * h <= static_cast<double>(MaxPicturePixels))) {
    return base::Errorf("the picture would be %.0f × %.0f pixels, more than the %d a picture may hold", w, h,
                        MaxPicturePixels);
  }
  canvas c;
  c.img.W = static_cast<int>(w);
  c.img.H = static_cast<int>(h);
  c.img.Pix.assign(static_cast<size_t>(c.img.W) * c.img.H * 4, 255);

  std::vector<placedGlyph> glyphs;
  ts.BeginFrame();
  // collect empties its list first, so a repeated pass leaves no glyph in it twice.
  for (int pass = 0; pass < 3 && !collect(ts, l, opt, glyphs); pass++) ts.MakeRoom();

  for (const placedGlyph& p : glyphs) {
    const scene::Atlas& atlas = p.image.Colored ? *ts.ColorAtlas : *ts.MaskAtlas;
    for (int row = 0; row < p.image.H; row++) {
      for (int col = 0; col < p.image.W; col++) {
        const uint8_t* s = &atlas.Pix[((static_cast<size_t>(p.image.Y) + row) * atlas.W + p.image.X + col) * atlas.BPP];
        float src[4];
        if (atlas.BPP == 4) {
          for (int k = 0; k < 4; k++) src[k] = s[k] / 255.0f;
        } else {
          // Premultiplied black is zero at any coverage, so the mask byte travels in alpha alone.
          src[0] = src[1] = src[2] = 0;
          src[3] = s[0] / 255.0f;
        }
        c.over(p.x + col, p.y + row, src);
      }
    }
  }

  if (opt.Underline) {
    const float ink[4] = {0, 0, 0, 1};
    // The margin is in device pixels and becomes points here: 8 at scale 2 is 4.
    float offset = static_cast<float>(opt.Margin) / opt.Scale;
    for (size_t li = 0; li < l.Lines.size(); li++) {
      auto strokes = ts.Decorate(&l, static_cast<int64_t>(li), 0, static_cast<int64_t>(l.Lines[li].Glyphs.size()),
                                 offset, offset, opt.Scale, text::Underline, 0);
      for (const text::Stroke& s : strokes) {
        // Half-open after rounding: Top 20.4 and Bottom 21.6 fill rows 20 and 21.
        for (auto y = static_cast<int64_t>(std::lround(s.Top)); y < std::lround(s.Bottom); y++) {
          for (auto x = static_cast<int64_t>(std::lround(s.X0)); x < std::lround(s.X1); x++) c.over(x, y, ink);
        }
      }
    }
  }
  ts.EndFrame();
  return c.img;
}

}  // namespace text::tools
