// Coverage masks of curved paths: vec::Rasterizer against FreeType's gray
// rasteriser on the same outlines, both writing every byte of an 8-bit mask
// (FreeType's buffer is cleared first, since it writes covered spans only).
// After the runs it prints our time over FreeType's for each mask size.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "base/random.h"
#include "bench/ratio.h"
#include "qelo/internal/vec/rasterizer.h"

namespace {

// One closed contour of cubic curves around a centre, wobbling in radius,
// like the blobs and rounded glyph-ish shapes icons are made of.
struct Cubic {
  // Two control points, then the end point; the start is implied, being the previous curve's end
  // or the contour's own x, y.
  float c1x, c1y, c2x, c2y, x, y;
};
struct Contour {
  float x, y;
  std::vector<Cubic> curves;
};

// Coordinates on FreeType's 1/64 grid, so both rasterisers see one outline.
float grid(double v) { return std::round(v * 64) / 64.0f; }

// The same size, count and seed give the same shapes, which is how the two benchmarks draw equal
// outlines without sharing data.
std::vector<Contour> blobs(int size, int count, uint64_t seed) {
  base::Rand rnd(seed);
  std::vector<Contour> out;
  for (int b = 0; b < count; ++b) {
    double cx = size * (0.2 + 0.6 * rnd.Float64()), cy = size * (0.2 + 0.6 * rnd.Float64());
    double r0 = size * (0.08 + 0.3 * rnd.Float64());
    int n = 4 + rnd.Intn(6);
    auto at = [&](double angle, double r) { return std::pair{cx + r * std::cos(angle), cy + r * std::sin(angle)}; };
    std::vector<double> radii(n);
    for (double& r : radii) r = r0 * (0.6 + 0.8 * rnd.Float64());
    Contour c;
    auto [x0, y0] = at(0, radii[0]);
    c.x = grid(x0), c.y = grid(y0);
    for (int i = 0; i < n; ++i) {
      double a0 = 2 * std::numbers::pi * i / n, a1 = 2 * std::numbers::pi * (i + 1) / n;
      // The modulo gives the last curve the first radius, so the contour closes. k is the handle
      // length that makes a cubic follow a circular arc of unit radius: for n = 4 the arc is a
      // quarter turn and k = 4/3 * tan(pi/8), about 0.552.
      double ra = radii[i], rb = radii[(i + 1) % n], k = 4.0 / 3.0 * std::tan((a1 - a0) / 4);
      auto [p1x, p1y] = at(a0, ra);
      auto [p2x, p2y] = at(a1, rb);
      // Handles stand at right angles to the radius at each end, so neighbouring curves share a
      // tangent where they meet, up to grid rounding.
      c.curves.push_back({grid(p1x - k * ra * std::sin(a0)), grid(p1y + k * ra * std::cos(a0)),
                          grid(p2x + k * rb * std::sin(a1)), grid(p2y - k * rb * std::cos(a1)), grid(p2x), grid(p2y)});
    }
    out.push_back(std::move(c));
  }
  return out;
}

void vecMask(vec::Rasterizer& z, const std::vector<Contour>& shape, int size, std::vector<uint8_t>& out) {
  z.Reset(size, size);
  for (const Contour& c : shape) {
    z.MoveTo(c.x, c.y);
    for (const Cubic& q : c.curves) z.CubeTo(q.c1x, q.c1y, q.c2x, q.c2y, q.x, q.y);
  }
  z.Mask(out, size);
}

struct FreeTypeOutline {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> ends;
  // Points into the three vectors, so this object must outlive its use. Moving it keeps the
  // vectors' heap buffers; a copy would still point into the source's.
  FT_Outline outline{};

