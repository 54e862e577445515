// What the Metal renderer's tests share: a view layer on the stand-in with
// a Metal device, the manual clock, command buffers run on the CPU, and a
// look inside the renderer.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qelo/internal/gpu/cpuexec/commands.h"
#include "qelo/internal/gpu/metal/internal.h"
#include "qelo/internal/raster/raster.h"
#include "standin/cf/functions.h"
#include "standin/control/clock.h"
#include "standin/control/metal.h"
#include "standin/control/world.h"
#include "standin/objc/runtime.h"

namespace metal {

struct rendererPeer {
  static void tieClock(Renderer& r, std::function<base::Time()> now) { r.now_ = std::move(now); }
  static id layer(const Renderer& r) { return r.layer_; }
  static bool trimmed(const Renderer& r) { return r.trimmed_; }
  static bool trimArmed(const Renderer& r) { return r.trimArmed_; }
  static uint64_t frame(const Renderer& r) { return r.frame_; }
  static bool cachesImage(const Renderer& r, uint64_t imageID) { return r.images_.count(imageID) > 0; }
  static size_t effects(const Renderer& r, int format) { return r.formats_[size_t(format)].effects.size(); }
  static bool pipelinesMade(const Renderer& r, int format) { return r.formats_[size_t(format)].pipeline != 0; }
  static bool wide(const Renderer& r) { return r.wide_; }
};

namespace testing {

// The stand-in's clock as the renderer's.
inline base::Time virtualNow() { return base::Unix(0, int64_t(standin::clock::Now() * 1e9)); }

inline standin::id obj(id h) { return reinterpret_cast<standin::id>(h); }
inline id handle(standin::id o) { return reinterpret_cast<id>(o); }

// A scene of w x h pixels at scale 1.
inline scene::Scene sceneOf(int w, int h, std::vector<scene::Op> ops = {}, scene::Color clear = {255, 255, 255, 255}) {
  scene::Scene s;
  s.Reset(w, h, clear);
  s.Scale = 1;
  s.Ops = std::move(ops);
  return s;
}

inline scene::Op fillOp(scene::Rect r, scene::Color c, scene::Radii radii = {}) {
  return {.Kind = scene::KindFill, .Rect = r, .Radii = radii, .Color = c};
}

// A window view's layer of w x h points, with the device on and every
// commit run on the CPU. Renderers made by make() follow the manual clock.
class Surface : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::world::Reset(15);
    standin::metal::Reset();
    standin::metal::SetDevice(true);
    standin::clock::SetMode(standin::clock::Mode::Manual);
    cpuexec::RunCommits();
    // What lives as long as the process (the bound colour spaces, the main
    // run loop) exists before a test counts the stand-in's objects, whatever
    // test runs first.
    ASSERT_FALSE(load());
    CFRunLoopGetMain();
    pool_ = objc_autoreleasePoolPush();
    view_ = standin::send(standin::send(reinterpret_cast<standin::id>(standin::classNamed("CALayer")), "alloc"), "init");
    setViewSize(64, 48);
    errorLine = [this](const std::string& line) { lines_.push_back(line); };
  }

  void TearDown() override {
    for (auto& r : renderers_) r->Release();
    renderers_.clear();
    standin::releaseObj(view_);
    objc_autoreleasePoolPop(pool_);
    standin::metal::Reset();
    errorLine = [](const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); };
  }

  void setViewSize(double w, double h) {
    struct rect {
      double x, y, w, h;
    };
    standin::send<void>(view_, "setBounds:", rect{0, 0, w, h});
  }

  // A renderer on the view, or a failed test.
  Renderer& make() {
    base::Result<std::unique_ptr<Renderer>> r = New(handle(view_));
    if (!r.ok()) {
      ADD_FAILURE() << r.error().Text();
      static Renderer none;
      return none;
    }
    rendererPeer::tieClock(**r, virtualNow);
    renderers_.push_back(std::move(*r));
    return *renderers_.back();
  }

  // The drawable the renderer last presented, as a software-renderer image.
  raster::Image presented(const Renderer& r) {
    standin::metal::Picture p = standin::metal::Presented(rendererPeer::layer(r));
    raster::Image img;
    img.Resize(p.w, p.h);
    std::copy(p.bgra.begin(), p.bgra.end(), img.Pix.begin());
    return img;
  }

  // Lets the main run loop fire what is due.
  static void turn() { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, 1); }
  static void advance(double seconds) {
    standin::clock::Advance(seconds);
    turn();
  }

  standin::id view_ = nullptr;
  std::vector<std::string> lines_;  // what the renderer wrote to standard error

 private:
  void* pool_ = nullptr;
  std::vector<std::unique_ptr<Renderer>> renderers_;
};

}  // namespace testing
}  // namespace metal
