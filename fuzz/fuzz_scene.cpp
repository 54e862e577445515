// libFuzzer target for the software renderer: any bytes make a display list
// (every op kind, clips, transforms, glyphs, images, an effect, odd indices,
// negative, huge and non-finite numbers, now and then a frame too large to
// draw) that both paths draw without a crash, and the
// damage-tracked frames equal a fresh whole render. The GPU
// instance builder turns both frames into instances and batches whose
// scissors and ranges stay within the frame's lists.
//
// Built with clang and run by scripts/fuzz, which compiles this target's
// package with coverage and the sanitizers, links the rest from the default
// build folder and starts from its seeds:
//   scripts/fuzz fuzz_scene              (5 seconds)
//   scripts/fuzz -t 600 fuzz_scene       (longer)
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qelo/internal/gpu/gpu.h"
#include "qelo/internal/raster/raster.h"

namespace {

class reader {
 public:
  reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  bool done() const { return p_ >= end_; }
  // Small numbers mostly, and now and then a value that must draw nothing.
  float number(float scale) {
    uint8_t b = byte();
    switch (b) {
      case 250: return NAN;
      case 251: return INFINITY;
      case 252: return -INFINITY;
      case 253: return 1e30f;
      case 254: return -1e30f;
      case 255: return 0;
      default: return (float(b) - 64) * scale;
    }
  }
  scene::Color color() { return {byte(), byte(), byte(), byte()}; }
  scene::Rect rect() { return {number(1), number(1), number(1), number(1)}; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

class paintBack : public scene::EffectPixels {
 public:
  void Begin(const scene::EffectOp&, const scene::Rect&, const scene::Radii&) override {}
  std::array<float, 4> Color(float x, float y, const scene::BackdropImage* b) override {
    auto c = b ? b->Sample(x, y) : std::array<float, 3>{0.5f, 0.5f, 0.5f};
    return {c[0] * 0.5f, c[1] * 0.5f, c[2] * 0.5f, 0.5f};
  }
};

scene::Scene build(reader& in, const std::shared_ptr<scene::Image>& img, const std::shared_ptr<scene::Effect>& fx,
                   const std::shared_ptr<scene::Atlas>& mask, const std::shared_ptr<scene::Atlas>& color) {
  scene::Scene s;
  // Now and then a frame far past what memory holds: it must draw nothing.
  uint8_t w = in.byte(), h = in.byte();
  if (w == 255) {
    s.Reset(1 << 20, 1 << 20, in.color());
  } else {
    // Up to 40 pixels a side: room for several 16-row bands of an effect's
    // range, at a cost per input that lets a run reach millions of inputs.
    s.Reset(1 + w % 40, 1 + h % 40, in.color());
  }
  s.MaskAtlas = in.byte() % 8 ? mask : nullptr;
  s.ColorAtlas = color;
  s.Text.Contrast = in.byte() % 2 ? 0 : 0.5f;
  s.Effects.push_back({fx, in.number(0.25f), {}});
  int glyphs = in.byte() % 8;
  for (int i = 0; i < glyphs; i++) {
    scene::Glyph g;
    g.X = in.number(0.5f);
    g.Y = in.number(0.5f);
    g.W = g.H = 8;
    g.U = in.byte() % 20;
    g.V = in.byte() % 20;
    g.UW = in.byte() % 12;
    g.VH = in.byte() % 12;
    g.Color = in.color();
    uint8_t flags = in.byte();
    g.Colored = flags & 1;
    g.Subpixel = flags & 2;
    g.Thin = flags & 4;
    if (flags & 8) g.Transform = scene::Rotation(in.number(1));
    s.Glyphs.push_back(g);
  }
  while (!in.done() && s.Ops.size() < 24) {
    scene::Op op;
    op.Kind = in.byte() % 9;
    op.Rect = in.rect();
    op.Radii = {in.number(0.25f), in.number(0.25f), in.number(0.25f), in.number(0.25f)};
    op.Continuous = in.byte() % 2;
    op.Color = in.color();
    op.Color2 = in.color();
    op.Paint = in.byte() % 5;
    op.Gradient = {in.number(0.5f), in.number(0.5f), in.number(0.5f), in.number(0.5f)};
    uint8_t flags = in.byte();
    if (flags & 1) {
      op.Border = {in.number(0.1f), in.number(0.1f), in.number(0.1f), in.number(0.1f)};
      op.BorderColor = in.color();
    }
    op.Dashed = flags & 2;
    op.Inset = flags & 4;
    op.Grayscale = flags & 8;
    if (flags & 16) {
      op.Transform = {1 + in.number(0.01f), in.number(0.01f), in.number(0.01f), 1 + in.number(0.01f),
                      in.number(1), in.number(1), in.number(0.0001f), in.number(0.0001f), true};
    }
    op.Blur = in.number(0.25f);
    op.Cast = in.rect();
    op.Start = int32_t(in.byte() % 10) - 1;
    op.End = int32_t(in.byte() % 10) - 1;
    op.Image = flags & 32 ? img : nullptr;
    op.Src = {in.number(0.1f), in.number(0.1f), in.number(0.1f), in.number(0.1f)};
    op.Opacity = in.byte() % 3 ? 0 : in.number(0.01f);
    s.Ops.push_back(op);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reader in(data, size);
  // Pixels come from a seed, so that the input's bytes go to the display list.
  uint32_t seed = in.byte() * 2654435761u + 1;
  auto pixel = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    uint8_t b = uint8_t(seed >> 24);
    return b < 64 ? uint8_t(0) : b > 200 ? uint8_t(255) : b;
  };
  auto img = std::make_shared<scene::Image>(1 + in.byte() % 6, 1 + in.byte() % 6);
  for (uint8_t& b : img->Pix) b = pixel();
  if (in.byte() % 4 == 0) img->Pix.resize(img->Pix.size() / 2);
  auto fx = std::make_shared<scene::Effect>();
  fx->Backdrop = in.byte() % 2;
  fx->Pixels = [] { return std::make_shared<paintBack>(); };
  auto mask = scene::NewAtlas(1, 16, 16);
  auto color = scene::NewAtlas(4, 8, 8);
  for (uint8_t& b : mask->Pix) b = pixel();
  for (uint8_t& b : color->Pix) b = pixel();

  scene::Scene first = build(in, img, fx, mask, color);
  scene::Scene second = first;
  if (!second.Ops.empty()) second.Ops[in.byte() % second.Ops.size()].Rect.X += 1;

  gpu::Builder b;
  for (const scene::Scene* s : {&first, &second}) {
    b.Build(s, [](const scene::Image& i) { return gpu::Texture(i.ID()); });
    for (const gpu::Batch& batch : b.Batches) {
      if (batch.Start < 0 || batch.Count < 0 || size_t(batch.Start) + size_t(batch.Count) > b.Instances.size() ||
          size_t(batch.Backdrop) > b.Backdrops.size()) {
        std::abort();
      }
    }
  }

  // One renderer for the whole run, as a window keeps one: the first frame
  // of each input is a change from the last frame of the one before.
  static raster::Renderer r;
  r.Render(first);
  r.Render(second);
  // The whole frame drawn afresh, by a renderer kept too so that the run
  // spends its time drawing rather than taking and freeing scratch memory.
  static raster::Renderer fresh;
  fresh.Invalidate();
  fresh.Render(second);
  if (!std::equal(fresh.Image.Pix.begin(), fresh.Image.Pix.end(), r.Image.Pix.begin(), r.Image.Pix.end())) std::abort();
  return 0;
}
