// The window half of the platform contract: one native window (a page window
// with a web view, a native-content window with a drawing surface, or a flyout),
// one web view, the callbacks of both, and the answer to a custom-scheme request.
//
//   platform::WindowOptions o{.Title = "Orvanta", .Width = 900, .Height = 640, .Center = true};
//   o.Surface = true;
//   auto w = backend()->NewWindow(&o, handler);   // main thread
//   if (w.ok()) (*w)->Show();
//
// A window exists from NewWindow until WindowHandler::Closed; after that its
// operations have no effect. A flyout and a native-content window answer the web
// operations with zero values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/http.h"
#include "qelo/internal/platform/backend.h"
#include "qelo/internal/platform/geometry.h"
#include "qelo/internal/platform/surface.h"

namespace platform {

class SchemeResponder;

// One request of a custom URL scheme, from a web view to the framework.
// Method is "GET" when the web view gave none; header names are in canonical
// form; Body reads the request's body (nothing when it has none), from any
// thread, and destroying it closes it. Context ends when the web view stops
// the request (the page navigated away or closed); calls on the Responder do
// nothing after that. The Responder is called on the main thread only.
struct SchemeRequest {
  base::Context Context;
  std::string Method;
  std::string URL;
  std::map<std::string, std::vector<std::string>> Header;
  std::unique_ptr<base::http::BodyReader> Body;
  std::shared_ptr<SchemeResponder> Responder;
};

// Injected at document start unless AtDocumentEnd; into the main frame only unless AllFrames.
struct UserScript {
  std::string Source;
  bool AtDocumentEnd = false;
  bool AllFrames = false;
};

// Options from which the backend creates a window or an embedded web view.
struct WindowOptions {
  std::string Title;
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  bool Center = false;
  bool UseContentSize = false;
  Size MinSize;
  Size MaxSize;
  bool Resizable = false;
  bool Movable = false;
  bool Minimizable = false;
  bool Maximizable = false;
  bool Closable = false;
  bool Focusable = false;
  bool Fullscreenable = false;
  bool AlwaysOnTop = false;
  bool FullScreen = false;
  bool Maximized = false;
  bool SkipTaskbar = false;
  bool AutoHideMenu = false;
  bool HasShadow = false;
  bool Frameless = false;
  bool Transparent = false;
  std::optional<Color> BackgroundColor;  // none keeps the system's default
  std::string TitleBarStyle;             // "", "hidden" or "hiddenInset"
  int TitleBarHeight = 0;
  std::optional<Point> TrafficLightPosition;
  std::string Vibrancy;
  double Opacity = 0;
  std::shared_ptr<Window> Parent;
  bool Modal = false;
  std::optional<platform::Flyout> Flyout;
  std::vector<UserScript> UserScripts;
  std::vector<std::string> Schemes;
  bool DevTools = false;
  std::string UserAgent;
  double Zoom = 0;
  uintptr_t Native = 0;  // a web-view configuration to build on; 0 for a fresh one
  bool Surface = false;  // a drawing surface instead of a web view
};

// For a content that extends under a hidden title bar; all zero otherwise.
struct TitleBar {
  int Height = 0;
  int Left = 0;
  int Right = 0;
  friend bool operator==(const TitleBar&, const TitleBar&) = default;
};

// A navigation about to happen. Unasked: the page did not ask for it (back,
// forward, reload, or the first main-frame load after LoadURL/LoadHTML/LoadFile).
struct Navigation {
  std::string URL;
  bool IsMainFrame = false;
  bool UserInitiated = false;
  bool Unasked = false;
  bool Reload = false;
};

// A page asked for a new window; Native is the configuration it must be built on.
struct NewWindowRequest {
  std::string URL;
  std::string FrameName;
  std::string Disposition;
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  uintptr_t Native = 0;
};

struct PDFOptions {
  bool Landscape = false;
  double PageWidth = 0;
  double PageHeight = 0;
  double MarginTop = 0;
  double MarginRight = 0;
  double MarginBottom = 0;
  double MarginLeft = 0;
  bool Background = false;
};

using BytesCallback = std::function<void(std::vector<uint8_t>, base::Error)>;
using TextCallback = std::function<void(std::string, base::Error)>;

// One native window.
class Window {
 public:
  virtual ~Window() = default;

