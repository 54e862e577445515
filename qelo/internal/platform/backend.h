// The application half of the platform contract: the one backend object through
// which the framework asks the operating system for everything it needs, the
// services the backend hands out, and the callbacks through which it reports
// back.
//
// Every operation runs on the main thread except Backend::IsMainThread,
// Backend::Signal and Backend::Wake; every callback arrives on the main thread.
// Operations of each interface are declared in alphabetical order, which is
// also their slot order. An implementation provides every operation, even where
// it only returns a zero value.
//
//   auto b = backend();                       // created once per process
//   b->Init(handler, {.Name = "Orvanta", .ActivationPolicy = "accessory"});
//   b->Run();                                 // Ready, Dispatch, ... arrive on this thread
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/time.h"
#include "qelo/internal/platform/geometry.h"
#include "qelo/transfer/transfer.h"

namespace platform {

class AppController;
class AppHandler;
class Clipboard;
class Dialogs;
class Power;
class Screen;
class Shell;
class Theme;
class Tray;
class TrayHandler;
class Window;
class WindowHandler;
struct WindowOptions;

// "not supported on this platform": returned (or passed to a callback) for an
// operation the platform cannot perform.
extern const base::Error ErrUnsupported;
// Shared with the framework, which exports the same values.
extern const base::Error ErrClipboardChanged;       // "qelo: clipboard contents changed while reading"
extern const base::Error ErrClipboardNotPersisted;  // "qelo: desktop cannot persist clipboard contents"
extern const base::Error ErrNotificationsDenied;    // "qelo: the user does not allow notifications"

// Given to Backend::Init. The policy is "regular", "accessory" or "prohibited";
// any other value counts as regular.
struct AppOptions {
  std::string Name;
  std::string ActivationPolicy;
};

// The installed application package: display name, short version, bundle identifier.
struct PackageInfo {
  std::string Name;
  std::string Version;
  std::string Identifier;
  friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

// The standard about panel; empty fields keep the system's defaults.
struct AboutPanelOptions {
  std::string ApplicationName;
  std::string ApplicationVersion;
  std::string Version;
  std::string Copyright;
  std::string Credits;
};

// 0 normal, 1 separator, 2 submenu, 3 checkbox, 4 radio.
using MenuItemType = int;
inline constexpr MenuItemType MenuItemNormal = 0;
inline constexpr MenuItemType MenuItemSeparator = 1;
inline constexpr MenuItemType MenuItemSubmenu = 2;
inline constexpr MenuItemType MenuItemCheckbox = 3;
inline constexpr MenuItemType MenuItemRadio = 4;

struct MenuItem;

// A menu as the backend receives it: a snapshot, never the framework's live
// menu; the backend builds native menus from it each time it is given one.
struct Menu {
  std::vector<std::shared_ptr<MenuItem>> Items;
};

struct MenuItem {
  int ID = 0;  // the framework's process-wide item identifier; clicks come back as it
  MenuItemType Type = MenuItemNormal;
  std::string Label;
  std::string Role;         // a standard action the backend may perform natively
  std::string Accelerator;  // accelerator grammar; unparsable ones are ignored
  bool Enabled = false;
  bool Visible = false;
  bool Checked = false;
  std::string ToolTip;
  std::shared_ptr<Menu> Submenu;  // none unless the item opens a submenu
};

struct Notification {
  std::string ID;  // for removal, and comes back in AppHandler::NotificationClicked
  std::string Title;
  std::string Subtitle;
  std::string Body;
  bool Silent = false;
  std::string Group;
};

// Type "error" is a critical alert, "warning" a warning, anything else plain.
// DefaultID answers Return, CancelID Escape; both index Buttons.
struct MessageBoxOptions {
  std::string Type;
  std::string Title;
  std::string Message;
  std::string Detail;
  std::vector<std::string> Buttons;
  int DefaultID = 0;
  int CancelID = 0;
  std::string CheckboxLabel;
  bool CheckboxChecked = false;
};

// Response may lie outside the button list (a dismissed alert).
struct MessageBoxResult {
  int Response = 0;
  bool CheckboxChecked = false;
};

struct FileFilter {
  std::string Name;
  std::vector<std::string> Extensions;
};

struct OpenDialogOptions {
  std::string Title;
  std::string DefaultPath;
  std::string ButtonLabel;
  std::string Message;
  std::vector<FileFilter> Filters;
  bool OpenFiles = false;
  bool OpenDirectories = false;
  bool Multiple = false;
  bool ShowHiddenFiles = false;
  bool CreateDirectories = false;
  bool TreatPackagesAsDirectories = false;
};

struct SaveDialogOptions {
  std::string Title;
  std::string DefaultPath;
  std::string ButtonLabel;
  std::string Message;
  std::string NameFieldLabel;
  std::vector<FileFilter> Filters;
  bool ShowHiddenFiles = false;
  bool CreateDirectories = false;
  bool TreatPackagesAsDirectories = false;
};

// Bounds is the whole display, WorkArea the part not covered by the menu bar and
// the Dock; Primary is the display with the menu bar, the first in the list.
struct Display {
  int64_t ID = 0;
  std::string Label;
  Rect Bounds;
  Rect WorkArea;
  double ScaleFactor = 0;
  int Rotation = 0;
  bool Internal = false;
  bool Primary = false;
};

// TextScale 1 is the system default.
struct Preferences {
  Color Accent;
  bool ReduceMotion = false;
  bool HighContrast = false;
  double TextScale = 0;
};

// Free text; all empty means the renderer's defaults.
struct FontRendering {
  std::string Antialias;
  std::string Hinting;
  std::string Subpixels;
};

// The one backend of the process.
class Backend {
 public:
  virtual ~Backend() = default;

