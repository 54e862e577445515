#include "qelo/internal/gpu/cpuexec/screen.h"

#include <algorithm>

#include "qelo/internal/gpu/cpuexec/commands.h"
#include "standin/control/metal.h"
#include "standin/control/world.h"
#include "standin/objc/runtime.h"

namespace cpuexec {

namespace {

struct cgRect {
  double x, y, w, h;
};

standin::id obj(uintptr_t h) { return reinterpret_cast<standin::id>(h); }

}  // namespace

base::Result<std::unique_ptr<Screen>> Screen::New(bool run) {
  standin::world::Reset(15);
  standin::metal::Reset();
  standin::metal::SetDevice(true);
  if (run) RunCommits();
  std::unique_ptr<Screen> s(new Screen);
  s->pool_ = objc_autoreleasePoolPush();
  standin::id layerClass = reinterpret_cast<standin::id>(standin::classNamed("CALayer"));
  s->view_ = reinterpret_cast<uintptr_t>(standin::send(standin::send(layerClass, "alloc"), "init"));
  base::Result<std::unique_ptr<metal::Renderer>> r = metal::New(metal::id(s->view_));
  // Returning here destroys s with r_ still null, which is why the destructor checks it.
  if (!r.ok()) return r.error();
  s->r_ = std::move(*r);
  return s;
}

Screen::~Screen() {
  if (r_) r_->Release();
  r_.reset();
  if (view_ != 0) standin::releaseObj(obj(view_));
  if (pool_) objc_autoreleasePoolPop(pool_);
  standin::metal::Reset();
}

base::Error Screen::Draw(const scene::Scene& s) {
  // The scene's size is in pixels and the bounds in points: 800 at scale 2 gives 400. A scale of
  // zero or less counts as 1.
  double scale = s.Scale > 0 ? s.Scale : 1;
  standin::send<void>(obj(view_), "setBounds:", cgRect{0, 0, s.Width / scale, s.Height / scale});
  return r_->Render(s);
}

raster::Image Screen::Presented() const {
  // The renderer's layer is the one it added to the view's.
  standin::id layer = standin::send(standin::send(obj(view_), "sublayers"), "objectAtIndex:", uint64_t(0));
  standin::metal::Picture p = standin::metal::Presented(reinterpret_cast<uintptr_t>(layer));
  raster::Image img;
  // Sized first, as the copy writes into Pix without growing it.
  img.Resize(p.w, p.h);
  std::copy(p.bgra.begin(), p.bgra.end(), img.Pix.begin());
  return img;
}

}  // namespace cpuexec