  // FreeType's y axis points up; mirroring keeps the picture the right way up.
  FreeTypeOutline(const std::vector<Contour>& shape, int size) {
    auto add = [&](float x, float y, char tag) {
      // Grid coordinates become whole 1/64 units: with size 24, y = 10.5 gives (24 - 10.5) * 64 =
      // 864.
      points.push_back({FT_Pos(std::lround(x * 64)), FT_Pos(std::lround((size - y) * 64))});
      tags.push_back(tag);
    };
    for (const Contour& c : shape) {
      add(c.x, c.y, FT_CURVE_TAG_ON);
      for (size_t i = 0; i < c.curves.size(); ++i) {
        const Cubic& q = c.curves[i];
        add(q.c1x, q.c1y, FT_CURVE_TAG_CUBIC);
        add(q.c2x, q.c2y, FT_CURVE_TAG_CUBIC);
        // The last curve ends on the contour's first point, which closes it.
        if (i + 1 < c.curves.size()) add(q.x, q.y, FT_CURVE_TAG_ON);
      }
      // FreeType wants the index of each contour's last point, counted over the whole outline. A
      // first contour of 4 curves has 1 + 4 * 2 + 3 = 12 points and ends at 11.
      ends.push_back(short(points.size() - 1));
    }
    // Taken only after the last push_back, since a growing vector would move its buffer and leave
    // these pointers dangling.
    outline.n_contours = short(ends.size());
    outline.n_points = short(points.size());
    outline.points = points.data();
    outline.tags = tags.data();
    outline.contours = ends.data();
  }
};

void freetypeMask(FT_Library lib, FreeTypeOutline& o, int size, std::vector<uint8_t>& out) {
  std::memset(out.data(), 0, out.size());
  FT_Bitmap bitmap{};
  bitmap.rows = unsigned(size);
  bitmap.width = unsigned(size);
  // A positive pitch puts the top row first in the buffer, which matches the mirrored y of the
  // outline.
  bitmap.pitch = size;
  bitmap.buffer = out.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  FT_Raster_Params params{};
  params.target = &bitmap;
  params.source = &o.outline;
  params.flags = FT_RASTER_FLAG_AA;
  FT_Outline_Render(lib, &o.outline, &params);
}

constexpr int kShapes = 16;

void BM_Vec(benchmark::State& state) {
  int size = int(state.range(0));
  std::vector<std::vector<Contour>> shapes;
  // Built before the timed loop, with the seeds BM_FreeType also uses.
  for (int i = 0; i < kShapes; ++i) shapes.push_back(blobs(size, 3, 100 + i));
  vec::Rasterizer z;
  std::vector<uint8_t> out(size_t(size) * size);
  for (auto _ : state) {
    for (const auto& s : shapes) vecMask(z, s, size, out);
    benchmark::DoNotOptimize(out.data());
  }
  // One iteration draws all kShapes masks, so an item is one mask.
  state.SetItemsProcessed(state.iterations() * kShapes);
}

void BM_FreeType(benchmark::State& state) {
  int size = int(state.range(0));
  FT_Library lib;
  FT_Init_FreeType(&lib);
  std::vector<FreeTypeOutline> outlines;
  outlines.reserve(kShapes);
  for (int i = 0; i < kShapes; ++i) outlines.emplace_back(blobs(size, 3, 100 + i), size);
  std::vector<uint8_t> out(size_t(size) * size);
  for (auto _ : state) {
    for (auto& o : outlines) freetypeMask(lib, o, size, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kShapes);
  FT_Done_FreeType(lib);
}

// The sizes here must match the list in main, which looks results up by name, such as BM_Vec/24.
BENCHMARK(BM_Vec)->Arg(24)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeType)->Arg(24)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-8s %14s %14s %8s\n", "mask", "vec us", "FreeType us", "ratio");
  for (int size : {24, 64, 256, 1024}) {
    auto ours = reporter.times.find("BM_Vec/" + std::to_string(size));
    auto anchor = reporter.times.find("BM_FreeType/" + std::to_string(size));
    // A size is left out of the table unless both benchmarks ran, as when a filter selects just
    // one.
    if (ours == reporter.times.end() || anchor == reporter.times.end()) continue;
    // Below 1 means ours is faster: 30 us against 40 us prints 0.75x.
    std::printf("%4dx%-4d %13.1f %14.1f %7.2fx\n", size, size, ours->second, anchor->second,
                ours->second / anchor->second);
  }
  benchmark::Shutdown();
}
