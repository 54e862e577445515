// An in-process platform backend for the framework's own tests.
//
// It runs a real main-thread loop: Run turns until Quit, Step takes one turn of
// at most half a second, Signal asks for a Dispatch (which drains the
// framework's main-thread queue) and Wake ends a waiting Step. It records what
// the framework asks of it (windows, menus, trays, dialogs, notifications) and
// lets a test fire what the system would report, from any thread:
//
//   auto fake = std::make_shared<testsupport::FakeBackend>();
//   qelo::SetBackendFactory([fake] { return fake; });
//   fake->ScriptMessageBox({.Response = 1});
//   qelo::App.WhenReady([&] { fake->RequestQuit(); });   // the system asks to quit
//   qelo::App.Run();
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "qelo/internal/platform/backend.h"
#include "qelo/internal/platform/window.h"

namespace testsupport {

class FakeWindow;
class FakeSurface;
class FakeWebView;
class FakeTray;

struct FakeBackendOptions {
  bool readyOnRun = true;               // call AppHandler::Ready when Run starts
  base::Duration stepWait = 500 * base::Millisecond;
  base::Duration runLimit = 60 * base::Second;  // Run gives up after this
  std::optional<platform::PackageInfo> package;
  bool notificationsSupported = false;
  std::vector<platform::Display> displays = {
      {1, "Built-in", {0, 0, 1440, 900}, {0, 25, 1440, 875}, 2, 0, true, true}};
  bool closedLater = false;  // windows report Closed on the next turn instead of inside Close
};

// A dialog the framework showed.
struct FakeDialog {
  std::string kind;  // "message", "open" or "save"
  platform::MessageBoxOptions message;
  platform::OpenDialogOptions open;
  platform::SaveDialogOptions save;
  std::shared_ptr<platform::Window> window;
};

// A pop-up menu the framework showed.
struct FakePopup {
  platform::Menu menu;
  std::shared_ptr<platform::Window> window;
  std::optional<platform::Point> point;
};

class FakeBackend : public platform::Backend, public std::enable_shared_from_this<FakeBackend> {
 public:
  explicit FakeBackend(FakeBackendOptions options = {});
  ~FakeBackend() override;

  // ---- the contract
  std::shared_ptr<platform::AppController> App() override;
  std::shared_ptr<platform::Clipboard> Clipboard() override;
  std::shared_ptr<platform::Dialogs> Dialogs() override;
  base::Error Init(std::shared_ptr<platform::AppHandler> handler, platform::AppOptions options) override;
  bool IsMainThread() override;
  std::string Name() override { return "fake"; }
  base::Result<std::shared_ptr<platform::Tray>> NewTray(std::shared_ptr<platform::TrayHandler> handler) override;
  base::Result<std::shared_ptr<platform::Window>> NewWindow(const platform::WindowOptions* options,
                                                            std::shared_ptr<platform::WindowHandler> handler) override;
  bool NotificationsSupported() override;
  void PopupMenu(const platform::Menu* menu, std::shared_ptr<platform::Window> window,
                 const platform::Point* point) override;
  std::shared_ptr<platform::Power> Power() override;
  void Quit() override;
  base::Error RegisterHotkey(int id, const std::string& accelerator) override;
  void RemoveAllNotifications() override;
  void RemoveNotification(const std::string& id) override;
  base::Error Run() override;
  std::shared_ptr<platform::Screen> Screen() override;
  void SetApplicationMenu(const platform::Menu* menu) override;
  std::shared_ptr<platform::Shell> Shell() override;
  void ShowNotification(const platform::Notification* n, std::function<void(base::Error)> done) override;
  void Signal() override;
  void Step() override;
  std::shared_ptr<platform::Theme> Theme() override;
  void UnregisterHotkey(int id) override;
  void UpdateMenuItem(const platform::MenuItem* item) override;
  void Wake() override;

