#include "testsupport/ui_window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "qelo/app.h"
#include "qelo/app_services.h"
#include "qelo/backend.h"
#include "qelo/color.h"
#include "qelo/loop.h"
#include "qelo/window.h"
#include "qelo/window_internal.h"
#include "qelo/internal/darwin/objc.h"
#include "qelo/internal/surface/conn.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/clock.h"
#include "qelo/ui/window_host.h"
#include "qelo/ui/testkit/manual_clock.h"
#include "standin/control/access.h"
#include "standin/objc/runtime.h"
#include "standin/control/app.h"
#include "standin/control/clock.h"
#include "standin/control/input.h"
#include "standin/control/metal.h"
#include "standin/control/pixels.h"
#include "standin/control/world.h"
#include "testsupport/app_handler.h"

namespace testsupport {

namespace {

// The stand-in's clock counts seconds from 2001-01-01 UTC.
constexpr int64_t referenceDate = 978307200;

// The toolkit's clock bound to the stand-in's Manual clock: it reads the
// stand-in's time, and its timers fire on the main thread whenever the
// fixture finds them due, however the stand-in's time got there (the test
// advancing it, or the run loop jumping to a deadline).
class standinClock final : public ui::clock {
 public:
  base::Time Now() override {
    double s = standin::clock::Now();
    return base::Unix(referenceDate, 0).Add(base::Duration(int64_t(std::llround(s * 1e9))));
  }

  std::unique_ptr<ui::clockTimer> AfterFunc(base::Duration d, std::function<void()> fn) override {
    return timers_.add(d, std::move(fn));
  }

  // Fires the due timers in due order; how many fired.
  int FireDue() {
    int n = 0;
    std::function<void()> fn;
    base::Time due;
    while (timers_.takeDue(Now(), &fn, &due)) {
      fn();
      ++n;
    }
    return n;
  }

 private:
  ui::testkit::timerTable timers_{[this] { return Now(); }};
};

standinClock& toolkitClock() {
  static auto* c = new standinClock;
  return *c;
}

// The framework's main-thread queue runs whenever the backend dispatches,
// and picks from pop-up menus reach the framework's items; nothing else of
// the application is needed by a window.
class queueHandler final : public NullAppHandler {
 public:
  void Dispatch() override { qelo::mainQueue().drain(); }
  void MenuItemClicked(int id) override { qelo::menuItemClicked(id); }
};

// Once per process, on the main thread: the stand-in in strict mode with the
// Manual clock, and the macOS backend started over it.
void startApplication() {
  static const bool started = [] {
    standin::world::Reset(15);
    standin::clock::SetMode(standin::clock::Mode::Manual);
    if (base::Error err = qelo::backend()->Init(std::make_shared<queueHandler>(), platform::AppOptions{"UIWindow", ""})) {
      ADD_FAILURE() << "the backend did not start: " << err.Text();
    }
    // Closing a test's last window must not quit the application of the next.
    (void)qelo::App.OnWindowAllClosed([] {});
    return true;
  }();
  (void)started;
}

// The content of a UIWindow: the toolkit's view content, attached on the
// toolkit's clock, keeping what the fixture reads.
class recordedContent final : public qelo::Content {
 public:
  explicit recordedContent(std::function<void(ui::Context&)> view) : view_(std::move(view)) {}
  void AttachContent(std::shared_ptr<surface::Conn> c) override {
    conn = c;
    auto content = ui::View(view_);
    ui::useClock(&toolkitClock());
    host = ui::attachHost(c, content->view);
    ui::useClock(nullptr);
    // A frame tick ends the loop's turn, so that the fixture sees the frame
    // at the time it was drawn: a turn left waiting would let the Manual
    // clock run on to the turn's deadline.
    c->Event = [inner = c->Event](const platform::SurfaceEvent& ev) {
      bool taken = inner(ev);
      if (ev.Kind == platform::EventFrame) qelo::backend()->Wake();
      return taken;
    };
  }
  // Weak: the window holds its content, and the connection holds the window.
  std::weak_ptr<surface::Conn> conn;
  std::weak_ptr<ui::windowHost> host;

