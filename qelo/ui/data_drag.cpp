// The system side of an element drag: once the value drag of a data source
// starts, the source's data leaves for the platform through the window
// host, and the in-window drag waits, inert, for the platform's completion.
#include "qelo/ui/data_drag.h"

#include <algorithm>
#include <cmath>

#include "qelo/internal/raster/raster.h"
#include "qelo/ui/dragdrop.h"
#include "qelo/ui/engine.h"

namespace ui {

namespace {

// The preview never grows past this many pixels a side, whatever the
// element's size or the window's scale.
constexpr int maxPreviewSide = 512;

int previewSide(float points) {
  if (!(points > 0)) return 0;
  return int(std::min(std::trunc(points), float(maxPreviewSide)));
}

int clampTo(float v, int hi) {
  if (!(v > 0)) return 0;
  return int(std::min(std::trunc(v), float(hi)));
}

// The renderer's premultiplied blue, green, red, alpha as the straight red,
// green, blue, alpha that a drag image holds.
void straightRGBA(const uint8_t* bgra, uint8_t* out) {
  uint32_t a = bgra[3];
  if (a == 0) return;
  auto unmul = [a](uint32_t c) { return uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)); };
  out[0] = unmul(bgra[2]);
  out[1] = unmul(bgra[1]);
  out[2] = unmul(bgra[0]);
  out[3] = uint8_t(a);
}

}  // namespace

dataPreviewImage dataPreview(engine& e, const state* st) {
  dataPreviewImage out;
  if (!st) return out;
  int w = previewSide(st->vw), h = previewSide(st->vh);
  if (w <= 0 || h <= 0) return out;
  float s = e.host->size().scale;
  raster::Renderer r;
  r.Render(e.scene);
  const raster::Image& frame = r.Image;
  out.image.Width = w;
  out.image.Height = h;
  out.image.Pix.assign(size_t(w) * size_t(h) * 4, 0);
  for (int j = 0; j < h; ++j) {
    int64_t sy = int64_t(std::trunc((float(j) + st->vy) * s));
    if (sy < 0 || sy >= frame.H) continue;
    const uint8_t* row = frame.Pix.data() + sy * int64_t(frame.Stride);
    uint8_t* dst = out.image.Pix.data() + size_t(j) * size_t(w) * 4;
    for (int i = 0; i < w; ++i) {
      int64_t sx = int64_t(std::trunc((float(i) + st->vx) * s));
      if (sx < 0 || sx >= frame.W) continue;
      straightRGBA(row + 4 * sx, dst + 4 * size_t(i));
    }
  }
  scene::Vec2 at = st->world.Point(st->x + st->pressX, st->y + st->pressY);
  out.hotspot = {clampTo(at.X - st->vx, w - 1), clampTo(at.Y - st->vy, h - 1)};
  return out;
}

std::function<void(transfer::Result)> nativeDragDone(engine& e, const std::shared_ptr<valueDrag>& drag,
                                                     std::function<void(transfer::Result)> done) {
  struct once {
    std::weak_ptr<servicesLink> link;
    std::weak_ptr<valueDrag> drag;
    std::function<void(transfer::Result)> done;
    bool ran = false;
  };
  auto o = std::make_shared<once>(once{e.link, drag, std::move(done), false});
  return [o](transfer::Result r) {
    if (o->ran) return;
    o->ran = true;
    // A closed engine has cleared the link; a destroyed one took it along.
    std::shared_ptr<servicesLink> link = o->link.lock();
    if (engine* rt = link ? link->rt : nullptr; rt && !rt->closed) {
      // Only this drag's record goes: a later drag is another press's.
      if (rt->drag && rt->drag == o->drag.lock()) rt->drag.reset();
      // The release went to the platform's drag loop, never to the window.
      if (state* st = rt->pressed) {
        st->pressed = false;
        rt->pressed = nullptr;
      }
      rt->clearDataOver();
      rt->requestFrame();
    }
    std::function<void(transfer::Result)> fn = std::move(o->done);
    o->done = nullptr;
    if (fn) fn(std::move(r));
  };
}

void beginDataDrag(engine& e, state* st, float x, float y) {
  std::shared_ptr<valueDrag> d = e.drag;
  if (!st || !st->dataSource || !d) return;
  // The source's declaration belongs to this pass; the drag keeps its own.
  std::shared_ptr<dataSource> src = st->dataSource;
  transfer::DragOptions opts = src->options;
  bool noPreview = opts.Preview.Width <= 0 || opts.Preview.Height <= 0 || opts.Preview.Pix.empty();
  if (noPreview) {
    dataPreviewImage p = dataPreview(e, st);
    opts.Preview = std::move(p.image);
    opts.Hotspot = p.hotspot;
  }
  std::function<void(transfer::Result)> complete = nativeDragDone(e, d, std::move(opts.Done));
  opts.Done = complete;
  transfer::Data data = src->data();
  base::Error err = e.host->startDataDrag(&data, d->value, &opts, x, y);
  if (err) {
    complete(transfer::Result{0, false, err});
    return;
  }
  // The source now reports itself dragged.
  e.requestFrame();
}

}  // namespace ui
