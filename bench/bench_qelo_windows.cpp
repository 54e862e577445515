// Windows: a surface event on its way to native content, the capture of a large
// content, and the saved places (scheduling a capture, writing the file, and
// how many captures a burst of moves costs). Each figure stands beside its
// anchor: the content's own Event, libpng alone, a bare timer reset and a bare
// file write.
#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "base/fs.h"
#include "base/timer.h"
#include "bench/fake_app.h"
#include "bench/ratio.h"
#include "qelo/app.h"
#include "qelo/backend.h"
#include "qelo/internal/surface/conn.h"
#include "qelo/loop.h"
#include "qelo/window.h"
#include "qelo/window_internal.h"
#include "qelo/window_state.h"
#include "testsupport/fake_backend.h"

namespace {

std::shared_ptr<testsupport::FakeBackend> fake() { return bench::fakeBackend(); }

// Takes pointer moves, finding the element under the pointer among its
// rectangles (none: it only counts them), and captures a fixed picture.
class benchContent : public qelo::Content {
 public:
  std::shared_ptr<surface::Conn> conn;
  std::vector<platform::RectF> elements;
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  int moves = 0;
  int hovered = -1;

  void AttachContent(std::shared_ptr<surface::Conn> c) override {
    conn = c;
    c->Event = [this](const platform::SurfaceEvent& ev) {
      if (ev.Kind != platform::EventPointerMove) return false;
      moves++;
      for (size_t i = elements.size(); i-- > 0;) {
        if (elements[i].Contains(ev.X, ev.Y)) {
          hovered = int(i);
          break;
        }
      }
      return true;
    };
    c->Capture = [this] { return std::tuple{width, height, pixels}; };
  }
};

struct window {
  std::shared_ptr<qelo::Window> w;
  std::shared_ptr<benchContent> content;
  std::shared_ptr<testsupport::FakeWindow> native;
};

window makeWindow(qelo::WindowOptions o = {}) {
  fake();
  window out;
  out.content = std::make_shared<benchContent>();
  o.Content = out.content;
  out.w = qelo::newWindow(o, nullptr, 0, nullptr);
  out.native = fake()->Windows().back();
  return out;
}

platform::SurfaceEvent pointerMove() {
  platform::SurfaceEvent ev;
  ev.Kind = platform::EventPointerMove;
  ev.X = 120.5;
  ev.Y = 64.25;
  return ev;
}

// A content with n elements in rows of 8, 40 by 20 points each.
window pointerWindow(int n) {
  window win = makeWindow();
  for (int i = 0; i < n; i++) win.content->elements.push_back({double(i % 8) * 40, double(i / 8) * 20, 40, 20});
  return win;
}

// The argument is the number of elements the content hit-tests.
void BM_SurfaceEventToContent(benchmark::State& state) {
  window win = pointerWindow(int(state.range(0)));
  platform::SurfaceEvent ev = pointerMove();
  for (auto _ : state) benchmark::DoNotOptimize(win.native->handler->SurfaceEvent(ev));
  win.w->Destroy();
}
BENCHMARK(BM_SurfaceEventToContent)->Arg(0)->Arg(64);

void BM_ContentEventDirect(benchmark::State& state) {
  window win = pointerWindow(int(state.range(0)));
  platform::SurfaceEvent ev = pointerMove();
  for (auto _ : state) benchmark::DoNotOptimize(win.content->conn->Event(ev));
  win.w->Destroy();
}
BENCHMARK(BM_ContentEventDirect)->Arg(0)->Arg(64);

constexpr int kCaptureW = 2560;
constexpr int kCaptureH = 1600;

// A window's worth of premultiplied pixels: opaque gradients with translucent bands.
std::vector<uint8_t> premultipliedPicture() {
  std::vector<uint8_t> px(size_t(kCaptureW) * kCaptureH * 4);
  for (int y = 0; y < kCaptureH; y++) {
    for (int x = 0; x < kCaptureW; x++) {
      uint8_t* p = &px[(size_t(y) * kCaptureW + x) * 4];
      uint32_t a = (y / 40) % 4 == 0 ? 160 : 255;
      p[0] = uint8_t((x * 255 / kCaptureW) * a / 255);
      p[1] = uint8_t((y * 255 / kCaptureH) * a / 255);
      p[2] = uint8_t(((x + y) % 256) * a / 255);
      p[3] = uint8_t(a);
    }
  }
  return px;
}

void BM_CaptureContent(benchmark::State& state) {
  window win = makeWindow();
  win.content->pixels = premultipliedPicture();
  win.content->width = kCaptureW;
  win.content->height = kCaptureH;
  for (auto _ : state) {
    auto png = qelo::windowAccess::captureContent(*win.w);
    if (!png.ok()) state.SkipWithError(png.error().Text().c_str());
    benchmark::DoNotOptimize(png);
  }
  win.w->Destroy();
}
BENCHMARK(BM_CaptureContent)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_LibpngEncode(benchmark::State& state) {
  std::vector<uint8_t> straight = premultipliedPicture();
  qelo::unpremultiply(straight);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kCaptureW;
    image.height = kCaptureH;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
    if (!png_image_write_to_memory(&image, out.get(), &size, 0, straight.data(), 0, nullptr)) {
      state.SkipWithError(image.message);
    }
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK(BM_LibpngEncode)->Unit(benchmark::kMillisecond)->Iterations(10);

// The user-data folder of the saved places, so that no run touches the real one.
const std::string& stateDir() {
  static const std::string dir = [] {
    std::string d = *base::fs::MkdirTemp("", "bench-window-state-");
    qelo::App.SetPath("userData", d);
    return d;
  }();
  return dir;
}

void BM_StateChanged(benchmark::State& state) {
  stateDir();
  window win = makeWindow({.StateKey = "bench"});
  for (auto _ : state) qelo::windowAccess::stateChanged(*win.w);
  win.w->Destroy();
}
BENCHMARK(BM_StateChanged);

void BM_TimerReset(benchmark::State& state) {
  base::Timer t = base::AfterFunc(300 * base::Millisecond, [] {});
  for (auto _ : state) t.Reset(300 * base::Millisecond);
  t.Stop();
}
BENCHMARK(BM_TimerReset);

qelo::windowStates hundredPlaces(const std::string& dir) {
  qelo::windowStates s([dir]() -> base::Result<std::string> { return dir; });
  for (int i = 0; i < 100; i++) s.record("window-" + std::to_string(i), {i * 10, i * 5, 800 + i, 600 + i, i % 7 == 0});
  return s;
}

void BM_SaveHundredPlaces(benchmark::State& state) {
  qelo::windowStates s = hundredPlaces(stateDir());
  int64_t n = 0;
  for (auto _ : state) {
    s.record("window-0", {n++ % 2, 0, 800, 600});  // one change, as after a window closed
    s.save();
  }
}
BENCHMARK(BM_SaveHundredPlaces)->Unit(benchmark::kMicrosecond);

void BM_WriteFileSameBytes(benchmark::State& state) {
  std::string text = *hundredPlaces(stateDir()).encode();
  std::string path = base::fs::Join(stateDir(), "plain.json");
  for (auto _ : state) benchmark::DoNotOptimize(base::fs::WriteFile(path, text, 0644));
}
BENCHMARK(BM_WriteFileSameBytes)->Unit(benchmark::kMicrosecond);

// A burst of 1,000 moves, then the quiet time of a capture and as long again.
void BM_CapturesPerBurst(benchmark::State& state) {
  stateDir();
  window win = makeWindow({.StateKey = "burst"});
  for (auto _ : state) {
    int before = win.native->boundsReads;
    for (int i = 0; i < 1000; i++) win.native->UserMove(i % 300, 40);
    auto until = std::chrono::steady_clock::now() + 2 * qelo::windowStateTimings().stateCapture.chrono();
    while (std::chrono::steady_clock::now() < until) fake()->Step();
    state.counters["captures"] = win.native->boundsReads - before;
  }
  win.w->Destroy();
}
BENCHMARK(BM_CapturesPerBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable({
      {"pointer move, bare content", "BM_SurfaceEventToContent/0", "BM_ContentEventDirect/0", 1.5},
      {"pointer move, 64 elements", "BM_SurfaceEventToContent/64", "BM_ContentEventDirect/64", 1.5},
      {"capture 2560x1600", "BM_CaptureContent/iterations:10", "BM_LibpngEncode/iterations:10", 1.2},
      {"stateChanged", "BM_StateChanged", "BM_TimerReset", 1.5},
      {"save 100 places", "BM_SaveHundredPlaces", "BM_WriteFileSameBytes", 1.5},
  });
  if (auto c = reporter.counters.find("captures"); c != reporter.counters.end()) {
    std::printf("%-26s %14.0f %14s %8s %6s\n", "captures per 1000 moves", c->second, "", "", "1");
  }
  base::fs::RemoveAll(stateDir());
  benchmark::Shutdown();
}