 private:
  std::function<void(ui::Context&)> view_;
};

// Up to this many turns of the loop for one frame: a frame that needs more
// is not coming.
constexpr int frameTurns = 200;

RGBAImage unpremultiplied(const uint8_t* bgra, int w, int h, int stride) {
  RGBAImage img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = bgra + size_t(y) * stride;
    uint8_t* d = img.Pix.data() + size_t(y) * w * 4;
    for (int x = 0; x < w; ++x, s += 4, d += 4) {
      int a = s[3];
      auto un = [a](int c) { return a == 0 ? 0 : std::min(255, (c * 255 + a / 2) / a); };
      d[0] = uint8_t(un(s[2]));
      d[1] = uint8_t(un(s[1]));
      d[2] = uint8_t(un(s[0]));
      d[3] = uint8_t(a);
    }
  }
  return img;
}

// What the GPU renderer presented: it draws into a Metal layer of its own
// below the view's layer.
standin::metal::Picture gpuPicture(uintptr_t layer) {
  standin::metal::Picture found;
  darwin::withPool([&] {
    objc::ID subs = darwin::sendID(objc::ID(layer), "sublayers");
    uintptr_t n = subs ? darwin::send(subs, "count") : 0;
    for (uintptr_t i = 0; i < n && found.w == 0; ++i) {
      found = standin::metal::Presented(darwin::send(subs, "objectAtIndex:", i));
    }
  });
  return found;
}

}  // namespace

UIWindow::UIWindow(std::function<void(ui::Context&)> view, UIWindowOptions options) {
  // The test's thread plays the application's main thread, whose run loop
  // drains what was autoreleased; the window's life is one pool.
  pool_ = objc_autoreleasePoolPush();
  startApplication();
  standin::input::Reset();
  softwareBase_ = standin::pixels::FramesPresented();
  gpuBase_ = gpuFrames();
  gpuSeen_ = gpuBase_;
  auto content = std::make_shared<recordedContent>(std::move(view));
  qelo::WindowOptions o;
  o.Title = options.Title;
  o.Width = options.Width;
  o.Height = options.Height;
  o.UseContentSize = true;
  o.Content = content;
  qelo::onMain([&] {
    auto bg = qelo::backgroundOption("");
    window_ = qelo::newWindow(o, bg.ok() ? *bg : nullptr, 0, nullptr);
  });
  conn_ = content->conn;
  host_ = content->host;
  handle_ = window_->NativeHandle();
  if (auto c = conn_.lock(); c && c->Surface) {
    platform::SurfaceNative n = c->Surface->Native();
    view_ = n.View;
    layer_ = n.Layer;
  }
  window_->OnReadyToShow([this] { ++readies_; });
  standin::input::SetBackingScale(handle_, options.Scale);
}

UIWindow::~UIWindow() {
  if (window_) window_->Destroy();
  Settle();
  standin::input::Reset();
  objc_autoreleasePoolPop(pool_);
}

std::shared_ptr<surface::Conn> UIWindow::Conn() const { return conn_.lock(); }
std::shared_ptr<ui::windowHost> UIWindow::Host() const { return host_.lock(); }

int UIWindow::gpuFrames() const { return standin::metal::Count("-[MTLCommandBuffer presentDrawable:"); }

int UIWindow::Frames() const {
  return int(standin::pixels::FramesPresented() - softwareBase_) + std::max(0, gpuFrames() - gpuBase_);
}

// One turn at a time while the main thread has work; a turn with nothing to
// do would wait, and the Manual clock would jump to the loop's deadline.
void UIWindow::pump(int turns) {
  for (int i = 0; i < turns; ++i) {
    qelo::mainQueue().drain();
    int fired = toolkitClock().FireDue();
    if (standin::app::Idle() && fired == 0) return;
    qelo::backend()->Wake();
    qelo::backend()->Step();
  }
}

void UIWindow::Settle() { pump(frameTurns); }

std::string UIWindow::Accessibility() {
  (void)standin::access::Root(handle_);
  (void)standin::access::Children(standin::access::Root(handle_));
  Settle();
  return standin::access::Dump(handle_);
}

