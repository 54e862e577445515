// Child web views: a window record of their own without a native window of
// their own, answering the web operations with the embedded web view and the
// rest with the host's native window.
#include "qelo/webview.h"

#include <algorithm>

#include "base/log.h"
#include "qelo/color.h"
#include "qelo/loop.h"
#include "qelo/window_internal.h"

namespace qelo {

namespace {

// The native-window face of a child web view.
class webViewNative final : public platform::Window {
 public:
  webViewNative(std::shared_ptr<platform::Window> host, std::shared_ptr<platform::WebView> web)
      : hostNative(std::move(host)), web(std::move(web)) {}

  // Fixed for the child's lifetime: calls about the window as a whole, such as bounds, visibility
  // or full screen, act on the host.
  const std::shared_ptr<platform::Window> hostNative;  // the host's native window when the web view was made
  // Also the child's identity: placements and surface requests are matched by comparing this
  // pointer.
  const std::shared_ptr<platform::WebView> web;
  platform::RectF frame;   // main thread: the last placement's frame, in the host content's coordinates
  bool misplaced = false;  // main thread: another window's content asked for it, and that was logged

  void Blur() override { hostNative->Blur(); }
  platform::Rect Bounds() override { return hostNative->Bounds(); }
  void CallAsyncFunction(const std::string& body, platform::TextCallback done) override { web->CallAsyncFunction(body, std::move(done)); }
  bool CanGoBack() override { return web->CanGoBack(); }
  bool CanGoForward() override { return web->CanGoForward(); }
  void CapturePage(platform::BytesCallback done) override { web->CapturePage(std::move(done)); }
  void Center() override { hostNative->Center(); }
  // Closes the embedded view alone; passing this to hostNative would take the host's window down
  // with it.
  void Close() override { web->Close(); }
  void CloseDevTools() override { web->CloseDevTools(); }
  platform::Rect ContentBounds() override { return hostNative->ContentBounds(); }
  std::vector<std::string> DroppedFiles() override { return web->DroppedFiles(); }
  void DeliverBatch(const std::string& batch) override { web->DeliverBatch(batch); }
  void Eval(const std::string& script) override { web->Eval(script); }
  void FlashFrame(bool flash) override { hostNative->FlashFrame(flash); }
  // Focus goes to the web view although Blur goes to the host, so focusing a child moves the
  // keyboard to its page.
  void Focus() override { web->Focus(); }
  void GoBack() override { web->GoBack(); }
  void GoForward() override { web->GoForward(); }
  uintptr_t Handle() override { return hostNative->Handle(); }
  bool HasShadow() override { return hostNative->HasShadow(); }
  void Hide() override { hostNative->Hide(); }
  bool IsAlwaysOnTop() override { return hostNative->IsAlwaysOnTop(); }
  bool IsClosable() override { return hostNative->IsClosable(); }
  bool IsDevToolsOpened() override { return web->IsDevToolsOpened(); }
  bool IsFocused() override { return hostNative->IsFocused(); }
  bool IsFullScreen() override { return hostNative->IsFullScreen(); }
  bool IsLoading() override { return web->IsLoading(); }
  bool IsMaximizable() override { return hostNative->IsMaximizable(); }
  bool IsMaximized() override { return hostNative->IsMaximized(); }
  bool IsMinimizable() override { return hostNative->IsMinimizable(); }
  bool IsMinimized() override { return hostNative->IsMinimized(); }
  bool IsMovable() override { return hostNative->IsMovable(); }
  bool IsResizable() override { return hostNative->IsResizable(); }
  bool IsVisible() override { return hostNative->IsVisible(); }
  void LoadFile(const std::string& path, const std::string& readAccess) override { web->LoadFile(path, readAccess); }
  void LoadHTML(const std::string& html, const std::string& baseURL) override { web->LoadHTML(html, baseURL); }
  void LoadURL(const std::string& url) override { web->LoadURL(url); }
  void Maximize() override { hostNative->Maximize(); }
  void Minimize() override { hostNative->Minimize(); }
  double Opacity() override { return hostNative->Opacity(); }
  void OpenDevTools() override { web->OpenDevTools(); }
  void PlaceFlyout(platform::Flyout flyout, platform::Size size) override { hostNative->PlaceFlyout(flyout, size); }
  void Print() override { web->Print(); }
  void PrintToPDF(platform::PDFOptions options, platform::BytesCallback done) override { web->PrintToPDF(options, std::move(done)); }
  void Reload(bool ignoreCache) override { web->Reload(ignoreCache); }
  void Restore() override { hostNative->Restore(); }
  void SetAlwaysOnTop(bool on) override { hostNative->SetAlwaysOnTop(on); }
  void SetAutoHideMenu(bool on) override { hostNative->SetAutoHideMenu(on); }
  // Colours the embedded view, so a child's background leaves the host's window as it was.
  void SetBackgroundColor(platform::Color c) override { web->SetBackgroundColor(c); }
  void SetBounds(platform::Rect r) override { hostNative->SetBounds(r); }
  void SetClosable(bool on) override { hostNative->SetClosable(on); }
  void SetContentBounds(platform::Rect r) override { hostNative->SetContentBounds(r); }
  void SetContentProtection(bool on) override { hostNative->SetContentProtection(on); }
  void SetFullScreen(bool on) override { hostNative->SetFullScreen(on); }
  void SetHasShadow(bool on) override { hostNative->SetHasShadow(on); }
  base::Error SetIcon(const std::vector<uint8_t>& image) override { return hostNative->SetIcon(image); }
  void SetIgnoreMouseEvents(bool on) override { hostNative->SetIgnoreMouseEvents(on); }
  void SetMaximizable(bool on) override { hostNative->SetMaximizable(on); }
  void SetMaximumSize(platform::Size s) override { hostNative->SetMaximumSize(s); }
  void SetMenu(const platform::Menu* menu) override { hostNative->SetMenu(menu); }
  void SetMinimizable(bool on) override { hostNative->SetMinimizable(on); }
  void SetMinimumSize(platform::Size s) override { hostNative->SetMinimumSize(s); }
  void SetMovable(bool on) override { hostNative->SetMovable(on); }
  void SetOpacity(double opacity) override { hostNative->SetOpacity(opacity); }
  void SetProgressBar(const std::string& state, double value) override { hostNative->SetProgressBar(state, value); }
  void SetResizable(bool on) override { hostNative->SetResizable(on); }
  void SetSkipTaskbar(bool on) override { hostNative->SetSkipTaskbar(on); }
  // Ignored, so that a child cannot rename the window it sits in. Title still answers with the
  // host's title.
  void SetTitle(const std::string& title) override { (void)title; }
  void SetUserAgent(const std::string& ua) override { web->SetUserAgent(ua); }
  void SetVibrancy(const std::string& material) override { hostNative->SetVibrancy(material); }
  void SetVisibleOnAllWorkspaces(bool on) override { hostNative->SetVisibleOnAllWorkspaces(on); }
  void SetZoom(double zoom) override { web->SetZoom(zoom); }
  void Show() override { hostNative->Show(); }
  void ShowInactive() override { hostNative->ShowInactive(); }
  void StartDrag() override { hostNative->StartDrag(); }
  void StopLoading() override { web->StopLoading(); }
  // A child shows a page, not native UI, so there is no surface to hand out.
  std::shared_ptr<platform::Surface> Surface() override { return nullptr; }
  std::string Title() override { return hostNative->Title(); }
  platform::TitleBar TitleBar() override { return {}; }
  void TitleBarDoubleClicked() override { hostNative->TitleBarDoubleClicked(); }
  std::string URL() override { return web->URL(); }
  void Unmaximize() override { hostNative->Unmaximize(); }
  std::string UserAgent() override { return web->UserAgent(); }
  uintptr_t WebViewHandle() override { return web->WebViewHandle(); }
  double Zoom() override { return web->Zoom(); }
};

// Null for an ordinary native window and for a null pointer, so callers use it both to reach the
// web view and to test whether a record is a child that is still alive.
std::shared_ptr<webViewNative> webViewOf(const std::shared_ptr<platform::Window>& native) {
  return std::dynamic_pointer_cast<webViewNative>(native);
}

}  // namespace

// Creates a Window record for the child, builds the native web view on the host's surface, and
// returns a handle to it. The options are checked first, on the calling thread; the rest runs in
// onMain, which must finish before the return because the function works on locals by reference.
base::Result<std::shared_ptr<WebView>> Window::NewWebView(const WebViewOptions& options) {
  base::Result<std::shared_ptr<qelo::background>> bg = backgroundOption(options.BackgroundColor);
  if (!bg.ok()) return bg.error();
  if (!content) return base::NewError("qelo: web views go in windows showing native UI (WindowOptions.Content)");
  // Starts as the error, so the early return below reports a destroyed window without setting
  // anything.
  base::Result<std::shared_ptr<WebView>> result = errWindowDestroyed;
  auto self = shared_from_this();
  onMain([&] {
    // Checked on the main thread, as the window may have been destroyed between the call and this
    // point.
    if (!native || !conn || !conn->Surface) return;
    auto child = std::make_shared<Window>(Window::token{});
    {
      std::lock_guard lock(registry().mu);
      // Children draw their IDs from the same counter as windows, so the two cannot collide. The
      // child is not put in registry().list; it is reached through its host's webViews.
      child->id = ++registry().lastID;
    }
    // Host and child now keep each other alive once the child is in webViews. destroyWebView
    // breaks that cycle by erasing the child from the list, so a child has to end through it.
    child->host = self;
    child->trustedOrigins = options.Page.TrustedOrigins;
    child->secret = randomText();
    child->background = *bg;
    // The page gets a plain pointer to the record that owns it, so it adds no reference that would
    // keep the child alive.
    child->pg = std::make_shared<qelo::Page>(child.get());
    child->resetPage();

    WindowOptions wo;
    wo.Page = options.Page;
    wo.Transparent = options.Transparent;
    platform::WindowOptions p = child->platformOptions(wo);
    // Set by hand because wo carries no background colour. For a transparent view the stored
    // background is dropped only after this read, so the order of these two lines matters.
    p.BackgroundColor = child->backgroundColor();
    if (options.Transparent) child->background = nullptr;
    // The bridge script is listed ahead of the preload script, keeping the page's link to the host
    // in front of code that may use it.
    p.UserScripts.push_back({child->bridgeScript()});
    if (!options.Page.PreloadScript.empty()) p.UserScripts.push_back({options.Page.PreloadScript});
    child->devTools = p.DevTools;

    base::Result<std::shared_ptr<platform::WebView>> web =
        conn->Surface->NewWebView(&p, std::make_shared<windowHandler>(child));
    // Nothing refers to the child from the host yet, so a failure leaves only an ID that was used
    // up.
    if (!web.ok()) {
      result = base::Errorf("qelo: cannot create a web view: %w", web.error());
      return;
    }
    child->native = std::make_shared<webViewNative>(native, *web);
    child->webView = std::make_shared<WebView>(child.get());
    {
      std::lock_guard lock(registry().mu);
      // Listed only now, when native and webView are set, so code walking webViews under the lock
      // meets complete children.
      webViews.push_back(child);
    }
    if (!options.URL.empty()) {
      // A failed load is logged and not returned: the web view exists and the caller still gets
      // it, free to load something else.
      if (base::Error err = child->pg->LoadURL(options.URL)) base::Logf("qelo: web view: %v", err);
    }
    result = child->webViewHandle();
  });
  return result;
}

// Records each placed child's frame, then passes the placements to the surface. A child that is
// absent from placements keeps its last frame, and if it appears twice the later entry wins.
void Window::placeWebViews(std::vector<platform::WebViewPlacement> placements) {
  {
    std::lock_guard lock(registry().mu);
    for (const auto& child : webViews) {
      auto wvn = webViewOf(child->native);
      if (!wvn) continue;
      for (const auto& pl : placements) {
        if (pl.WebView == wvn->web) wvn->frame = pl.Frame;
      }
    }
  }
  // Reached with the registry's lock released, so the surface does its work without holding up
  // others who need the list. The placements go on whole, including any that matched no child.
  if (native && conn && conn->Surface) conn->Surface->PlaceWebViews(placements);
}

// Ends a child on the main thread. A second call, or a call on an ordinary window, finds no
// webViewNative and returns at once.
void Window::destroyWebView() {
  auto wvn = webViewOf(native);
  if (!wvn) return;
  wvn->web->Close();
  // The local wvn keeps the native object alive past this line. With native empty, later calls
  // through webViewOf see a child that is gone.
  native = nullptr;
  destroyed = true;
  {
    std::lock_guard lock(registry().mu);
    auto& list = host->webViews;
    // This may drop the list's last hold on the record, so the caller must own a reference across
    // the call: destroyWebViews has its copied list, and WebView::Destroy runs through a handle
    // that shares ownership.
    list.erase(std::remove(list.begin(), list.end(), shared_from_this()), list.end());
  }
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu);
    // Copied out under mu and called after it is released, so the callback may take mu itself.
    cancel = pageCancel;
  }
  if (cancel) cancel();
  // Ends calls still waiting on this page with the destroyed error; it comes last, when the record
  // already says destroyed.
  releaseWaits(errWindowDestroyed);
}