  // ---- what the system would report; any thread, carried out on the main thread
  // Runs fn on the main thread during Run or Step.
  void Post(std::function<void()> fn);
  void FireReady();
  // The system asks to quit: on yes, Terminating is called and Run ends.
  void RequestQuit();
  // The system terminates the application: Terminating, then Run ends.
  void Terminate();
  void FireThemeChanged();
  void FireActivated(bool hasVisibleWindows);
  void FirePowerEvent(const std::string& kind);
  void OpenURLs(std::vector<std::string> urls);
  void ClickMenuItem(int id);
  // A primary (or secondary) click on the tray made index-th.
  void ClickTray(size_t index, bool secondary = false);
  void PressHotkey(int id);
  void ClickNotification(const std::string& id);
  void FireDisplaysChanged();

  // ---- scripted answers; consumed in order, the defaults answer button 0 / cancel
  void ScriptMessageBox(platform::MessageBoxResult result, base::Error err = {});
  void ScriptOpenDialog(std::vector<std::string> paths, base::Error err = {});
  void ScriptSaveDialog(std::string path, base::Error err = {});
  // The item that the next PopupMenu chooses.
  void ScriptPopupChoice(int id);
  // The next PopupMenu chooses what choose answers for the menu shown; none
  // dismisses it.
  void ScriptPopupAnswer(std::function<std::optional<int>(const platform::Menu&)> choose);
  // The next clipboard WriteData fails with err; like a careless backend, it
  // still reports a release for that data when the clipboard changes later.
  void FailNextClipboardWrite(base::Error err);
  // Another application copies text right after the next clipboard WriteData,
  // before it returns: the new data is released at once.
  void CopyDuringNextClipboardWrite(std::string text);
  void SetNotificationsSupported(bool supported);
  // The next tray NewTray fails with err.
  void FailNextTray(base::Error err);
  // Windows made from now on report Closed on the next turn instead of inside Close.
  void SetClosedLater(bool later);
  // The next native-content window gets no drawing surface.
  void NoSurfaceForNextWindow();
  // The next NewWindow fails with err.
  void FailNextWindow(base::Error err);
  void SetDisplays(std::vector<platform::Display> displays);
  // The system's appearance, in force while no source is chosen.
  void SetSystemDark(bool dark);

  // ---- records
  int Signals();
  int Dispatches();
  int Steps();
  int Wakes();
  // Nothing waits for the loop: no dispatch, event or wake-up pending.
  bool Idle();
  bool Initialized();
  platform::AppOptions InitOptions();
  std::optional<platform::Menu> ApplicationMenu();  // none until set; a set none is an empty menu
  int ApplicationMenuSets();
  std::vector<FakeDialog> ShownDialogs();
  std::vector<std::shared_ptr<FakeWindow>> Windows();
  std::vector<std::shared_ptr<FakeTray>> Trays();
  std::vector<platform::Notification> Notifications();
  std::map<int, std::string> Hotkeys();
  std::string ActivationPolicy();
  int Unhides();
  // Every UpdateMenuItem, in order, without submenus.
  std::vector<platform::MenuItem> MenuItemUpdates();
  std::vector<FakePopup> Popups();
  // Main thread: the data that WriteData put on the clipboard, as another
  // application would read it.
  transfer::Data ClipboardData();
  int ClipboardFlushes();
  std::vector<std::string> OpenedExternally();
  std::string ThemeSource();
  // Deep copy of a snapshot given by the framework.
  static platform::Menu CopyMenu(const platform::Menu* menu);

 private:
  class app;
  class dialogs;
  class clipboard;
  class misc;
  friend class FakeWindow;
  friend class FakeTray;

  // One turn: waits up to wait for work, runs one piece. False when nothing came.
  bool turn(base::Duration wait);
  void dispatch();

  FakeBackendOptions options_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool dispatchPending_ = false;
  bool woken_ = false;
  bool quit_ = false;
  std::deque<std::function<void()>> events_;
  int signals_ = 0;
  int dispatches_ = 0;
  int steps_ = 0;
  int wakes_ = 0;

