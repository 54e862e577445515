/*
 * Gives GPU memory back in three ways: after two idle seconds, image by image when one goes
 * undrawn for long, and completely on Release. armTrim starts a run loop timer, whose callback
 * looks the renderer up by handle and lets trimIfIdle either wait longer or trim. A trim keeps the
 * pipelines, sampler and queue, while Release frees those too. Both wait for the last frame before
 * they free textures.
 */
#include <unordered_map>

#include "qelo/internal/gpu/metal/internal.h"

namespace metal {

namespace {

constexpr double kParked = 1000000000.0;  // seconds: about 31.7 years ahead
constexpr base::Duration kIdle = 2 * base::Second;
constexpr uint64_t kLifetimeSweepEvery = 120;
constexpr uint64_t kUnusedFrames = 240;

// Renderers by timer handle; the timer's context carries the handle, so a
// callback for a released renderer finds nothing. Main thread only.
std::unordered_map<uintptr_t, Renderer*>& timers() {
  static auto* m = new std::unordered_map<uintptr_t, Renderer*>;
  return *m;
}
uintptr_t nextHandle = 0;

}  // namespace

void trimFired(void*, void* info) {
  auto it = timers().find(reinterpret_cast<uintptr_t>(info));
  if (it != timers().end()) it->second->trimIfIdle();
}

void Renderer::releaseTextures() {
  for (texture* t : {&mask_, &color_}) {
    // Resetting the whole record also forgets the generation, version and atlas, so the next
    // texture cannot pass for up to date.
    release(&t->tex);
    *t = texture{};
  }
  for (auto& [imageID, t] : images_) release(&t.tex);
  images_.clear();
  release(&instBuf_);
  instCap_ = 0;
  for (formatState& st : formats_) {
    for (texture& t : st.backdrop) {
      release(&t.tex);
      t = texture{};
    }
  }
  b_.Release();
}

void Renderer::armTrim() {
  // An armed timer is not moved for each frame; trimIfIdle works out the remaining time when it
  // fires.
  if (trimArmed_) return;
  const system& s = sys();
  if (!trimTimer_) {
    uintptr_t handle = ++nextHandle;
    cfTimerContext ctx{.info = reinterpret_cast<void*>(handle)};
    // The interval is not zero because a one-shot timer becomes invalid once it fires, and this
    // one is reused.
    trimTimer_ = s.timerCreate(nullptr, s.absoluteTime() + kParked, kParked, 0, 0, &trimFired, &ctx);
    if (!trimTimer_) return;
    trimHandle_ = handle;
    timers()[handle] = this;
    s.addTimer(s.getMain(), trimTimer_, s.commonModes);
  }
  s.timerSetNextFireDate(trimTimer_, s.absoluteTime() + kIdle.Seconds());
  trimArmed_ = true;
}

void Renderer::trimIfIdle() {
  const system& s = sys();
  base::Duration idle = now_().Sub(lastRender_);
  // If the last frame was 0.5 s ago, the timer is set 1.5 s ahead.
  if (idle < kIdle) {
    s.timerSetNextFireDate(trimTimer_, s.absoluteTime() + double((kIdle - idle).Nanoseconds()) / 1e9);
    return;
  }
  trimArmed_ = false;
  s.timerSetNextFireDate(trimTimer_, s.absoluteTime() + kParked);
  trim();
}

void Renderer::trim() {
  if (layer_ == 0 || trimmed_) return;
  pool([&]() -> base::Error {
    waitLast();
    releaseTextures();
    id tx = sys().getClass("CATransaction");
    send(tx, "begin");
    send(tx, "setDisableActions:", true);
    sys().setSize(layer_, sel("setDrawableSize:"), {1, 1});
    send(tx, "commit");
    trimmed_ = true;
    return {};
  });
}

void Renderer::sweepImages() {
  for (auto it = images_.begin(); it != images_.end();) {
    // An image last drawn in frame 100 stays at frame 340 (240 frames) and can go from frame 341.
    if (frame_ - it->second.lastFrame > kUnusedFrames) {
      release(&it->second.tex);
      it = images_.erase(it);
    } else {
      ++it;
    }
  }
}

void Renderer::Release() {
  b_.Release();
  if (trimTimer_) {
    sys().timerInvalidate(trimTimer_);
    sys().cfRelease(trimTimer_);
    // Without its entry, the handle no longer leads a callback to this renderer.
    timers().erase(trimHandle_);
    trimTimer_ = nullptr;
  }
  if (load()) return;  // nothing was made without the system
  pool([&]() -> base::Error {
    waitLast();
    if (layer_ != 0) {
      id tx = sys().getClass("CATransaction");
      send(tx, "begin");
      send(tx, "setDisableActions:", true);
      send(layer_, "removeFromSuperlayer");
      send(tx, "commit");
      release(&layer_);
    }
    releaseTextures();
    release(&empty_);
    release(&sampler_);
    for (formatState& st : formats_) {
      release(&st.pipeline);
      release(&st.holePipe);
      release(&st.downPipe);
      release(&st.blurPipe);
      for (auto& [effect, entry] : st.effects) release(&entry.pipe);
    }
    release(&queue_);
    release(&device_);
    return {};
  });
}

}  // namespace metal
