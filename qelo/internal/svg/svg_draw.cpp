// Drawing a document: the view matrix, the renderer pool, and putting the
// finished layer onto the destination.
#include <cmath>
#include <mutex>
#include <new>

#include "qelo/internal/svg/pixels.h"
#include "qelo/internal/svg/render.h"
#include "qelo/internal/svg/svg.h"

namespace svg {

namespace {

// Renderers waiting between draws. Each keeps the layers of its last draw
// (within the layer budget), so the pool holds few of them and none with many
// layers.
class rendererPool {
 public:
  static constexpr size_t maxIdle = 4;
  static constexpr size_t maxFreeLayers = 16;

  std::unique_ptr<renderer> get() {
    std::lock_guard lock(mu_);
    if (idle_.empty()) return std::make_unique<renderer>();
    std::unique_ptr<renderer> r = std::move(idle_.back());
    idle_.pop_back();
    return r;
  }

  void put(std::unique_ptr<renderer> r) {
    if (r->free.size() > maxFreeLayers) return;
    std::lock_guard lock(mu_);
    if (idle_.size() < maxIdle) idle_.push_back(std::move(r));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<renderer>> idle_;
};

rendererPool& pool() {
  static rendererPool p;
  return p;
}

// Puts the layer's dirty area onto the destination: an opaque pixel
// replaces what is there, a transparent one leaves it, others blend over it.
void present(const layer& l, const RGBA& dst) {
  const irect& d = l.dirty;
  for (int y = d.y0; y < d.y1; y++) {
    overRow(dst.Pix + static_cast<ptrdiff_t>(y) * dst.Stride + static_cast<ptrdiff_t>(d.x0) * 4, l.at(d.x0, y), d.width());
  }
}

}  // namespace

bool Doc::Draw(const RGBA& dst, Color cur, bool stretch) const {
  aspect a = stretch ? aspect{true, 0, 0, false} : par;
  return draw(dst, cur, viewBoxTransform(view, a, dst.Rect.Dx(), dst.Rect.Dy()));
}

bool Doc::DrawRotated(const RGBA& dst, Color cur, double bw, double bh, double degrees) const {
  matrix v = viewBoxTransform(view, par, bw, bh);
  double theta = degrees * 3.141592653589793 / 180;
  double c = std::cos(theta), s = std::sin(theta);
  matrix m = translate(dst.Rect.Dx() * 0.5, dst.Rect.Dy() * 0.5)
                 .mul(matrix{c, s, -s, c, 0, 0})
                 .mul(translate(-bw * 0.5, -bh * 0.5))
                 .mul(v);
  return draw(dst, cur, m);
}

bool Doc::draw(const RGBA& dst, Color cur, const matrix& m) const {
  const int W = dst.Rect.Dx(), H = dst.Rect.Dy();
  if (W <= 0 || H <= 0 || !root) return true;
  // A destination whose layers cannot even be sized draws nothing.
  if (canvasBytes(W, H) == 0) return false;
  std::unique_ptr<renderer> r = pool().get();
  if (r->w != W || r->h != H) {
    r->w = W, r->h = H;
    r->free.clear();
  }
  r->current = {cur.R / 255.0, cur.G / 255.0, cur.B / 255.0, cur.A / 255.0};
  r->pixelWork = pixelWorkFor(W, H);
  r->pathWork = pathWorkFor(W, H);
  bool whole = false;
  try {
    whole = r->draw(*root, m, [&](const layer& l) { present(l, dst); });
  } catch (const std::bad_alloc&) {
    // Too large to allocate: nothing more is drawn. The renderer's own layers
    // went with the unwinding, so only cleared ones remain for its next draw.
    r->free.clear();
    r->layerBytes = 0;
    r->view = {};
  }
  pool().put(std::move(r));
  return whole && !truncated;
}

}  // namespace svg