  // Touched on the main thread, read by tests under mu_.
  std::shared_ptr<platform::AppHandler> handler_;
  platform::AppOptions initOptions_;
  bool initialized_ = false;
  std::optional<platform::Menu> appMenu_;
  int appMenuSets_ = 0;
  std::vector<FakeDialog> dialogLog_;
  std::deque<std::pair<platform::MessageBoxResult, base::Error>> messageScript_;
  std::deque<std::pair<std::vector<std::string>, base::Error>> openScript_;
  std::deque<std::pair<std::string, base::Error>> saveScript_;
  std::deque<std::function<std::optional<int>(const platform::Menu&)>> popupChoices_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::vector<std::shared_ptr<FakeTray>> trays_;
  std::vector<platform::Notification> notifications_;
  std::map<int, std::string> hotkeys_;
  std::string policy_;
  int unhides_ = 0;
  platform::Menu dockMenu_;
  std::vector<platform::MenuItem> menuItemUpdates_;
  std::vector<FakePopup> popups_;
  base::Error failNextTray_;
  bool noSurfaceNext_ = false;
  base::Error failNextWindow_;
  bool systemDark_ = false;

  std::shared_ptr<app> app_;
  std::shared_ptr<dialogs> dialogs_;
  std::shared_ptr<clipboard> clipboard_;
  std::shared_ptr<misc> misc_;
};

// A window made by FakeBackend; its state follows the calls it gets.
class FakeWindow final : public platform::Window {
 public:
  FakeWindow(platform::WindowOptions options, std::shared_ptr<platform::WindowHandler> handler);

  platform::WindowOptions options;
  std::shared_ptr<platform::WindowHandler> handler;
  std::string title;
  platform::Rect bounds;
  bool visible = false;
  bool focused = false;
  bool closed = false;
  bool minimized = false;
  bool maximized = false;
  bool fullScreen = false;
  double opacity = 1;
  std::string url;
  std::vector<std::string> evals;    // scripts given to Eval
  std::vector<std::string> batches;  // what DeliverBatch was given, in order
  std::function<void(const std::string&, platform::TextCallback)> asyncFunction;
  std::vector<std::pair<std::string, platform::TextCallback>> asyncCalls;  // unanswered CallAsyncFunction calls
  std::vector<std::string> droppedFiles;  // what DroppedFiles answers
  std::vector<std::string> loads;         // "url U", "file PATH DIR", "html TEXT BASE", in order
  std::function<void(platform::BytesCallback)> capture;
  std::vector<platform::BytesCallback> captureCalls;  // unanswered CapturePage calls
  std::function<void(platform::PDFOptions, platform::BytesCallback)> pdf;
  std::vector<std::pair<platform::PDFOptions, platform::BytesCallback>> pdfCalls;  // unanswered PrintToPDF calls
  int drags = 0;                          // StartDrag calls
  std::vector<bool> reloads;         // each Reload's ignore-cache flag
  bool devToolsOpen = false;
  std::shared_ptr<FakeSurface> surface;  // native-content windows only
  platform::TitleBar titleBar;           // what TitleBar answers
  std::string progressState;             // the last SetProgressBar
  double progressValue = 0;
  int progressSets = 0;
  int shows = 0;        // native Show and ShowInactive calls
  int hides = 0;        // native Hide calls
  int boundsReads = 0;  // Bounds queries
  std::vector<std::pair<platform::Flyout, platform::Size>> placements;  // PlaceFlyout calls
  // Runs fn on a later turn of the loop; set by the backend when Closed comes late.
  std::function<void(std::function<void()>)> closeLater;

  // What the user and the system do to the window, reported to its handler as
  // the backend would; main thread.
  // The user asks to close it: closes when the handler agrees.
  void UserClose();
  void UserFocus();
  void UserBlur();
  void UserMove(int x, int y);
  void UserResize(int width, int height);
  void UserMinimize();
  void UserRestore();
  void UserMaximize();
  void UserUnmaximize();
  void UserEnterFullScreen();
  void UserLeaveFullScreen();
  void ChangeTitleBar(platform::TitleBar bar);
  // One surface event through the handler; its answer.
  bool Deliver(const platform::SurfaceEvent& event);

