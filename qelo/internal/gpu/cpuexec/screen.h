// A window's layer on the stand-in with the Metal renderer drawing into it
// and every command buffer run on the CPU: the GPU path's pixels on Linux,
// for tools and benchmarks that put them beside the software renderer's.
//
//   base::Result<std::unique_ptr<cpuexec::Screen>> s = cpuexec::Screen::New();
//   if (base::Error err = (*s)->Draw(scene)) ...
//   raster::Image img = (*s)->Presented();
//
// One screen at a time per process: it owns the stand-in's Metal world.
#pragma once

#include <memory>

#include "base/errors.h"
#include "qelo/internal/gpu/metal/metal.h"
#include "qelo/internal/raster/raster.h"
#include "qelo/internal/scene/scene.h"

namespace cpuexec {

class Screen {
 public:
  // run: whether commits run on the CPU (without, frames are only recorded).
  static base::Result<std::unique_ptr<Screen>> New(bool run = true);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Renders one frame of the scene on the view's layer.
  base::Error Draw(const scene::Scene& s);
  // The drawable last presented, premultiplied B, G, R, A.
  raster::Image Presented() const;
  metal::Renderer& Renderer() { return *r_; }

 private:
  Screen() = default;

  void* pool_ = nullptr;
  uintptr_t view_ = 0;
  std::unique_ptr<metal::Renderer> r_;
};

}  // namespace cpuexec
