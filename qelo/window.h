// Windows: native windows of the platform backend with the framework's record
// of each, their options, events and controls, saved places, flyouts and
// outgoing data drags.
//
//   qelo::App.WhenReady([] {
//     auto w = qelo::NewWindow({.Title = "Orvanta", .Width = 900, .Height = 640,
//                               .Hidden = true, .StateKey = "main", .Content = ui});
//     w->OnClose([w](qelo::CloseEvent& ev) { ev.PreventDefault(); w->Hide(); });
//     w->OnReadyToShow([w] { w->Show(); });
//   });
//   window->Update([=] { model.status = s; });   // any thread; the content rebuilds
//
// A window is a shared handle that stays valid after it has closed: its
// operations then do nothing, its queries answer zero values, and the ones that
// report errors report "qelo: window has been destroyed". Any thread may call the
// public operations; the native work runs on the main thread while the caller
// waits, except where an operation says that it posts.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/timer.h"
#include "qelo/events.h"
#include "qelo/internal/platform/geometry.h"
#include "qelo/internal/platform/surface.h"
#include "qelo/menu.h"
#include "qelo/page.h"
#include "qelo/transfer/transfer.h"
#include "qelo/tray.h"

namespace platform {
class Window;
struct WindowOptions;
}  // namespace platform

namespace surface {
struct Conn;
}  // namespace surface

namespace qelo {

class Window;
class channel;
class callScope;
class WebView;
struct background;
struct htmlDocument;
struct flyoutOptions;

// "" for the system title bar; "hidden" and "hiddenInset" let the content reach under it.
using TitleBarStyle = std::string;
// The material behind the content ("sidebar", "hud", ...); empty for none.
using Vibrancy = std::string;
// 0 allows developer tools outside production mode, 1 always, other values never.
using DevTools = int;
// "" removes the progress indicator, "indeterminate" fills it, anything else shows Value.
using ProgressState = std::string;

struct Point {
  int X = 0;
  int Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Native content drawn into a window instead of a web page (the widget toolkit).
class Content {
 public:
  virtual ~Content() = default;
  // Called once, on the main thread, while the window is created: the content
  // fills its fields of the connection and may ask for its first frame.
  virtual void AttachContent(std::shared_ptr<surface::Conn> conn) = 0;
};

// The page part of a window's options.
struct PageOptions {
  std::string PreloadScript;  // runs in every document, after the bridge script
  std::vector<std::string> TrustedOrigins;
  qelo::DevTools DevTools = 0;
  double ZoomFactor = 0;  // 0 or less is 1
  std::string UserAgent;  // empty keeps the web view's own
};

// A child web view of a window that shows native content.
struct WebViewOptions {
  std::string URL;  // loaded after creation when not empty
  PageOptions Page;
  std::string BackgroundColor;  // the grammar of WindowOptions::BackgroundColor; empty for none
  bool Transparent = false;     // no background colour at all
};

// How a window is made; a zero field is not set.
struct WindowOptions {
  std::string Title;  // empty: the application's name
  std::string URL;    // loaded into the page; ignored with Content
  int Width = 0;      // 0 is 800
  int Height = 0;     // 0 is 600
  bool UseContentSize = false;
  int X = 0;  // X and Y both 0 centre the window
  int Y = 0;
  int MinWidth = 0;
  int MinHeight = 0;
  int MaxWidth = 0;
  int MaxHeight = 0;
  bool Hidden = false;
  bool Frameless = false;
  qelo::TitleBarStyle TitleBarStyle;
  std::optional<Point> TrafficLightPosition;
  int TitleBarHeight = 0;  // of a hidden title bar; negative is 0
  bool DisableResize = false;
  bool DisableMove = false;
  bool DisableMinimize = false;
  bool DisableMaximize = false;
  bool DisableClose = false;
  bool DisableFullScreen = false;
  bool DisableShadow = false;
  bool AlwaysOnTop = false;
  bool FullScreen = false;
  bool Maximized = false;
  bool SkipTaskbar = false;
  bool AutoHideMenuBar = false;
  bool Transparent = false;  // the colour below reaches the backend once and never follows the theme
  // "#rgb", "#rrggbbaa", "rgb(…)", "transparent" or "light-dark(<light>, <dark>)";
  // a text that does not parse stops the program.
  std::string BackgroundColor;
  qelo::Vibrancy Vibrancy;
  double Opacity = 0;  // outside (0, 1] it is 1
  std::shared_ptr<Window> Parent;
  bool Modal = false;
  PageOptions Page;
  // Key of the window's saved place in "window-state.json"; empty for none.
  std::string StateKey;
  // Drawn by this content instead of a web page.
  std::shared_ptr<qelo::Content> Content;
};

// A request to close a window; a listener refuses it with PreventDefault.
struct CloseEvent : Preventable {
  std::shared_ptr<qelo::Window> Window;
};

// Files dropped on a window, at X, Y in points of its content area.
struct FileDropEvent {
  std::vector<std::string> Paths;
  int X = 0;
  int Y = 0;
};
QELO_RECORD(FileDropEvent, (Paths, "paths"), (X, "x"), (Y, "y"));

struct ProgressBar {
  ProgressState State;
  double Value = 0;  // the completed fraction, 0 to 1
};

// A window placed against an anchor instead of at a position of its own: a
// rectangle of its parent's content (Window.Parent), or a tray icon.
struct FlyoutOptions {
  WindowOptions Window;  // Width and Height are the size asked of the placement
  Rectangle Anchor;      // in the parent's content coordinates; ignored with a Tray
  std::shared_ptr<qelo::Tray> Tray;
  platform::Side Side = platform::SideBelow;
  platform::Align Align = platform::AlignStart;
  int Gap = 0;  // points between anchor and flyout
  bool Focusable = false;
  bool Popover = false;  // shown as a system popover
};

// One host-to-page message of the bridge: head, value and tail make one JSON
// object. An encoded value stays apart from its framing so that it is copied
// only once, into the batch that carries it to the page.
struct message {
  std::string head;
  std::string value;
  std::string tail;
  // The generation of the window's page the message answers (a reply, a
  // channel's values), which it reaches only while that page is the one
  // committed; 0: the page committed when it is queued (an event).
  uint64_t page = 0;
  size_t len() const { return head.size() + value.size() + tail.size(); }
};

class Window : public std::enable_shared_from_this<Window> {
  struct token {};

