// The rasteriser against independent references: FreeType's gray rasteriser
// and the exact area on random polygons, and a supersampled winding count.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/random.h"
#include "qelo/internal/vec/rasterizer.h"

namespace vec {
namespace {

struct Point {
  float x, y;
};
using Contour = std::vector<Point>;
using Polygon = std::vector<Contour>;
using Bytes = std::vector<uint8_t>;

// Random contours on a grid of 1/grid pixel, reaching a few pixels past every
// side of a size × size mask.
Polygon randomPolygon(base::Rand& rnd, int size, int grid) {
  auto coord = [&] { return float(rnd.Intn((size + 8) * grid + 1) - 4 * grid) / float(grid); };
  Polygon poly(1 + rnd.Intn(3));
  for (Contour& c : poly) {
    c.resize(3 + rnd.Intn(8));
    for (Point& p : c) p = {coord(), coord()};
  }
  return poly;
}

// Random axis-aligned rectangles, either orientation: every sample count is exact.
Polygon randomRectangles(base::Rand& rnd, int size, int grid) {
  auto coord = [&] { return float(rnd.Intn((size + 6) * grid + 1) - 3 * grid) / float(grid); };
  Polygon poly(1 + rnd.Intn(5));
  for (Contour& c : poly) {
    float x0 = coord(), y0 = coord(), x1 = coord(), y1 = coord();
    c = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (rnd.Intn(2)) c = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
  }
  return poly;
}

Bytes ours(const Polygon& poly, int size, bool evenOdd) {
  Rasterizer z;
  z.Reset(size, size);
  for (const Contour& c : poly) {
    z.MoveTo(c[0].x, c[0].y);
    for (size_t i = 1; i < c.size(); ++i) z.LineTo(c[i].x, c[i].y);
  }
  Bytes out(size_t(size) * size);
  evenOdd ? z.MaskEvenOdd(out, size) : z.Mask(out, size);
  return out;
}

class FreeType {
 public:
  FreeType() { EXPECT_EQ(FT_Init_FreeType(&lib_), 0); }
  ~FreeType() { FT_Done_FreeType(lib_); }

  // FreeType's y axis points up, but a span's row y covers [y, y + 1) of the
  // outline's own coordinates, so feeding our y unchanged lines rows up.
  Bytes render(const Polygon& poly, int size, bool evenOdd) {
    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<short> ends;
    for (const Contour& c : poly) {
      for (const Point& p : c) {
        points.push_back({FT_Pos(std::lround(p.x * 64)), FT_Pos(std::lround(p.y * 64))});
        tags.push_back(FT_CURVE_TAG_ON);
      }
      ends.push_back(short(points.size() - 1));
    }
    FT_Outline outline{};
    outline.n_contours = short(ends.size());
    outline.n_points = short(points.size());
    outline.points = points.data();
    outline.tags = tags.data();
    outline.contours = ends.data();
    outline.flags = evenOdd ? FT_OUTLINE_EVEN_ODD_FILL : 0;

    Target target{size, Bytes(size_t(size) * size)};
    FT_Raster_Params params{};
    params.source = &outline;
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = &Target::spans;
    params.user = &target;
    params.clip_box = {0, 0, size, size};
    EXPECT_EQ(FT_Outline_Render(lib_, &outline, &params), 0);
    return std::move(target.pix);
  }

 private:
  struct Target {
    int size;
    Bytes pix;
    static void spans(int y, int count, const FT_Span* spans, void* user) {
      auto* t = static_cast<Target*>(user);
      for (int i = 0; i < count; ++i) {
        for (int x = spans[i].x; x < spans[i].x + spans[i].len; ++x) t->pix[size_t(y) * t->size + x] = spans[i].coverage;
      }
    }
  };
  FT_Library lib_ = nullptr;
};

// Winding number of the point (x, y): crossings of the ray to the right.
int winding(const Polygon& poly, double x, double y) {
  int w = 0;
  for (const Contour& c : poly) {
    for (size_t i = 0; i < c.size(); ++i) {
      Point a = c[i], b = c[(i + 1) % c.size()];
      if ((a.y <= y) == (b.y <= y)) continue;
      double t = (y - a.y) / (double(b.y) - a.y);
      if (a.x + t * (double(b.x) - a.x) > x) w += b.y > a.y ? 1 : -1;
    }
  }
  return w;
}

// The rule applied to a pixel's mean winding number, as a coverage byte. The
// rasteriser accumulates signed area, so this is what it computes; it differs
// from the rule applied point by point where windings of both signs, or more
// than one, share a pixel.
uint8_t coverage(double meanWinding, bool evenOdd) {
  double a = std::abs(meanWinding);
  if (evenOdd) {
    a = std::fmod(a, 2.0);
    if (a > 1) a = 2 - a;
  }
  return uint8_t(std::min(a, 1.0) * 255 + 0.5);
}

// n × n samples per pixel give the mean winding exactly for edges on a 1/n grid.
Bytes supersampled(const Polygon& poly, int size, int n, bool evenOdd) {
  Bytes out(size_t(size) * size);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      long sum = 0;
      for (int sy = 0; sy < n; ++sy) {
        for (int sx = 0; sx < n; ++sx) sum += winding(poly, px + (sx + 0.5) / n, py + (sy + 0.5) / n);
      }
      out[size_t(py) * size + px] = coverage(double(sum) / (double(n) * n), evenOdd);
    }
  }
  return out;
}

