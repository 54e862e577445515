// The GPU side of the rendering engine that knows no graphics interface:
// the two buffer formats the shader reads (Instance, Pass), the instance
// builder that turns a display list into instanced quads, draw batches and
// backdrop requests, and the renderer's shader source with its digest.
//
//   gpu::Builder b;                                // one per renderer, kept across frames
//   b.Wide = false;
//   b.Build(&scene, imageTexture);                 // imageTexture: scene::Image -> handle
//   upload(b.Instances);
//   for (const gpu::Batch& batch : b.Batches) drawInstanced(batch);
//
// Every op becomes at most one instance (a glyph op one per glyph); clips
// shape the clip fields of the instances inside them. Batches are drawn in
// order; a batch that reads a backdrop sees everything drawn before it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qelo/internal/scene/scene.h"

namespace gpu {

using float4 = std::array<float, 4>;

// One quad as the shader reads it (its Inst structure, buffer slot 0):
// fourteen vectors of four floats, 224 bytes, no padding.
struct Instance {
  float4 Rect{};        // x, y, w, h in the op's local space
  float4 Radii{};       // top-left, top-right, bottom-right, bottom-left; negative: continuous
  float4 Inner{};       // border inner radii, the other box of a shadow, or glyph contrast
  float4 Color{};       // straight RGBA
  float4 Color2{};      // gradient end or second stripe colour
  float4 Border{};      // border colour
  float4 Grad{};        // gradient points or stripe parameters
  float4 UV{};          // texture rectangle, border widths, the other box, or the backdrop area
  float4 Clip{};        // by clip mode: clip rectangle or mask area
  float4 ClipRadii{};   // by clip mode: clip radii or the parent mask's area
  float4 Params{};      // kind, flag, sigma / paint / down, opacity
  float4 Transform0{};  // A, C, X, 1 when transformed
  float4 Transform1{};  // B, D, Y, clip mode
  float4 Transform2{};  // G, H, 1 (all three rows negated for a negated map), 0
};
static_assert(std::is_standard_layout_v<Instance>);
static_assert(sizeof(Instance) == 224);
static_assert(offsetof(Instance, Rect) == 0);
static_assert(offsetof(Instance, Radii) == 16);
static_assert(offsetof(Instance, Inner) == 32);
static_assert(offsetof(Instance, Color) == 48);
static_assert(offsetof(Instance, Color2) == 64);
static_assert(offsetof(Instance, Border) == 80);
static_assert(offsetof(Instance, Grad) == 96);
static_assert(offsetof(Instance, UV) == 112);
static_assert(offsetof(Instance, Clip) == 128);
static_assert(offsetof(Instance, ClipRadii) == 144);
static_assert(offsetof(Instance, Params) == 160);
static_assert(offsetof(Instance, Transform0) == 176);
static_assert(offsetof(Instance, Transform1) == 192);
static_assert(offsetof(Instance, Transform2) == 208);

// Instance kinds (Params.x), written as exact small integers.
inline constexpr float KindFill = 0;
inline constexpr float KindShadow = 1;
inline constexpr float KindMaskGlyph = 2;
inline constexpr float KindColorGlyph = 3;
inline constexpr float KindImage = 4;
inline constexpr float KindSubpixelGlyph = 5;
inline constexpr float KindEffect = 6;

// The parameters of one backdrop pass (the shader's Pass, buffer slot 0 of
// the pass pipelines): 48 bytes.
struct Pass {
  std::array<int32_t, 2> Origin{};  // first frame pixel read
  std::array<int32_t, 2> Limit{};   // last pixel that may be read
  std::array<int32_t, 2> Shift{};   // subtracted to address the source
  std::array<int32_t, 2> Dir{};     // blur direction
  int32_t Down = 0;
  int32_t Radius = 0;
  float Sigma = 0;
  float Pad = 0;
};
static_assert(std::is_standard_layout_v<Pass>);
static_assert(sizeof(Pass) == 48);
static_assert(offsetof(Pass, Origin) == 0);
static_assert(offsetof(Pass, Limit) == 8);
static_assert(offsetof(Pass, Shift) == 16);
static_assert(offsetof(Pass, Dir) == 24);
static_assert(offsetof(Pass, Down) == 32);
static_assert(offsetof(Pass, Radius) == 36);
static_assert(offsetof(Pass, Sigma) == 40);
static_assert(offsetof(Pass, Pad) == 44);

// A texture of the renderer; 0 is none.
using Texture = uintptr_t;

// Frame pixels; Right and Bottom exclusive.
struct Scissor {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;

