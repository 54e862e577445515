/*
 * Packs small images into one pixel buffer and records what changed, so that a copy held elsewhere
 * can be brought up to date. Lasting shelves stack from row 0 and transient ones from the last row
 * towards them, sharing the free rows between bottom and top. A caller allocates a place, writes
 * it with Put, and later asks Changes what is new since the generation and version it last saw.
 * Grow, Repack and Reset start a new generation, which makes older copies reload in full.
 */
#include "qelo/internal/scene/atlas.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "base/errors.h"
#include "base/format.h"

namespace scene {

namespace {

constexpr int kMaxSide = 4096;
constexpr size_t kLogLimit = 512;
// Trimming from 513 entries to 256 means the erase runs once in 257 puts rather than on each one.
constexpr size_t kLogKeep = 256;
constexpr size_t kMaxRects = 32;

// Negative sizes count as 0, and the widened first factor keeps the product in 64 bits.
int64_t byteCount(int bpp, int w, int h) {
  return int64_t(std::max(bpp, 0)) * std::max(w, 0) * std::max(h, 0);
}

}  // namespace

// Each image takes one spare column and one spare row, hence the + 1 throughout. A failed call
// changes nothing.
std::optional<Point> packer::alloc(bool transientShelf, int rw, int rh) {
  if (w < rw + 1 || h < rh + 1) return std::nullopt;
  std::vector<shelf>& list = transientShelf ? transient : shelves;
  shelf* best = nullptr;
  for (shelf& s : list) {
    // Accepts a shelf only if little height is wasted: for rh = 20 that is 21 to 28 rows. The
    // lowest fitting shelf wins.
    if (s.h >= rh + 1 && s.h <= rh + (rh + 1) / 4 + 3 && w - s.x >= rw + 1) {
      if (!best || s.h < best->h) best = &s;
    }
  }
  if (!best) {
    int step = std::max(4, (rh + 1) / 8);
    // Rounds up to a multiple of step that is at least rh + 1, so similar heights can share a
    // shelf: rh = 20 gives step 4 and height 24.
    int height = ((rh + step) / step) * step;
    if (top - bottom < rh + 1) return std::nullopt;
    height = std::min(height, top - bottom);
    shelf s{.y = 0, .h = height, .x = 0};
    if (transientShelf) {
      s.y = top - height;
      top = s.y;
    } else {
      s.y = bottom;
      bottom += height;
    }
    list.push_back(s);
    // Taken after push_back, which may move the shelves in memory.
    best = &list.back();
  }
  Point at{best->x, best->y};
  best->x += rw + 1;
  return at;
}

Atlas::Atlas(int bpp, int w, int h)
    : BPP(bpp), W(w), H(h), Pix(size_t(byteCount(bpp, w, h))), pack_{.w = w, .h = h, .top = h} {}

std::shared_ptr<Atlas> NewAtlas(int bpp, int w, int h) { return std::make_shared<Atlas>(bpp, w, h); }

int64_t Atlas::rowBytes() const { return int64_t(W) * BPP; }

// The copies compute offsets from W, H and BPP, so a buffer of another size would be overrun.
void Atlas::checkPix() const {
  if (int64_t(Pix.size()) != byteCount(BPP, W, H)) {
    base::Panic(base::Sprintf("scene: atlas of %dx%d at %d bytes per pixel holds %d bytes", W, H, BPP,
                              int64_t(Pix.size())));
  }
}

std::optional<Point> Atlas::Alloc(int w, int h) {
  pack_.w = W;
  pack_.h = H;
  return pack_.alloc(false, w, h);
}

std::optional<Point> Atlas::AllocTransient(int w, int h) {
  pack_.w = W;
  pack_.h = H;
  return pack_.alloc(true, w, h);
}

// Frees the transient places together but leaves their pixels and the version alone; later
// allocations may reuse the same spots.
void Atlas::ResetTransient() {
  pack_.transient.clear();
  pack_.top = H;
}

void Atlas::Put(int x, int y, int w, int h, std::span<const uint8_t> pix, int stride) {
  checkPix();
  // Subtracting from W and H avoids the overflow that x + w could have.
  if (x < 0 || y < 0 || w < 0 || h < 0 || x > W - w || y > H - h) {
    base::Panic(base::Sprintf("scene: atlas put of %dx%d at (%d, %d) leaves the %dx%d atlas", w, h, x, y, W, H));
  }
  int64_t row = int64_t(w) * BPP;
  // The last row needs only its own bytes, not a full stride: 3 rows of 8 bytes, 10 apart, need 2
  // * 10 + 8 = 28.
  if (h > 0 && w > 0 && (stride < row || int64_t(pix.size()) < int64_t(h - 1) * stride + row)) {
    base::Panic(base::Sprintf("scene: atlas put of %dx%d needs %d-byte rows %d apart, got %d bytes", w, h, row,
                              stride, int64_t(pix.size())));
  }
  for (int r = 0; r < h; r++) {
    uint8_t* dst = Pix.data() + (int64_t(y + r) * W + x) * BPP;
    if (row > 0) std::memcpy(dst, pix.data() + int64_t(r) * stride, size_t(row));
    // Clears the spare column, and below it the spare row with its corner, since reused space may
    // hold old pixels. Put therefore writes one pixel past the image on both sides.
    if (x + w < W) std::memset(dst + row, 0, size_t(BPP));
  }
  if (y + h < H) {
    int end = std::min(x + w + 1, W);
    std::memset(Pix.data() + (int64_t(y + h) * W + x) * BPP, 0, size_t(int64_t(end - x) * BPP));
  }
  version_++;
  log_.push_back({version_, Pixels(x, y, std::min(x + w + 1, W), std::min(y + h + 1, H))});
  if (log_.size() > kLogLimit) log_.erase(log_.begin(), log_.end() - kLogKeep);
}

// Returns true when the caller must reload everything; otherwise rects lists the areas to copy,
// and is empty if nothing changed.
bool Atlas::Changes(uint64_t gen, uint64_t version, std::vector<PixelRect>* rects) const {
  rects->clear();
  if (gen != gen_) return true;
  if (version == version_) return false;
  // The log must reach back to version + 1. If it starts at 258, a copy at 257 can catch up but
  // one at 256 has missed an entry.
  if (log_.empty() || log_.front().version > version + 1) return true;
  PixelRect all;
  for (const atlasChange& c : log_) {
    if (c.version <= version) continue;
    rects->push_back(c.r);
    all = all.Union(c.r);
  }
  // One union replaces a long list, at the price of also covering unchanged pixels.
  if (rects->size() > kMaxRects) {
    rects->clear();
    rects->push_back(all);
  }
  return false;
}

void Atlas::wholeChange() {
  // Both counters only go up, so an old pair cannot match again and the log is no longer needed.
  gen_++;
  version_++;
  log_.clear();
}

bool Atlas::Grow() {
  if (W >= kMaxSide && H >= kMaxSide) return false;
  checkPix();
  int nw = std::min(2 * W, kMaxSide), nh = std::min(2 * H, kMaxSide);
  std::vector<uint8_t> pix(size_t(byteCount(BPP, nw, nh)));
  int64_t row = rowBytes();
  // Lasting images keep their coordinates, so only rows under bottom are copied. Transient ones
  // are dropped and must be allocated again.
  for (int y = 0; y < pack_.bottom && y < nh; y++) {
    std::memcpy(pix.data() + int64_t(y) * nw * BPP, Pix.data() + y * row, size_t(std::min<int64_t>(row, int64_t(nw) * BPP)));
  }
  Pix = std::move(pix);
  W = nw;
  H = nh;
  pack_.w = W;
  pack_.h = H;
  pack_.transient.clear();
  pack_.top = H;
  wholeChange();
  return true;
}

// Returns the new places in the order of rects, or nothing, with the atlas untouched, if they do
// not fit. Images not listed are lost.
std::optional<std::vector<Point>> Atlas::Repack(std::span<const PixelRect> rects) {
  checkPix();
  for (const PixelRect& r : rects) {
    if (r.Min.X < 0 || r.Min.Y < 0 || r.Max.X > W || r.Max.Y > H || r.Dx() < 0 || r.Dy() < 0) {
      base::Panic(base::Sprintf("scene: atlas repack of (%d, %d)-(%d, %d) leaves the %dx%d atlas", r.Min.X, r.Min.Y,
                                r.Max.X, r.Max.Y, W, H));
    }
  }
  std::vector<size_t> order(rects.size());
  std::iota(order.begin(), order.end(), 0);
  // Tallest first, so that shorter images can fill shelves already opened; the stable sort keeps
  // equal sizes in input order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (rects[a].Dy() != rects[b].Dy()) return rects[a].Dy() > rects[b].Dy();
    return rects[a].Dx() > rects[b].Dx();
  });
  packer scratch{.w = W, .h = H, .top = H};
  std::vector<Point> at(rects.size());
  for (size_t i : order) {
    std::optional<Point> p = scratch.alloc(false, rects[i].Dx(), rects[i].Dy());
    if (!p) return std::nullopt;
    at[i] = *p;
  }
  // A second buffer is needed because new places may overlap old ones not yet copied.
  std::vector<uint8_t> pix(Pix.size());
  int64_t row = rowBytes();
  for (size_t i = 0; i < rects.size(); i++) {
    const PixelRect& r = rects[i];
    int64_t n = int64_t(r.Dx()) * BPP;
    for (int y = 0; y < r.Dy(); y++) {
      std::memcpy(pix.data() + (at[i].Y + y) * row + int64_t(at[i].X) * BPP,
                  Pix.data() + (r.Min.Y + y) * row + int64_t(r.Min.X) * BPP, size_t(n));
    }
  }
  Pix = std::move(pix);
  pack_.shelves = std::move(scratch.shelves);
  pack_.bottom = scratch.bottom;
  pack_.transient.clear();
  pack_.top = H;
  wholeChange();
  return at;
}

void Atlas::Reset() {
  std::fill(Pix.begin(), Pix.end(), 0);
  pack_.shelves.clear();
  pack_.transient.clear();
  pack_.bottom = 0;
  pack_.top = H;
  wholeChange();
}

}  // namespace scene
