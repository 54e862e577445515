// ui::SVG: a parsed SVG document for the widget toolkit, drawn as tinted
// icons through the glyph mask atlas (one mask serves every colour) or as
// full-colour pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "qelo/internal/scene/scene.h"
#include "qelo/ui/color.h"
#include "qelo/internal/svg/svg.h"
#include "qelo/internal/text/system.h"

namespace ui {

struct context;
struct node;

class SVG {
 public:
  svg::Doc doc;
  uint64_t id = 0;
  float w = 0, h = 0;

  std::pair<float, float> Size() const { return {w, h}; }
};

base::Result<std::shared_ptr<const SVG>> ParseSVG(std::string_view data);
std::shared_ptr<const SVG> MustParseSVG(std::string_view data);
// An icon element of the current build pass.
node* coreIcon(context& c, std::shared_ptr<const SVG> s);

// The icon being rasterised, read by the atlas callback.
struct iconJob {
  const SVG* s = nullptr;
  int w = 0, h = 0, cw = 0, ch = 0;
  float rotate = 0;
};

// Icon scratch of one engine, reused from icon to icon.
struct iconScratch {
  iconJob job;
  std::vector<uint8_t> canvas;  // premultiplied RGBA
  std::vector<uint8_t> mask;
  // Bound once; runs under the text system's lock and touches only this.
  std::function<text::Coverage()> draw;

  text::Coverage rasterizeIcon();
  svg::RGBA canvasFor(int w, int h);
};

// What a picture raster depends on. Documents are named by id, never by
// address: a new document may live where a freed one did.
struct pictureKey {
  uint64_t s = 0;  // the SVG's id
  int w = 0, h = 0;
  Color color;  // the current colour; zero when the document does not use it
  bool stretch = false;
  friend bool operator==(const pictureKey&, const pictureKey&) = default;
};

struct picture {
  pictureKey key;
  std::shared_ptr<scene::Image> img;
  uint64_t used = 0;
};

// The bytes of pictures an engine keeps at most; entries drawn in the
// current frame are never evicted for it.
inline constexpr size_t pictureBudget = size_t(128) << 20;

// The scale of a fit mode for an image of iw x ih in a box of w x h; fill
// has none (-1).
float fitScale(uint8_t fit, float w, float h, float iw, float ih);

}  // namespace ui