  virtual std::shared_ptr<AppController> App() = 0;
  virtual std::shared_ptr<platform::Clipboard> Clipboard() = 0;
  virtual std::shared_ptr<platform::Dialogs> Dialogs() = 0;
  // Once, on the main thread, before Run; keeps the handler for every later callback.
  virtual base::Error Init(std::shared_ptr<AppHandler> handler, AppOptions options) = 0;
  // Any thread.
  virtual bool IsMainThread() = 0;
  virtual std::string Name() = 0;
  virtual base::Result<std::shared_ptr<Tray>> NewTray(std::shared_ptr<TrayHandler> handler) = 0;
  virtual base::Result<std::shared_ptr<Window>> NewWindow(const WindowOptions* options,
                                                          std::shared_ptr<WindowHandler> handler) = 0;
  virtual bool NotificationsSupported() = 0;
  // Returns when the menu has closed; point none means at the pointer.
  virtual void PopupMenu(const Menu* menu, std::shared_ptr<Window> window, const Point* point) = 0;
  virtual std::shared_ptr<platform::Power> Power() = 0;
  // Ends Run soon; during a modal session it ends the session first.
  virtual void Quit() = 0;
  virtual base::Error RegisterHotkey(int id, const std::string& accelerator) = 0;
  virtual void RemoveAllNotifications() = 0;
  virtual void RemoveNotification(const std::string& id) = 0;
  // Runs the native loop until Quit; AppHandler::Ready is called from inside it.
  virtual base::Error Run() = 0;
  virtual std::shared_ptr<platform::Screen> Screen() = 0;
  virtual void SetApplicationMenu(const Menu* menu) = 0;
  virtual std::shared_ptr<platform::Shell> Shell() = 0;
  // done runs once, on the main thread; at once with ErrUnsupported without support.
  virtual void ShowNotification(const Notification* notification,
                                std::function<void(base::Error)> done) = 0;
  // Any thread: asks for AppHandler::Dispatch on the main thread soon, also during
  // modal loops; several signals may be answered by one Dispatch.
  virtual void Signal() = 0;
  // Main thread: waits for at most one native event (up to 0.5 s), handles it, returns.
  virtual void Step() = 0;
  virtual std::shared_ptr<platform::Theme> Theme() = 0;
  virtual void UnregisterHotkey(int id) = 0;
  // Updates in place every native item built for the item's ID.
  virtual void UpdateMenuItem(const MenuItem* item) = 0;
  // Any thread: makes a waiting Step return at once.
  virtual void Wake() = 0;
};

// Application-wide services.
class AppController {
 public:
  virtual ~AppController() = default;

  virtual void Activate() = 0;
  virtual std::string Badge() = 0;
  // Critical when true; returns a request identifier.
  virtual int Bounce(bool critical) = 0;
  virtual void CancelBounce(int id) = 0;
  virtual void ClearBrowsingData(std::function<void(base::Error)> done) = 0;
  virtual void Hide() = 0;
  virtual bool IsHidden() = 0;
  virtual bool IsURLSchemeRegistered(const std::string& scheme, const std::string& a,
                                     const std::string& b) = 0;
  // The first preferred language tag; "en-US" when the system reports none.
  virtual std::string Locale() = 0;
  virtual bool OpenAtLogin(const std::string& a, const std::string& b, const std::string& c) = 0;
  virtual bool OpenedAtLogin() = 0;
  // None when the process does not run from an application package.
  virtual std::optional<PackageInfo> Package() = 0;
  virtual base::Error RegisterURLScheme(const std::string& scheme, const std::string& a,
                                        const std::string& b) = 0;
  virtual void SetActivationPolicy(const std::string& policy) = 0;
  virtual void SetBadge(const std::string& text) = 0;
  // Empty bytes restore the application's own icon.
  virtual base::Error SetDockIcon(const std::vector<uint8_t>& image) = 0;
  virtual void SetDockMenu(const Menu* menu) = 0;
  virtual base::Error SetOpenAtLogin(bool open, const std::string& a, const std::string& b,
                                     const std::string& c) = 0;
  virtual void ShowAboutPanel(AboutPanelOptions options) = 0;
  virtual void Unhide() = 0;
  virtual base::Error UnregisterURLScheme(const std::string& scheme, const std::string& a,
                                          const std::string& b) = 0;
};

// Implemented by the framework; every callback arrives on the main thread.
class AppHandler {
 public:
  virtual ~AppHandler() = default;

