// The framework's own view of windows: the registry, creation, the handler
// through which the backend reports, native content, drags and the access that
// the framework's other parts and its tests have to a window's record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "qelo/internal/platform/surface.h"
#include "qelo/internal/platform/window.h"
#include "qelo/internal/surface/conn.h"
#include "qelo/loop.h"
#include "qelo/service.h"
#include "qelo/transfer/transfer.h"
#include "qelo/window.h"

namespace qelo {

// "qelo: window has been destroyed": what operations that need an open window
// report once it has closed.
extern const base::Error errWindowDestroyed;

// What a flyout window is created with; only NewFlyout passes one.
struct flyoutOptions {
  std::shared_ptr<platform::Flyout> flyout;
  std::shared_ptr<qelo::Tray> tray;  // none, or the icon whose bounds are the anchor
};

// The open windows (windowsMu and what it guards).
struct windowRegistry {
  std::mutex mu;
  int64_t lastID = 0;                         // identifiers are 1, 2, 3 ... in creation order
  std::vector<std::shared_ptr<Window>> list;  // open windows in creation order
  std::shared_ptr<Window> focused;
};
windowRegistry& registry();

// The frame of a child web view's last placement in its host's content, when
// native is a child web view's.
std::optional<platform::RectF> webViewFrame(const std::shared_ptr<platform::Window>& native);

// The open windows in creation order, then the child web views of each, window
// by window: every record with a page or content of its own.
std::vector<std::shared_ptr<Window>> pageWindows();

// Main thread: the tray's native icon; none once destroyed.
std::shared_ptr<platform::Tray> nativeTray(const Tray& tray);

// The shared body of NewWindow and NewFlyout: waits for readiness off the main
// thread (stops the program on it before readiness), builds the window on the
// main thread, and gives a closed record when the main loop has stopped.
std::shared_ptr<Window> createWindow(const std::string& caller, const WindowOptions& options,
                                     std::shared_ptr<background> bg, const flyoutOptions* flyout);
// Main thread: builds, registers and shows the window. handle is a web-view
// configuration given by the backend for a page's window.open, else 0.
std::shared_ptr<Window> newWindow(const WindowOptions& options, std::shared_ptr<background> bg, uintptr_t handle,
                                  const flyoutOptions* flyout);

// 26 characters of the RFC 4648 base32 alphabet, each from one byte of the
// system's cryptographic random source.
std::string randomText();

// How many of one window's page calls run at once; later calls wait for one
// of them to end, in order of arrival.
inline constexpr int kPageCallRunners = 32;

// What a page context carries: the window a page call acts for (the calling
// page's top-level window, the host of a child web view) and the calling
// page; none for a context without a page, or once the record is gone.
std::shared_ptr<Window> callerWindow(const base::Context& ctx);
std::shared_ptr<Page> callerPage(const base::Context& ctx);

// The framework's own service "qelo:window", the window controls of the page
// runtime; bound by the service registry on its first use.
struct builtinService {
  detail::ServiceDecl decl;
  std::vector<Method> methods;
};
builtinService windowControlsService();

// The backend's callbacks for one window, on the main thread.
class windowHandler final : public platform::WindowHandler {
 public:
  explicit windowHandler(std::shared_ptr<Window> w) : w(std::move(w)) {}

  void Blurred() override;
  void Closed() override;
  void EnteredFullScreen() override;
  void Focused() override;
  void LeftFullScreen() override;
  void Maximized() override;
  void MenuItemClicked(int id) override;
  void Minimized() override;
  void Moved() override;
  void Resized() override;
  void Restored() override;
  bool ShouldClose() override;
  bool SurfaceEvent(const platform::SurfaceEvent& event) override;
  void TitleBarChanged() override;
  void Unmaximized() override;

  // The page's callbacks (page.cpp; downloads and permissions in
  // page_tools.cpp, URL schemes in protocol.cpp).
  void ClosedByPage() override;
  void DownloadFinished(const std::string& url, const std::string& path, base::Error err) override;
  std::string DownloadStarted(const std::string& url, const std::string& suggestedName) override;
  void LoadFailed(const std::string& url, int code, const std::string& description) override;
  void LoadFinished() override;
  void Message(const std::string& body) override;
  void NavigationCommitted(const std::string& url) override;
  void NavigationStarted(const std::string& url) override;
  std::shared_ptr<platform::Window> NewWindow(platform::NewWindowRequest request) override;
  bool PermissionRequested(const std::vector<std::string>& permissions, const std::string& origin) override;
  void RenderProcessGone(const std::string& reason) override;
  void SchemeDownload(const std::string& url) override;
  void SchemeRequest(std::shared_ptr<platform::SchemeRequest> request) override;
  void TitleChanged(const std::string& title) override;
  bool TrustsPage(const std::string& url) override;
  bool WillNavigate(platform::Navigation navigation) override;