bool UIWindow::NextFrame() {
  int before = Frames();
  for (int i = 0; i < frameTurns && Frames() == before; ++i) {
    qelo::mainQueue().drain();
    toolkitClock().FireDue();
    // The turn handles what is pending, then the display pass draws what is
    // due before the loop would wait; the Manual clock moves on to the
    // loop's next deadline (a display-link tick or a timer) only when
    // nothing was drawn.
    qelo::backend()->Step();
  }
  bool drawn = Frames() != before;
  if (drawn) {
    int gpu = gpuFrames();
    lastWasGPU_ = gpu != gpuSeen_;
    gpuSeen_ = gpu;
    // The stand-in writes the software frames itself.
    static std::atomic<int> gpuDumped{0};
    const char* dir = std::getenv("QELO_STANDIN_DUMP");
    if (lastWasGPU_ && dir && *dir) {
      (void)testsupport::WritePNG(std::string(dir) + "/gpu-frame-" + std::to_string(++gpuDumped) + ".png", Pixels());
    }
  }
  Settle();
  return drawn;
}

void UIWindow::Advance(base::Duration d) {
  standin::clock::Advance(d.Seconds());
  Settle();
}

void UIWindow::AdvanceClocks(base::Duration d) {
  standin::clock::Advance(d.Seconds());
  toolkitClock().FireDue();
}

bool UIWindow::RunUntil(const std::function<bool()>& done) {
  // Bounded in real time: the other threads need it to get anywhere.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < until) {
    qelo::mainQueue().drain();
    if (toolkitClock().FireDue() > 0 || done()) continue;
    if (standin::app::Idle()) {
      // An idle turn would wait, and the Manual clock would jump ahead;
      // what the other threads post wakes the loop instead.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    qelo::backend()->Wake();
    qelo::backend()->Step();
  }
  return done();
}

void UIWindow::Run(const std::function<void()>& fn) {
  qelo::onMain(fn);
  Settle();
}

RGBAImage UIWindow::Pixels() const {
  if (lastWasGPU_) {
    standin::metal::Picture p = gpuPicture(layer_);
    if (p.w > 0) return unpremultiplied(p.bgra.data(), p.w, p.h, p.w * 4);
  }
  standin::pixels::Frame f = standin::pixels::Presented(view_);
  if (f.width <= 0) return {};
  return unpremultiplied(f.bgra.data(), f.width, f.height, f.stride);
}

std::array<uint8_t, 4> UIWindow::Pixel(int x, int y) const {
  RGBAImage img = Pixels();
  if (x < 0 || y < 0 || x >= img.W || y >= img.H) return {};
  const uint8_t* p = img.Pix.data() + (size_t(y) * img.W + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

base::Error UIWindow::WritePNG(const std::string& path) const { return testsupport::WritePNG(path, Pixels()); }

::testing::AssertionResult UIWindow::MatchesGolden(std::string_view name, GoldenTolerance tolerance,
                                                   std::source_location caller) const {
  RGBAImage img = Pixels();
  if (img.W == 0) return ::testing::AssertionFailure() << "the window has presented no frame";
  return testsupport::MatchesGolden(img, name, tolerance, caller);
}

void UIWindow::MovePointer(double x, double y) {
  standin::input::MovePointer(handle_, x, y);
  Settle();
}

void UIWindow::Click(double x, double y, uint64_t flags) {
  standin::input::Button(handle_, 0, standin::input::Phase::Press, x, y, 1, flags);
  standin::input::Button(handle_, 0, standin::input::Phase::Release, x, y, 1, flags);
  Settle();
}

void UIWindow::Key(uint16_t keyCode, const std::string& characters, uint64_t flags) {
  standin::input::KeyDown(handle_, keyCode, characters, flags);
  standin::input::KeyUp(handle_, keyCode, characters, flags);
  Settle();
}

void UIWindow::Scroll(double x, double y, double dx, double dy) {
  standin::input::Scroll(handle_, x, y, dx, dy, true);
  Settle();
}

}  // namespace testsupport
