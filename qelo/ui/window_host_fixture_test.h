// Fixtures of the window-host tests: a surface that records what it is
// asked, a connection over it as a framework window fills one, and a GPU
// renderer driven by a script.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "qelo/internal/surface/conn.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/gpu.h"
#include "qelo/ui/testkit/manual_clock.h"
#include "qelo/ui/window_host.h"

namespace ui::hosttest {

class recSurface : public platform::Surface, public platform::IdleSurface, public platform::WideGamutSurface {
 public:
  double w = 320, h = 240, scale = 1;
  uintptr_t layer = 0;  // non-zero: a layer the GPU renderer may draw into
  bool wideGamut = false;
  int frameRequests = 0, idles = 0, presents = 0, trees = 0;
  platform::AccessTree tree;  // the last one published
  std::vector<uint8_t> pixels;
  int pw = 0, ph = 0, stride = 0;
  std::vector<std::vector<platform::WebViewPlacement>> placements;

  void CancelDataDrag() override {}
  platform::SurfaceNative Native() override { return {.View = layer, .Layer = layer}; }
  base::Result<std::shared_ptr<platform::WebView>> NewWebView(const platform::WindowOptions*,
                                                              std::shared_ptr<platform::WindowHandler>) override {
    return platform::ErrUnsupported;
  }
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>& p) override { placements.push_back(p); }
  void PresentPixels(std::span<const uint8_t> pix, int width, int height, int s) override {
    ++presents;
    pixels.assign(pix.begin(), pix.end());
    pw = width;
    ph = height;
    stride = s;
  }
  double RefreshRate() override { return 60; }
  void RequestFrame() override { ++frameRequests; }
  void SetCursor(platform::Cursor) override {}
  void SetDropFormats(const std::vector<transfer::Format>&) override {}
  void SetTextInput(platform::TextInputState) override {}
  std::tuple<double, double, double> Size() override { return {w, h, scale}; }
  void StartDataDrag(platform::DragRequest) override {}
  void UpdateAccessibility(const platform::AccessTree* t) override {
    ++trees;
    tree = *t;
  }
  void Idle() override { ++idles; }
  bool WideGamut() override { return wideGamut; }

  // Straight R, G, B, A of pixel (x, y) of the last frame.
  std::array<int, 4> px(int x, int y) const {
    const uint8_t* p = pixels.data() + y * stride + 4 * x;
    return {p[2], p[1], p[0], p[3]};
  }
};

class damageSurface : public recSurface, public platform::DamageSurface {
 public:
  std::vector<std::vector<platform::Rect>> damages;
  void PresentDamage(std::span<const uint8_t> pix, int width, int height, int s,
                     const std::vector<platform::Rect>& damage) override {
    PresentPixels(pix, width, height, s);
    damages.push_back(damage);
  }
};

// A connection as a window fills it: Post queues for the main thread, and
// Invalidate posts one content change until that has run.
struct hostWindow {
  testkit::ManualClock clk;
  std::shared_ptr<recSurface> surf;
  std::shared_ptr<surface::Conn> conn = std::make_shared<surface::Conn>();
  std::shared_ptr<windowHost> host;
  std::function<void(Context&)> app = [](Context&) {};
  int readies = 0;
  std::atomic<int> invalidates{0};
  // Held by every copy of the connection's Post, the host's own included.
  std::shared_ptr<int> postCopies = std::make_shared<int>();

  explicit hostWindow(std::shared_ptr<recSurface> s = std::make_shared<recSurface>()) : surf(std::move(s)) {
    conn->Surface = surf;
    conn->Post = [this, copies = postCopies](std::function<void()> fn) {
      std::lock_guard l(mu_);
      posted_.push_back(std::move(fn));
    };
    conn->Ready = [this] { ++readies; };
    conn->Invalidate = [this] {
      ++invalidates;
      std::lock_guard l(mu_);
      if (changePending_) return;
      changePending_ = true;
      posted_.push_back([this] {
        {
          std::lock_guard l(mu_);
          changePending_ = false;
        }
        if (conn->Changed) conn->Changed();
      });
    };
    auto content = View([this](Context& c) { app(c); });
    useClock(&clk);
    host = attachHost(conn, content->view);
    useClock(nullptr);
  }
  ~hostWindow() {
    if (conn->Detach) conn->Detach();
  }