 public:
  explicit Window(token) {}
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  // ---- identity and closing
  int64_t ID() const { return id; }
  std::shared_ptr<Window> Parent() const { return parent; }
  bool IsDestroyed() const { return destroyed.load(); }
  // Asks the close listeners; closes unless one refuses.
  void Close();
  // Closes without asking.
  void Destroy();

  // ---- events; each returns the remover of its listener
  Remover OnClose(std::function<void(CloseEvent&)> fn);
  Remover OnClosed(std::function<void()> fn);
  Remover OnFocus(std::function<void()> fn);
  Remover OnBlur(std::function<void()> fn);
  Remover OnShow(std::function<void()> fn);
  Remover OnHide(std::function<void()> fn);
  // At most once: the content's first frame, or the page's first ready document.
  Remover OnReadyToShow(std::function<void()> fn);
  Remover OnResize(std::function<void()> fn);
  Remover OnFileDrop(std::function<void(const FileDropEvent&)> fn);
  Remover OnMove(std::function<void()> fn);
  Remover OnMaximize(std::function<void()> fn);
  Remover OnUnmaximize(std::function<void()> fn);
  Remover OnMinimize(std::function<void()> fn);
  Remover OnRestore(std::function<void()> fn);
  Remover OnEnterFullScreen(std::function<void()> fn);
  Remover OnLeaveFullScreen(std::function<void()> fn);

  // ---- native content; both post and return at once
  // One rebuild of the content, however many calls come before it runs.
  void Invalidate();
  // Runs fn on the main thread, then lets the content rebuild; never coalesced.
  void Update(std::function<void()> fn);

  // ---- showing and state
  void Show();  // fires OnShow when the window was not visible
  void ShowInactive();
  void Hide();  // fires OnHide when it was visible
  void Focus();
  void Blur();
  void Minimize();
  void Maximize();
  void Unmaximize();
  void Restore();
  void Center();
  void ToggleMaximize();
  void ToggleFullScreen();
  void SetFullScreen(bool on);
  bool IsVisible();
  bool IsFocused();
  bool IsMinimized();
  bool IsMaximized();
  bool IsFullScreen();

  // ---- chrome switches
  void SetResizable(bool on);
  void SetMovable(bool on);
  void SetMinimizable(bool on);
  void SetMaximizable(bool on);
  void SetClosable(bool on);
  void SetAlwaysOnTop(bool on);
  void SetHasShadow(bool on);
  void SetIgnoreMouseEvents(bool on);
  void SetContentProtection(bool on);
  void FlashFrame(bool on);
  void SetSkipTaskbar(bool on);
  void SetVisibleOnAllWorkspaces(bool on);
  void SetAutoHideMenuBar(bool on);
  bool IsResizable();
  bool IsMovable();
  bool IsMinimizable();
  bool IsMaximizable();
  bool IsClosable();
  bool IsAlwaysOnTop();
  bool HasShadow();

