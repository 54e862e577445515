// A texture atlas in memory: one pixel buffer into which many small images
// (glyph images, path masks) are packed on horizontal shelves, with a change
// log that lets each renderer upload only what changed since it last looked.
//
// Lasting allocations fill shelves from row 0 down; transient ones, valid for
// one frame, fill their own shelves from the last row up and are dropped all
// at once by ResetTransient. Every rectangle keeps a zero margin of one pixel
// to its right and below, so bilinear sampling never reads a neighbour.
//
//   std::shared_ptr<scene::Atlas> a = scene::NewAtlas(1, 256, 256);
//   std::optional<scene::Point> at = a->Alloc(w, h);
//   if (!at) { if (!a->Grow()) ...repack or reset... }
//   a->Put(at->X, at->Y, w, h, pix, stride);
//
// A reader remembers Generation() and Version() and later asks Changes() for
// what happened since; a generation change means "upload everything".
// The atlas takes no lock: its owner serialises writes, and renderers read it
// only while drawing a frame that refers to it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "qelo/internal/scene/geometry.h"

namespace scene {

struct shelf {
  int y = 0;  // first row
  int h = 0;  // height in rows
  int x = 0;  // first free column
};

// The shelf allocator of one atlas (or of a repack's scratch layout).
struct packer {
  int w = 0;
  int h = 0;
  std::vector<shelf> shelves;
  std::vector<shelf> transient;
  int bottom = 0;  // first row not used by lasting shelves
  int top = 0;     // first row used by transient shelves

  std::optional<Point> alloc(bool transientShelf, int w, int h);
};

struct atlasChange {
  uint64_t version = 0;  // the atlas version after the write
  PixelRect r;           // the pixels written, margin included
};

class Atlas {
 public:
  Atlas(int bpp, int w, int h);

  int BPP = 0;
  int W = 0;
  int H = 0;
  std::vector<uint8_t> Pix;  // W * H * BPP bytes, top row first

  // A lasting w x h rectangle; nullopt when it does not fit (nothing changes).
  std::optional<Point> Alloc(int w, int h);
  // A rectangle valid until the next ResetTransient, Grow, Repack or Reset.
  std::optional<Point> AllocTransient(int w, int h);
  void ResetTransient();
  // Copies w x h pixels (rows stride bytes apart in pix) to (x, y), clears the
  // margin and logs the change. Panics when the rectangle leaves the atlas or
  // pix is too short.
  void Put(int x, int y, int w, int h, std::span<const uint8_t> pix, int stride);
  // The rectangles changed since the reader saw (gen, version), into *rects;
  // true when the whole atlas must be read again instead.
  bool Changes(uint64_t gen, uint64_t version, std::vector<PixelRect>* rects) const;
  uint64_t Generation() const { return gen_; }
  uint64_t Version() const { return version_; }
  // Doubles each side up to 4096, keeping the lasting shelves and their
  // pixels; false when both sides are already 4096 or more.
  bool Grow();
  // Packs the given rectangles (the live entries' current places) anew,
  // moving their pixels; the new corners come in the order of rects. Leaves
  // the atlas untouched when they do not fit; panics on a rectangle that
  // leaves the atlas.
  std::optional<std::vector<Point>> Repack(std::span<const PixelRect> rects);
  // Empties the atlas at the same size.
  void Reset();

 private:
  void wholeChange();
  int64_t rowBytes() const;
  void checkPix() const;

  uint64_t gen_ = 1;
  uint64_t version_ = 0;
  std::vector<atlasChange> log_;
  packer pack_;
};

// A new atlas of w x h pixels at bpp bytes per pixel, all room free.
std::shared_ptr<Atlas> NewAtlas(int bpp, int w, int h);

}  // namespace scene