void Window::destroyWebViews() {
  std::vector<std::shared_ptr<Window>> children;
  {
    std::lock_guard lock(registry().mu);
    // Works on a copy because destroyWebView takes the same lock and erases from webViews, which
    // would invalidate a loop over the list itself.
    children = webViews;
  }
  for (const auto& child : children) child->destroyWebView();
}

// Empty for an ordinary window. A child that has not been placed yet gives the frame's initial
// value, not an empty result.
std::optional<platform::RectF> webViewFrame(const std::shared_ptr<platform::Window>& native) {
  auto wvn = webViewOf(native);
  if (!wvn) return std::nullopt;
  return wvn->frame;
}

std::vector<std::shared_ptr<Window>> pageWindows() {
  std::lock_guard lock(registry().mu);
  std::vector<std::shared_ptr<Window>> out = registry().list;
  // Walks the registry's list and not out, which grows inside the loop and would invalidate its
  // iterators. For windows A and B, where A has children c and d, the result is A, B, c, d.
  for (const auto& w : registry().list) {
    std::vector<std::shared_ptr<Window>> children = windowAccess::webViews(*w);
    out.insert(out.end(), children.begin(), children.end());
  }
  return out;
}

std::shared_ptr<WebView> Window::webViewHandle() {
  if (!webView) return nullptr;
  // The handle points at the WebView but shares ownership of the Window around it. WebView's own
  // pointer back to that Window is therefore valid for as long as someone holds the handle, even
  // after Destroy.
  return std::shared_ptr<WebView>(shared_from_this(), webView.get());
}