  // ---- title and frame, in points
  void SetTitle(const std::string& title);
  std::string Title();
  void SetBounds(Rectangle r);
  Rectangle Bounds();
  void SetContentBounds(Rectangle r);
  Rectangle ContentBounds();
  // A flyout asks its placement for the size instead.
  void SetSize(int width, int height);
  void SetContentSize(int width, int height);
  void SetPosition(int x, int y);
  std::pair<int, int> Size();
  std::pair<int, int> ContentSize();
  std::pair<int, int> Position();
  void SetMinimumSize(int width, int height);
  void SetMaximumSize(int width, int height);  // 0 or less: no limit

  // ---- look
  void SetOpacity(double opacity);  // clamped to 0..1
  double Opacity();
  void SetVibrancy(const qelo::Vibrancy& material);
  void SetProgressBar(ProgressBar progress);
  base::Error SetIcon(const std::vector<uint8_t>& image);
  void SetMenu(std::shared_ptr<qelo::Menu> menu);
  // The grammar of WindowOptions::BackgroundColor; a bad text changes nothing.
  base::Error SetBackgroundColor(const std::string& color);
  // The native window object; 0 once closed.
  uintptr_t NativeHandle();

  // ---- the web page; none for a window with Content
  std::shared_ptr<qelo::Page> Page();
  // PNG bytes of what the window shows: its page, or its content's last frame.
  base::Result<std::vector<uint8_t>> CapturePage();
  // A web view that this window's content places over itself; only for a
  // window that shows native content.
  base::Result<std::shared_ptr<qelo::WebView>> NewWebView(const WebViewOptions& options);

  // ---- flyouts
  bool IsFlyout() const { return flyout != nullptr; }
  // Moves a flyout's anchor and places it again; nothing for other windows.
  void SetAnchor(Rectangle anchor);

  // ---- outgoing data drag (windows with native content)
  // Starts a drag of the data from the pointer's last press; the end reaches
  // options.Done once, on the main thread. A preview that is not 1..4096 pixels
  // on each side, or holds fewer than 4 × width × height bytes, stops the program.
  base::Error StartDataDrag(transfer::Data data, transfer::DragOptions options);
  void CancelDataDrag();

 private:
  friend struct windowAccess;
  friend class windowHandler;
  friend class qelo::Page;
  friend class qelo::WebView;
  friend struct dataSource;
  friend class channel;
  friend class callScope;
  friend std::shared_ptr<Window> createWindow(const std::string& caller, const WindowOptions& options,
                                              std::shared_ptr<qelo::background> bg, const flyoutOptions* flyout);
  friend std::shared_ptr<Window> newWindow(const WindowOptions& options, std::shared_ptr<qelo::background> bg,
                                           uintptr_t handle, const flyoutOptions* flyout);

  // ---- creation, closing and teardown
  platform::WindowOptions platformOptions(const WindowOptions& o) const;
  bool close();
  void destroy();
  void teardown();
  void detachContent();
  void readyToShow();
  // Main thread: shows the native window (active: key and frontmost), firing
  // onShow when it was not visible.
  void showNow(bool active);
  void filesDropped(const std::vector<std::string>& paths, int x, int y);
  // Main thread, waiting: fn with the native window while there is one.
  void do_(const std::function<void(platform::Window&)>& fn);
  // do_ for the web-page operations: nothing at all on a window with content.
  void page(const std::function<void(platform::Window&)>& fn);
  template <class T, class F>
  T get(F fn);

  // ---- native content
  void attachContent();
  void contentChanged();
  base::Result<std::vector<uint8_t>> captureContent();
  bool surfaceEvent(const platform::SurfaceEvent& ev);
  // What becomes of an event that the content did not consume: file drags and drops.
  bool declined(const platform::SurfaceEvent& ev, surface::Conn& c);
  bool offerFiles(const platform::SurfaceEvent& ev, platform::DataDragEvent& drag);
  bool fileEvent(const platform::SurfaceEvent& ev);
  void popupMenu(const platform::Menu* menu, double x, double y, std::function<void(int)> chosen);
  void openURL(std::string url, std::function<void(base::Error)> done);
  void post(std::function<void()> fn);

  // ---- colours
  std::optional<platform::Color> backgroundColor() const;