  const std::shared_ptr<Window> w;
};

// A pop-up menu of native content as framework menu items; picking one calls
// chosen with the identifier the content gave it.
std::vector<std::shared_ptr<MenuItem>> contentMenu(const platform::Menu* menu, const std::function<void(int)>& chosen);

// Premultiplied R, G, B, A pixels turned to straight alpha, in place.
void unpremultiply(std::vector<uint8_t>& pixels);
// The PNG file of width × height straight-alpha R, G, B, A pixels (rows of 4 × width bytes).
base::Result<std::vector<uint8_t>> encodePNG(const std::vector<uint8_t>& pixels, int width, int height);

// A drag preview as the surface takes it: premultiplied B, G, R, A rows.
struct dragPixels {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
};
// None (a zero image) gives no pixels; a side outside 1..4096, or fewer bytes
// than 4 × width × height, stops the program.
dragPixels dragImage(const transfer::Image& image);
// Main thread: gives a drag event of this process's active drag its data and
// in-process value, and clears what an earlier resolution left.
void resolveDataDrag(platform::DataDragEvent* drag);
// Main thread: whether an outgoing data drag is in progress.
bool dataDragActive();

// What the framework's other parts and the tests reach of a window's record.
struct windowAccess {
  static std::shared_ptr<platform::Window> native(const Window& w) { return w.native; }
  static std::shared_ptr<surface::Conn> conn(const Window& w) { return w.conn; }
  static bool hasContent(const Window& w) { return w.content != nullptr; }
  static std::shared_ptr<qelo::Menu> menu(const Window& w) { return w.menu; }
  static const std::string& secret(const Window& w) { return w.secret; }
  static bool hiddenTitleBar(const Window& w) { return w.hiddenTitleBar; }
  static bool devTools(const Window& w) { return w.devTools; }
  static platform::Size flyoutSize(const Window& w) { return w.flyoutSize; }
  static std::shared_ptr<qelo::background> background(const Window& w) { return w.background; }
  static std::vector<std::shared_ptr<Window>> webViews(const Window& w) { return w.webViews; }
  static std::optional<platform::Color> backgroundColor(const Window& w) { return w.backgroundColor(); }
  static platform::WindowOptions platformOptions(const Window& w, const WindowOptions& o) {
    return w.platformOptions(o);
  }
  static void stateChanged(Window& w) { w.stateChanged(); }
  static void page(Window& w, const std::function<void(platform::Window&)>& fn) { w.page(fn); }
  template <class T, class F>
  static T pageGet(Window& w, F getter) {
    if (w.content) return T{};
    return onMainValue([&]() -> T { return w.native ? T(getter(*w.native)) : T{}; });
  }
  static bool close(Window& w) { return w.close(); }
  static void destroy(Window& w) { w.destroy(); }
  static base::Result<std::vector<uint8_t>> captureContent(Window& w) { return w.captureContent(); }
  static bool surfaceEvent(Window& w, const platform::SurfaceEvent& ev) { return w.surfaceEvent(ev); }
  static void filesDropped(Window& w, const std::vector<std::string>& paths, int x, int y) {
    w.filesDropped(paths, x, y);
  }
  static void setPageCancel(Window& w, std::function<void()> cancel) {
    std::lock_guard lock(w.mu);
    w.pageCancel = std::move(cancel);
  }
  static void handleMessage(Window& w, const std::string& body) { w.handleMessage(body); }
  static void enqueue(Window& w, message m, bool hold) { w.enqueue(std::move(m), hold); }
  // The tasks running the page's calls; 0 once every call has been answered.
  static int callRunners(Window& w) {
    std::lock_guard lock(w.callMu);
    return w.callRunners;
  }
  static void emit(Window& w, message m) { w.emit(std::move(m)); }
  static base::Result<std::string> eval(Window& w, const base::Context& ctx, const std::string& script) {
    return w.eval(ctx, script);
  }
  static base::Context pageContext(Window& w) { return w.pageContext(); }
  static bool trusted(const Window& w) { return w.trusted; }
  static Remover onDOMReady(Window& w, std::function<void()> fn) { return w.onDOMReady.add(std::move(fn)); }
  static bool isTrusted(const Window& w, const std::string& url) { return w.isTrusted(url); }
  // A record that was never opened: closed from the start, identifier 0.
  static std::shared_ptr<Window> closedRecord() {
    auto w = std::make_shared<Window>(Window::token{});
    w->destroyed = true;
    return w;
  }
};

// The document last given to LoadHTML. A new record is made for every load,
// so a reference names one load.
struct htmlDocument {
  std::string html;
  std::string baseURL;
  bool shown = false;  // the web view has committed it
  // Whether url is this document's location (its base URL, or about:blank),
  // both without fragment and one trailing "/".
  bool isAt(const std::string& url) const;
};

// The record behind a page.
struct pageAccess {
  static Window* window(Page& p) { return p.w; }
};

// A page getter's answer on the main thread; the zero value, without a hop to
// the main thread, for a window that shows native content, and for a closed one.
template <class T, class F>
T pageGet(Window& w, F getter) {
  return windowAccess::pageGet<T>(w, getter);
}

}  // namespace qelo
