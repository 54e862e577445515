// ui::Path: an outline recorded as moves, lines, curves and closes, in the
// painter's points, optionally cut to a stretch of its length. The painter
// flattens it to device-pixel polylines and fills or strokes it into a
// coverage mask in the text system's mask atlas.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "qelo/internal/text/system.h"
#include "qelo/internal/vec/rasterizer.h"

namespace ui {

using fpt = std::array<float, 2>;

struct pathCmd {
  uint8_t op = 0;  // 0 move, 1 line, 2 quadratic, 3 cubic, 4 close
  std::array<fpt, 3> pts{};
};

// Polylines in device pixels, one per subpath, each of two vertices or more.
struct flatPath {
  std::vector<fpt> pts;
  std::vector<int64_t> starts;
  std::vector<uint8_t> closed;
  bool trimmed = false;
  float kept = 0;
  std::vector<fpt> keptPts;
  std::vector<int64_t> keptStarts;
  std::vector<uint8_t> keptClosed;

  int64_t polys() const { return int64_t(starts.size()); }
  std::span<const fpt> poly(int64_t i) const;
  std::span<fpt> poly(int64_t i);
  // Keeps the stretch between two fractions of the total length.
  void trim(float a, float b);
  // How much a stroke of device width w fades when trimmed shorter than w.
  float capFade(float w) const;
};

class Path {
 public:
  std::vector<pathCmd> cmds;
  std::array<float, 2> trim{};
  bool trimmed = false;

  Path& MoveTo(float x, float y);
  Path& LineTo(float x, float y);
  Path& QuadTo(float cx, float cy, float x, float y);
  Path& CubeTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
  Path& Close();
  Path& Circle(float cx, float cy, float r);
  // Keeps only the stretch from start to end, fractions of the length.
  Path& Trim(float start, float end);

  void flatten(flatPath* f, float scale) const;
};

int curveSteps(fpt a, fpt b, fpt c, fpt d);
float dist(fpt a, fpt b);
// Maps a point given relative to (cx, cy), turned by degrees, around it.
std::function<fpt(float, float)> rotate(float cx, float cy, float degrees);

// The mask to rasterise when the cache misses.
struct pathJob {
  const flatPath* f = nullptr;
  int w = 0, h = 0;
  float hw = 0, x0 = 0, y0 = 0;
};

// The path scratch of one engine: reused from draw to draw, never shrunk.
struct paths {
  flatPath flat;
  pathJob job;
  vec::Rasterizer raster;
  std::vector<uint8_t> pix;
  std::vector<fpt> loop;
  std::string key;
  // Bound once, to this scratch; runs under the text system's lock and
  // touches nothing else.
  std::function<text::Coverage()> rasterize;

  text::Coverage rasterizePath();
};

// Outlines (outline.cpp).
void strokeInto(vec::Rasterizer& r, std::vector<fpt>& loop, const flatPath& f, float hw, float x0, float y0);
void offsetLoop(vec::Rasterizer& r, std::span<const fpt> p, float hw);
void disc(vec::Rasterizer& r, float cx, float cy, float radius);
void fillInto(vec::Rasterizer& r, const flatPath& f, float x0, float y0);

// The float32 nearest to 4/3 (sqrt 2 - 1): cubic control distance of a quarter circle.
inline constexpr float kappa = 0.5522847771644592f;

}  // namespace ui
