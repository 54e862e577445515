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

matrix Doc::viewMatrix(int dw, int dh, bool stretch) const {
  return viewBoxTransform(view, stretch ? aspect{true, 0, 0, false} : par, dw, dh);
}

matrix Doc::rotatedMatrix(int dw, int dh, double bw, double bh, double degrees) const {
  matrix v = viewBoxTransform(view, par, bw, bh);
  double theta = degrees * 3.141592653589793 / 180;
  double c = std::cos(theta), s = std::sin(theta);
  return translate(dw * 0.5, dh * 0.5).mul(matrix{c, s, -s, c, 0, 0}).mul(translate(-bw * 0.5, -bh * 0.5)).mul(v);
}

bool Doc::Draw(const RGBA& dst, Color cur, bool stretch) const {
  return draw(dst, cur, viewMatrix(dst.Rect.Dx(), dst.Rect.Dy(), stretch)) == 0;
}

bool Doc::DrawRotated(const RGBA& dst, Color cur, double bw, double bh, double degrees) const {
  return draw(dst, cur, rotatedMatrix(dst.Rect.Dx(), dst.Rect.Dy(), bw, bh, degrees)) == 0;
}

cuts Doc::draw(const RGBA& dst, Color cur, const matrix& m) const {
  const int W = dst.Rect.Dx(), H = dst.Rect.Dy();
  if (W <= 0 || H <= 0 || !root) return 0;
  // A destination whose layers cannot even be sized draws nothing.
  if (canvasBytes(W, H) == 0) return truncated | cutWork;
  std::unique_ptr<renderer> r = pool().get();
  if (r->w != W || r->h != H) {
    r->w = W, r->h = H;
    r->free.clear();
  }
  r->current = {cur.R / 255.0, cur.G / 255.0, cur.B / 255.0, cur.A / 255.0};
  r->pixelWork = pixelWorkFor(W, H);
  r->pathWork = pathWorkFor(W, H);
  cuts left = 0;
  try {
    r->draw(*root, m, [&](const layer& l) { present(l, dst); });
    left = r->partial;
  } catch (const std::bad_alloc&) {
    // Too large to allocate: nothing more is drawn. The renderer's own layers
    // went with the unwinding, so only cleared ones remain for its next draw.
    r->free.clear();
    r->layerBytes = 0;
    r->view = {};
    left = cutWork;
  }
  pool().put(std::move(r));
  return left | truncated;
}

}  // namespace svg
