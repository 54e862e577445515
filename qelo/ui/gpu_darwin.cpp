// The default GPU renderer: Metal, drawing into a layer of the surface's
// own. On the stand-in Metal has no device until a test turns one on, so
// making the renderer fails there and windows draw in software.
#include "base/errors.h"
#include "qelo/internal/gpu/metal/metal.h"
#include "qelo/ui/gpu.h"

namespace ui {

namespace {

class metalRenderer final : public gpuRenderer, public wideRenderer, public behindRenderer {
 public:
  explicit metalRenderer(std::unique_ptr<metal::Renderer> r) : r_(std::move(r)) {}
  void Release() override { r_->Release(); }
  base::Error Render(const scene::Scene& s) override { return r_->Render(s); }
  bool SetWide(bool wanted) override { return r_->SetWide(wanted); }
  bool Behind() override { return r_->Behind(); }

 private:
  std::unique_ptr<metal::Renderer> r_;
};

}  // namespace

base::Result<std::unique_ptr<gpuRenderer>> newMetalRenderer(const platform::SurfaceNative& native) {
  if (native.Layer == 0) return base::NewError("the surface has no layer");
  auto r = metal::New(metal::id(native.Layer));
  if (!r.ok()) return r.error();
  return std::unique_ptr<gpuRenderer>(std::make_unique<metalRenderer>(std::move(*r)));
}

gpuFactory newGPURenderer = newMetalRenderer;

}  // namespace ui
