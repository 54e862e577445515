#include "qelo/internal/gpu/cpuexec/executor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qelo/internal/gpu/cpuexec/shim.h"

namespace cpuexec {
namespace {

// Vertices given in window pixels (x, y, w): the vertex function writes
// clip coordinates for a target of kW x kH, and the varyings u, v.
constexpr int kW = 8, kH = 6;
struct corner {
  double x, y, w;
  float u, v;
};
std::vector<corner> corners;

void vertexFromTable(const Stage&, uint32_t vid, uint32_t, Varyings* out) {
  const corner& c = corners[vid];
  out->pos = {float((c.x / kW * 2 - 1) * c.w), float((1 - c.y / kH * 2) * c.w), 0, float(c.w)};
  out->v[0] = c.u;
  out->v[1] = c.v;
}

// The colour is (u, v, 0, 1); the second output is 0.
void uvFragment(const Stage&, const Varyings& in, color* out, color* out1) {
  *out = {in.v[0], in.v[1], 0, 1};
  *out1 = {0, 0, 0, 0};
}

// Adds a quarter to red wherever it is drawn.
void quarterFragment(const Stage&, const Varyings&, color* out, color* out1) {
  *out = {0.25f, 0, 0, 0};
  *out1 = *out;
}

// Red and green are the derivatives of u along x and y.
void derivativeFragment(const Stage&, const Varyings& in, color* out, color* out1) {
  msl::float2 uv(in.v[0], in.v[1]);
  msl::float2 dx = msl::dfdx(uv), dy = msl::dfdy(uv);
  *out = {dx.x, dy.x, 0, 1};
  *out1 = *out;
}

struct target {
  Format format;
  std::vector<uint8_t> bytes;
  TextureView view;
  explicit target(Format f = Format::RGBA16Float)
      : format(f), bytes(size_t(kW * kH * BytesPerPixel(f))), view{f, kW, kH, bytes.data(), kW * BytesPerPixel(f)} {}
};

Draw drawOf(decltype(FragmentFunction::fn) fs, Blend blend = {}) {
  Draw d;
  d.vertex = {&vertexFromTable, 2};
  d.fragment = {fs};
  d.blend = blend;
  d.scissor = {0, 0, kW, kH};
  d.vertexCount = uint32_t(corners.size());
  return d;
}

TEST(Executor, AStripCoversEachPixelCentreOnce) {
  // Edges through pixel centres, and a diagonal shared by both triangles.
  corners = {{1.5, 0.5, 1, 0, 0}, {5.5, 0.5, 1, 0, 0}, {1.5, 4.5, 1, 0, 0}, {5.5, 4.5, 1, 0, 0}};
  target t;
  DrawStrip(t.view, drawOf(&quarterFragment, {true, One, One, One, One}));
  int covered = 0;
  for (int y = 0; y < kH; y++) {
    for (int x = 0; x < kW; x++) {
      float r = t.view.Read(x, y)[0];
      EXPECT_TRUE(r == 0 || r == 0.25f) << x << "," << y << " drawn twice";
      covered += r > 0;
      // Top-left rule: the left and top edges' centres are in, the right and bottom ones out.
      bool inside = x >= 1 && x < 5 && y >= 0 && y < 4;
      EXPECT_EQ(r > 0, inside) << x << "," << y;
    }
  }
  EXPECT_EQ(covered, 16);
}

TEST(Executor, ScissorLimitsTheDraw) {
  corners = {{0, 0, 1, 0, 0}, {8, 0, 1, 0, 0}, {0, 6, 1, 0, 0}, {8, 6, 1, 0, 0}};
  target t;
  Draw d = drawOf(&quarterFragment, {true, One, One, One, One});
  d.scissor = {2, 1, 3, 2};
  DrawStrip(t.view, d);
  for (int y = 0; y < kH; y++) {
    for (int x = 0; x < kW; x++) EXPECT_EQ(t.view.Read(x, y)[0] > 0, x >= 2 && x < 5 && y >= 1 && y < 3) << x << "," << y;
  }
}

TEST(Executor, VaryingsAreInterpolatedInPerspective) {
  // A quad whose right side is twice as far: u runs 0..1 across it, linear
  // in the plane, so on screen it follows 1/w.
  corners = {{0, 0, 1, 0, 0}, {8, 0, 2, 1, 0}, {0, 6, 1, 0, 1}, {8, 6, 2, 1, 1}};
  target t;
  DrawStrip(t.view, drawOf(&uvFragment));
  for (int x = 0; x < kW; x++) {
    double s = (x + 0.5) / kW;  // screen fraction
    double u = (s / 2) / ((1 - s) / 1 + s / 2);
    EXPECT_NEAR(t.view.Read(x, 3)[0], u, 1e-3) << x;
  }
}

TEST(Executor, DerivativesComeFromTheNeighbours) {
  corners = {{0, 0, 1, 0, 0}, {8, 0, 1, 4, 0}, {0, 6, 1, 0, 0}, {8, 6, 1, 4, 0}};
  target t;
  DrawStrip(t.view, drawOf(&derivativeFragment));
  EXPECT_NEAR(t.view.Read(3, 2)[0], 0.5f, 1e-4);
  EXPECT_NEAR(t.view.Read(3, 2)[1], 0, 1e-4);
  EXPECT_NEAR(t.view.Read(7, 5)[0], 0.5f, 1e-4) << "at the edge the neighbour is extrapolated";
}

TEST(Executor, TrianglesBehindTheEyeAreNotDrawn) {
  // Divided by a negative w the quad would land on screen, mirrored.
  corners = {{0, 0, -1, 0, 0}, {8, 0, -1, 0, 0}, {0, 6, -1, 0, 0}, {8, 6, -1, 0, 0}};
  target t;
  DrawStrip(t.view, drawOf(&quarterFragment, {true, One, One, One, One}));
  for (int y = 0; y < kH; y++) {
    for (int x = 0; x < kW; x++) EXPECT_EQ(t.view.Read(x, y)[0], 0) << x << "," << y;
  }
}

TEST(Executor, DualSourceBlendingAndStores) {
  corners = {{0, 0, 1, 0, 0}, {8, 0, 1, 0, 0}, {0, 6, 1, 0, 0}, {8, 6, 1, 0, 0}};
  auto half = [](const Stage&, const Varyings&, color* out, color* out1) {
    *out = {0.25f, 0.5f, 0, 0.5f};
    *out1 = {1, 0, 0.5f, 0.5f};
  };
  struct row {
    const char* name;
    Format format;
    Blend blend;
    color want;
  } rows[] = {
      {"colour plus target times one minus the second output", Format::RGBA16Float,
       {true, One, OneMinusSource1Color, One, OneMinusSource1Alpha}, {0.25f, 1.5f, 0.5f, 1.0f}},
      {"a hole keeps only what the second output leaves", Format::RGBA16Float,
       {true, Zero, OneMinusSource1Color, Zero, OneMinusSource1Alpha}, {0, 1.0f, 0.5f, 0.5f}},
      {"no blending stores the colour", Format::RGBA16Float, {}, {0.25f, 0.5f, 0, 0.5f}},
      {"bytes round half up", Format::BGRA8Unorm, {}, {64 / 255.0f, 128 / 255.0f, 0, 128 / 255.0f}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    target t(r.format);
    Clear(t.view, {1, 1, 1, 1});
    Draw d = drawOf(+half, r.blend);
    DrawStrip(t.view, d);
    color got = t.view.Read(4, 3);
    for (int c = 0; c < 4; c++) EXPECT_NEAR(got[size_t(c)], r.want[size_t(c)], 1e-6) << c;
  }
}

}  // namespace
}  // namespace cpuexec