  void Blur() override { focused = false; }
  platform::Rect Bounds() override {
    boundsReads++;
    return bounds;
  }
  // Answered by asyncFunction when the test set one; otherwise kept in
  // asyncCalls for the test to answer later, or never.
  void CallAsyncFunction(const std::string& body, platform::TextCallback done) override {
    if (asyncFunction) return asyncFunction(body, std::move(done));
    asyncCalls.emplace_back(body, std::move(done));
  }
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  // Answered by capture when the test set one; otherwise kept in captureCalls
  // for the test to answer later, or never. PrintToPDF likewise.
  void CapturePage(platform::BytesCallback done) override {
    if (capture) return capture(std::move(done));
    captureCalls.push_back(std::move(done));
  }
  void Center() override {}
  void Close() override;
  void CloseDevTools() override { devToolsOpen = false; }
  platform::Rect ContentBounds() override { return bounds; }
  std::vector<std::string> DroppedFiles() override { return droppedFiles; }
  void DeliverBatch(const std::string& batch) override { batches.push_back(batch); }
  void Eval(const std::string& script) override { evals.push_back(script); }
  void FlashFrame(bool) override {}
  void Focus() override { focused = !closed; }
  void GoBack() override {}
  void GoForward() override {}
  uintptr_t Handle() override { return reinterpret_cast<uintptr_t>(this); }
  bool HasShadow() override { return options.HasShadow; }
  void Hide() override {
    hides++;
    visible = false;
  }
  bool IsAlwaysOnTop() override { return options.AlwaysOnTop; }
  bool IsClosable() override { return options.Closable; }
  bool IsDevToolsOpened() override { return devToolsOpen; }
  bool IsFocused() override { return focused; }
  bool IsFullScreen() override { return fullScreen; }
  bool IsLoading() override { return false; }
  bool IsMaximizable() override { return options.Maximizable; }
  bool IsMaximized() override { return maximized; }
  bool IsMinimizable() override { return options.Minimizable; }
  bool IsMinimized() override { return minimized; }
  bool IsMovable() override { return options.Movable; }
  bool IsResizable() override { return options.Resizable; }
  bool IsVisible() override { return visible && !closed; }
  void LoadFile(const std::string& path, const std::string& dir) override {
    loads.push_back("file " + path + " " + dir);
    url = "file://" + path;
  }
  void LoadHTML(const std::string& text, const std::string& baseURL) override {
    loads.push_back("html " + text + " " + baseURL);
    url = baseURL.empty() ? "about:blank" : baseURL;
  }
  void LoadURL(const std::string& u) override {
    loads.push_back("url " + u);
    url = u;
  }
  void Maximize() override { maximized = true; }
  void Minimize() override { minimized = true; }
  double Opacity() override { return opacity; }
  void OpenDevTools() override { devToolsOpen = true; }
  void PlaceFlyout(platform::Flyout f, platform::Size size) override {
    if (!closed) placements.emplace_back(std::move(f), size);
  }
  void Print() override {}
  void PrintToPDF(platform::PDFOptions o, platform::BytesCallback done) override {
    if (pdf) return pdf(o, std::move(done));
    pdfCalls.emplace_back(o, std::move(done));
  }
  void Reload(bool ignoreCache) override { reloads.push_back(ignoreCache); }
  void Restore() override { minimized = false; }
  void SetAlwaysOnTop(bool on) override { options.AlwaysOnTop = on; }
  void SetAutoHideMenu(bool) override {}
  void SetBackgroundColor(platform::Color c) override { options.BackgroundColor = c; }
  void SetBounds(platform::Rect r) override { bounds = r; }
  void SetClosable(bool on) override { options.Closable = on; }
  void SetContentBounds(platform::Rect r) override { bounds = r; }
  void SetContentProtection(bool) override {}
  void SetFullScreen(bool on) override { fullScreen = on; }
  void SetHasShadow(bool on) override { options.HasShadow = on; }
  base::Error SetIcon(const std::vector<uint8_t>&) override { return {}; }
  void SetIgnoreMouseEvents(bool) override {}
  void SetMaximizable(bool on) override { options.Maximizable = on; }
  void SetMaximumSize(platform::Size s) override { options.MaxSize = s; }
  void SetMenu(const platform::Menu*) override {}
  void SetMinimizable(bool on) override { options.Minimizable = on; }
  void SetMinimumSize(platform::Size s) override { options.MinSize = s; }
  void SetMovable(bool on) override { options.Movable = on; }
  void SetOpacity(double o) override { opacity = o; }
  void SetProgressBar(const std::string& state, double value) override {
    progressState = state;
    progressValue = value;
    progressSets++;
  }
  void SetResizable(bool on) override { options.Resizable = on; }
  void SetSkipTaskbar(bool) override {}
  void SetTitle(const std::string& t) override { title = t; }
  void SetUserAgent(const std::string& ua) override { options.UserAgent = ua; }
  void SetVibrancy(const std::string& v) override { options.Vibrancy = v; }
  void SetVisibleOnAllWorkspaces(bool) override {}
  void SetZoom(double z) override { options.Zoom = z; }
  void Show() override {
    shows++;
    visible = !closed;
    focused = visible;
  }
  void ShowInactive() override {
    shows++;
    visible = !closed;
  }
  void StartDrag() override { drags++; }
  void StopLoading() override {}
  std::shared_ptr<platform::Surface> Surface() override;
  std::string Title() override { return title; }
  platform::TitleBar TitleBar() override { return titleBar; }
  void TitleBarDoubleClicked() override { maximized = !maximized; }
  std::string URL() override { return url; }
  void Unmaximize() override { maximized = false; }
  std::string UserAgent() override { return options.UserAgent; }
  uintptr_t WebViewHandle() override { return 0; }
  double Zoom() override { return options.Zoom; }