  // ---- pages and the script bridge
  std::string bridgeScript() const;
  void handleMessage(const std::string& body);
  void controlMessage(std::string_view text);
  // A message over kMaxPageMessage (size bytes, secret included; rest is what follows the secret).
  void refuseOversized(std::string_view rest, size_t size);
  // The document reported that it is ready.
  void pageReady();
  void enqueue(message m, bool hold);
  // An application event (Emit): held until the document is ready, also
  // while the window's first document has not committed; nothing for an
  // untrusted document. Any thread.
  void emit(message m);
  // enqueue, and emit when appEvent; outMu is taken here.
  void queue(message m, bool hold, bool appEvent);
  // Adds m to held within its bounds, dropping the oldest; outMu held.
  void holdLocked(message m);
  void flush();
  void sendTitleBar();
  base::Result<std::string> eval(const base::Context& ctx, const std::string& script);
  // Main thread: a new page context, the old one cancelled; nothing crosses documents.
  void resetPage();
  base::Context pageContext();
  // The page context and its generation, which each new page context advances.
  base::Context pageContext(uint64_t* generation);
  bool isTrusted(const std::string& url) const;
  // Main thread: whether the document at url, which need not be the one
  // committed last, may call the host.
  bool trustsDocument(const std::string& url);
  // ownHTML: the committed document is the one the host last gave LoadHTML.
  void navigationCommitted(const std::string& url, bool ownHTML);
  // ---- page channels (channel.cpp)
  // The host side of the page's channel cid for a call that arrived while the
  // page's generation was arrived; born closed when the page has navigated since.
  std::shared_ptr<channel> newChannel(uint64_t arrived, const base::Context& call,
                                      std::function<void()> cancel, int64_t cid, const std::string& key);
  // The channel registered under cid for the document with key; none otherwise.
  std::shared_ptr<channel> findChannel(int64_t cid, const std::string& key);
  void pageClosedChannel(int64_t cid, const std::string& key);
  void dropChannel(int64_t cid, const channel* c);
  // Main thread, child web views: the placements the content asks for; the
  // removal of one child; the removal of all of a host's children.
  void placeWebViews(std::vector<platform::WebViewPlacement> placements);
  void destroyWebView();
  void destroyWebViews();
  // Main thread: shows html as a new document of the host's own.
  void loadHTML(const std::string& html, const std::string& baseURL);
  // The top-level window of this record's page: the host of a child web view.
  std::shared_ptr<Window> top();
  // Waits for a native answer of bytes (capture, PDF) that start asks for on
  // the main thread; the window's end or its page process's end releases it.
  base::Result<std::vector<uint8_t>> awaitBytes(
      const std::function<void(platform::Window&, std::function<void(std::vector<uint8_t>, base::Error)>)>& start);
  // Registers a wait for a native answer; releaseWaits ends each one with err.
  uint64_t addWait(std::function<void(base::Error)> fail);
  void removeWait(uint64_t id);
  void releaseWaits(const base::Error& err);

  // ---- saved state
  void initState(const platform::WindowOptions& options);
  void stateChanged();
  void captureState();
  void closeState();

  // ---- flyouts
  void placeFlyout();
  void placeFlyouts();
  bool setFlyoutSize(int width, int height);
  void escape();

  // ---- data drags
  base::Error startDataDrag(transfer::Data data, std::any local, transfer::DragOptions options, double x, double y);
  base::Error startDataDragPrepared(transfer::Data data, std::any local, const transfer::DragOptions& options,
                                    double x, double y, std::vector<uint8_t> pixels, int width, int height);
  void cancelDataDrag();