  bool Empty() const { return Left >= Right || Top >= Bottom; }
  friend bool operator==(const Scissor&, const Scissor&) = default;
};

// One draw call over Instances[Start, Start + Count).
struct Batch {
  int Start = 0;
  int Count = 0;
  gpu::Scissor Scissor;
  Texture Image = 0;     // slot 2
  Texture ClipMask = 0;  // slot 4
  std::shared_ptr<scene::Effect> Effect;  // then Count is 1
  int Backdrop = 0;      // 1 + index into Backdrops, 0 when none
  bool Hole = false;     // clears what it covers
};

// The renderer's callback: the texture of an image's current pixels, or 0
// when it cannot be made. Called during Build only.
using ImageTextureFn = std::function<Texture(const scene::Image&)>;

// One clip-stack entry.
struct clip {
  scene::Rect rect;
  scene::Radii radii{};  // fitted, negated for continuous corners
  scene::Rect bounds;    // frame space
  gpu::Scissor scissor;
  scene::ClipShape shape;
  bool masked = false;
  int maskSlot = -1;
  Texture maskTexture = 0;
};

// A clip mask kept across frames, matched by slot number.
struct clipMaskSlot {
  std::vector<scene::ClipShape> shapes;
  scene::PixelRect area;
  std::shared_ptr<scene::Image> image;
};

// Whether a nested clip may clip alone, as decided in an earlier frame for
// the clip and its parent: kept by the order of nested clips in the frame,
// so that a display list whose clips stay put decides none of them again.
struct nestedDecision {
  scene::Rect parent;
  scene::Radii parentRadii{};
  scene::Rect child;
  scene::Radii childRadii{};
  Scissor scissor;
  bool covers = false;
};

class Builder {
 public:
  std::vector<Instance> Instances;
  std::vector<Batch> Batches;
  std::vector<scene::Backdrop> Backdrops;
  // Set by the renderer before Build: the target keeps extended-sRGB
  // colours, so the scene's wide colours are used.
  bool Wide = false;

  // Rebuilds Instances, Batches and Backdrops for the scene; returns it.
  const scene::Scene* Build(const scene::Scene* s, const ImageTextureFn& imageTexture);
  // The texel size that holds every backdrop of the frame; (0, 0) for none.
  std::pair<int, int> BackdropSize() const;
  // Back to the zero state: lists, clip stack, mask slots and callback dropped.
  void Release();

 private:
  friend struct builderPeer;  // the package's tests

  void op(const scene::Scene& s, const scene::Op& op);
  void glyphs(const scene::Scene& s, const scene::Op& op);
  void push(const scene::Op& op);
  bool covered(const clip& parent, const scene::Rect& r, const scene::Radii& radii, const Scissor& sc);
  bool prepare(Instance* in, const scene::Affine& transform);
  Texture clipTexture(size_t entry, size_t shapes);
  void add(const Instance& in, Texture image, const scene::Affine& transform);
  void addHole(const scene::Op& op);
  void addEffect(const scene::Scene& s, const scene::Op& op);
  float4 colorOf(const scene::Color& c, const scene::WideColors* w, scene::WideSet bit, const float4& wide) const;
  const scene::WideColors* wideOf(const scene::Scene& s, uint16_t index) const;

  std::vector<clip> stack_;
  bool transformed_ = false;
  std::vector<scene::ClipShape> clipShapes_;
  std::vector<clipMaskSlot> maskSlots_;
  int maskUsed_ = 0;
  std::vector<nestedDecision> nested_;
  size_t nestedUsed_ = 0;
  const ImageTextureFn* imageTexture_ = nullptr;
  Texture preparedMask_ = 0;
};

// The SHA-256 of the source with every "\r\n" read as "\n", as 64
// lower-case hexadecimal digits.
std::string SourceSum(std::string_view source);

// The renderer's shader source (Metal shading language, also valid C++
// under the CPU shim) and the effect template, head and tail around the
// line "// effect". Both are the files' bytes unchanged.
std::string_view ShaderSource();
std::string_view EffectTemplate();

}  // namespace gpu