// The mean winding by integration in double precision: each edge adds, over
// the rows of the pixel it spans, the share of the pixel left of it. That
// share is piecewise linear in y, with breaks where the edge crosses the
// pixel's sides, so the trapezoid rule between breaks is exact.
double meanWinding(const Polygon& poly, int px, int py) {
  double total = 0;
  for (const Contour& c : poly) {
    for (size_t i = 0; i < c.size(); ++i) {
      Point a = c[i], b = c[(i + 1) % c.size()];
      if (a.y == b.y) continue;
      double y0 = std::max<double>(std::min(a.y, b.y), py), y1 = std::min<double>(std::max(a.y, b.y), py + 1);
      if (y1 <= y0) continue;
      double dxdy = (double(b.x) - a.x) / (double(b.y) - a.y);
      auto share = [&](double y) { return std::clamp(a.x + (y - a.y) * dxdy - px, 0.0, 1.0); };
      std::vector<double> ys = {y0, y1};
      if (a.x != b.x) {
        for (double side : {double(px), px + 1.0}) {
          double y = a.y + (side - a.x) / dxdy;
          if (y > y0 && y < y1) ys.push_back(y);
        }
      }
      std::sort(ys.begin(), ys.end());
      double area = 0;
      for (size_t k = 1; k < ys.size(); ++k) area += (share(ys[k - 1]) + share(ys[k])) / 2 * (ys[k] - ys[k - 1]);
      total += (b.y > a.y ? 1 : -1) * area;
    }
  }
  return total;
}

Bytes exact(const Polygon& poly, int size, bool evenOdd) {
  Bytes out(size_t(size) * size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) out[size_t(y) * size + x] = coverage(meanWinding(poly, x, y), evenOdd);
  }
  return out;
}

struct Diff {
  int worst = 0;
  int over = 0;  // pixels beyond the tolerance
};

Diff compare(const Bytes& a, const Bytes& b, int tolerance) {
  Diff d;
  for (size_t i = 0; i < a.size(); ++i) {
    int delta = std::abs(int(a[i]) - int(b[i]));
    d.worst = std::max(d.worst, delta);
    if (delta > tolerance) ++d.over;
  }
  return d;
}

// FreeType keeps areas in 1/256 pixel and truncates, so where many edges
// share a pixel it drifts up to about 4 levels from the true area. Such a
// pixel is held to the exact area instead.
TEST(RasterizerOracle, RandomPolygonsMatchFreeType) {
  const int size = 32;
  FreeType ft;
  base::Rand rnd(19);
  for (int i = 0; i < 300; ++i) {
    Polygon poly = randomPolygon(rnd, size, 64);
    for (bool evenOdd : {false, true}) {
      Bytes got = ours(poly, size, evenOdd), anchor = ft.render(poly, size, evenOdd), truth = exact(poly, size, evenOdd);
      for (size_t p = 0; p < got.size(); ++p) {
        bool anchorOff = std::abs(anchor[p] - truth[p]) > 1;
        int tolerance = anchorOff ? 1 : 2;
        EXPECT_LE(std::abs(got[p] - (anchorOff ? truth[p] : anchor[p])), tolerance)
            << "polygon " << i << (evenOdd ? " even-odd" : " nonzero") << " pixel " << p % size << "," << p / size
            << ": ours " << int(got[p]) << ", FreeType " << int(anchor[p]) << ", exact " << int(truth[p]);
      }
    }
  }
}

// Float rounding may tip a byte at its half-way point; nothing more.
TEST(RasterizerOracle, RandomPolygonsMatchTheExactArea) {
  const int size = 32;
  base::Rand rnd(29);
  for (int i = 0; i < 300; ++i) {
    Polygon poly = randomPolygon(rnd, size, 64);
    for (bool evenOdd : {false, true}) {
      Diff d = compare(ours(poly, size, evenOdd), exact(poly, size, evenOdd), 1);
      EXPECT_EQ(d.over, 0) << "polygon " << i << (evenOdd ? " even-odd" : " nonzero") << ": worst " << d.worst;
    }
  }
}

TEST(RasterizerOracle, RandomRectanglesMatchTheSupersampledWinding) {
  const int size = 12, grid = 8;
  base::Rand rnd(7);
  for (int i = 0; i < 100; ++i) {
    Polygon poly = randomRectangles(rnd, size, grid);
    for (bool evenOdd : {false, true}) {
      EXPECT_EQ(ours(poly, size, evenOdd), supersampled(poly, size, grid, evenOdd))
          << "rectangles " << i << (evenOdd ? " even-odd" : " nonzero");
    }
  }
}

}  // namespace
}  // namespace vec