  engine* rt() { return host->runtime(); }
  bool tick() {
    platform::SurfaceEvent ev;
    ev.Kind = platform::EventFrame;
    return conn->Event(ev);
  }
  void send(platform::SurfaceEventKind kind) {
    platform::SurfaceEvent ev;
    ev.Kind = kind;
    conn->Event(ev);
  }
  // Runs what was posted to the main thread, in order; how many ran.
  int runPosted() {
    int n = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard l(mu_);
        if (posted_.empty()) return n;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
      ++n;
    }
  }
  size_t postedCount() {
    std::lock_guard l(mu_);
    return posted_.size();
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> posted_;
  bool changePending_ = false;
};

// Captures the process-wide log while alive: the text after the header.
struct logCapture {
  std::mutex mu;
  std::vector<std::string> lines;
  base::Logger::SinkId id;
  logCapture() {
    id = base::StdLogger().AddSink([this](std::string_view l) {
      std::string s(l);
      if (size_t at = s.find("qelo:"); at != std::string::npos) s = s.substr(at);
      while (!s.empty() && s.back() == '\n') s.pop_back();
      std::lock_guard g(mu);
      lines.push_back(s);
      return base::Error();
    });
  }
  ~logCapture() { base::StdLogger().RemoveSink(id); }
  int count(const std::string& line) {
    std::lock_guard g(mu);
    int n = 0;
    for (const auto& l : lines) n += l == line;
    return n;
  }
};

// The renderers the factory makes, in order; past the list, working ones.
struct rendererSpec {
  bool makeFails = false;
  bool software = false;
  int failingRenders = 0;  // -1: every render fails
  bool behind = false;
  bool refusesWide = false;
};

struct gpuScript {
  std::deque<rendererSpec> specs;
  int made = 0, attempts = 0, renders = 0, releases = 0;
  bool failAll = false;  // from now on every render fails
  std::vector<bool> wideAsked;
  gpuFactory saved = newGPURenderer;

  gpuScript();
  ~gpuScript() { newGPURenderer = saved; }
};

class scriptedGPU final : public gpuRenderer, public wideRenderer, public behindRenderer, public softwareRenderer {
 public:
  scriptedGPU(gpuScript* s, rendererSpec spec) : s_(s), spec_(spec) {}
  void Release() override { ++s_->releases; }
  base::Error Render(const scene::Scene&) override {
    ++s_->renders;
    if (s_->failAll) return base::NewError("device lost");
    if (spec_.failingRenders == 0) return {};
    if (spec_.failingRenders > 0) --spec_.failingRenders;
    return base::NewError("device lost");
  }
  bool SetWide(bool wanted) override {
    s_->wideAsked.push_back(wanted);
    return wanted && !spec_.refusesWide;
  }
  bool Behind() override { return spec_.behind; }
  bool Software() override { return spec_.software; }

 private:
  gpuScript* s_;
  rendererSpec spec_;
};

inline gpuScript::gpuScript() {
  newGPURenderer = [this](const platform::SurfaceNative&) -> base::Result<std::unique_ptr<gpuRenderer>> {
    ++attempts;
    rendererSpec spec;
    if (!specs.empty()) {
      spec = specs.front();
      specs.pop_front();
    }
    if (spec.makeFails) return base::NewError("no device");
    ++made;
    return std::unique_ptr<gpuRenderer>(std::make_unique<scriptedGPU>(this, spec));
  };
}

}  // namespace ui::hosttest