  // The record. Set at creation and never changed: id, parent, flyout (the
  // pointer), content, devTools, secret, hiddenTitleBar, stateKey. Atomic:
  // invalidating, destroyed. Everything else: main thread only, but mu's own.
  int64_t id = 0;
  std::shared_ptr<Window> parent;
  std::shared_ptr<platform::Flyout> flyout;
  platform::Size flyoutSize;
  std::shared_ptr<qelo::Content> content;
  std::shared_ptr<surface::Conn> conn;
  bool devTools = false;
  std::atomic<bool> invalidating = false;
  std::string secret;  // the script bridge's per-window secret
  std::shared_ptr<platform::Window> native;
  std::atomic<bool> destroyed = false;
  bool readyShow = false;
  std::shared_ptr<qelo::background> background;
  bool hiddenTitleBar = false;
  std::shared_ptr<qelo::Menu> menu;
  std::string stateKey;
  std::optional<base::Timer> stateTimer;
  std::vector<std::string> trustedOrigins;
  std::mutex mu;  // guards pageCancel, pageCtx, pageGen, waits, channels, closedEarly and the two page handlers
  std::function<void()> pageCancel;  // cancels the work of the current page
  base::Context pageCtx;
  uint64_t pageGen = 0;
  std::map<uint64_t, std::function<void(base::Error)>> waits;  // native answers still awaited
  uint64_t lastWait = 0;
  std::map<int64_t, std::shared_ptr<channel>> channels;  // of the current document's calls
  std::map<int64_t, std::string> closedEarly;  // closed by the page before the host knew them: runtime keys
  bool trusted = false;  // main thread: the committed document may call the host
  uint64_t oversized = 0;  // main thread: messages refused for their size
  std::shared_ptr<qelo::Page> pg;      // none for a window with Content
  std::shared_ptr<htmlDocument> html;  // main thread: the LoadHTML document while it is current
  // Both under mu.
  std::function<std::optional<WindowOptions>(const WindowOpenRequest&)> openHandler;
  std::function<bool(const PermissionRequest&)> permissionHandler;
  // Child web views: the hosting window, the handle; a host's live children
  // in creation order (under the registry's lock).
  std::shared_ptr<Window> host;
  std::shared_ptr<qelo::WebView> webView;  // set once at creation, owned here alone
  std::shared_ptr<qelo::WebView> webViewHandle();
  std::vector<std::shared_ptr<Window>> webViews;

  // Calls of a trusted page wait here, in order of arrival, for one of the
  // window's few runners, so that a page that floods the bridge costs a
  // bounded number of tasks.
  struct pendingCall {
    base::Context ctx;
    uint64_t generation = 0;
    std::string text;
  };
  std::mutex callMu;  // guards calls and callRunners
  std::deque<pendingCall> calls;
  int callRunners = 0;  // tasks running calls for this window
  // A runner's loop: takes the oldest waiting call until none is left.
  void runCalls();

  std::mutex outMu;  // guards outbox, flushing, held, heldBytes, domReady, outPage, pageSite and pageTrusted
  std::vector<message> outbox;
  std::vector<message> outSpare;  // the last batch's emptied storage, handed back to outbox
  bool flushing = false;
  std::string flushText;  // main thread only: the text of the last batch, kept for its capacity
  std::deque<message> held;  // waiting for the document's "dom-ready"
  size_t heldBytes = 0;      // the length of what is held
  bool domReady = false;
  // The generation of the page the outbox holds messages for: that of the
  // last commit. A reply or a channel value for an earlier one goes nowhere.
  uint64_t outPage = 0;
  // The committed document as the outbox sees it: none before the first
  // commit, else its site (scheme, host and port) and whether it is trusted.
  std::optional<std::string> pageSite;
  bool pageTrusted = false;

  listeners<void(CloseEvent&)> onClose;
  listeners<void()> onClosed;
  listeners<void()> onFocus;
  listeners<void()> onBlur;
  listeners<void()> onShow;
  listeners<void()> onHide;
  listeners<void()> onReadyToShow;
  listeners<void()> onDOMReady;
  listeners<void(TitleEvent&)> onPageTitleUpdated;
  listeners<void(NavigateEvent&)> onWillNavigate;
  listeners<void(const std::string&)> onDidNavigate;
  listeners<void()> onDidFinishLoad;
  listeners<void(LoadError&)> onDidFailLoad;
  listeners<void(const std::string&)> onRenderGone;
  listeners<void(DownloadEvent&)> onWillDownload;
  listeners<void(Download&)> onDownloadDone;
  listeners<void()> onResize;
  listeners<void(const FileDropEvent&)> onFileDrop;
  listeners<void()> onMove;
  listeners<void()> onMaximize;
  listeners<void()> onUnmaximize;
  listeners<void()> onMinimize;
  listeners<void()> onRestore;
  listeners<void()> onEnterFullScreen;
  listeners<void()> onLeaveFullScreen;
};

// Creates a window and shows it unless Hidden. On the main thread only from
// ready work (before readiness it stops the program); other threads wait until
// the application is ready. After the main loop has stopped it returns a window
// that is already closed.
std::shared_ptr<Window> NewWindow(WindowOptions options);

// Creates a flyout: a window that the backend places against its anchor, and
// places again when its parent moves or resizes, or it is resized. The rules
// of NewWindow apply; a tray that was destroyed stops the program.
std::shared_ptr<Window> NewFlyout(FlyoutOptions options);

// The open windows in creation order; a copy.
std::vector<std::shared_ptr<Window>> Windows();
// The window that last reported focus and has not lost it since, or none.
std::shared_ptr<Window> FocusedWindow();

}  // namespace qelo
