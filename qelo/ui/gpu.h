// The GPU renderer as the window host sees it, with its optional
// capabilities, and the replaceable function that makes one for a surface.
//
//   auto r = ui::newGPURenderer(surface->Native());
//   if (!r.ok()) ... draw in software ...
//   if (auto* w = dynamic_cast<ui::wideRenderer*>(r->get())) w->SetWide(true);
//
// A capability a renderer lacks is simply not asked for: the host treats a
// renderer without wideRenderer as narrow, without behindRenderer as never
// behind and without softwareRenderer as drawing on the GPU.
#pragma once

#include <functional>
#include <memory>

#include "base/errors.h"
#include "qelo/internal/platform/surface.h"
#include "qelo/internal/scene/scene.h"

namespace ui {

class gpuRenderer {
 public:
  virtual ~gpuRenderer() = default;
  // Frees every GPU object and leaves the surface's layer.
  virtual void Release() = 0;
  virtual base::Error Render(const scene::Scene& s) = 0;
};

class wideRenderer {
 public:
  virtual ~wideRenderer() = default;
  // The state now in force: the renderer may refuse.
  virtual bool SetWide(bool wanted) = 0;
};

class behindRenderer {
 public:
  virtual ~behindRenderer() = default;
  // The last frame was skipped because the display is behind.
  virtual bool Behind() = 0;
};

class softwareRenderer {
 public:
  virtual ~softwareRenderer() = default;
  virtual bool Software() = 0;
};

using gpuFactory = std::function<base::Result<std::unique_ptr<gpuRenderer>>(const platform::SurfaceNative&)>;

// Makes the GPU renderer of a window; tests and other platforms replace it.
// Main thread only. The default draws with Metal into the surface's layer.
extern gpuFactory newGPURenderer;

// The Metal renderer for a surface; fails with "the surface has no layer"
// when the surface has none.
base::Result<std::unique_ptr<gpuRenderer>> newMetalRenderer(const platform::SurfaceNative& native);

}  // namespace ui
