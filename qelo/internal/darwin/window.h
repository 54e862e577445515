// The backend's window record: one top-level window (a QeloWindow), one
// flyout (a QeloFlyout panel or a popover) or one web view embedded in a
// drawing surface (host set). It is the platform::Window the framework holds;
// every event of the window reaches the framework through h.
//
//   auto w = backend.NewWindow(&options, handler);   // hidden, registered in the maps
//   (*w)->Show();
//   (*w)->Close();                                   // teardown, then handler->Closed()
//
// The run-time classes carry no state: their methods find the record in the
// backend's maps (byDelegate, byWebView, byNSWindow) and do nothing for a
// record that is gone or closed. Everything here runs on the main thread.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qelo/internal/darwin/app.h"
#include "qelo/internal/darwin/services.h"
#include "qelo/internal/platform/window.h"

namespace darwin {

// The bridge's own script world, and the handler in it to which each
// main-frame document gives its word (webview.cpp).
inline constexpr const char* kBridgeWorld = "qelo";
inline constexpr const char* kWordHandler = "qeloDocument";
// The bridge's world, held for the life of the process.
objc::ID bridgeWorld();

struct window final : platform::Window, platform::WebView, std::enable_shared_from_this<window> {
  // ---- the record, in the order the other parts of the backend know it
  Backend* b = nullptr;
  std::shared_ptr<platform::WindowHandler> h;
  platform::WindowOptions opts;  // a copy: read again by Show, Close, the delegate and the title bar
  objc::ID win;
  objc::ID view;
  objc::ID web;
  objc::ID delegate;
  objc::ID ucc;
  objc::ID effect;
  std::shared_ptr<window> parent;
  platform::Flyout flyout;
  platform::Size flyoutSize;
  objc::ID popover;
  objc::ID popoverController;
  bool popoverClosing = false;
  objc::ID lastMouseDown;
  std::vector<std::string> dropped;
  struct download {
    std::string url;
    std::string path;     // what the handler chose
    std::string staging;  // where WebKit writes until it has finished
  };
  std::map<objc::ID, download> downloads;
  int64_t attention = 0;
  // The web view's URL at its last commit: the document it shows until the
  // next commit, whatever navigation is pending meanwhile.
  std::optional<std::string> committedURL;
  // The word the main frame's document gave in the bridge's own script world
  // since the last commit (webview.cpp): batches go to that document alone.
  std::string documentWord;
  // What was flushed for that document before its word came, in order, and
  // its size: it goes to the document with its word.
  std::deque<std::string> wordless;
  size_t wordlessBytes = 0;
  bool maximized = false;
  bool programmatic = false;
  bool closed = false;
  bool sheet = false;
  std::optional<platform::Point> trafficLights;
  std::shared_ptr<darwin::surface> surface;
  std::vector<std::shared_ptr<window>> webViews;
  window* host = nullptr;  // not owning: a host closes its embedded web views before it goes
  objc::ID clip;
  bool pointerIn = false;
  objc::ID accessParent;

  // ---- creation and teardown (window.cpp)
  void create();
  void fillWindow(NSRect rect);
  void createContent(NSRect rect);
  void cleanup();

  // ---- properties (window_props.cpp)
  void setStyle(uint64_t bit, bool on);

  // ---- title bar (window_titlebar.cpp)
  void layoutTrafficLights();

  // ---- flyouts (window_flyout.cpp)
  void createFlyout();
  void showFlyout(bool activate);
  void hideFlyout();
  void dismissFlyout();
  bool isPanelFlyout() const { return opts.Flyout.has_value() && !popover; }
  // The flyout's anchor is a status item whose button the current event presses.
  bool pressedOwnStatusItem();

  // ---- popovers (popover.cpp)
  void createPopover(NSRect rect);
  void showPopover();
  void placePopover();
  void hidePopover();
  void closePopover();
  void cleanupPopover();
  struct anchor {
    objc::ID view;
    NSRect rect;
    uint64_t edge = 0;
  };
  anchor popoverAnchor();
  void adoptPopoverWindow();

  // ---- the drawing surface (surface.cpp) and the web view (webview.cpp;
  // closing it in webview_embedded.cpp)
  void createSurface(NSRect rect);
  objc::ID surfaceView();
  void createWebView(NSRect rect);
  void destroySurface();
  void closeWebView();
  void failPendingPrintJobs();
  // ---- the web view (webview.cpp)
  objc::ID inspector();
  // The main frame's document gave its word (a script message of the
  // bridge's world); false when body is no such word.
  bool documentSpoke(const std::string& body);
  // The main frame committed another document, which has given no word yet.
  void documentCommitted();
  // Runs the batch in the bridge's world under the document's word.
  void deliverUnderWord(const std::string& batch);
  // Takes the web view's scripts and message handlers out of its user content.
  void detachUserContent();
  void loadFailed(objc::ID error);
  // Teardown: the downloads in flight go on without the window (webview_delegate.cpp).
  void keepDownloads();
  // ---- embedded web views (webview_embedded.cpp)
  // The pointer event's place shows drawn content or another web view.
  bool covered(objc::ID event);
  // The window's first responder lies in the web view.
  bool hasKeyboard();
  // Tells the drawn content that a click went into the web view.
  void pressed(objc::ID event, int button);
  // A synthetic exit, so the page drops its hover state.
  void leave(objc::ID event);
  void TabInto(bool backward) override;
  void surfaceKeyChanged(bool becameKey);
  void tabOut(bool backward);
  void clipBackground(platform::Color c);

