// ui::windowHost: the toolkit's side of a framework window. Attaching a
// ui::Content makes one host and one engine for the window; the host turns
// the window's surface events into engine calls, presents each frame on the
// GPU or in software, hands web-view placements to the window and forwards
// everything else the engine asks (cursor, clipboard, menus, drags) to the
// window's connection.
//
//   auto content = ui::View([](ui::Context& c) { ui::Text(c, "Printers"); });
//   qelo::NewWindow({.Title = "Orvanta", .Content = content});
//
// Everything runs on the main thread except invalidate and post, which any
// thread may call, and the clipboard and openURL slots, which run on the
// calling thread as the connection allows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "qelo/internal/platform/surface.h"
#include "qelo/internal/raster/raster.h"
#include "qelo/internal/surface/conn.h"
#include "qelo/ui/clock.h"
#include "qelo/ui/func.h"
#include "qelo/ui/gpu.h"
#include "qelo/ui/host.h"
#include "qelo/ui/stats.h"

namespace ui {

struct engine;
struct context;

// The clock that hosts and engines attached from now on schedule on; null
// restores the system clock. Tests bind it to their own clock.
void useClock(clock* c);

class windowHost;

// Attaches view to the window of connection c: what Content::AttachContent
// does, giving back the host.
std::shared_ptr<windowHost> attachHost(std::shared_ptr<surface::Conn> c, Func<void(context&)> view);

class windowHost final : public host, public framePathSource, public std::enable_shared_from_this<windowHost> {
 public:
  windowHost(std::shared_ptr<surface::Conn> c, clock* clk);
  ~windowHost() override;
  // The deleter of the host's shared pointer: destroys it on the UI thread.
  static void release(windowHost* h);

  // Attaching, in order: the engine, the connection's callbacks, the
  // interface font, the font preload and the first frame.
  void attach(Func<void(context&)> view);

  // The connection's callbacks.
  bool event(const platform::SurfaceEvent& ev);
  std::tuple<int, int, std::vector<uint8_t>> capture();
  void detach();
  void themeChanged();
  void contentChanged();

  // Presents s as a frame tick does. For drawing a scene made elsewhere
  // (tests, benchmarks) without an engine frame.
  void presentFrame(scene::Scene* s);

  std::string framePath() override { return path_; }
  engine* runtime() { return rt_.get(); }

  // ui::host
  void cancelDataDrag() override;
  void escape() override;
  void invalidate() override;
  bool isDark() override;
  bool occluded() override;
  void openURL(const std::string& url, std::function<void(base::Error)> done) override;
  void placeWebViews(const std::vector<placedWebView*>& places) override;
  std::shared_ptr<platform::WebView> platformWebView(void* webView) override;
  void popupMenu(platform::Menu* menu, float x, float y, std::function<void(int64_t)> done) override;
  void post(std::function<void()> fn) override;
  platform::Preferences preferences() override;
  void present(scene::Scene* s) override;
  std::string readClipboard() override;
  float refreshRate() override;
  void requestFrame() override;
  void setCursor(Cursor c) override;
  void setDropFormats(const std::vector<transfer::Format*>& formats) override;
  void setTextInput(const platform::TextInputState& s) override;
  HostSize size() override;
  base::Error startDataDrag(transfer::Data* data, std::any local, transfer::DragOptions* opts, float x,
                            float y) override;
  void startDrag() override;
  void tabIntoWebView(void* webView, bool backward) override;
  TitleBar titleBar() override;
  void titleBarDoubleClicked() override;
  void updateAccessibility(platform::AccessTree* tree) override;
  bool vibrancy() override;
  void writeClipboard(const std::string& text) override;

  // Read by tests of the presentation.
  bool onGPU() const { return gpu_ != nullptr; }
  bool wide() const { return wide_; }
  base::Time retryAt() const { return retryAt_; }
  const raster::Renderer& software() const { return soft_; }

 private:
  std::shared_ptr<surface::Conn> conn() const { return conn_.lock(); }
  void uiFont();
  void ready();
  void armIdle(base::Duration d);
  void idle();
  bool useWide(const scene::Scene& s, base::Time now);
  bool render(const scene::Scene& s);
  void makeGPU();
  void retryLater();
  void tabOut(const platform::SurfaceEvent& ev);
  void presentSoftware(const scene::Scene& s);
  void dropEngineAfterDetach();

  // The connection owns this host through its callbacks; holding it weakly
  // keeps the two from owning each other.
  std::weak_ptr<surface::Conn> conn_;
  clock* clk_;
  // The thread that attached the host, and the window's way onto it.
  std::thread::id uiThread_;
  std::function<void(std::function<void()>)> post_;
  std::unique_ptr<engine> rt_;
  std::unique_ptr<gpuRenderer> gpu_;
  bool gpuTried_ = false;
  bool onGPU_ = false;
  bool degraded_ = false;
  base::Time gpuSince_;
  base::Time retryAt_;
  base::Duration backoff_;
  raster::Renderer soft_;
  scene::Scene* last_ = nullptr;
  base::Time lastFrame_;
  bool framing_ = false;
  std::string path_;
  bool wide_ = false;
  base::Time wideUntil_;
  std::unique_ptr<clockTimer> idleTimer_;
  base::Time idleAt_;
  bool idleArmed_ = false;
  bool detached_ = false;
  bool shown_ = false;
  std::vector<platform::WebViewPlacement> placed_;
  std::vector<surface::WebView*> views_;
};

}  // namespace ui
