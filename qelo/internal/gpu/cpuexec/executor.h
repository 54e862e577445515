// The CPU executor: draws triangle strips the way a GPU's fixed pipeline
// would, with shader functions compiled as C++ (library.h). Test control
// only: it lets the tests and tools compare the GPU renderer's pixels with
// the software renderer's on a machine without a GPU.
//
//   cpuexec::Draw d;
//   d.vertex = lib->Vertex("vs");  d.fragment = lib->Fragment("ps");
//   d.vs.buffers[0] = instances;  d.fs = d.vs;  ...
//   d.blend = cpuexec::Blend{true, 1, 16, 1, 18};
//   d.scissor = {0, 0, w, h};  d.vertexCount = 4;  d.instanceCount = n;
//   cpuexec::DrawStrip(target, d);
//
// Per instance the vertex function runs for each vertex of the strip; each
// triangle is clipped to the visible side of the eye, snapped to 1/256
// pixel and rasterised at pixel centres with the top-left rule inside the
// scissor; varyings are interpolated perspective-correctly (the flat one
// from the first vertex); the fragment's colour is blended by the factors
// and stored in the target's format.
#pragma once

#include <array>
#include <cstdint>

#include "qelo/internal/gpu/cpuexec/texture.h"

namespace cpuexec {

using color = std::array<float, 4>;

// What one shader stage has bound: buffers at their byte offsets (or bytes
// set directly) and textures, by slot.
struct Stage {
  std::array<const uint8_t*, 8> buffers{};
  std::array<const TextureView*, 8> textures{};
};

inline constexpr int kMaxVaryings = 12;

// A vertex's output: the clip-space position, the interpolated values and
// one flat value.
struct Varyings {
  color pos{};
  std::array<float, kMaxVaryings> v{};
  uint32_t flat = 0;
};

struct VertexFunction {
  void (*fn)(const Stage& st, uint32_t vertexID, uint32_t instanceID, Varyings* out) = nullptr;
  int varyings = 0;
};

// Writes the colour and, for dual-source blending, the second output (the
// colour again when the function has one output).
struct FragmentFunction {
  void (*fn)(const Stage& st, const Varyings& in, color* out, color* out1) = nullptr;
};

// Metal's blend factors, as numbered by the interface.
enum BlendFactor : uint32_t {
  Zero = 0,
  One = 1,
  SourceColor = 2,
  OneMinusSourceColor = 3,
  SourceAlpha = 4,
  OneMinusSourceAlpha = 5,
  Source1Color = 15,
  OneMinusSource1Color = 16,
  Source1Alpha = 17,
  OneMinusSource1Alpha = 18,
};

struct Blend {
  bool enabled = false;
  uint32_t srcRGB = One;
  uint32_t dstRGB = Zero;
  uint32_t srcAlpha = One;
  uint32_t dstAlpha = Zero;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct Draw {
  VertexFunction vertex;
  FragmentFunction fragment;
  Stage vs;
  Stage fs;
  Blend blend;
  Rect scissor;
  uint32_t vertexStart = 0;
  uint32_t vertexCount = 0;
  uint32_t instanceCount = 1;
};

// Draws a triangle strip into the target; a draw without both functions,
// or with a factor the executor does not know, draws nothing.
void DrawStrip(const TextureView& target, const Draw& d);

// Fills the whole texture with one colour (a pass that clears).
void Clear(const TextureView& target, const color& c);

}  // namespace cpuexec