 private:
  // Sets the field and reports the change, while the window is open.
  void userChange(bool& field, bool value, void (platform::WindowHandler::*report)());
};

// What the surface made of one data-drag event.
struct FakeDragAnswer {
  bool accepted = false;                // the handler's answer
  transfer::Operation operation = 0;    // accepted with (kinds 21 and 23), else 0
  std::vector<transfer::Format> read;   // the formats read of a drop that went ahead
  platform::DataDragEvent drag;         // the event as the framework left it
};

// The drawing surface of a native-content FakeWindow; main thread.
class FakeSurface final : public platform::Surface {
 public:
  explicit FakeSurface(FakeWindow* window) : window_(window) {}

  int frameRequests = 0;
  int presents = 0;
  int dragCancels = 0;  // CancelDataDrag calls; the drag goes on until EndDrag
  std::vector<platform::DragRequest> drags;  // every StartDataDrag that began a drag
  std::vector<std::vector<platform::WebViewPlacement>> webViewPlacements;
  std::vector<std::shared_ptr<FakeWebView>> webViews;  // every web view made, in order
  base::Error failNextWebView;

  // The system ends the drag in progress (the last one begun); later calls do nothing.
  void EndDrag(transfer::Result result);
  bool Dragging() const { return dragging_; }
  // A data drag over the surface (kind 21), leaving it (22) or dropped (23),
  // as the backend reports it; drag carries what the system offers.
  FakeDragAnswer DataDrag(platform::SurfaceEventKind kind, double x, double y, platform::DataDragEvent drag,
                          std::vector<std::string> files = {});

  void CancelDataDrag() override;
  platform::SurfaceNative Native() override { return {}; }
  // A FakeWebView, kept in webViews; fails with failNextWebView when set.
  base::Result<std::shared_ptr<platform::WebView>> NewWebView(const platform::WindowOptions* options,
                                                              std::shared_ptr<platform::WindowHandler> handler) override;
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>& placements) override {
    webViewPlacements.push_back(placements);
  }
  void PresentPixels(std::span<const uint8_t>, int, int, int) override { presents++; }
  double RefreshRate() override { return 60; }
  void RequestFrame() override { frameRequests++; }
  void SetCursor(platform::Cursor) override {}
  void SetDropFormats(const std::vector<transfer::Format>&) override {}
  void SetTextInput(platform::TextInputState) override {}
  std::tuple<double, double, double> Size() override;
  void StartDataDrag(platform::DragRequest request) override;
  void UpdateAccessibility(const platform::AccessTree*) override {}