  virtual void Activated(bool hasVisibleWindows) = 0;
  virtual void DidBecomeActive() = 0;
  virtual void DidResignActive() = 0;
  // Drains the framework's main-thread queue; once per Signal or per several.
  virtual void Dispatch() = 0;
  virtual void DisplaysChanged() = 0;
  virtual void HotkeyPressed(int id) = 0;
  virtual void MenuItemClicked(int id) = 0;
  virtual void NotificationClicked(const std::string& id) = 0;
  virtual void OpenFiles(const std::vector<std::string>& paths) = 0;
  virtual void OpenURLs(const std::vector<std::string>& urls) = 0;
  // "suspend", "resume", "lock-screen" or "unlock-screen".
  virtual void PowerEvent(const std::string& kind) = 0;
  // True lets the quit go on.
  virtual bool QuitRequested() = 0;
  virtual void Ready() = 0;
  virtual void Terminating() = 0;
  virtual void ThemeChanged() = 0;
};

// Panels show as sheets on the window when there is one; each returns at once
// and calls its callback exactly once on the main thread.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  virtual void ShowMessageBox(std::shared_ptr<Window> window, const MessageBoxOptions* options,
                              std::function<void(MessageBoxResult, base::Error)> done) = 0;
  // An empty list when cancelled.
  virtual void ShowOpenDialog(std::shared_ptr<Window> window, const OpenDialogOptions* options,
                              std::function<void(std::vector<std::string>, base::Error)> done) = 0;
  // Empty when cancelled.
  virtual void ShowSaveDialog(std::shared_ptr<Window> window, const SaveDialogOptions* options,
                              std::function<void(std::string, base::Error)> done) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual void Beep() = 0;
  virtual base::Error OpenExternal(const std::string& url) = 0;
  virtual base::Error OpenPath(const std::string& path) = 0;
  virtual void ShowItemInFolder(const std::string& path) = 0;
  virtual base::Error TrashItem(const std::string& path) = 0;
};

class Theme {
 public:
  virtual ~Theme() = default;

  virtual platform::FontRendering FontRendering() = 0;
  virtual bool IsDark() = 0;
  virtual platform::Preferences Preferences() = 0;
  // "light" or "dark"; anything else follows the system again.
  virtual void SetSource(const std::string& source) = 0;
  // Empty means the renderer's default.
  virtual std::string UIFont() = 0;
};

class Power {
 public:
  virtual ~Power() = default;

  virtual base::Duration IdleTime() = 0;
  // Returns the function that ends the hold.
  virtual std::function<void()> KeepAwake(bool display, const std::string& reason) = 0;
  virtual bool OnBattery() = 0;
  // Starts reporting AppHandler::PowerEvent; called at most once.
  virtual void Watch() = 0;
};

class Screen {
 public:
  virtual ~Screen() = default;

  virtual Point CursorPoint() = 0;
  // The primary display first.
  virtual std::vector<Display> Displays() = 0;
};

// One status-bar icon.
class Tray {
 public:
  virtual ~Tray() = default;

  // Zero when unknown.
  virtual Rect Bounds() = 0;
  // Later calls on the same value do nothing.
  virtual void Destroy() = 0;
  virtual void PopUpMenu(const Menu* menu) = 0;
  virtual base::Error SetImage(const std::vector<uint8_t>& image, bool isTemplate) = 0;
  // None detaches the menu, after which clicks are reported.
  virtual void SetMenu(const Menu* menu) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetToolTip(const std::string& tip) = 0;
};

// Clicks arrive only while no menu is attached.
class TrayHandler {
 public:
  virtual ~TrayHandler() = default;

  virtual void Clicked() = 0;
  virtual void RightClicked() = 0;
};

// The system clipboard as transfer data.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Native type identifiers, for diagnostics.
  virtual std::vector<std::string> AvailableFormats() = 0;
  virtual void Clear() = 0;
  // Once, when the application finishes: ends lazily provided content.
  virtual void Close() = 0;
  // Makes lazily provided content concrete so that it outlives the process.
  virtual base::Error Flush() = 0;
  virtual std::vector<transfer::Format> Formats() = 0;
  virtual base::Result<transfer::Data> ReadData(const std::vector<transfer::Format>& formats) = 0;
  virtual std::string ReadHTML() = 0;
  // PNG bytes; empty when none.
  virtual std::vector<uint8_t> ReadImage() = 0;
  virtual std::string ReadText() = 0;
  // Offers every representation lazily; release runs once, on the main thread,
  // when this data stops being the clipboard's content.
  virtual base::Error WriteData(transfer::Data data, std::function<void()> release) = 0;
  virtual void WriteHTML(const std::string& html) = 0;
  virtual base::Error WriteImage(const std::vector<uint8_t>& png) = 0;
  virtual void WriteText(const std::string& text) = 0;
};

}  // namespace platform