  virtual void Blur() = 0;
  virtual Rect Bounds() = 0;
  virtual void CallAsyncFunction(const std::string& body, TextCallback done) = 0;
  virtual bool CanGoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void CapturePage(BytesCallback done) = 0;  // PNG bytes
  virtual void Center() = 0;
  // Closes without asking ShouldClose; WindowHandler::Closed follows.
  virtual void Close() = 0;
  virtual void CloseDevTools() = 0;
  virtual Rect ContentBounds() = 0;
  virtual std::vector<std::string> DroppedFiles() = 0;
  // Hands batch, the host's messages as one JSON array, to the page runtime
  // of the document the main frame showed when the window last heard from
  // it; where the frame shows another document by the time the batch
  // arrives, no script of that document sees any of it. Nothing comes back.
  virtual void DeliverBatch(const std::string& batch) = 0;
  virtual void Eval(const std::string& script) = 0;
  virtual void FlashFrame(bool flash) = 0;
  virtual void Focus() = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual uintptr_t Handle() = 0;
  virtual bool HasShadow() = 0;
  virtual void Hide() = 0;
  virtual bool IsAlwaysOnTop() = 0;
  virtual bool IsClosable() = 0;
  virtual bool IsDevToolsOpened() = 0;
  virtual bool IsFocused() = 0;
  virtual bool IsFullScreen() = 0;
  virtual bool IsLoading() = 0;
  virtual bool IsMaximizable() = 0;
  virtual bool IsMaximized() = 0;
  virtual bool IsMinimizable() = 0;
  virtual bool IsMinimized() = 0;
  virtual bool IsMovable() = 0;
  virtual bool IsResizable() = 0;
  virtual bool IsVisible() = 0;
  virtual void LoadFile(const std::string& path, const std::string& readAccess) = 0;
  virtual void LoadHTML(const std::string& html, const std::string& baseURL) = 0;
  virtual void LoadURL(const std::string& url) = 0;
  virtual void Maximize() = 0;
  virtual void Minimize() = 0;
  virtual double Opacity() = 0;
  virtual void OpenDevTools() = 0;
  virtual void PlaceFlyout(platform::Flyout flyout, platform::Size size) = 0;
  virtual void Print() = 0;
  virtual void PrintToPDF(PDFOptions options, BytesCallback done) = 0;
  virtual void Reload(bool ignoreCache) = 0;
  virtual void Restore() = 0;
  virtual void SetAlwaysOnTop(bool on) = 0;
  virtual void SetAutoHideMenu(bool on) = 0;
  virtual void SetBackgroundColor(Color c) = 0;
  virtual void SetBounds(Rect r) = 0;
  virtual void SetClosable(bool on) = 0;
  virtual void SetContentBounds(Rect r) = 0;
  virtual void SetContentProtection(bool on) = 0;
  virtual void SetFullScreen(bool on) = 0;
  virtual void SetHasShadow(bool on) = 0;
  virtual base::Error SetIcon(const std::vector<uint8_t>& image) = 0;
  virtual void SetIgnoreMouseEvents(bool on) = 0;
  virtual void SetMaximizable(bool on) = 0;
  virtual void SetMaximumSize(platform::Size s) = 0;
  virtual void SetMenu(const Menu* menu) = 0;
  virtual void SetMinimizable(bool on) = 0;
  virtual void SetMinimumSize(platform::Size s) = 0;
  virtual void SetMovable(bool on) = 0;
  virtual void SetOpacity(double opacity) = 0;
  virtual void SetProgressBar(const std::string& state, double value) = 0;
  virtual void SetResizable(bool on) = 0;
  virtual void SetSkipTaskbar(bool on) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetUserAgent(const std::string& ua) = 0;
  virtual void SetVibrancy(const std::string& material) = 0;
  virtual void SetVisibleOnAllWorkspaces(bool on) = 0;
  virtual void SetZoom(double zoom) = 0;
  virtual void Show() = 0;
  virtual void ShowInactive() = 0;
  virtual void StartDrag() = 0;
  virtual void StopLoading() = 0;
  // None for windows without a drawing surface.
  virtual std::shared_ptr<platform::Surface> Surface() = 0;
  virtual std::string Title() = 0;
  virtual platform::TitleBar TitleBar() = 0;
  virtual void TitleBarDoubleClicked() = 0;
  virtual std::string URL() = 0;
  virtual void Unmaximize() = 0;
  virtual std::string UserAgent() = 0;
  virtual uintptr_t WebViewHandle() = 0;
  virtual double Zoom() = 0;
};

// A web view embedded in a native-content window; behaves as the same-named
// window operations.
class WebView {
 public:
  virtual ~WebView() = default;

