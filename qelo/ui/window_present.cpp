// The window host's presentation: the GPU renderer with its fallback and
// retry waits, wide gamut, the software path, the idle release of the
// software pixels and the one ready notice after the first drawn frame.
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/window_host.h"

namespace ui {

namespace {

// Counted from the last frame presented in a tick, whether the GPU or memory drew it.
constexpr base::Duration idleDelay = 2 * base::Second;
// Wide output outlasts the last scene with wide content by this long, so shorter gaps cause no
// switching.
constexpr base::Duration wideHold = 2 * base::Second;
constexpr base::Duration firstWait = 1 * base::Second;
constexpr base::Duration longestWait = 30 * base::Second;
// A renderer that ran this long before failing starts the waits again.
constexpr base::Duration longRun = 60 * base::Second;

// Exactly "0" switches the GPU off; an unset variable or any other text leaves it on. It is read
// at each attempt to make a renderer.
bool gpuSwitchedOff() {
  const char* v = std::getenv("QELO_GPU");
  return v && std::strcmp(v, "0") == 0;
}

bool zeroNative(const platform::SurfaceNative& n) {
  return n.HWND == 0 && !n.Composed && n.View == 0 && n.Layer == 0 && n.Widget == 0 && n.GLArea == 0 &&
         n.Canvas == 0;
}

// A renderer without the softwareRenderer interface counts as hardware.
bool reportsSoftware(gpuRenderer* r) {
  auto* s = dynamic_cast<softwareRenderer*>(r);
  return s && s->Software();
}

// Runs the ready step however presenting ends.
struct readyScope {
  windowHost* h;
  std::function<void()> fn;
  ~readyScope() { fn(); }
};

}  // namespace

void windowHost::present(scene::Scene* s) {
  last_ = s;
  path_.clear();
  if (s->Width <= 0 || s->Height <= 0) return;
  auto c = conn();
  if (!c) return;
  if (!framing_) {
    c->Surface->RequestFrame();
    return;
  }
  base::Time now = clk_->Now();
  // A zero retryAt_ means that no retry is pending. The moment itself counts as due.
  bool due = !retryAt_.IsZero() && !now.Before(retryAt_);
  if (!gpuTried_) {
    makeGPU();
  } else if (gpu_ && due && degraded_) {
    gpu_->Release();
    gpu_.reset();
    makeGPU();
  } else if (!gpu_ && due) {
    makeGPU();
  }
  lastFrame_ = now;
  armIdle(idleDelay);
  useWide(*s, now);
  // Made after the early returns, so an empty scene or a present outside a tick posts no ready
  // notice.
  readyScope r{this, [this] { ready(); }};
  if (render(*s)) {
    path_ = degraded_ ? "drawn by the GPU renderer in software" : "drawn on the GPU";
    auto* b = dynamic_cast<behindRenderer*>(gpu_.get());
    if (b && b->Behind()) {
      path_ = "skipped to catch up with the display";
      c->Surface->RequestFrame();
    }
    return;
  }
  path_ = "drawn in memory";
  presentSoftware(*s);
}

void windowHost::presentSoftware(const scene::Scene& s) {
  auto c = conn();
  const std::vector<scene::PixelRect>& damage = soft_.Render(s);
  // The surface reads the renderer's own pixels during the call: no copy of
  // the frame is made on the way.
  const raster::Image& img = soft_.Image;
  if (auto* d = dynamic_cast<platform::DamageSurface*>(c->Surface.get())) {
    std::vector<platform::Rect> rects;
    rects.reserve(damage.size());
    for (const scene::PixelRect& r : damage) rects.push_back({r.Min.X, r.Min.Y, r.Dx(), r.Dy()});
    d->PresentDamage(img.Pix, img.W, img.H, img.Stride, rects);
    return;
  }
  c->Surface->PresentPixels(img.Pix, img.W, img.H, img.Stride);
}

bool windowHost::render(const scene::Scene& s) {
  // At most two renders a frame: a failure gets one fresh renderer at once, and a second failure
  // starts a wait. If no fresh one can be made, makeGPU has set the wait and the next round
  // returns false.
  for (int attempt = 0;; ++attempt) {
    if (!gpu_) return false;
    base::Error err = gpu_->Render(s);
    if (!err) return true;
    base::StdLogger().Printf("qelo: drawing without the GPU: %v", err);
    gpu_->Release();
    gpu_.reset();
    if (attempt > 0) {
      retryLater();
      return false;
    }
    // Must come before makeGPU, which may set the next wait. With a wait of 8 s behind it, a
    // renderer that ran 70 s leads to 1 s next, one that ran 10 s to 16 s.
    if (clk_->Now().Sub(gpuSince_) > longRun) backoff_ = base::Duration();
    makeGPU();
  }
}

void windowHost::makeGPU() {
  bool retry = gpuTried_;
  gpuTried_ = true;
  retryAt_ = base::Time();
  auto c = conn();
  if (!c) return;
  platform::SurfaceNative native = c->Surface->Native();
  if (gpuSwitchedOff() || zeroNative(native)) return;
  auto made = newGPURenderer ? newGPURenderer(native) : base::Result<std::unique_ptr<gpuRenderer>>(
                                                             base::NewError("no GPU renderer"));
  if (!made.ok()) {
    base::StdLogger().Printf("qelo: drawing without the GPU: %v", made.error());
    // A first attempt that fails sets no retry, so the window goes on drawing in memory.
    if (retry) retryLater();
    return;
  }
  std::unique_ptr<gpuRenderer> r = std::move(*made);
  bool soft = reportsSoftware(r.get());
  // Remembers whether the first renderer was hardware. Only then does a later software one count
  // as degraded and keep retrying.
  if (!retry) onGPU_ = !soft;
  if (retry && onGPU_ && soft) {
    if (!degraded_) base::StdLogger().Output("qelo: drawing in software until the GPU is back");
    degraded_ = true;
    retryLater();
  } else if (retry) {
    if (!soft) base::StdLogger().Output("qelo: drawing with the GPU again");
    degraded_ = false;
  }
  gpu_ = std::move(r);
  gpuSince_ = clk_->Now();
  // A new renderer has not been asked for wide output yet; useWide asks again when it is wanted.
  wide_ = false;
}

void windowHost::retryLater() {
  // From zero the waits run 1, 2, 4, 8 and 16 s; then 32 is cut to 30 and stays there.
  backoff_ = backoff_ * 2;
  if (backoff_ < firstWait) backoff_ = firstWait;
  if (backoff_ > longestWait) backoff_ = longestWait;
  retryAt_ = clk_->Now().Add(backoff_);
}

bool windowHost::useWide(const scene::Scene& s, base::Time now) {
  auto* w = dynamic_cast<wideRenderer*>(gpu_.get());
  if (!w) return false;
  // Extended before the check below, so a wide scene can switch the output in its own frame.
  if (!s.Wide.empty()) wideUntil_ = now.Add(wideHold);
  bool wanted = false;
  if (now.Before(wideUntil_)) {
    auto c = conn();
    auto* ws = c ? dynamic_cast<platform::WideGamutSurface*>(c->Surface.get()) : nullptr;
    wanted = ws && ws->WideGamut();
  }
  // Keeps the renderer's answer, not the wish: after a refusal wide_ stays false and the next
  // frame asks again.
  if (wide_ != wanted) wide_ = w->SetWide(wanted);
  return wide_;
}

void windowHost::armIdle(base::Duration d) {
  auto c = conn();
  if (!c || !c->Post) return;
  base::Time due = clk_->Now().Add(d);
  // An armed timer is moved later, never earlier.
  if (idleArmed_ && !due.After(idleAt_)) return;
  idleAt_ = due;
  idleArmed_ = true;
  if (idleTimer_) {
    idleTimer_->Reset(d);
    return;
  }
  // The timer fires on a thread of the clock's own: it only posts.
  std::weak_ptr<windowHost> weak = weak_from_this();
  idleTimer_ = clk_->AfterFunc(d, [weak] {
    auto h = weak.lock();
    if (!h) return;
    auto c = h->conn();
    if (!c || !c->Post) return;
    // Holds the host weakly again, since it may go between the timer firing and the queue running.
    c->Post([weak] {
      if (auto h = weak.lock()) h->idle();
    });
  });
}

void windowHost::idle() {
  // Cleared first, or armIdle could take the timer that has just fired for a pending one and
  // return.
  idleArmed_ = false;
  if (detached_) return;
  base::Duration passed = clk_->Now().Sub(lastFrame_);
  // A frame may arrive after the timer fired but before this ran. If it came 0.1 s ago, the
  // release waits another 1.9 s.
  if (passed < idleDelay) {
    armIdle(idleDelay - passed);
    return;
  }
  soft_.Release();
  auto c = conn();
  if (!c) return;
  if (auto* s = dynamic_cast<platform::IdleSurface*>(c->Surface.get())) s->Idle();
}

void windowHost::ready() {
  if (shown_) return;
  // Set before the slots are checked, so a connection without Ready gets no notice later either.
  // Posting lets present finish before the window's callback runs.
  shown_ = true;
  auto c = conn();
  if (c && c->Ready && c->Post) c->Post(c->Ready);
}

}  // namespace ui
