// The frame level of the software renderer: pixel memory, the drawer that
// draws one damage rectangle of a display list in bands over a worker team,
// and the backdrop storage of effects that read what lies behind them.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "qelo/internal/raster/band.h"
#include "qelo/internal/raster/raster.h"
#include "qelo/internal/raster/team.h"

namespace raster {

// Pixel memory: an anonymous mapping, or heap memory when mapping fails.
struct pixels {
  uint8_t* b = nullptr;
  size_t n = 0;
  bool mapped = false;

  pixels() = default;
  pixels(const pixels&) = delete;
  pixels& operator=(const pixels&) = delete;
  ~pixels() { free(); }
  // Releases the memory; a second call does nothing.
  void free();
};

// n zeroed bytes (negative counts as 0); no memory (b null) when neither a
// mapping nor the heap can give them.
std::unique_ptr<pixels> allocPixels(int64_t n);
// How allocPixels has n zeroed bytes from the system: an anonymous mapping
// (mapped set), else the heap; null when neither gives them. Tests put in
// one that fails, as a machine out of memory would.
extern uint8_t* (*takePixels)(size_t n, bool* mapped);

struct bandJob {
  Image* dst = nullptr;
  const scene::Scene* s = nullptr;
  scene::PixelRect area;
  const std::vector<scene::PixelRect>* bounds = nullptr;
  int from = 0, to = 0;
  int rows = 0;
  scene::EffectPixels* px = nullptr;
  const scene::BackdropImage* b = nullptr;
};

// A backdrop read from the frame: down-sampled, blurred, as floats.
struct backdrop {
  scene::BackdropImage img;
  std::vector<float> tmp;
  std::vector<float> weights;
  team lines;
  const Image* dst = nullptr;
  int pass = 0;

  void read(const Image* frame, const scene::Backdrop& b);
  void run(int pass, int lineCount, int64_t cost);
  void line(int member, int line);
  void average(int ty);
  void blur(float* out, const float* src, int step, int stride, int count, int line) const;
};

struct drawer {
  std::vector<renderer> rs;
  team bands;
  bandJob job;
  backdrop bd;
  // CPU implementations, keyed by the effect they belong to. Holding the
  // effect keeps its address from being reused by another one.
  std::unordered_map<std::shared_ptr<scene::Effect>, std::shared_ptr<scene::EffectPixels>> fx;

  void draw(Image* dst, const scene::Scene& s, scene::PixelRect area, const std::vector<scene::PixelRect>& bounds);
  void drawOps(Image* dst, const scene::Scene& s, const scene::PixelRect& area, int from, int to,
               const std::vector<scene::PixelRect>& bounds, scene::EffectPixels* px, const scene::BackdropImage* b);
  // Any member may draw any band, so each gets room for the largest before
  // the team starts: a steady frame then allocates nothing on any thread.
  void prepare(int workers, const scene::PixelRect& area, int rows);

  size_t depth = 0;     // deepest clip stack of the scene being drawn
  bool images = false;  // the scene being drawn has image ops
  void band(int member, int part);
  scene::EffectPixels* pixels(const std::shared_ptr<scene::Effect>& effect);
};

}  // namespace raster
