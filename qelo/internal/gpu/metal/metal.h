// The GPU renderer on Metal: draws a window's display lists into a
// CAMetalLayer that it adds to the window view's layer, with the renderer's
// one shader (gpu::ShaderSource), instanced quads from gpu::Builder and a
// backdrop pass wherever an effect reads what lies behind it.
//
//   base::Result<std::unique_ptr<metal::Renderer>> r = metal::New(viewLayer);
//   if (!r.ok()) ... draw in software ...
//   (*r)->SetWide(wantsWideColour);
//   if (base::Error err = (*r)->Render(scene)) ... release it, draw this frame in software ...
//   (*r)->Release();
//
// Everything runs on the main thread; the renderer takes no lock. Nothing
// is linked: the system libraries are opened by path on first use.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/errors.h"
#include "base/time.h"
#include "qelo/internal/gpu/gpu.h"
#include "qelo/internal/gpu/metal/binding.h"
#include "qelo/internal/scene/scene.h"

namespace metal {

// A texture of the renderer and what it holds.
struct texture {
  id tex = 0;
  int w = 0;
  int h = 0;
  uint64_t gen = 0;
  uint64_t ver = 0;
  uint64_t lastFrame = 0;
  // The atlas an atlas texture mirrors, held so that another atlas (even one
  // made where a freed one lived, with the same generation and size) is
  // never taken for it.
  std::shared_ptr<const scene::Atlas> atlas;
};

// The cached pipeline of one effect in one format state.
struct effectPipe {
  id pipe = 0;
  base::Error err;
};

// The pipelines and backdrop textures of one target pixel format.
struct formatState {
  uint64_t format = 0;
  id pipeline = 0;
  id holePipe = 0;
  id downPipe = 0;
  id blurPipe = 0;
  std::array<texture, 2> backdrop{};
  // Keyed by the effect itself: the map holds the effect, so a new effect
  // can never take over the pipeline of a freed one at the same address.
  std::unordered_map<std::shared_ptr<scene::Effect>, effectPipe> effects;
};

class Renderer {
 public:
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Draws and presents a frame. No error and nothing drawn for an empty
  // scene or after Release.
  base::Error Render(const scene::Scene& s);
  // The last Render skipped its frame because presenting was behind.
  bool Behind() const { return behind_; }
  // Switches to the extended-sRGB float16 target; returns whether it is in use.
  bool SetWide(bool on);
  // Frees every GPU object and removes the layer; harmless twice.
  void Release();

 private:
  friend base::Result<std::unique_ptr<Renderer>> New(id layer);
  friend struct rendererPeer;  // the package's tests
  friend void trimFired(void* timer, void* info);

  // set-up
  base::Error init();
  base::Error initGPU();
  id newTexture(int w, int h, uint64_t format, uint64_t usage, const uint8_t* pix, int64_t stride);
  // pipelines
  base::Error makePipelines(formatState* st);
  base::Result<id> newPipeline(id library, const std::string& fragment, uint64_t format, bool hole);
  base::Result<id> passPipeline(id library, const std::string& fragment, uint64_t format);
  id effectPipeline(const std::shared_ptr<scene::Effect>& effect);
  id compiledLibrary();
  id libraryFromData(std::span<const uint8_t> bytes);
  bool setLayerWide(bool wanted);
  // lifetime
  void releaseTextures();
  void armTrim();
  void trimIfIdle();
  void trim();
  void sweepImages();
  // frames
  base::Error render(const scene::Scene& s);
  void waitLast();
  bool fit(int w, int h, double scale);
  base::Result<id> encode(const scene::Scene& s, id target);
  base::Result<id> begin(id cmd, id target, uint64_t load, const scene::Scene& s);
  void readBackdrop(id cmd, id target, const scene::Backdrop& b);
  void pass(id cmd, id pipeline, id src, id dst, int w, int h, const gpu::Pass& p);
  base::Error fitBackdrop();
  base::Error syncAtlas(texture* t, const std::shared_ptr<scene::Atlas>& atlas, uint64_t format);
  gpu::Texture imageTexture(const scene::Image& img);

  id device_ = 0;
  id queue_ = 0;
  id sampler_ = 0;
  std::array<formatState, 2> formats_;
  formatState* cur_ = nullptr;
  bool wide_ = false;
  bool layerWide_ = false;
  base::Error wideErr_;
  id layer_ = 0;
  id superlayer_ = 0;
  int w_ = 0;
  int h_ = 0;
  cgRect bounds_;
  double scale_ = 0;
  bool synced_ = false;
  bool holes_ = false;
  bool waited_ = false;
  bool behind_ = false;
  base::Time skippedAt_;
  id instBuf_ = 0;
  int instCap_ = 0;
  texture mask_;
  texture color_;
  id empty_ = 0;
  std::unordered_map<uint64_t, texture> images_;
  uint64_t frame_ = 0;
  id last_ = 0;
  base::Error err_;
  bool checked_ = false;
  base::Time lastRender_;
  void* trimTimer_ = nullptr;
  uintptr_t trimHandle_ = 0;
  bool trimArmed_ = false;
  bool trimmed_ = false;
  gpu::Builder b_;
  std::vector<scene::PixelRect> changed_;  // atlas changes, storage kept

  gpu::ImageTextureFn imageFn_;
  // The clock of the skip rule and the idle trim (tests tie it to the
  // stand-in's virtual clock).
  std::function<base::Time()> now_;
};

// Creates the renderer for a view's layer, on the main thread.
base::Result<std::unique_ptr<Renderer>> New(id layer);

// The whole text of a custom effect's library: the renderer's shader with
// EFFECT defined, then the effect template's head, the effect's own Metal
// source and the template's tail.
std::string EffectSource(std::string_view source);

}  // namespace metal