std::shared_ptr<Page> WebView::Page() { return w->Page(); }
// destroyWebView leaves host set, so this still answers once the web view is destroyed.
std::shared_ptr<Window> WebView::Window() { return w->host; }
// An atomic read, so it needs no trip to the main thread.
bool WebView::IsDestroyed() { return w->destroyed.load(); }
base::Result<std::vector<uint8_t>> WebView::CapturePage() { return w->CapturePage(); }

void WebView::Focus() {
  // native is changed on the main thread, so it is read there too; after Destroy it is empty and
  // this does nothing.
  onMain([&] {
    if (auto wvn = webViewOf(w->native)) wvn->web->Focus();
  });
}

void WebView::Destroy() {
  onMain([&] { w->destroyWebView(); });
}

// Gives the native web view to the content of the host window alone. Any other window's content
// gets null, as does a call with no connection or after Destroy.
std::shared_ptr<platform::WebView> WebView::SurfaceWebView(const std::shared_ptr<surface::Conn>& conn) {
  auto wvn = webViewOf(w->native);
  if (!wvn || !conn) return nullptr;
  // The pointer form of any_cast yields null when the connection holds another type, where the
  // value form would throw.
  auto* asking = std::any_cast<std::shared_ptr<qelo::Window>>(&conn->Window);
  if (asking && *asking == w->host) return wvn->web;
  // Logged once per web view, since content may ask again each time it is drawn. The ID is shown
  // as 0 when the connection names no window.
  if (!wvn->misplaced) {
    wvn->misplaced = true;
    base::Logf("qelo: the content of window %d shows a web view of window %d", asking && *asking ? (*asking)->ID() : 0,
               w->host->ID());
  }
  return nullptr;
}

}  // namespace qelo
