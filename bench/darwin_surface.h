// A drawing surface of the macOS backend on the stand-in, for benches that
// present or publish to one. Made once per process and kept for its life.
#pragma once

#include <cstdlib>
#include <memory>

#include "bench/null_window.h"
#include "qelo/internal/darwin/app.h"
#include "qelo/internal/darwin/window.h"
#include "qelo/internal/platform/surface.h"
#include "testsupport/app_handler.h"

namespace bench {

// The surface of a window of width × height points; the first call decides.
inline std::shared_ptr<platform::Surface> darwinSurface(int width, int height) {
  static std::shared_ptr<platform::Surface> s = [&] {
    darwin::load();
    auto* b = new darwin::Backend;
    (void)b->Init(std::make_shared<testsupport::NullAppHandler>(), platform::AppOptions{"Bench", ""});
    platform::WindowOptions o;
    o.Width = width;
    o.Height = height;
    o.Opacity = 1;
    o.Surface = true;
    auto w = b->NewWindow(&o, std::make_shared<QuietWindow>());
    if (!w.ok()) std::abort();
    static std::shared_ptr<platform::Window> keep = *w;
    return keep->Surface();
  }();
  return s;
}

}  // namespace bench