 private:
  FakeWindow* window_;  // owns the surface
  bool dragging_ = false;
};

// A web view embedded in a FakeSurface; records what it is asked.
class FakeWebView final : public platform::WebView {
 public:
  FakeWebView(platform::WindowOptions options, std::shared_ptr<platform::WindowHandler> handler)
      : options(std::move(options)), handler(std::move(handler)) {}

  platform::WindowOptions options;
  std::shared_ptr<platform::WindowHandler> handler;
  std::string url;
  std::vector<std::string> loads;  // as FakeWindow::loads
  std::vector<std::string> evals;
  std::vector<std::string> batches;
  std::function<void(const std::string&, platform::TextCallback)> asyncFunction;  // none: never answered
  bool closed = false;
  int focuses = 0;
  std::vector<std::string> droppedFiles;  // what DroppedFiles answers

  void CallAsyncFunction(const std::string& body, platform::TextCallback done) override {
    if (asyncFunction) asyncFunction(body, std::move(done));
  }
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  void CapturePage(platform::BytesCallback) override {}
  // A closed web view lets go of its window's handler, as the system's does.
  void Close() override {
    closed = true;
    handler = nullptr;
  }
  void CloseDevTools() override {}
  std::vector<std::string> DroppedFiles() override { return droppedFiles; }
  void DeliverBatch(const std::string& batch) override { batches.push_back(batch); }
  void Eval(const std::string& script) override { evals.push_back(script); }
  void Focus() override { focuses++; }
  void GoBack() override {}
  void GoForward() override {}
  bool IsDevToolsOpened() override { return false; }
  bool IsLoading() override { return false; }
  void LoadFile(const std::string& path, const std::string& dir) override { loads.push_back("file " + path + " " + dir); }
  void LoadHTML(const std::string& text, const std::string& base) override { loads.push_back("html " + text + " " + base); }
  void LoadURL(const std::string& u) override {
    loads.push_back("url " + u);
    url = u;
  }
  void OpenDevTools() override {}
  void Print() override {}
  void PrintToPDF(platform::PDFOptions, platform::BytesCallback) override {}
  void Reload(bool) override {}
  void SetBackgroundColor(platform::Color c) override { options.BackgroundColor = c; }
  void SetUserAgent(const std::string& ua) override { options.UserAgent = ua; }
  void SetZoom(double z) override { options.Zoom = z; }
  void StopLoading() override {}
  void TabInto(bool) override {}
  std::string URL() override { return url; }
  std::string UserAgent() override { return options.UserAgent; }
  uintptr_t WebViewHandle() override { return reinterpret_cast<uintptr_t>(this); }
  double Zoom() override { return options.Zoom; }
};

// A status-bar icon made by FakeBackend.
class FakeTray final : public platform::Tray {
 public:
  explicit FakeTray(std::shared_ptr<platform::TrayHandler> handler) : handler(std::move(handler)) {}

  std::shared_ptr<platform::TrayHandler> handler;
  std::vector<uint8_t> image;
  bool isTemplate = false;
  std::string title;
  std::string toolTip;
  std::optional<platform::Menu> menu;
  std::vector<platform::Menu> poppedUp;
  bool destroyed = false;
  std::vector<std::string> calls;  // the native calls made, in order: "SetTitle", "Destroy", ...

  platform::Rect Bounds() override { return destroyed ? platform::Rect{} : platform::Rect{1200, 0, 24, 24}; }
  void Destroy() override {
    calls.push_back("Destroy");
    destroyed = true;
  }
  void PopUpMenu(const platform::Menu* m) override {
    calls.push_back(m ? "PopUpMenu" : "PopUpMenu(none)");
    poppedUp.push_back(FakeBackend::CopyMenu(m));
  }
  base::Error SetImage(const std::vector<uint8_t>& img, bool tmpl) override;
  void SetMenu(const platform::Menu* m) override;
  void SetTitle(const std::string& t) override {
    calls.push_back("SetTitle");
    title = t;
  }
  void SetToolTip(const std::string& t) override {
    calls.push_back("SetToolTip");
    toolTip = t;
  }
};

}  // namespace testsupport