  // ---- platform::Window
  void Blur() override;
  platform::Rect Bounds() override;
  void CallAsyncFunction(const std::string& body, platform::TextCallback done) override;
  bool CanGoBack() override;
  bool CanGoForward() override;
  void CapturePage(platform::BytesCallback done) override;
  void Center() override;
  void Close() override;
  void CloseDevTools() override;
  platform::Rect ContentBounds() override;
  std::vector<std::string> DroppedFiles() override;
  void DeliverBatch(const std::string& batch) override;
  void Eval(const std::string& script) override;
  void FlashFrame(bool flash) override;
  void Focus() override;
  void GoBack() override;
  void GoForward() override;
  uintptr_t Handle() override { return win.v; }
  bool HasShadow() override;
  void Hide() override;
  bool IsAlwaysOnTop() override;
  bool IsClosable() override;
  bool IsDevToolsOpened() override;
  bool IsFocused() override;
  bool IsFullScreen() override;
  bool IsLoading() override;
  bool IsMaximizable() override;
  bool IsMaximized() override;
  bool IsMinimizable() override;
  bool IsMinimized() override;
  bool IsMovable() override;
  bool IsResizable() override;
  bool IsVisible() override;
  void LoadFile(const std::string& path, const std::string& readAccess) override;
  void LoadHTML(const std::string& html, const std::string& baseURL) override;
  void LoadURL(const std::string& url) override;
  void Maximize() override;
  void Minimize() override;
  double Opacity() override;
  void OpenDevTools() override;
  void PlaceFlyout(platform::Flyout f, platform::Size size) override;
  void Print() override;
  void PrintToPDF(platform::PDFOptions options, platform::BytesCallback done) override;
  void Reload(bool ignoreCache) override;
  void Restore() override;
  void SetAlwaysOnTop(bool on) override;
  void SetAutoHideMenu(bool) override {}
  void SetBackgroundColor(platform::Color c) override;
  void SetBounds(platform::Rect r) override;
  void SetClosable(bool on) override;
  void SetContentBounds(platform::Rect r) override;
  void SetContentProtection(bool on) override;
  void SetFullScreen(bool on) override;
  void SetHasShadow(bool on) override;
  base::Error SetIcon(const std::vector<uint8_t>&) override { return {}; }
  void SetIgnoreMouseEvents(bool on) override;
  void SetMaximizable(bool on) override;
  void SetMaximumSize(platform::Size s) override;
  void SetMenu(const platform::Menu*) override {}
  void SetMinimizable(bool on) override;
  void SetMinimumSize(platform::Size s) override;
  void SetMovable(bool on) override;
  void SetOpacity(double opacity) override;
  void SetProgressBar(const std::string& state, double value) override;
  void SetResizable(bool on) override;
  void SetSkipTaskbar(bool) override {}
  void SetTitle(const std::string& title) override;
  void SetUserAgent(const std::string& ua) override;
  void SetVibrancy(const std::string& material) override;
  void SetVisibleOnAllWorkspaces(bool on) override;
  void SetZoom(double zoom) override;
  void Show() override;
  void ShowInactive() override;
  void StartDrag() override;
  void StopLoading() override;
  std::shared_ptr<platform::Surface> Surface() override;
  std::string Title() override;
  platform::TitleBar TitleBar() override;
  void TitleBarDoubleClicked() override;
  std::string URL() override;
  void Unmaximize() override;
  std::string UserAgent() override;
  uintptr_t WebViewHandle() override;
  double Zoom() override;
};

// The record of a window of this backend, or none for another kind of window.
std::shared_ptr<window> asWindow(const std::shared_ptr<platform::Window>& w);
// The NSWindow that takes a dialog of this window as a sheet: its own, or for
// an embedded web view its host's, when that is open and visible (a popover's
// while it is shown); none leaves the dialog application-modal.
objc::ID sheetWindowFor(const window& w);
// The record the delegate, web view or NSWindow belongs to; none when gone.
std::shared_ptr<window> windowByDelegate(objc::ID delegate);
std::shared_ptr<window> windowByNSWindow(objc::ID win);
// The first view from v up its superviews that is a registered web view's record.
std::shared_ptr<window> webViewOf(objc::ID v);

// The Content-Disposition of recent custom-scheme responses by URL; main thread.
std::map<std::string, std::string>& schemeDispositions();
// WebKit's security origin as "protocol://host[:port]".
std::string securityOrigin(objc::ID origin);
// The non-empty paths of the file URLs on a drop's pasteboard, in order.
std::vector<std::string> draggedFiles(objc::ID draggingInfo);
// An image as PNG bytes; empty when it gives no bitmap.
std::vector<uint8_t> pngFromImage(objc::ID image);

// The window delegate's window and popover methods, in registration order.
std::vector<MethodDef> windowDelegateMethods();
// Its web view methods (webview_delegate.cpp), and QeloWebView's.
std::vector<MethodDef> webDelegateMethods();
std::vector<MethodDef> webViewMethods();
std::vector<MethodDef> clipViewMethods();
// QeloSchemeHandler's (scheme.cpp).
std::vector<MethodDef> schemeHandlerMethods();
std::vector<MethodDef> popoverDelegateMethods();
std::vector<MethodDef> windowMethods();
std::vector<MethodDef> flyoutMethods();

}  // namespace darwin
