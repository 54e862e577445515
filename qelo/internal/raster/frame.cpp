/*
 * Draws a scene by cutting its op list at each effect op that has a pixel implementation, then
 * cutting each range into horizontal bands shared among renderers. Ranges run strictly in list
 * order, because an effect's backdrop is read from the destination after everything before it has
 * been drawn. Within a range, drawOps publishes the arguments in job and each member renders the
 * bands it is handed. The pixel memory behind images is also sized, allocated and released here.
 */
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "qelo/internal/raster/drawer.h"

namespace raster {

namespace {

constexpr int64_t kPixelsPerWorker = 131072;
constexpr int kBandRows = 64;
constexpr int kEffectBandRows = 16;

}  // namespace

// An oversized frame becomes 0 x 0. Memory is reused where it is large enough, and reused bytes
// keep their old content: going from 2 x 1 to 1 x 1 leaves the first pixel as it was.
void Image::Resize(int w, int h) {
  if (scene::FrameTooLarge(w, h)) w = h = 0;
  W = std::max(w, 0);
  H = std::max(h, 0);
  Stride = 4 * W;
  size_t n = size_t(4) * size_t(W) * size_t(H);
  if (Pix.size() >= n) {
    Pix = Pix.first(n);
  } else if (own_.size() >= n) {
    Pix = std::span<uint8_t>(own_.data(), n);
  } else {
    own_ = std::vector<uint8_t>(n);
    Pix = std::span<uint8_t>(own_);
  }
}

std::vector<uint8_t> Image::RGBA() const {
  std::vector<uint8_t> out(size_t(4) * size_t(std::max(W, 0)) * size_t(std::max(H, 0)));
  for (int y = 0; y < H; y++) {
    const uint8_t* src = Pix.data() + int64_t(y) * Stride;
    uint8_t* dst = out.data() + int64_t(y) * W * 4;
    for (int x = 0; x < W; x++) {
      dst[4 * x] = src[4 * x + 2];
      dst[4 * x + 1] = src[4 * x + 1];
      dst[4 * x + 2] = src[4 * x];
      dst[4 * x + 3] = src[4 * x + 3];
    }
  }
  return out;
}

namespace {

// Both sources give zeroed bytes. mapped records which one was used, since free() must release
// with the matching call.
uint8_t* systemPixels(size_t n, bool* mapped) {
  void* m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *mapped = m != MAP_FAILED;
  if (*mapped) return static_cast<uint8_t*>(m);
  return new (std::nothrow) uint8_t[n]();
}

}  // namespace

uint8_t* (*takePixels)(size_t n, bool* mapped) = systemPixels;

// The holder itself is returned even on failure, then with a null b and n of 0, so callers test b.
std::unique_ptr<pixels> allocPixels(int64_t n) {
  auto p = std::make_unique<pixels>();
  if (n <= 0) return p;
  p->b = takePixels(size_t(n), &p->mapped);
  p->n = p->b ? size_t(n) : 0;
  if (!p->b) p->mapped = false;
  return p;
}

void pixels::free() {
  if (!b) return;
  if (mapped) {
    munmap(b, n);
  } else {
    delete[] b;
  }
  b = nullptr;
  n = 0;
  mapped = false;
}

void drawer::draw(Image* dst, const scene::Scene& s, scene::PixelRect area,
                  const std::vector<scene::PixelRect>& bounds) {
  area = area.Intersect(scene::Pixels(0, 0, dst->W, dst->H));
  if (area.Empty()) return;
  // Tiles are matched by image address, which identifies the pixels only within one draw.
  for (renderer& r : rs) r.forgetTiles();
  depth = 0;
  images = false;
  size_t open = 0;
  for (const scene::Op& op : s.Ops) {
    // Deepest clip nesting, used to size each renderer: push, push, pop, push gives 2. An
    // unmatched pop is ignored.
    if (op.Kind == scene::KindPushClip) depth = std::max(depth, ++open);
    if (op.Kind == scene::KindPopClip && open > 0) open--;
    if (op.Kind == scene::KindImage) images = true;
  }
  int start = 0;
  scene::EffectPixels* px = nullptr;
  const scene::BackdropImage* b = nullptr;
  int n = int(s.Ops.size());
  for (int i = 0; i < n; i++) {
    const scene::Op& op = s.Ops[size_t(i)];
    if (op.Kind != scene::KindEffect || op.Start < 0 || size_t(op.Start) >= s.Effects.size() ||
        !bounds[size_t(i)].Overlaps(area)) {
      continue;
    }
    const scene::EffectOp& entry = s.Effects[size_t(op.Start)];
    scene::EffectPixels* impl = pixels(entry.Effect);
    if (!impl) continue;
    drawOps(dst, s, area, start, i, bounds, px, b);
    b = nullptr;
    if (entry.Effect->Backdrop) {
      scene::Backdrop geometry = scene::BackdropOf(dst->W, dst->H, op.Transform.Bounds(op.Rect), entry.Blur);
      bd.read(dst, geometry);
      bd.img.Transform = op.Transform;
      b = &bd.img;
    }
    // Two ops with the same effect share one implementation, so Begin must wait until the earlier
    // range, which may still use its previous state, is drawn.
    impl->Begin(entry, op.Rect, scene::FitRadii(op.Rect, op.Radii));
    start = i;
    px = impl;
  }
  drawOps(dst, s, area, start, n, bounds, px, b);
}

void drawer::drawOps(Image* dst, const scene::Scene& s, const scene::PixelRect& area, int from, int to,
                     const std::vector<scene::PixelRect>& bounds, scene::EffectPixels* px,
                     const scene::BackdropImage* b) {
  // A range starting at op 0 runs even when empty, as when the scene has no ops; later empty
  // ranges are skipped.
  if (to <= from && from != 0) return;
  int w = area.Dx(), h = area.Dy();
  // Rounds down: 300 x 300 pixels give 0, raised to one worker below, while 1024 x 768 give 6.
  int64_t budget = int64_t(w) * int64_t(h) / kPixelsPerWorker;
  int rows = px ? kEffectBandRows : kBandRows;
  int count = (h + rows - 1) / rows;
  int64_t workers = std::min<int64_t>({processors(), budget, count});
  workers = std::clamp<int64_t>(workers, 1, kMaxMembers);
  if (rs.size() < size_t(workers)) rs.resize(size_t(workers));
  if (workers == 1) {
    prepare(1, area, h);
    rs[0].render(dst, &s, area, from, to, bounds, px, b);
    return;
  }
  prepare(int(workers), area, rows);
  job = bandJob{dst, &s, area, &bounds, from, to, rows, px, b};
  if (!bands.fn) bands.fn = [this](int member, int part) { band(member, part); };
  bands.run(int(workers), count);
  job = bandJob{};
}

void drawer::prepare(int workers, const scene::PixelRect& area, int rows) {
  for (int i = 0; i < workers; i++) {
    rs[size_t(i)].prepare(area.Dx(), rows, depth);
    // Whichever member draws a band with a small image keeps its samples in
    // this room; made here rather than at that member's first image, which a
    // busy machine may put off to any later frame.
    if (images) rs[size_t(i)].makeTileRoom();
  }
}

void drawer::band(int member, int part) {
  // With 64 rows and an area starting at y 10, part 1 covers rows 74 to 137; the last band is cut
  // at the area's end.
  int y0 = job.area.Min.Y + part * job.rows;
  int y1 = std::min(y0 + job.rows, job.area.Max.Y);
  rs[size_t(member)].render(job.dst, job.s, scene::Pixels(job.area.Min.X, y0, job.area.Max.X, y1), job.from, job.to,
                            *job.bounds, job.px, job.b);
}

scene::EffectPixels* drawer::pixels(const std::shared_ptr<scene::Effect>& effect) {
  if (!effect || !effect->Pixels) return nullptr;
  auto it = fx.find(effect);
  // A factory that returned null is asked again next time.
  if (it != fx.end() && it->second) return it->second.get();
  std::shared_ptr<scene::EffectPixels> impl = effect->Pixels();
  fx[effect] = impl;
  return impl.get();
}

void Render(Image* dst, const scene::Scene* s) {
  Renderer r;
  std::vector<scene::PixelRect> bounds;
  r.opBounds(*s, &bounds);
  r.d().draw(dst, *s, scene::Pixels(0, 0, dst->W, dst->H), bounds);
}

}  // namespace raster