  virtual void CallAsyncFunction(const std::string& body, TextCallback done) = 0;
  virtual bool CanGoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void CapturePage(BytesCallback done) = 0;
  virtual void Close() = 0;
  virtual void CloseDevTools() = 0;
  virtual std::vector<std::string> DroppedFiles() = 0;
  virtual void DeliverBatch(const std::string& batch) = 0;
  virtual void Eval(const std::string& script) = 0;
  virtual void Focus() = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual bool IsDevToolsOpened() = 0;
  virtual bool IsLoading() = 0;
  virtual void LoadFile(const std::string& path, const std::string& readAccess) = 0;
  virtual void LoadHTML(const std::string& html, const std::string& baseURL) = 0;
  virtual void LoadURL(const std::string& url) = 0;
  virtual void OpenDevTools() = 0;
  virtual void Print() = 0;
  virtual void PrintToPDF(PDFOptions options, BytesCallback done) = 0;
  virtual void Reload(bool ignoreCache) = 0;
  virtual void SetBackgroundColor(Color c) = 0;
  virtual void SetUserAgent(const std::string& ua) = 0;
  virtual void SetZoom(double zoom) = 0;
  virtual void StopLoading() = 0;
  // Keyboard focus enters from outside: to the first focusable element, or the last when backwards.
  virtual void TabInto(bool backwards) = 0;
  virtual std::string URL() = 0;
  virtual std::string UserAgent() = 0;
  virtual uintptr_t WebViewHandle() = 0;
  virtual double Zoom() = 0;
};

// Implemented by the framework's window layer; every callback on the main thread.
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;

  virtual void Blurred() = 0;
  virtual void Closed() = 0;
  virtual void ClosedByPage() = 0;
  virtual void DownloadFinished(const std::string& url, const std::string& path, base::Error err) = 0;
  // The answer is the absolute path to save to; empty cancels.
  virtual std::string DownloadStarted(const std::string& url, const std::string& suggestedName) = 0;
  virtual void EnteredFullScreen() = 0;
  virtual void Focused() = 0;
  virtual void LeftFullScreen() = 0;
  virtual void LoadFailed(const std::string& url, int code, const std::string& description) = 0;
  virtual void LoadFinished() = 0;
  virtual void Maximized() = 0;
  virtual void MenuItemClicked(int id) = 0;
  virtual void Message(const std::string& body) = 0;
  virtual void Minimized() = 0;
  virtual void Moved() = 0;
  virtual void NavigationCommitted(const std::string& url) = 0;
  virtual void NavigationStarted(const std::string& url) = 0;
  // A window built on the request's Native configuration, or none to refuse.
  virtual std::shared_ptr<Window> NewWindow(NewWindowRequest request) = 0;
  virtual bool PermissionRequested(const std::vector<std::string>& permissions,
                                   const std::string& origin) = 0;
  virtual void RenderProcessGone(const std::string& reason) = 0;
  virtual void Resized() = 0;
  virtual void Restored() = 0;
  virtual void SchemeDownload(const std::string& url) = 0;
  // Answered through the request's Responder, possibly later, on the main thread.
  virtual void SchemeRequest(std::shared_ptr<platform::SchemeRequest> request) = 0;
  virtual bool ShouldClose() = 0;
  // True when the content consumed the event.
  virtual bool SurfaceEvent(const platform::SurfaceEvent& event) = 0;
  virtual void TitleBarChanged() = 0;
  virtual void TitleChanged(const std::string& title) = 0;
  // Whether the main frame's document at url may call the host: an engine
  // that can keep the bodies of other documents' messages away from the main
  // thread asks before a document's first message, and the document that
  // asks need not be the one whose commit came last.
  virtual bool TrustsPage(const std::string& url) = 0;
  virtual void Unmaximized() = 0;
  // False cancels the navigation.
  virtual bool WillNavigate(Navigation navigation) = 0;
};

// The web view's side of one custom-scheme request; called on the main thread,
// in the order Respond, Write..., Finish or Fail.
class SchemeResponder {
 public:
  virtual ~SchemeResponder() = default;

  virtual void Fail(base::Error err) = 0;
  virtual void Finish() = 0;
  // At most once; Write and Finish send 200 without headers when it was not called.
  virtual void Respond(int status, const std::map<std::string, std::vector<std::string>>& header) = 0;
  virtual void Write(const std::vector<uint8_t>& chunk) = 0;
};

// Optional: a responder that reports back-pressure or failure of body writes.
class SchemeBodyWriter {
 public:
  virtual ~SchemeBodyWriter() = default;
  virtual base::Error WriteBody(const std::vector<uint8_t>& chunk) = 0;
};

}  // namespace platform
