// Draws a display list the toolkit painted through the GPU renderer on the
// stand-in (its Metal device on, every command buffer run on the CPU) and
// compares the picture with the software renderer's, so that a golden screen
// checked against raster also holds for windows that draw on the GPU.
//
//   EXPECT_TRUE(ui::DrawsAlikeOnTheGPU(t.rt().scene, "paint-boxes"));
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qelo/internal/gpu/cpuexec/commands.h"
#include "qelo/internal/gpu/metal/metal.h"
#include "qelo/internal/raster/raster.h"
#include "standin/control/metal.h"
#include "standin/objc/runtime.h"
#include "testsupport/golden.h"

namespace ui {

// Within 2/255 per channel everywhere, as the renderers promise each other,
// unless the caller states a looser bound for its scene.
inline ::testing::AssertionResult DrawsAlikeOnTheGPU(const scene::Scene& s, const std::string& name,
                                                     testsupport::GoldenTolerance tolerance = {.MaxDiff = 2,
                                                                                               .Pixels = 0}) {
  raster::Image soft;
  soft.Resize(s.Width, s.Height);
  raster::Render(&soft, &s);

  standin::metal::Reset();
  standin::metal::SetDevice(true);
  cpuexec::RunCommits();
  void* pool = objc_autoreleasePoolPush();
  standin::id view = standin::send(standin::send(reinterpret_cast<standin::id>(standin::classNamed("CALayer")), "alloc"),
                                   "init");
  struct rect {
    double x, y, w, h;
  };
  double scale = s.Scale > 0 ? double(s.Scale) : 1;
  standin::send<void>(view, "setBounds:", rect{0, 0, double(s.Width) / scale, double(s.Height) / scale});
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  {
    base::Result<std::unique_ptr<metal::Renderer>> r = metal::New(reinterpret_cast<metal::id>(view));
    if (!r.ok()) {
      result = ::testing::AssertionFailure() << "no GPU renderer: " << r.error().Text();
    } else if (base::Error err = (*r)->Render(s)) {
      result = ::testing::AssertionFailure() << "GPU frame: " << err.Text();
    } else {
      standin::id layer = standin::send(standin::send(view, "sublayers"), "firstObject");
      standin::metal::Picture p = standin::metal::Presented(reinterpret_cast<uintptr_t>(layer));
      raster::Image gpu;
      gpu.Resize(p.w, p.h);
      if (p.bgra.size() != gpu.Pix.size()) {
        result = ::testing::AssertionFailure() << "the GPU presented " << p.w << " x " << p.h << ", the scene is "
                                               << s.Width << " x " << s.Height;
      } else {
        std::copy(p.bgra.begin(), p.bgra.end(), gpu.Pix.begin());
        result = testsupport::MatchesPicture({gpu.W, gpu.H, gpu.RGBA()}, {soft.W, soft.H, soft.RGBA()}, name + "-gpu",
                                             tolerance);
      }
    }
    if (r.ok()) (*r)->Release();
  }
  standin::releaseObj(view);
  objc_autoreleasePoolPop(pool);
  standin::metal::Reset();
  return result;
}

}  // namespace ui
